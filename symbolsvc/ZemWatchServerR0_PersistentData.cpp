// Refresh of the persistent image from PLC memory, the archive streams and the stored data types.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "platform/DataArchive.h"
#include "platform/ResultCodes.h"
#include "symbols/CollectVariantMembers.h"
#include "symbols/CopyBitField.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemDerivedTables.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PersistentRecord.h"

namespace {

// Size of the name buffers below, terminating zero included. The path buffer and its saved copy
// use the same size, so a path that fits one fits the other.
constexpr uint32_t kDerefNameRoom = 500;

// A dereference record in the block's list.
struct DerefNode {
    DerefNode* pNext;
    // First byte of a record of variable length. Nodes are allocated with offsetof(DerefNode,
    // record) plus the record's length, so sizeof(DerefNode) does not tell a node's size.
    uint8_t record[1];
};

// Copies what PLC memory holds of a record's value; the rest of the data stays zero.
void CopyValue(uint8_t* data, const uint8_t* r, const uint8_t* plc, uint32_t offset, uint32_t have)
{
    const uint32_t size = PersistSize(r);
    if (PersistFlags(r) & kPersistBit) {
        const uint32_t bit = offset & 7;
        // A bit field is copied whole or not at all: 4 bits from bit 6 need 10 bits, so with one
        // byte available data stays zero. The caller must have cleared data beforehand.
        if (uint64_t(bit) + size > uint64_t(have) * 8) return;
        if (size == 1)
            data[0] = (plc[0] >> bit) & 1;
        else if (size)
            CopyBitField(size, data, plc, 0, bit);
        return;
    }
    if (!size) {
        // A bit symbol: its bit goes to bit 0 of the first byte, where a restore takes it.
        if (have) data[0] = (plc[0] >> (offset & 7)) & 1;
        return;
    }
    std::memcpy(data, plc, size < have ? size : have);
}

} // namespace

// Mode 1 holds the caller's lock over the whole refresh, mode 2 takes it around single copies, and
// mode 0 takes no lock. A nonzero mode without context or without both callbacks is refused before
// anything is touched. With no image there is nothing to refresh and the result is 0.
QvResult CZemWatchServerR0::UpdatePersistentData(uint32_t mode, void* context, PersistLockFn lock,
                                                 PersistLockFn unlock)
{
    if (mode && (!context || !lock || !unlock)) return qv::ZEMERR_INCOMPATIBLE;
    ZemSymbolData* p = m_pSymData;
    ZemSymbolTableBlock* t = p ? p->pTables : nullptr;
    if (!t || !t->pPersistentImage) return 0;
    // The matching unlock is at the end of the function, so no return may be added in between.
    if (mode == 1) lock(context);
    uint8_t* r = t->pPersistentImage;
    uint8_t* addr = static_cast<uint8_t*>(t->pPersistentAddrTable);
    // The image and the address table run in step: records differ in length while address entries
    // are of fixed size. A skipped container still advances both, which keeps later records paired
    // with their addresses.
    for (uint32_t i = 0; i < t->nPersistent; ++i, r += PersistLength(r), addr += kPersistAddrEntry) {
        if (PersistFlags(r) & kPersistContainer) continue;
        uint8_t* data = r + PersistDataOffset(r);
        const uint32_t need = PersistValueBytes(r);
        // The data area is padded to a multiple of 4 and is at least 4 bytes: 5 bytes take 8, and
        // an empty value takes 4.
        const uint32_t room = (need ? need + 3 : 4) & ~3u;
        // An address entry holds the group at 0, the offset at 4 and an 8-byte pointer at 8.
        const uint32_t group = LoadLe32(addr), offset = LoadLe32(addr + 4);
        // The hook gets a copy of the size: what it reports back bounds the copy, never the record.
        uint32_t have = need ? need : 1;
        // Counts the bytes a bit field spans in PLC memory: 4 bits from bit 6 give (6 + 4 + 7) / 8
        // = 2, although the value itself would fit in one.
        if (PersistFlags(r) & kPersistBit) have = ((offset & 7) + PersistSize(r) + 7) / 8;
        const auto* plc = static_cast<const uint8_t*>(GetDataPtr(group, offset, &have, nullptr));
        // Bytes copied whole are not zeroed first; bits and what PLC memory does not hold are.
        const bool bytes = plc && !(PersistFlags(r) & kPersistBit) && PersistSize(r);
        // The smallest of the three bounds wins. A 10-byte value of which 6 bytes are available,
        // in a room of 12, has 6 bytes copied and the other 6 zeroed.
        const uint32_t copied = bytes ? std::min({PersistSize(r), have, room}) : 0;
        std::memset(data + copied, 0, room - copied);
        const uint64_t ptr = reinterpret_cast<uintptr_t>(plc);
        // The pointer stands in the table just while this record is being copied and is zeroed
        // again at the end of the pass, so no stale address is left behind when the function
        // returns.
        std::memcpy(addr + 8, &ptr, 8);
        if (plc) {
            // Values of 1, 2 or 4 bytes are copied without the lock in mode 2. Other sizes, 8
            // bytes included, take it.
            const bool single = need == 1 || need == 2 || need == 4;
            if (mode == 2 && !single) lock(context);
            CopyValue(data, r, plc, offset, have);
            if (mode == 2 && !single) unlock(context);
        }
        std::memset(addr + 8, 0, 8);
    }
    // The old list must be freed first, because CollectDerefRecords sets the list head without
    // looking at what it held.
    FreePersistentDerefRecords(p);
    CollectDerefRecords(p);
    if (mode == 1) unlock(context);
    return 0;
}

