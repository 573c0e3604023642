// The tables a symbol-data block derives from its symbols and types: the variant list, the interface
// table and the pointer table (the persistent image has a file of its own). Each comes from walking the
// symbols and, through their types, their members and array elements.
#include <cstring>
#include "platform/Unknown.h"
#include "symbols/CollectVariantMembers.h"
#include "symbols/SymbolFlags.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemDerivedTables.h"
#include "symbols/ZemSymbolImage.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemberPlan.h"

namespace {

// Walks the symbols of a block and, through their types, nested members and array elements, and
// records where variants, interface pointers and plain pointers lie. BuildDerivedTables collects
// variants in one pass into a growing list, then runs the interface and pointer walks twice
// through FillDerivedTable, once to count and once to fill. A DerivedCursor carries the count,
// nesting depth and visit budget through the mutually recursive walks. ReleaseInterfacePointers
// and ClearPlcVariants later use the tables to find live values in PLC memory, so they must run
// before FreeDerivedTables drops them.
constexpr uint16_t kSymInterface = 0x0010;
constexpr uint32_t kSymExtPointer = 0x0008;
constexpr uint32_t kSymExtVariant = 0x0010;
constexpr uint32_t kTypeInterfaces = 0x00000400;
constexpr uint32_t kTypePointers = 0x08000000;
constexpr uint32_t kOptionPointerTable = 0x40;

bool Named(const uint8_t* t, const char* name)
{
    // The null test lets callers pass the result of a failed type lookup directly.
    return t && NamesEqualExact(TypeName(t), TypeNameLength(t), name);
}

// Size a pointer of type t points to: 1 for PVOID, else the size of the type it names, 0 when unknown.
uint32_t PointedSize(ZemSymbolData* p, const uint8_t* t)
{
    // PVOID names no target type, so it is settled before the lookup and counts as pointing to
    // single bytes.
    if (Named(t, "PVOID")) return 1;
    const uint8_t* target = FindDataTypeN(p, TypeTypeName(t), TypeTypeLength(t));
    return target ? TypeSize(target) : 0;
}

// Calls fn(member flags, member type or null, offset) for each member the walks do not skip.
template <class Fn>
void ForEachMember(ZemSymbolData* p, const uint8_t* t, uint64_t offset, Fn fn)
{
    // Member entries lie back to back with varying lengths, so the step to the next one is the
    // entry's own length. It must also be taken for skipped members, which is why it sits in the
    // loop header.
    const uint8_t* m = TypeFirstMember(t);
    for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
        if (TypeFlags(m) & kMemberSkipped) continue;
        // The type is looked up by name and may be null; callbacks have to test it. The offset
        // handed on is the parent's start plus the member's own: a member at 8 in a structure at
        // 100 is reported at 108.
        fn(TypeFlags(m), FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m)), offset + TypeOffset(m));
    }
}

// Appends variant records to the block's list; false once an allocation failed.
struct VariantListSink {
    CZemWatchServerR0* server;
    ZemVariantList* list;
    bool failed = false;

    static bool Add(void* ctx, uint32_t group, uint64_t offset, bool persistent, const char* path, uint32_t length)
    {
        // Static with a context pointer so that it can serve as the callback of
        // CollectVariantMembers as well as be called directly. A false return means an allocation
        // failed; failed keeps that fact for the loop in BuildDerivedTables.
        auto* self = static_cast<VariantListSink*>(ctx);
        // A record stores 32 bits of offset. A variant beyond that range is passed over and the
        // walk goes on, since this is no failure.
        if (offset > UINT32_MAX) return true;
        ZemVariantList* list = self->list;
        if (list->nCount == list->nCapacity) {
            // Capacity runs 16, 32, 64 and so on. The new array is obtained and filled before the
            // old one is freed, so a failed allocation leaves the list intact for
            // FreeDerivedTables.
            const uint32_t cap = list->nCapacity ? 2 * list->nCapacity : 16;
            auto** grown = static_cast<uint8_t**>(self->server->AllocSymbolMemory(uint64_t(cap) * sizeof(uint8_t*)));
            if (!grown) return !(self->failed = true);
            if (list->nCount) std::memcpy(grown, list->ppRecords, list->nCount * sizeof(uint8_t*));
            self->server->FreeSymbolMemory(list->ppRecords);
            list->ppRecords = grown;
            list->nCapacity = cap;
        }
        // Adding 4 and clearing the low two bits leaves room for at least one terminating zero and
        // keeps the size a multiple of 4: a path of 3 characters takes 4 bytes, one of 4 takes 8,
        // one of 5 takes 8.
        const uint32_t size = kZemVariantRecordFixed + ((length + 4) & ~3u);
        auto* r = static_cast<uint8_t*>(self->server->AllocSymbolMemory(size));
        if (!r) return !(self->failed = true);
        // Clearing the whole record supplies the terminator and padding after the path, which is
        // copied without one.
        std::memset(r, 0, size);
        StoreLe32(r, size);
        StoreLe32(r + 4, group);
        StoreLe32(r + 8, uint32_t(offset));
        StoreLe16(r + 12, persistent ? kZemVariantRecordPersistent : 0);
        StoreLe16(r + 14, uint16_t(length));
        std::memcpy(r + kZemVariantRecordFixed, path, length);
        // The count goes up once the record is complete, so cleanup never meets a half-built
        // entry.
        list->ppRecords[list->nCount++] = r;
        return true;
    }
};

} // namespace

