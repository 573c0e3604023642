// The expected submodules of a connect: the IO data objects of the IOCR blocks build the AR's expected
// table, the ExpectedSubmoduleBlockReq checks them and compares them with the real submodules.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmExpectedIndex.h"
#include "cm/PnIocrObjects.h"
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnTerminalModels.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint8_t kIoxsGood = 0x80;
constexpr uint8_t kIoxsBad = 0x40;
constexpr uint32_t kMaxArApis = 10;
constexpr uint16_t kDescriptionInput = 1;
constexpr uint16_t kDescriptionOutput = 2;
constexpr uint16_t kMaxSubmoduleDataLength = 1439;
// Difference flags of the hardware mode: the slot is one the host keeps (its slot map marks it), and
// such a submodule was set good again by the check (announced as released by a replay); the hardware
// offsets taken.
constexpr uint16_t kDiffFlagSlotMapped = 0x10;
constexpr uint16_t kDiffFlagReleased = 0x20;
constexpr uint16_t kDiffFlagHwInputOffset = 0x4;
constexpr uint16_t kDiffFlagHwOutputOffset = 0x8;
constexpr uint8_t kHostStateSlotMapActive = 0x40;
constexpr uint32_t kMaxTerminalStep = 8;

// Descriptions that a submodule type (SubmoduleProperties bits 0-1) carries, in order.
uint32_t DescriptionsOf(uint16_t props, uint16_t* pTypes)
{
    switch (props & 0x3) {
        case 0:
        case 1:
            pTypes[0] = kDescriptionInput;
            return 1;
        case 2:
            pTypes[0] = kDescriptionOutput;
            return 1;
        default:
            pTypes[0] = kDescriptionInput;
            pTypes[1] = kDescriptionOutput;
            return 2;
    }
}

}  // namespace

uint16_t CPnCm::s_nHwSlotOffset = 0;
uint32_t CPnCm::s_nHwInputBytes = 0;
uint32_t CPnCm::s_nHwOutputBytes = 0;

// The expected table of an AR holds entries that the AR's IOCR arrays point at. Growing it moves the
// entries, so the arrays of both IOCRs are moved along.
static bool GrowExpectedTable(CPnStack* stack, ArEntry* ar, uint32_t needed)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (needed <= ar->m_nExpectedCapacity) return true;
    if (needed > 0xFFFF) return false;
    auto* table = static_cast<SubmoduleEntry*>(stack->AllocMessage(needed * sizeof(SubmoduleEntry)));
    if (!table) return false;
    std::memset(table, 0, needed * sizeof(SubmoduleEntry));
    SubmoduleEntry* old = ar->m_pExpectedSubmodules;
    if (old) {
        std::memcpy(table, old, ar->m_nExpectedCount * sizeof(SubmoduleEntry));
        IocrEntry* crs[2] = {ar->m_pInputCrs, ar->m_pOutputCrs};
        for (IocrEntry* cr : crs) {
            if (!cr) continue;
            SubmoduleEntry** arrays[2] = {cr->m_ppDataObjects, cr->m_ppIocsObjects};
            const uint32_t counts[2] = {cr->m_nDataObjectCount, cr->m_nIocsCount};
            for (uint32_t a = 0; a < 2; ++a)
                for (uint32_t k = 0; arrays[a] && k < counts[a]; ++k)
                    if (arrays[a][k] >= old && arrays[a][k] < old + ar->m_nExpectedCount)
                        arrays[a][k] = table + (arrays[a][k] - old);
        }
        stack->FreeMessage(old);
    }
    ar->m_pExpectedSubmodules = table;
    ar->m_nExpectedCapacity = uint16_t(needed);
    PnIndexExpectedTable(stack, ar);  // without one the lookups walk the table
    return true;
}