// Builds the dereference records of one refresh: whole variants marked persistent, and the persistent
// members of the values other variants hold. Names are built in a 500-byte buffer; a record whose name
// does not fit, or whose allocation or serialisation fails, is left out.
struct CZemWatchServerR0::DerefCollector {
    CZemWatchServerR0* s;
    ZemSymbolData* p;
    // Address of the link the next node goes into: first the list head, then pNext of the last
    // node. Appending this way keeps records in the order they were found.
    DerefNode** tail;
    // Shared by the whole walk. A method that appends to it notes the length on entry and cuts
    // back to it afterwards, so siblings start from the same prefix.
    char name[kDerefNameRoom];
    uint32_t length = 0;

    bool Append(const char* text, size_t n)
    {
        // Refuses a text that would leave no byte for the terminating zero, and leaves the name
        // unchanged then.
        if (length + n >= sizeof name) return false;
        std::memcpy(name + length, text, n);
        length += uint32_t(n);
        name[length] = 0;
        return true;
    }
    void CutBack(uint32_t at)
    {
        length = at;
        name[length] = 0;
    }
    void Push(DerefNode* n)
    {
        n->pNext = nullptr;
        *tail = n;
        tail = &n->pNext;
    }
    // A record of size data bytes (padded unless unpadded), filled by fill(data).
    template <class Fill>
    void Record(uint32_t size, bool padded, Fill fill)
    {
        // The padding adds to the record's length but not to the size stored in it: 5 data bytes
        // take 8 while the size field says 5.
        const uint64_t data = padded ? (uint64_t(size) + 3) & ~3ull : size;
        const uint64_t entry = kPersistHeader + PersistNameRoom(length) + data;
        // The sum is built in 64 bits and checked here because the record's length field has 32.
        if (entry > UINT32_MAX) return;
        auto* n = static_cast<DerefNode*>(s->AllocSymbolMemory(offsetof(DerefNode, record) + entry));
        if (!n) return;
        uint8_t* r = n->record;
        // Clearing the record first gives zeros to the header fields not set below, to the room
        // after the name and to the data padding.
        std::memset(r, 0, size_t(entry));
        StoreLe32(r, uint32_t(entry));
        StoreLe32(r + 4, size);
        StoreLe16(r + 10, uint16_t(length));
        std::memcpy(r + kPersistHeader, name, length);
        // PersistDataOffset reads the header, so the fields above must be stored before it is
        // called. A record enters the list only after its data was filled in; otherwise its memory
        // is freed here.
        if (fill(r + PersistDataOffset(r)))
            Push(n);
        else
            s->FreeSymbolMemory(n);
    }
    // The variant whole, as SaveVariant serialises it, named by the current name and "^".
    void WholeVariant(const CZemVariant* v)
    {
        const uint32_t at = length;
        uint32_t size = 0;
        // SaveVariant runs twice, first without a buffer to learn the size and then into the
        // record. If the second run reports another size the record is dropped, since its size
        // field would no longer match the data.
        if (Append("^", 1) && s->SaveVariant(v, &size, nullptr) == 0 && size)
            Record(size, false, [&](uint8_t* data) {
                uint32_t room = size;
                return s->SaveVariant(v, &room, data) == 0 && room == size;
            });
        CutBack(at);
    }
    void Items(const uint8_t* t, const uint8_t* value, uint64_t bytes, uint32_t depth);
    void Variant(const CZemVariant* v, uint32_t depth);
};

