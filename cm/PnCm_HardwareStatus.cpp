// The hardware variant's status exchange of the device's primary or assigned AR: the station's terminal
// status, value and time words that the host reads, the diagnosis of slot 0 that follows the IO areas
// the host released, and the host's event bits passed on to the linked object.
#include <iterator>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "records/PnRecordServices.h"

namespace {

// Terminal status word bits.
constexpr uint16_t kTerminalStatusSynchronised = 0x1;
constexpr uint16_t kTerminalStatusAreaFound = 0x4;
constexpr uint16_t kTerminalStatusSyncImage = 0x10;
constexpr uint32_t kHostImageSynchronised = 8;  // the host option word's synchronised image mode
constexpr uint16_t kDeviceSyncRunning = 6;
constexpr uint32_t kLinkedRequestSyncImage = 113;
constexpr uint32_t kLinkedRequestTerminalStatus = 44;
// AR and submodule marks of the slot 0 diagnosis: an IO area found, the sync image lost.
constexpr uint32_t kMarkAreaFound = 0x80000;
constexpr uint32_t kMarkSyncImageLost = 0x100000;
constexpr uint16_t kDiagnosisSlot = 0;
constexpr uint16_t kDiagnosisSubslot = 1;
// Host event bits: arm flag (set while the bit is clear), sent mark and the linked request.
struct HostEventPair {
    uint32_t arm;
    uint32_t sent;
    uint32_t request;
};
constexpr HostEventPair kHostEventPairs[3] = {{0x200, 0x100, 48}, {0x800, 0x400, 49}, {0x2000, 0x1000, 64}};

}  // namespace

void CPnCm::RunHardwareStatusExchange(ArEntry* pAr)
{
    CPnStack* stack = m_pStack;
    CPnStation* station = m_pStation;
    if (!pAr || !stack || !station) return;
    ArEntry& ar = *pAr;
    const bool swapped = (stack->m_dwHostOption & kHostOptionSwapped) != 0;

    if (!(stack->m_dwModeFlags & kPnModeTerminal)) {
        uint16_t value = 0, status = 0;
        if (stack->LinkedRequest(kLinkedRequestSyncImage, 0, &value, sizeof value, 0) == 0)
            station->m_wTerminalValue = value;
        if (stack->LinkedRequest(kLinkedRequestTerminalStatus, 0, &status, sizeof status, 0) == 0)
            station->m_wTerminalStatus = status;
        return;
    }

    uint16_t status = station->m_wTerminalStatus;
    // The first expected submodule whose IO area the host released.
    bool found = false;
    for (uint16_t i = 0;
         ar.m_nARStatus == kArStatusDataExchange && !found && ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount;
         ++i) {
        const PnSubmoduleImage* image = stack->FindSubmoduleImage(station, &ar.m_pExpectedSubmodules[i]);
        if (!image || (!image->Input.p && !image->Output.p)) continue;
        const uint32_t index = (image->Output.p ? image->byOutputImageId : image->byInputImageId) >> 1;
        found = index < kImageIndexes && (stack->m_awImageCopy[index] & kImageCopyIgnored) == 0;
    }
    if (found) {
        status |= kTerminalStatusAreaFound;
        if (ar.m_bAreaFirstTime) {
            ar.m_bAreaFirstTime = 0;
            if ((stack->m_dwHostOption & kHostOptionImageMask) == kHostImageSynchronised) {
                status |= kTerminalStatusSyncImage;
                uint16_t one = 1;
                stack->LinkedRequest(kLinkedRequestSyncImage, one, &one, sizeof one, 0);
            }
        }
    } else {
        status &= uint16_t(~kTerminalStatusAreaFound);
        if (ar.m_nARStatus == kArStatusDataExchange) ar.m_bAreaFirstTime = 1;
    }

    if (stack->m_nMappedImages && !(status & kTerminalStatusSyncImage)) {
        uint16_t value = 0;
        if (stack->LinkedRequest(kLinkedRequestSyncImage, 0, &value, sizeof value, 0) == 0)
            station->m_wTerminalValue = swapped ? Swap16(value) : value;
    }

    uint32_t time = 0;
    bool synchronised = false;
    if (PnArType(ar) == kArTypeIocarRtc3) {
        synchronised = stack->m_nDeviceSyncState == kDeviceSyncRunning;
    } else if (!(ar.m_dwFlags & kArFlagReportInputCr)) {
        synchronised = (stack->m_dwModeFlags & kPnModeSynchronised) != 0;
        time = station->m_dwTerminalTime;
        uint32_t word = 0;
        if (stack->ReadInfoWord(&word) == 0) time = swapped ? Swap32(word) : word;
    }
    status =
        synchronised ? uint16_t(status | kTerminalStatusSynchronised) : uint16_t(status & ~kTerminalStatusSynchronised);
    station->m_dwTerminalTime = time;
    station->m_wTerminalStatus = status;

    if (IsArRunning(&ar) && ar.m_nModuleDiffCount == 0) {
        SubmoduleEntry* expected =
            PnFindSubmodule(ar.m_pExpectedSubmodules, ar.m_nExpectedCount, 0, kDiagnosisSlot, kDiagnosisSubslot);
        SubmoduleEntry* real = PnFindSubmodule(m_pSubmodules, m_nSubmoduleCount, 0, kDiagnosisSlot, kDiagnosisSubslot);
        auto mark = [&](uint32_t bit, bool on) {
            for (SubmoduleEntry* e : {expected, real})
                if (e) e->m_dwState = on ? (e->m_dwState | bit) : (e->m_dwState & ~bit);
            ar.m_dwFlags = on ? (ar.m_dwFlags | bit) : (ar.m_dwFlags & ~bit);
        };
        auto queue = [&](uint16_t kind) { QueueSubmoduleEvent(&ar, kDiagnosisSlot, kDiagnosisSubslot, kind, 0, 0, 0); };
        if (found) {
            if (!(ar.m_dwFlags & kMarkAreaFound)) {
                if (!(ar.m_dwFlags & kMarkSyncImageLost)) queue(kSubmoduleEventDiagnosis);
                mark(kMarkAreaFound, true);
            }
        } else {
            if ((status & kTerminalStatusSyncImage) && !(ar.m_dwFlags & kMarkSyncImageLost)) {
                if (!(ar.m_dwFlags & kMarkAreaFound)) queue(kSubmoduleEventDiagnosis);
                mark(kMarkSyncImageLost, true);
            }
            if (ar.m_dwFlags & kMarkAreaFound) {
                if (!(ar.m_dwFlags & kMarkSyncImageLost)) queue(kSubmoduleEventDiagnosisDisappears);
                mark(kMarkAreaFound, false);
            }
        }
    }

    if (ar.m_nARStatus != kArStatusDataExchange) return;
    for (size_t k = 0; k < std::size(kHostEventPairs); ++k) {
        const HostEventPair& pair = kHostEventPairs[k];
        if (!(station->m_wStateFlags & kStationStateHostEvents[k])) {
            // Written only where it changes: the AR's flag line stays clean in the common cycle.
            const uint32_t armed = (ar.m_dwFlags | pair.arm) & ~pair.sent;
            if (armed != ar.m_dwFlags) ar.m_dwFlags = armed;
        } else if ((ar.m_dwFlags & pair.arm) && !(ar.m_dwFlags & pair.sent)) {
            stack->LinkedRequest(pair.request, 0, nullptr, 0, 0);
            ar.m_dwFlags |= pair.sent;
        }
    }
}