bool CPnCm::MatchIoDataObjects(uint32_t side, ArEntry* pAr, IocrEntry* pIocr, uint16_t apiCount, const uint8_t* apiData,
                               uint32_t cbApiData)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (!m_pStack || !pAr || !pIocr || !apiData) return false;
    const bool controller = m_pStack->GetRole() == kPnRoleController;
    const bool rtc3 = pAr->m_wARType == Swap16(kArTypeIocarRtc3);
    // Totals of this IOCR (the list was walked within its block by the caller).
    uint32_t objects = 0, iocs = 0;
    {
        CBoundedReader r(apiData, cbApiData);
        for (uint32_t i = 0; i < apiCount; ++i) {
            uint32_t api;
            uint16_t n, m;
            if (!r.Be32(api) || !r.Be16(n) || !r.Skip(size_t(n) * 6) || !r.Be16(m) || !r.Skip(size_t(m) * 6))
                return false;
            objects += n;
            iocs += m;
        }
    }
    uint32_t capacity;
    if (controller) {
        capacity = m_nSubmoduleCount;
    } else {
        // Arrays of a block seen before are replaced: their size was that block's.
        pIocr->m_nDataObjectCount.Set(0), pIocr->m_nIocsCount.Set(0);
        const uint32_t most = objects > iocs ? objects : iocs;
        capacity = PnAllocIocrObjects(m_pStack, pIocr, most) ? most : 0;
        // Room for this IOCR's entries besides those already there (a second IOCR block).
        if (!pAr->m_pExpectedSubmodules) pAr->m_nExpectedCount = pAr->m_nExpectedCapacity = 0;
        if (!GrowExpectedTable(m_pStack, pAr, pAr->m_nExpectedCount + objects + iocs)) capacity = 0;
    }
    const uint16_t header = (!controller && pIocr->m_pFrame) ? pIocr->m_nHeaderLength : 0;

    CBoundedReader r(apiData, cbApiData);
    uint16_t nData = 0, nIocs = 0;
    for (uint32_t i = 0; i < apiCount; ++i) {
        uint32_t api = 0;
        r.Be32(api);
        for (uint32_t list = 0; list < 2; ++list) {
            uint16_t n = 0;
            r.Be16(n);
            for (uint32_t k = 0; k < n; ++k) {
                uint16_t slot = 0, subslot = 0, offset = 0;
                r.Be16(slot);
                r.Be16(subslot);
                r.Be16(offset);
                if (r.Failed()) {
                    PnProviderSourcesChanged();  // IOPS and IOCS set so far
                    return false;
                }
                SubmoduleEntry* e = nullptr;
                if (controller) {
                    for (uint32_t s = 0; m_pSubmodules && s < m_nSubmoduleCount && !e; ++s) {
                        SubmoduleEntry& real = m_pSubmodules[s];
                        if (real.m_wSlot == slot && real.m_wSubslot == subslot && real.m_dwApi == api) e = &real;
                    }
                } else {
                    e = PnFindExpected(pAr, api, slot, subslot);
                    if (!e && pAr->m_pExpectedSubmodules && pAr->m_nExpectedCount < pAr->m_nExpectedCapacity) {
                        e = &pAr->m_pExpectedSubmodules[pAr->m_nExpectedCount++];
                        std::memset(e, 0, sizeof *e);
                        e->m_wSlot = slot;
                        e->m_wSubslot = subslot;
                        e->m_dwApi = api;
                        e->m_awSharingState[0] = e->m_awSharingState[1] = 0xFFFF;
                        if (m_pStack->SlotMapMarks(slot)) e->m_wDiffFlags |= kDiffFlagSlotMapped;
                    }
                    if (e) e->m_pOwnerAr = pAr;
                }
                if (!e) continue;
                const bool dataList = list == 0;
                uint16_t& count = dataList ? nData : nIocs;
                SubmoduleEntry** array = dataList ? pIocr->m_ppDataObjects : pIocr->m_ppIocsObjects;
                if (!array || count >= capacity) continue;
                array[count++] = e;
                if (side == 1) {
                    if (dataList) {
                        e->m_wInputOffset = uint16_t(offset + header);
                        if (!rtc3) e->m_bIops = kIoxsGood;
                    } else {
                        e->m_wInputIocsOffset = uint16_t(offset + header);
                        if (!rtc3) e->m_bIocs = kIoxsGood;
                    }
                } else if (dataList) {
                    e->m_wOutputOffset = offset;
                } else if (!controller) {
                    e->m_wOutputIocsOffset = offset;
                }
            }
        }
    }
    pIocr->m_nDataObjectCount.Set(nData);
    pIocr->m_nIocsCount.Set(nIocs);
    PnProviderSourcesChanged();  // IOPS and IOCS were set
    return true;
}

