// Symbol path parser: members, array indices, string characters and bit members of one memory
// region become one dynamic entry at the end of the path.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Narrows a type together with a group and offset, step by step along the path text, and takes an
// entry from the pool when the text runs out. ParseSymbol looks at the next characters and hands
// over to a specialised method, which comes back to it with whatever text remains. Offsets are
// summed in 64 bits and checked before they go back into 32. A failure is a null entry; *pResult
// is written for some causes but not for text that simply does not fit. On the way back out
// ParseMember folds the position of the members passed into the entry's parserWords.
constexpr uint32_t kMaxDims = 4;
// On a type with this bit ParseSymbol resolves no array index, string character or member. '#',
// '^' and '$' are dealt with before the test.
constexpr uint32_t kTypeFlagNoPath = 0x2000000;

// A decimal number in its plain form only: no '+', no leading zeros, no spaces.
bool ParseIndexNumber(const char** pPos, int64_t* pValue)
{
    // Position and value are written on success only, so a caller whose number is refused still
    // stands where it was.
    const char* s = *pPos;
    const char* d = s + (*s == '-');
    if (*d < '0' || *d > '9') return false;
    const char* end = d;
    while (*end >= '0' && *end <= '9') ++end;
    // An int64_t needs at most 19 digits, so longer text is out of range without converting it.
    if (end - d > 19) return false;
    char* stop = nullptr;
    const long long v = std::strtoll(s, &stop, 10);
    char printed[24];
    // Printing the value back is what enforces the plain form. "007" prints as "7" and "-0" as
    // "0", and a 19 digit number beyond the range comes back from strtoll as the nearest limit, so
    // the printed text differs and the number is refused.
    const int n = std::snprintf(printed, sizeof printed, "%lld", v);
    if (n <= 0 || stop != end || size_t(n) != size_t(end - s) || std::memcmp(printed, s, size_t(n)) != 0) return false;
    *pValue = v;
    *pPos = end;
    return true;
}

// Filled by ParseIndexList and consumed by LinearizeArrayIndex. given counts the leading
// dimensions that idx covers and is at least 1 after success. A range belongs to the last
// dimension and runs from its idx to rangeEnd inclusive; after points behind the ']'.
struct IndexList {
    int64_t idx[kMaxDims] = {};
    uint32_t given = 0;
    bool range = false;
    int64_t rangeEnd = 0;
    const char* after = nullptr;
};

// "[i,j, k]" or "[a-b]" over dims dimensions, the text starting at '['.
bool ParseIndexList(const char* text, uint32_t dims, bool allowRange, bool allowPartial, IndexList* out)
{
    // dims must not exceed kMaxDims, the length of idx. ParseSymbol and ParseMember check that
    // before they call.
    const char* pos = text + 1;
    for (uint32_t d = 0; d < dims; ++d) {
        if (!ParseIndexNumber(&pos, &out->idx[d])) return false;
        out->given = d + 1;
        if (d + 1 == dims) {
            // A number ends at the first character that is no digit, so this '-' separates two
            // bounds and negative ones still work: "[-5--3]" gives idx -5 and rangeEnd -3. Nothing
            // may follow the ']' of a range.
            if (*pos == '-' && allowRange) {
                ++pos;
                if (!ParseIndexNumber(&pos, &out->rangeEnd) || pos[0] != ']' || pos[1]) return false;
                out->range = true;
            }
            if (*pos != ']') return false;
            out->after = pos + 1;
            return true;
        }
        if (*pos == ',') {
            // One space after the comma is accepted, as in "[1, 2]"; a second one makes
            // ParseIndexNumber fail.
            pos += pos[1] == ' ' ? 2 : 1;
            continue;
        }
        // Fewer indices than dimensions select a sub-array, which is accepted only where the path
        // ends.
        if (*pos == ']' && allowPartial && !pos[1]) {
            out->after = pos + 1;
            return true;
        }
        return false;
    }
    return false;
}

