// The module's own records 0x2000-0x2022: what the engineering writes per submodule (start-up value,
// stored record copies, start-up records, values kept for the terminals) and for the module (host
// state, slot map, options), and the read forms of those records.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/BoundedBuffer.h"
#include "records/PnRecordServices.h"

namespace {

// Handles writes and reads of the module's own records, keyed by record index. A write first goes
// through a table of records that are merely kept as copies, then a switch for those that change
// fields, and what is left is passed on to PnWriteOwnLinkedRecord. Per-submodule data lands in
// heap blocks owned by the SubmoduleEntry, while module-wide data lands in the stack object and in
// CPnCm, where bits in m_dwCmFlags note what changed. Reads build their answer from the same
// fields through a bounded writer, and some ask the linked component first. FreeOwnRecordData
// releases what the writes allocated for an entry.
constexpr uint32_t kArStatusDataExchange = 1;
constexpr uint32_t kArFlagParameterPhase = 0x8;
constexpr uint32_t kArFlagParameterPhase2 = 0x40000;
constexpr uint32_t kCmFlagStoredCopyD = 0x1000;
constexpr uint32_t kCmFlagStoredCopyEf = 0x4000;
constexpr uint32_t kCmFlagSnmpAdjustChanged = 0x400000;
constexpr uint32_t kCmFlagSlotMapChanged = 0x800;
constexpr uint32_t kCmFlagHostStateChanged = 0x8000;
constexpr uint32_t kPnModeHostState1000 = 0x100000;
constexpr uint32_t kOwnRecordReceived = 0x10;
// Tested against byte 0 of m_abHostState, which is the low byte of the little-endian word, so the
// same value also works on the loaded 32-bit word.
constexpr uint8_t kHostStateSlotMapActive = 0x40;
constexpr uint32_t kHostStateReportBit = 0x2;
constexpr uint32_t kLinkedHostStateNotice = 91;
constexpr uint32_t kLinkedHostStateQuery = 92;
// Four little-endian 16-bit fields: record index, descriptor length, data length and offset of the
// data in the blob.
constexpr uint32_t kStartupEntrySize = 8;
constexpr uint32_t kLinkedNetId = 110;
constexpr uint32_t kLinkedWord36 = 36;
constexpr uint32_t kLinkedWord39 = 39;
constexpr uint32_t kLinkedPair66 = 66;
constexpr uint32_t kLinkedValues114 = 114;
constexpr uint32_t kSubmoduleStateOwnBit = 0x200;
constexpr uint16_t kOwnPortHardware = 1001;
constexpr uint16_t kOwnPortSoftware = 1002;
constexpr uint32_t kTerminalImageExtra = 10;
constexpr uint16_t kFirstModuleSubslot = 2;
constexpr uint8_t kRouteKindTerminalAddress[2] = {1, 0};
constexpr uint8_t kRouteKindSlaveNetId[2] = {2, 0};

// Stored copies A-G and the records that keep them: real entry or expected entry, replace or keep first.
struct CopyRule {
    uint16_t index;
    // Position in m_apStoredCopies and m_acbStoredCopies; FreeOwnRecordData walks seven of them,
    // so a new slot needs that loop widened too.
    uint8_t slot;
    // True keeps the copy at the expected entry, false at the real one.
    bool expected;
    // Protects an existing copy against a record of the same length; a record of another length
    // still replaces it.
    bool keepFirst;
};
constexpr CopyRule kCopyRules[] = {
    {0x2002, 0, false, false}, {0x2003, 1, false, true},  {0x200D, 2, false, false}, {0x2011, 3, true, false},
    {0x2016, 4, true, false},  {0x2017, 5, true, false},  {0x2022, 6, true, false},
};

// Answer for a record that ends before the last byte its handler has to read.
uint32_t Short()
{
    return PnioWriteError(kPnioRwInvalidParameter);
}

// Replaces (or keeps) a stored copy. False when its memory could not be had: the entry then has none.
bool StoreCopy(CPnStack* stack, SubmoduleEntry& e, uint8_t slot, bool keepFirst, const uint8_t* pData, uint32_t cb)
{
    uint8_t*& copy = e.m_apStoredCopies[slot];
    // With an equal length the block is reused, so no allocation can fail here, and keepFirst
    // leaves the earlier bytes standing.
    if (copy && e.m_acbStoredCopies[slot] == cb) {
        if (!keepFirst) std::memcpy(copy, pData, cb);
        return true;
    }
    // The old block goes back before the new one is requested, so pointer and length are cleared
    // at once; a failed allocation then leaves a consistent empty slot.
    if (copy) stack->FreeMessage(copy);
    copy = nullptr;
    e.m_acbStoredCopies[slot] = 0;
    // An empty record deletes the copy and counts as success.
    if (cb == 0) return true;
    copy = static_cast<uint8_t*>(stack->AllocMessage(cb));
    if (!copy) return false;
    std::memcpy(copy, pData, cb);
    // The narrowing loses nothing because PnWriteOwnRecord refuses lengths above 0xFFFF before it
    // calls this.
    e.m_acbStoredCopies[slot] = uint16_t(cb);
    return true;
}

}  // namespace