// Walks a value along its type and makes a record for each persistent member that holds no
// variants. Arrays, aliases and non-persistent members whose type contains persistent parts are
// followed further down. The byte count limits what is read from value, and the name is the same
// on return as on entry.
void CZemWatchServerR0::DerefCollector::Items(const uint8_t* t, const uint8_t* value, uint64_t bytes, uint32_t depth)
{
    if (!t || depth > kMaxTypeNesting) return;
    if (TypeDimensions(t)) {
        const uint8_t* e = FindDataTypeN(p, TypeTypeName(t), TypeTypeLength(t));
        const uint64_t n = ArrayElementCount(t);
        if (!e || !n) return;
        const uint16_t dims = TypeDimensions(t);
        const uint64_t stride = ArrayElementStride(t, dims - 1u);
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t at = length;
            uint64_t rest = i;
            char text[16 * 64 + 2];
            int32_t index[64];
            // Turns the running number into indexes, the last dimension changing fastest. For a 2
            // by 3 array with lower bounds of 1, number 4 gives 4 % 3 = 1, hence index 2, then 4 /
            // 3 = 1, hence index 2 again: "[2,2]".
            for (uint32_t d = dims; d-- > 0;) {
                const uint32_t c = TypeElementCount(t, d);
                index[d] = int32_t(LoadLe32(TypeArrayInfo(t) + 8 * d) + uint32_t(rest % c));
                rest /= c;
            }
            size_t k = 0;
            text[k++] = '[';
            for (uint32_t d = 0; d < dims; ++d)
                k += size_t(std::snprintf(text + k, sizeof text - k, d ? ",%d" : "%d", index[d]));
            text[k++] = ']';
            // An element reaching beyond the value is skipped, as is one whose name does not fit.
            // The name is cut back in either case.
            if (Append(text, k) && (i + 1) * stride <= bytes) Items(e, value + i * stride, stride, depth + 1);
            CutBack(at);
        }
        return;
    }
    if (TypeSubItems(t)) {
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
            const uint32_t mf = TypeFlags(m);
            // Bit members have no byte range of their own here.
            if (mf & (0x20040 | kTypeFlagBitSized)) continue;
            const uint8_t* u = FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m));
            const uint64_t end = uint64_t(TypeOffset(m)) + TypeSize(m);
            const uint32_t at = length;
            if (end <= bytes && Append(".", 1) && Append(TypeName(m), TypeNameLength(m))) {
                // A persistent member is recorded whole and not entered, so its parts get no
                // records of their own. One that contains variants is passed over here; nested
                // variants are found by Variant.
                if ((mf & kTypeFlagPersistent) && !(mf & kTypeFlagVariants)) {
                    const uint8_t* src = value + TypeOffset(m);
                    Record(TypeSize(m), true, [&](uint8_t* data) {
                        std::memcpy(data, src, TypeSize(m));
                        return true;
                    });
                } else if (!(mf & kTypeFlagPersistent) && u && (TypeFlags(u) & kTypeFlagPersistent)) {
                    Items(u, value + TypeOffset(m), TypeSize(m), depth + 1);
                }
            }
            CutBack(at);
        }
        return;
    }
    const char* named = TypeTypeName(t);
    const uint16_t n = TypeTypeLength(t);
    // An alias is followed to the type it names. Pointers and references are not, because their
    // value is an address and not the data of the named type.
    if (n && !(n >= 11 && std::memcmp(named, "POINTER TO ", 11) == 0) &&
        !(n >= 13 && std::memcmp(named, "REFERENCE TO ", 13) == 0))
        Items(FindDataTypeN(p, named, n), value, bytes, depth + 1);
}