// Offset and size of the indexed element (or sub-array or range) in units of the array's size.
uint32_t LinearizeArrayIndex(const uint8_t* arrayInfo, uint32_t dims, uint64_t arraySize, const IndexList& list,
                             uint64_t* pOffset, uint64_t* pSize)
{
    // Dividing the whole size by the count of each given dimension leaves the size of what the
    // indices select. For 60 bytes over the dimensions 1..3 and 0..4, "[2,3]" leaves 60 / 3 / 5 =
    // 4 and "[2]" leaves 60 / 3 = 20.
    uint64_t element = arraySize;
    for (uint32_t d = 0; d < dims; ++d) {
        const uint32_t count = LoadLe32(arrayInfo + 8 * d + 4);
        // A zero count marks an open dimension, whose length the type does not tell. Dimensions
        // without an index are checked as well.
        if (!count) return qv::ZEMERR_INVALIDARRAYIDX;
        if (d < list.given) element /= count;
    }
    // Counts whose product passes the array's size leave no room for an element: the type is not one
    // a path can index into.
    if (!element && arraySize) return qv::ZEMERR_INVALIDPARM;
    // Runs from the last given dimension to the first, because the last one varies fastest. With
    // the sizes above, "[2,3]" adds 3 * 4 = 12, raises running to 20 and adds 1 * 20, so offset is
    // 32. running cannot pass arraySize, as element came from dividing that by the same counts.
    uint64_t running = element, offset = 0;
    for (uint32_t d = list.given; d-- > 0;) {
        const int32_t lower = int32_t(LoadLe32(arrayInfo + 8 * d));
        const uint32_t count = LoadLe32(arrayInfo + 8 * d + 4);
        // As an unsigned number an index below the lower bound becomes huge, so one comparison
        // catches both ends.
        const uint64_t k = uint64_t(list.idx[d] - lower);
        if (k >= count) return qv::ZEMERR_INVALIDARRAYIDX;
        if (list.range && d + 1 == dims) {
            const uint64_t end = uint64_t(list.rangeEnd - lower);
            // An end equal to the start is a range of one element; an end before it is refused.
            if (list.rangeEnd < list.idx[d] || end >= count) return qv::ZEMERR_INVALIDARRAYIDX;
        }
        offset += k * running;
        running *= count;
    }
    // A range requires an index for each dimension, so idx[given - 1] is its start. "[2-4]" makes
    // n = 3.
    const uint64_t n = list.range ? uint64_t(list.rangeEnd - list.idx[list.given - 1]) + 1 : 1;
    *pOffset = offset;
    *pSize = element * n;
    return 0;
}

// Decides whether ParseSymbol goes to ParseOpenDimensions. A zero count in any position is enough.
bool HasOpenDimension(const uint8_t* type)
{
    for (uint32_t d = 0; d < TypeDimensions(type); ++d)
        if (TypeElementCount(type, d) == 0) return true;
    return false;
}

} // namespace

