// Changed-layout conversion: a stored value walked by its stored type, each leaf item found again by
// name in the current symbol data and written when it still fits (members by name, elements by index,
// enum values by value and name, strings by kind).
#include <cstdio>
#include <cstring>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PersistentRecord.h"

namespace {

// Room that Append assumes for a name buffer, terminating zero included. The buffer a caller hands
// to RestoreChangedLayout is extended in place up to this size, so it must hold at least 500
// bytes.
constexpr uint32_t kNameRoom = 500;

// Takes text by length, since type and member names come with a length of their own. A text that
// does not fit leaves name unchanged. With 498 characters present one more fits and puts the zero
// at index 499; with 499 present it is refused.
bool Append(char* name, const char* text, size_t n)
{
    const size_t len = std::strlen(name);
    if (len + n >= kNameRoom) return false;
    std::memcpy(name + len, text, n);
    name[len + n] = 0;
    return true;
}

bool HasGuid(const uint8_t* t) { return t && (TypeFlags(t) & kTypeFlagGuid); }
// A side without a GUID, or a null one, counts as not different, so callers then go on to the
// direct write instead of a conversion member by member.
bool GuidsDiffer(const uint8_t* a, const uint8_t* b)
{
    return HasGuid(a) && HasGuid(b) && std::memcmp(GetDataTypeGuid(a).bytes, GetDataTypeGuid(b).bytes, 16) != 0;
}
bool Usable(ZemSymbolData* stored) { return stored && stored->pTables && stored->nDataTypes; }

// The length is compared first so that memcmp stays within the name. The match is anchored at the
// start, so "STRING" does not match a type named "WSTRING".
bool StartsWith(const uint8_t* t, const char* prefix)
{
    const size_t k = std::strlen(prefix);
    return TypeNameLength(t) >= k && std::memcmp(TypeName(t), prefix, k) == 0;
}

// The value of an enum element with the value given, and its name; null when there is none.
const uint8_t* FindEnumByValue(const uint8_t* t, uint64_t value, uint32_t size)
{
    uint16_t n = 0;
    const uint8_t* e = TypeEnumerators(t, &n);
    const uint8_t* end = t + EntryLength(t);
    for (uint16_t i = 0; e && i < n; ++i) {
        const uint32_t nameLength = e[0];
        // An element is a length byte, the name, one more byte and then the value. For a 3-letter
        // name and a 4-byte value the value starts at e + 5 and the next element at e + 9.
        const uint8_t* v = e + 1 + nameLength + 1;
        if (v + size > end) return nullptr;
        // Starting from zero extends a narrow value with zero bits. ReadStoredNumber does the
        // same, so -1 held in two bytes is 0xFFFF on both sides and still matches.
        uint64_t x = 0;
        std::memcpy(&x, v, size);
        if (x == value) return e;
        e = v + size;
    }
    return nullptr;
}

// Yields the number zero-extended to 64 bits. An unsupported size or one beyond the data gives 0,
// which the caller cannot tell from a stored zero.
uint64_t ReadStoredNumber(const uint8_t* data, uint64_t length, uint32_t size)
{
    if (size != 1 && size != 2 && size != 4 && size != 8) return 0;
    if (size > length) return 0;
    uint64_t x = 0;
    std::memcpy(&x, data, size);
    return x;
}

} // namespace

uint32_t CZemWatchServerR0::CountRestorableItems(const uint8_t* type)
{
    return CountRestorable(type, 0);
}

// Counts leaf items by multiplying array element counts and summing over members, with the total
// capped at UINT32_MAX. A type that cannot be resolved counts as one item and a type or member
// flagged as not copied as none. An array of 10 structures with 3 plain members gives 10 * 3 = 30.
uint32_t CZemWatchServerR0::CountRestorable(const uint8_t* type, uint32_t depth)
{
    if (!type || depth > kPersistMaxLevel) return 0;
    uint64_t product = 1;
    // Peels off arrays of arrays one level per pass, each pass also using up one level of depth.
    // After the loop, type is the innermost element type and product the number of such elements.
    while (TypeDimensions(type)) {
        const uint8_t* element = FindDataTypeN(m_pSymData, TypeTypeName(type), TypeTypeLength(type));
        if (!element) return uint32_t(product > UINT32_MAX ? UINT32_MAX : product);
        if (TypeFlags(element) & kTypeFlagNotCopied) return 0;
        for (uint32_t d = 0; d < TypeDimensions(type); ++d) product *= TypeElementCount(type, d);
        // Capping here means product fits 32 bits when the next pass starts. An array with an
        // empty dimension has product 0 and so counts nothing.
        if (product > UINT32_MAX || ++depth > kPersistMaxLevel) return product ? UINT32_MAX : 0;
        type = element;
    }
    if (!TypeSubItems(type)) return uint32_t(product);
    uint64_t sum = 0;
    const uint8_t* m = TypeFirstMember(type);
    for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
        if (TypeFlags(m) & kMemberFlagsNotCopied) continue;
        const uint8_t* u = FindDataTypeN(m_pSymData, TypeTypeName(m), TypeTypeLength(m));
        sum += !u ? 1 : (TypeFlags(u) & kTypeFlagNotCopied) ? 0 : CountRestorable(u, depth + 1);
    }
    const uint64_t n = product * sum;
    return uint32_t(n > UINT32_MAX ? UINT32_MAX : n);
}

