// Building and freeing the symbol-data block.
#include <algorithm>
#include <cstring>
#include "framework/LogWire.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolImage.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemberPlan.h"

namespace {

// The tables start this far into their block. The assertion below keeps a growing
// ZemSymbolTableBlock from running into the first symbol record.
constexpr uint64_t kTableBlockHeader = 64;
// Counted in SymbolDataSize and skipped in LayOutSymbolData; both must use this same value.
constexpr uint64_t kCarryOverBytes = uint64_t(kZemCarryOverEntries) * 152;
static_assert(sizeof(ZemSymbolTableBlock) <= kTableBlockHeader);

// Orders half-open ranges and calls overlapping ones equal, which is how AvlInsert comes to refuse
// a symbol that overlaps one already in the tree. Of two entries scaled alike, 100 to 104 sorts
// before 104 to 108, but equals 102 to 103.
int CompareAddressNodes(const AvlNode* a, const AvlNode* b)
{
    // The cast needs the AVL node to stay the first member of ZemAddressTreeNode.
    const uint8_t* ea = reinterpret_cast<const ZemAddressTreeNode*>(a)->pEntry;
    const uint8_t* eb = reinterpret_cast<const ZemAddressTreeNode*>(b)->pEntry;
    const uint64_t sa = (SymFlags(ea) & kSymFlagBitAddress) ? 8 : 1;
    const uint64_t sb = (SymFlags(eb) & kSymFlagBitAddress) ? 8 : 1;
    const uint64_t aStart = SymOffset(ea) * sa, aEnd = aStart + SymSize(ea) * sa;
    const uint64_t bStart = SymOffset(eb) * sb, bEnd = bStart + SymSize(eb) * sb;
    if (aEnd <= bStart) return -1;
    if (bEnd <= aStart) return 1;
    return 0;
}

// IndexDataTypes relies on this order: equal names become neighbours, and an incomplete type that
// comes first under its name has no complete one.
bool TypeNameLess(const ZemDataTypeRef& a, const ZemDataTypeRef& b)
{
    const int c = CompareNames(TypeName(a.pEntry), TypeNameLength(a.pEntry), TypeName(b.pEntry),
                               TypeNameLength(b.pEntry));
    if (c != 0) return c < 0;
    // Complete types before incomplete ones of the same name.
    return !(TypeFlags(a.pEntry) & kTypeFlagIncomplete) && (TypeFlags(b.pEntry) & kTypeFlagIncomplete);
}

bool SameTypeName(const uint8_t* a, const uint8_t* b)
{
    return CompareNames(TypeName(a), TypeNameLength(a), TypeName(b), TypeNameLength(b)) == 0;
}

bool GuidLess(const uint8_t* a, const uint8_t* b) { return CompareTypeGuid(a, b) < 0; }

// Member records are read with the type accessors, as they carry their name in the same place.
bool MemberNameLess(const uint8_t* a, const uint8_t* b)
{
    return CompareNames(TypeName(a), TypeNameLength(a), TypeName(b), TypeNameLength(b)) < 0;
}

bool MethodNameLess(const uint8_t* a, const uint8_t* b)
{
    return CompareNames(MethodName(a), MethodNameLength(a), MethodName(b), MethodNameLength(b)) < 0;
}

} // namespace

// Walks count records of a table; each must lie inside it and be valid. Returns the end offset, or
// more than the size when a record runs past it or is malformed.
uint64_t WalkSymbolTable(const uint8_t* table, uint32_t size, uint32_t count, bool symbols, const uint8_t** out,
                         uint32_t outStride)
{
    // Kept in 64 bits so that adding a record length near 4 GiB cannot wrap past the checks.
    uint64_t offs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The length word itself must lie inside the table before it is read.
        if (offs + 4 > size) return uint64_t(size) + 1;
        const uint32_t len = EntryLength(table + offs);
        if (len > size - offs) return uint64_t(size) + 1;
        // The pointer goes to out plus i times outStride bytes, so it can fill the pEntry field of
        // an array of larger structures directly.
        const uint8_t* e = table + offs;
        if (!(symbols ? ValidateSymbolEntry(e, len) : ValidateDataTypeEntry(e, len))) return uint64_t(size) + 1;
        *reinterpret_cast<const uint8_t**>(reinterpret_cast<uint8_t*>(out) + size_t(i) * outStride) = e;
        offs += len;
    }
    // An end below size means bytes are left over behind the last record; the caller tells that
    // case from the size + 1 of a bad record.
    return offs;
}

