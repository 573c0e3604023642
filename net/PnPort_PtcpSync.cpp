// The sync side of PTCP on a port: the controller's sync frames and its IRT start after a measured
// round, the device's phase check of received syncs, the receive-delay compensation and the RT class 3
// port status that LLDP advertises and that starts or stops RT class 3 ARs on the port.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "net/PnPtcpFrame.h"

namespace {

// One unit is 31.25 µs, so a send clock factor of 32 gives a period of 1 ms.
constexpr uint32_t kSendClockUnitNs = 31250;
constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint32_t kGreenLeadNs = 10000;
constexpr uint32_t kIrtCableDelayLimitNs = 800;
constexpr uint32_t kLinkedRequestPortCondition = 44;
constexpr uint32_t kLinkedRequestIrtPlan = 40;
constexpr uint8_t kPortConditionGood = 8;
// Factors and periods belong together: 1024 units of 31.25 µs are 32000 µs, and 960 units are
// 30000 µs.
constexpr uint16_t kSyncCycleFactorLong = 1024;
constexpr uint16_t kSyncCycleFactorShort = 960;
constexpr uint32_t kSyncPeriodLongUs = 32000;
constexpr uint32_t kSyncPeriodShortUs = 30000;
constexpr uint32_t kMaxMinCrCycles = 512;
constexpr uint16_t kRtc3Off = 0;
// Stored in network byte order, so these values are compared with the neighbour's status and
// copied into the LLDP frame without conversion.
constexpr uint16_t kRtc3Up = Swap16(0x0002);
constexpr uint16_t kRtc3Run = Swap16(0x0004);
constexpr uint32_t kRtc3BlockingErrors = 0x10086;
constexpr int32_t kRtc3AbortUs = 500000;
constexpr uint16_t kIocrRunning = 2;
constexpr uint8_t kArStatusRunning = 1;
constexpr uint8_t kRtc3AreaStatus = 0x1;
constexpr uint8_t kRtc3AreaStatusPort0 = 0x2;
constexpr uint8_t kGreenBeginSet = 0x4;

const uint8_t kZero[16] = {};

// Calls f with every AR of every station that runs over the port.
template <class F>
void ForEachArOnPort(CPnStack* stack, uint16_t port, F f)
{
    const uint32_t stations = stack->GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack->GetStation(s);
        for (uint16_t k = 0; station && station->m_ppCm && k < station->m_nCm; ++k) {
            CPnCm* cm = station->m_ppCm[k];
            for (uint16_t i = 0; cm && cm->m_pArs && i < cm->m_nArCount; ++i)
                if (cm->m_pArs[i].m_nPortIndex == port) f(cm->m_pArs[i]);
        }
    }
}

}  // namespace

// Builds the constant part of the sync frame; SendPtcpSync fills in sequence, delay, time and
// cycle counter for each transmission. Without a station the port's own address stands as master.
QvResult CPnPort::BuildPtcpSyncFrame()
{
    FreeStackBuffer(&m_pSyncTemplate);
    if (!m_pStack) return 1;
    auto* f = static_cast<uint8_t*>(m_pStack->AllocMessage(ptcp::kSyncLength));
    if (!f) return 1;
    const uint8_t* master = m_pStation ? m_pStation->m_abMac : m_abPortMac;
    ptcp::WriteSync(f, m_abPortMac, master, m_pStack->m_abSubdomainUuid);
    m_pSyncTemplate = f;
    return 0;
}

