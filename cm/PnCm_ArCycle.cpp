// The periodic work of one CM object's ARs: requested and controlled aborts, the quarantine after a
// release, establishment timeouts, the alarm side of running ARs, the device's ApplicationReady and its
// status exchange with the hardware host.
#include "cm/PnCm.h"
#include "cm/PnCmArRest.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

std::atomic<uint64_t> g_qwPnArWorkGeneration{1};

namespace {

constexpr uint16_t kDeviceSyncStopping = 8;
constexpr uint16_t kDeviceSyncStopped = 2;

// Device statuses whose AR timer is an establishment timer.
bool DeviceTimerGuards(uint8_t status)
{
    return status == kArStatusConnected || status == kArStatusReadySent || status == kArStatusRtc3ReadySent ||
           status == kArStatusPlugReadySent || status == kArStatusPrmBegin;
}

// Only these statuses have a ready duty (the AR in data exchange has none).
bool HasReadyDuty(uint8_t status)
{
    return status == kArStatusReadyDue || status == kArStatusPlugReadyDelayed || status == kArStatusRtc3Established ||
           status == kArStatusRtc3Waiting;
}

// Statuses in which the AR timer is not an establishment timer in either role.
bool NeverTimesOut(uint8_t status)
{
    return status == kArStatusFree || status == kArStatusDataExchange || status == kArStatusConnectSent ||
           status == kArStatusConnectDue;
}

// Whether the AR timer is an establishment timer in this status. The controller's own Release waits on
// its state machine's step instead, which keeps a station the host released out of the name assignment
// even when the device never answers.
bool EstablishmentTimerRuns(bool controller, uint8_t status)
{
    if (NeverTimesOut(status)) return false;
    return controller ? !PnCmOwnReleaseStatus(status) : DeviceTimerGuards(status);
}

// A device's free AR with no abort or release step and no port change to report: the loop body leaves
// it as it is, unless its station routes records (which asks its partner events for every AR).
bool DeviceArAtRest(const ArEntry& ar, const CPnStation* station)
{
    return ar.m_nARStatus == kArStatusFree && !(ar.m_dwFlags & pnarrest::kArFlagsWithStep) && !ar.m_wPendingPortChanges &&
           !(station && station->m_wDeviceId == kCmRecordRouteDeviceId);
}

}  // namespace

// The loop body of RunArCycle (the alarm transmission and RunControllerAr included) leaves a
// controller's AR at rest (PnArAtRest) as it is, so the cycle passes it by.
bool CPnCm::ControllerArAtRest(const ArEntry& ar) const
{
    return PnArAtRest(m_pStation, ar);
}

void CPnCm::RunArCycle()
{
    if (!m_pStack || !m_pArs) return;
    RunArCycle(m_pStack->GetRole() == kPnRoleController);
}

void CPnCm::RunArCycle(bool controller, const CPnStation* quiet)
{
    if (!m_pStack || !m_pArs) return;
    CPnStack* stack = m_pStack;
    // The terminal image of the hardware variant: in terminal mode, and in hardware mode, whose PrmEnd
    // marks the update due.
    if ((stack->m_dwModeFlags & (kPnModeTerminal | kPnModeHardware)) && stack->IsHardwareVariant())
        RunTerminalImageStep();
    if (m_dwCmFlags & kCmFlagTunnelHwMode) AnnounceTunnelMessages();
    for (uint16_t a = 0; a < m_nArCount; ++a) {
        ArEntry& ar = m_pArs[a];
        if (controller ? PnArAtRest(m_pStation, ar) : DeviceArAtRest(ar, m_pStation)) continue;
        if (!controller && ar.m_nARStatus != kArStatusFree && PnArType(ar) == kArTypeSystemRedundancy)
            RunSystemRedundancy(&ar);

        // An abort asked for (the consumer watchdog, the host): ERR, then release with the transports
        // kept for the abort time.
        if (ar.m_dwFlags & kArFlagAbortRequested) {
            const uint8_t code = (ar.m_dwFlags & kArFlagAbortAnswer) ? kRtaErrCode2AbortAnswer : kRtaErrCode2Abort;
            ar.m_dwFlags &= ~kArFlagAbortAnswer;
            SendRtaErrPdu(&ar, PnioRtaErrStatus(code));
            ar.m_dwFlags |= kArFlagReleasePending;
            ar.SetAbort(kArAbortTimerUs);
            ReleaseAr(&ar);
            continue;
        }
        if ((ar.m_dwFlags & kArFlagControlledAbort) && ar.AbortLeft() <= 0) {
            SendRtaErrPdu(&ar, PnioRtaErrStatus(kRtaErrCode2Abort));
            ar.SetAbort(kArAbortTimerUs);
            ar.m_dwFlags = (ar.m_dwFlags & ~kArFlagControlledAbort) | kArFlagReleasePending;
            ReleaseAr(&ar);
            if (stack->m_nDeviceSyncState == kDeviceSyncStopping) {
                stack->StopPorts(0);
                stack->m_nDeviceSyncState = kDeviceSyncStopped;
            }
            continue;
        }

        if (ar.m_dwFlags & kArFlagReleasePending) {
            if (ar.AbortLeft() <= 0) ReleaseArTransports(&ar);
        } else if (EstablishmentTimerRuns(controller, ar.m_nARStatus) && ar.TimerLeft() <= 0) {
            // A device-access AR never leaves status 2: its timer is the idle time that each of its
            // requests starts again (NoteArRequest), and its end is no failed establishment.
            if (controller || !PnIsDeviceAccessAr(&ar)) {
                const char* component = stack->GetLogSourceName();
                stack->Log(kCmLogError,
                           "%s: Profinet IO, Fehler bei Verbindungsaufbau, AR wird abgebaut. pAR->m_nARStatus = %d ",
                           component ? component : "", int(ar.m_nARStatus));
            }
            const bool afterReady =
                !controller && (ar.m_nARStatus == kArStatusReadySent || ar.m_nARStatus == kArStatusRtc3ReadySent ||
                                ar.m_nARStatus == kArStatusPlugReadySent);
            SendRtaErrPdu(&ar, PnioRtaErrStatus(afterReady ? kRtaErrCode2ReadyTimeout : kRtaErrCode2EstablishTimeout));
            ReleaseAr(&ar);
            continue;
        }

        if (!controller) {
            if (ar.m_wPendingPortChanges) ToggleInterfaceDiagnosis(&ar);
            // Only a station that routes records forwards events (asked here for every AR).
            if (m_pStation && m_pStation->m_wDeviceId == kCmRecordRouteDeviceId) m_pStation->RequestPartnerEvents(this);
        }
        if (IsArRunning(&ar)) RunAlarmTransmission(&ar, quiet);
        if (!controller) {
            if (HasReadyDuty(ar.m_nARStatus)) RunDeviceReadyDuties(&ar);
            if ((ar.m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) && stack->IsHardwareVariant())
                RunHardwareStatusExchange(&ar);
        }
        else RunControllerAr(ar);
    }
}

