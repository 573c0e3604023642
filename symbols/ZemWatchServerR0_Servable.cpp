// Tables a block is built from must describe values the server can serve the same way through every
// service: no type contains itself (every walk over it would go on until it gives up), no array,
// member or symbol runs past its type or past 32 bits, and a value is the size of its type. The
// record checks of the table walk have made sure that every record lies within its table.
#include <cstring>
#include "framework/LogWire.h"
#include "symbols/SymbolFlags.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonValueTypes.h"

namespace {

constexpr uint32_t kTypeFlagPointer = 0x4;
constexpr uint32_t kTypeFlagReference = 0x8;
// Symbols that hold a reference, an interface pointer or a pointer to their type's instance rather
// than a value of it, and those that hold a handle to another symbol.
constexpr uint16_t kSymFlagsNotAValue = 0x0004 | 0x0010 | 0x0080;

bool BitSized(const uint8_t* e)
{
    return TypeFlags(e) & kTypeFlagBitSized;
}
uint64_t SizeInBits(const uint8_t* e)
{
    return BitSized(e) ? TypeSize(e) : uint64_t(TypeSize(e)) * 8;
}

// A pointer or reference (or an interface pointer): what it leads to is not part of the value.
bool Indirect(const uint8_t* e, bool member)
{
    const uint32_t f = TypeFlags(e);
    if (f & (kTypeFlagPointer | kTypeFlagReference)) return true;
    if (member && (f & (kMemberFlagIndirect | kMemberFlagInterface))) return true;
    return IsIndirectTypeText(TypeName(e), TypeNameLength(e)) || NamesEqualExact(TypeName(e), TypeNameLength(e), "PVOID");
}

// Members that are not part of an instance.
bool OutsideInstance(const uint8_t* m)
{
    return TypeFlags(m) & (kMemberFlagStatic | kMemberFlagProperty);
}

// The types of the table an entry's value contains directly: its members' (inline members walked
// into), else the type its type text names (an alias, or an array's element). Adds their indexes.
template <class Add>
void ContainedTypes(ZemSymbolData* p, const uint8_t* e, bool member, Add add)
{
    if (member && OutsideInstance(e)) return;
    if (Indirect(e, member)) return;
    if (TypeSubItems(e)) {
        const uint8_t* m = TypeFirstMember(e);
        for (uint32_t i = TypeSubItems(e); i > 0; --i, m += EntryLength(m)) ContainedTypes(p, m, true, add);
        return;
    }
    if (!TypeTypeLength(e)) return;
    if (const ZemDataTypeRef* t = FindDataTypeRefN(p, TypeTypeName(e), TypeTypeLength(e)))
        add(uint32_t(t - p->pTypesByName));
}

}  // namespace

bool CZemWatchServerR0::FindTypeCycle(ZemSymbolData* p, const char* fn)
{
    const uint64_t T = p->nDataTypes;
    uint64_t edges = 0;
    for (uint32_t i = 0; i < T; ++i) ContainedTypes(p, p->pTypesByName[i].pEntry, false, [&](uint32_t) { ++edges; });
    // Edge lists by type, a color per type and the walk's stack of {type, next edge}.
    const uint64_t bytes = 4 * (T + 1) + 4 * edges + 8 * T + T;
    auto* scratch = static_cast<uint8_t*>(AllocSymbolMemory(bytes ? bytes : 1));
    if (!scratch) {
        Log(kLogLevelError, "%s, no memory to check the data types!", fn);
        return true;
    }
    auto* first = reinterpret_cast<uint32_t*>(scratch);
    uint32_t* target = first + T + 1;
    uint32_t* stack = target + edges;
    uint8_t* color = reinterpret_cast<uint8_t*>(stack + 2 * T);
    uint32_t n = 0;
    for (uint32_t i = 0; i < T; ++i) {
        first[i] = n;
        ContainedTypes(p, p->pTypesByName[i].pEntry, false, [&](uint32_t t) { target[n++] = t; });
    }
    first[T] = n;
    std::memset(color, 0, size_t(T));
    const uint8_t* cycle = nullptr;
    for (uint32_t root = 0; root < T && !cycle; ++root) {
        if (color[root]) continue;
        uint32_t depth = 0;
        stack[0] = root;
        stack[1] = first[root];
        color[root] = 1;
        ++depth;
        while (depth && !cycle) {
            uint32_t* top = stack + 2 * (depth - 1);
            if (top[1] == first[top[0] + 1]) {
                color[top[0]] = 2;
                --depth;
                continue;
            }
            const uint32_t v = target[top[1]++];
            if (color[v] == 1) {
                cycle = p->pTypesByName[v].pEntry;
            } else if (!color[v]) {
                color[v] = 1;
                stack[2 * depth] = v;
                stack[2 * depth + 1] = first[v];
                ++depth;
            }
        }
    }
    if (cycle) Log(kLogLevelError, "%s, data type '%s' contains itself!", fn, TypeName(cycle));
    FreeSymbolMemory(scratch);
    return cycle != nullptr;
}

