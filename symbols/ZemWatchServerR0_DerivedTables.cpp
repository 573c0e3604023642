// The tables a symbol-data block derives from its symbols and types: the variant list, the interface
// table and the pointer table (the persistent image has a file of its own). Each comes from walking the
// symbols and, through their types, their members and array elements.
#include <cstdio>
#include <cstring>
#include "platform/Unknown.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemDerivedTables.h"
#include "symbols/ZemSymbolImage.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint16_t kSymPersistent = 0x0001;
constexpr uint16_t kSymInterface = 0x0010;
constexpr uint32_t kSymExtPointer = 0x0008;
constexpr uint32_t kSymExtVariant = 0x0010;
constexpr uint32_t kTypePersistent = 0x00000100;
constexpr uint32_t kTypeInterfaces = 0x00000400;
constexpr uint32_t kTypePointers = 0x08000000;
constexpr uint32_t kTypeVariants = 0x40000000;
constexpr uint32_t kMemberSkipped = 0x20000 | 0x40;
constexpr uint32_t kOptionPointerTable = 0x40;
constexpr uint32_t kMaxDims = 64;

bool StartsWith(const char* s, size_t n, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(s, prefix, k) == 0;
}

bool Named(const uint8_t* t, const char* name)
{
    return t && NamesEqualExact(TypeName(t), TypeNameLength(t), name);
}

// Elements of an array type; 0 (nothing walked) when a count is 0, the dimensions are too many, or the
// elements would take less than a byte each.
uint64_t ElementCount(const uint8_t* a)
{
    const uint16_t dims = TypeDimensions(a);
    if (!dims || dims > kMaxDims) return 0;
    uint64_t n = 1;
    for (uint32_t d = 0; d < dims && n; ++d) {
        n *= TypeElementCount(a, d);
        if (n > TypeSize(a)) return 0;
    }
    return n;
}

// Stride of dimension k: the size divided by the counts of dimensions 0 to k.
uint64_t Stride(const uint8_t* a, uint32_t k)
{
    uint64_t n = 1;
    for (uint32_t d = 0; d <= k; ++d)
        if (TypeElementCount(a, d)) n *= TypeElementCount(a, d);
    return TypeSize(a) / n;
}

// Size a pointer of type t points to: 1 for PVOID, else the size of the type it names, 0 when unknown.
uint32_t PointedSize(ZemSymbolData* p, const uint8_t* t)
{
    if (Named(t, "PVOID")) return 1;
    const uint8_t* target = FindDataTypeN(p, TypeTypeName(t), TypeTypeLength(t));
    return target ? TypeSize(target) : 0;
}

// Calls fn(member flags, member type or null, offset) for each member the walks do not skip.
template <class Fn>
void ForEachMember(ZemSymbolData* p, const uint8_t* t, uint64_t offset, Fn fn)
{
    const uint8_t* m = TypeFirstMember(t);
    for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
        if (TypeFlags(m) & kMemberSkipped) continue;
        fn(TypeFlags(m), FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m)), offset + TypeOffset(m));
    }
}

// Collects the variant records of values in the block's member name buffer, which holds the path so far.
class VariantCollector {
public:
    VariantCollector(CZemWatchServerR0* s, ZemSymbolData* p, ZemVariantList* list) : m_s(s), m_p(p), m_list(list) {}

    bool Failed() const { return m_failed; }

    void Start(const uint8_t* sym)
    {
        const uint16_t n = SymNameLength(sym);
        m_length = n < sizeof m_p->szMemberNameBuffer ? n : 0;
        m_fits = n < sizeof m_p->szMemberNameBuffer;
        if (m_fits) std::memcpy(m_p->szMemberNameBuffer, SymName(sym), n);
        m_p->szMemberNameBuffer[m_length] = 0;
    }

    // One record for the value at group:offset under the current path.
    void Add(uint32_t group, uint64_t offset, bool persistent)
    {
        // A path that does not fit the buffer, or an offset beyond 32 bits, gives no record.
        if (!m_fits || offset > UINT32_MAX || m_failed) return;
        const uint32_t length = kZemVariantRecordFixed + ((m_length + 4) & ~3u);
        if (m_list->nCount == m_list->nCapacity) {
            const uint32_t cap = m_list->nCapacity ? 2 * m_list->nCapacity : 16;
            auto** grown = static_cast<uint8_t**>(m_s->AllocSymbolMemory(uint64_t(cap) * sizeof(uint8_t*)));
            if (!grown) {
                m_failed = true;
                return;
            }
            if (m_list->nCount) std::memcpy(grown, m_list->ppRecords, m_list->nCount * sizeof(uint8_t*));
            m_s->FreeSymbolMemory(m_list->ppRecords);
            m_list->ppRecords = grown;
            m_list->nCapacity = cap;
        }
        auto* r = static_cast<uint8_t*>(m_s->AllocSymbolMemory(length));
        if (!r) {
            m_failed = true;
            return;
        }
        std::memset(r, 0, length);
        StoreLe32(r, length);
        StoreLe32(r + 4, group);
        StoreLe32(r + 8, uint32_t(offset));
        StoreLe16(r + 12, persistent ? kZemVariantRecordPersistent : 0);
        StoreLe16(r + 14, uint16_t(m_length));
        std::memcpy(r + kZemVariantRecordFixed, m_p->szMemberNameBuffer, m_length);
        m_list->ppRecords[m_list->nCount++] = r;
    }