// The terms must match what LayOutSymbolData places, array by array; one that is missing here
// would let the address nodes at the end run past the block. Computed in 64 bits so the callers
// can compare it with the limit before allocating.
uint64_t SymbolDataSize(uint64_t N, uint64_t T, uint64_t S, uint64_t A)
{
    return kZemSymbolDataHeader + sizeof(ZemSymbolRef) * N + 8 * (N + S) + sizeof(ZemDynSymbolArrayEntry) * A +
           8 * A + sizeof(ZemDataTypeRef) * T + 8 * T + kCarryOverBytes + sizeof(ZemAddressTreeNode) * N;
}

// Cuts one zeroed block into its arrays by moving a cursor. The block must be zeroed beforehand
// because the free list of address nodes is built onto whatever pFreeAddressNodes holds, and the
// fields not set here are expected to be null or 0.
void LayOutSymbolData(ZemSymbolData* p, uint64_t N, uint64_t T, uint64_t S, uint64_t A)
{
    uint8_t* raw = reinterpret_cast<uint8_t*>(p);
    const uint64_t cbHeader = kZemSymbolDataHeader;
    p->nSymbolArray = uint32_t(N);
    p->nDataTypes = uint32_t(T);
    // Only pool 0 lives inside the block; the other pools start with no capacity.
    p->nPoolCapacity[0] = p->nDynSymbolPools = p->nPool0Size = uint32_t(A);
    uint8_t* cursor = raw + cbHeader;
    p->pSymbolArray = reinterpret_cast<ZemSymbolRef*>(cursor);
    cursor += sizeof(ZemSymbolRef) * N;
    p->ppSymbolsByIndex = reinterpret_cast<ZemSymbolRef**>(cursor);
    // Sized for the N new symbols plus the S static indexes already handed out: 100 new symbols
    // after 40 old indexes give 140 slots.
    p->nSymbolsByIndex = uint32_t(N + S);
    cursor += 8 * (N + S);
    p->pPoolEntries[0] = reinterpret_cast<ZemDynSymbolArrayEntry*>(cursor);
    cursor += sizeof(ZemDynSymbolArrayEntry) * A;
    p->ppPoolIndex[0] = reinterpret_cast<ZemDynSymbolArrayEntry**>(cursor);
    cursor += 8 * A;
    p->pTypesByName = reinterpret_cast<ZemDataTypeRef*>(cursor);
    cursor += sizeof(ZemDataTypeRef) * T;
    p->ppTypesByGuid = reinterpret_cast<const uint8_t**>(cursor);
    cursor += 8 * T;
    p->pCarryOver = cursor;
    cursor += kCarryOverBytes;
    auto* nodes = reinterpret_cast<ZemAddressTreeNode*>(cursor);
    p->pfnAddressCompare = CompareAddressNodes;
    // Runs backwards so that node 0 ends up at the head and nodes are taken in memory order. There
    // is one node for each symbol.
    for (uint64_t i = N; i-- > 0;) {
        nodes[i].node.pLeft = reinterpret_cast<AvlNode*>(p->pFreeAddressNodes);
        p->pFreeAddressNodes = &nodes[i];
    }
}

// Tells only equal (0) from different (1) and gives no order, so it cannot serve as a sort
// predicate. Members are compared by the same function, so nested members are covered too.
int CompareDataTypeLayout(const uint8_t* a, const uint8_t* b)
{
    if (TypeSize(a) != TypeSize(b)) return 1;
    if (TypeDimensions(a) != TypeDimensions(b)) return 1;
    if (TypeSubItems(a) != TypeSubItems(b)) return 1;
    if (TypeDataType(a) != TypeDataType(b)) return 1;
    if (TypeOffset(a) != TypeOffset(b)) return 1;
    if (TypeNameLength(a) != TypeNameLength(b)) return 1;
    if (TypeTypeLength(a) != TypeTypeLength(b)) return 1;
    if (CompareNames(TypeTypeName(a), TypeTypeLength(a), TypeTypeName(b), TypeTypeLength(b)) != 0) return 1;
    const uint8_t* ma = TypeFirstMember(a);
    const uint8_t* mb = TypeFirstMember(b);
    // The counts were found equal above, so both walks take the same number of steps. Each pointer
    // moves by its own record's length, as equal layouts may still have records of different
    // sizes.
    for (uint32_t i = TypeSubItems(a); i > 0; --i) {
        if (CompareDataTypeLayout(ma, mb) != 0) return 1;
        ma += EntryLength(ma);
        mb += EntryLength(mb);
    }
    return 0;
}