// Finds the type of the held value by the GUID in the variant, adds "^" to the name and collects
// from the value. An unknown type, a missing value, a name without room or too deep a nesting
// yields no records. The name is cut back on each way out.
void CZemWatchServerR0::DerefCollector::Variant(const CZemVariant* v, uint32_t depth)
{
    const uint32_t at = length;
    ZemGuid guid;
    std::memcpy(guid.bytes, v->m_guidType, 16);
    const uint8_t* t = FindDataTypeByGuidIn(p, guid);
    if (depth > kPersistMaxLevel || !t || !Append("^", 1)) return CutBack(at);
    // The value is read only within its byte size.
    const bool outOfLine = v->m_bFlags & kZemVariantOutOfLine;
    const uint8_t* value = outOfLine ? v->Address() : reinterpret_cast<const uint8_t*>(&v->m_value);
    // A value kept inside the variant has at most 8 bytes, so a larger recorded size is clipped;
    // one kept outside is taken at its recorded size.
    const uint64_t bytes = outOfLine ? v->m_cbSize : (v->m_cbSize < 8 ? v->m_cbSize : 8);
    if (!value) return CutBack(at);
    // Persistent members and nested variants are collected separately, as a type can have both.
    // Items starts again at depth 0 because it counts type nesting, not variants within variants.
    if (TypeFlags(t) & kTypeFlagPersistent) Items(t, value, bytes, 0);
    if (TypeFlags(t) & kTypeFlagVariants) {
        // Nested variants by their offsets in the value, persistent when a member on the way is.
        struct Found {
            DerefCollector* c;
            const uint8_t* value;
            uint64_t bytes;
            uint32_t depth;
            static bool Visit(void* ctx, uint32_t, uint64_t offset, bool persistent, const char* path, uint32_t n)
            {
                auto* f = static_cast<Found*>(ctx);
                // A variant that does not lie completely within the value is passed over.
                if (offset + kZemVariantSize > f->bytes) return true;
                const auto* nested = reinterpret_cast<const CZemVariant*>(f->value + offset);
                DerefCollector& c = *f->c;
                const uint32_t at = c.length;
                char saved[kDerefNameRoom];
                // The path is copied and put in place of the collector's name while the nested
                // variant is handled. Since the path was started from that name, its first "at"
                // characters are the old name, and the last Append restores it from the same copy.
                std::memcpy(saved, path, n);
                c.CutBack(0);
                if (c.Append(saved, n)) {
                    if (persistent)
                        c.WholeVariant(nested);
                    else if (nested->m_nZemType == 65)
                        c.Variant(nested, f->depth + 1);
                }
                c.CutBack(0);
                c.Append(saved, at);
                return true;
            }
        } found{this, value, bytes, depth};
        char path[kDerefNameRoom];
        VariantPath vp{path, sizeof path};
        // Starts the path with the outer name, "^" included. Found::Visit depends on this prefix
        // when it restores the collector's name.
        vp.Set(name, length);
        CollectVariantMembers(VariantVisit{p, Found::Visit, &found}, t, 0, 0, false, vp);
    }
    CutBack(at);
}

// Goes through the list of known variants and rebuilds the dereference list. Without a variant
// list it returns early and leaves pDerefList as it was, so the caller must have cleared it.
void CZemWatchServerR0::CollectDerefRecords(ZemSymbolData* p)
{
    const auto* list = static_cast<const ZemVariantList*>(p->pVariantList);
    if (!list) return;
    DerefNode* head = nullptr;
    DerefCollector c{this, p, &head, {}};
    for (uint32_t i = 0; i < list->nCount; ++i) {
        const uint8_t* r = list->ppRecords[i];
        uint32_t size = kZemVariantSize;
        const auto* v = static_cast<const CZemVariant*>(GetDataPtr(VariantRecordGroup(r), VariantRecordOffset(r), &size, nullptr));
        // GetDataPtr reports the available bytes in size. A variant that is not there in full, or
        // that lacks the owned flag, is skipped before its other fields are used.
        if (!v || size < kZemVariantSize || !(v->m_bFlags & kZemVariantOwned)) continue;
        c.CutBack(0);
        if (!c.Append(VariantRecordName(r), VariantRecordNameLength(r))) continue;
        if (VariantRecordFlags(r) & kZemVariantRecordPersistent)
            c.WholeVariant(v);
        else
            c.Variant(v, 0);
    }
    // The list is attached after the loop, so the symbol data does not point to a half-built one.
    p->pDerefList = head;
}

