// The controller's parse of the device's ModuleDiffBlock: every listed submodule goes into the AR's
// ModuleDiff list, and the ones the device cannot take get IOPS 0x60 in the controller's frames.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnModuleDiffEntry.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint8_t kIopsBadByController = 0x60;
constexpr uint16_t kFormatIndicator = 0x8000;
constexpr uint16_t kIdentSubstitute = 1;
constexpr uint16_t kOldSubstitute = 7;
constexpr uint16_t kSkippedUnderProper = 0x0078;  // bits 3-6

// Bits 7 to 10 of a submodule state, while IdentInfo takes bits 11 to 14. For 0x8880 both yield 1:
// 0x8880 >> 7 is 0x111 and 0x8880 >> 11 is 0x11, each masked to its low four bits.
uint16_t ArInfo(uint16_t state)
{
    return uint16_t((state >> 7) & 0xF);
}
uint16_t IdentInfo(uint16_t state)
{
    return uint16_t((state >> 11) & 0xF);
}

}  // namespace

// Appends one 24-byte entry to the AR's list (stack allocator); false when no memory can be had.
static bool AppendModuleDiff(CPnStack* stack, ArEntry* ar, uint32_t realIdent, uint32_t moduleIdent, uint32_t api,
                             uint32_t submoduleIdent, uint16_t slot, uint16_t subslot, uint16_t moduleState,
                             uint16_t submoduleState)
{
    // The count is 16 bits wide, so one more entry at 0xFFFF would wrap it to 0 while the list
    // kept growing.
    if (ar->m_nModuleDiffCount == 0xFFFF) return false;
    const uint32_t count = ar->m_nModuleDiffCount;
    // The list grows by exactly one entry per call. The old list is freed only after the new one
    // is allocated and filled, so a failed allocation leaves list and count as they were.
    auto* list = static_cast<uint8_t*>(stack->AllocMessage((count + 1) * kModuleDiffEntrySize));
    if (!list) return false;
    if (ar->m_pModuleDiff && count) std::memcpy(list, ar->m_pModuleDiff, count * kModuleDiffEntrySize);
    if (ar->m_pModuleDiff) stack->FreeMessage(ar->m_pModuleDiff);
    uint8_t* e = list + count * kModuleDiffEntrySize;
    StoreLe32(e + kModuleDiffRealIdent, realIdent);
    StoreLe32(e + kModuleDiffModuleIdent, moduleIdent);
    StoreLe32(e + kModuleDiffApi, api);
    StoreLe32(e + kModuleDiffSubmoduleIdent, submoduleIdent);
    // Slot and subslot are stored little-endian but the two states big-endian. IsSubmoduleListed
    // loads them the same way, so both sides must change together.
    StoreLe16(e + kModuleDiffSlot, slot);
    StoreLe16(e + kModuleDiffSubslot, subslot);
    StoreBe16(e + kModuleDiffState, moduleState);
    StoreBe16(e + kModuleDiffSubmoduleState, submoduleState);
    ar->m_pModuleDiff = list;
    ar->m_nModuleDiffCount = uint16_t(count + 1);
    if (moduleState != kModuleStateSubstitute) ++ar->m_nFaultyCount;
    return true;
}

// Returns 0 when the whole block was consumed and 1 on refusal. Nothing is rolled back: entries
// appended and IOPS values set before the refusal remain.
uint32_t CPnCm::ParseModuleDiffBlock(uint32_t length, const uint8_t* block, ArEntry* pAr)
{
    // The length excludes the 4-byte block header but includes the two version bytes, hence length
    // - 2 for the reader. The minimum of 4 leaves just the API count.
    if (!block || !pAr || !m_pStack || length < 4 || block[4] != 1 || block[5] != 0) return 1;
    CBoundedReader r(block + 6, length - 2);
    uint16_t apis = 0;
    if (!r.Be16(apis)) return 1;
    if (apis == 0 && length != 4) return 1;
    for (uint32_t a = 0; a < apis; ++a) {
        uint32_t api;
        uint16_t modules;
        if (!r.Be32(api) || !r.Be16(modules)) return 1;
        for (uint32_t m = 0; m < modules; ++m) {
            uint16_t slot, moduleState, submodules;
            uint32_t moduleIdent;
            if (!r.Be16(slot) || !r.Be32(moduleIdent) || !r.Be16(moduleState) || !r.Be16(submodules)) return 1;
            if (submodules == 0) {
                // The whole module: its submodule (by slot) is marked unless it is a substitute.
                SubmoduleEntry* real = nullptr;
                // Only the first table entry of the slot is marked and listed; its own subslot and
                // submodule ident fill the entry, since the block names none here.
                for (uint16_t i = 0; i < m_nSubmoduleCount && !real; ++i)
                    if (m_pSubmodules[i].m_wSlot == slot) real = &m_pSubmodules[i];
                if (!real) return 1;
                if (moduleState != kModuleStateSubstitute) real->m_bIops = kIopsBadByController;
                PnProviderSourcesChanged();
                if (!AppendModuleDiff(m_pStack, pAr, real->m_dwModuleIdent, moduleIdent, api, real->m_dwSubmoduleIdent,
                                      slot, real->m_wSubslot, moduleState, 0))
                    return 1;
                continue;
            }
            // Kept per module: an unknown subslot refuses the block until one submodule has been
            // found, and is skipped afterwards, so the order within the block matters.
            bool found = false;
            for (uint32_t k = 0; k < submodules; ++k) {
                uint16_t subslot, state;
                uint32_t submoduleIdent;
                if (!r.Be16(subslot) || !r.Be32(submoduleIdent) || !r.Be16(state)) return 1;
                bool substituteState;
                if (state & kFormatIndicator) {
                    if (ArInfo(state) > 4 || IdentInfo(state) > 3) return 1;
                    // Under a proper module such a submodule is neither looked up, marked nor
                    // listed. State 0x8800, for example, has IdentInfo 1 and is passed over.
                    if (moduleState == kModuleStateProper &&
                        (IdentInfo(state) == kIdentSubstitute || (state & kSkippedUnderProper)))
                        continue;
                    substituteState = IdentInfo(state) == kIdentSubstitute;
                } else {
                    if (state != 0 && state != 1 && state != 2 && state != 4 && state != kOldSubstitute) return 1;
                    substituteState = state == kOldSubstitute;
                }
                SubmoduleEntry* real = nullptr;
                for (uint16_t i = 0; i < m_nSubmoduleCount && !real; ++i)
                    if (m_pSubmodules[i].m_wSlot == slot && m_pSubmodules[i].m_wSubslot == subslot)
                        real = &m_pSubmodules[i];
                if (!real) {
                    if (found) continue;
                    return 1;
                }
                found = true;
                // Up to kModuleStateProper the submodule is marked whatever its own state; under a
                // substitute module it is marked only if it is not a substitute itself.
                if (moduleState <= kModuleStateProper || (moduleState == kModuleStateSubstitute && !substituteState))
                    real->m_bIops = kIopsBadByController;
                PnProviderSourcesChanged();
                if (!AppendModuleDiff(m_pStack, pAr, real->m_dwModuleIdent, moduleIdent, api, submoduleIdent, slot,
                                      subslot, moduleState, state))
                    return 1;
            }
        }
    }
    // Bytes left over after the last API refuse the block too.
    return r.Remaining() == 0 ? 0 : 1;
}