// Counts when the table is null; else fills the entry at the count's position.
struct CZemWatchServerR0::DerivedCursor {
    // Keeps rising when the table is full or null, so both passes of FillDerivedTable count alike.
    uint64_t count = 0;
    uint64_t room = 0;
    // Total over the whole walk, not per symbol. It bounds the time spent on large or deeply
    // nested arrays, which the depth limit alone would not do.
    uint64_t visits = 0;
    ZemInterfaceEntry* interfaces = nullptr;
    ZemPointerRecord* pointers = nullptr;
    uint32_t depth = 0;

    // Raises the depth for the lifetime of one call and lowers it in the destructor, so the early
    // returns in the walks cannot leave it too high.
    struct Nest {
        DerivedCursor& c;
        explicit Nest(DerivedCursor& cursor) : c(cursor) { ++c.depth; }
        ~Nest() { --c.depth; }
    };

    void Interface(uint32_t group, uint64_t offset)
    {
        // Entries hold 32-bit offsets. The test comes before the count, so a dropped position is
        // missing from both passes and the table has no gap.
        if (offset > UINT32_MAX) return;
        if (interfaces && count < room) interfaces[count] = {group, uint32_t(offset)};
        ++count;
    }
    // One more element or member looked at; false once the walk went past its limit.
    bool Visit() { return ++visits <= kZemDerivedWalkLimit; }
    // Reaching the limit exactly is still allowed; it takes one further Visit to make a walk count
    // as cut off.
    bool Over() const { return visits > kZemDerivedWalkLimit; }
    void Set(ZemInterfaceEntry* t) { interfaces = t; }
    void Set(ZemPointerRecord* t) { pointers = t; }
    void Pointer(const uint8_t* sym, uint64_t offset, uint32_t size)
    {
        if (offset > UINT32_MAX) return;
        if (pointers && count < room) {
            std::memset(&pointers[count], 0, sizeof(ZemPointerRecord));
            pointers[count].pSymEntry = sym;
            pointers[count].offset = uint32_t(offset);
            pointers[count].cbTarget = size;
        }
        ++count;
    }
};

// Handles one dimension per call and recurses until the last, where the elements lie. With strides
// of 12 and 4 in a 2 by 3 array, element [1][2] is reached at offset + 12 + 8. Callers start with
// dim 0 for the whole array.
void CZemWatchServerR0::ListInterfaceArrayItems(const uint8_t* a, uint32_t dim, ZemSymbolData* p, uint32_t group,
                                                uint64_t offset, DerivedCursor& c)
{
    const uint8_t* e = FindDataTypeN(p, TypeTypeName(a), TypeTypeLength(a));
    // Arrays of pointers are left out here, since the table is for interface pointers held in the
    // elements themselves.
    if (!e || StartsWith(TypeName(e), TypeNameLength(e), "POINTER TO ") || !ArrayElementCount(a)) return;
    const uint64_t stride = ArrayElementStride(a, dim);
    const bool last = dim + 1u == TypeDimensions(a);
    const bool structured = TypeDimensions(e) || TypeSubItems(e);
    // Visit stands after the bound so that just real steps are charged. Steps of outer dimensions
    // count too: a 2 by 3 array costs 2 + 6 = 8 visits. Once the limit is passed, the enclosing
    // loops stop at their next test as well.
    for (uint32_t i = 0; i < TypeElementCount(a, dim) && c.Visit(); ++i) {
        if (!last)
            ListInterfaceArrayItems(a, dim + 1, p, group, offset + i * stride, c);
        else if (structured)
            ListInterfaceSubItems(e, p, group, offset + i * stride, c);
        else
            c.Interface(group, offset + i * stride);
    }
}

