// From the IRT plan's frame tables: the reserved periods per phase of every device port and of the
// controller's line port (PDIRBeginEndData), the line port's phase table in the device image, and
// the red FrameID range the host reads.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnIrtDevice.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "net/PnIrPhaseWords.h"
#include "net/PnPort.h"

using namespace irtplan;

namespace {

constexpr uint16_t kOperatingKindIrt = 2;
constexpr uint32_t kFrameSpacingNs = 3680;
// Starting values for the FrameID scan: the reported lower end can only fall from 0x0100 and the
// upper end can only rise from 0x0101, so an output id of 0x0105 moves the upper end while an
// input id of 0x0102 changes nothing.
constexpr uint16_t kFirstOutputFrameId = 0x0101;
constexpr uint16_t kFirstInputFrameId = 0x0100;
constexpr uint32_t kLineSendBudgetNs = 125000;

// A port's begin/end list and phase assignments, as a port or a port submodule keeps them.
struct BeginEnd {
    // All four point into the port or port submodule being planned; nothing is owned here, so that
    // object must outlive the planning.
    PnPortBeginEnd* pairs;
    uint16_t* nPairs;
    PnPortPhase* phases;
    uint16_t* nPhases;

    void Clear()
    {
        // The whole capacity is zeroed, not just the used entries, because Finish relies on pair 0
        // and phase word 0 being empty when nothing was assigned.
        std::memset(pairs, 0, sizeof(PnPortBeginEnd) * kPnPortBeginEndMax);
        std::memset(phases, 0, sizeof(PnPortPhase) * kPnPortBeginEndMax);
        *nPairs = 0;
        *nPhases = 0;
    }
    // Phase k takes the pair (tx, rx), stored once; a full list leaves the phase without one.
    void Assign(uint32_t k, uint32_t tx, uint32_t rx)
    {
        // Values 1 and 2 carry tx, values 4 and 5 carry rx; WriteHostPhaseTable reads them back
        // from positions 1 and 4.
        const PnPortBeginEnd v = {{0, tx, tx, 0, rx, rx}};
        uint16_t i = 0;
        while (i < *nPairs && std::memcmp(&pairs[i], &v, sizeof v) != 0) ++i;
        if (i == *nPairs) {
            // Each phase adds at most one pair and PhaseCount caps the phases at the same limit,
            // so the callers below do not fill the list early.
            if (*nPairs >= kPnPortBeginEndMax) return;
            pairs[(*nPairs)++] = v;
        }
        // The same pair index goes into three 4-bit fields: pair 2 gives 0x222. The lowest field
        // is the one WriteHostPhaseTable decodes.
        const uint16_t word = uint16_t(i | i << 4 | i << 8);
        phases[k].awAssignments[0] = phases[k].awAssignments[1] = word;
    }
    void Finish(uint32_t phaseCount)
    {
        if (*nPairs == 0) *nPairs = 1;  // one empty pair
        *nPhases = uint16_t(phaseCount ? phaseCount : 1);
    }
};

// End of a frame: send offset plus its data time plus the fixed spacing, summed in 64 bits so that
// an overflow saturates instead of wrapping to an early time.
uint32_t FrameEnd(const PnIrFrameEntry& e)
{
    const uint64_t v = uint64_t(e.dwFrameSendOffset) + uint64_t(e.wDataLength) * kNsPerByte + kFrameSpacingNs;
    return v > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v);
}

// Limits the phases to what the pair and phase arrays hold; 0 stays 0 and is turned into one phase
// by Finish.
uint32_t PhaseCount(uint32_t ratio)
{
    return ratio > kPnPortBeginEndMax ? kPnPortBeginEndMax : ratio;
}

