// Time on the adapter: its current time, the send-clock timer in its hardware record, and the
// synchronisation of the component's sync clock from the port's PTCP receive times.
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/SyncClock.h"

namespace {
// Cleared while the timer registers are rewritten and set again as the last step.
constexpr uint32_t kTimerArmed = 0x1;
constexpr uint64_t kTimerValue80 = 1000;
constexpr uint32_t kTimerAreaWord = 8;
constexpr uint64_t kTimerAreaBit = 0x40;
constexpr uint32_t kSyncSamples = 50;
constexpr uint32_t kSyncAverageLimit = 39;
constexpr QvResult kSyncResyncPending = 0xFFFE;
}  // namespace

// Nanoseconds, or 0 without an adapter status record.
uint64_t CPnAdapterPort::GetAdapterTime()
{
    uint8_t* status = m_Port.m_pAdapterStatus;
    return status ? LoadLe64(status + qv::ETHSTAT_TIME) : 0;
}

// Returns 0 whether or not the timer was armed. The order is disarm, write the registers, arm, so
// the timer does not run on a half-written period.
QvResult CPnAdapterPort::SetupSendClockTimer()
{
    CPnStack* stack = Stack();
    uint8_t* hw = m_Port.m_pAdapterStatus;
    if (!stack || !hw || stack->m_wSendClockFactor == 0) return 0;
    // The period is counted in task cycles: without a cycle time there is none to arm.
    const uint64_t cycleUs = stack->m_nCycleTimeUs;
    if (cycleUs == 0) return 0;
    StoreLe32(hw + qv::ETHSTAT_TIMER_FLAGS, LoadLe32(hw + qv::ETHSTAT_TIMER_FLAGS) & ~kTimerArmed);
    StoreLe64(hw + qv::ETHSTAT_TIMER_80, kTimerValue80);
    // The send clock factor counts units of 31.25 us, and n is the number of whole task cycles in
    // it. Factor 32 with a 500 us cycle gives 100000 / 50000 = 2, a period of 1000000 ns. Factor 8
    // with 1000 us gives 0, which is raised to one cycle, since a zero period would divide by zero
    // below.
    uint64_t n = uint64_t(stack->m_wSendClockFactor) * 3125 / (cycleUs * 100);
    if (n == 0) n = 1;
    const uint64_t period = n * cycleUs * 1000;
    StoreLe64(hw + qv::ETHSTAT_TIMER_PERIOD, period);
    // The first multiple of the period strictly after now: with a period of 1000000, both 2500000
    // and 2000000 give 3000000.
    StoreLe64(hw + qv::ETHSTAT_TIMER_NEXT, period * (GetAdapterTime() / period + 1));
    if (uint8_t* timer = m_pOwner ? m_pOwner->GetTimerArea() : nullptr) {
        StoreLe64(timer + kTimerAreaWord, 0);
        StoreLe64(timer + kTimerAreaWord, kTimerAreaBit);
    }
    StoreLe32(hw + qv::ETHSTAT_TIMER_FLAGS, LoadLe32(hw + qv::ETHSTAT_TIMER_FLAGS) | kTimerArmed);
    return 0;
}

