// The IO cycle's stations with work. A controller's device station whose name assignment only waits
// (no AR, transport, IOCR, countdown or host status that a walk would touch) is left out of
// TickTimers, RunStationSteps, UpdateControllerStatus and SendCyclicFrames until its wait runs out, or
// until a frame, a host request or a change of the table or the link may have given it work. Waking
// it lowers its wait and moves its cycle counter on by the cycles it slept, as the walks would have.
#include <algorithm>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"

namespace {

constexpr uint32_t kPendingRecordStateBits = 0x7;
constexpr uint32_t kArFlagsWithWork = kArFlagAbortRequested | kArFlagControlledAbort | kArFlagReleasePending;
constexpr uint8_t kDcpStateNameAndAddress = 6;
// Also woken now and then without an event: a writer that gave a sleeping station work without
// reporting it costs at most that long.
constexpr uint32_t kFullWakeCycles = 1024;

// Unused, or configured for an AR not yet connected: the walks neither send nor supervise such an
// IOCR (its hold count means nothing before its AR runs and is zeroed by the first good frame).
bool IocrsIdle(IocrEntry* const* crs, uint16_t count)
{
    for (uint16_t k = 0; crs && k < count; ++k) {
        const IocrEntry* cr = crs[k];
        if (!cr || cr->m_nState == 0) continue;
        if (cr->m_nState != kIocrStateConfigured || (cr->m_pAr && cr->m_pAr->m_nARStatus != 0)) return false;
    }
    return true;
}

// The AR timers TickStation lowers through the consumer IOCRs.
bool ConsumerArTimersIdle(IocrEntry* const* crs, uint16_t count)
{
    for (uint16_t k = 0; crs && k < count; ++k) {
        const ArEntry* ar = crs[k] ? crs[k]->m_pAr : nullptr;
        if (!ar) continue;
        if ((ar->m_pAlarmCrLow && ar->m_pAlarmCrLow->RetransmitLeft() > 0) ||
            (ar->m_pAlarmCrHigh && ar->m_pAlarmCrHigh->RetransmitLeft() > 0) || ar->HeldReadLeft() > 0 ||
            ar->AbortLeft() > 0)
            return false;
    }
    return true;
}

bool CmIdle(const CPnCm& cm)
{
    if (cm.m_nStartupState || cm.m_nDeviceAccessState || cm.m_nPdevReadBackState) return false;
    if (cm.Left(cm.m_StartupTimer) > 0 || cm.Left(cm.m_DeviceAccessTimer) > 0 || cm.Left(cm.m_RequestTimer) > 0 ||
        cm.Left(cm.m_PdevReadBackTimer) > 0 || cm.m_nDataHoldTimer > 0)
        return false;
    if (cm.m_PendingHostRecord.m_dwRecordWait & kPendingRecordStateBits) return false;
    for (uint16_t a = 0; cm.m_pArs && a < cm.m_nArCount; ++a) {
        const ArEntry& ar = cm.m_pArs[a];
        if (ar.m_nARStatus != 0 || (ar.m_dwFlags & kArFlagsWithWork) || ar.TimerLeft() > 0 || ar.ReconnectLeft() > 0)
            return false;
        if (ar.m_PendingHostRecord.m_dwRecordWait & kPendingRecordStateBits) return false;
    }
    return true;
}

bool TransportsIdle(const CPnStation& st)
{
    if (PnAnyRpcActivityBusy(st.m_ppRpcActivities, st.m_nRpcActivities)) return false;
    for (uint16_t k = 0; st.m_ppRsiInitiators && k < st.m_nRsiInitiators; ++k)
        if (st.m_ppRsiInitiators[k]) return false;
    for (uint16_t k = 0; st.m_ppRsiResponders && k < st.m_nRsiResponders; ++k)
        if (st.m_ppRsiResponders[k]) return false;
    return true;
}

void LowerBy(int32_t* pCountdown, uint64_t us)
{
    if (*pCountdown > 0) *pCountdown = uint64_t(*pCountdown) > us ? int32_t(uint64_t(*pCountdown) - us) : 0;
}

}  // namespace