// The latest frame of phase k (0-based) that the port of the given number sends, and the latest it
// receives, over the device's two tables.
struct Latest {
    const PnIrFrameEntry* tx = nullptr;
    const PnIrFrameEntry* rx = nullptr;
};
// Expects a 1-based port number. The result points into the CM's own tables, and a direction
// without a matching frame stays null.
Latest LatestOfPhase(const CPnCm& cm, uint32_t number, uint32_t k)
{
    Latest l;
    const PnIrFrameEntry* tables[2] = {cm.m_aIrOutputFrames, cm.m_aIrInputFrames};
    const uint32_t counts[2] = {cm.m_nIrOutputFrames, cm.m_nIrInputFrames};
    for (uint32_t t = 0; t < 2; ++t) {
        for (uint32_t i = 0; i < counts[t] && i < kPnIrFrameTableSize; ++i) {
            const PnIrFrameEntry& e = tables[t][i];
            const uint32_t ratio = e.wReductionRatio ? e.wReductionRatio : 1;
            // wPhase counts from 1 and the frame repeats every ratio phases: with ratio 4, k = 5
            // selects frames of phase 2. A ratio of 0 is treated as 1.
            if (e.wPhase != k % ratio + 1) continue;
            // The sending ports are a bit mask indexed by port number, so port 1 is bit 1. With
            // equal offsets the later table entry wins.
            if ((e.bTxPortGroupArray & (1u << number)) && (!l.tx || e.dwFrameSendOffset >= l.tx->dwFrameSendOffset))
                l.tx = &e;
            if (e.bRxPort == number && (!l.rx || e.dwFrameSendOffset >= l.rx->dwFrameSendOffset)) l.rx = &e;
        }
    }
    return l;
}

// Rebuilds one device port's list. The phase count is the largest reduction ratio in either table,
// whichever port the frames use, so all ports of a device get the same number of phases.
void PlanDevicePort(const CPnStation& s, CPnPortSubmodule& sub, const CPnCm& cm, uint32_t gapNs)
{
    BeginEnd be = {sub.m_aBeginEnd, &sub.m_nBeginEnd, sub.m_aPhases, &sub.m_nPhases};
    be.Clear();
    uint32_t n = 0;
    for (uint32_t i = 0; i < cm.m_nIrOutputFrames && i < kPnIrFrameTableSize; ++i)
        if (cm.m_aIrOutputFrames[i].wReductionRatio > n) n = cm.m_aIrOutputFrames[i].wReductionRatio;
    for (uint32_t i = 0; i < cm.m_nIrInputFrames && i < kPnIrFrameTableSize; ++i)
        if (cm.m_aIrInputFrames[i].wReductionRatio > n) n = cm.m_aIrInputFrames[i].wReductionRatio;
    n = PhaseCount(n);
    const Device d = ReadDevice(s);
    const int64_t gap = ReceiveGap(d);
    const uint32_t number = uint32_t(sub.m_nPortIndex) + 1;
    for (uint32_t k = 0; k < n; ++k) {
        const Latest l = LatestOfPhase(cm, number, k);
        uint64_t tx = 0;
        // The send time is the start of the latest frame shifted by the gap, without its length; a
        // phase with no frame keeps 0.
        if (l.tx) tx = uint64_t(gapNs) + l.tx->dwFrameSendOffset + ((d.syncFlags & kSyncAdd100ns) ? kExtraHopNs : 0);
        int64_t rx = 0;
        // The receive time is the end of the frame less the device's receive gap. It is computed
        // signed because the gap can exceed the sum, which then becomes 0.
        if (l.rx) rx = int64_t(l.rx->dwFrameSendOffset) + int64_t(l.rx->wDataLength) * kNsPerByte - gap + kFrameSpacingNs;
        be.Assign(k, tx > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(tx), rx < 0 ? 0 : uint32_t(rx));
    }
    be.Finish(n);
}

