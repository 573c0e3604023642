// The ModuleDiffBlock 0x8104 of an AR's expected submodules that differ from the real ones, its
// lengths, and the attributes of the differing entries.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint16_t kBlockModuleDiff = 0x8104;
constexpr uint32_t kApiHeaderSize = 6;
constexpr uint32_t kModuleEntrySize = 10;
constexpr uint32_t kSubmoduleEntrySize = 8;
// Bounds the reads of m_adwArApis. The length and write loops must share this limit, or the
// computed total no longer matches what is written.
constexpr uint32_t kMaxArApis = 10;
constexpr uint16_t kDiagnosisPendingMark = 0x2000;

struct DiffStates {
    uint16_t moduleState;
    uint16_t submoduleState;
    bool noModule;  // module entry only, ends the pass
    bool zeroIdent;
};

// Attributes 1 to 8 of a differing entry: API, slot, subslot, module and submodule ident, module and
// submodule state, AR number.
using DiffAttributes = uint32_t[8];

// Attribute numbers start at 1. A number outside 1 to 8 returns false and leaves *pValue
// untouched.
bool PickAttribute(const DiffAttributes& values, uint16_t attribute, uint32_t* pValue)
{
    if (attribute < 1 || attribute > 8) return false;
    *pValue = values[attribute - 1];
    return true;
}

// Maps a diff code to the states sent in the block. The pending mark is masked off first, so
// 0x2080 is treated as 128 and gives module state 3 and submodule state 0x8800.
DiffStates StatesOf(uint16_t code)
{
    switch (code & ~kDiagnosisPendingMark) {
        case 1:
        case 2:
            return {0x0000, 0, true, true};
        case 4:
        case 4096:
            return {0x0003, 0x9800, false, true};
        case 128:
            return {0x0003, 0x8800, false, false};
        case 32:
            return {0x0001, 0x9000, false, false};
        case 512:
            return {0x0002, 0x8180, false, false};
        case 1024:
            return {0x0002, 0x8200, false, false};
        case 2048:
            return {0x0002, 0x8040, false, false};
        default:  // 8, 16, 64, 256
            return {0x0002, 0x9000, false, false};
    }
}

}  // namespace

// One API part: per API pass, the first differing entry opens a module; each further entry (and the
// first, unless it reports no module) adds a submodule. pWriter null only counts.
static uint32_t WalkModuleDiff(CPnCm* cm, ArEntry* ar, uint32_t api, CBoundedWriter* pWriter)
{
    // The returned length leaves out the 6-byte API header, although the writer pass does emit it;
    // callers add it themselves. One module with two differing submodules returns 10 + 2 * 8 = 26
    // and occupies 32 bytes.
    if (!ar || !ar->m_pExpectedSubmodules) return 0;
    uint32_t length = 0;
    uint16_t modules = 0;
    uint8_t* header = nullptr;
    if (pWriter) {
        // Reserved before the modules because their number is known only after the last pass; the
        // header is filled in at the end.
        header = pWriter->Reserve(kApiHeaderSize);
        if (!header) return 0;
    }
    // Each pass yields at most one module, so expected entries with the same API and pass number
    // are reported under one module entry.
    for (uint32_t pass = 0; pass < ar->m_nApiPass; ++pass) {
        uint8_t* module = nullptr;
        uint16_t submodules = 0;
        bool opened = false;
        for (uint32_t i = 0; i < ar->m_nExpectedCount; ++i) {
            const SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
            if (e.m_nApiPass != pass || e.m_dwApi != api || !e.m_wDiffCode) continue;
            const DiffStates st = StatesOf(e.m_wDiffCode);
            // The device reports what it has: the real idents where a real submodule stands.
            const SubmoduleEntry* real = nullptr;
            for (uint32_t n = 0; cm->m_pSubmodules && n < cm->m_nSubmoduleCount && !real; ++n)
                if (cm->m_pSubmodules[n].m_wSlot == e.m_wSlot && cm->m_pSubmodules[n].m_wSubslot == e.m_wSubslot)
                    real = &cm->m_pSubmodules[n];
            // Slot, module ident and module state come from the first differing entry of the pass;
            // later ones contribute only their submodule part.
            if (!opened) {
                opened = true;
                ++modules;
                length += kModuleEntrySize;
                if (pWriter) {
                    module = pWriter->Reserve(kModuleEntrySize);
                    if (!module) return 0;
                    uint32_t ident = e.m_dwModuleIdent;
                    if (st.noModule)
                        ident = 0;
                    else if (real)
                        ident = real->m_dwModuleIdent;
                    StoreBe16(module, e.m_wSlot);
                    StoreBe32(module + 2, ident);
                    StoreBe16(module + 6, st.moduleState);
                    StoreBe16(module + 8, 0);
                }
                // Leaves the module's submodule count at the 0 written above.
                if (st.noModule) break;
            }
            ++submodules;
            length += kSubmoduleEntrySize;
            if (pWriter) {
                uint32_t ident = st.zeroIdent ? 0 : (real ? real->m_dwSubmoduleIdent : e.m_dwSubmoduleIdent);
                pWriter->Be16(e.m_wSubslot);
                pWriter->Be32(ident);
                pWriter->Be16(st.submoduleState);
                if (pWriter->Failed()) return 0;
                // Rewritten after each submodule, so the count is right wherever the pass ends.
                // The module pointer is set here, because the entry that opened this pass reserved
                // it.
                StoreBe16(module + 8, submodules);
            }
        }
    }
    if (!modules) return 0;
    if (pWriter) {
        StoreBe32(header, api);
        StoreBe16(header + 4, modules);
    }
    return length;
}