QvResult CPnPort::SendPtcpSync(uint64_t sendTime)
{
    if (!m_pStack || !m_dwSyncIntervalNs) return 1;  // no sync interval planned: nothing to send
    if (!m_pSyncTemplate && BuildPtcpSyncFrame() != 0) return 1;
    uint8_t* f = m_pSyncTemplate;
    CPnStack* stack = m_pStack;
    // The counter is shared by the stack's ports and advances even if the transmission below
    // fails.
    StoreBe16(f + ptcp::kHeaderAt + ptcp::kSequenceId, stack->m_wSyncSequenceId++);
    const uint32_t green = (m_bIrPeriodFlags & kGreenBeginSet) ? m_adwIrPeriodBegin[2] : 0;
    // The field counts in 10 ns steps: a green period beginning at 250000 ns gives 26000.
    StoreBe32(f + ptcp::kHeaderAt + ptcp::kDelay10ns, (green + kGreenLeadNs) / 10);
    // Rounds down to the start of the sync interval: with 32000000 ns, a send time of 70500000
    // becomes 64000000.
    const uint64_t s = sendTime / m_dwSyncIntervalNs * m_dwSyncIntervalNs;
    m_qwLastSyncTime = s;
    if (m_bFirstSync) {
        m_dwFirstSyncCycle = uint32_t(s / kSendClockUnitNs);
        m_bFirstSync = 0;
    }
    const uint64_t seconds = s / kNsPerSecond;
    // Seconds are split into 16 high and 32 low bits followed by the nanoseconds, the layout
    // ReceivePtcp reads back.
    StoreBe16(f + ptcp::kSyncTimeAt, uint16_t(seconds >> 32));
    StoreBe32(f + ptcp::kSyncTimeAt + 2, uint32_t(seconds));
    StoreBe32(f + ptcp::kSyncTimeAt + 6, uint32_t(s - seconds * kNsPerSecond));
    // Taken from the unrounded send time: 70500000 ns gives 2256, which a factor of 1024 rounds
    // down to 2048. A factor of 0 leaves the counter as it is and avoids a division by zero.
    uint16_t counter = uint16_t(sendTime / kSendClockUnitNs);
    if (stack->m_wSyncCycleFactor) counter = uint16_t(counter / stack->m_wSyncCycleFactor * stack->m_wSyncCycleFactor);
    StoreBe16(f + ptcp::kSyncCycleCounterAt, counter);
    if (!SendTemplate(f, ptcp::kSyncLength, sendTime, 1)) return 1;
    ++m_Statistics.dwSyncSent;
    return 0;
}

// Compares where in the send clock period the sync should have arrived, from its delays, with
// where its stamp says it did. Without a send clock there is no period to divide by, and the phase
// counts as off.
bool CPnPort::IsSyncPhaseOff(uint64_t accumulatedDelay, uint32_t receiveStamp, uint16_t)
{
    if (!m_pStack || m_pStack->m_wSendClockFactor == 0) return true;
    const uint64_t period = uint64_t(m_pStack->m_wSendClockFactor) * kSendClockUnitNs;
    const PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    const uint64_t x = accumulatedDelay % period + n.dwTxDelay + m_dwRxDelayLocal + m_dwCableDelay;
    // The receive time in the adapter's 64-bit time: the epoch at or before now.
    const uint64_t now = GetAdapterTime();
    uint64_t high = now >> 32;
    // A stamp above the low half of the current time was taken before that half wrapped: at
    // 0x500000010, stamp 0xFFFFFFF0 belongs to high part 4. At high part 0 there is no earlier one
    // to step back to.
    if (receiveStamp > uint32_t(now) && high) --high;
    const uint64_t y = ((high << 32) | receiveStamp) % period;
    const uint64_t tolerance = m_pStack->m_dwPhaseTolerance;
    if (x > y) return x - y > tolerance;
    // The distance is also measured around the end of the period: with a period of 1000000, x =
    // 100 and y = 999900 are 200 apart, not 999800.
    return y - x > tolerance && period - (y - x) > tolerance;
}

// Gives the extra delay that brings this port's path up to the largest port receive delay, plus
// the larger of the stack's two compensations. With a maximum of 5000, path delays of 1000, 800
// and 200 and compensations of 100 and 40, the result is 3100 before scaling. It is 0 when the
// path already reaches the maximum.
uint32_t CPnPort::GetRxDelayCompensation(uint64_t)
{
    const PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    const uint64_t s = uint64_t(n.dwTxDelay) + m_dwRxDelayLocal + m_dwCableDelay;
    const uint64_t maxDelay = m_dwMaxPortRxDelay;
    if (!m_pStack || maxDelay <= s) return 0;
    const int32_t c0 = m_pStack->m_anCompensation[0], c1 = m_pStack->m_anCompensation[1];
    const int64_t extra = c0 > c1 ? c0 : c1;
    // Signed, because a negative compensation can exceed the remaining distance; the result is
    // then 0.
    const int64_t v = int64_t(maxDelay - s) + extra;
    if (v <= 0) return 0;
    // A rate ratio of 0 would wipe out the value, so it is taken as no ratio and the value is
    // returned unscaled, limited to 32 bits.
    if (m_fRateRatio == 0.0f) return v > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v);
    return ptcp::ClampToU32(double(float(v) * m_fRateRatio));
}