void CZemWatchServerR0::ListInterfaceSubItems(const uint8_t* t, ZemSymbolData* p, uint32_t group, uint64_t offset,
                                              DerivedCursor& c)
{
    // A type holding itself stops at the nesting limit.
    DerivedCursor::Nest nest(c);
    if (!t || c.depth > kMaxTypeNesting) return;
    if (TypeDimensions(t)) return ListInterfaceArrayItems(t, 0, p, group, offset, c);
    ForEachMember(p, t, offset, [&](uint32_t mf, const uint8_t* u, uint64_t at) {
        // This return leaves just the callback, so ForEachMember still steps through the remaining
        // members, but they do no further work.
        if (!c.Visit()) return;
        // The flag on the member means the member itself is an interface or an array of them; the
        // flag on its type means they lie deeper inside. An interface member is listed even when
        // its type is not found.
        if (mf & kTypeInterfaces) {
            if (u && TypeDimensions(u))
                ListInterfaceArrayItems(u, 0, p, group, at, c);
            else
                c.Interface(group, at);
        } else if (u && (TypeFlags(u) & kTypeInterfaces)) {
            ListInterfaceSubItems(u, p, group, at, c);
        }
    });
}

uint64_t CZemWatchServerR0::CountInterfaceArrayItems(const uint8_t* a, uint32_t dim, ZemSymbolData* p)
{
    // A cursor without a table makes the walk a pure count. Group and offset are 0 because no
    // position is stored.
    DerivedCursor c;
    if (a && p && dim < TypeDimensions(a)) ListInterfaceArrayItems(a, dim, p, 0, 0, c);
    return c.count;
}

uint64_t CZemWatchServerR0::CountInterfaceSubItems(const uint8_t* t, ZemSymbolData* p)
{
    DerivedCursor c;
    if (p) ListInterfaceSubItems(t, p, 0, 0, c);
    return c.count;
}

// Follows the dimensions as ListInterfaceArrayItems does, but hands every last-dimension element
// to ListPointerSubItems, which decides whether it is a pointer or a structure to enter.
void CZemWatchServerR0::ListPointerArrayItems(ZemSymbolData* p, const uint8_t* sym, const uint8_t* a, uint32_t dim,
                                              uint64_t offset, DerivedCursor& c)
{
    const uint8_t* e = FindDataTypeN(p, TypeTypeName(a), TypeTypeLength(a));
    if (!e || !ArrayElementCount(a)) return;
    // Elements that neither are nor hold pointers are not walked one by one.
    const char* en = TypeName(e);
    const uint16_t el = TypeNameLength(e);
    // Without this early exit a large array of plain values would use up visits and could cost the
    // block its pointer table.
    if (!TypeDimensions(e) && !(TypeFlags(e) & kTypePointers) && !IsIndirectTypeText(en, el) && !Named(e, "PVOID"))
        return;
    const uint64_t stride = ArrayElementStride(a, dim);
    const bool last = dim + 1u == TypeDimensions(a);
    for (uint32_t i = 0; i < TypeElementCount(a, dim) && c.Visit(); ++i) {
        if (last)
            ListPointerSubItems(p, sym, e, offset + i * stride, c);
        else
            ListPointerArrayItems(p, sym, a, dim + 1, offset + i * stride, c);
    }
}

void CZemWatchServerR0::ListPointerSubItems(ZemSymbolData* p, const uint8_t* sym, const uint8_t* t, uint64_t offset,
                                            DerivedCursor& c)
{
    // A type holding itself stops at the nesting limit.
    DerivedCursor::Nest nest(c);
    if (!t || c.depth > kMaxTypeNesting) return;
    if (TypeDimensions(t)) return ListPointerArrayItems(p, sym, t, 0, offset, c);
    // A type without members is a leaf: it yields a record if its name reads as an indirect type
    // or is PVOID, and nothing otherwise.
    if (!TypeSubItems(t)) {
        const char* n = TypeName(t);
        const uint16_t len = TypeNameLength(t);
        if (IsIndirectTypeText(n, len) || Named(t, "PVOID"))
            c.Pointer(sym, offset, PointedSize(p, t));
        return;
    }
    ForEachMember(p, t, offset, [&](uint32_t mf, const uint8_t* u, uint64_t at) {
        if (!c.Visit()) return;
        // Unlike the interface walk, a pointer member whose type is not found gets no record,
        // since its target size comes from that type.
        if (mf & kTypePointers) {
            if (u && TypeDimensions(u))
                ListPointerArrayItems(p, sym, u, 0, at, c);
            else if (u)
                c.Pointer(sym, at, PointedSize(p, u));
        } else if (u && (TypeFlags(u) & kTypePointers)) {
            ListPointerSubItems(p, sym, u, at, c);
        }
    });
}

