// The server's look-ups by name, GUID and address over the given or the current block.
#include <cstring>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// Recursive descent of GetArrayElementType; steps are bounded so that a type naming itself ends.
const uint8_t* ElementType(ZemSymbolData* p, const uint8_t* type, uint32_t offset, uint32_t size, bool offsetWord,
                           uint32_t depth)
{
    if (!type || depth > p->nDataTypes) return nullptr;
    // With offsetWord set, sizes are taken from the type records' offset field instead of the size
    // field, here and in each deeper step.
    auto sizeOf = [offsetWord](const uint8_t* t) { return offsetWord ? TypeOffset(t) : TypeSize(t); };
    if (TypeDimensions(type)) {
        const uint8_t* elem = FindDataTypeN(p, TypeTypeName(type), TypeTypeLength(type));
        if (!elem) return nullptr;
        uint64_t count = 1;
        // Stopping once the count passes 32 bits keeps each product within 64.
        for (uint32_t d = 0; d < TypeDimensions(type) && count <= UINT32_MAX; ++d) {
            // An open dimension (count 0) is left out; a product past the type's size gives stride 0.
            if (const uint32_t n = TypeElementCount(type, d)) count *= n;
        }
        // An array of 10 elements in 80 bytes has stride 8: offset 20 is 4 bytes into an element,
        // so the search goes on there with offset 4.
        const uint64_t stride = count > UINT32_MAX ? 0 : sizeOf(type) / count;
        if (stride == 0) return nullptr;
        if (offset % stride) return ElementType(p, elem, uint32_t(offset % stride), size, offsetWord, depth + 1);
        const uint32_t elemSize = sizeOf(elem);
        if (size == elemSize) return elem;
        // A smaller size at the element's start asks for its first part; a larger one would span
        // elements and finds nothing.
        if (size < elemSize) return ElementType(p, elem, 0, size, offsetWord, depth + 1);
        return nullptr;
    }
    const uint8_t* m = TypeFirstMember(type);
    for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
        // Bit-sized members state their size in bits, so they cannot be compared with a size in
        // bytes.
        if (TypeFlags(m) & kTypeFlagBitSized) continue;
        const uint32_t mOff = TypeOffset(m), mSize = TypeSize(m);
        const uint8_t* mType = FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m));
        if (mOff == offset) {
            if (size == mSize) return mType;
            if (size < mSize) return ElementType(p, mType, 0, size, offsetWord, depth + 1);
            return nullptr;
        }
        // For a member at 8 with 12 bytes, offset 12 lies inside and becomes offset 4 of the
        // member's type.
        if (offset > mOff && uint64_t(offset) < uint64_t(mOff) + mSize)
            return ElementType(p, mType, offset - mOff, size, offsetWord, depth + 1);
    }
    return nullptr;
}

} // namespace

const uint8_t* CZemWatchServerR0::FindDataType(const char* name, ZemSymbolData* pData)
{
    return name ? FindDataTypeN(Current(pData), name, std::strlen(name)) : nullptr;
}

const uint8_t* CZemWatchServerR0::FindDataTypeByGuid(const ZemGuid& guid, ZemSymbolData* pData)
{
    return FindDataTypeByGuidIn(Current(pData), guid);
}

// The whole name is tried first. With cut set, it is then cut at each of kZemPathCutChars from the
// left, so the shortest prefix that names a symbol wins.
const uint8_t* CZemWatchServerR0::FindSymbol(const char* name, ZemSymbolData* pData, bool cut)
{
    ZemSymbolData* p = Current(pData);
    if (!p || !name) return nullptr;
    const size_t len = std::strlen(name);
    if (ZemSymbolRef* s = FindSymbolRefN(p, name, len)) return s->pEntry;
    if (!cut) return nullptr;
    for (size_t i = 0; i < len; ++i) {
        if (!std::strchr(kZemPathCutChars, name[i])) continue;
        if (ZemSymbolRef* s = FindSymbolRefN(p, name, i)) return s->pEntry;
    }
    return nullptr;
}

const uint8_t* CZemWatchServerR0::GetArrayElementType(const uint8_t* type, uint32_t offset, uint32_t size,
                                                      bool offsetWord, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    return p ? ElementType(p, type, offset, size, offsetWord, 0) : nullptr;
}

// Goes through the symbols in array order, and the first one whose range holds the address decides
// the answer, even if that is null. Group 0 matches symbols of all groups.
const uint8_t* CZemWatchServerR0::FindSymbolByAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                                      bool offsetWord, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!p) return nullptr;
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        const ZemSymbolRef& s = p->pSymbolArray[i];
        const uint8_t* e = s.pEntry;
        if (indexGroup != 0 && SymGroup(e) != indexGroup) continue;
        // A symbol at 100 with 8 bytes covers 100 to 107; the end is summed in 64 bits so that it
        // cannot wrap.
        if (indexOffset < SymOffset(e) || uint64_t(indexOffset) >= uint64_t(SymOffset(e)) + SymSize(e)) continue;
        const uint8_t* type = s.pDType ? s.pDType : FindDataTypeN(p, SymTypeName(e), SymTypeLength(e));
        if (!type) return nullptr;
        const uint32_t whole = offsetWord ? TypeOffset(type) : SymSize(e);
        if (size == whole) return type;
        // Part of the symbol is wanted, so the search descends with the offset made relative to
        // its start.
        if (size < whole) return ElementType(p, type, indexOffset - SymOffset(e), size, offsetWord, 0);
        return nullptr;
    }
    return nullptr;
}
