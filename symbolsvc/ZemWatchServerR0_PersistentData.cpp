// Refresh of the persistent image from PLC memory, the archive streams and the stored data types.
#include <algorithm>
#include <cstring>
#include "platform/DataArchive.h"
#include "platform/ResultCodes.h"
#include "symbols/CopyBitField.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PersistentRecord.h"

namespace {

constexpr uint32_t kErrCallbacks = 0x70E;

// A dereference record in the block's list.
struct DerefNode {
    DerefNode* pNext;
    uint8_t record[1];
};

// Copies what PLC memory holds of a record's value; the rest of the data stays zero.
void CopyValue(uint8_t* data, const uint8_t* r, const uint8_t* plc, uint32_t offset, uint32_t have)
{
    const uint32_t size = PersistSize(r);
    if (PersistFlags(r) & kPersistBit) {
        const uint32_t bit = offset & 7;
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

QvResult CZemWatchServerR0::UpdatePersistentData(uint32_t mode, void* context, PersistLockFn lock,
                                                 PersistLockFn unlock)
{
    if (mode && (!context || !lock || !unlock)) return kErrCallbacks;
    ZemSymbolData* p = m_pSymData;
    ZemSymbolTableBlock* t = p ? p->pTables : nullptr;
    if (!t || !t->pPersistentImage) return 0;
    if (mode == 1) lock(context);
    uint8_t* r = t->pPersistentImage;
    uint8_t* addr = static_cast<uint8_t*>(t->pPersistentAddrTable);
    for (uint32_t i = 0; i < t->nPersistent; ++i, r += PersistLength(r), addr += kPersistAddrEntry) {
        if (PersistFlags(r) & kPersistContainer) continue;
        uint8_t* data = r + PersistDataOffset(r);
        const uint32_t need = PersistValueBytes(r);
        std::memset(data, 0, (need ? need + 3 : 4) & ~3u);
        const uint32_t group = LoadLe32(addr), offset = LoadLe32(addr + 4);
        // The hook gets a copy of the size: what it reports back bounds the copy, never the record.
        uint32_t have = need ? need : 1;
        if (PersistFlags(r) & kPersistBit) have = ((offset & 7) + PersistSize(r) + 7) / 8;
        const auto* plc = static_cast<const uint8_t*>(LookupDataPtr(group, offset, &have));
        const uint64_t ptr = reinterpret_cast<uintptr_t>(plc);
        std::memcpy(addr + 8, &ptr, 8);
        if (plc) {
            const bool single = need == 1 || need == 2 || need == 4;
            if (mode == 2 && !single) lock(context);
            CopyValue(data, r, plc, offset, have);
            if (mode == 2 && !single) unlock(context);
        }
        std::memset(addr + 8, 0, 8);
    }
    FreePersistentDerefRecords(p);
    if (mode == 1) unlock(context);
    return 0;
}

void CZemWatchServerR0::FreePersistentDerefRecords(ZemSymbolData* p)
{
    auto* n = static_cast<DerefNode*>(p->pDerefList);
    while (n) {
        DerefNode* next = n->pNext;
        FreeSymbolMemory(n);
        n = next;
    }
    p->pDerefList = nullptr;
}

void CZemWatchServerR0::WritePersistentImage(IDataArchive* pArchive, ZemSymbolData* pData)
{
    if (!pArchive) return;
    ZemSymbolData* p = Current(pData);
    const ZemSymbolTableBlock* t = p ? p->pTables : nullptr;
    const bool image = t && t->pPersistentImage;
    pArchive->WriteU32(image ? t->nPersistent : 0).WriteU32(image ? t->cbPersistent : 0);
    if (image && t->cbPersistent) pArchive->Write(t->pPersistentImage, t->cbPersistent);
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
    for (auto* n = static_cast<DerefNode*>(p ? p->pDerefList : nullptr); n; n = n->pNext) {
        ++count;
        total += PersistLength(n->record);
    }
    pArchive->WriteU32(count).WriteU32(uint32_t(total));
    for (auto* n = static_cast<DerefNode*>(p ? p->pDerefList : nullptr); n; n = n->pNext)
        pArchive->Write(n->record, PersistLength(n->record));
}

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
        if (all || (TypeFlags(e) & kTypeFlagCounted)) pArchive->Write(e, EntryLength(e));
    }
}

bool CZemWatchServerR0::ReadPersistentDataTypes(IDataArchive* pArchive, ZemSymbolData** ppOut)
{
    if (!ppOut || !pArchive) return false;
    *ppOut = nullptr;
    uint32_t n = 0, length = 0;
    pArchive->ReadU32(n).ReadU32(length);
    // Each entry takes more than its fixed part: a count beyond that is refused before allocating.
    if (n && uint64_t(n) * kTypeEntryFixed > length) return false;
    if (!n && length) return false;
    const uint64_t cbHead = sizeof(ZemSymbolData) + uint64_t(n) * (sizeof(ZemDataTypeRef) + sizeof(void*));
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
    head->pTypesByName = reinterpret_cast<ZemDataTypeRef*>(head + 1);
    head->ppTypesByGuid = reinterpret_cast<const uint8_t**>(head->pTypesByName + n);
    if (length) pArchive->Read(tables->pDataTypes, length);
    // Entries are checked as downloaded types are; one that does not fit refuses the whole stream.
    uint64_t off = 0;
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        const uint8_t* e = tables->pDataTypes + off;
        ok = length - off >= 4 && EntryLength(e) <= length - off && ValidateDataTypeEntry(e, EntryLength(e));
        if (!ok) break;
        head->pTypesByName[i].pEntry = e;
        head->ppTypesByGuid[i] = e;
        if (NamesEqualExact(TypeName(e), TypeNameLength(e), "VARIANTTYPE")) head->pVariantType = e;
        off += EntryLength(e);
    }
    if (!ok || off != length) {
        FreeSymbolMemory(tables);
        FreeSymbolMemory(head);
        return false;
    }
    head->nDataTypes = n;
    std::sort(head->ppTypesByGuid, head->ppTypesByGuid + n,
              [](const uint8_t* a, const uint8_t* b) { return CompareTypeGuid(a, b) < 0; });
    *ppOut = head;
    return true;
}