// The indices read here do not move offset, since the strides depend on lengths that are not known
// yet. They are kept in iIndex, with the element size in cbElement, while the rest of the path is
// resolved as if on the first element. A malformed index gives null without a code in *pResult.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseOpenDimensions(ZemSymbolRef* pBase, const char* fullName,
                                                               const uint8_t* type, uint32_t parseFlags,
                                                               const char* rest, uint32_t group, uint32_t offset,
                                                               uint32_t* pResult, ZemSymbolData* p,
                                                               ZemDynSymbolArrayEntry* pReuse, int64_t version)
{
    // Open dimensions of this array and of element arrays whose first dimension is open; their lengths
    // are known only at access time. The closed dimensions among them are part of the element.
    uint32_t open = 0, dims = 0;
    uint64_t closed = 1;
    const uint8_t* element = type;
    while (element && TypeDimensions(element) && TypeElementCount(element, 0) == 0) {
        for (uint32_t d = 0; d < TypeDimensions(element); ++d) {
            if (const uint32_t count = TypeElementCount(element, d)) closed *= count;
            else ++open;
            // The cap keeps closed within 32 bits, so multiplying it by the next 32-bit count
            // cannot overflow 64 bits.
            if (closed > UINT32_MAX) closed = UINT32_MAX;
        }
        dims += TypeDimensions(element);
        // The entry takes three open indices, the size of the index array copied at the end.
        if (open > 3 || dims > 4) {
            *pResult = qv::ZEMERR_INVALIDARRAYIDX;
            if (SearchLogs())
                Log(20, open > 3 ? "CZemWatchServerR0::ZemParseSymbol('%s') anysize array to much dimensions!"
                                 : "CZemWatchServerR0::ZemParseSymbol('%s') array dimensions to high!",
                    fullName);
            return nullptr;
        }
        // type stays on the last array of the chain while element moves on to what it holds.
        // element becomes null if that name has no entry, and GetTypeSize then works from the
        // name.
        type = element;
        element = FindDataTypeFollowingTypedefs(TypeTypeName(element), p, true);
    }
    const char* elementType = TypeTypeName(type);
    const uint64_t elementSize = closed * (element ? TypeSize(element) : GetTypeSize(elementType, p));
    // A zero size or a size in bits gives no byte stride that an index could be multiplied with.
    if (!elementSize || elementSize > UINT32_MAX || (element && (TypeFlags(element) & kTypeFlagBitSized)))
        return nullptr;
    // 0xFFFFFFFF stands for an index that the path does not give, which is why the loop refuses it
    // as a value.
    uint32_t index[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const char* pos = rest;
    // Reads "[1,2]" as well as "[1][2]": each round steps over an opening bracket if there is one,
    // takes the number, and steps over the closing bracket or the comma with its space. After the
    // last open dimension pos stands on the rest, such as ".x".
    for (uint32_t k = 0; k < open && *pos; ++k) {
        if (*pos == '[') ++pos;
        int64_t v = 0;
        if (!ParseIndexNumber(&pos, &v) || v < 0 || v >= 0xFFFFFFFF) return nullptr;
        index[k] = uint32_t(v);
        if (*pos) pos += (pos[0] == ',' && pos[1] == ' ') ? 2 : 1;
    }
    ZemDynSymbolArrayEntry* e = nullptr;
    if (!*pos) {
        // A row of closed dimensions has a size but no type of its own, hence the null type.
        e = NewDynEntry(pBase, group, offset, uint32_t(elementSize), closed > 1 ? nullptr : element, pResult, p,
                        pReuse);
    } else if (closed > 1) {
        // The element is a row of the closed dimensions, which has no type to parse a path on.
        return nullptr;
    } else {
        // With the flag removed, an open array directly inside the element is treated as an
        // ordinary index and fails there on its zero count.
        e = ParseSymbol(pBase, fullName, elementType, parseFlags & ~kParseFlagOpenDims, pos, group, offset, pResult, p,
                        pReuse, version);
        // A pointer further along the path can lead to another open array, whose flag then sits on
        // a deeper level. Two of them in one path are refused, and the entries already made go
        // back to the pool first.
        for (const ZemDynSymbolArrayEntry* n = e ? e->pDeRef : nullptr; n; n = n->pDeRef) {
            if (n->flags & kDynFlagOpenDims) {
                FreeDynChain(e, p);
                *pResult = qv::ZEMERR_NESTEDOPENARRAY;
                if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') double anysize array detected!", fullName);
                return nullptr;
            }
        }
    }
    if (!e) return nullptr;
    // Set after parsing, because NewDynEntry clears the entry it returns. size remains that of the
    // final target, whereas cbElement is the stride of the array.
    e->flags |= open << kDynOpenDimsShift;
    std::memcpy(e->iIndex, index, sizeof index);
    e->cbElement = uint32_t(elementSize);
    return e;
}

// Matches the text up to its first path character against the member names. Version -1 uses the
// current names, through the sorted index if the type has one. Other versions compare the names
// that members had then, an order the index does not follow, so they walk the members. pNameLength
// receives the length of the current name in both cases.
const uint8_t* ZemDataTypeRef::FindSubItem(const char* name, uint16_t* pIndex, uint16_t* pNameLength,
                                           int64_t version) const
{
    const uint16_t count = TypeSubItems(pEntry);
    if (!count) return nullptr;
    const size_t n = std::strcspn(name, kZemPathCutChars);
    if (version == -1 && ppMemberIndex) {
        // Searches the half-open interval from lo to hi. This relies on ppMemberIndex being sorted
        // in the order that CompareNames defines.
        uint32_t lo = 0, hi = count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint8_t* m = ppMemberIndex[mid];
            const int c = CompareNames(name, n, TypeName(m), TypeNameLength(m));
            // The slot in the sorted index is not the member's position in the type, so that is
            // read from the entry itself.
            if (c == 0) {
                *pIndex = LoadLe16(m + 8);
                *pNameLength = TypeNameLength(m);
                return m;
            }
            if (c < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return nullptr;
    }
    const uint8_t* m = TypeFirstMember(pEntry);
    // Entries differ in length, so each step advances by the length of the current one. With equal
    // names the first match wins.
    for (uint16_t k = 0; k < count; ++k, m += EntryLength(m)) {
        uint16_t len = TypeNameLength(m);
        const char* itemName = version == -1 ? TypeName(m) : MemberNameAtVersion(m, uint32_t(version), &len);
        if (CompareNames(name, n, itemName, len) == 0) {
            *pIndex = k;
            *pNameLength = TypeNameLength(m);
            return m;
        }
    }
    return nullptr;
}

// Makes a cleared entry with refCnt 1 and no links. Its parserWords are zero, which ParseMember
// reads as no member recorded yet.
ZemDynSymbolArrayEntry* CZemWatchServerR0::NewDynEntry(ZemSymbolRef* pBase, uint32_t group, uint32_t offset,
                                                       uint32_t size, const uint8_t* pDType, uint32_t* pResult,
                                                       ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse)
{
    ZemDynSymbolArrayEntry* e = AllocDynSymbol(p, pReuse);
    if (!e) {
        *pResult = qv::ZEMERR_NOMOREENTRIES;
        if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol no more unused handles!");
        return nullptr;
    }
    // The handle belongs to the slot and not to the symbol, so it has to survive the clearing.
    const uint32_t handle = e->handle;
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->handle = handle;
    e->refCnt = 1;
    e->pSym = pBase;
    e->size = size;
    e->pDType = pDType;
    e->SetAddress(group, offset);
    // Looks at the address as stored in the entry and therefore has to follow SetAddress.
    if (IsBitAddress(e->iGroup, e->iOffs)) e->flags |= kDynFlagBit;
    CountDynSymbolUse(p);
    return e;
}

// Resolves rest on typeName, with group and offset as the place reached so far. parseFlags are
// those of the member or symbol that led here and decide how a reference or an object is entered.
// An empty rest matches no branch and gives null, so callers make the final entry themselves when
// the text is used up.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseSymbol(ZemSymbolRef* pBase, const char* fullName,
                                                       const char* typeName, uint32_t parseFlags, const char* rest,
                                                       uint32_t group, uint32_t offset, uint32_t* pResult,
                                                       ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse,
                                                       int64_t version)
{
    if (!p || !typeName) return nullptr;
    const ParseScope scope{pBase, fullName, pResult, p, version};
    // Tested before the next character is looked at, since whatever follows a reference applies to
    // its target and not to the place that holds it.
    if (*rest && (parseFlags & kMemberFlagReference))
        return ParseReference(scope, typeName, parseFlags, rest, group, offset, pReuse);
    if (*rest == '#') {
        const uint8_t* t = FindDataTypeFollowingTypedefs(typeName, p, true);
        if (!t) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') type of method symbol not found!", fullName);
            return nullptr;
        }
        return ParseMethod(pBase, fullName, t, parseFlags, parseFlags, rest + 1, group, offset, pResult, p, pReuse,
                           false);
    }
    // Without this flag the dot falls through to ParseMember at the end.
    if (*rest == '.' && (parseFlags & kMemberFlagPropertyObject))
        return ParseObjectProperty(scope, typeName, parseFlags, parseFlags, rest, group, offset, pReuse, false);
    if (*rest == '^') return ParseDeref(scope, typeName, rest, group, offset, pReuse);
    if (*rest == '$') {
        // '$' selects the whole value in its serialised form, so it has to end the path.
        if (rest[1]) return nullptr;
        // The type of the block being parsed, which in an online change is not yet the current one.
        const uint8_t* t = FindDataTypeN(p, typeName, std::strlen(typeName));
        if (!t) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') type variant symbol not found!", fullName);
            return nullptr;
        }
        ZemDynSymbolArrayEntry* e = NewDynEntry(pBase, group, offset, TypeSize(t), t, pResult, p, pReuse);
        if (e) e->flags |= kDynFlagSerialised;
        return e;
    }
    const uint8_t* type = FindDataTypeFollowingTypedefs(typeName, p, true);
    if (!type || (TypeFlags(type) & kTypeFlagNoPath)) return nullptr;
    const uint32_t dims = TypeDimensions(type);

    // Has to come before the ordinary index, because LinearizeArrayIndex refuses a count of zero.
    if (dims && *rest == '[' && (parseFlags & kParseFlagOpenDims) && HasOpenDimension(type))
        return ParseOpenDimensions(pBase, fullName, type, parseFlags, rest, group, offset, pResult, p, pReuse, version);
    // A type named "POINTER TO " is not indexed even if its entry has dimensions; the path gets to
    // the array through '^'.
    if (dims && *rest == '[' && !HasPrefix(typeName, "POINTER TO ")) {
        if (dims > kMaxDims) {
            *pResult = qv::ZEMERR_INVALIDARRAYIDX;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') invalid array size!", fullName);
            return nullptr;
        }
        // No index starts with a letter, which leaves 'T' and 't' free to ask for oversampling.
        if (dims == 1 && (rest[1] == 'T' || rest[1] == 't'))
            return ParseOversampling(ParseScope{pBase, fullName, pResult, p, version}, type, parseFlags, rest, group,
                                     offset, pReuse);
        IndexList list;
        if (!ParseIndexList(rest, dims, true, true, &list)) return nullptr;
        const char* elementType = TypeTypeName(type);
        if (list.given < dims) {
            // A sub-array: its type is the text from "ARRAY" on behind the given dimensions.
            const char* t = typeName;
            // For "ARRAY [0..1] OF ARRAY [0..2] OF INT" with one index given, the scan stops
            // behind the first '[' and the search then yields "ARRAY [0..2] OF INT". A name with
            // both dimensions in one bracket has no such part, and the path is refused.
            for (uint32_t skipped = 0; *t && skipped < list.given; ++t)
                if (*t == '[' || *t == ',') ++skipped;
            const char* of = std::strstr(t, "OF ARRAY");
            if (!of) return nullptr;
            elementType = of + 3;
        }
        uint64_t elemOffset = 0, elemSize = 0;
        // The size of a bit-sized type is in bits, and so are the offset and size computed from
        // it.
        const bool bits = TypeFlags(type) & kTypeFlagBitSized;
        if (uint32_t r = LinearizeArrayIndex(TypeArrayInfo(type), dims, TypeSize(type), list, &elemOffset, &elemSize)) {
            *pResult = r;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') invalid array index!", fullName);
            return nullptr;
        }
        uint32_t g = group;
        uint64_t o = offset;
        // Whole bytes can keep a byte address: index 2 in 8-bit elements counted from 0 is bit 16,
        // so byte 2 with size 1. Index 11 in single bits is not on a byte boundary, so the place
        // becomes a bit address first and 11 is added to that.
        if (bits && (elemSize % 8 || elemOffset % 8)) {
            uint32_t off32 = offset;
            if (!IsBitAddress(g, off32) && !ToBitAddress(&g, &off32)) {
                *pResult = qv::ZEMERR_INVALIDGRP;
                if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') invalid index!", fullName);
                return nullptr;
            }
            o = uint64_t(off32) + elemOffset;
        } else {
            if (bits) {
                elemOffset /= 8;
                elemSize /= 8;
            }
            o += elemOffset;
        }
        if (o > UINT32_MAX || elemSize > UINT32_MAX) {
            *pResult = qv::ZEMERR_INVALIDARRAYIDX;
            return nullptr;
        }
        // For a range the size covers the selected elements together, while the type is that of
        // one element.
        if (!*list.after)
            return NewDynEntry(pBase, g, uint32_t(o), uint32_t(elemSize), FindDataTypeFollowingTypedefs(elementType, p, false),
                               pResult, p, pReuse);
        if (list.range) return nullptr;
        return ParseSymbol(pBase, fullName, elementType, parseFlags, list.after, g, uint32_t(o), pResult, p, pReuse,
                           version);
    }

    // Characters count from 0 and give one byte of type SINT. "WSTRING" does not start with this
    // prefix, so it has no character access here.
    if (!dims && *rest == '[' && HasPrefix(TypeName(type), "STRING")) {
        const char* pos = rest + 1;
        int64_t n = 0;
        // Unsigned, as array indices: "[-1]" is not below the size.
        if (!ParseIndexNumber(&pos, &n) || uint64_t(n) >= TypeSize(type) || pos[0] != ']' || pos[1]) return nullptr;
        if (uint64_t(offset) + uint64_t(n) > UINT32_MAX) return nullptr;
        return NewDynEntry(pBase, group, offset + uint32_t(n), 1, FindDataTypeN(p, "SINT", 4), pResult, p, pReuse);
    }

    if (TypeSubItems(type) && *rest == '.')
        return ParseMember(pBase, fullName, type, parseFlags, rest, group, offset, pResult, p, pReuse, version);
    return nullptr;
}

