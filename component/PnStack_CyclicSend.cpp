// The per-cycle send of the IO task's output side: which provider IOCRs are due in this cycle, at what
// send time and on which port, and the flush of the ports' pending frames through the transmit
// scheduler. Also the IOCRs' update intervals after a change of the task cycle time.
#include "cm/PnCm.h"
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationStateOf.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kIocrRunning = 2;
constexpr uint16_t kNoSinglePort = 0xFFFF;
constexpr uint16_t kTimedSendKind = 2;  // device stations of this kind send at planned times
constexpr uint8_t kFlush2Sync = 0x20;
constexpr uint8_t kFlush2Rtc3 = 0x10;
constexpr uint64_t kNsPerUs = 1000;

// Due when the station's cycle counter modulo the update interval is the phase - 1 (phase 0 never).
bool IsDue(uint32_t counter, const IocrEntry& cr)
{
    // An interval of 1 (every cycle) needs no division.
    if (cr.m_nUpdateInterval == 1) return cr.m_nPhase == 1;
    return cr.m_nUpdateInterval != 0 && counter % cr.m_nUpdateInterval == uint32_t(cr.m_nPhase) - 1;
}

// The RT class 3 start marks: a ratio of 0 (not an RT class 3 IOCR) never matches.
bool Rtc3PhaseDue(uint32_t counter, const IocrEntry& cr)
{
    return cr.m_nRtc3Ratio != 0 && counter % cr.m_nRtc3Ratio == uint32_t(cr.m_nPhase) - 1;
}

// The next cycle boundary after t (a time on a boundary moves a whole cycle on).
uint64_t NextBoundary(uint64_t t, uint64_t cycle)
{
    return cycle ? t + cycle - t % cycle : t;
}

uint32_t ClampU32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

bool HasPendingSends(const CPnPort& port)
{
    return port.m_bPendingFlush || port.m_bPendingFlush2 || (port.m_wPortFlags & kPnPortFlagOwnCyclicSend);
}

bool HasCurrentTime(const CPnPort& port)
{
    return port.m_pAdapterStatus != nullptr;
}

CPnCm* FirstCm(const CPnStation* station)
{
    return station->m_ppCm && station->m_nCm ? station->m_ppCm[0] : nullptr;
}

// The RT class 3 start of a station's first CM object: marks the CM and the port's pending bit.
void MarkRtc3Start(CPnStation* station, CPnPort* port)
{
    CPnCm* cm = FirstCm(station);
    if (!cm || !(cm->m_dwCmFlags & kCmFlagRtc3StartA)) return;
    cm->m_dwCmFlags |= kCmFlagRtc3StartB;
    port->m_bPendingFlush2 |= kFlush2Rtc3;
}

QvResult SendProvider(CPnPort* port, IocrEntry* cr, CPnStation* station, uint64_t sendTime, uint32_t repeat)
{
    return cr->m_pFrame ? port->UpdateProviderFrame(cr, station, sendTime, repeat)
                        : port->BuildProviderFrame(cr, station, sendTime, repeat);
}

// The stack's answers of one cycle's provider send: none of them changes while frames go out; with
// them what the cycle's planned sends are checked against.
struct CycleAnswers {
    static constexpr uint32_t kPorts = 8;  // ports past these are asked each time
    CPnPort* apPorts[kPorts];
    uint32_t nPorts;  // of apPorts
    bool bController;
    bool bTerminal;
    CPnPort::PlannedSendCycle Planned;
};

// The kept frame at a station's provider place holds a plan under the cycle's generations (every writer
// of a provider table steps them): its IOCR is the one at the place.
bool PlanHeld(const PnKeptProviderFrame* place, const CycleAnswers& answers)
{
    return place && place->nRanges == kPnKeptFramePlanned &&
           place->Plan.dwSourceGeneration == answers.Planned.dwSourceGeneration &&
           place->Plan.dwLayoutGeneration == answers.Planned.dwLayoutGeneration;
}