// Adds one start-up record by building a longer list and blob and swapping them in at the end.
// Records of 10 and then 6 bytes give offsets 0 and 10 and a blob of 16 bytes. Until the swap the
// entry is untouched, so an error return leaves the earlier records usable.
uint32_t PnAppendStartupRecord(CPnStack* stack, SubmoduleEntry& e, uint16_t index, uint16_t descriptorLength,
                               const uint8_t* pData, uint32_t cb)
{
    // The first record of an index wins: a repeat is answered with success and its data is
    // dropped.
    for (uint32_t i = 0; e.m_pStartupList && i < e.m_nStartupListCount; ++i)
        if (LoadLe16(e.m_pStartupList + i * kStartupEntrySize) == index) return 0;
    // Count, data length and offset are stored in 16 bits, so both the list and the blob have to
    // stay within 0xFFFF.
    if (e.m_nStartupListCount == 0xFFFF || e.m_cbStartupBlob + cb > 0xFFFF) return PnioWriteError(kPnioRwInvalidArea);
    const uint32_t count = e.m_nStartupListCount + 1u;
    auto* list = static_cast<uint8_t*>(stack->AllocMessage(count * kStartupEntrySize));
    // Asks for at least one byte, so an empty blob still gets a block and a null pointer can be
    // read as lack of memory.
    auto* blob = static_cast<uint8_t*>(stack->AllocMessage(e.m_cbStartupBlob + cb ? e.m_cbStartupBlob + cb : 1));
    // Both blocks are needed; if one is missing the other is returned and the entry keeps its old
    // pair.
    if (!list || !blob) {
        if (list) stack->FreeMessage(list);
        if (blob) stack->FreeMessage(blob);
        return PnioWriteError(kPnioRwResourceUnavailable);
    }
    if (e.m_pStartupList) std::memcpy(list, e.m_pStartupList, e.m_nStartupListCount * kStartupEntrySize);
    if (e.m_pStartupBlob) std::memcpy(blob, e.m_pStartupBlob, e.m_cbStartupBlob);
    uint8_t* entry = list + e.m_nStartupListCount * kStartupEntrySize;
    StoreLe16(entry, index);
    StoreLe16(entry + 2, descriptorLength);
    StoreLe16(entry + 4, uint16_t(cb));
    // The new data starts where the old blob ended, so the offset is the length before it is
    // increased below.
    StoreLe16(entry + 6, uint16_t(e.m_cbStartupBlob));
    if (cb) std::memcpy(blob + e.m_cbStartupBlob, pData, cb);
    // The old blocks may go only now, after their contents were copied into the new ones.
    if (e.m_pStartupList) stack->FreeMessage(e.m_pStartupList);
    if (e.m_pStartupBlob) stack->FreeMessage(e.m_pStartupBlob);
    e.m_pStartupList = list;
    e.m_pStartupBlob = blob;
    e.m_nStartupListCount = uint16_t(count);
    e.m_cbStartupBlob += cb;
    return 0;
}