// The line port's phase table in the device image: per phase its frame word and cycle word.
void WriteHostPhaseTable(CPnPort& port, uint16_t sendClockFactor)
{
    if (!port.m_pImagePhaseTable) return;
    const uint32_t count = port.m_nPhases < kPnPortBeginEndMax ? port.m_nPhases : kPnPortBeginEndMax;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t index = port.m_aPhases[j].awAssignments[0] & 0xF;
        const PnPortBeginEnd* v = index < port.m_nBeginEnd ? &port.m_aBeginEnd[index] : nullptr;
        const uint32_t tx = v ? v->adwValues[1] : 0, rx = v ? v->adwValues[4] : 0;
        // The receive time takes precedence: rx = 8000 gives 1008, while rx = 0 with tx = 8000
        // gives 1000. If neither exceeds 8 the default stays.
        uint32_t word = irphase::kFrameWordDefault;
        if (rx > 8)
            word = rx / 8 + 8;
        else if (tx > 8)
            word = tx / 8;
        port.m_pImagePhaseTable[2 * j] = word;
        // Uses the port's send budget, which must therefore be set before this call. A send clock
        // factor of 0 leaves the cycle word as it was.
        if (sendClockFactor) port.m_pImagePhaseTable[2 * j + 1] = irphase::CycleWord(sendClockFactor, port.m_nSendBudget);
    }
    if (port.m_pImagePhaseCount) *port.m_pImagePhaseCount = uint16_t(count);
}

void WriteHostWord(uint16_t* word, uint16_t value)
{
    if (word && *word != value) *word = value;
}

}  // namespace