namespace {

struct ExpectedSubmodule {
    uint16_t subslot;
    uint32_t ident;
    uint16_t props;
    uint32_t descriptions;
    uint16_t types[2];
    uint16_t lengths[2];
};

// Reads one submodule entry with its descriptions; false when it runs past the block.
bool ReadSubmodule(CBoundedReader& r, ExpectedSubmodule* s, uint8_t* pField)
{
    *pField = 0;
    if (!r.Be16(s->subslot) || !r.Be32(s->ident) || !r.Be16(s->props)) return false;
    uint16_t needed[2];
    s->descriptions = DescriptionsOf(s->props, needed);
    for (uint32_t d = 0; d < s->descriptions; ++d) {
        uint16_t description, length;
        uint8_t iocs, iops;
        if (!r.Be16(description) || !r.Be16(length) || !r.U8(iocs) || !r.U8(iops)) return false;
        s->types[d] = description;
        s->lengths[d] = length;
        if (*pField) continue;
        if (description != kDescriptionInput && description != kDescriptionOutput)
            *pField = 13;
        else if (description != needed[d])
            *pField = 12;
        else if (length > kMaxSubmoduleDataLength)
            *pField = 14;
        else if (iocs != 1)
            *pField = 15;
        else if (iops != 1)
            *pField = 16;
    }
    return true;
}

// Reads the head of one API entry and steps over its submodules; false when it runs past the block.
bool SkipApiEntry(CBoundedReader& r, uint32_t* pApi, uint16_t* pSlot)
{
    uint32_t modIdent;
    uint16_t modProps, submodules;
    if (!r.Be32(*pApi) || !r.Be16(*pSlot) || !r.Be32(modIdent) || !r.Be16(modProps) || !r.Be16(submodules))
        return false;
    for (uint32_t k = 0; k < submodules; ++k) {
        ExpectedSubmodule s;
        uint8_t field;
        if (!ReadSubmodule(r, &s, &field)) return false;
    }
    return true;
}

uint8_t CheckSubmoduleProperties(uint32_t api, const ExpectedSubmodule& s)
{
    if (s.subslot == 0 || s.subslot >= 0xA000 || (s.subslot >= 0x8000 && api != 0)) return 10;
    const uint16_t type = s.props & 0x3;
    if ((s.props & 0xFFC0) || ((s.props & 0x4) && type == 2) || ((s.props & 0x8) && !(type & 1)) ||
        ((s.props & 0x10) && !(type & 2)) || ((s.props & 0x20) && type != 0))
        return 12;
    return 0;
}

}  // namespace

// Hardware mode, one API entry of a nonzero slot while the host keeps slots (host state 0x40): the
// slot's expected submodules carry no difference; those of a slot the slot map marks turn good again.
// True when any of them lies in a marked slot.
bool CPnCm::ForgiveHostSlot(ArEntry* pAr, uint32_t api, uint16_t slot)
{
    bool marked = false;
    const bool mapped = m_pStack->SlotMapMarks(slot);
    for (uint16_t i = 0; pAr->m_pExpectedSubmodules && i < pAr->m_nExpectedCount; ++i) {
        SubmoduleEntry& e = pAr->m_pExpectedSubmodules[i];
        if (e.m_wSlot != slot || e.m_dwApi != api) continue;
        if (e.m_wDiffCode && pAr->m_nModuleDiffCount) --pAr->m_nModuleDiffCount;
        e.m_wDiffCode = 0;
        e.m_wDiffFlags = uint16_t((e.m_wDiffFlags & ~(0x3u | kDiffFlagSlotMapped)) | (mapped ? kDiffFlagSlotMapped : 0));
        if (!mapped) continue;
        marked = true;
        if (e.m_bIops == kIoxsBad || e.m_bIocs == kIoxsBad) {
            e.m_bIops = e.m_bIocs = kIoxsGood;
            e.m_wDiffFlags |= kDiffFlagReleased;
        }
    }
    PnProviderSourcesChanged();
    return marked;
}

// Hardware mode: an own terminal's expected lengths against the terminal's (the linked object's sizes of
// its slot); its data take the next place of the AR's run of terminal data, each length in the terminal's
// step (2 or 4 bytes, at most 8). True when the lengths differ.
bool CPnCm::CompareOwnTerminal(ArEntry* pAr, SubmoduleEntry* pExpected, uint16_t hwSlot, uint32_t inLength,
                               uint32_t outLength)
{
    CPnStack* stack = m_pStack;
    uint32_t inBits = 0, outBits = 0, step = 0;
    const bool sized = stack->LinkedOp9(hwSlot, &inBits, &outBits, 0) == 0;
    if (stack->LinkedOp5(hwSlot, &step, sizeof step) != 0 || step == 0) step = 1;
    if (step > kMaxTerminalStep) step = kMaxTerminalStep;
    auto advance = [&](uint16_t& running, uint32_t length) {
        const uint32_t next = running + (length + step - 1) / step * step;
        running = uint16_t(next > 0xFFFF ? 0xFFFF : next);
    };
    if (pExpected) {
        pExpected->m_wHwInputOffset = pAr->m_awHwLengths[0];
        pExpected->m_wHwOutputOffset = pAr->m_awHwLengths[1];
        pExpected->m_wDiffFlags |= kDiffFlagHwInputOffset | kDiffFlagHwOutputOffset;
    }
    advance(pAr->m_awHwLengths[0], inLength);
    advance(pAr->m_awHwLengths[1], outLength);
    return sized && (inBits / 8 != inLength || outBits / 8 != outLength);
}

void CPnCm::CheckExpectedSubmoduleBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus,
                                           uint32_t first)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    if (PnioStatusIsError(*pStatus) || !block || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    auto fail = [&](uint8_t field) { PnioSetBlockError(pStatus, kPnioCode1ExpectedBlock, field); };
    const uint32_t cb = length + 4;
    if (cb < 8) return fail(1);
    const uint16_t apis = LoadBe16(block + 6);

    // First pass: the structure, bounded by the block; counts are trusted only once they fit.
    {
        CBoundedReader r(block + 8, cb - 8);
        for (uint32_t i = 0; i < apis; ++i) {
            uint32_t api;
            uint16_t slot;
            if (!SkipApiEntry(r, &api, &slot)) return fail(1);
        }
        if (r.Remaining() != 0) return fail(1);
    }
    if (block[4] != 1) return fail(2);
    if (block[5] != 0) return fail(3);
    // The count is one of (API, slot) entries, not of distinct APIs: one block may list every module
    // of an API. The structure pass above bounded the entries by the block.
    {
        CBoundedReader r(block + 8, cb - 8);
        for (uint32_t i = 0; i < apis; ++i) {
            uint32_t api = 0;
            uint16_t slot = 0;
            SkipApiEntry(r, &api, &slot);
            bool known = false;
            for (uint32_t k = 0; k < m_nApiCount && k < 10; ++k) known = known || m_adwApis[k] == api;
            if (!known) return fail(5);
        }
    }
    // Each slot of an API once: a second entry would overwrite the first one's expected submodules.
    // One bitmap of the slots per known API keeps this linear in the block.
    for (uint32_t k = 0; k < m_nApiCount && k < 10; ++k) {
        uint64_t seen[0x8000 / 64] = {};
        CBoundedReader r(block + 8, cb - 8);
        for (uint32_t i = 0; i < apis; ++i) {
            uint32_t api = 0;
            uint16_t slot = 0;
            SkipApiEntry(r, &api, &slot);
            if (api != m_adwApis[k] || slot >= 0x8000) continue;
            const uint64_t bit = uint64_t(1) << (slot % 64);
            if (seen[slot / 64] & bit) return fail(6);
            seen[slot / 64] |= bit;
        }
    }

    // Second pass: the fields and the comparison with the real submodules.
    const bool hardware = m_pStack && (m_pStack->m_dwModeFlags & kPnModeHardware);
    const bool hardwareVariant = hardware && m_pStack->IsHardwareVariant();
    const bool firstAr = (ar->m_dwFlags & (kArFlagPrimary | kArFlagSrAssigned)) != 0;
    const bool hostSlots = firstAr && m_pStack && (m_pStack->m_abHostState[0] & kHostStateSlotMapActive);
    const bool adoptIdents = m_pStation && (m_pStation->m_wStationFlags & kStationFlagAdoptIdents);
    CBoundedReader r(block + 8, cb - 8);
    for (uint32_t i = 0; i < apis; ++i) {
        uint32_t api = 0, modIdent = 0;
        uint16_t slot = 0, modProps = 0, submodules = 0;
        r.Be32(api);
        r.Be16(slot);
        r.Be32(modIdent);
        r.Be16(modProps);
        r.Be16(submodules);
        if (slot >= 0x8000) return fail(6);
        if (modIdent == 0) return fail(7);
        if (modProps != 0) return fail(8);
        if (submodules == 0) return fail(9);
        // In hardware mode the slots the host keeps are no terminals: the slots behind them shift.
        const uint16_t realSlot = hardware && slot > s_nHwSlotOffset ? uint16_t(slot - s_nHwSlotOffset) : slot;
        const uint16_t moduleIndex = ar->m_nModuleCount;
        if (first) ++ar->m_nModuleCount;
        for (uint32_t k = 0; k < submodules; ++k) {
            ExpectedSubmodule s;
            uint8_t field = 0;
            ReadSubmodule(r, &s, &field);
            const uint8_t propsField = CheckSubmoduleProperties(api, s);
            if (propsField) return fail(propsField);
            if (field) return fail(field);

            uint32_t inLength = 0, outLength = 0;
            bool hasIn = false, hasOut = false;
            for (uint32_t d = 0; d < s.descriptions; ++d) {
                if (s.types[d] == kDescriptionInput) {
                    hasIn = true;
                    inLength = s.lengths[d];
                } else {
                    hasOut = true;
                    outLength = s.lengths[d];
                }
            }
            SubmoduleEntry* real = nullptr;
            bool slotExists = false;
            for (uint32_t n = 0; m_pSubmodules && n < m_nSubmoduleCount; ++n) {
                SubmoduleEntry& e = m_pSubmodules[n];
                if (e.m_wSlot != realSlot) continue;
                slotExists = true;
                if (e.m_wSubslot == s.subslot) {
                    real = &e;
                    break;
                }
            }
            uint16_t code = 0;
            if (!real) {
                code = slotExists ? 4 : 2;
            } else {
                if (hasIn ? inLength != real->m_dwInputLength : real->m_dwInputLength != 0) code = hasIn ? 64 : 8;
                if (!code && (hasOut ? outLength != real->m_dwOutputLength : real->m_dwOutputLength != 0))
                    code = hasOut ? 64 : 16;
                if (adoptIdents && !code) {
                    real->m_dwModuleIdent = modIdent;
                    real->m_dwSubmoduleIdent = s.ident;
                } else if (real->m_dwModuleIdent != modIdent) {
                    code = 32;
                } else if (real->m_dwSubmoduleIdent != s.ident) {
                    code = 256;
                }
                real->m_dwExpectedInputLength = inLength;
                real->m_dwExpectedOutputLength = outLength;
            }
            SubmoduleEntry* e = PnFindExpected(ar, api, slot, s.subslot);
            // The maker's own terminals are compared with what the terminal in the slot holds.
            const uint16_t hwSlot = real && real->m_wHwOffset ? real->m_wHwOffset : realSlot;
            if (hardwareVariant && PnIsOwnTerminal(modIdent) && !m_pStack->IsPnTerminalType(modIdent, s.ident) &&
                CompareOwnTerminal(ar, e, hwSlot, inLength, outLength) && (code == 0 || code == 32 || code == 256))
                code = 64;
            if (!e) continue;
            if (real) {
                e->m_wHwRatio = real->m_wHwRatio;
                e->m_wHwOffset = real->m_wHwOffset;
            }
            if (first) {
                e->m_dwModuleIdent = modIdent;
                e->m_dwSubmoduleIdent = s.ident;
                e->m_wModuleProperties = modProps;
                e->m_wSubmoduleProperties = Swap16(s.props);
                e->m_nApiPass = ar->m_nApiPass;
                e->m_nModuleIndex = moduleIndex;
            }
            e->m_dwExpectedInputLength = inLength;
            e->m_dwExpectedOutputLength = outLength;
            if (code) {
                e->m_wDiffFlags = uint16_t((e->m_wDiffFlags & ~0x3u) | (inLength ? 0x1 : 0x2));
                if (!e->m_wDiffCode) ++ar->m_nModuleDiffCount;
                e->m_wDiffCode = code;
                e->m_bIops = e->m_bIocs = kIoxsBad;
                PnProviderSourcesChanged();
            } else {
                if (e->m_wDiffCode && ar->m_nModuleDiffCount) --ar->m_nModuleDiffCount;
                e->m_wDiffCode = 0;
                e->m_wDiffFlags &= kDiffFlagHwInputOffset | kDiffFlagHwOutputOffset;
                e->m_bIops = e->m_bIocs = kIoxsGood;
                // Hardware mode takes the lengths the connect describes (the terminal was compared).
                e->m_dwInputLength = hardware ? inLength : real->m_dwInputLength;
                e->m_dwOutputLength = hardware ? outLength : real->m_dwOutputLength;
                PnProviderSourcesChanged();
            }
        }
        // The slots the host keeps: their differences are the host's; a marked one shifts the slots
        // behind it, and a replay ends with it.
        if (hostSlots && slot != 0 && ForgiveHostSlot(ar, api, slot)) {
            ++s_nHwSlotOffset;
            if (!first) return;
        }
        if (api != 0) {
            bool listed = false;
            for (uint32_t k = 1; k < ar->m_nApiListCount && k < kMaxArApis; ++k)
                listed = listed || ar->m_adwArApis[k] == api;
            if (!listed && ar->m_nApiListCount < kMaxArApis) ar->m_adwArApis[ar->m_nApiListCount++] = api;
        }
        if (first) ++ar->m_nApiPass;
    }
}