void CZemWatchServerR0::FreePersistentDerefRecords(ZemSymbolData* p)
{
    auto* n = static_cast<DerefNode*>(p->pDerefList);
    while (n) {
        // The link is read before the node holding it is freed.
        DerefNode* next = n->pNext;
        FreeSymbolMemory(n);
        n = next;
    }
    // Without this a second call would free the same nodes again, and HasPersistentDerefRecords
    // would go on reporting records.
    p->pDerefList = nullptr;
}

void CZemWatchServerR0::WritePersistentImage(IDataArchive* pArchive, ZemSymbolData* pData)
{
    if (!pArchive) return;
    ZemSymbolData* p = Current(pData);
    const ZemSymbolTableBlock* t = p ? p->pTables : nullptr;
    const bool image = t && t->pPersistentImage;
    // The record count and byte size are written even without an image, as two zeros, so the
    // stream has the same two leading numbers in either case.
    pArchive->WriteU32(image ? t->nPersistent : 0).WriteU32(image ? t->cbPersistent : 0);
    if (!image || !t->cbPersistent) return;
    // An archive that keeps blocks by reference takes the image without a copy.
    void* pv = nullptr;
    bool shared = false;
    if (pArchive->QueryInterface(IID_IStreamBufferShare, &pv) == 0 && pv) {
        auto* share = static_cast<IStreamBufferShare*>(pv);
        shared = share->WriteShared(t->pPersistentImage, t->cbPersistent);
        share->Release();
    }
    // Used when the archive does not offer the sharing interface or when WriteShared declines the
    // block.
    if (!shared) pArchive->Write(t->pPersistentImage, t->cbPersistent);
}

bool CZemWatchServerR0::HasPersistentDerefRecords(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p && p->pDerefList;
}

void CZemWatchServerR0::WritePersistentDerefRecords(IDataArchive* pArchive, ZemSymbolData* pData)
{
    if (!pArchive) return;
    ZemSymbolData* p = Current(pData);
    uint32_t count = 0;
    uint64_t total = 0;
    // The count and total length stand before the records in the stream, so the list is walked
    // once to add them up and again to write. It must not change between the two walks.
    for (auto* n = static_cast<DerefNode*>(p ? p->pDerefList : nullptr); n; n = n->pNext) {
        ++count;
        total += PersistLength(n->record);
    }
    pArchive->WriteU32(count).WriteU32(uint32_t(total));
    for (auto* n = static_cast<DerefNode*>(p ? p->pDerefList : nullptr); n; n = n->pNext)
        pArchive->Write(n->record, PersistLength(n->record));
}

// Writes count, byte size and then the type entries. If types are flagged, just those go out; if
// none are but persistent symbols exist, the whole type table does; otherwise the count is 0 and
// no entries follow. ReadPersistentDataTypes refuses a count of 0 with a nonzero size.
void CZemWatchServerR0::WritePersistentDataTypes(IDataArchive* pArchive, ZemSymbolData* pData)
{
    if (!pArchive) return;
    ZemSymbolData* p = Current(pData);
    if (!p || !p->pTables) {
        pArchive->WriteU32(0).WriteU32(0);
        return;
    }
    const bool flagged = p->nFlaggedTypes != 0;
    const bool all = !flagged && p->pTables->nPersistent;
    if (flagged)
        pArchive->WriteU32(p->nFlaggedTypes).WriteU32(p->cbFlaggedTypes);
    else if (all)
        pArchive->WriteU32(p->nDataTypes).WriteU32(p->pTables->cbDataTypes);
    else
        pArchive->WriteU32(0).WriteU32(p->cbFlaggedTypes);
    if (!flagged && !all) return;
    for (uint32_t i = 0; i < p->nDataTypes; ++i) {
        const uint8_t* e = p->pTypesByName[i].pEntry;
        // The entries picked here must agree in number and total length with the header written
        // above, since the reader requires them to fill the announced size exactly. They go out in
        // the order of the by-name table.
        if (all || (TypeFlags(e) & kTypeFlagCounted)) pArchive->Write(e, EntryLength(e));
    }
}