// Handles one ".name" step. Static members, methods and indirections branch off first, because the
// offset arithmetic at the end holds only for data stored in the structure itself. An index on the
// member is applied next, and then the path ends or its rest goes to ParseSymbol.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseMember(ZemSymbolRef* pBase, const char* fullName,
                                                       const uint8_t* type, uint32_t parseFlags, const char* rest,
                                                       uint32_t group, uint32_t offset, uint32_t* pResult,
                                                       ZemSymbolData* p, ZemDynSymbolArrayEntry* pReuse,
                                                       int64_t version)
{
    const ZemDataTypeRef* ref = FindDataTypeRefN(p, TypeName(type), TypeNameLength(type));
    ZemDataTypeRef local{type, nullptr, 0, nullptr};
    // The reference found by name may describe a different entry of the same name, whose index
    // would lead to the wrong members. The substitute has no index, so FindSubItem walks the type
    // at hand.
    if (!ref || ref->pEntry != type) ref = &local;
    uint16_t ordinal = 0, nameLength = 0;
    const uint8_t* m = ref->FindSubItem(rest + 1, &ordinal, &nameLength, version);
    if (!m) {
        *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
        if (SearchLogs())
            Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') sub symbol ('%s') not found!", fullName, rest);
        return nullptr;
    }
    const char* after = rest + 1 + std::strcspn(rest + 1, kZemPathCutChars);
    const uint32_t mFlags = TypeFlags(m);

    // A static member has no place in this region. The path is rewritten from its owner, for
    // example "FB_A.count.x" for count with the rest ".x", and null is returned with *pResult
    // untouched.
    if (mFlags & kMemberFlagStatic) {
        const char* owner = TypeName(type);
        for (uint32_t i = 0; const uint8_t* a = GetDataTypeAttribute(m, i); ++i) {
            // An attribute has the length of its name in the first byte, the name from the third
            // byte on, and the value behind the name's terminator.
            if (a[0] == std::strlen("QvDataItemOwner") && std::memcmp(a + 2, "QvDataItemOwner", a[0]) == 0) {
                owner = reinterpret_cast<const char*>(a + 2 + a[0] + 1);
                break;
            }
        }
        // Cut to the buffer, never written past.
        std::snprintf(p->szRedirectBuffer, sizeof p->szRedirectBuffer, "%s.%.*s%s", owner, int(nameLength),
                      TypeName(m), after);
        return nullptr;
    }
    if (*after == '#' && !(mFlags & kMemberFlagProperty) && TypeDimensions(m) == 0) {
        const uint8_t* t = FindDataTypeFollowingTypedefs(TypeTypeName(m), p, true);
        if (!t) {
            *pResult = qv::ZEMERR_SYMBOLNOTFOUND;
            if (SearchLogs())
                Log(20, "CZemWatchServerR0::ZemParseSymbol type ('%s') of method symbol not found!", TypeTypeName(m));
            return nullptr;
        }
        if (uint64_t(offset) + TypeOffset(m) > UINT32_MAX) return nullptr;
        ZemDynSymbolArrayEntry* e = ParseMethod(pBase, fullName, t, mFlags, parseFlags, after + 1, group,
                                                offset + TypeOffset(m), pResult, p, pReuse, true);
        if (e) {
            e->parserWords[0] = ordinal;
            e->parserWords[1] = 1;
        }
        return e;
    }
    if ((mFlags & kMemberFlagProperty) || (mFlags & kMemberFlagReference) || *after == '^' ||
        (*after == '.' && !(parseFlags & kParseFlagNoProperty) && (mFlags & kMemberFlagPropertyObject))) {
        // Separates a failed indirection, whose null is final, from a member that turns out to be
        // plain and continues below.
        bool taken = false;
        const ParseScope scope{pBase, fullName, pResult, p, version};
        ZemDynSymbolArrayEntry* e =
            ParseMemberIndirection(scope, type, m, ordinal, parseFlags, after, group, offset, pReuse, &taken);
        if (taken) return e;
    }
    if (*after == '#') {
        *pResult = qv::ZEMERR_UNKNOWNCODE;
        return nullptr;
    }

    // Both are in bits for a bit-sized member and in bytes otherwise, so they must not be added to
    // offset before bitMember has been checked.
    uint64_t memberOffset = TypeOffset(m);
    uint64_t memberSize = TypeSize(m);
    const uint32_t mDims = TypeDimensions(m);
    if (mDims && *after == '[' && !HasPrefix(TypeTypeName(m), "POINTER TO ")) {
        if (mDims > kMaxDims) {
            *pResult = qv::ZEMERR_INVALIDARRAYIDX;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') invalid array size!", fullName);
            return nullptr;
        }
        IndexList list;
        // Ranges and partial indices are not accepted on a member.
        if (!ParseIndexList(after, mDims, false, false, &list)) return nullptr;
        uint64_t elemOffset = 0, elemSize = 0;
        if (uint32_t r = LinearizeArrayIndex(TypeArrayInfo(m), mDims, memberSize, list, &elemOffset, &elemSize)) {
            *pResult = r;
            if (SearchLogs()) Log(20, "CZemWatchServerR0::ZemParseSymbol('%s') invalid array index!", fullName);
            return nullptr;
        }
        memberOffset += elemOffset;
        memberSize = elemSize;
        after = list.after;
    }

    const bool bitMember = mFlags & kTypeFlagBitSized;
    uint32_t g = group;
    uint32_t o = offset;
    bool addressed = true;
    if (bitMember) {
        // AddBitOffset may change the group too, and may find no address. The member can then
        // still end the path, but nothing can be resolved behind it.
        addressed = memberOffset <= UINT32_MAX && AddBitOffset(&g, &o, uint32_t(memberOffset));
    } else {
        if (uint64_t(offset) + memberOffset > UINT32_MAX) return nullptr;
        o = uint32_t(offset + memberOffset);
    }
    if (memberSize > UINT32_MAX) return nullptr;

    if (*after) {
        if (!addressed) return nullptr;
        ZemDynSymbolArrayEntry* e =
            ParseSymbol(pBase, fullName, TypeTypeName(m), mFlags, after, g, o, pResult, p, pReuse, version);
        if (!e) return nullptr;
        const uint16_t members = TypeSubItems(type);
        // The words form a mixed-radix number, with the outermost member as the lowest digit. If
        // the inner member is at position 3 and this one is at 2 of 5, the first word becomes 3 *
        // 5 + 2 = 17 and the second 5, so 17 % 5 gives back 2 and 17 / 5 gives 3.
        if (!e->parserWords[1]) {
            e->parserWords[0] = ordinal;
            e->parserWords[1] = 1;
        } else {
            e->parserWords[0] = e->parserWords[0] * members + ordinal;
            e->parserWords[1] *= members;
        }
        return e;
    }
    // The entry still has its type and size, with this group in place of a real address.
    if (!addressed) {
        g = 0xF019;
        o = 0;
    }
    ZemDynSymbolArrayEntry* e = NewDynEntry(pBase, g, o, uint32_t(memberSize), m, pResult, p, pReuse);
    if (!e) return nullptr;
    if (bitMember && addressed) {
        // A bit member keeps the bit form that the area rules give; it is no plain address.
        e->iGroup = g;
        e->iOffs = o;
        e->pidOffs = 0;
        e->flags |= kDynFlagBit;
    }
    e->parserWords[0] = ordinal;
    e->parserWords[1] = 1;
    return e;
}

