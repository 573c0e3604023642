// The IO task's per-cycle upkeep: every countdown of the stack lowered by the cycle time, the receive
// limiter's counters reset or decayed, the consumer IOCRs supervised and the status words written into
// the process image.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationStateOf.h"
#include "component/PnStationTransports.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kStationFlags2ReceiveTimes = 0x0080;
constexpr uint16_t kArTypeRtc3Wire = uint16_t((kArTypeIocarRtc3 >> 8) | (kArTypeIocarRtc3 << 8));
constexpr uint16_t kIocrRunning = 2;
constexpr uint16_t kIocrWatchdogExpired = 3;
constexpr uint16_t kIocrHeld = 4;
constexpr uint16_t kStatusWatchdog = 7;
constexpr uint16_t kStatusDataHold = 8;
constexpr uint32_t kLinkedRequestIocrTimeout = 21;
constexpr uint32_t kLinkedNameSize = 260;
constexpr uint32_t kPendingRecordStateBits = 0x7;
constexpr uint32_t kTenMsUs = 10000;
constexpr int32_t kLldpHoldTtlUs = 10000000;

// A countdown above 0 is lowered by the cycle time and ends at 0.
void CountDown(int32_t* pCountdown, uint32_t us)
{
    if (*pCountdown <= 0) return;
    *pCountdown = int64_t(*pCountdown) > int64_t(us) ? *pCountdown - int32_t(us) : 0;
}

void CountDown(uint32_t* pCountdown, uint32_t us)
{
    *pCountdown = *pCountdown > us ? *pCountdown - us : 0;
}

// A countdown without a floor: lowered while above 0, it may end below 0.
void CountDownNoFloor(int32_t* pCountdown, uint32_t us)
{
    if (*pCountdown > 0) *pCountdown = int32_t(int64_t(*pCountdown) - int64_t(us));
}

[[gnu::noinline]] void TickStationTimers(CPnStation* pStation, uint32_t us)
{
    CountDown(&pStation->m_nIpHelperTimer, us);
    CountDown(&pStation->m_nSnmpCountdown, us);
    CountDown(&pStation->m_DcpCtl.m_nRequestCountdown, us);
    CountDown(&pStation->m_DcpCtl.m_nSignalCountdown, us);
}

[[gnu::noinline]] void TickCmDataHold(CPnCm* cm, uint32_t us)
{
    CountDown(&cm->m_nDataHoldTimer, us);
}

// The record waits of the CM object (floored) and of its ARs (without a floor) run while their state
// bits are set; with none set the object is marked with the AR work generation, taken before
// anything is read (a write after it moves the generation past the mark).
[[gnu::noinline]] void TickRecordWaits(CPnCm* cm, uint32_t us)
{
    const uint64_t mark = PnArWorkGeneration();
    bool closed = true;
    if (cm->m_PendingHostRecord.m_dwRecordWait & kPendingRecordStateBits) {
        CountDown(&cm->m_PendingHostRecord.m_nRecordWaitTimer, us);
        closed = false;
    }
    // By pointer: the entries are large, an index costs a multiplication each.
    for (ArEntry *ar = cm->m_pArs, *end = ar ? ar + cm->m_nArCount : ar; ar != end; ++ar)
        if (ar->m_PendingHostRecord.m_dwRecordWait & kPendingRecordStateBits) {
            CountDownNoFloor(&ar->m_PendingHostRecord.m_nRecordWaitTimer, us);
            closed = false;
        }
    cm->m_qwRecordWaitsClosed = closed ? mark : 0;
}

// The IOCR's watchdog or data hold ran out: its AR is aborted. Apart from the supervision's loop, which
// runs every cycle and so keeps a small frame.
[[gnu::noinline, gnu::cold]] void ExpireConsumer(CPnStack& stack, CPnStation* pStation, IocrEntry* iocr,
                                                 uint16_t statusWord, bool controller)
{
    ArEntry* ar = iocr->m_pAr;
    iocr->m_nState = kIocrWatchdogExpired;
    ar->m_nARStatus = kArStatusAborted;
    PnCmNoteArEnd(*ar, statusWord == kStatusWatchdog ? kArEndWatchdog : kArEndDataHold);
    if (stack.IsHardwareVariant()) {
        char name[kLinkedNameSize] = {};
        std::memcpy(name, pStation->m_Texts.szNameOfStation,
                    strnlen(pStation->m_Texts.szNameOfStation, sizeof pStation->m_Texts.szNameOfStation - 1));
        stack.LinkedRequest(kLinkedRequestIocrTimeout, 0, name, sizeof name, 0);
    }
    ar->m_dwFlags |= kArFlagAbortRequested;
    if (controller) pStation->m_wStationStatus = (pStation->m_wStationStatus & 0xFFFF0000u) | statusWord;
}