// Builds symbol data from the stream in two blocks, one with the header and lookup tables and one
// with the raw entries. On success both belong to the caller through ppOut; on failure ppOut is
// null and both have been freed. A stream with count 0 and size 0 succeeds and gives data without
// types.
bool CZemWatchServerR0::ReadPersistentDataTypes(IDataArchive* pArchive, ZemSymbolData** ppOut)
{
    if (!ppOut || !pArchive) return false;
    *ppOut = nullptr;
    uint32_t n = 0, length = 0;
    pArchive->ReadU32(n).ReadU32(length);
    // Each entry takes more than its fixed part: a count beyond that is refused before allocating.
    if (n && uint64_t(n) * kTypeEntryFixed > length) return false;
    if ((!n && length) || length > kZemSymbolDataLimit) return false;
    // One block holds the header, then n by-name references, then n by-GUID pointers; the pointers
    // set below follow this layout.
    const uint64_t cbHead = kZemSymbolDataHeader + uint64_t(n) * (sizeof(ZemDataTypeRef) + sizeof(void*));
    auto* head = static_cast<ZemSymbolData*>(AllocSymbolMemory(cbHead));
    auto* tables = static_cast<ZemSymbolTableBlock*>(AllocSymbolMemory(sizeof(ZemSymbolTableBlock) + uint64_t(length) + 4));
    if (!head || !tables) {
        FreeSymbolMemory(head);
        FreeSymbolMemory(tables);
        return false;
    }
    std::memset(head, 0, size_t(cbHead));
    std::memset(tables, 0, sizeof(ZemSymbolTableBlock) + size_t(length) + 4);
    tables->nRefCount = 1;
    tables->nDataTypes = n;
    tables->cbDataTypes = length;
    tables->pDataTypes = reinterpret_cast<uint8_t*>(tables + 1);
    head->pTables = tables;
    head->cbBlock = cbHead;
    head->pTypesByName = reinterpret_cast<ZemDataTypeRef*>(reinterpret_cast<uint8_t*>(head) + kZemSymbolDataHeader);
    head->ppTypesByGuid = reinterpret_cast<const uint8_t**>(head->pTypesByName + n);
    if (length) pArchive->Read(tables->pDataTypes, length);
    // Entries are checked as downloaded types are; one that does not fit refuses the whole stream.
    uint64_t off = 0;
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        const uint8_t* e = tables->pDataTypes + off;
        // The order of the tests matters: 4 bytes must remain before the entry's length is read,
        // and that length must fit the rest before the entry is examined.
        ok = length - off >= 4 && EntryLength(e) <= length - off && ValidateDataTypeEntry(e, EntryLength(e));
        if (!ok) break;
        // The by-name table takes the stream's order and is not sorted here, so it is in name
        // order only if the writer sent the entries that way, as WritePersistentDataTypes does
        // from its own by-name table.
        head->pTypesByName[i].pEntry = e;
        head->ppTypesByGuid[i] = e;
        if (NamesEqualExact(TypeName(e), TypeNameLength(e), "VARIANTTYPE")) head->pVariantType = e;
        off += EntryLength(e);
    }
    // The entries must use up the announced size exactly; bytes left over refuse the stream as
    // well.
    if (!ok || off != length) {
        FreeSymbolMemory(tables);
        FreeSymbolMemory(head);
        return false;
    }
    head->nDataTypes = n;
    // The stream carries no GUID order, so this table is sorted here, after the entries have
    // passed their checks.
    std::sort(head->ppTypesByGuid, head->ppTypesByGuid + n,
              [](const uint8_t* a, const uint8_t* b) { return CompareTypeGuid(a, b) < 0; });
    *ppOut = head;
    return true;
}
