// The stack's background step, once per task cycle: the receive rings drained, then the stations' and
// ARs' work, the ports' link-layer work, the DHCP client and MRP.
#include <cstdio>
#include <cstring>
#include <type_traits>
#include "cm/PnCm.h"
#include "cm/PnCmArRest.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "net/PnDhcpClient.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

using namespace pnframe;

namespace {

constexpr uint32_t kLinkModeKnown = 2;
constexpr uint16_t kLldpRebuild = 1;
constexpr uint32_t kLinkedRequestPortCondition = 44;
constexpr uint32_t kLinkedRequestPortAbort = 56;
constexpr uint8_t kPortConditionGood = 8;
constexpr uint32_t kLinkedTextSize = 260;
constexpr uint32_t kStationRingOpen = 0x100;
constexpr PnioStatus kPortAbortStatus = {kPnioErrRta, kPnioDecodePnio, 0xFD, 0x11};

// PnAnyRpcActivityBusy of the station's list, for a set m_bRpcMaybeBusy: the flag is cleared first, then
// the activities are read; it is set again unless each of them is idle and of this station (whose
// writers set it). A write after the clear sets it again.
[[gnu::noinline]] bool TakeRpcMaybeBusy(CPnStation& station)
{
    __atomic_exchange_n(&station.m_bRpcMaybeBusy, uint8_t(0), __ATOMIC_ACQ_REL);
    bool busy = false;
    bool foreign = false;
    for (uint16_t k = 0; station.m_ppRpcActivities && k < station.m_nRpcActivities; ++k) {
        const CPnRpcActivity* a = station.m_ppRpcActivities[k];
        if (!a) continue;
        busy = busy || !a->IsIdle();
        foreign = foreign || a->m_pStation != &station;
    }
    if (busy || foreign) __atomic_store_n(&station.m_bRpcMaybeBusy, uint8_t(1), __ATOMIC_RELAXED);
    return busy;
}

}  // namespace

void CPnStack::RunAcyclicCycle(uint32_t run)
{
    ++m_nAcyclicRuns;
    if (run != 1) return;
    ProcessReceivedFrames();
    m_nStartupRequestsThisCycle = 0;
    RunStationSteps();
    RunPortSteps();
    if (m_dwModeFlags & kPnModeRetryParameterSave) {
        const QvResult r = RequestParameterSave();
        if (r != qv::ZEMERR_INVALIDSTATE && r != qv::QV_E_INVALIDSTATE) m_dwModeFlags &= ~kPnModeRetryParameterSave;
    }
    m_dwModeFlags &= ~kPnModeRebuildLldp;
    const bool dhcp = (m_dwModeFlags & kPnModeDhcpRunning) && m_pDhcpClient;
    if (dhcp) m_pDhcpClient->Cycle();
    RunMrpSteps();
    if (dhcp) m_pDhcpClient->Cycle();
}

