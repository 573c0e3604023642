/*
 * Finds symbols, types and methods in a block of symbol data and works out type sizes and type ids
 * from names. Most searches are binary and rely on the order of the block's arrays: CompareNames
 * order for names, CompareTypeGuid order for GUIDs. On top of them, the typedef functions go from
 * a type's name to the name of the type behind it, with a step limit taken from the number of
 * types so that a cycle ends. Nothing here locks or allocates; results point into the block's
 * arrays and tables and last no longer than those.
 */
#include "symbols/ZemSymbolLookup.h"
#include <cstring>
#include <initializer_list>
#include "symbols/SymbolNames.h"

namespace {

int TypeKeyCompare(const char* name, size_t len, const uint8_t* type)
{
    return CompareNames(name, len, TypeName(type), TypeNameLength(type));
}

size_t CutLength(const char* name)
{
    return std::strcspn(name, kZemPathCutChars);
}

// Binary search of a key in n name-ordered elements; cmp(element) orders the key against it.
template <class T, class Cmp> T* BinarySearch(T* elements, uint32_t n, Cmp cmp)
{
    // The key, if present, lies in [lo, hi). With n = 0 the loop is skipped and the result is
    // null; among equal elements the first one hit is returned, not necessarily the lowest.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = cmp(elements[mid]);
        if (c == 0) return &elements[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

bool IsTypedef(const uint8_t* t)
{
    return TypeDimensions(t) == 0 && TypeSubItems(t) == 0 && TypeDataType(t) != 0;
}

} // namespace

// Orders GUIDs by value, not by raw bytes: a 32-bit word, two 16-bit words, then 8 bytes as they
// stand. A first word stored as 00 01 00 00 is 256 and sorts behind 02 00 00 00, which is 2; a
// plain memcmp would reverse them.
int CompareTypeGuidKey(const ZemGuid& key, const uint8_t* type)
{
    // Types without a GUID sort in front, so the key counts as greater and the search moves right.
    if (!(TypeFlags(type) & kTypeFlagGuid)) return 1;
    const ZemGuid g = GetDataTypeGuid(type);
    const uint32_t a1 = LoadLe32(key.bytes), b1 = LoadLe32(g.bytes);
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    for (int off : {4, 6}) {
        const uint16_t a = LoadLe16(key.bytes + off), b = LoadLe16(g.bytes + off);
        if (a != b) return a < b ? -1 : 1;
    }
    return std::memcmp(key.bytes + 8, g.bytes + 8, 8);
}

// The sort order for the GUID index. It must agree with CompareTypeGuidKey, or the binary search
// misses entries; types without a GUID are equal among themselves and less than the others.
int CompareTypeGuid(const uint8_t* a, const uint8_t* b)
{
    const bool ga = TypeFlags(a) & kTypeFlagGuid, gb = TypeFlags(b) & kTypeFlagGuid;
    if (!ga || !gb) return ga == gb ? 0 : ga ? 1 : -1;
    return CompareTypeGuidKey(GetDataTypeGuid(a), b);
}

ZemDataTypeRef* FindDataTypeRefN(ZemSymbolData* p, const char* name, size_t len)
{
    if (!p || !name) return nullptr;
    return BinarySearch(p->pTypesByName, p->nDataTypes,
                        [&](const ZemDataTypeRef& r) { return TypeKeyCompare(name, len, r.pEntry); });
}

const uint8_t* FindDataTypeN(ZemSymbolData* p, const char* name, size_t len)
{
    ZemDataTypeRef* r = FindDataTypeRefN(p, name, len);
    return r ? r->pEntry : nullptr;
}

const uint8_t* FindDataTypeByGuidIn(ZemSymbolData* p, const ZemGuid& guid)
{
    if (!p) return nullptr;
    const uint8_t** t = BinarySearch(p->ppTypesByGuid, p->nDataTypes,
                                     [&](const uint8_t* e) { return CompareTypeGuidKey(guid, e); });
    return t ? *t : nullptr;
}

ZemSymbolRef* FindSymbolRefN(ZemSymbolData* p, const char* name, size_t len)
{
    if (!p || !name) return nullptr;
    return BinarySearch(p->pSymbolArray, p->nSymbolArray, [&](const ZemSymbolRef& s) {
        return CompareNames(name, len, SymName(s.pEntry), SymNameLength(s.pEntry));
    });
}

ZemSymbolRef* FindSymbolByName(ZemSymbolData* p, const char* name, size_t prefixLen, int64_t v)
{
    if (!p || !name) return nullptr;
    const size_t len = prefixLen == SIZE_MAX ? std::strlen(name) : prefixLen;
    // Version -1 uses the name-ordered array. Names at another version need not follow that order,
    // so the entries are then compared one by one.
    if (v == -1) return FindSymbolRefN(p, name, len);
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        uint16_t n = 0;
        const char* at = SymbolNameAtVersion(p->pSymbolArray[i].pEntry, uint32_t(v), &n);
        if (CompareNames(name, len, at, n) == 0) return &p->pSymbolArray[i];
    }
    return nullptr;
}

ZemDataTypeRef* FindDataTypeRef(const char* name, ZemSymbolData* p, bool follow)
{
    if (!p || !name) return nullptr;
    ZemDataTypeRef* r = FindDataTypeRefN(p, name, std::strlen(name));
    // A typedef chain takes no more steps than there are types.
    for (uint32_t steps = 0; follow && r && IsTypedef(r->pEntry) && steps < p->nDataTypes; ++steps) {
        ZemDataTypeRef* next = FindDataTypeRefN(p, TypeTypeName(r->pEntry), TypeTypeLength(r->pEntry));
        // Stops at a target that is missing, is the type itself or differs in size. The last type
        // reached is still returned, unlike in ResolveTypeAlias, which gives null for a missing
        // target.
        if (!next || next == r || TypeSize(next->pEntry) != TypeSize(r->pEntry)) break;
        r = next;
    }
    return r;
}

const uint8_t* FindDataTypeFollowingTypedefs(const char* name, ZemSymbolData* p, bool follow)
{
    ZemDataTypeRef* r = FindDataTypeRef(name, p, follow);
    return r ? r->pEntry : nullptr;
}

const uint8_t* FindDataTypeByNamePrefix(const char* name, size_t prefixLen, ZemSymbolData* p)
{
    return FindDataTypeN(p, name, prefixLen);
}

// Follows type names until a type is an array, has members, is an enum or names no further type.
// With 2 types naming each other, the loop looks at three entries and then gives up.
const uint8_t* ResolveTypeAlias(const char* name, ZemSymbolData* p)
{
    if (!p || !name) return nullptr;
    const uint8_t* t = FindDataTypeN(p, name, std::strlen(name));
    for (uint32_t steps = 0; t && steps <= p->nDataTypes; ++steps) {
        if (TypeTypeLength(t) == 0 || TypeDimensions(t) || TypeSubItems(t) || (TypeFlags(t) & kTypeFlagEnum)) return t;
        t = FindDataTypeN(p, TypeTypeName(t), TypeTypeLength(t));
    }
    return nullptr;  // an alias cycle
}

// Succeeds at once, even without symbol data, when the name already has the prefix. Otherwise it
// steps through plain aliases: a type defined as STRING(80) ends at that text for the prefix
// STRING. The name moves on with each step, so after a failure it holds the last name reached.
bool FollowTypedefsToPrefix(ZemSymbolData* p, const char* prefix, const char** pName)
{
    const char* name = *pName;
    for (uint32_t steps = 0; name && !HasPrefix(name, prefix); ++steps) {
        if (!p || steps > p->nDataTypes) return false;
        const uint8_t* t = FindDataTypeN(p, name, std::strlen(name));
        if (!t || TypeDimensions(t) || TypeSubItems(t) || !TypeTypeLength(t)) return false;
        name = TypeTypeName(t);
        *pName = name;
    }
    return name != nullptr;
}

namespace {
// "PREFIX(n)" read as n; false for a missing, negative or too large number.
bool ReadLength(const char* text, uint64_t* pN)
{
    if (*text == '+') ++text;
    if (*text < '0' || *text > '9') return false;
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + uint64_t(*text - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the number is.
        // Reading ends at the first other character.
        if (n > 0x7FFFFFFF) return false;
    }
    *pN = n;
    return true;
}
} // namespace

// Sizes count the terminator: STRING(80) takes 81 bytes and WSTRING(80) takes 162. Names it does
// not recognise give 4, so a result of 4 does not prove that the type is known.
uint32_t GetBaseTypeSize(const char* name)
{
    static const struct {
        const char* name;
        uint32_t size;
    } kSizes[] = {{"BOOL", 1},  {"BYTE", 1},  {"SINT", 1},  {"USINT", 1}, {"WORD", 2},  {"INT", 2},
                  {"UINT", 2},  {"DWORD", 4}, {"DINT", 4},  {"UDINT", 4}, {"REAL", 4},  {"LWORD", 8},
                  {"LINT", 8},  {"ULINT", 8}, {"LREAL", 8}, {"LTIME", 8}, {"STRING", 81}, {"WSTRING", 162}};
    for (const auto& s : kSizes)
        if (std::strcmp(name, s.name) == 0) return s.size;
    const size_t len = std::strlen(name);
    uint64_t n = 0;
    if (len > 8 && std::strncmp(name, "STRING(", 7) == 0 && ReadLength(name + 7, &n)) return uint32_t(n + 1);
    // The largest length ReadLength accepts, 0x7FFFFFFF, would need 2^32 bytes; the limit keeps it
    // from wrapping to 0.
    if (len > 8 && std::strncmp(name, "WSTRING(", 8) == 0 && ReadLength(name + 8, &n) && 2 * n + 2 <= UINT32_MAX)
        return uint32_t(2 * n + 2);
    return 4;
}

// The type table comes first, so the built-in sizes apply only to names it does not hold.
uint32_t GetTypeSize(const char* name, ZemSymbolData* p)
{
    const uint8_t* t = FindDataTypeN(p, name, std::strlen(name));
    return t ? TypeSize(t) : GetBaseTypeSize(name);
}

// Multiplies the element size by the dimensions that have a count; open ones are skipped and
// counted. A 4-byte element with dimensions 10 and open gives 40 and adds 1 to the count. The
// count is added to, not reset, so the caller sets it beforehand. The result is 0 for an unknown
// type or a size beyond 32 bits.
uint32_t GetArrayTypeSize(const char* name, ZemSymbolData* p, uint32_t* pOpenCount)
{
    const uint8_t* t = FindDataTypeN(p, name, std::strlen(name));
    if (!t) return 0;
    const uint8_t* elem = FindDataTypeN(p, TypeTypeName(t), TypeTypeLength(t));
    if (!elem) return 0;
    uint64_t size = TypeSize(elem);
    for (uint32_t d = 0; d < TypeDimensions(t); ++d) {
        const uint32_t n = TypeElementCount(t, d);
        if (n == 0) {
            if (pOpenCount) ++*pOpenCount;
            continue;
        }
        size *= n;
        if (size > UINT32_MAX) return 0;
    }
    return uint32_t(size);
}

uint32_t GetZemTypeIdOfBaseType(const char* name)
{
    static const struct {
        const char* name;
        uint32_t id;
    } kIds[] = {{"BOOL", 33},  {"BYTE", 17},  {"USINT", 17}, {"SINT", 16}, {"WORD", 18}, {"UINT", 18}, {"INT", 2},
                {"DWORD", 19}, {"UDINT", 19}, {"DINT", 3},   {"LWORD", 21}, {"ULINT", 21}, {"LINT", 20},
                {"REAL", 4},   {"LREAL", 5}};
    for (const auto& s : kIds)
        if (std::strcmp(name, s.name) == 0) return s.id;
    // A prefix test, so that lengths such as STRING(80) match as well.
    if (HasPrefix(name, "STRING")) return 30;
    if (HasPrefix(name, "WSTRING")) return 31;
    return 65;
}

bool HasPrefix(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const uint8_t* ZemDataTypeRef::FindMethod(const char* name, bool hide) const
{
    const ZemDataTypeRef& ref = *this;
    const size_t n = CutLength(name);
    // A name of just two underscores is not hidden, as more than 2 characters are required.
    if (hide && n > 2 && name[0] == '_' && name[1] == '_') return nullptr;
    if (ref.ppMethodIndex) {
        const uint8_t** m = BinarySearch(ref.ppMethodIndex, ref.nMethods, [&](const uint8_t* e) {
            return CompareNames(name, n, MethodName(e), MethodNameLength(e));
        });
        return m ? *m : nullptr;
    }
    // Without an index the method records are walked in table order, each one's length leading to
    // the next.
    uint16_t count = 0;
    const uint8_t* m = TypeMethods(ref.pEntry, &count);
    for (; count > 0; --count, m += EntryLength(m))
        if (CompareNames(name, n, MethodName(m), MethodNameLength(m)) == 0) return m;
    return nullptr;
}

// Takes the text uncut, so path characters in it must match too, and walks the records even when
// an index exists.
const uint8_t* ZemDataTypeRef::FindMethodExact(const char* text) const
{
    const ZemDataTypeRef& ref = *this;
    const size_t n = std::strlen(text);
    uint16_t count = 0;
    const uint8_t* m = TypeMethods(ref.pEntry, &count);
    for (; count > 0; --count, m += EntryLength(m))
        if (CompareNames(text, n, MethodName(m), MethodNameLength(m)) == 0) return m;
    return nullptr;
}

// A record of the type table finds itself by its name, while a record elsewhere finds another
// address or null. Without symbol data the lookup gives null, so the answer is true.
bool IsMemberRecord(const uint8_t* t, ZemSymbolData* p) { return FindDataTypeN(p, TypeName(t), TypeNameLength(t)) != t; }