// Returns null both when the size exceeds the limit and when memory runs out. The extra bytes lie
// behind the laid-out arrays, at the end of the block.
ZemSymbolData* CZemWatchServerR0::AllocSymbolBlock(uint64_t N, uint64_t T, uint64_t A, uint64_t extra)
{
    // Room for the static indexes given so far beside the new ones: an online change keeps them.
    const uint64_t S = m_nStaticSymbols;
    const uint64_t cbBlock = SymbolDataSize(N, T, S, A) + extra;
    if (cbBlock > kZemSymbolDataLimit) return nullptr;
    auto* raw = static_cast<uint8_t*>(AllocSymbolMemory(cbBlock));
    if (!raw) return nullptr;
    // LayOutSymbolData needs the zeros, and so does a release of a half-built block, which must
    // find null where nothing was allocated yet.
    std::memset(raw, 0, cbBlock);
    auto* p = reinterpret_cast<ZemSymbolData*>(raw);
    p->cbBlock = cbBlock;
    p->pOwner = this;
    LayOutSymbolData(p, N, T, S, A);
    p->listFreeDynSymbol.Init();
    return p;
}

// Checks the sizes the image claims, allocates the symbol-data block and a separate table block,
// fills the tables by copying or expanding, then has BuildSymbolData index them. Null means
// failure, with everything allocated here released again.
ZemSymbolData* CZemWatchServerR0::AllocSymbolData(const uint8_t* imageHeader, const uint8_t* symbols,
                                                  const uint8_t* dataTypes, const ZemAdditionalSymbolSet* pSet)
{
    const ZemSymbolImageFields h = ReadSymbolImageHeader(imageHeader);
    uint64_t A = h.nMaxDynSymbols;
    // The pool does not shrink below the current one: an image asking for 100 while 500 are in use
    // gets 500, unless the upper limit cuts that down.
    if (m_pSymData && m_pSymData->nDynSymbolPools > A) A = m_pSymData->nDynSymbolPools;
    if (A > kZemMaxDynSymbols) A = kZemMaxDynSymbols;
    const uint64_t N = uint64_t(h.nSymbols) + (pSet ? pSet->nSymbols : 0);
    const uint64_t T = uint64_t(h.nDataTypes) + (pSet ? pSet->nDataTypes : 0);
    // A nonzero unpacked size means the image carries the table packed, and the room needed is the
    // unpacked one.
    const uint64_t cbSym = uint64_t(h.cbUnpackedSymbols ? h.cbUnpackedSymbols : h.cbSymbols) + (pSet ? pSet->cbSymbols : 0);
    const uint64_t cbType =
        uint64_t(h.cbUnpackedDataTypes ? h.cbUnpackedDataTypes : h.cbDataTypes) + (pSet ? pSet->cbDataTypes : 0);
    // Static handles carry their index in 23 bits; a table cannot hold more entries than its bytes allow.
    if (N >= kZemMaxSymbols || N * kSymEntryFixed > cbSym || cbSym > UINT32_MAX) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs > m_nSymSize!");
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        return nullptr;
    }
    // The same plausibility check for types: T records of at least kTypeEntryFixed bytes must fit
    // into the bytes claimed.
    if (T * kTypeEntryFixed > cbType || cbType > UINT32_MAX) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs > m_nDataTSize!");
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        return nullptr;
    }
    // Unpacked sizes and the pool's capacity come with no data to check them against: the memory they
    // ask for is, before any of it is taken.
    const uint64_t cbTables = kTableBlockHeader + cbSym + cbType + 8;
    if (cbTables > kZemSymbolDataLimit || SymbolDataSize(N, T, m_nStaticSymbols, A) > kZemSymbolDataLimit) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        return nullptr;
    }
    ZemSymbolData* p = AllocSymbolBlock(N, T, A, 0);
    if (!p) return nullptr;
    p->bOnlineChange = h.flags & kZemImageOnlineChange;
    p->nRequestedDynSymbols = h.nMaxDynSymbols;
    // Takes bits 1 to 7 of the image flags: 0x0B gives 5.
    p->ext.dwOptions = (h.flags >> 1) & 0x7F;
    p->ext.dwExtValue = h.extValue;
    p->ext.nNameVersion = h.nNameVersion;
    std::memcpy(p->ext.abExt16, h.ext16, 16);

    // Table block: symbols, 4 bytes, data types; an additional set's tables appended to each.
    auto* tb = static_cast<uint8_t*>(AllocSymbolMemory(cbTables));
    if (!tb) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        // The block has no tables or indexes yet, so freeing its memory is enough. Once pTables is
        // set, failures must go through ReleaseSymbolData instead.
        FreeSymbolMemory(p);
        return nullptr;
    }
    std::memset(tb, 0, cbTables);
    auto* t = reinterpret_cast<ZemSymbolTableBlock*>(tb);
    p->pTables = t;
    // This symbol data holds the one reference; ReleaseSymbolData frees the tables when the count
    // drops to 0.
    t->nRefCount = 1;
    t->nSymbols = h.nSymbols + (pSet ? pSet->nSymbols : 0);
    t->cbSymbols = uint32_t(cbSym);
    t->nDataTypes = h.nDataTypes + (pSet ? pSet->nDataTypes : 0);
    t->cbDataTypes = uint32_t(cbType);
    t->pSymbols = tb + kTableBlockHeader;
    t->pDataTypes = t->pSymbols + cbSym + 4;
    // Size of the image's own part, without the additional set; the set's records start right
    // behind it.
    const uint32_t baseSym = h.cbUnpackedSymbols ? h.cbUnpackedSymbols : h.cbSymbols;
    const uint32_t baseType = h.cbUnpackedDataTypes ? h.cbUnpackedDataTypes : h.cbDataTypes;
    bool ok = true;
    if (h.cbUnpackedSymbols)
        ok = ExpandSymbolTable(symbols, h.cbSymbols, t->pSymbols, h.cbUnpackedSymbols);
    else if (symbols && baseSym)
        std::memcpy(t->pSymbols, symbols, baseSym);
    // Skipped once the symbol table failed to expand, so that ok keeps the first failure.
    if (ok && h.cbUnpackedDataTypes)
        ok = ExpandSymbolTable(dataTypes, h.cbDataTypes, t->pDataTypes, h.cbUnpackedDataTypes);
    else if (ok && dataTypes && baseType)
        std::memcpy(t->pDataTypes, dataTypes, baseType);
    if (!ok) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        ReleaseSymbolData(p);
        return nullptr;
    }
    // The counts and sizes above already include the set, so the walks in BuildSymbolData run from
    // the image's records into these without a break.
    if (pSet) {
        if (pSet->cbSymbols) std::memcpy(t->pSymbols + baseSym, pSet->Symbols(), pSet->cbSymbols);
        if (pSet->cbDataTypes) std::memcpy(t->pDataTypes + baseType, pSet->DataTypes(), pSet->cbDataTypes);
    }

    if (!BuildSymbolData(p, imageHeader, symbols, dataTypes, pSet)) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, failed!");
        ReleaseSymbolData(p);
        return nullptr;
    }
    return p;
}