// One entry stands for the first element. iIndex[0] holds the number of elements and iIndex[1] the
// byte distance between them, together with flags for the form of the text. Ten elements in 40
// bytes give 10 and 4; a 12-bit element is rounded up to a distance of 2 bytes.
ZemDynSymbolArrayEntry* CZemWatchServerR0::ParseOversampling(const ParseScope& s, const uint8_t* type,
                                                             uint32_t parseFlags, const char* rest, uint32_t group,
                                                             uint32_t offset, ZemDynSymbolArrayEntry* pReuse)
{
    // "[T]", "[t]" or "[T" text "]": every element, sampled one after the other within a cycle.
    const char* close = std::strchr(rest + 2, ']');
    const uint32_t count = TypeElementCount(type, 0);
    if (!close || !count) return nullptr;
    const bool bits = TypeFlags(type) & kTypeFlagBitSized;
    const uint64_t element = TypeSize(type) / count;
    const uint64_t bytes = bits ? (element + 7) / 8 : element;
    // The mask keeps the distance out of the flag bits that share this word.
    const uint32_t distance = uint32_t(bytes & kOvDistanceMask) | (rest[1] == 't' ? kOvLowerCase : 0) |
                              (close > rest + 2 ? kOvCharacters : 0);
    const char* elementType = TypeTypeName(type);
    ZemDynSymbolArrayEntry* e = nullptr;
    // In "[T].x" the rest is resolved on the first element, and count and distance then apply to
    // the part found there.
    if (close[1]) {
        e = ParseSymbol(s.pBase, s.fullName, elementType, parseFlags, close + 1, group, offset, s.pResult, s.p, pReuse,
                        s.version);
        // Entries whose words hold accessors or open indices keep them.
        if (e && ((e->flags & (kDynFlagMethod | kDynFlagNotifyMethods | kDynFlagCopyTable | kDynFlagOpenDims)) ||
                  e->pArrayLength))
            return e;
    } else {
        // A bit-sized element that is no whole byte keeps its size in bits.
        const uint64_t size = bits && element % 8 == 0 ? element / 8 : element;
        e = NewDynEntry(s.pBase, group, offset, uint32_t(size), FindDataTypeFollowingTypedefs(elementType, s.p, false),
                        s.pResult, s.p, pReuse);
    }
    if (e) {
        e->iIndex[0] = count;
        e->iIndex[1] = distance;
    }
    return e;
}
