// Identification records: the submodules an AR expects (0x8000, 0xC000, 0xE000), the submodules the
// device has (0x8001, 0xC001, 0xE001, 0xF000), the AR's module differences (0xE002, 0xE041) and the
// API list (0xF821).
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

// Builds the identification blocks by walking submodule tables and grouping the entries by API,
// slot and subslot. Each identification read first sets aside 8 header bytes, then adds API parts
// through one shared helper, and Finish fills the header once the size and the number of APIs are
// known. The counts inside a part are patched in the same way, so nothing has to be counted
// beforehand. Module differences take another path: the block is written by a CPnCm method and
// only its size is checked here.
constexpr uint16_t kBlockExpectedIdentification = 0x0012;
constexpr uint16_t kBlockRealIdentification = 0x0013;
constexpr uint16_t kBlockApiData = 0x001A;
constexpr uint16_t kFreeSlot = 0xFFFF;
constexpr uint16_t kFirstPortSubslot = 0x8000;
// Caps each walk over an API list, so a longer list is cut off after ten without an error.
constexpr uint32_t kMaxApis = 10;

// An entry with module ident 0 or the hidden flag stays out of the real identification, though it
// remains in the table.
bool ListedAsReal(const SubmoduleEntry& e)
{
    return e.m_dwModuleIdent != 0 && !(e.m_dwFlagWord & kSubmoduleFlagHidden);
}

// Call this last, on a writer that began with the 8 header bytes at pData. Failure is tested
// before the header is touched, so a buffer too small for it is not written past its end. Byte 5
// is set to 1 for identification blocks only.
uint32_t Finish(CBoundedWriter& w, uint16_t blockType, uint16_t apis, uint8_t* pData, uint32_t* pcbData)
{
    if (w.Failed() || w.Offset() > 0xFFFF) return PnioReadError(kPnioRwResourceUnavailable);
    PnPutBlockHeader(pData, blockType, uint16_t(w.Offset()));
    if (blockType != kBlockApiData) pData[5] = 1;
    StoreBe16(pData + 6, apis);
    *pcbData = uint32_t(w.Offset());
    return 0;
}

}  // namespace