// After a measured round in the controller role: the sync interval and the sync modulus of the port
// from the send clocks of the devices behind it, and the controller's sync state.
void CPnPort::StartControllerIrt()
{
    CPnStack* stack = m_pStack;
    // State 0 is required here and 4 is set at the very end, so the early returns below leave the
    // start open for a later call, while a completed start is not repeated.
    if (stack->GetRole() != kPnRoleController || stack->m_nControllerSyncState != 0 ||
        m_dwCableDelay >= kIrtCableDelayLimitNs)
        return;
    // A master receives no sync of its own: its ports count as synced.
    const bool master = m_pStation && std::memcmp(stack->m_abSyncMasterMac, m_pStation->m_abMac, 6) == 0;
    if (!m_bSyncFrameSeen && !master) return;
    if (stack->IsHardwareVariant()) {
        uint8_t condition = 0;
        // The port condition and the plan block the start only when the requests succeed; if the
        // first fails, the second is not made and the start goes on.
        if (stack->LinkedRequest(kLinkedRequestPortCondition, m_nPortIndex, &condition, 1, 0) == 0) {
            if (condition != kPortConditionGood) return;
            uint8_t plan = 0;
            if (stack->LinkedRequest(kLinkedRequestIrtPlan, m_nPortIndex, &plan, 1, 0) == 0) {
                if (plan != 1) {
                    stack->m_dwModeFlags &= ~kPnModeSynchronised;
                    return;
                }
                stack->m_dwModeFlags |= kPnModeSynchronised;
            }
        }
    }
    if (!(stack->m_dwModeFlags & kPnModeIrtPlanning)) {
        // Without a plan yet the neighbours are asked for one (the discovery reads their PDRealData).
        if (stack->m_nDiscoveryState == 0) {
            stack->m_nDiscoveryState = 1;
            stack->m_wDiscoveryRecord = kPnDiscoveryRecord;
        }
        return;
    }
    const uint32_t cycleUs = stack->m_nCycleTimeUs;
    if (cycleUs == 0) return;  // no cycle to count the sync in
    if (!m_pSyncTemplate && BuildPtcpSyncFrame() != 0) return;
    // Evaluated left to right: output frames, input frames, then the begin and end data; the first
    // failure skips the rest.
    if (stack->PlanIrtOutputFrames(m_nPortIndex) != 0 || stack->PlanIrtInputFrames(m_nPortIndex) != 0 ||
        stack->BuildIrtBeginEndData(m_nPortIndex) != 0)
        return;
    if (SetupSendClockTimer() != 0) return;
    // f becomes the longest device send clock in microseconds, e the largest number of controller
    // cycles in one, and g the smallest such number that is not 0.
    uint64_t f = 0, e = 0, g = 0;
    const uint32_t stations = stack->GetStationCount();
    for (uint32_t i = 0; i < stations; ++i) {
        CPnStation* station = stack->GetStation(i);
        // Counts other stations reached through this port; the controller's own station is left
        // out.
        if (!station || station == m_pStation || station->m_nSendPort != m_nPortIndex) continue;
        const uint64_t h = uint64_t(station->m_dwSendClockFactor) * kSendClockUnitNs / 1000;
        const uint64_t l = h / cycleUs;
        if (h > f) f = h;
        if (l > e) e = l;
        if (l != 0 && (g == 0 || l < g)) g = l;
    }
    // With no station behind the port the sync interval falls back to one cycle and g to its limit
    // of 512.
    if (e == 0) e = 1;
    if (g == 0 || g > kMaxMinCrCycles) g = kMaxMinCrCycles;
    // With a 1000 µs cycle and devices at 1000 and 4000 µs, e is 4 and g is 1, which gives
    // intervals of 4000000 and 1000000 ns.
    const uint64_t syncNs = e * cycleUs * 1000;
    const uint64_t crNs = g * cycleUs * 1000;
    m_dwSyncIntervalNs = syncNs > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(syncNs);
    m_dwMinCrIntervalNs = crNs > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(crNs);
    // The 30000 µs period is used only if the longest send clock divides it. For 4000 µs the
    // remainder is 2000, so the factor is 1024 and the modulus at a 1000 µs cycle is 32; for 5000
    // µs they are 960 and 30. Testing f for 0 first avoids a division by zero.
    const bool longPeriod = f == 0 || kSyncPeriodShortUs % f != 0;
    stack->m_wSyncCycleFactor = longPeriod ? kSyncCycleFactorLong : kSyncCycleFactorShort;
    m_nSyncCycleModulus = uint16_t((longPeriod ? kSyncPeriodLongUs : kSyncPeriodShortUs) / cycleUs);
    m_nLldpCountdown = 0;
    stack->m_nControllerSyncState = 4;
}

