// What an RT class 3 AR's parameters give the ports at PrmEnd: the phase limits of the AR's IR frames,
// the port's phase table in the device image, its synchronisation record, and the device's way back
// into synchronisation when the sync domain or IR data changed.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnIrPhaseWords.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kDeviceSyncWaitFirst = 2;
constexpr uint32_t kLinkedRequestRestoreSync = 34;
constexpr uint32_t kInvertedTopBit = 0x80000000;
constexpr uint32_t kTxHalf = 0;  // the assignment's TX values; the RX values follow at 3
constexpr uint32_t kRxHalf = 3;

// Earliest red begin, latest orange and latest green begin over the frames' phases. The minimum starts
// from the largest value so that it is a real minimum; nothing contributing leaves 0.
struct PhaseLimits {
    uint32_t adw[3] = {0xFFFFFFFF, 0, 0};
    bool any = false;
};

void FoldFrames(const CPnPort& port, const PnIrFrameEntry* frames, uint32_t count, uint32_t half,
                uint32_t* pOut)
{
    PhaseLimits l;
    const uint32_t word = half == kTxHalf ? 0 : 1;
    for (uint32_t f = 0; f < count; ++f) {
        const uint32_t phase = frames[f].wPhase;
        if (phase == 0 || phase > port.m_nPhases || phase > kPnPortBeginEndMax) continue;
        const uint16_t nibbles = port.m_aPhases[phase - 1].awAssignments[word];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t a = (nibbles >> (4 * k)) & 0xF;
            if (a >= port.m_nBeginEnd) continue;
            const uint32_t v = port.m_aBeginEnd[a].adwValues[half + k];
            if (k == 0 ? v < l.adw[0] : v > l.adw[k]) l.adw[k] = v;
            if (k == 0) l.any = true;
        }
    }
    if (!l.any) l.adw[0] = 0;
    std::memcpy(pOut, l.adw, sizeof l.adw);
}

// Per phase: the frame word from the green begins the phase selects, the cycle word from the send clock.
void WriteImagePhaseTable(CPnPort& port, uint16_t sendClockFactor)
{
    if (!port.m_pImagePhaseTable) return;
    const uint32_t count = port.m_nPhases < kPnPortBeginEndMax ? port.m_nPhases : kPnPortBeginEndMax;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t rx = (port.m_aPhases[j].awAssignments[1] >> 8) & 0xF;
        const uint32_t tx = (port.m_aPhases[j].awAssignments[0] >> 8) & 0xF;
        const bool hasRx = rx < port.m_nBeginEnd, hasTx = tx < port.m_nBeginEnd;
        port.m_pImagePhaseTable[2 * j] =
            irphase::FrameWord(hasRx, hasRx ? port.m_aBeginEnd[rx].adwValues[kRxHalf + 2] : 0, hasTx,
                               hasTx ? port.m_aBeginEnd[tx].adwValues[kTxHalf + 2] : 0);
        if (sendClockFactor) port.m_pImagePhaseTable[2 * j + 1] = irphase::CycleWord(sendClockFactor, port.m_nSendBudget);
    }
    if (port.m_pImagePhaseCount) *port.m_pImagePhaseCount = uint16_t(count);
}

bool StoreIfDifferent(uint8_t* dst, const uint8_t* src, size_t cb)
{
    if (std::memcmp(dst, src, cb) == 0) return false;
    std::memcpy(dst, src, cb);
    return true;
}

bool StoreBe32IfDifferent(uint8_t* dst, uint32_t value)
{
    uint8_t b[4];
    StoreBe32(b, value);
    return StoreIfDifferent(dst, b, 4);
}

}  // namespace

void CPnCm::UpdatePortSyncValues()
{
    CPnStack* stack = m_pStack;
    if (!stack) return;
    const bool frames = m_nIrInputFrames || m_nIrOutputFrames;
    const bool syncChanged = (m_dwCmFlags & kCmFlagSyncUuidChanged) != 0;
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (!port) continue;
        // Without IR frames the limits stay as they were.
        if (frames) {
            FoldFrames(*port, m_aIrInputFrames, m_nIrInputFrames, kTxHalf, port->m_adwInputLimits);
            FoldFrames(*port, m_aIrOutputFrames, m_nIrOutputFrames, kRxHalf, port->m_adwOutputLimits);
        }
        WriteImagePhaseTable(*port, stack->m_wSendClockFactor);

        PnPortSyncRecord& r = port->m_SyncRecord;
        bool changed = StoreIfDifferent(r.abSubdomainUuid, stack->m_abSubdomainUuid, 16);
        changed = StoreIfDifferent(r.abIrDataUuid, stack->m_abIrDataUuid, 16) || changed;
        // The neighbours compare their PTCP status with this port's before either runs RT class 3.
        port->PatchLldpSyncDomain();
        const uint32_t period = uint32_t(uint64_t(stack->m_wSendClockFactor) * irphase::kSendClockUnitNs);
        changed = StoreBe32IfDifferent(r.abSendClockPeriod, period ^ kInvertedTopBit) || changed;
        changed = StoreBe32IfDifferent(r.abLimits[0], port->m_adwInputLimits[0] | kInvertedTopBit) || changed;
        changed = StoreBe32IfDifferent(r.abLimits[1], port->m_adwInputLimits[2] | kInvertedTopBit) || changed;
        if (changed || (m_dwCmFlags & kCmFlagIrBeginEndChanged)) port->m_bSyncRecordChanged = 1;
        if (syncChanged) port->SetSyncReceived(0);
    }

    stack->PublishIrtHostValues();

    if (syncChanged) {
        // A new domain: sync starts over from the first frame, and the host's sync mode is restored once
        // it is reached.
        stack->m_nDeviceSyncState = kDeviceSyncWaitFirst;
        stack->m_dwModeFlags |= kPnModeRestoreSyncMode;
        stack->m_wSyncSequenceId = 0;
    } else if (stack->IsHardwareVariant()) {
        uint16_t value = m_bHostNoticePending ? 1 : 0;
        m_bHostNoticePending = false;
        stack->LinkedRequest(kLinkedRequestRestoreSync, value, &value, sizeof value, 0);
    }
}