    void Members(const uint8_t* t, uint32_t group, uint64_t offset, bool persistent, uint32_t depth)
    {
        if (!t || depth > kMaxTypeNesting) return;
        if (TypeDimensions(t)) return Array(t, group, offset, persistent, depth);
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
            const uint32_t mf = TypeFlags(m);
            if (mf & kMemberSkipped) continue;
            const uint8_t* u = FindDataTypeN(m_p, TypeTypeName(m), TypeTypeLength(m));
            if (!(mf & kTypeVariants) && !(u && (TypeFlags(u) & kTypeVariants))) continue;
            const Mark mark = Append(".", TypeName(m), TypeNameLength(m));
            const bool pm = persistent || (mf & kTypePersistent);
            if (mf & kTypeVariants) {
                if (u && TypeDimensions(u))
                    Array(u, group, offset + TypeOffset(m), pm, depth + 1);
                else
                    Add(group, offset + TypeOffset(m), pm);
            } else {
                Members(u, group, offset + TypeOffset(m), pm, depth + 1);
            }
            CutBack(mark);
        }
    }

    void Array(const uint8_t* a, uint32_t group, uint64_t offset, bool persistent, uint32_t depth)
    {
        const uint8_t* e = FindDataTypeN(m_p, TypeTypeName(a), TypeTypeLength(a));
        // Only elements that are or hold variants give records.
        if (!e || depth > kMaxTypeNesting || !ElementCount(a)) return;
        if (!(TypeFlags(e) & kTypeVariants) && e != m_p->pVariantType) return;
        Dimension(a, e, 0, group, offset, persistent, depth);
    }

private:
    struct Mark {
        uint32_t length;
        bool fits;
    };

    Mark Append(const char* lead, const char* text, size_t n)
    {
        const Mark mark{m_length, m_fits};
        const size_t k = std::strlen(lead);
        if (m_fits && m_length + k + n < sizeof m_p->szMemberNameBuffer) {
            std::memcpy(m_p->szMemberNameBuffer + m_length, lead, k);
            std::memcpy(m_p->szMemberNameBuffer + m_length + k, text, n);
            m_length += uint32_t(k + n);
            m_p->szMemberNameBuffer[m_length] = 0;
        } else {
            m_fits = false;
        }
        return mark;
    }

    void CutBack(const Mark& mark)
    {
        m_length = mark.length;
        m_fits = mark.fits;
        m_p->szMemberNameBuffer[m_length] = 0;
    }

    void Dimension(const uint8_t* a, const uint8_t* e, uint32_t k, uint32_t group, uint64_t offset, bool persistent,
                   uint32_t depth)
    {
        const uint32_t count = TypeElementCount(a, k);
        const int32_t lower = int32_t(LoadLe32(TypeArrayInfo(a) + 8 * k));
        const uint64_t stride = Stride(a, k);
        const bool last = k + 1u == TypeDimensions(a);
        for (uint32_t i = 0; i < count && !m_failed; ++i) {
            char index[16];
            const int w = std::snprintf(index, sizeof index, "%d", int32_t(uint32_t(lower) + i));
            Mark mark = Append(k ? "," : "[", index, size_t(w));
            if (last) {
                const Mark close = Append("]", "", 0);
                if (e == m_p->pVariantType)
                    Add(group, offset + i * stride, persistent);
                else
                    Members(e, group, offset + i * stride, persistent, depth + 1);
                CutBack(close);
            } else {
                Dimension(a, e, k + 1, group, offset + i * stride, persistent, depth);
            }
            CutBack(mark);
        }
    }

    CZemWatchServerR0* m_s;
    ZemSymbolData* m_p;
    ZemVariantList* m_list;
    uint32_t m_length = 0;
    bool m_fits = true;
    bool m_failed = false;
};

} // namespace

// Counts when the table is null; else fills the entry at the count's position.
struct CZemWatchServerR0::DerivedCursor {
    uint64_t count = 0;
    uint64_t room = 0;
    ZemInterfaceEntry* interfaces = nullptr;
    ZemPointerRecord* pointers = nullptr;
    uint32_t depth = 0;

    struct Nest {
        DerivedCursor& c;
        explicit Nest(DerivedCursor& cursor) : c(cursor) { ++c.depth; }
        ~Nest() { --c.depth; }
    };