// Works on the copies in the table block, not on the caller's tables, which is why those
// parameters have no name. Types are indexed before symbols because IndexSymbols looks up the type
// of every symbol by name.
bool CZemWatchServerR0::BuildSymbolData(ZemSymbolData* p, const uint8_t* imageHeader, const uint8_t*, const uint8_t*,
                                        const ZemAdditionalSymbolSet* pSet)
{
    ZemSymbolTableBlock* t = p->pTables;
    // An additional set forces sorting: its records were merely appended, and duplicates are found
    // only among neighbours.
    const bool sort = pSet || (p->ext.dwOptions & kZemOptionSort);

    // Types by name, each record checked once here.
    const uint64_t typeEnd = WalkSymbolTable(t->pDataTypes, t->cbDataTypes, p->nDataTypes, false,
                                             &p->pTypesByName[0].pEntry, sizeof(ZemDataTypeRef));
    if (typeEnd > t->cbDataTypes) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs > m_nDataTSize!");
        return false;
    }
    // The records must fill the table exactly; bytes left over mean that count and size disagree.
    if (typeEnd != t->cbDataTypes) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs != m_nDataTSize!");
        return false;
    }

    // Duplicate names are resolved only with an additional set.
    if (!IndexDataTypes(p, "CZemWatchServerR0::AllocSymbolData", sort, pSet != nullptr, false)) return false;

    // Symbols, each record checked once here; the address tree keeps the first of overlapping ones.
    const uint64_t symEnd = WalkSymbolTable(t->pSymbols, t->cbSymbols, p->nSymbolArray, true,
                                            &p->pSymbolArray[0].pEntry, sizeof(ZemSymbolRef));
    if (symEnd > t->cbSymbols) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs > m_nSymSize!");
        return false;
    }
    if (symEnd != t->cbSymbols) {
        Log(kLogLevelError, "CZemWatchServerR0::AllocSymbolData, offs != m_nSymSize!");
        return false;
    }
    return IndexSymbols(p, sort, "CZemWatchServerR0::AllocSymbolData");
}