template <class T>
void LowerBy(T* pCounter, uint32_t step)
{
    *pCounter = *pCounter > step ? T(*pCounter - step) : 0;
}

}  // namespace

void CPnStack::TickTimers()
{
    const uint32_t us = m_nCycleTimeUs;
    ++m_nCycleCount;
    RefreshStationIndex();
    TakeCycleStations();
    m_nTickedThrough = m_nCycleCount - 1;
    WakeStationsOnEvent();
    WakeStationsDue();

    if (m_bLimiterMode) {
        // All at 0 (the common cycle), lowering would leave them so.
        PnLimiterDecayCounts& d = m_LimiterDecay;
        if ((d.nSnmp | d.nIcmp | d.nRpc | d.nLldp) != 0) {
            LowerBy(&d.nSnmp, m_nCycleStepMs);
            LowerBy(&d.nIcmp, m_nCycleStepMs);
            LowerBy(&d.nRpc, m_nCycleStepMs);
            if (!(m_dwModeFlags & kPnModeAdapterLimits)) LowerBy(&d.nLldp, m_nCycleStepMs);
        }
        const uint8_t arp = m_LimiterCounts.nArp;
        m_LimiterCounts = {};
        if (m_dwModeFlags & kPnModeAdapterLimits) m_LimiterCounts.nArp = arp;
    }

    TickPorts(us);

    const uint32_t role = GetRole();
    const uint32_t stations = GetStationCount();
    for (uint32_t s = NextCycleStation(0, stations); s < stations; s = NextCycleStation(s + 1, stations)) {
        CPnStation* station = CycleStation(s);
        if (station && station->m_bConfigured) {
            PnStackStationState* state = CycleStationStateOf(*this, s, station);
            // Station 0 and a station past its assignment's waits do not go to sleep (PutToSleep would say no).
            if (s == 0 || !station->MayWaitForAssignment() || !PutToSleep(s, station, state))
                TickStation(station, state, us, role);
        } else if (station && s == 0) {
            // Station 0 runs the host's DCP requests also after the controller configuration shut its
            // own configuration down.
            CountDown(&station->m_DcpCtl.m_nRequestCountdown, us);
            CountDown(&station->m_DcpCtl.m_nSignalCountdown, us);
        }
    }

    m_nTickedThrough = m_nCycleCount;
    if (m_pDhcpClient) m_pDhcpClient->TickTimers(us);

    // The stack's own countdowns (one test while all are at 0); the topology-change timer running out
    // asks for a repeat.
    if ((uint32_t(m_anMrpTimers[0]) | uint32_t(m_anMrpTimers[1]) | uint32_t(m_anMrpTimers[2]) |
         uint32_t(m_nSyncTimeout) | uint32_t(m_nTakeoverTimeout) | uint32_t(m_nDiscoveryTimer) |
         uint32_t(m_nSyncClockTimer) | uint32_t(m_nDcpHoldTimer)) != 0) {
        for (uint32_t i = 0; i < 3; ++i) {
            const bool running = m_anMrpTimers[i] > 0;
            CountDown(&m_anMrpTimers[i], us);
            if (i == 1 && running && m_anMrpTimers[i] == 0) m_dwModeFlags |= kPnModeMrpTopologyChange;
        }
        CountDown(&m_nSyncTimeout, us);
        CountDown(&m_nTakeoverTimeout, us);
        CountDown(&m_nDiscoveryTimer, us);
        CountDown(&m_nSyncClockTimer, us);
        CountDown(&m_nDcpHoldTimer, us);
    }

    if (IsStandaloneHardware()) m_nLedTimeUs += us;
    m_nTickRemainderUs += us;
    if (m_nTickRemainderUs >= kTenMsUs) {
        m_nUptime10ms += m_nTickRemainderUs / kTenMsUs;
        m_nTickRemainderUs %= kTenMsUs;
    }
    ServiceTerminalOutputMailboxes();
}

