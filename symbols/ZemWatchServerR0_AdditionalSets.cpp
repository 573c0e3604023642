// Additional symbol sets a host adds, removes or exchanges at run time: a merged block of the current
// tables and the sets is built and installed as an online change, so that clients keep their handles.
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolImage.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr const char* kPerform = "CZemWatchServerR0::PerformSymbolOnlineChange";
constexpr uint32_t kEmptyBlockDynSymbols = 2048;

bool Listed(const ZemSymbolData* p, const ZemAdditionalSymbolSet* set)
{
    for (uint32_t i = 0; i < p->nAdditionalSets; ++i)
        if (p->ppAdditionalSets[i] == set) return true;
    return false;
}

// Whether a set's data types are copied: the member index writes each member's position into the hash
// word of the members of types with more than 3, and the set's tables are the host's, which the server
// reads in place and does not write. A table that does not walk is copied too (its build fails).
bool TypesCopied(const ZemAdditionalSymbolSet* set)
{
    const uint8_t* t = set->DataTypes();
    uint64_t offs = 0;
    for (uint32_t i = 0; i < set->nDataTypes; ++i) {
        if (offs + kTypeEntryFixed > set->cbDataTypes) return true;
        const uint32_t len = EntryLength(t + offs);
        if (len < kTypeEntryFixed || len > set->cbDataTypes - offs) return true;
        if (TypeSubItems(t + offs) > 3) return true;
        offs += len;
    }
    return false;
}

} // namespace

bool CZemWatchServerR0::WalkMergedTables(ZemSymbolData* p, bool symbols)
{
    const ZemSymbolTableBlock* t = p->pTables;
    const uint8_t* copy = p->pSetTables;
    uint64_t filled = 0;
    for (int64_t k = -1; k < int64_t(p->nAdditionalSets); ++k) {
        const ZemAdditionalSymbolSet* set = k < 0 ? nullptr : p->ppAdditionalSets[k];
        const uint8_t* table = symbols ? t->pSymbols : t->pDataTypes;
        uint32_t size = symbols ? t->cbSymbols : t->cbDataTypes;
        uint32_t count = symbols ? t->nSymbols : t->nDataTypes;
        if (set) {
            // In place, but for data types the block copied.
            const bool copied = TypesCopied(set);
            table = symbols ? set->Symbols() : copied ? copy : set->DataTypes();
            size = symbols ? set->cbSymbols : set->cbDataTypes;
            count = symbols ? set->nSymbols : set->nDataTypes;
            if (copied) copy += set->cbDataTypes;
        }
        const uint8_t** out = symbols ? &p->pSymbolArray[filled].pEntry : &p->pTypesByName[filled].pEntry;
        const uint32_t stride = symbols ? sizeof(ZemSymbolRef) : sizeof(ZemDataTypeRef);
        const uint64_t end = WalkSymbolTable(table, size, count, symbols, out, stride);
        if (end > size) {
            Log(kLogLevelError, "%s, offs > %s!", kPerform, symbols ? "m_nSymSize" : "m_nDataTSize");
            return false;
        }
        if (end != size) {
            Log(kLogLevelError, "%s, offs != %s!", kPerform, symbols ? "m_nSymSize" : "m_nDataTSize");
            return false;
        }
        filled += count;
    }
    return true;
}