// Sorts the types by name, drops repeated ones, then builds the GUID array and the sorted member
// and method indexes. With resolve set, equal names must already be neighbours, complete types
// first. The merged flag changes only a log text, and fn only names the caller in the log.
bool CZemWatchServerR0::IndexDataTypes(ZemSymbolData* p, const char* fn, bool sort, bool resolve, bool merged)
{
    if (sort && p->nDataTypes > 1) std::sort(p->pTypesByName, p->pTypesByName + p->nDataTypes, TypeNameLess);
    if (resolve && p->nDataTypes) {
        ZemDataTypeRef* types = p->pTypesByName;
        // The first entry has no predecessor to complete it, so it is checked apart from the loop.
        if (TypeFlags(types[0].pEntry) & kTypeFlagIncomplete) {
            Log(kLogLevelError, "%s, incomplete%s data type '%s'", fn, merged ? "1" : "", TypeName(types[0].pEntry));
            return false;
        }
        // There is no step forward after a removal, since the next entry has moved into place j.
        // For A, A, B the second A goes at j = 1, then B is compared with A at the same j.
        for (uint32_t j = 1; j < p->nDataTypes;) {
            const uint8_t* cur = types[j].pEntry;
            const uint8_t* prev = types[j - 1].pEntry;
            if (!SameTypeName(cur, prev)) {
                if (TypeFlags(cur) & kTypeFlagIncomplete) {
                    Log(kLogLevelError, "%s, incomplete data type '%s'", fn, TypeName(cur));
                    return false;
                }
                ++j;
                continue;
            }
            const bool same = CompareDataTypeLayout(cur, prev) == 0;
            // An incomplete type with the GUID of its predecessor is only a declaration of it and
            // may go, although the layouts differ.
            const bool declared = (TypeFlags(cur) & kTypeFlagIncomplete) &&
                                  std::memcmp(GetDataTypeGuid(cur).bytes, GetDataTypeGuid(prev).bytes, 16) == 0;
            if (!same && !declared) {
                Log(kLogLevelError, "%s, different data type with same name '%s'", fn, TypeName(cur));
                return false;
            }
            // Closes the gap: with 5 types and j = 2, the 2 behind it move up. The record itself
            // stays in the table; just the reference to it goes.
            std::memmove(&types[j], &types[j + 1], sizeof(ZemDataTypeRef) * (p->nDataTypes - j - 1));
            --p->nDataTypes;
            // The stored table now holds records that the list does not, so Upload must gather the
            // types one by one instead of copying the table.
            p->bMerged = 1;
        }
    }

    // One pass: GUID array, "VARIANTTYPE", flagged types, index totals.
    uint64_t memberTotal = 0, methodTotal = 0;
    for (uint32_t i = 0; i < p->nDataTypes; ++i) {
        const uint8_t* e = p->pTypesByName[i].pEntry;
        p->ppTypesByGuid[i] = e;
        if (NamesEqualExact(TypeName(e), TypeNameLength(e), "VARIANTTYPE")) p->pVariantType = e;
        if (TypeFlags(e) & kTypeFlagCounted) {
            ++p->nFlaggedTypes;
            p->cbFlaggedTypes += EntryLength(e);
        }
        // Types with up to 3 members get no index and add nothing here: member counts 2, 5 and 4
        // make a total of 9. The filling loop must apply the same limit, or the totals will not
        // match.
        if (TypeSubItems(e) > 3) memberTotal += TypeSubItems(e);
        uint16_t methods = 0;
        TypeMethods(e, &methods);
        if (methods > 3) methodTotal += methods;
    }
    // Sorted after duplicates are gone, so the GUID array covers just the types that were kept.
    std::sort(p->ppTypesByGuid, p->ppTypesByGuid + p->nDataTypes, GuidLess);

    // Running out of memory here is no failure: the indexes are left out, ppMemberIndex stays null
    // and the build goes on.
    if (memberTotal) p->ppMemberIndexes = static_cast<const uint8_t**>(AllocSymbolMemory(8 * memberTotal));
    if (p->ppMemberIndexes) {
        uint64_t filled = 0;
        for (uint32_t i = 0; i < p->nDataTypes; ++i) {
            ZemDataTypeRef& ref = p->pTypesByName[i];
            const uint16_t n = TypeSubItems(ref.pEntry);
            if (n <= 3 || filled + n > memberTotal) continue;
            ref.ppMemberIndex = p->ppMemberIndexes + filled;
            // The table copy is the block's own: member hash words take the member's position.
            auto* m = const_cast<uint8_t*>(TypeFirstMember(ref.pEntry));
            for (uint16_t k = 0; k < n; ++k) {
                // Sorting the index loses the order of declaration; the number kept in the record
                // still gives it.
                StoreLe16(m + 8, k);
                ref.ppMemberIndex[k] = m;
                m += EntryLength(m);
            }
            std::sort(ref.ppMemberIndex, ref.ppMemberIndex + n, MemberNameLess);
            filled += n;
        }
        // Both passes read the same records, so any difference means a type was skipped or a count
        // changed between them.
        if (filled != memberTotal) {
            Log(kLogLevelError, "%s, offs != m_nDataTSize!", fn);
            return false;
        }
    }
    // As for the members, but the records are left unchanged, and nMethods is set only for types
    // that get an index.
    if (methodTotal) p->ppMethodIndexes = static_cast<const uint8_t**>(AllocSymbolMemory(8 * methodTotal));
    if (p->ppMethodIndexes) {
        uint64_t filled = 0;
        for (uint32_t i = 0; i < p->nDataTypes; ++i) {
            ZemDataTypeRef& ref = p->pTypesByName[i];
            uint16_t n = 0;
            const uint8_t* m = TypeMethods(ref.pEntry, &n);
            if (n <= 3 || filled + n > methodTotal) continue;
            ref.nMethods = n;
            ref.ppMethodIndex = p->ppMethodIndexes + filled;
            for (uint16_t k = 0; k < n; ++k) {
                ref.ppMethodIndex[k] = m;
                m += EntryLength(m);
            }
            std::sort(ref.ppMethodIndex, ref.ppMethodIndex + n, MethodNameLess);
            filled += n;
        }
        if (filled != methodTotal) {
            Log(kLogLevelError, "%s, offs != m_nDataTSize!", fn);
            return false;
        }
    }

    return true;
}