// Returns the number of items written. The type is looked up in pStored, while the symbols written
// to are looked up by name in the current data. The name is a shared work buffer: each level
// appends to it and cuts it back to its entry length before returning, so the caller can go on
// using its own path.
uint32_t CZemWatchServerR0::RestoreChangedLayout(char* name, const ZemGuid& guid, const uint8_t* data, uint64_t length,
                                                 ZemSymbolData* pStored, uint32_t depth)
{
    if (!Usable(pStored) || depth > kPersistMaxLevel) return 0;
    const uint8_t* t = FindDataTypeByGuidIn(pStored, guid);
    if (!t || !(TypeFlags(t) & kTypeFlagGuid)) return 0;
    const size_t entry = std::strlen(name);
    uint32_t written = 0;
    if (TypeDimensions(t)) {
        const uint8_t* element = FindDataTypeN(pStored, TypeTypeName(t), TypeTypeLength(t));
        if (!element) return 0;
        return RestoreArrayElements(name, element, TypeSize(t), t, 0, data, length, pStored, depth + 1);
    }
    if (TypeSubItems(t)) {
        // The dot is added once; the loop then cuts back to just behind it and puts the next
        // member name there.
        if (!Append(name, ".", 1)) return 0;
        const size_t dot = entry + 1;
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
            if (TypeFlags(m) & kMemberFlagsNotCopied) continue;
            name[dot] = 0;
            if (!Append(name, TypeName(m), TypeNameLength(m))) continue;
            uint32_t code = 0;
            const uint32_t handle = ZemSearchSymbol(name, uint32_t(std::strlen(name)), &code);
            // No handle means the current data has no symbol of that name, so the stored member is
            // dropped. Once a handle is obtained, control must reach ReleaseHandle at the end of
            // the loop body, so the branches below must not use continue or return.
            if (!handle) continue;
            const uint8_t* cur = nullptr;
            const ZemDynSymbolArrayEntry* e = nullptr;
            if (handle & kZemHandleDynamic) {
                e = ZemGetDynSymbolArrayEntry(handle);
                cur = e ? e->pDType : nullptr;
            } else if (const uint8_t* s = GetSymbolEntry(handle)) {
                cur = FindDataTypeN(m_pSymData, SymTypeName(s), SymTypeLength(s));
            }
            const bool storedBits = TypeFlags(m) & kTypeFlagBitSized;
            // The stored member's bytes must lie inside the stored data.
            const uint64_t bitEnd = uint64_t(TypeOffset(m)) + TypeSize(m);
            // Bit-sized members give offset and size in bits, others in bytes. A 4-bit field at
            // bit 13 ends at bit 17 and so needs (17 + 7) / 8 = 3 stored bytes.
            const bool inside = storedBits ? (bitEnd + 7) / 8 <= length : bitEnd <= length;
            if (!inside || !cur) {
                // Nothing written.
            } else if ((TypeFlags(m) & kTypeFlagGuid) && GuidsDiffer(m, cur)) {
                if (!(TypeFlags(cur) & kTypeFlagBitSized) && !storedBits)
                    written += RestoreChangedLayout(name, GetDataTypeGuid(m), data + TypeOffset(m), TypeSize(m),
                                                    pStored, depth + 1);
            } else if (e && (TypeFlags(cur) & kTypeFlagBitSized)) {
                // Bit j of the stored field goes to bit s + j of the current one (s: its offset in its byte).
                const uint32_t s = e->iOffs & 7;
                // Bytes touched by the field, counted from the byte holding its first bit: s = 6
                // with 4 bits takes (6 + 4 + 7) / 8 = 2. GetDataPtr can change the number, and the
                // bit count is clipped to it below.
                uint32_t have = (s + e->size + 7) / 8;
                auto* plc = static_cast<uint8_t*>(GetDataPtr(e->iGroup, e->iOffs, &have, nullptr));
                if (plc) {
                    const uint32_t from = storedBits ? TypeOffset(m) : TypeOffset(m) * 8;
                    uint64_t n = storedBits ? TypeSize(m) : uint64_t(TypeSize(m)) * 8;
                    // A wider stored value loses its upper bits. A narrower one leaves the
                    // remaining bits of the current field as they are.
                    if (n > e->size) n = e->size;
                    if (s + n > uint64_t(have) * 8) n = uint64_t(have) * 8 - s;
                    // Neighbouring fields can share the first and last byte, and each step reads,
                    // changes and writes back a whole byte, so the lock spans the loop. With s =
                    // 6, bits 0 and 1 go to bits 6 and 7 of plc[0] and bit 2 goes to bit 0 of
                    // plc[1].
                    LockPlcMemory();
                    for (uint32_t j = 0; j < n; ++j) {
                        const uint32_t b = from + j;
                        const bool on = (data[b / 8] >> (b % 8)) & 1;
                        const uint8_t mask = uint8_t(1u << ((s + j) % 8));
                        uint8_t& dst = plc[(s + j) / 8];
                        dst = uint8_t(on ? dst | mask : dst & ~mask);
                    }
                    UnlockPlcMemory();
                    written += 1;
                }
            } else if (!storedBits &&
                       WriteValueInternal(handle, TypeSize(m), data + TypeOffset(m), 1) == 0) {
                // For a dynamic handle cur is the entry's own descriptor, so its type is looked up
                // before counting; for the other kind cur is already the type.
                const uint8_t* counted =
                    e ? FindDataTypeN(m_pSymData, TypeTypeName(cur), TypeTypeLength(cur)) : cur;
                written += counted ? CountRestorable(counted, depth + 1) : 1;
            }
            ReleaseHandle(handle);
        }
        name[entry] = 0;
        return written;
    }
    return RestoreLeaf(name, t, data, length, pStored, depth);
}

