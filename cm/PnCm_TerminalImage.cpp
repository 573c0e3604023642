// The terminal image of the hardware variant: where each real submodule's data lie in the image the
// linked object keeps for its modules, the end of the replay mode after a re-matched connect, and the
// announcement of a changed image to the runtime.
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnConsumerPlan.h"
#include "component/PnStack.h"
#include "component/PnStackStationState.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kLinkedReplayDoneKind5To7 = 106;
constexpr uint32_t kLinkedReplayDone = 27;
constexpr int32_t kAnnouncementDelayUs = 1000000;
constexpr uint32_t kStatusByte = 1;  // IOPS behind each submodule's data
constexpr uint32_t kLinkedCrossTable = 77;
constexpr uint32_t kCrossEntrySize = 24;
constexpr uint32_t kCrossInput = 1;
constexpr uint32_t kCrossOutput = 2;

}  // namespace

// The cross table: per pair of submodules joined by one configured cross link (the same non-zero
// number), the link's number, the direction (1: the first of the pair in the table sends the data, 2:
// the second does) and the image addresses of the sent (input) and the received (output) data; each
// entry 24 bytes (u32, u32, two u64, host order). Posted to the linked object with request 77 when
// there is any.
void CPnCm::PostCrossTable()
{
    CPnStack* stack = m_pStack;
    uint32_t pairs = 0;
    for (uint16_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i)
        for (uint16_t j = uint16_t(i + 1); m_pSubmodules[i].m_wCrossLink && j < m_nSubmoduleCount; ++j)
            pairs += m_pSubmodules[j].m_wCrossLink == m_pSubmodules[i].m_wCrossLink;
    if (pairs == 0 || pairs > 0xFFFFFFFFu / kCrossEntrySize) return;
    auto* table = static_cast<uint8_t*>(stack->AllocMessage(pairs * kCrossEntrySize));
    if (!table) return;
    uint32_t n = 0;
    for (uint16_t i = 0; i < m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& a = m_pSubmodules[i];
        for (uint16_t j = uint16_t(i + 1); a.m_wCrossLink && j < m_nSubmoduleCount; ++j) {
            const SubmoduleEntry& b = m_pSubmodules[j];
            if (b.m_wCrossLink != a.m_wCrossLink) continue;
            const bool forward = a.m_dwInputLength && b.m_dwOutputLength;
            if (!forward && !(b.m_dwInputLength && a.m_dwOutputLength)) continue;
            const SubmoduleEntry& from = forward ? a : b;
            const SubmoduleEntry& to = forward ? b : a;
            const PnSubmoduleImage* in = stack->FindSubmoduleImage(m_pStation, &from);
            const PnSubmoduleImage* out = stack->FindSubmoduleImage(m_pStation, &to);
            uint8_t* e = table + n++ * kCrossEntrySize;
            StoreLe32(e, a.m_wCrossLink);
            StoreLe32(e + 4, forward ? kCrossInput : kCrossOutput);
            StoreLe64(e + 8, in ? reinterpret_cast<uintptr_t>(in->Input.p) : 0);
            StoreLe64(e + 16, out ? reinterpret_cast<uintptr_t>(out->Output.p) : 0);
        }
    }
    if (n) stack->LinkedRequest(kLinkedCrossTable, n, table, n * kCrossEntrySize, 0);
    stack->FreeMessage(table);
}