// The steps depend on their order: types are resolved first, the address tree is filled in table
// order, and only then are the symbols sorted by name. Earlier sorting would change which of two
// overlapping symbols the tree keeps.
bool CZemWatchServerR0::IndexSymbols(ZemSymbolData* p, bool sort, const char* fn)
{
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        ZemSymbolRef& s = p->pSymbolArray[i];
        s.pDType = FindDataTypeN(p, SymTypeName(s.pEntry), SymTypeLength(s.pEntry));
    }
    if (!CheckServable(p, fn)) return false;
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        ZemSymbolRef& s = p->pSymbolArray[i];
        ZemAddressTreeNode* node = p->pFreeAddressNodes;
        p->pFreeAddressNodes = reinterpret_cast<ZemAddressTreeNode*>(node->node.pLeft);
        // The node points to the record, not to the ZemSymbolRef, so the sort below can move the
        // references without upsetting the tree.
        node->pEntry = s.pEntry;
        // A refused node goes back to the head of the free list and serves the next symbol.
        if (!AvlInsert(&p->pAddressRoot, &node->node, p->pfnAddressCompare)) {
            node->node.pLeft = reinterpret_cast<AvlNode*>(p->pFreeAddressNodes);
            p->pFreeAddressNodes = node;
        }
    }
    if (sort && p->nSymbolArray >= 2)
        std::sort(p->pSymbolArray, p->pSymbolArray + p->nSymbolArray, [](const ZemSymbolRef& a, const ZemSymbolRef& b) {
            return CompareNames(SymName(a.pEntry), SymNameLength(a.pEntry), SymName(b.pEntry),
                                SymNameLength(b.pEntry)) < 0;
        });
    // Built after the sort, because sorting moves the ZemSymbolRef elements and a pointer taken to
    // one before would then name another symbol.
    if (!BuildDerivedTables(p)) return false;
    BuildJsonMemberPlans(*this, p);
    return true;
}