// Called by TickTimers for a station it is about to tick: true when the station went to sleep instead.
bool CPnStack::PutToSleep(uint32_t index, CPnStation* pStation, PnStackStationState* pState)
{
    if (!m_pqwAwake || !pState || index == 0 || index + 1 >= m_nCycleStations) return false;
    const int32_t wait = pStation->AssignmentWaitLeftUs();
    const uint32_t us = m_nCycleTimeUs;
    if (wait <= 0 || us == 0 || GetRole() != kPnRoleController || (m_wInitFlags & kPnInitImageSizeCheck)) return false;
    // The wait must outlast this cycle's tick, else its end is this cycle's work.
    const uint32_t cycles = std::min((uint32_t(wait) + us - 1) / us, kFullWakeCycles);
    if (cycles < 2 || pStation->m_nStationIndex != index || pState->pStation != pStation) return false;
    if (m_nCycleCount - pState->nWokeAt < 2) return false;
    const CPnStation& st = *pStation;
    if (st.m_DcpCtl.m_nSignalCountdown > 0 || st.m_nIpHelperTimer > 0 || st.m_nSnmpCountdown > 0 ||
        st.m_byPortReadState != 0 || (st.m_wStateFlags & kStationStateIoScan) ||
        st.m_byDcpState == kDcpStateNameAndAddress || !st.m_Dcp.IsQuiet())
        return false;
    if (!TransportsIdle(st) || !IocrsIdle(st.m_ppConsumerIocrs, st.m_nConsumerIocrs) ||
        !IocrsIdle(st.m_ppProviderIocrs, st.m_nProviderIocrs) ||
        !ConsumerArTimersIdle(st.m_ppConsumerIocrs, st.m_nConsumerIocrs))
        return false;
    for (uint16_t c = 0; st.m_ppCm && c < st.m_nCm; ++c)
        if (st.m_ppCm[c] && !CmIdle(*st.m_ppCm[c])) return false;

    pState->bAsleep = 1;
    pState->bPresentAsleep = uint16_t(st.m_wStationStatus) != 0;
    pState->nSleptAt = m_nTickedThrough;
    pState->nWakeAt = m_nTickedThrough + cycles;
    m_pqwAwake[index >> 6] &= ~(1ull << (index & 63));
    if (m_nSleepingStations == 0 || int32_t(pState->nWakeAt - m_nNextWakeCycle) < 0) m_nNextWakeCycle = pState->nWakeAt;
    ++m_nSleepingStations;
    m_nSleepingPresent += pState->bPresentAsleep;
    return true;
}

void CPnStack::WakeStation(uint32_t index)
{
    if (index >= m_nCycleStations || index >= m_nStationStates) return;
    PnStackStationState& state = m_pStationStates[index];
    CPnStation* station = m_ppCycleStations[index];
    if (!state.bAsleep) return;
    const uint32_t slept = m_nTickedThrough - state.nSleptAt;
    state.nCycleCounter += slept;
    if (station && state.pStation == station)
        LowerBy(&station->m_DcpCtl.m_nRequestCountdown, uint64_t(slept) * m_nCycleTimeUs);
    state.bAsleep = 0;
    state.nWokeAt = m_nCycleCount;
    m_pqwAwake[index >> 6] |= 1ull << (index & 63);
    --m_nSleepingStations;
    m_nSleepingPresent -= state.bPresentAsleep;
}

void CPnStack::WakeAllStations()
{
    for (uint32_t i = 0; i < m_nCycleStations && m_nSleepingStations; ++i) WakeStation(i);
}

void CPnStack::WakeStationsOnEvent()
{
    const uint32_t events = m_dwStationEvents.load(std::memory_order_acquire);
    if (events == m_dwStationEventsSeen) return;
    m_dwStationEventsSeen = events;
    WakeAllStations();
}

// At the start of a cycle's timers: stations whose wait runs out in this cycle's tick.
void CPnStack::WakeStationsDue()
{
    if (m_nCycleCount - m_nLastFullWake >= kFullWakeCycles) {
        m_nLastFullWake = m_nCycleCount;
        WakeAllStations();
    }
    if (m_nSleepingStations == 0 || int32_t(m_nCycleCount - m_nNextWakeCycle) < 0) return;
    bool first = true;
    for (uint32_t i = 0; i < m_nCycleStations && i < m_nStationStates; ++i) {
        const PnStackStationState& state = m_pStationStates[i];
        if (!state.bAsleep) continue;
        if (int32_t(m_nCycleCount - state.nWakeAt) >= 0) {
            WakeStation(i);
        } else if (first || int32_t(state.nWakeAt - m_nNextWakeCycle) < 0) {
            m_nNextWakeCycle = state.nWakeAt;
            first = false;
        }
    }
}

// Before the snapshot is taken again: a sleeping station the table still holds wakes as it would
// have; the others may be gone and are not touched.
void CPnStack::WakeStationsStillHeld()
{
    const uint32_t count = GetStationCount();
    for (uint32_t i = 0; m_nSleepingStations && i < m_nCycleStations && i < count && i < m_nStationStates; ++i) {
        if (!m_pStationStates[i].bAsleep) continue;
        CPnStation* station = GetStation(i);
        if (station && station == m_pStationStates[i].pStation) {
            m_ppCycleStations[i] = station;
            WakeStation(i);
        }
    }
}

void CPnStack::ForgetCycleStations()
{
    // The stations may be gone: only the stack's own state of each catches up.
    for (uint32_t i = 0; m_nSleepingStations && i < m_nStationStates; ++i) {
        PnStackStationState& state = m_pStationStates[i];
        if (!state.bAsleep) continue;
        state.nCycleCounter += m_nTickedThrough - state.nSleptAt;
        state.bAsleep = 0;
        --m_nSleepingStations;
    }
    m_nSleepingStations = 0;
    m_nSleepingPresent = 0;
    m_nCycleStations = 0;
    m_dwCycleStationsGeneration = 0;
}