// SendProvider with the cycle's answers, the station's state and the frame kept at the IOCR's place in
// the provider table (the one FindKeptProviderFrame gives); held: PlanHeld of the place, for cr.
QvResult SendProvider(CPnPort* port, IocrEntry* cr, CPnStation* station, PnStackStationState* state,
                      PnKeptProviderFrame* place, bool held, const CycleAnswers& answers)
{
    if (cr->m_pFrame) return port->UpdateProviderFrame(cr, station, 0, 0);
    QvResult r;
    if (held && !answers.bTerminal && port->SendPlannedProviderFrame(*cr, *state, *place, answers.Planned, station, &r))
        return r;
    PnKeptProviderFrame* kept = place ? TakeKeptProviderFrame(*place, cr) : nullptr;
    return port->BuildProviderFrameWith(
        cr, CPnPort::ProviderSend{state, kept, station, answers.bController, answers.bTerminal}, 0, 0);
}

}  // namespace

void CPnStack::SendCyclicFrames()
{
    SendProviderFrames();
    TakeTerminalInputMailboxes();
}

void CPnStack::SendProviderFrames()
{
    const uint32_t ports = GetAdapterPortCount();
    const uint32_t stations = GetStationCount();
    const bool controller = GetRole() == kPnRoleController;
    const bool timedPorts = (m_dwModeFlags & kPnModeHardwarePorts) != 0;
    const uint64_t L = uint64_t(m_nCycleTimeUs) * kNsPerUs;
    WakeStationsOnEvent();
    CycleAnswers answers{{}, ports < CycleAnswers::kPorts ? ports : CycleAnswers::kPorts, controller, false, {}};
    // The send time and frame count the provider frames add up are those of this cycle.
    for (uint32_t j = 0; j < ports; ++j) {
        CPnPort* p = GetAdapterPort(j);
        if (j < CycleAnswers::kPorts) answers.apPorts[j] = p;
        if (p) {
            p->m_bSentThisCycle = 0;
            p->m_anSendCounters[0] = p->m_anSendCounters[1] = 0;
        }
    }

    if (controller && timedPorts) {
        // The controller's IRT frames go out at planned times behind the timing port's cycle boundary;
        // every port's pending frames follow in the rest of the cycle.
        uint64_t T = 0;
        const bool hardware = IsHardwareVariant();
        if (hardware) LinkedOp14(&T);
        CPnPort* timing = nullptr;
        for (uint32_t j = 0; j < ports && !timing; ++j) {
            CPnPort* p = GetAdapterPort(j);
            if (p && p->IsCyclicActive(1) && p->HasTimedSend()) timing = p;
        }
        if (timing) {
            if (!hardware && HasCurrentTime(*timing)) T = NextBoundary(timing->GetAdapterTime(), L);
            const uint16_t listed =
                timing->m_nIrtStations < kPnPortIrtStations ? timing->m_nIrtStations : kPnPortIrtStations;
            for (uint16_t k = 0; k < listed; ++k) {
                const uint16_t index = timing->m_anIrtStations[k];
                CPnStation* station = index < stations ? CycleStation(index) : nullptr;
                if (!station || !station->m_bConfigured) continue;
                const uint32_t counter = StationCycleCounter(GetStationState(station));
                for (uint16_t i = 0; station->m_ppProviderIocrs && i < station->m_nProviderIocrs; ++i) {
                    IocrEntry* cr = station->m_ppProviderIocrs[i];
                    if (!cr || cr->m_nState != kIocrRunning || !cr->m_pAr) continue;
                    if (IsDue(counter, *cr)) SendProvider(timing, cr, station, T + cr->m_dwPlannedSendOffset, 0);
                    if (Rtc3PhaseDue(counter, *cr)) MarkRtc3Start(station, timing);
                }
                if (k == 0 && timing->m_bSyncRunning && timing->m_nSyncCycleModulus != 0 &&
                    counter % timing->m_nSyncCycleModulus == 0)
                    timing->m_bPendingFlush2 |= kFlush2Sync;
            }
            if (HasPendingSends(*timing))
                T = ScheduleTransmit(timing, T, timing->m_nSendBudget, timing->m_nWindowLeadNs, 0);
        }
        for (uint32_t j = 0; j < ports; ++j) {
            CPnPort* p = GetAdapterPort(j);
            if (!p || p == timing || !(HasPendingSends(*p) || m_nMrpRole != 0)) continue;
            T = ScheduleTransmit(p, T, ClampU32(L), 0, 1);
        }
        return;
    }

    const uint32_t M = m_nSendClockCycles;
    uint64_t T = 0;
    uint32_t lead = 0;
    bool stopped = false;
    answers.bTerminal = HasTerminalFrameService();
    const auto portOf = [&](uint32_t j) { return j < CycleAnswers::kPorts ? answers.apPorts[j] : GetAdapterPort(j); };
    // An AR's port (null past the ports): one compare for the ports asked once above.
    const auto portBelow = [&](uint32_t j) {
        return j < answers.nPorts ? answers.apPorts[j] : j < ports ? GetAdapterPort(j) : nullptr;
    };
    answers.Planned = {g_dwPnLayoutGeneration.load(std::memory_order_relaxed),
                       g_dwPnProviderSourceGeneration.load(std::memory_order_relaxed),
                       PnStationlessProviderRules(IsRunning(), m_nRunWord != 0, controller), 0};
    answers.Planned.bRulesKey = answers.Planned.Rules.PlanRulesKey();
    for (uint32_t s = NextCycleStation(0, stations); s < stations; s = NextCycleStation(s + 1, stations)) {
        CPnStation* station = CycleStation(s);
        if (!station || !station->m_bConfigured || !station->m_ppProviderIocrs) continue;
        PnStackStationState* state = CycleStationStateOf(*this, s, station);
        const uint32_t counter = state ? state->nCycleCounter : 0;

        if (controller || station->m_nOperatingKind != kTimedSendKind) {
            // Immediate sends on the AR's port; a controller AR with MRP and no single port goes out on
            // every port with link, the counter moving on only with the first of them.
            for (uint16_t i = 0; i < station->m_nProviderIocrs; ++i) {
                PnKeptProviderFrame* place = state && i < state->nProviders ? &state->pProviders[i] : nullptr;
                // The IOCR at the place: the one its kept frame holds a plan for, else the table's entry.
                const bool held = PlanHeld(place, answers);
                IocrEntry* cr = held ? const_cast<IocrEntry*>(place->pIocr) : station->m_ppProviderIocrs[i];
                if (!cr || cr->m_nState != kIocrRunning || !cr->m_pAr || !IsDue(counter, *cr)) continue;
                const uint16_t arPort = cr->m_pAr->m_nPortIndex;
                if (CPnPort* p = portBelow(arPort)) {
                    SendProvider(p, cr, station, state, place, held, answers);
                } else if (arPort == kNoSinglePort && controller && m_nMrpRole != 0) {
                    uint32_t sent = 0;
                    for (uint32_t j = 0; j < ports; ++j) {
                        CPnPort* p = portOf(j);
                        if (!p || p->GetLinkState() != kPnLinkUp) continue;
                        if (SendProvider(p, cr, station, 0, sent) == 0) sent = 1;
                    }
                }
            }
            continue;
        }

        // A device station on planned sends: due by the time of the cycle boundary. A cycle that is
        // not on a send-clock boundary sends nothing for the station.
        for (uint32_t j = 0; j < ports; ++j) {
            CPnPort* p = GetAdapterPort(j);
            if (!p || !HasCurrentTime(*p)) continue;
            if (M != 0 && T == 0) T = NextBoundary(p->GetAdapterTime(), L);
            if (p->IsCyclicActive(1) && M > 1 && L != 0 && T % (uint64_t(M) * L) != 0) {
                stopped = true;
                break;
            }
            for (uint16_t i = 0; i < station->m_nProviderIocrs; ++i) {
                IocrEntry* cr = station->m_ppProviderIocrs[i];
                if (!cr || cr->m_nState != kIocrRunning || !cr->m_pAr || cr->m_pAr->m_nPortIndex != j) continue;
                const uint64_t period = uint64_t(cr->m_nUpdateInterval) * L;
                if (period != 0 && cr->m_nPhase != 0 && T % period == uint64_t(cr->m_nPhase - 1) * L) {
                    const int64_t at = int64_t(T) + int64_t(cr->m_dwFrameSendOffset) - m_nSendTimeCompensation;
                    SendProvider(p, cr, station, at > 0 ? uint64_t(at) : 0, 0);
                }
                if (cr->m_nPhase >= 1 && cr->m_nPhase <= p->m_nPhaseCount && cr->m_nPhase <= kPnPortPhases &&
                    p->m_adwPhaseLeadNs[cr->m_nPhase - 1] > lead)
                    lead = p->m_adwPhaseLeadNs[cr->m_nPhase - 1];
                if (cr->m_nRtc3Ratio != 0 && counter % cr->m_nRtc3Ratio == 0) MarkRtc3Start(station, p);
            }
        }
        if (stopped) break;  // off the send-clock boundary: no later station sends either
    }

    if (!timedPorts || stopped) return;
    // Pending frames of the ports in the window of this send clock (one cycle without a send clock).
    const uint64_t m = M ? M : 1;
    const uint32_t E = ClampU32(L * m);
    bool first = true;
    for (uint32_t j = 0; j < ports; ++j) {
        CPnPort* p = GetAdapterPort(j);
        if (!p || !(p->m_bPendingFlush || p->m_bPendingFlush2) || !HasCurrentTime(*p)) continue;
        if (!first) {
            T = ScheduleTransmit(p, T, E, 0, 0);
            continue;
        }
        first = false;
        if (T == 0) T = NextBoundary(p->GetAdapterTime(), L * m);
        if (!p->IsCyclicActive(1)) {
            T = ScheduleTransmit(p, T, E, 0, 1);
            continue;
        }
        uint32_t portLead = lead;
        const uint16_t phases = p->m_nPhaseCount < kPnPortPhases ? p->m_nPhaseCount : kPnPortPhases;
        if (phases != 0 && lead == 0 && L != 0) {
            const uint64_t phase = (T % (m * L * phases)) / L / m;
            if (phase < phases) portLead = p->m_adwPhaseLeadNs[phase];
        }
        T = ScheduleTransmit(p, T, E, portLead, 0);
    }
}

uint32_t CPnStack::UpdateCrIntervals()
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (m_nCycleTimeUs == 0) return 1;
    const uint32_t stations = GetStationCount();
    if (!IsHardwareVariant() || stations == 0) return 0;
    const uint64_t divisor = uint64_t(m_nCycleTimeUs) * 100;
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c) {
            CPnCm* cm = station->m_ppCm[c];
            for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
                ArEntry& ar = cm->m_pArs[a];
                if (ar.m_nARStatus == 0) continue;
                for (uint32_t dir = 0; dir < 2; ++dir) {
                    IocrEntry* crs = dir == 0 ? ar.m_pInputCrs : ar.m_pOutputCrs;
                    const uint32_t n = dir == 0 ? ar.m_nInputCrCount : ar.m_nOutputCrCount;
                    for (uint32_t k = 0; crs && k < n; ++k) {
                        // 31.25 us per send-cycle unit; a cycle longer than the send cycle keeps the interval.
                        const uint64_t interval = uint64_t(crs[k].m_wSendCycle) * 3125 / divisor;
                        if (interval != 0) crs[k].m_nUpdateInterval = interval > 0xFFFF ? 0xFFFF : uint16_t(interval);
                    }
                }
            }
        }
    }
    return 0;
}
