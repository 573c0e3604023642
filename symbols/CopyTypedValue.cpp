#include "symbols/CopyTypedValue.h"
#include <cstring>
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"

namespace {

// Nesting a value of a validated download can reach, with room for typedef hops between the levels.
constexpr uint32_t kMaxCopyDepth = 2 * kMaxTypeNesting;

// A variant must not take an address from the source: owned memory stays with the source, and an
// address from outside would let PLC code reach any memory. Such a copy becomes an empty variant.
void DropOutOfLineValue(uint8_t* v)
{
    if (v[kVariantFlagsAt] & (kZemVariantOutOfLine | 0x2)) std::memset(v, 0, kZemVariantSize);
}

void CopyBits(uint8_t* dst, const uint8_t* src, uint64_t first, uint64_t count)
{
    for (uint64_t b = first; b < first + count; ++b) {
        const uint8_t mask = uint8_t(1u << (b % 8));
        dst[b / 8] = uint8_t((dst[b / 8] & ~mask) | (src[b / 8] & mask));
    }
}

uint32_t Copy(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size, uint32_t depth);

uint32_t CopyMembers(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size,
                     uint32_t depth)
{
    const uint8_t* m = TypeFirstMember(type);
    for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
        const uint32_t flags = TypeFlags(m);
        if (flags & kMemberFlagsNotCopied) continue;
        const uint64_t offset = TypeOffset(m), length = TypeSize(m);
        if (flags & kTypeFlagBitSized) {
            if (offset + length <= 8ull * size) CopyBits(dst, src, offset, length);
            continue;
        }
        if (offset + length > size) continue;
        const uint8_t* t = p ? FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m)) : nullptr;
        if (!t) {
            std::memcpy(dst + offset, src + offset, length);
            continue;
        }
        if (TypeFlags(t) & kTypeFlagNotCopied) continue;
        const uint32_t r = Copy(p, t, dst + offset, src + offset, uint32_t(length), depth + 1);
        if (r) return r;
        if (length == kZemVariantSize && (flags & kTypeFlagVariants)) DropOutOfLineValue(dst + offset);
    }
    return 0;
}

uint32_t CopyElements(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size,
                      uint32_t depth)
{
    if (!p) return 0;
    const uint8_t* element = FindDataTypeN(p, TypeTypeName(type), TypeTypeLength(type));
    if (!element || (TypeFlags(element) & kTypeFlagNotCopied)) return 0;
    uint64_t n = 1;
    for (uint32_t d = 0; d < TypeDimensions(type) && n; ++d) {
        n *= TypeElementCount(type, d);
        if (n > size) return 0;  // more elements than bytes: nothing sensible to copy
    }
    if (!n) return 0;
    const uint32_t stride = uint32_t(size / n);
    // Elements of a base type are bytes as they stand: one copy for all of them.
    if (!TypeSubItems(element) && !TypeDimensions(element) && !TypeTypeLength(element) &&
        element != p->pVariantType && depth < kMaxCopyDepth) {
        std::memcpy(dst, src, size_t(n * stride));
        return 0;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t r = Copy(p, element, dst + i * stride, src + i * stride, stride, depth + 1);
        if (r) return r;
    }
    return 0;
}

uint32_t Copy(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size, uint32_t depth)
{
    if (!type || depth > kMaxCopyDepth) return qv::QV_E_NOTFOUND;
    if (p && size == kZemVariantSize && type == p->pVariantType) {
        std::memcpy(dst, src, kZemVariantSize);
        DropOutOfLineValue(dst);
        return 0;
    }
    if (TypeSubItems(type)) return CopyMembers(p, type, dst, src, size, depth);
    if (TypeDimensions(type)) return CopyElements(p, type, dst, src, size, depth);
    if (!TypeTypeLength(type)) {
        std::memcpy(dst, src, size);
        return 0;
    }
    // A typedef: the type it finally names (alias cycles end in none).
    const uint8_t* next = p ? ResolveTypeAlias(TypeTypeName(type), p) : nullptr;
    if (!next) return qv::QV_E_NOTFOUND;
    return Copy(p, next, dst, src, size, depth + 1);
}

} // namespace

uint32_t CopyTypedValue(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size)
{
    return Copy(p, type, dst, src, size, 0);
}