void CPnStack::TickPorts(uint32_t us)
{
    const uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        CountDown(&port->m_nLldpCountdown, us);
        port->TickPtcp(us);
        // The settle time after a link change runs only while the link is there.
        if (port->GetLinkState() == kPnLinkUp) port->TickLinkSettle(us);
        // Neighbours age unless the host keeps them; during an LLDP hold they are held at 10 s.
        if (port->m_wPortFlags & kPnPortFlagHardwareLldp) continue;
        for (int32_t& ttl : port->m_anNeighbourTtl) {
            if (ttl <= 0) continue;
            if (m_bLimiterHolds & kPnHoldLldp)
                ttl = kLldpHoldTtlUs;
            else
                CountDown(&ttl, us);
        }
    }
}

// Inline in the station loop, as is the supervision: the walk runs for every station every cycle.
[[gnu::always_inline]] inline void CPnStack::TickStation(CPnStation* pStation, PnStackStationState* pState,
                                                         uint32_t us, uint32_t role)
{
    // WriteStatusImage writes nothing without a status location, nor in the controller role outside
    // image mode (asked first: the location lies on a line of the state the controller's walk need not read).
    if ((role == kPnRoleDevice || (m_wInitFlags & kPnInitImageSizeCheck)) && pState && pState->StatusImage.p)
        WriteStatusImage(pStation, pState, role == kPnRoleDevice);

    // Each group of countdowns below is lowered only when one of them is not 0 (a negative one included):
    // all at 0, the countdowns would leave them so. One test a group instead of one a countdown.
    if ((uint32_t(pStation->m_nIpHelperTimer) | uint32_t(pStation->m_nSnmpCountdown) |
         uint32_t(pStation->m_DcpCtl.m_nRequestCountdown) | uint32_t(pStation->m_DcpCtl.m_nSignalCountdown)) != 0)
        TickStationTimers(pStation, us);
    if (!pStation->m_Dcp.NothingToTick()) pStation->m_Dcp.Tick(us, role == kPnRoleDevice);
    // The lists and counts are read once: what the loops call lowers countdowns only. While the
    // station's flag is clear its activities are idle (their writers set it), so none has a timer.
    CPnRpcActivity* const* list = pStation->m_ppRpcActivities;
    if (list && __atomic_load_n(&pStation->m_bRpcMaybeBusy, __ATOMIC_ACQUIRE)) {
        const uint16_t n = pStation->m_nRpcActivities;
        for (uint16_t k = 0; k < n; ++k)
            if (CPnRpcActivity* a = list[k]; a && !a->IsIdle()) a->CountDownFragmentTimer(us);
    }
    for (uint16_t k = 0; pStation->m_ppRsiInitiators && k < pStation->m_nRsiInitiators; ++k)
        if (CPnRsiEndpoint* e = pStation->m_ppRsiInitiators[k]) CountDownNoFloor(&e->m_nCountdown, us);
    for (uint16_t k = 0; pStation->m_ppRsiResponders && k < pStation->m_nRsiResponders; ++k)
        if (CPnRsiResponder* e = pStation->m_ppRsiResponders[k]) CountDownNoFloor(&e->m_nCountdown, us);

    CPnCm* const* cms = pStation->m_ppCm;
    const uint16_t nCm = cms ? pStation->m_nCm.Get() : 0;
    for (uint16_t c = 0; c < nCm; ++c) {
        CPnCm* cm = cms[c];
        if (!cm) continue;
        // The CM's and its ARs' own countdowns run on this clock: none of them is touched here.
        cm->m_qwCountdownClock += us;
        if (cm->m_nDataHoldTimer) TickCmDataHold(cm, us);
        // The wait words, the AR table and its count are under the AR work generation: waits found
        // closed stay closed while it stands.
        if (cm->m_qwRecordWaitsClosed != PnArWorkGeneration()) TickRecordWaits(cm, us);
    }

    if (pState) ++pState->nCycleCounter;
    TickConsumers(pStation, pState, us, role == kPnRoleController);
}