// Frees what hangs on the block and then the block itself, which must come last because the other
// pointers are read from it. Notification method blocks are not handled here; FreeSymbolData sees
// to them first.
void CZemWatchServerR0::ReleaseSymbolData(ZemSymbolData* p)
{
    if (ZemSymbolTableBlock* t = p->pTables) {
        // The tables are counted, so they outlive this block while another reference remains. The
        // persistent image is freed before the table block that holds its pointer.
        if (--t->nRefCount <= 0) {
            FreeSymbolMemory(t->pPersistentImage);
            FreeSymbolMemory(t);
        }
    }
    FreePersistentDerefRecords(p);
    FreeDerivedTables(p);
    FreeSymbolMemory(p->ppMemberIndexes);
    FreeSymbolMemory(p->ppMethodIndexes);
    FreeSymbolMemory(p->pSetTables);
    FreeSymbolMemory(p);
}

// Accepts null. Pointer and flag are cleared along with the memory, so a second pass over the same
// pools finds nothing more to free.
void FreePoolMethodBlocks(ZemSymbolData* p)
{
    // Notification method blocks belong to the entries that still hold them.
    for (uint32_t k = 0; p && k < kZemDynPools; ++k) {
        if (!p->pPoolEntries[k]) continue;
        for (uint32_t i = 0; i < p->nPoolCapacity[k]; ++i) {
            ZemDynSymbolArrayEntry& e = p->pPoolEntries[k][i];
            if (e.refCnt && (e.flags & kDynFlagNotifyMethods)) {
                FreeNotificationMethodBlock(e.pMethodBlock);
                e.pMethodBlock = nullptr;
                e.flags &= ~kDynFlagNotifyMethods;
            }
        }
    }
}

// The order matters: method blocks are found through the pool entries, and the pools through the
// block, so each must be dealt with before its holder goes. Null, or a pointer to null, is
// ignored.
void CZemWatchServerR0::FreeSymbolData(ZemSymbolData** ppData)
{
    if (!ppData || !*ppData) return;
    FreePoolMethodBlocks(*ppData);
    ReturnDynSymbolPools(*ppData);
    ReleaseSymbolData(*ppData);
    *ppData = nullptr;
}

// Forgets the static indexes as well: with m_nStaticSymbols at 0, the next AllocSymbolBlock
// reserves no slots for old ones. Without symbol data nothing is touched, not even the counters.
void CZemWatchServerR0::ResetSymbolData()
{
    if (!m_pSymData) return;
    m_pSymData->listFreeDynSymbol.Init();
    FreeSymbolData(&m_pSymData);
    m_nStaticSymbols = 0;
    m_nOrphanDynSymbols = 0;
    m_listOrphanDynSymbols.Init();
}

// Data that is present but not yet installed counts as none, so handle reads and writes are
// refused until bInstalled is set.
bool CZemWatchServerR0::HasSymbolData()
{
    return m_pSymData && m_pSymData->bInstalled;
}

uint32_t CZemWatchServerR0::GetSymbolCount(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->nSymbols : 0;
}

// Counts the records stored in the table. After a merge this exceeds nDataTypes: with 10 stored
// and 2 dropped as duplicates it still gives 10.
uint32_t CZemWatchServerR0::GetDataTypeCount(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->nDataTypes : 0;
}

uint32_t CZemWatchServerR0::GetSymbolTableSize(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->cbSymbols : 0;
}

// Likewise the size of the stored table, dropped duplicates included.
uint32_t CZemWatchServerR0::GetDataTypeTableSize(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->cbDataTypes : 0;
}

// Points into the table block, so it is valid only while a reference keeps that block alive.
const uint8_t* CZemWatchServerR0::GetSymbolTable(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->pSymbols : nullptr;
}

const uint8_t* CZemWatchServerR0::GetDataTypeTable(ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? p->pTables->pDataTypes : nullptr;
}