// Runs the walk twice, first to measure and then to write, so nothing is written when there is no
// difference or the part does not fit. The fit test includes the API header, but the return value
// does not.
uint32_t CPnCm::BuildModuleDiffBlock(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut, uint32_t api)
{
    const uint32_t length = WalkModuleDiff(this, pAr, api, nullptr);
    if (!length || !pOut || length + kApiHeaderSize > cbOut) return 0;
    CBoundedWriter w(pOut, cbOut);
    return WalkModuleDiff(this, pAr, api, &w);
}

// Unlike BuildModuleDiffBlock, this length includes the API header; 0 means that the API has no
// differing submodule.
uint32_t CPnCm::GetModuleDiffBlockLength(uint8_t arIndex, uint32_t api)
{
    if (!m_pArs || arIndex >= m_nArCount) return 0;
    const uint32_t length = WalkModuleDiff(this, &m_pArs[arIndex], api, nullptr);
    return length ? length + kApiHeaderSize : 0;
}

// Sums the parts of the AR's APIs and adds 8 bytes for block type, length, version and API count:
// a single 32-byte part gives 40. Other block types give 0, as does an AR without differences.
uint32_t CPnCm::GetControlBlockLength(ArEntry* pAr, uint16_t blockType)
{
    if (!pAr || (blockType != 0x0112 && blockType != 0x8118)) return 0;
    uint32_t sum = 0;
    // The AR is looked up again by its index, so m_nIndex must be its position in the AR table and
    // fit in 8 bits.
    for (uint32_t k = 0; k < pAr->m_nApiListCount && k < kMaxArApis; ++k)
        sum += GetModuleDiffBlockLength(uint8_t(pAr->m_nIndex), pAr->m_adwArApis[k]);
    return sum ? sum + 8 : 0;
}