namespace {

// Own record 0x2010: the slot map. While the host keeps slots apart (host state 0x40) a changed map
// marks the expected submodules of each slot it names, and the connect is evaluated again.
void WriteSlotMap(CPnCm& cm, ArEntry* ar, const uint8_t* pData, uint32_t cb)
{
    CPnStack* stack = cm.m_pStack;
    // Starts at zero so that a record shorter than the map clears the remaining bytes. The caller
    // has checked that cb fits.
    uint8_t map[sizeof stack->m_abSlotMap] = {};
    std::memcpy(map, pData, cb);
    // Without the slot-map state the map is just remembered; no submodule is marked and no change
    // is flagged.
    if (!(stack->m_abHostState[0] & kHostStateSlotMapActive)) {
        std::memcpy(stack->m_abSlotMap, map, sizeof map);
        return;
    }
    bool zero = true;
    for (uint8_t b : map) zero = zero && b == 0;
    // An unchanged map ends here, which spares the replay of the connect blocks.
    if (std::memcmp(map, stack->m_abSlotMap, sizeof map) == 0) return;
    // An all-zero map is dropped unless the AR is in data exchange, so the stored map survives it.
    if (zero && !(ar && ar->m_nARStatus == kArStatusDataExchange)) return;
    // Stored before the loop, because the marks below are asked from the stack and not from the
    // local copy.
    std::memcpy(stack->m_abSlotMap, map, sizeof map);
    for (uint32_t i = 0; ar && ar->m_pExpectedSubmodules && i < ar->m_nExpectedCount; ++i) {
        SubmoduleEntry& e = ar->m_pExpectedSubmodules[i];
        // One map byte covers four slots: a record of 2 bytes reaches slots 1 to 8. Slot 0 and
        // slots past the record keep their flag as it was.
        if (e.m_wSlot == 0 || e.m_wSlot > 4 * cb) continue;
        e.m_dwFlagWord = stack->SlotMapMarks(e.m_wSlot) ? e.m_dwFlagWord | kSubmoduleFlagHwRefused
                                                        : e.m_dwFlagWord & ~kSubmoduleFlagHwRefused;
    }
    // The replay has to follow the loop, since the refused flags it should meet are set there.
    if (ar) cm.ReplayExpectedSubmoduleBlocks(ar);
    cm.m_dwCmFlags |= kCmFlagSlotMapChanged;
}

// Own record 0x2001: the host-state word and what follows from its bits.
void WriteHostState(CPnCm& cm, ArEntry* ar, const uint8_t* pData)
{
    CPnStack* stack = cm.m_pStack;
    // Read before the copy below overwrites it; the changed bits are worked out from this old
    // word.
    const uint32_t before = LoadLe32(stack->m_abHostState);
    std::memcpy(stack->m_abHostState, pData, 4);
    const uint32_t word = LoadLe32(pData);
    // Bits 8 to 11 become the module state: a word of 0x0540 gives 5. Record 0x201A writes the
    // same field directly, so the later of the two writes counts.
    cm.m_wModuleState = uint16_t((word >> 8) & 0xF);
    const uint32_t changed = before ^ word;
    // An AR whose input IOCR goes to the host is reported again when bit 1 changes.
    if (ar && (ar->m_dwFlags & kArFlagReportInputCr) && (changed & kHostStateReportBit) && cm.m_pStation)
        cm.m_pStation->PostArReport(ar, ar->m_pInputCrs);
    if (changed & kHostStateSlotMapActive) {
        // Leaving the slot-map state discards the map; entering it keeps whatever map was stored
        // before.
        if (!(word & kHostStateSlotMapActive)) std::memset(stack->m_abSlotMap, 0, sizeof stack->m_abSlotMap);
        cm.m_dwCmFlags |= kCmFlagSlotMapChanged;
    }
    if (changed & 0x1000) cm.m_dwCmFlags |= kCmFlagSlotMapChanged;
    uint8_t notice[4] = {};
    // The notice has the opposite sense of bit 0x80: 0 when the bit is set, 1 when it is clear.
    // The read of 0x2001 turns the answer back the same way.
    StoreLe32(notice, (word & 0x80) ? 0 : 1);
    stack->LinkedRequest(kLinkedHostStateNotice, 0, notice, sizeof notice, 0);
    // Bits 2 to 4 have to hold 2 for a host-state event to remain. The word 0x48 gives 2 and keeps
    // it; 0x40 gives 0 and clears it.
    if (((word >> 2) & 0x7) != 0x2) PnClearHostStateEvent(cm, ar);
    stack->m_dwModeFlags = (word & 0x1000) ? stack->m_dwModeFlags | kPnModeHostState1000
                                           : stack->m_dwModeFlags & ~kPnModeHostState1000;
    cm.m_dwCmFlags |= kCmFlagHostStateChanged;
}

}  // namespace