// Handles a stored type with neither dimensions nor sub-items. The name must already denote the
// complete symbol and is searched in the current data. Depending on both types the value goes
// through string conversion, enum matching or alias resolution; where none of them fits, nothing
// is written and 0 is returned.
uint32_t CZemWatchServerR0::RestoreLeaf(char* name, const uint8_t* t, const uint8_t* data, uint64_t length,
                                        ZemSymbolData* pStored, uint32_t depth)
{
    uint32_t code = 0;
    const uint32_t handle = ZemSearchSymbol(name, uint32_t(std::strlen(name)), &code);
    if (!handle) return 0;
    const uint8_t* cur = nullptr;
    uint32_t curSize = 0;
    bool stringOnly = false;
    if (handle & kZemHandleDynamic) {
        if (const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle); e && e->pDType) {
            cur = FindDataTypeN(m_pSymData, TypeTypeName(e->pDType), TypeTypeLength(e->pDType));
            if (!cur) {
                cur = FindDataTypeN(m_pSymData, TypeName(e->pDType), TypeNameLength(e->pDType));
                // The entry's type name did not resolve, so cur is found by the entry's own name
                // instead. Such a match is good enough for string conversion but not for the enum
                // and alias paths.
                stringOnly = true;
            }
            curSize = e->size;
        }
    } else if (const uint8_t* s = GetSymbolEntry(handle)) {
        cur = FindDataTypeN(m_pSymData, SymTypeName(s), SymTypeLength(s));
        curSize = SymSize(s);
    }
    uint32_t written = 0;
    const uint32_t storedSize = TypeSize(t);
    if (cur && storedSize <= length) {
        const bool sameName = TypeNameLength(t) == TypeNameLength(cur) &&
                              std::memcmp(TypeName(t), TypeName(cur), TypeNameLength(t)) == 0;
        const bool enumT = TypeFlags(t) & kTypeFlagEnum, enumC = TypeFlags(cur) & kTypeFlagEnum;
        // Types of different name, or an enum against a non-enum, are converted only as strings of
        // the same kind, for example a STRING of another length.
        if (stringOnly || !sameName || enumT != enumC) {
            const bool wide = StartsWith(t, "WSTRING") && StartsWith(cur, "WSTRING");
            const bool narrow = StartsWith(t, "STRING") && StartsWith(cur, "STRING");
            const uint32_t nul = wide ? 2 : 1;
            if ((wide || narrow) && curSize >= nul) {
                // The current string is shorter: the stored text is cut and terminated anew in a
                // temporary buffer. With 81 stored bytes and 21 current ones, 20 bytes are copied
                // and the zero goes to index 20. Writing the stored bytes directly could leave the
                // text without a terminator.
                if (curSize < storedSize) {
                    uint8_t* buffer = static_cast<uint8_t*>(AllocSymbolMemory(curSize));
                    if (buffer) {
                        std::memcpy(buffer, data, curSize - nul);
                        std::memset(buffer + curSize - nul, 0, nul);
                        written = WriteValueInternal(handle, curSize, buffer, 0) == 0;
                        FreeSymbolMemory(buffer);
                    }
                } else {
                    written = WriteValueInternal(handle, storedSize, data, 0) == 0;
                }
            }
        } else if (enumT) {
            const uint8_t* old = FindEnumByValue(t, ReadStoredNumber(data, length, storedSize), storedSize);
            const uint32_t cs = TypeSize(cur);
            const uint8_t* now = old && cs <= 8 ? FindEnumByValue(cur, ReadStoredNumber(data, length, storedSize), cs) : nullptr;
            // The value must carry the same name in both enums. If 2 was Run and is now Stop, the
            // symbol is left unwritten. The bytes written come from the current element, so a
            // change of the enum's width is covered.
            if (now && old[0] == now[0] && std::memcmp(old + 1, now + 1, old[0]) == 0)
                written = WriteValueInternal(handle, cs, now + 1 + now[0] + 1, 1) == 0;
        } else {
            // Each alias is resolved in its own symbol data, since the same name can lead to
            // different types there. Differing GUIDs send the resolved stored type back through
            // RestoreChangedLayout under the same name; the raised depth ends a chain of such
            // steps.
            const uint8_t* sb = TypeTypeLength(t) ? ResolveTypeAlias(TypeTypeName(t), pStored) : t;
            const uint8_t* cb = TypeTypeLength(cur) ? ResolveTypeAlias(TypeTypeName(cur), m_pSymData) : cur;
            if (sb && cb && GuidsDiffer(sb, cb)) {
                written = RestoreChangedLayout(name, GetDataTypeGuid(sb), data, length, pStored, depth + 1);
            } else if (sb && cb && TypeSize(cb) <= length &&
                       WriteValueInternal(handle, TypeSize(cb), data, 1) == 0) {
                written = CountRestorable(cb, depth + 1);
            }
        }
    }
    ReleaseHandle(handle);
    return written;
}