uint32_t CPnCm::WriteModuleDiffBlock(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut)
{
    if (!pAr) return 0;
    const uint32_t total = GetControlBlockLength(pAr, 0x0112);
    if (!total || !pOut || total > cbOut) return 0;
    // Limited to the computed total rather than to cbOut, so a write pass longer than the measured
    // one fails instead of spilling into the rest of the buffer.
    CBoundedWriter w(pOut, total);
    w.Be16(kBlockModuleDiff);
    // The block length does not count the type and length fields themselves: a total of 40 stores
    // 36.
    w.Be16(uint16_t(total - 4));
    w.U8(1);
    w.U8(0);
    uint8_t* count = w.Reserve(2);
    uint16_t apis = 0;
    for (uint32_t k = 0; k < pAr->m_nApiListCount && k < kMaxArApis; ++k) {
        const uint32_t part = BuildModuleDiffBlock(pAr, w.Current(), uint32_t(w.Remaining()), pAr->m_adwArApis[k]);
        // An API without differences takes no space and must not be counted.
        if (!part) continue;
        // BuildModuleDiffBlock wrote through its own writer, so this one still has to move past
        // the part and its header.
        w.Reserve(part + kApiHeaderSize);
        ++apis;
    }
    // Catches a disagreement between the measuring and writing passes. On this failure pOut may
    // already hold part of a block.
    if (w.Failed() || w.Offset() != total) return 0;
    StoreBe16(count, apis);
    return total;
}

// Returns 0 on success and 0x11 for an AR, entry or attribute out of range. A controller reads
// stored ModuleDiff records, a device its own expected submodules.
uint32_t CPnCm::GetSubmoduleAttribute(uint8_t arIndex, uint16_t entry, uint16_t attribute, uint32_t* pValue)
{
    constexpr uint32_t kOutOfRange = 0x11;
    if (!m_pArs || arIndex >= m_nArCount || !pValue) return kOutOfRange;
    const ArEntry& ar = m_pArs[arIndex];
    if (m_pStack && m_pStack->GetRole() == kPnRoleController) {
        if (!ar.m_pModuleDiff || entry >= ar.m_nModuleDiffCount) return kOutOfRange;
        // Records are 24 bytes each. Their fields load as little-endian, except the two state
        // words at 20 and 22, which need the extra swap.
        const uint8_t* d = ar.m_pModuleDiff + entry * 24u;
        const DiffAttributes values = {
            LoadLe32(d + 8),  LoadLe16(d + 16),         LoadLe16(d + 18),         LoadLe32(d + 4),
            LoadLe32(d + 12), Swap16(LoadLe16(d + 20)), Swap16(LoadLe16(d + 22)), uint32_t(arIndex) + 1,
        };
        return PickAttribute(values, attribute, pValue) ? 0 : kOutOfRange;
    }
    // The entry counts the differing expected submodules only, as the AR's ModuleDiff count does.
    const SubmoduleEntry* found = nullptr;
    // k advances only on entries with a diff code, thanks to the short-circuit. With codes 0, 8,
    // 0, 32, entry 1 selects index 3.
    for (uint32_t i = 0, k = 0; ar.m_pExpectedSubmodules && i < ar.m_nExpectedCount && !found; ++i)
        if (ar.m_pExpectedSubmodules[i].m_wDiffCode && k++ == entry) found = &ar.m_pExpectedSubmodules[i];
    if (!found) return kOutOfRange;
    const SubmoduleEntry& e = *found;
    const uint16_t code = e.m_wDiffCode;
    // The idents are the expected ones, whereas the block prefers those of the real submodule. The
    // states use a separate mapping too: code 128 gives submodule state 7 here but 0x8800 in the
    // block.
    const DiffAttributes values = {
        e.m_dwApi,
        e.m_wSlot,
        e.m_wSubslot,
        e.m_dwModuleIdent,
        e.m_dwSubmoduleIdent,
        uint32_t((code == 4 || code == 128 || code == 4096)              ? 3
                 : (code == 8 || code == 16 || code == 32 || code == 64) ? 1
                                                                         : 0),
        uint32_t((code == 8 || code == 16 || code == 32 || code == 64) ? 1
                 : code == 128                                         ? 7
                                                                       : 0),
        uint32_t(arIndex) + 1,
    };
    return PickAttribute(values, attribute, pValue) ? 0 : kOutOfRange;
}