// Releases the stored copies, start-up list and blob, and mapping list of one entry. Lengths and
// counts are zeroed along with them, since the readers and PnAppendStartupRecord size their copies
// and loops by these values.
void CPnCm::FreeOwnRecordData(SubmoduleEntry& e)
{
    for (uint32_t i = 0; i < 7; ++i) {
        FreeToStack(reinterpret_cast<void**>(&e.m_apStoredCopies[i]));
        e.m_acbStoredCopies[i] = 0;
    }
    FreeToStack(reinterpret_cast<void**>(&e.m_pStartupList));
    FreeToStack(reinterpret_cast<void**>(&e.m_pStartupBlob));
    e.m_nStartupListCount = 0;
    e.m_cbStartupBlob = 0;
    FreeToStack(reinterpret_cast<void**>(&e.m_pMappingList));
    e.m_cbMappingList = 0;
}

// Dispatches one write. A record whose entry or AR is absent is mostly accepted with 0 and has no
// effect, so the engineering sees an error mainly for bad lengths, lack of memory or an unknown
// index.
uint32_t PnWriteOwnRecord(CPnCm& cm, const PnRecordRequest& req, const uint8_t* pData, uint32_t cbData)
{
    CPnStack* stack = cm.m_pStack;
    ArEntry* ar = req.pAr;
    SubmoduleEntry* expected = req.pExpected;
    SubmoduleEntry* real = req.pReal;
    const uint16_t index = req.wIndex;
    const bool parameterPhase = ar && (ar->m_dwFlags & (kArFlagParameterPhase | kArFlagParameterPhase2));

    for (const CopyRule& rule : kCopyRules) {
        if (rule.index != index) continue;
        SubmoduleEntry* e = rule.expected ? expected : real;
        // No entry to keep the copy at: the record is accepted and dropped.
        if (!e) return 0;
        // Copy lengths are held in 16 bits, so a longer record is refused before StoreCopy could
        // cut its length.
        if (cbData > 0xFFFF) return PnioWriteError(kPnioRwWriteLengthError);
        if (!StoreCopy(stack, *e, rule.slot, rule.keepFirst, pData, cbData))
            return PnioWriteError(kPnioRwResourceUnavailable);
        if (index == 0x2011) cm.m_dwCmFlags |= kCmFlagStoredCopyD;
        if (index == 0x2016 || index == 0x2017) cm.m_dwCmFlags |= kCmFlagStoredCopyEf;
        return 0;
    }

    switch (index) {
        case 0x2000:
            if (cbData < 4) return Short();
            // Stored one higher than received, and the read of 0x2000 subtracts it again: byte 4
            // is kept as 5 and read as 4. Byte 0xFF is kept as 0x100, whose low byte 0 minus 1
            // reads as 0xFF again.
            if (expected) expected->m_wStartupValue = uint16_t(pData[3] + 1);
            return 0;
        case 0x2001:
            if (cbData < 4) return Short();
            if (stack->IsHardwareVariant()) WriteHostState(cm, ar, pData);
            return 0;
        case 0x200B:
        case 0x200C:
            // Start-up records are collected during the parameter phase; at other times the write
            // succeeds without storing anything.
            if (!parameterPhase || !real) return 0;
            return PnAppendStartupRecord(stack, *real, index, 0, pData, cbData);
        case 0x200E:
            if (cbData < 4) return Short();
            if (real) {
                real->m_awRealValues[0] = LoadBe16(pData);
                real->m_awRealValues[1] = LoadBe16(pData + 2);
            }
            return 0;
        case 0x2010:
            // A record longer than the map is ignored with success; this check is also what makes
            // the copy in WriteSlotMap fit.
            if (cbData <= sizeof stack->m_abSlotMap) WriteSlotMap(cm, ar, pData, cbData);
            return 0;
        case 0x2012: {
            // The mapping list of the real entry, replaced whole.
            if (!real) return 0;
            if (cbData > 0xFFFF) return PnioWriteError(kPnioRwWriteLengthError);
            // Allocated before the old list is freed, so a failure leaves the old list in place.
            // An empty record needs no block and simply removes the list.
            auto* list = cbData ? static_cast<uint8_t*>(stack->AllocMessage(cbData)) : nullptr;
            if (cbData && !list) return PnioWriteError(kPnioRwResourceUnavailable);
            if (list) std::memcpy(list, pData, cbData);
            if (real->m_pMappingList) stack->FreeMessage(real->m_pMappingList);
            real->m_pMappingList = list;
            real->m_cbMappingList = uint16_t(cbData);
            return 0;
        }
        case 0x2014:
            if (cbData < 8) return Short();
            // Bit 0 of byte 3 is the lowest bit of a big-endian word, which is how the read of
            // 0x2014 returns it.
            stack->m_dwOwnRecordFlags = (pData[3] & 1) ? stack->m_dwOwnRecordFlags | kOwnRecordReceived
                                                       : stack->m_dwOwnRecordFlags & ~kOwnRecordReceived;
            stack->m_dwOwnRecordOption = LoadBe32(pData + 4);
            return 0;
        case 0x2015:
            if (cbData < 4) return Short();
            if (expected) {
                expected->m_wProfileId = LoadLe16(pData);
                expected->m_wProfileSpecificType = LoadLe16(pData + 2);
            }
            return 0;
        case 0x201A:
            if (cbData < 2) return Short();
            cm.m_wModuleState = LoadLe16(pData);
            return 0;
        case 0x201B: {
            if (cbData < 2) return Short();
            const uint16_t value = LoadBe16(pData);
            // The change is flagged by comparing with the old value, so repeating the same value
            // triggers nothing.
            if (value != stack->m_wSnmpAdjustValue) cm.m_dwCmFlags |= kCmFlagSnmpAdjustChanged;
            stack->m_wSnmpAdjustValue = value;
            return 0;
        }
        case 0x201C:
            // The three values sit at offsets 2, 4 and 6, so eight bytes cover the last one.
            if (cbData < 8) return Short();
            if (expected)
                for (uint32_t i = 0; i < 3; ++i) expected->m_awOwnValues[i] = LoadLe16(pData + 2 + 2 * i);
            return 0;
        case 0x2021: {
            if (cbData < 2) return Short();
            const uint16_t count = LoadBe16(pData);
            // Every value must lie inside the record before any is taken.
            if (count && 4u + 4u * (count - 1u) + 2u > cbData) return Short();
            for (uint32_t i = 0; ar && i < count; ++i) {
                // Value 0 belongs to subslot 2, value 1 to subslot 3 and so on, all in the slot of
                // the request. With the check above, three values need 4 + 8 + 2 = 14 bytes.
                // Subslots that were not expected are skipped.
                SubmoduleEntry* e = PnFindSubmodule(ar->m_pExpectedSubmodules, ar->m_nExpectedCount, req.dwApi,
                                                    req.wSlot, uint16_t(i + kFirstModuleSubslot));
                if (e) e->m_wCoeBlockIndex = LoadLe16(pData + 4 + 4 * i);
            }
            return 0;
        }
        default:
            break;
    }
    // Records that reach the linked component or the EtherCAT slaves.
    return PnWriteOwnLinkedRecord(cm, req, pData, cbData);
}