// The status location takes the status (the whole 32-bit word in image mode, else in the device role
// its 16-bit status word) and, for a station that keeps receive times, the receive time behind it. Each
// part is written only when the location holds it whole.
void CPnStack::WriteStatusImage(const CPnStation* pStation, const PnStackStationState* pState, bool bDevice)
{
    const PnImageSpan& span = pState->StatusImage;
    if (!span.p) return;
    uint32_t at = 0;
    if (m_wInitFlags & kPnInitImageSizeCheck) {
        const uint32_t status = pStation->m_wStationStatus;
        if (!PnSpanFits(span, 0, sizeof status)) return;
        std::memcpy(span.p, &status, sizeof status);
        at = sizeof status;
    } else if (bDevice) {
        const uint16_t status = uint16_t(pStation->m_wStationStatus);
        if (!PnSpanFits(span, 0, sizeof status)) return;
        std::memcpy(span.p, &status, sizeof status);
        at = sizeof status;
    } else {
        return;
    }
    if ((pStation->m_wStationFlags2 & kStationFlags2ReceiveTimes) && PnSpanFits(span, at, sizeof pState->qwReceiveTime))
        std::memcpy(span.p + at, &pState->qwReceiveTime, sizeof pState->qwReceiveTime);
}

// Each consumer IOCR that is due and has no good frame counts a miss (running) and a hold cycle; past
// its watchdog or data-hold factor its AR is aborted. Then its AR's consumer clock moves on, which
// lowers the AR's alarm, held-read and abort countdowns, once for each of its consumer IOCRs here.
[[gnu::always_inline]] inline void CPnStack::TickConsumers(CPnStation* pStation, PnStackStationState* pState,
                                                           uint32_t us, bool controller)
{
    IocrEntry* const* list = pStation->m_ppConsumerIocrs;
    const uint16_t n = list ? uint16_t(pStation->m_nConsumerIocrs) : 0;
    for (uint16_t k = 0; k < n; ++k) {
        IocrEntry* iocr = list[k];
        ArEntry* ar = iocr ? iocr->m_pAr : nullptr;
        if (!ar) continue;
        if (pState && iocr->m_nState != 0) SuperviseConsumer(pStation, pState, k, iocr, controller);
        ar->m_qwConsumerClock += us;
    }
}

// The supervision of the consumer IOCR at place k of the station's list (its AR set, its state not 0).
[[gnu::always_inline]] inline void CPnStack::SuperviseConsumer(CPnStation* pStation, PnStackStationState* pState,
                                                               uint16_t k, IocrEntry* iocr, bool controller)
{
    ArEntry* ar = iocr->m_pAr;
    const bool rtc3Startup = ar->m_wARType == kArTypeRtc3Wire && ar->m_nARStatus != kArStatusDataExchange;
    const uint32_t interval = rtc3Startup ? iocr->m_nRtc3Ratio : iocr->m_nUpdateInterval;
    if (interval == 0) return;
    // Interval 1 (the common case) is due in phase 1 without the division.
    const uint32_t slot = interval == 1 ? 0 : pState->nCycleCounter % interval;
    if (slot != uint32_t(iocr->m_nPhase) - 1) return;
    // The state's table runs parallel to the station's consumer list (FindConsumerSupervision).
    if (k >= pState->nConsumers) return;
    PnIocrSupervision* sup = &pState->pConsumers[k];
    if (sup->pIocr != iocr) *sup = PnIocrSupervision{iocr, 0, 0};
    // Read once: the counts' stores cannot change it.
    const uint16_t state = iocr->m_nState;
    if (state == kIocrRunning) ++sup->nMissCount;
    ++sup->nHoldCount;
    uint16_t statusWord = 0;
    if (state == kIocrRunning && sup->nMissCount > iocr->m_wWatchdogFactor)
        statusWord = kStatusWatchdog;
    else if (state == kIocrHeld && sup->nHoldCount > iocr->m_wDataHoldFactor)
        statusWord = kStatusDataHold;
    if (!statusWord) return;
    sup->nMissCount = 0;
    ExpireConsumer(*this, pStation, iocr, statusWord, controller);
}