// Counts with the walk, allocates, fills with the same walk; false leaves the table out.
template <class Entry, class Walk>
bool CZemWatchServerR0::FillDerivedTable(Walk walk, Entry** ppTable, uint32_t* pCount)
{
    DerivedCursor count;
    walk(count);
    // An empty table is not allocated, and a walk that was cut off is rejected rather than filled
    // in part. Dividing the limit by the entry size keeps the multiplication below from
    // overflowing and the count within what may be allocated.
    if (!count.count || count.Over() || count.count > kZemSymbolDataLimit / sizeof(Entry)) return false;
    auto* table = static_cast<Entry*>(AllocSymbolMemory(count.count * sizeof(Entry)));
    if (!table) return false;
    // A fresh cursor starts count, visits and depth at zero, so the second walk takes the same
    // path. Nothing may change the symbols or types between the two.
    DerivedCursor fill;
    fill.Set(table);
    fill.room = count.count;
    walk(fill);
    *ppTable = table;
    *pCount = uint32_t(count.count);
    return true;
}

// False is returned just when the persistent image fails. Variant, interface and pointer tables
// that cannot be built are simply absent, so their users have to test for null.
bool CZemWatchServerR0::BuildDerivedTables(ZemSymbolData* p)
{
    // The variant list, complete after one pass; its paths are built in the member name buffer.
    auto* list = static_cast<ZemVariantList*>(AllocSymbolMemory(sizeof(ZemVariantList)));
    if (list) {
        std::memset(list, 0, sizeof *list);
        VariantListSink sink{this, list};
        // One budget for all symbols together; CollectVariantMembers receives its address with
        // each visit.
        uint64_t budget = kZemDerivedWalkLimit;
        for (uint32_t i = 0; i < p->nSymbolArray && !sink.failed; ++i) {
            const ZemSymbolRef& s = p->pSymbolArray[i];
            const uint8_t* t = s.pDType;
            const bool persistent = (SymFlags(s.pEntry) & kSymFlagPersistent) || (t && (TypeFlags(t) & kTypeFlagPersistent));
            const uint32_t ext = GetSymbolExtFlags(s.pEntry);
            // Rebuilt for each symbol over the same buffer, which is possible because Add copies
            // the path into the record.
            VariantPath path{p->szMemberNameBuffer, sizeof p->szMemberNameBuffer};
            path.Set(SymName(s.pEntry), SymNameLength(s.pEntry));
            const VariantVisit visit{p, VariantListSink::Add, &sink, &budget};
            // A symbol that is itself a variant gives one record under its own name, or one walk
            // over its elements if it is an array. Otherwise the symbol is searched when its type
            // is flagged as containing variants.
            if (ext & kSymExtVariant) {
                if (t && TypeDimensions(t))
                    CollectVariantMembers(visit, t, SymGroup(s.pEntry), SymOffset(s.pEntry), persistent, path);
                else if (path.fits)
                    VariantListSink::Add(&sink, SymGroup(s.pEntry), SymOffset(s.pEntry), persistent, path.text,
                                         path.length);
            } else if (t && (TypeFlags(t) & kTypeFlagVariants)) {
                CollectVariantMembers(visit, t, SymGroup(s.pEntry), SymOffset(s.pEntry), persistent, path);
            }
        }
        p->szMemberNameBuffer[0] = 0;
        // A budget at zero counts as an incomplete walk.
        if (!budget) sink.failed = true;
        // Attached before the failure test, because FreeDerivedTables reaches the list and its
        // records through the block.
        p->pVariantList = list;
        // A list that could not be completed is left out whole.
        if (sink.failed) FreeDerivedTables(p);
    }

    // A merged block shares its table block, and with it the image of the tables' own symbols.
    if (p->pTables->nRefCount == 1 && !BuildPersistentImage(p)) return false;

    // Interface table: count, then fill with the same decisions.
    auto interfaces = [&](DerivedCursor& c) {
        for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
            const ZemSymbolRef& s = p->pSymbolArray[i];
            const uint8_t* t = s.pDType;
            // The symbol's own flag is tested first, as with members. Offsets here start at the
            // symbol's offset in its group, so the entries can later go straight to GetDataPtr.
            if (SymFlags(s.pEntry) & kSymInterface) {
                if (t && TypeDimensions(t))
                    ListInterfaceArrayItems(t, 0, p, SymGroup(s.pEntry), SymOffset(s.pEntry), c);
                else
                    c.Interface(SymGroup(s.pEntry), SymOffset(s.pEntry));
            } else if (t && (TypeFlags(t) & kTypeInterfaces)) {
                ListInterfaceSubItems(t, p, SymGroup(s.pEntry), SymOffset(s.pEntry), c);
            }
        }
    };
    ZemInterfaceEntry* interfaceTable = nullptr;
    if (FillDerivedTable(interfaces, &interfaceTable, &p->nInterfaces)) p->pInterfaceTable = interfaceTable;

    // Pointer table, only when the download asks for it.
    if (!(p->ext.dwOptions & kOptionPointerTable)) return true;
    auto pointers = [&](DerivedCursor& c) {
        for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
            const ZemSymbolRef& s = p->pSymbolArray[i];
            const uint8_t* t = s.pDType;
            // Pointer offsets start at 0 and are relative to the symbol, whose entry is stored in
            // the record instead of a group.
            if (GetSymbolExtFlags(s.pEntry) & kSymExtPointer) {
                if (t && TypeDimensions(t))
                    ListPointerArrayItems(p, s.pEntry, t, 0, 0, c);
                else if (t)
                    c.Pointer(s.pEntry, 0, PointedSize(p, t));
            } else if (t && (TypeFlags(t) & kTypePointers)) {
                ListPointerSubItems(p, s.pEntry, t, 0, c);
            }
        }
    };
    ZemPointerRecord* pointerTable = nullptr;
    if (FillDerivedTable(pointers, &pointerTable, &p->nPointers)) p->pPointerTable = pointerTable;
    return true;
}