// Moves the port between off, up and run. Up means this side is ready, and run needs the neighbour
// to report up or run as well. Reaching run on a device restarts the IOCRs; losing a condition
// schedules the abort of running RT class 3 ARs.
void CPnPort::UpdateRtClass3PortStatus()
{
    CPnStack* stack = m_pStack;
    if (!stack) return;
    const bool device = IsDeviceRole();
    const PnNeighbourTlvValues& n = m_aNeighbourTlvs[m_nSelectedNeighbour & 3];
    const bool a = IsLinkUp() && (m_wCheckMauType == 0 || (m_wCheckMauType == m_wAdjustMauType && m_bHasIrData));
    const bool b = (GetErrorBits() & kRtc3BlockingErrors) == 0;
    const bool c = IsCyclicActive(0);
    bool d = !(GetErrorBits() & kPnPortErrPtcp);
    // The 38 bytes are the master address (6), the subdomain UUID (16) and the IR data UUID (16).
    // Both UUIDs must equal the neighbour's, and a frame without room for them counts as a
    // mismatch.
    if (d && m_pLldpFrame && m_nLldpPtcpAt && uint32_t(m_nLldpPtcpAt) + 38 <= m_cbLldpFrame)
        d = std::memcmp(m_pLldpFrame + m_nLldpPtcpAt + 6, n.abPtcpSubdomainUuid, 16) == 0 &&
            std::memcmp(m_pLldpFrame + m_nLldpPtcpAt + 22, n.abIrDataUuid, 16) == 0;
    else
        d = false;
    // The neighbour has fallen back to off while this port runs. The port then drops to up instead
    // of off, and returns to run when the neighbour is up again and the other conditions hold.
    const bool e = m_wRtClass3PortStatus == kRtc3Run && n.wRtClass3Status == 0;
    const bool peerUp = n.wRtClass3Status == kRtc3Up || n.wRtClass3Status == kRtc3Run;
    auto patchPortStatus = [&]() {
        if (m_pLldpFrame && m_nLldpPortStatusAt && uint32_t(m_nLldpPortStatusAt) + 4 <= m_cbLldpFrame) {
            std::memcpy(m_pLldpFrame + m_nLldpPortStatusAt + 2, &m_wRtClass3PortStatus, 2);
            m_nLldpCountdown = 0;
        }
    };

    if (a && b && c && d && !e) {
        const uint16_t before = m_wRtClass3PortStatus;
        if (before == kRtc3Off) {
            // If the neighbour is already up, the port goes to run without stopping at up.
            m_wRtClass3PortStatus = peerUp ? kRtc3Run : kRtc3Up;
            patchPortStatus();
            if (m_pLldpFrame && m_nLldpPtcpAt && uint32_t(m_nLldpPtcpAt) + 6 <= m_cbLldpFrame)
                std::memcpy(m_pLldpFrame + m_nLldpPtcpAt, stack->m_abSyncMasterMac, 6);
            if (device && m_pImageRxDelay && m_pImageRtc3Flags) {
                const uint32_t comp = GetRxDelayCompensation(0);
                *m_pImageRxDelay = comp;
                // Port 0 has a status bit of its own, the other ports share one. The bit is set
                // only when there is a compensation to apply.
                const uint32_t bit = m_nPortIndex != 0 ? kRtc3AreaStatus : kRtc3AreaStatusPort0;
                *m_pImageRtc3Flags = comp ? (*m_pImageRtc3Flags | bit) : (*m_pImageRtc3Flags & ~bit);
            }
            m_nLldpCountdown = 0;
        } else if (before == kRtc3Up && peerUp) {
            m_wRtClass3PortStatus = kRtc3Run;
            patchPortStatus();
        }
        // Checking the earlier status limits this to the change into run; otherwise each call
        // would reset the cycle counters of running IOCRs.
        if (device && before != kRtc3Run && m_wRtClass3PortStatus == kRtc3Run && m_pImageRunWord) {
            // The IRT values reach the host, and the running ARs' IOCRs start over from counter 0.
            stack->PublishIrtHostValues();
            ForEachArOnPort(stack, m_nPortIndex, [&](ArEntry& ar) {
                if (ar.m_nARStatus != kArStatusRunning) return;
                for (uint32_t j = 0; ar.m_pInputCrs && j < ar.m_nInputCrCount; ++j) {
                    ar.m_pInputCrs[j].m_nState = kIocrRunning;
                    ar.m_pInputCrs[j].m_nCycleCounter = 0;
                }
                for (uint32_t j = 0; ar.m_pOutputCrs && j < ar.m_nOutputCrCount; ++j) {
                    // Input CRs are restarted whatever their state, output CRs only from state 1.
                    if (ar.m_pOutputCrs[j].m_nState != 1) continue;
                    ar.m_pOutputCrs[j].m_nState = kIocrRunning;
                    ar.m_pOutputCrs[j].m_nCycleCounter = 0;
                }
                stack->ComputePortLoad();
            });
            *m_pImageRunWord = 1;
        }
    } else if (m_wRtClass3PortStatus != kRtc3Off) {
        ForEachArOnPort(stack, m_nPortIndex, [&](ArEntry& ar) {
            // An AR already marked for a controlled abort is skipped, so repeated calls do not
            // schedule its abort again.
            if (ar.m_wARType != Swap16(kArTypeIocarRtc3) || (ar.m_dwFlags & kArFlagControlledAbort)) return;
            const bool runs =
                device ? CPnCm::IsArRunning(&ar) : (ar.m_pInputCrs && ar.m_pInputCrs[0].m_nState == kIocrRunning);
            if (!runs) return;
            ar.SetAbort(kRtc3AbortUs);
            ar.m_dwFlags |= kArFlagControlledAbort;
        });
        m_wRtClass3PortStatus = e ? kRtc3Up : kRtc3Off;
        if (m_pImageRunWord) *m_pImageRunWord = 0;
        patchPortStatus();
    }
    // A master receives no sync of its own: its ports count as synced (as for the IRT start).
    const bool master = m_pStation && std::memcmp(stack->m_abSyncMasterMac, m_pStation->m_abMac, 6) == 0;
    if (!device && (m_bSyncFrameSeen || master)) {
        // A neighbour value of all zeros counts as agreeing, for the UUID here and for the master
        // address below. On a device, or before a sync has been seen on a port that is not the
        // master's, m_bSyncRunning keeps its value.
        const bool domain = std::memcmp(n.abPtcpSubdomainUuid, kZero, 16) == 0 ||
                            std::memcmp(n.abPtcpSubdomainUuid, stack->m_abSubdomainUuid, 16) == 0;
        const bool master =
            std::memcmp(n.abPtcpMaster, kZero, 6) == 0 || std::memcmp(n.abPtcpMaster, stack->m_abSyncMasterMac, 6) == 0;
        m_bSyncRunning = domain && master ? 1 : 0;
    }
}