QvResult CPnStack::BuildIrtBeginEndData(uint32_t p)
{
    CPnPort* port = GetAdapterPort(p);
    if (!port) return 1;
    port->m_wPortFlags &= ~kPnPortFlagOwnCyclicSend;

    const uint32_t count = GetStationCount();
    // Station 0 and the last station are skipped: of 4 stations, 1 and 2 are planned. The test for
    // at least 3 also keeps count - 2 from wrapping.
    for (uint32_t i = 1; count >= 3 && i <= count - 2; ++i) {
        CPnStation* s = GetStation(i);
        if (!s || s->m_nOperatingKind != kOperatingKindIrt) continue;
        const CPnCm* cm = s->m_ppCm && s->m_nCm ? s->m_ppCm[0] : nullptr;
        for (uint16_t k = 0; s->m_ppPortSubmodules && k < s->m_nPortSubmodules; ++k) {
            CPnPortSubmodule* sub = s->m_ppPortSubmodules[k];
            if (!sub) continue;
            if (cm) {
                PlanDevicePort(*s, *sub, *cm, m_dwIrtGapNs);
            } else {
                BeginEnd be = {sub->m_aBeginEnd, &sub->m_nBeginEnd, sub->m_aPhases, &sub->m_nPhases};
                be.Clear();
                be.Finish(0);
            }
            const uint32_t number = uint32_t(sub->m_nPortIndex) + 1;
            // The station summary receives only ports 1 and 2, as subslots 0x8001 and 0x8002;
            // further ports keep their plan in the submodule alone.
            if (number > 2) continue;
            PnIrSummary::Port& r = s->m_IrSummary.aPorts[number - 1];
            r.wSubslot = uint16_t(0x8000 + number);
            r.nBeginEnd = sub->m_nBeginEnd;
            r.nPhases = sub->m_nPhases;
            std::memcpy(r.aBeginEnd, sub->m_aBeginEnd, sizeof r.aBeginEnd);
            std::memcpy(r.aPhases, sub->m_aPhases, sizeof r.aPhases);
        }
    }

    // The controller's line port: per phase the end of its last output and of its last input frame.
    BeginEnd be = {port->m_aBeginEnd, &port->m_nBeginEnd, port->m_aPhases, &port->m_nPhases};
    be.Clear();
    const uint8_t portNumber = uint8_t(p + 1);
    const uint32_t nOut = m_nIrtOutputFrames < kPnIrFrameTableSize ? m_nIrtOutputFrames : kPnIrFrameTableSize;
    const uint32_t nIn = m_nIrtInputFrames < kPnIrFrameTableSize ? m_nIrtInputFrames : kPnIrFrameTableSize;
    uint32_t n = 0;
    // Only input frames received on this port set the phase count. Without one, n is 0, the loop
    // below does not run, and both the empty pair and the starting FrameIDs remain.
    for (uint32_t i = 0; i < nIn; ++i)
        if (m_aIrtInputFrames[i].bRxPort == portNumber && m_aIrtInputFrames[i].wReductionRatio > n)
            n = m_aIrtInputFrames[i].wReductionRatio;
    n = PhaseCount(n);
    uint16_t largestOut = kFirstOutputFrameId, smallestIn = kFirstInputFrameId;
    auto counts = [](const PnIrFrameEntry& e, uint32_t i) {
        const uint32_t ratio = e.wReductionRatio ? e.wReductionRatio : 1;
        // Same phase rule as in LatestOfPhase; a wPhase of 0 wraps to a value no remainder
        // reaches, so such a frame never counts.
        return i % ratio == uint32_t(e.wPhase) - 1;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t tx = 0, rx = 0;
        uint32_t txAt = 0, rxAt = 0;
        bool anyTx = false, anyRx = false;
        for (uint32_t f = 0; f < nOut; ++f) {
            const PnIrFrameEntry& e = m_aIrtOutputFrames[f];
            const uint16_t id = Swap16(e.wFrameId);
            // Taken before the port and phase filter, so the range covers the frames of all ports.
            // The tables hold the id byte-swapped, hence the swap before comparing.
            if (id > largestOut) largestOut = id;
            if (e.bTxPortGroupArray != portNumber || !counts(e, i)) continue;
            if (!anyTx || e.dwFrameSendOffset >= txAt) {
                // The latest frame is chosen by its start, while tx keeps its end; both have to be
                // updated together.
                txAt = e.dwFrameSendOffset;
                tx = FrameEnd(e);
                anyTx = true;
            }
        }
        for (uint32_t f = 0; f < nIn; ++f) {
            const PnIrFrameEntry& e = m_aIrtInputFrames[f];
            const uint16_t id = Swap16(e.wFrameId);
            if (id < smallestIn) smallestIn = id;
            if (e.bRxPort != portNumber || !counts(e, i)) continue;
            if (!anyRx || e.dwFrameSendOffset >= rxAt) {
                rxAt = e.dwFrameSendOffset;
                rx = FrameEnd(e);
                anyRx = true;
            }
        }
        be.Assign(i, tx, rx);
    }
    std::memset(port->m_adwPhaseLeadNs, 0, sizeof port->m_adwPhaseLeadNs);
    port->m_nPhaseCount = 0;
    port->m_nSendBudget = kLineSendBudgetNs;
    be.Finish(n);

    WriteHostPhaseTable(*port, m_wSendClockFactor);

    // The red FrameID range to the host's words, then through the published pair.
    WriteHostWord(m_apImageStatusWords[0], smallestIn);
    WriteHostWord(m_apImageStatusWords[1], largestOut);
    // Kept in members so that PublishIrtHostValues can write words 2 and 3 again without a new
    // plan.
    m_awPublishedFrameIds[0] = smallestIn;
    m_awPublishedFrameIds[1] = largestOut;
    WriteHostWord(m_apImageStatusWords[2], m_awPublishedFrameIds[0]);
    WriteHostWord(m_apImageStatusWords[3], m_awPublishedFrameIds[1]);
    return 0;
}

// Refreshes the four host words where they differ. Words 0 and 1 come from m_wIrFrameIdMin and
// m_wIrFrameIdMax here, not from the published pair, so they show whichever of the two functions
// ran last.
void CPnStack::PublishIrtHostValues()
{
    const uint16_t values[4] = {m_wIrFrameIdMin, m_wIrFrameIdMax, m_awPublishedFrameIds[0], m_awPublishedFrameIds[1]};
    for (uint32_t w = 0; w < 4; ++w)
        if (m_apImageStatusWords[w] && *m_apImageStatusWords[w] != values[w]) *m_apImageStatusWords[w] = values[w];
}