// Pointers are nulled and counts zeroed as things are freed, so the block stays usable without
// tables. BuildDerivedTables relies on this when it drops an incomplete variant list midway.
void CZemWatchServerR0::FreeDerivedTables(ZemSymbolData* p)
{
    FreeJsonMemberPlans(*this, p);
    if (auto* list = static_cast<ZemVariantList*>(p->pVariantList)) {
        // Records go first, then the array that points to them, then the list itself.
        for (uint32_t i = 0; i < list->nCount; ++i) FreeSymbolMemory(list->ppRecords[i]);
        FreeSymbolMemory(list->ppRecords);
        FreeSymbolMemory(list);
        p->pVariantList = nullptr;
    }
    FreeSymbolMemory(p->pInterfaceTable);
    p->pInterfaceTable = nullptr;
    p->nInterfaces = 0;
    FreeSymbolMemory(p->pPointerTable);
    p->pPointerTable = nullptr;
    p->nPointers = 0;
}

void CZemWatchServerR0::ReleaseInterfacePointers(bool clear)
{
    ZemSymbolData* p = m_pSymData;
    if (!p || !p->pInterfaceTable) return;
    const auto* table = static_cast<const ZemInterfaceEntry*>(p->pInterfaceTable);
    for (uint32_t i = 0; i < p->nInterfaces; ++i) {
        // Passed in as the wanted size and checked afterwards as the size available; a slot with
        // less than a whole pointer is passed over.
        uint32_t size = 8;
        auto* slot = static_cast<uint8_t*>(GetDataPtr(table[i].iGroup, table[i].iOffs, &size, nullptr));
        if (!slot || size < 8) continue;
        // PLC memory need not align the pointer.
        IQvUnknown* itf = nullptr;
        std::memcpy(&itf, slot, sizeof itf);
        if (!itf) continue;
        itf->Release();
        // With clear set, a second call finds null and skips the slot, so the reference is not
        // given back twice. Without it the old address stays in PLC memory and must not be used
        // again.
        if (clear) std::memset(slot, 0, sizeof itf);
    }
}

void CZemWatchServerR0::ClearPlcVariants()
{
    ZemSymbolData* p = m_pSymData;
    const auto* list = p ? static_cast<const ZemVariantList*>(p->pVariantList) : nullptr;
    if (!list) return;
    for (uint32_t i = 0; i < list->nCount; ++i) {
        const uint8_t* r = list->ppRecords[i];
        // Reset for each record, because GetDataPtr can change it.
        uint32_t size = kZemVariantSize;
        auto* v = static_cast<CZemVariant*>(GetDataPtr(VariantRecordGroup(r), VariantRecordOffset(r), &size, nullptr));
        // The deep clear: variants nested in the value own storage too.
        if (v && size >= kZemVariantSize) ClearVariant(v);
    }
}