bool CZemWatchServerR0::ArrayFits(ZemSymbolData* p, const uint8_t* e, const char* fn)
{
    const uint16_t dims = TypeDimensions(e);
    if (!dims) return true;
    // The walks step through every dimension in turn: an empty one (an open array) must not hide the
    // count of the others.
    uint64_t count = 0;
    for (uint32_t d = 0; d < dims && count <= UINT32_MAX; ++d)
        if (const uint32_t n = TypeElementCount(e, d)) count = (count ? count : 1) * n;
    const uint8_t* element = TypeTypeLength(e) ? FindDataTypeN(p, TypeTypeName(e), TypeTypeLength(e)) : nullptr;
    // Each element takes at least one unit of the array's size, and the element type's size where the
    // two count alike (an element type of size 0 still takes its unit).
    const uint64_t size = element && BitSized(element) == BitSized(e) ? TypeSize(element) : 1;
    const uint64_t unit = size ? size : 1;
    if (count > UINT32_MAX || count * unit > TypeSize(e)) {
        Log(kLogLevelError, "%s, data type '%s' runs past its size!", fn, TypeName(e));
        return false;
    }
    return true;
}

bool CZemWatchServerR0::TypeFits(ZemSymbolData* p, const uint8_t* e, bool member, const char* fn)
{
    if (!ArrayFits(p, e, fn)) return false;
    if (member && !TypeSubItems(e) && !TypeDimensions(e) && !BitSized(e) && !Indirect(e, true) && TypeTypeLength(e)) {
        const uint8_t* t = FindDataTypeN(p, TypeTypeName(e), TypeTypeLength(e));
        if (t && !BitSized(t) && TypeSize(t) != TypeSize(e)) {
            Log(kLogLevelError, "%s, member '%s' is not the size of its type!", fn, TypeName(e));
            return false;
        }
    }
    const uint8_t* m = TypeFirstMember(e);
    for (uint32_t i = TypeSubItems(e); i > 0; --i, m += EntryLength(m)) {
        // Static members and properties lie outside the instance; the value walks still step through
        // their elements.
        if (OutsideInstance(m)) {
            if (!ArrayFits(p, m, fn)) return false;
            continue;
        }
        const uint64_t at = BitSized(m) ? TypeOffset(m) : uint64_t(TypeOffset(m)) * 8;
        if (at + SizeInBits(m) > SizeInBits(e)) {
            Log(kLogLevelError, "%s, member '%s' runs past '%s'!", fn, TypeName(m), TypeName(e));
            return false;
        }
        if (!TypeFits(p, m, true, fn)) return false;
    }
    return true;
}

bool CZemWatchServerR0::CheckServable(ZemSymbolData* p, const char* fn)
{
    if (FindTypeCycle(p, fn)) return false;
    for (uint32_t i = 0; i < p->nDataTypes; ++i)
        if (!TypeFits(p, p->pTypesByName[i].pEntry, false, fn)) return false;
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        const ZemSymbolRef& s = p->pSymbolArray[i];
        const uint8_t* e = s.pEntry;
        if (uint64_t(SymOffset(e)) + SymSize(e) > uint64_t(UINT32_MAX) + 1) {
            Log(kLogLevelError, "%s, symbol '%s' runs past 32 bits!", fn, SymName(e));
            return false;
        }
        if ((SymFlags(e) & (kSymFlagBitAddress | kSymFlagsNotAValue)) || SymGroup(e) == kGroupHoldsHandle) continue;
        if (s.pDType && !BitSized(s.pDType) && SymSize(e) != TypeSize(s.pDType)) {
            Log(kLogLevelError, "%s, symbol '%s' is not the size of its type!", fn, SymName(e));
            return false;
        }
        // A plain value (or each element of an array of them) holds its data type id's bytes.
        uint64_t elements = 1;
        for (uint32_t d = 0; s.pDType && d < TypeDimensions(s.pDType); ++d) elements *= TypeElementCount(s.pDType, d);
        if (elements && uint64_t(ZemTypeWidth(SymDataType(e))) * elements > SymSize(e)) {
            Log(kLogLevelError, "%s, symbol '%s' is smaller than its data type id %u!", fn, SymName(e), SymDataType(e));
            return false;
        }
    }
    return true;
}