// The AR's records need an AR; a device access AR gets an empty success. A read that matches no
// submodule still returns a block, at the least the 8 header bytes with an API count of 0.
uint32_t CPnCm::ReadIdentificationRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                                         uint32_t* pcbData)
{
    *pcbData = 0;
    const uint16_t index = req.wIndex;
    const bool arRecord = index == 0x8000 || index == 0xC000 || index == 0xE000;
    ArEntry* ar = req.pAr;
    if (arRecord && !ar) return PnioReadError(kPnioRwInvalidParameter);
    if (arRecord && PnIsDeviceAccessAr(ar)) return 0;

    CBoundedWriter w(pData, cbData);
    w.Fill(0, 8);
    uint16_t apis = 0;
    // One API part: the slots the lister opens; an API without slots is written only when forced.
    auto apiPart = [&](uint32_t api, bool always, auto&& lister) {
        // A part with one slot and two subslots takes 4 + 2 for API and slot count, 8 for the slot
        // and 2 x 6 for the subslots, 26 bytes in all.
        const size_t start = w.Offset();
        w.Be32(api);
        uint8_t* slotCount = w.Reserve(2);
        uint16_t slots = 0;
        uint8_t* subslotCount = nullptr;
        uint16_t subslots = 0;
        // Has to run before add for each slot, as it moves the subslot count that add updates to
        // the new slot.
        auto open = [&](uint16_t slot, uint32_t moduleIdent) {
            w.Be16(slot);
            w.Be32(moduleIdent);
            subslotCount = w.Reserve(2);
            subslots = 0;
            ++slots;
        };
        auto add = [&](const SubmoduleEntry& e) {
            w.Be16(e.m_wSubslot);
            w.Be32(e.m_dwSubmoduleIdent);
            ++subslots;
            if (subslotCount) StoreBe16(subslotCount, subslots);
        };
        lister(open, add);
        // Rewinding drops the API and slot count already written. After a failure nothing is
        // rewound, so Finish still sees it.
        if (!slots && !always && !w.Failed()) {
            w.Rewind(start);
            return;
        }
        if (slotCount) StoreBe16(slotCount, slots);
        ++apis;
    };

    if (index == 0x8000) {
        for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
            const SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
            // The API is not compared: the first entry with this slot and subslot decides which
            // API is reported.
            if (e.m_wSlot != req.wSlot || e.m_wSubslot != req.wSubslot) continue;
            apiPart(e.m_dwApi, true, [&](auto&& open, auto&& add) {
                open(e.m_wSlot, e.m_dwModuleIdent);
                add(e);
            });
            break;
        }
        return Finish(w, kBlockExpectedIdentification, apis, pData, pcbData);
    }

    if (index == 0xC000) {
        const uint32_t n = ar->m_nApiListCount < kMaxApis ? ar->m_nApiListCount : kMaxApis;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t api = ar->m_adwArApis[k];
            apiPart(api, false, [&](auto&& open, auto&& add) {
                bool opened = false;
                for (uint32_t i = 0; ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
                    const SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
                    if (e.m_dwApi != api || e.m_wSlot != req.wSlot) continue;
                    if (!opened) open(e.m_wSlot, e.m_dwModuleIdent);
                    opened = true;
                    add(e);
                }
            });
        }
        return Finish(w, kBlockExpectedIdentification, apis, pData, pcbData);
    }

    if (index == 0xE000) {
        const SubmoduleEntry* table = ar->m_pExpectedSubmodules;
        const uint32_t count = table ? ar->m_nExpectedCount : 0;
        // The module holding the interface (or the only module) comes first.
        uint16_t firstSlot = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (table[i].m_wSubslot >= kFirstPortSubslot) {
                firstSlot = table[i].m_wSlot;
                break;
            }
        // This fallback applies when no entry has a subslot from 0x8000 on, or when the one found
        // sits in slot 0.
        if (firstSlot == 0 && ar->m_nModuleCount == 1 && count) firstSlot = table[0].m_wSlot;
        const uint32_t n = ar->m_nApiListCount < kMaxApis ? ar->m_nApiListCount : kMaxApis;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t api = ar->m_adwArApis[k];
            // Forced, so an API of the AR without modules still appears, with a slot count of 0.
            apiPart(api, true, [&](auto&& open, auto&& add) {
                bool opened = false;
                for (uint32_t i = 0; i < count; ++i) {
                    if (table[i].m_dwApi != api || table[i].m_wSlot != firstSlot) continue;
                    if (!opened) open(table[i].m_wSlot, table[i].m_dwModuleIdent);
                    opened = true;
                    add(table[i]);
                }
                // The other modules by their position in the connect, each in ascending subslots.
                // The first module is not listed twice when the connect did not name it first.
                for (uint16_t m = 0; m < ar->m_nModuleCount; ++m) {
                    const SubmoduleEntry* head = nullptr;
                    for (uint32_t i = 0; i < count && !head; ++i)
                        if (table[i].m_dwApi == api && table[i].m_nModuleIndex == m) head = &table[i];
                    if (!head || head->m_wSlot == firstSlot) continue;
                    open(head->m_wSlot, head->m_dwModuleIdent);
                    // Starting below zero lets subslot 0 qualify. Each pass picks the smallest
                    // subslot above the last one, so 0x8001, 1, 0x8000 come out as 1, 0x8000,
                    // 0x8001, and a repeated subslot number is listed once.
                    int32_t last = -1;
                    for (;;) {
                        const SubmoduleEntry* next = nullptr;
                        for (uint32_t i = 0; i < count; ++i) {
                            const SubmoduleEntry& e = table[i];
                            if (e.m_dwApi != api || e.m_nModuleIndex != m || e.m_wSlot != head->m_wSlot) continue;
                            if (int32_t(e.m_wSubslot) > last && (!next || e.m_wSubslot < next->m_wSubslot)) next = &e;
                        }
                        if (!next) break;
                        add(*next);
                        last = next->m_wSubslot;
                    }
                }
            });
        }
        return Finish(w, kBlockExpectedIdentification, apis, pData, pcbData);
    }

    // Real identification: one subslot, one slot, every slot of the slot list (all APIs or one API).
    const bool hardware = m_pStack && (m_pStack->m_dwModeFlags & kPnModeHardware);
    // Gives the number compared with the slot list. In hardware mode that is the module number,
    // except for slot 0 and the ident range kept here; the slot written to the record is still the
    // entry's own.
    auto slotValue = [&](const SubmoduleEntry& e) -> uint16_t {
        const bool keep = e.m_wSlot == 0 || (e.m_dwModuleIdent >= 0x1A5FFF01 && e.m_dwModuleIdent <= 0x1A5FFF09);
        return hardware && !keep ? e.m_wModuleNumber : e.m_wSlot;
    };
    const bool bySlotList = index == 0xE001 || index == 0xF000;
    auto realApi = [&](uint32_t api, bool always) {
        apiPart(api, always, [&](auto&& open, auto&& add) {
            // The single-slot and single-subslot records need one pass over the table. The others
            // make one pass per slot list element, so slots appear in list order, and without a
            // list there are none.
            const uint32_t passes = bySlotList ? (m_pSlots ? m_nSlotCount : 0) : 1;
            for (uint32_t s = 0; s < passes; ++s) {
                if (bySlotList && m_pSlots[s] == kFreeSlot) continue;
                bool opened = false;
                for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
                    const SubmoduleEntry& e = m_pSubmodules[i];
                    if (e.m_dwApi != api || !ListedAsReal(e)) continue;
                    if (bySlotList ? slotValue(e) != m_pSlots[s] : e.m_wSlot != req.wSlot) continue;
                    if (index == 0x8001 && e.m_wSubslot != req.wSubslot) continue;
                    if (!opened) open(e.m_wSlot, e.m_dwModuleIdent);
                    opened = true;
                    add(e);
                }
            }
        });
    };
    if (index == 0xF000) {
        // The requested API is reported even when it has no slots, while the other records drop
        // APIs left empty.
        realApi(req.dwApi, true);
    } else {
        for (uint32_t a = 0; a < m_nApiCount && a < kMaxApis; ++a) realApi(m_adwApis[a], false);
    }
    return Finish(w, kBlockRealIdentification, apis, pData, pcbData);
}

// A block length of 0 means there is no difference to report and gives an empty success. Otherwise
// the written size must equal the announced one, or the read fails with length 0.
uint32_t CPnCm::ReadModuleDiffRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    if (!req.pAr) return PnioReadError(kPnioRwInvalidParameter);
    if (PnIsDeviceAccessAr(req.pAr)) return 0;
    const uint32_t total = GetControlBlockLength(req.pAr, 0x0112);
    if (!total) return 0;
    const uint32_t cb = WriteModuleDiffBlock(req.pAr, pData, cbData);
    if (cb != total) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = cb;
    return 0;
}

// Two APIs give 8 + 2 x 4 = 16 bytes; the count in the header is the number written, after the
// cap.
uint32_t CPnCm::ReadApiData(uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    CBoundedWriter w(pData, cbData);
    w.Fill(0, 8);
    uint16_t apis = 0;
    for (uint32_t a = 0; a < m_nApiCount && a < kMaxApis; ++a, ++apis) w.Be32(m_adwApis[a]);
    return Finish(w, kBlockApiData, apis, pData, pcbData);
}