// Handles one dimension per call and appends its part of the index text; size is the byte size of
// the part of the array this call covers. For a 2 by 3 array of 4-byte elements the steps are 24 /
// 2 = 12 and 12 / 3 = 4, so the last element is at 12 + 8 = 20. Once dim reaches dims, the name
// denotes a single element and that element is written.
uint32_t CZemWatchServerR0::RestoreArrayElements(char* name, const uint8_t* element, uint64_t size,
                                                 const uint8_t* array, uint32_t dim, const uint8_t* data,
                                                 uint64_t length, ZemSymbolData* pStored, uint32_t depth)
{
    if (depth > kPersistMaxLevel) return 0;
    const uint32_t dims = TypeDimensions(array);
    if (dim < dims) {
        const uint32_t count = TypeElementCount(array, dim);
        if (!count) return 0;
        const uint64_t step = size / count;
        // Elements of no bytes hold nothing to convert; a stored count beyond the stored size would
        // otherwise search a symbol for each of up to 2^32 elements.
        if (step == 0) return 0;
        // The array info has 8 bytes per dimension, beginning with the lower bound. It is signed,
        // so an array can start at a negative index.
        const int32_t lower = int32_t(LoadLe32(TypeArrayInfo(array) + 8 * dim));
        const size_t entry = std::strlen(name);
        uint32_t written = 0;
        for (uint32_t i = 0; i < count; ++i) {
            char index[24];
            // The first dimension opens the bracket and the last one closes it: two dimensions
            // produce "[1," and then "2]".
            const int n = std::snprintf(index, sizeof index, dim == 0 ? (dims > 1 ? "[%ld," : "[%ld]")
                                                                      : (dim + 1 < dims ? "%ld," : "%ld]"),
                                        static_cast<long>(lower) + i);
            // Elements past the stored data are not there to convert.
            if (i * step > length) break;
            if (n > 0 && Append(name, index, size_t(n)))
                written += RestoreArrayElements(name, element, step, array, dim + 1, data + i * step,
                                                length - i * step, pStored, depth + 1);
            name[entry] = 0;
        }
        return written;
    }
    uint32_t code = 0;
    const uint32_t handle = ZemSearchSymbol(name, uint32_t(std::strlen(name)), &code);
    if (!handle) return 0;
    uint32_t written = 0;
    const ZemDynSymbolArrayEntry* e = (handle & kZemHandleDynamic) ? ZemGetDynSymbolArrayEntry(handle) : nullptr;
    const uint64_t at = TypeOffset(element);
    // An element is written only through a dynamic handle that has a type descriptor, and only
    // when its whole size lies inside the remaining stored data.
    if (e && e->pDType && at + TypeSize(element) <= length) {
        if (GuidsDiffer(element, e->pDType))
            written = RestoreChangedLayout(name, GetDataTypeGuid(element), data + at, length - at, pStored, depth + 1);
        else if (WriteValueInternal(handle, TypeSize(element), data + at, 1) == 0)
            written = CountRestorable(element, depth + 1);
    }
    ReleaseHandle(handle);
    return written;
}