ZemSymbolData* CZemWatchServerR0::AllocMergedSymbolData(ZemSymbolData* cur, ZemAdditionalSymbolSet* add,
                                                        ZemAdditionalSymbolSet* remove)
{
    // Counts of the tables after the change, summed in 64 bits: the sets' words are the host's.
    ZemSymbolTableBlock* t = cur->pTables;
    uint64_t N = t->nSymbols, T = t->nDataTypes, cbCopy = 0, nSets = 0;
    auto count = [&](const ZemAdditionalSymbolSet* set) {
        N += set->nSymbols;
        T += set->nDataTypes;
        if (TypesCopied(set)) cbCopy += set->cbDataTypes;
        ++nSets;
    };
    for (uint32_t i = 0; i < cur->nAdditionalSets; ++i)
        if (cur->ppAdditionalSets[i] != remove) count(cur->ppAdditionalSets[i]);
    if (add) count(add);
    if (N >= kZemMaxSymbols || T > UINT32_MAX || cbCopy > UINT32_MAX) {
        Log(kLogLevelError, "%s, offs > m_nSymSize!", kPerform);
        return nullptr;
    }
    // The set list follows the arrays.
    ZemSymbolData* p = AllocSymbolBlock(N, T, cur->nDynSymbolPools, 8 * nSets);
    if (!p) return nullptr;
    p->bOnlineChange = 1;
    p->nRequestedDynSymbols = cur->nRequestedDynSymbols;
    p->nPool0Size = cur->nPool0Size;
    p->pTables = t;
    ++t->nRefCount;
    p->ext = cur->ext;
    p->ppAdditionalSets = reinterpret_cast<ZemAdditionalSymbolSet**>(reinterpret_cast<uint8_t*>(p) + p->cbBlock - 8 * nSets);
    for (uint32_t i = 0; i < cur->nAdditionalSets; ++i)
        if (cur->ppAdditionalSets[i] != remove) p->ppAdditionalSets[p->nAdditionalSets++] = cur->ppAdditionalSets[i];
    if (add) p->ppAdditionalSets[p->nAdditionalSets++] = add;

    // Data types the member index writes into are copied (TypesCopied); everything else is read in place.
    if (cbCopy) {
        p->pSetTables = static_cast<uint8_t*>(AllocSymbolMemory(cbCopy));
        if (!p->pSetTables) {
            ReleaseSymbolData(p);
            return nullptr;
        }
        uint8_t* at = p->pSetTables;
        for (uint32_t i = 0; i < p->nAdditionalSets; ++i) {
            const ZemAdditionalSymbolSet* set = p->ppAdditionalSets[i];
            if (!TypesCopied(set)) continue;
            if (set->cbDataTypes) std::memcpy(at, set->DataTypes(), set->cbDataTypes);
            at += set->cbDataTypes;
        }
    }
    // A base that was sorted by its download stays sorted without sets.
    const bool sort = p->nAdditionalSets || (p->ext.dwOptions & kZemOptionSort);
    if (!WalkMergedTables(p, false) || !IndexDataTypes(p, kPerform, sort, true, true) || !WalkMergedTables(p, true) ||
        !IndexSymbols(p, sort, kPerform)) {
        ReleaseSymbolData(p);
        return nullptr;
    }
    return p;
}

uint32_t CZemWatchServerR0::PerformSymbolOnlineChange(ZemAdditionalSymbolSet* add, ZemAdditionalSymbolSet* remove)
{
    ZemSymbolData* cur = m_pSymData;
    if (!cur) return qv::QV_E_NOTINIT;
    if (remove && !Listed(cur, remove)) return qv::QV_E_NOTFOUND;
    ZemSymbolData* merged = AllocMergedSymbolData(cur, add, remove);
    if (!merged) return qv::E_FAIL;
    if (!OnlineChangeFits(merged)) {
        Log(kLogLevelError, "%s, too many static symbols!", kPerform);
        FreeSymbolData(&merged);
        return qv::E_FAIL;
    }
    RemapSymbolHandles(merged);
    LockPlcMemory();
    ZemSymbolDownload2(&merged);
    UnlockPlcMemory();
    FreeSymbolData(&merged);
    return 0;
}

uint32_t CZemWatchServerR0::AddAdditionalSymbolData(ZemAdditionalSymbolSet* set)
{
    if (!m_pSymData) {
        uint8_t header[kZemSymbolDownloadHeaderSize] = {};
        StoreLe32(header + 16, kEmptyBlockDynSymbols);
        ZemSymbolData* empty = CreateSymbolData(header, 0, nullptr, nullptr);
        if (!empty) return qv::E_FAIL;
        // Stored, not installed. A first symbol version: handles of version 0 could be 0.
        m_pSymData = empty;
        if (!m_nSymbolVersion) m_nSymbolVersion = 1;
    }
    return PerformSymbolOnlineChange(set, nullptr);
}

uint32_t CZemWatchServerR0::RemoveAdditionalSymbolData(ZemAdditionalSymbolSet* set)
{
    return PerformSymbolOnlineChange(nullptr, set);
}

uint32_t CZemWatchServerR0::ExchangeAdditionalSymbolData(ZemAdditionalSymbolSet* oldSet, ZemAdditionalSymbolSet* newSet)
{
    return PerformSymbolOnlineChange(newSet, oldSet);
}
