// Uploads of the symbol and data type tables: whole, one entry, or a run of entries from a position.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"

// Takes a position from 0 and does not check it; callers keep i below the matching count.
const uint8_t* CZemWatchServerR0::UploadEntry(bool symbols, ZemSymbolData* p, uint32_t i)
{
    return symbols ? p->pSymbolArray[i].pEntry : p->pTypesByName[i].pEntry;
}

// The index chooses the form: 0 asks for the whole table, 1 to n for one entry counted from 1, and
// a larger value for a run from a position counted from 0, with the top bit masked off. With 10
// entries, 3 gives the entry at position 2, while 0x80000003 gives a run from position 3.
void CZemWatchServerR0::Upload(bool symbols, const HuxAddr& requester, uint32_t invokeId, uint32_t index,
                               uint32_t readLength)
{
    ZemSymbolData* p = m_pSymData;
    if (!p) {
        ZemReadRes(requester, invokeId, qv::ZEMERR_INVALIDOFFSET, 0, nullptr);
        return;
    }
    const ZemSymbolTableBlock* t = p->pTables;
    const uint32_t n = symbols ? p->nSymbolArray : p->nDataTypes;
    uint32_t first = 0, count = 0;
    uint64_t total = 0;
    bool stored = false;
    if (index == 0) {
        count = n;
        // The stored bytes can go out as they are unless types were dropped as duplicates; then
        // the kept entries are added up and copied singly.
        if (symbols || !p->bMerged) {
            total = symbols ? t->cbSymbols : t->cbDataTypes;
            stored = true;
        } else {
            for (uint32_t i = 0; i < n; ++i) total += EntryLength(UploadEntry(false, p, i));
        }
        // The whole table is all or nothing; a shorter read gets an error, not a part.
        if (readLength < total) {
            ZemReadRes(requester, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            return;
        }
    } else if (index <= n) {
        const uint8_t* e = UploadEntry(symbols, p, index - 1);
        const uint32_t len = EntryLength(e);
        if (readLength < len) {
            ZemReadRes(requester, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            return;
        }
        if (!symbols) LockPlcMemory();
        ZemReadRes(requester, invokeId, 0, len, e);
        if (!symbols) UnlockPlcMemory();
        return;
    } else {
        first = index & 0x7FFFFFFF;
        if (first > n) {
            ZemReadRes(requester, invokeId, 0, 0, nullptr);
            return;
        }
        // Takes whole entries while they fit: lengths 60, 80 and 50 with room for 150 give 2
        // entries and 140 bytes.
        for (uint32_t i = first; i < n; ++i) {
            const uint32_t len = EntryLength(UploadEntry(symbols, p, i));
            if (total + len > readLength) break;
            total += len;
            ++count;
        }
        if (count == 0) {
            ZemReadRes(requester, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
            return;
        }
    }
    // The cast loses nothing, as total was held to the 32-bit readLength in both forms that get
    // here.
    HuxHeader* block = AllocResponseBlock(uint32_t(total), 0);
    if (!block) {
        ZemReadRes(requester, invokeId, qv::ZEMERR_NOMEMORY, 0, nullptr);
        return;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    if (!symbols) LockPlcMemory();
    if (stored) {
        if (total) std::memcpy(out, symbols ? t->pSymbols : t->pDataTypes, total);
    } else {
        // Follows the list, not the table, so entries come in the order that sorting gave them.
        for (uint32_t i = first; i < first + count; ++i) {
            const uint8_t* e = UploadEntry(symbols, p, i);
            std::memcpy(out, e, EntryLength(e));
            out += EntryLength(e);
        }
    }
    if (!symbols) UnlockPlcMemory();
    SendResponseBlock(false, requester, invokeId, block);
}

void CZemWatchServerR0::UploadSymbols(const HuxAddr& requester, uint32_t invokeId, uint32_t index,
                                      uint32_t readLength)
{
    Upload(true, requester, invokeId, index, readLength);
}

void CZemWatchServerR0::UploadDataTypes(const HuxAddr& requester, uint32_t invokeId, uint32_t index,
                                        uint32_t readLength)
{
    Upload(false, requester, invokeId, index, readLength);
}