bool CPnCm::UpdateTerminalImageOffsets()
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    CPnStack* stack = m_pStack;
    // The remap runs in the acyclic cycle while the IO cycle may run: it waits for a cycle outside it.
    if (!stack->TryBeginImageRemap()) return false;
    uint32_t modules = 0;
    if (stack->LinkedOp13(&modules) != 0) modules = 0;
    for (uint32_t module = 1; module <= modules && module <= 0xFFFF; ++module) {
        uint32_t baseIn = 0, baseOut = 0;
        // A module whose image the linked object keeps itself has no base: its offsets are 0.
        const bool based = stack->LinkedOp6(module, &baseIn, &baseOut) == 0;
        for (uint16_t r = 0; m_pSubmodules && r < m_nSubmoduleCount; ++r) {
            SubmoduleEntry& e = m_pSubmodules[r];
            if (e.m_wSlot == 0 || PnModuleNumberOf(e) != module || (e.m_dwFlagWord & kSubmoduleFlagHidden)) continue;
            uint64_t in = 0, out = 0;
            if (based && e.m_wSubslot > 1) {
                in = baseIn;
                out = baseOut;
                for (uint16_t k = 0; k < m_nSubmoduleCount; ++k) {
                    const SubmoduleEntry& lower = m_pSubmodules[k];
                    if (lower.m_wSlot == 0 || PnModuleNumberOf(lower) != module || lower.m_wSubslot <= 1 ||
                        lower.m_wSubslot >= e.m_wSubslot || (lower.m_dwFlagWord & kSubmoduleFlagHidden))
                        continue;
                    in += lower.m_dwInputLength + kStatusByte;
                    out += lower.m_dwOutputLength + kStatusByte;
                }
            } else if (based) {
                in = baseIn;
                out = baseOut;
            }
            // The image values are 16 bits: an offset beyond them leaves the submodule out of the image.
            e.m_wConfigValue = in <= 0xFFFF ? uint16_t(in) : 0xFFFF;
            e.m_wConfigValue2 = out <= 0xFFFF ? uint16_t(out) : 0xFFFF;
        }
    }
    // The stack maps every submodule again; the expected submodules find theirs by address.
    stack->ReassignImageAreas();
    stack->EndImageRemap();
    PostCrossTable();
    return true;
}

// In hardware mode nothing maps the image before the first update: the process-image object's
// areas, when it reports them, are the image the update maps.
bool CPnCm::ImagePresent()
{
    uint32_t size = 0;
    return m_pStack->m_nMappedImages != 0 ||
           ((m_pStack->m_dwModeFlags & kPnModeHardware) && m_pStack->GetImageAreaSize(0, &size) == 0 && size != 0);
}

void CPnCm::RunTerminalImageStep()
{
    CPnStack* stack = m_pStack;
    const bool image = stack->m_nMappedImages != 0;
    // A change waits until the image was released; the update runs once it is back.
    if (m_dwArCycleFlags & kArCycleImageUpdateWaiting) {
        if (!image) m_dwArCycleFlags = (m_dwArCycleFlags & ~kArCycleImageUpdateWaiting) | kArCycleTerminalImageDue;
    } else if ((m_dwArCycleFlags & kArCycleTerminalImageDue) && ImagePresent() && UpdateTerminalImageOffsets()) {
        m_dwArCycleFlags = (m_dwArCycleFlags & ~kArCycleTerminalImageDue) | kArCycleAnnouncementDue;
        Arm(m_AnnouncementTimer, kAnnouncementDelayUs);
    }

    if (m_dwArCycleFlags & kArCycleReplayMode) {
        bool running = false;
        for (uint16_t a = 0; m_pArs && a < m_nArCount && !running; ++a) running = IsArRunning(&m_pArs[a]);
        if (!running) {
            // The AR the replay was for is gone: nothing is left to settle.
            m_dwArCycleFlags &= ~(kArCycleReplayMode | kArCycleReplayReleasesSent);
        } else if (Left(m_ReplaySettleTimer) <= 0 && m_nOutstandingReleases == 0) {
            m_dwArCycleFlags |= kArCycleTerminalImageDue;
            const uint32_t code =
                m_pStation && m_pStation->HasOperatingKind5To7() ? kLinkedReplayDoneKind5To7 : kLinkedReplayDone;
            stack->LinkedRequest(code, (m_dwArCycleFlags & kArCycleReplayReleasesSent) ? 1 : 0, nullptr, 0, 0);
            m_dwArCycleFlags &= ~(kArCycleReplayMode | kArCycleReplayReleasesSent);
        }
    }

    if ((m_dwArCycleFlags & kArCycleAnnouncementDue) && Left(m_AnnouncementTimer) <= 0) {
        SendRouterAnnouncement();
        m_dwArCycleFlags &= ~kArCycleAnnouncementDue;
    }
}