// ApplicationReady of the device role: 200 ms after PrmEnd (status 17), when the host completes it, for a
// plugged submodule (status 23), and the RT class 3 steps. A request that cannot be sent ends the AR.
void CPnCm::RunDeviceReadyDuties(ArEntry* pAr)
{
    CPnStack* stack = m_pStack;
    ArEntry& ar = *pAr;
    auto send = [&](uint16_t blockType, uint8_t next, PnCmCounter counter) {
        if (!SendControlRequest(&ar, blockType)) {
            if (ar.m_nARStatus != kArStatusFree) ReleaseAr(&ar);
            return false;
        }
        ar.m_nARStatus = next;
        PnCmCount(m_pStation, counter);
        return true;
    };
    // The rest ask the host nothing.
    if (!HasReadyDuty(ar.m_nARStatus)) return;
    const bool imageWaiting = (m_dwArCycleFlags & kArCycleImageUpdateWaiting) != 0;
    const bool timerOut = ar.TimerLeft() <= 0;

    if (stack->HasLinkedCallback()) {
        if (ar.m_nARStatus == kArStatusReadyDue && !(ar.m_dwFlags & kArFlagHostCompletesReady))
            send(kBlockAppReadyReq, kArStatusReadySent, kCmCountAppReadySent);
        return;
    }
    switch (ar.m_nARStatus) {
        case kArStatusPlugReadyDelayed:
            if (!ar.m_wPlugTimerFlag || timerOut)
                send(kBlockPlugAppReadyReq, kArStatusPlugReadySent, kCmCountAppReadySent);
            break;
        case kArStatusRtc3Established:
        case kArStatusRtc3Waiting: {
            if (PnArType(ar) != kArTypeIocarRtc3 || !timerOut || imageWaiting) break;
            // Both steps wait for the AR's port to run RT class 3: with the advanced start-up the
            // ApplicationReady is the last step, and the input CR starts with it only on a port that
            // runs (a port that reaches run later starts no CR of an AR already in data exchange).
            CPnPort* port = stack->GetAdapterPort(ar.m_nPortIndex);
            if (!port || port->GetRtClass3PortStatus() == 0) break;
            if (ar.m_nARStatus == kArStatusRtc3Waiting)
                send(kBlockAppReadyReq, kArStatusReadySent, kCmCountAppReadySent);
            else
                send(kBlockRtc3ReadyReq, kArStatusRtc3ReadySent, kCmCountRtc3ReadySent);
            break;
        }
        case kArStatusReadyDue:
            // The AR report of a reported input CR must be out first (unless the stack is synchronised).
            if (!timerOut || imageWaiting) break;
            if ((ar.m_dwFlags & kArFlagReportInputCr) && !(stack->m_dwModeFlags & kPnModeSynchronised)) break;
            if (send(kBlockAppReadyReq, kArStatusReadySent, kCmCountAppReadySent))
                m_dwArCycleFlags &= ~kArCycleImageUpdateWaiting;
            break;
        default:
            break;
    }
}