    void Interface(uint32_t group, uint64_t offset)
    {
        if (offset > UINT32_MAX) return;
        if (interfaces && count < room) interfaces[count] = {group, uint32_t(offset)};
        ++count;
    }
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

void CZemWatchServerR0::ListInterfaceArrayItems(const uint8_t* a, uint32_t dim, ZemSymbolData* p, uint32_t group,
                                                uint64_t offset, DerivedCursor& c)
{
    const uint8_t* e = FindDataTypeN(p, TypeTypeName(a), TypeTypeLength(a));
    if (!e || StartsWith(TypeName(e), TypeNameLength(e), "POINTER TO ") || !ElementCount(a)) return;
    const uint64_t stride = Stride(a, dim);
    const bool last = dim + 1u == TypeDimensions(a);
    const bool structured = TypeDimensions(e) || TypeSubItems(e);
    for (uint32_t i = 0; i < TypeElementCount(a, dim); ++i) {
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

void CZemWatchServerR0::ListPointerArrayItems(ZemSymbolData* p, const uint8_t* sym, const uint8_t* a, uint32_t dim,
                                              uint64_t offset, DerivedCursor& c)
{
    const uint8_t* e = FindDataTypeN(p, TypeTypeName(a), TypeTypeLength(a));
    if (!e || !ElementCount(a)) return;
    // Elements that neither are nor hold pointers are not walked one by one.
    const char* en = TypeName(e);
    const uint16_t el = TypeNameLength(e);
    if (!TypeDimensions(e) && !(TypeFlags(e) & kTypePointers) && !StartsWith(en, el, "POINTER TO ") &&
        !StartsWith(en, el, "REFERENCE TO ") && !Named(e, "PVOID"))
        return;
    const uint64_t stride = Stride(a, dim);
    const bool last = dim + 1u == TypeDimensions(a);
    for (uint32_t i = 0; i < TypeElementCount(a, dim); ++i) {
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
    if (!TypeSubItems(t)) {
        const char* n = TypeName(t);
        const uint16_t len = TypeNameLength(t);
        if (StartsWith(n, len, "POINTER TO ") || StartsWith(n, len, "REFERENCE TO ") || Named(t, "PVOID"))
            c.Pointer(sym, offset, PointedSize(p, t));
        return;
    }
    ForEachMember(p, t, offset, [&](uint32_t mf, const uint8_t* u, uint64_t at) {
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
    if (!count.count || count.count > UINT32_MAX) return false;
    auto* table = static_cast<Entry*>(AllocSymbolMemory(count.count * sizeof(Entry)));
    if (!table) return false;
    DerivedCursor fill;
    fill.Set(table);
    fill.room = count.count;
    walk(fill);
    *ppTable = table;
    *pCount = uint32_t(count.count);
    return true;
}

bool CZemWatchServerR0::BuildDerivedTables(ZemSymbolData* p)
{
    // The variant list, complete after one pass.
    auto* list = static_cast<ZemVariantList*>(AllocSymbolMemory(sizeof(ZemVariantList)));
    if (list) {
        std::memset(list, 0, sizeof *list);
        VariantCollector v(this, p, list);
        for (uint32_t i = 0; i < p->nSymbolArray && !v.Failed(); ++i) {
            const ZemSymbolRef& s = p->pSymbolArray[i];
            const uint8_t* t = s.pDType;
            const bool persistent = (SymFlags(s.pEntry) & kSymPersistent) || (t && (TypeFlags(t) & kTypePersistent));
            const uint32_t ext = GetSymbolExtFlags(s.pEntry);
            v.Start(s.pEntry);
            if (ext & kSymExtVariant) {
                if (t && TypeDimensions(t))
                    v.Array(t, SymGroup(s.pEntry), SymOffset(s.pEntry), persistent, 0);
                else
                    v.Add(SymGroup(s.pEntry), SymOffset(s.pEntry), persistent);
            } else if (t && (TypeFlags(t) & kTypeVariants)) {
                v.Members(t, SymGroup(s.pEntry), SymOffset(s.pEntry), persistent, 0);
            }
        }
        p->szMemberNameBuffer[0] = 0;
        p->pVariantList = list;
        // A list that could not be completed is left out whole.
        if (v.Failed()) FreeDerivedTables(p);
    }

    if (!BuildPersistentImage(p)) return false;

    // Interface table: count, then fill with the same decisions.
    auto interfaces = [&](DerivedCursor& c) {
        for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
            const ZemSymbolRef& s = p->pSymbolArray[i];
            const uint8_t* t = s.pDType;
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

void CZemWatchServerR0::FreeDerivedTables(ZemSymbolData* p)
{
    if (auto* list = static_cast<ZemVariantList*>(p->pVariantList)) {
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
        uint32_t size = 8;
        auto* slot = static_cast<IQvUnknown**>(LookupDataPtr(table[i].iGroup, table[i].iOffs, &size));
        if (!slot || size < 8 || !*slot) continue;
        (*slot)->Release();
        if (clear) *slot = nullptr;
    }
}

void CZemWatchServerR0::ClearPlcVariants()
{
    ZemSymbolData* p = m_pSymData;
    const auto* list = p ? static_cast<const ZemVariantList*>(p->pVariantList) : nullptr;
    if (!list) return;
    for (uint32_t i = 0; i < list->nCount; ++i) {
        const uint8_t* r = list->ppRecords[i];
        uint32_t size = kZemVariantSize;
        auto* v = static_cast<CZemVariant*>(LookupDataPtr(VariantRecordGroup(r), VariantRecordOffset(r), &size));
        // The deep clear: variants nested in the value own storage too.
        if (v && size >= kZemVariantSize) ClearVariant(v);
    }
}