// Builds the answer in a bounded writer and reports its length at the very end, so every error
// return leaves *pcbData at 0. Several records succeed with length 0 when there is nothing to
// show.
uint32_t CPnCm::ReadOwnRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData)
{
    *pcbData = 0;
    const SubmoduleEntry* expected = req.pExpected;
    const SubmoduleEntry* real = req.pReal;
    CBoundedWriter w(pData, cbData);
    switch (req.wIndex) {
        case 0x2000:
            if (!req.pAr) return PnioReadStatus(kPnioRwStateConflict, 0);
            if (!expected) return 0;
            w.Fill(0, 3);
            w.U8(uint8_t((expected->m_wStartupValue & 0xFF) - 1));
            break;
        case 0x2001:
            if (m_pStack->IsHardwareVariant()) {
                uint8_t answer[4] = {};
                // The linked component knows the current bit 0x80, so the stored word is refreshed
                // before it is returned. If the request fails, the last stored bit is used.
                if (m_pStack->LinkedRequest(kLinkedHostStateQuery, 0, answer, sizeof answer, 0) == 0) {
                    if (LoadLe32(answer) == 0)
                        m_pStack->m_abHostState[0] |= 0x80;
                    else
                        m_pStack->m_abHostState[0] &= uint8_t(~0x80);
                }
            }
            w.Bytes(m_pStack->m_abHostState, 4);
            break;
        case 0x200B:
            for (uint32_t i = 0; real && real->m_pStartupList && i < real->m_nStartupListCount; ++i) {
                const uint8_t* entry = real->m_pStartupList + i * kStartupEntrySize;
                // PnAppendStartupRecord keeps one entry per index, so the first match is the sole
                // one.
                if (LoadLe16(entry) != 0x200B) continue;
                const uint32_t at = LoadLe16(entry + 6), cb = LoadLe16(entry + 4);
                // An entry that points past the blob gives an empty record instead of a read
                // beyond the block.
                if (at + cb > real->m_cbStartupBlob) break;
                w.Bytes(real->m_pStartupBlob + at, cb);
                break;
            }
            break;
        case 0x200D:
            if (real && real->m_apStoredCopies[2]) w.Bytes(real->m_apStoredCopies[2], real->m_acbStoredCopies[2]);
            break;
        case 0x2010:
            w.Bytes(m_pStack->m_abSlotMap, sizeof m_pStack->m_abSlotMap);
            break;
        case 0x2014:
            w.Be32((m_pStack->m_dwOwnRecordFlags & kOwnRecordReceived) ? 1 : 0);
            w.Be32(m_pStack->m_dwOwnRecordOption);
            break;
        case 0x201A:
            w.Le16(m_wModuleState);
            break;
        case 0x201B:
            w.Be16(m_pStack->m_wSnmpAdjustValue);
            w.Fill(0, 6);
            break;
        case 0x201C:
            if (!expected) return 0;
            // Two zero bytes in front put the three values at offsets 2, 4 and 6, where the write
            // expects them.
            w.Be16(0);
            for (uint16_t v : expected->m_awOwnValues) w.Le16(v);
            w.Be16(0);
            break;
        case 0x2004:
            w.Bytes(m_pStack->m_abRoleRecord, 8);
            w.Be16((m_pStack->m_dwModeFlags & kPnModeHardware) ? kOwnPortHardware : kOwnPortSoftware);
            break;
        case 0x2005: {
            if (!(m_pStack->m_dwModeFlags & kPnModeHardware)) return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
            uint8_t netId[6] = {};
            m_pStack->LinkedRequest(kLinkedNetId, 0, netId, sizeof netId, 0);
            w.Bytes(netId, sizeof netId);
            break;
        }
        case 0x2006: {
            // Both stay zero on other variants. The answer follows the layout of the written
            // record: first word at 0, own bit at 4, second word at 8.
            uint8_t a[4] = {}, b[4] = {};
            if (m_pStack->IsHardwareVariant()) {
                m_pStack->LinkedRequest(kLinkedWord36, 0, a, sizeof a, 0);
                m_pStack->LinkedRequest(kLinkedWord39, 0, b, sizeof b, 0);
            }
            w.Bytes(a, sizeof a);
            w.U8(expected && (expected->m_dwState & kSubmoduleStateOwnBit) ? 1 : 0);
            w.Fill(0, 3);
            w.Bytes(b, sizeof b);
            break;
        }
        case 0x2009:
            // The slave routes the entry was given, the terminal address first.
            if (!expected || !expected->m_wRouteFlags) return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
            if (expected->m_wRouteFlags & kRouteFlagTerminalAddress) {
                w.Bytes(kRouteKindTerminalAddress, 2);
                w.U8(expected->m_byTerminalAddress);
                w.Fill(0, 3);
            }
            if (expected->m_wRouteFlags & kRouteFlagSlaveNetId) {
                w.Bytes(kRouteKindSlaveNetId, 2);
                // A net id derived from the module number is returned as 1, the value that
                // requested it, and not as the derived byte.
                w.U8((expected->m_wRouteFlags & kRouteFlagNetIdFromModule) ? 1 : expected->m_byZoeNetId);
                w.Fill(0, 3);
            }
            break;
        case 0x200A: {
            if (!m_pStack->IsHardwareVariant()) break;
            uint8_t a[8] = {};
            m_pStack->LinkedRequest(kLinkedPair66, 0, a, sizeof a, 0);
            // The linked component answers in little-endian and the record is big-endian: 01 00 00
            // 00 is sent as 00 00 00 01.
            w.Be32(LoadLe32(a));
            w.Be32(LoadLe32(a + 4));
            break;
        }
        case 0x200F: {
            if (!req.pAr || req.pAr->m_nARStatus != kArStatusDataExchange)
                return PnioReadStatus(kPnioRwStateConflict, 1);
            // States 1 and 3 are set by WriteOwnCoeAccess when it sends a write or a read, so the
            // answer is still awaited. States 2 and 4 have a result; in any other state there is
            // nothing to fetch.
            if (m_nHostRecordState == 1 || m_nHostRecordState == 3) return PnioReadStatus(kPnioRwBusy, 1);
            if (m_nHostRecordState != 2 && m_nHostRecordState != 4) return PnioReadStatus(kPnioRwAccessDenied, 1);
            const uint32_t cb = m_wHostRecordLength < sizeof m_abHostRecordData ? m_wHostRecordLength
                                                                                   : sizeof m_abHostRecordData;
            // Returning before the buffer is cleared keeps the result, so the read can be repeated
            // with more room.
            if (!w.Bytes(m_abHostRecordData, cb)) return PnioReadError(kPnioRwResourceUnavailable);
            // A result is handed out once; after this the next read is denied until a new access
            // is written.
            std::memset(m_abHostRecordData, 0, sizeof m_abHostRecordData);
            m_nHostRecordState = 0;
            m_wHostRecordLength = 0;
            break;
        }
        case 0x201D: {
            if (!m_pStack->IsHardwareVariant()) break;
            uint8_t a[32] = {};
            m_pStack->LinkedRequest(kLinkedValues114, 0, a, sizeof a, 0);
            for (uint32_t i = 0; i < 3; ++i) w.Be32(LoadLe32(a + 4 * i));
            w.Fill(0, 20);
            break;
        }
        case 0x2020: {
            if (!m_pStack->IsHardwareVariant()) break;
            uint32_t in = 0, out = 0;
            m_pStack->LinkedOp9(req.wSlot, &in, &out, 1);
            // Takes off the 10 extra bytes that WriteImageSizes counts in: 42 is reported as 32. A
            // size of 10 or less is passed on unchanged.
            w.Be16(uint16_t(in > kTerminalImageExtra ? in - kTerminalImageExtra : in));
            w.Be16(uint16_t(out > kTerminalImageExtra ? out - kTerminalImageExtra : out));
            break;
        }
        case 0x201E: {
            uint16_t led = 0;
            if (m_pStack->IsDeviceHardware()) m_pStack->GetLedStatusWord(&led);
            w.Be16(led);
            break;
        }
        default:
            return PnioReadStatus(kPnioRwAccessInvalidIndex, 0x0A);
    }
    // The writer remembers an overflow, so one check here covers the writes above and a cut record
    // is not reported as good.
    if (w.Failed()) return PnioReadError(kPnioRwResourceUnavailable);
    *pcbData = uint32_t(w.Offset());
    return 0;
}