// Handles one pair of receive time R and master time M. It returns 0 after a resync or when a
// needed object is absent, the pending code when the phase check is switched back on, and
// otherwise the average offset.
QvResult CPnAdapterPort::SyncReceiveTime(uint32_t resync)
{
    CPnStack* stack = Stack();
    ISyncClock* clock = m_pOwner ? m_pOwner->GetSyncClock() : nullptr;
    if (!stack || !clock || !m_Port.m_pAdapterStatus) return 0;
    // The receive stamp holds the low 32 bits; a stamp not below the current low word is from
    // before the last wrap of the low word.
    const uint64_t now = GetAdapterTime();
    const uint32_t stamp = m_Port.m_dwSyncReceiveStamp;
    uint64_t high = now >> 32;
    // With now at 0x500000010 and a stamp of 0xFFFFFFF0, the high word drops from 5 to 4. A high
    // word of 0 has no earlier wrap and must not underflow.
    if (stamp >= uint32_t(now) && high) --high;
    const uint64_t R = (high << 32) | stamp;
    const uint64_t M = m_Port.m_qwSyncMasterTime;

    if (resync) {
        stack->m_dwModeFlags &= ~kPnModeSyncClockTicking;
        stack->m_nSyncClockTimer = 0;
        uint64_t T = 0;
        clock->GetTime(&T);
        clock->Stop();
        // Moves the clock by the offset M - R: with T = 1000, R = 900 and M = 5000 it is set to
        // 5100, the master's time 100 after the reception.
        clock->SetTime(M + T - R);
        clock->Start(1);
        clock->AddSample(M, M, 1);
        // Offsets measured against the old clock setting would spoil the new average.
        m_Port.m_nSyncOffsetPos = m_Port.m_nSyncOffsetCount = 0;
        m_Port.m_wPortFlags |= kPnPortFlagNoSyncPhaseCheck;
        m_Port.m_fRateRatio = 0;
        return 0;
    }
    if (m_Port.m_wPortFlags & kPnPortFlagNoSyncPhaseCheck) {
        QvResult r = clock->AddSample(R, M, 0);
        // In hardware mode the flag stays until both host words are non-zero; until then samples
        // only feed the clock.
        if (!(stack->m_dwModeFlags & kPnModeHardware) || (stack->m_adwHostWords[0] && stack->m_adwHostWords[1])) {
            m_Port.m_wPortFlags &= ~kPnPortFlagNoSyncPhaseCheck;
            return kSyncResyncPending;
        }
        return r;
    }
    if (m_Port.IsCyclicActive(0)) {
        const uint64_t prevM = m_Port.m_qwPrevMasterTime;
        const uint64_t prevR = m_Port.m_qwPrevReceiveTime;
        // The ratio needs a previous pair, and a repeated receive time would divide by zero. A
        // master step of 1000100 over a receive step of 1000000 gives 1.0001.
        if (prevM && prevR && R != prevR && M != prevM) {
            m_Port.m_fRateRatio = float(uint32_t(M - prevM)) / float(uint32_t(R - prevR));
            if (m_Port.m_pImageRxDelay)
                if (uint32_t c = m_Port.GetRxDelayCompensation(prevR)) *m_Port.m_pImageRxDelay = c;
        }
        m_Port.m_qwPrevMasterTime = M;
        m_Port.m_qwPrevReceiveTime = R;
    }
    uint32_t g = uint32_t(M) - uint32_t(R);
    clock->AddSample(R, M, 0);
    // The offset is kept as a magnitude: M = 1000 and R = 1030 give 30, not a wrapped negative.
    if (M < R) g = uint32_t(R - M);
    m_Port.m_adwSyncOffsets[m_Port.m_nSyncOffsetPos] = g;
    m_Port.m_nSyncOffsetPos = uint16_t((m_Port.m_nSyncOffsetPos + 1) % kSyncSamples);
    if (m_Port.m_nSyncOffsetCount < kSyncSamples) ++m_Port.m_nSyncOffsetCount;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < m_Port.m_nSyncOffsetCount; ++i) sum += m_Port.m_adwSyncOffsets[i];
    // The count is at least 1 here, so the average is defined before the ring has filled.
    const uint32_t average = uint32_t(sum / m_Port.m_nSyncOffsetCount);
    // Needs a full ring of 50. The division truncates, so a sum of 1999 still averages 39 and
    // passes, while 2000 does not. State 6 is left as it is.
    if (m_Port.m_nSyncOffsetCount == kSyncSamples && average <= kSyncAverageLimit && stack->m_nDeviceSyncState != 6)
        stack->m_nDeviceSyncState = 5;
    return average;
}