void CPnStack::RunStationSteps()
{
    const uint32_t count = GetStationCount();
    // The last station in use is the supervisor, configured or not: a device station before it that
    // happens to be the last configured one still runs its ARs.
    const uint32_t last = count ? count - 1 : 0;
    // The controller's supervisor station (none when the last in use is station 0).
    const uint32_t supervisorAt = last != 0 ? last : count;
    WakeStationsOnEvent();
    // The station's event queues are not read while its flag says they are empty: the station itself
    // then, else null.
    const auto quietStation = [](CPnStation* station) -> const CPnStation* {
        if (__atomic_load_n(&station->m_bEventsQueued, __ATOMIC_RELAXED)) PnTakeEventsQueued(*station);
        return __atomic_load_n(&station->m_bEventsQueued, __ATOMIC_ACQUIRE) ? nullptr : station;
    };
    // One walk for each role, the role's tests decided at compile time.
    const auto walk = [&](auto role) {
        constexpr bool controller = decltype(role)::value;
        for (uint32_t s = NextCycleStation(0, count); s < count; s = NextCycleStation(s + 1, count)) {
            CPnStation* station = CycleStation(s);
            if (!station || !station->m_bConfigured) continue;
            // RunTransportSteps' own conditions, asked here: a station whose transports have nothing to
            // do costs no call. While the station's flag is clear its activities are idle and not read.
            if ((station->m_nRsiInitiators && station->m_ppRsiInitiators) ||
                (station->m_nRsiResponders && station->m_ppRsiResponders) ||
                (__atomic_load_n(&station->m_bRpcMaybeBusy, __ATOMIC_RELAXED) && TakeRpcMaybeBusy(*station)))
                station->RunTransportSteps();
            // The controller's sequences beside the ARs; the supervisor (the controller's last station)
            // runs them for its first CM object only and no AR cycle of its own.
            const bool supervisor = controller && s == supervisorAt;
            // Every CM object of the list at rest when last seen, and nothing any of them reads changed.
            const uint64_t generation = controller ? PnArWorkGeneration() : 0;
            const bool listRests = controller && !supervisor && station->m_qwArRestGeneration == generation &&
                                   PnControllerStationStillAtRest(*this, *station);
            if (!listRests) {
                for (uint16_t c = 0; station->m_ppCm && c < station->m_nCm; ++c) {
                    CPnCm* cm = station->m_ppCm[c];
                    if (!cm) continue;
                    if constexpr (controller) {
                        // At rest when last seen, and nothing it reads changed since.
                        if (!supervisor && PnControllerCmStillAtRest(*cm, *this, *station)) continue;
                        // One test for the three sequence states: with all at 0 no sequence runs.
                        if ((cm->m_nStartupState | cm->m_nDeviceAccessState | cm->m_nPdevReadBackState) != 0) {
                            if (cm->m_nStartupState) cm->RunDeviceStartup();
                            if (cm->m_nDeviceAccessState) cm->RunDeviceAccessSequence();
                            if (cm->m_nPdevReadBackState) cm->RunPdevReadBack();
                        }
                        if (supervisor) break;
                        // A CM object whose AR step would change nothing costs no call. The generation is
                        // taken before anything is read: a write after it moves it on.
                        const uint64_t taken = PnArWorkGeneration();
                        const CPnStation* quiet = quietStation(station);
                        if (!PnControllerArCycleAtRest(*cm, quiet))
                            cm->RunArCycle(true);
                        else if (PnControllerCmMayMarkRest(*cm, *this, quiet))
                            cm->m_qwArRestGeneration = taken;
                    } else {
                        cm->RunArCycle(false, quietStation(station));
                    }
                }
                // The list rests when each of its objects was marked under the generation the walk took
                // before it, which no write moved since.
                if (controller && !supervisor) {
                    bool rests = PnArWorkGeneration() == generation;
                    for (uint16_t c = 0; rests && station->m_ppCm && c < station->m_nCm; ++c)
                        rests = !station->m_ppCm[c] || station->m_ppCm[c]->m_qwArRestGeneration == generation;
                    station->m_qwArRestGeneration = rests ? generation : 0;
                }
            }
            // The flag is cleared only where it is set: the station's line stays clean.
            if (station->m_wStateFlags & kStationStateIoScan) {
                PollIoObjectDiagnosis(station);
                station->m_wStateFlags &= uint16_t(~kStationStateIoScan);
            }
        }
    };
    if (GetRole() == kPnRoleController)
        walk(std::true_type{});
    else
        walk(std::false_type{});
}

void CPnStack::RunPortSteps()
{
    const bool controller = GetRole() == kPnRoleController;
    const uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port || port->m_nLinkMode != kLinkModeKnown) continue;
        if ((m_dwModeFlags & kPnModeHardwarePorts) && port->Is100Mbit()) {
            port->RunLineDelayMeasurement();
            port->StepLineDelay();
            if (controller && IsHardwareVariant()) {
                uint8_t condition = 0;
                if (LinkedRequest(kLinkedRequestPortCondition, i, &condition, 1, 0) == 0 &&
                    condition != kPortConditionGood && port->IsCyclicActive(0)) {
                    char text[kLinkedTextSize] = {};
                    std::snprintf(text, sizeof text - 1, "port-%03u", i + 1);
                    text[kLinkedTextSize - 1] = char(condition);
                    LinkedRequest(kLinkedRequestPortAbort, i, text, sizeof text, 0);
                    const uint32_t stations = GetStationCount();
                    for (uint32_t s = 0; s < stations; ++s) {
                        CPnStation* station = GetStation(s);
                        for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c) {
                            CPnCm* cm = station->m_ppCm[c];
                            for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                                ArEntry* ar = &cm->m_pArs[a];
                                if (ar->m_nARStatus == 0 || ar->m_nPortIndex != i) continue;
                                cm->SendRtaErrPdu(ar, kPortAbortStatus);
                                cm->ReleaseAr(ar);
                            }
                        }
                    }
                    StopPorts(1);
                }
            }
            if (port->m_bSyncReceived) {
                bool exchange = false;
                // An answer or follow-up still to go out (responder states 2-4); 6 is the idle responder.
                for (uint32_t k = 0; k < ports && !exchange; ++k)
                    if (CPnPort* other = GetAdapterPort(k))
                        exchange = other->IsPtcpEnabled() && other->m_nDelayResponderState >= 2 &&
                                   other->m_nDelayResponderState <= 4;
                if (!exchange && port->GetAdapterTime() != 0) {
                    port->m_bSyncReceived = 0;
                    port->SyncReceiveTime(0);
                }
            }
            // A master change held back by a sync reset goes into the LLDP frame once the frame
            // sent before it has left.
            if (port->m_bDeferredPtcpArmed && port->m_qwDeferredPtcpDeadline != 0 &&
                port->GetAdapterTime() > port->m_qwDeferredPtcpDeadline) {
                if (port->m_bDeferredPtcpPending && port->m_pLldpFrame && port->m_nLldpPtcpAt &&
                    uint32_t(port->m_nLldpPtcpAt) + 6 <= port->m_cbLldpFrame) {
                    std::memcpy(port->m_pLldpFrame + port->m_nLldpPtcpAt, m_abSyncMasterMac, 6);
                    port->m_nLldpCountdown = 0;
                }
                port->m_bDeferredPtcpArmed = 0;
                port->m_bDeferredPtcpPending = 0;
                port->m_qwDeferredPtcpDeadline = 0;
            }
            if (GetRole() == kPnRoleDevice) RunRestartSequence();
            port->UpdateRtClass3PortStatus();
        }
        if ((m_dwModeFlags & kPnModeRebuildLldp) && port->m_nLldpState == kPnLldpSending)
            port->m_nLldpState = kLldpRebuild;
        port->RunLldp();
        port->UpdatePortStatistics();
    }
}

void CPnStack::RunMrpSteps()
{
    if (m_nMrpRole == 0 || !(m_dwModeFlags & kPnModeStartUpCompleted) || GetAdapterPortCount() < 2) return;
    if (m_nMrpRole == kMrpRoleManager) {
        MrpManagerCycle();
        if (CPnStation* station0 = GetStation(0)) {
            if (m_nMrpState == kMrpManagerClosed)
                station0->m_wStationStatus &= ~kStationRingOpen;
            else
                station0->m_wStationStatus |= kStationRingOpen;
        }
    } else if (m_nMrpRole == kMrpRoleClient) {
        MrpClientCycle();
    }
    // The topology-change timer ran out: repeat the change while repeats remain, else reload them.
    if ((m_dwModeFlags & kPnModeMrpTopologyChange) && m_anMrpTimers[1] < 1) {
        const MrpDomainRecord* d = GetMrpDomain(m_nMrpDomain);
        m_anMrpTimers[1] = 0;
        if (m_nMrpTopologyRepeats > 0) {
            --m_nMrpTopologyRepeats;
            if (d) MrpSendFrame(mrp::kKindTopologyChange, d->wTopologyChangeInterval);
        } else if (d) {
            m_nMrpTopologyRepeats = d->wTopologyChangeCount ? uint16_t(d->wTopologyChangeCount - 1) : 0;
        }
    }
    m_dwModeFlags &= ~kPnModeMrpTopologyChange;
}
