/*
 * Copies snapshot data into PLC memory, compares the two, and checks the pointers inside a value,
 * walking the data by its type description instead of as one flat block. A walk first resolves
 * alias types to the one that has a layout, then takes arrays by element and structures by member,
 * and treats what is left as a pointer or as bytes. Each step down passes on the part's own length
 * and a greater depth, so member offsets are checked against the enclosing value and a type that
 * contains itself cannot recurse without end. Pointers are judged by the shared server object's
 * CheckPointer.
 */
#include "symbolsvc/SnapshotLayout.h"
#include <algorithm>
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kPointerSize = 8;

bool Bit(const uint8_t* base, uint64_t bit) { return (base[bit / 8] >> (bit % 8)) & 1; }

// The end of a member in bytes: bit members count bits.
uint64_t MemberEnd(const uint8_t* m)
{
    // For a bit member offset and size are both in bits: offset 13 with 4 bits ends at bit 17, and
    // (17 + 7) / 8 gives 3 bytes.
    const uint64_t end = uint64_t(TypeOffset(m)) + TypeSize(m);
    return (TypeFlags(m) & kTypeFlagBitSized) ? (end + 7) / 8 : end;
}

}  // namespace

// Follows type names until a type has dimensions, members, an enum or pointer flag, or no further
// name. The hop limit is the number of data types, so aliases that name each other in a circle end
// in null, as does a name that is not found.
const uint8_t* CSnapshotLayout::Layout(const uint8_t* t) const
{
    for (uint32_t hops = 0; t && hops <= m_p->nDataTypes; ++hops) {
        if (!TypeTypeLength(t) || TypeDimensions(t) || TypeSubItems(t) ||
            (TypeFlags(t) & (kTypeFlagEnum | kSnapTypePointer)))
            return t;
        t = FindDataTypeN(m_p, TypeTypeName(t), TypeTypeLength(t));
    }
    return nullptr;
}

// True when a value can be moved or compared as one block, because nothing in it needs a pointer
// check or a member walk.
bool CSnapshotLayout::PlainBytes(const uint8_t* type) const
{
    const uint8_t* t = Layout(type);
    return t && !TypeDimensions(t) && !TypeSubItems(t) && !(TypeFlags(t) & kSnapTypePointer);
}

const uint8_t* CSnapshotLayout::TypeOf(const uint8_t* member) const
{
    return TypeTypeLength(member) ? FindDataTypeN(m_p, TypeTypeName(member), TypeTypeLength(member)) : nullptr;
}

// Flattens all dimensions into one run of equal elements: a 3 by 4 array in 24 bytes gives a count
// of 12 and a stride of 2. Callers take false as nothing to walk and return 0. With copied unset
// the element type may come back null.
bool CSnapshotLayout::Elements(const uint8_t* array, uint64_t length, const uint8_t** ppElement, uint64_t* pCount,
                               uint64_t* pStride, bool copied) const
{
    uint64_t n = 1;
    for (uint32_t d = 0; d < TypeDimensions(array) && n; ++d) {
        n *= TypeElementCount(array, d);
        // Tested after each factor, so the product cannot grow on unchecked: 0x10000 times 0x10000
        // is one above the limit and is refused.
        if (n > UINT32_MAX) return false;
    }
    *ppElement = FindDataTypeN(m_p, TypeTypeName(array), TypeTypeLength(array));
    // A zero count walks nothing; copies and compares skip missing and excluded element types.
    if (!n || (copied && (!*ppElement || SnapExcluded(TypeFlags(*ppElement))))) return false;
    *pCount = n;
    *pStride = length / n;
    return true;
}

// The check works on the PLC cell itself, so the old pointer is saved first and put back when the
// new one is refused. ppFail then tells the caller which cell it was.
uint32_t CSnapshotLayout::CopyPointer(uint8_t* plc, const uint8_t* snap, uint64_t length, uint8_t** ppFail)
{
    if (length != kPointerSize) return qv::QV_E_INVALIDDATA;
    uint8_t old[kPointerSize];
    std::memcpy(old, plc, kPointerSize);
    std::memcpy(plc, snap, kPointerSize);
    if (m_server.CheckPointer(0, plc) == 0) return 0;
    std::memcpy(plc, old, kPointerSize);
    if (ppFail) *ppFail = plc;
    return qv::QV_E_INVALIDDATA;
}

// pointer says that the member naming this type carries the pointer flag; for an array it passes
// down to the elements, which are then copied one by one through the pointer check.
uint32_t CSnapshotLayout::Copy(bool pointer, const uint8_t* type, uint8_t* plc, const uint8_t* snap,
                               uint64_t length, uint8_t** ppFail, uint32_t depth)
{
    if (!type || depth > kSnapMaxDepth) return qv::QV_E_NOTFOUND;
    const uint8_t* t = Layout(type);
    if (!t) return qv::QV_E_NOTFOUND;
    if (TypeDimensions(t)) {
        const uint8_t* element = nullptr;
        uint64_t n = 0, stride = 0;
        if (!Elements(t, length, &element, &n, &stride, true)) return 0;
        if (!pointer && PlainBytes(element)) {
            std::memcpy(plc, snap, n * stride);
            return 0;
        }
        for (uint64_t i = 0; i < n; ++i)
            if (uint32_t r = Copy(pointer, element, plc + i * stride, snap + i * stride, stride, ppFail, depth + 1))
                return r;
        return 0;
    }
    if (TypeSubItems(t)) return CopyMembers(t, plc, snap, length, ppFail, depth);
    if (pointer || (TypeFlags(t) & kSnapTypePointer)) return CopyPointer(plc, snap, length, ppFail);
    std::memcpy(plc, snap, length);
    return 0;
}

// Works member by member and stops at the first error; members copied before it keep their new
// values.
uint32_t CSnapshotLayout::CopyMembers(const uint8_t* t, uint8_t* plc, const uint8_t* snap, uint64_t length,
                                      uint8_t** ppFail, uint32_t depth)
{
    const uint8_t* m = TypeFirstMember(t);
    uint64_t end = 0;
    for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
        const uint32_t mf = TypeFlags(m);
        if (mf & kSnapMemberSkipped) continue;
        // The tail starts behind the greatest end, so members out of order or bits never make it negative.
        end = std::max(end, MemberEnd(m));
        const uint8_t* u = TypeOf(m);
        // Runs after end was raised, so the bytes of an excluded member are not brought in by the
        // tail copy. Here member and type must both be excluded; the type alone is enough further
        // down, once bit members and references are dealt with.
        if (SnapExcluded(mf) && u && SnapExcluded(TypeFlags(u))) continue;
        const uint64_t offset = TypeOffset(m), size = TypeSize(m);
        if (mf & kTypeFlagBitSized) {
            if (MemberEnd(m) > length) return qv::QV_E_INVALIDDATA;
            // Bits are merged one at a time, since the first and last byte may be shared with
            // neighbours whose PLC values must survive. Bit 10 lies in byte 1 under mask 0x04.
            for (uint64_t j = 0; j < size; ++j) {
                const uint64_t bit = offset + j;
                const uint8_t mask = uint8_t(1u << (bit % 8));
                plc[bit / 8] = uint8_t((plc[bit / 8] & ~mask) | (Bit(snap, bit) ? mask : 0));
            }
            continue;
        }
        if (offset + size > length) return qv::QV_E_INVALIDDATA;
        // A reference, or a member whose type is not found, is not walked into: it is copied as a
        // checked pointer or as raw bytes.
        if ((mf & kSnapMemberReference) || !u) {
            if (mf & kSnapTypePointer) {
                if (uint32_t r = CopyPointer(plc + offset, snap + offset, size, ppFail)) return r;
            } else {
                std::memcpy(plc + offset, snap + offset, size);
            }
            continue;
        }
        if (SnapExcluded(TypeFlags(u))) continue;
        if (uint32_t r = Copy(mf & kSnapTypePointer, u, plc + offset, snap + offset, size, ppFail, depth + 1))
            return r;
    }
    const uint64_t typeSize = TypeSize(t);
    // With a type size of 24 and members ending at 20, bytes 20 to 23 are copied. A length below
    // the type size leaves the tail out, as it would reach past the value.
    if (length >= typeSize && end < typeSize) std::memcpy(plc + end, snap + end, typeSize - end);
    return 0;
}

// Returns 0 for equal and QV_E_INVALIDDATA for a difference; a member that does not fit the length
// gives the same code, an unresolved type QV_E_NOTFOUND.
uint32_t CSnapshotLayout::Compare(bool pointer, const uint8_t* type, const uint8_t* plc, const uint8_t* snap,
                                  uint64_t length, uint32_t depth)
{
    if (!type || depth > kSnapMaxDepth) return qv::QV_E_NOTFOUND;
    const uint8_t* t = Layout(type);
    if (!t) return qv::QV_E_NOTFOUND;
    if (TypeDimensions(t)) {
        const uint8_t* element = nullptr;
        uint64_t n = 0, stride = 0;
        if (!Elements(t, length, &element, &n, &stride, true)) return 0;
        if (!pointer && PlainBytes(element)) return std::memcmp(plc, snap, n * stride) ? qv::QV_E_INVALIDDATA : 0;
        for (uint64_t i = 0; i < n; ++i)
            if (uint32_t r = Compare(pointer, element, plc + i * stride, snap + i * stride, stride, depth + 1))
                return r;
        return 0;
    }
    if (TypeSubItems(t)) return CompareMembers(t, plc, snap, length, depth);
    if ((pointer || (TypeFlags(t) & kSnapTypePointer)) && length == kPointerSize) {
        // The snapshot's pointer as this host places it; one it cannot place counts as equal.
        uint8_t placed[kPointerSize];
        std::memcpy(placed, snap, kPointerSize);
        if (m_server.CheckPointer(0, placed)) return 0;
        return std::memcmp(plc, placed, kPointerSize) ? qv::QV_E_INVALIDDATA : 0;
    }
    return std::memcmp(plc, snap, length) ? qv::QV_E_INVALIDDATA : 0;
}

// Bytes behind the last member are not compared, so a difference there does not count.
uint32_t CSnapshotLayout::CompareMembers(const uint8_t* t, const uint8_t* plc, const uint8_t* snap, uint64_t length,
                                         uint32_t depth)
{
    const uint8_t* m = TypeFirstMember(t);
    for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
        const uint32_t mf = TypeFlags(m);
        // The member's own exclusion is enough here, whatever its type says.
        if ((mf & kSnapMemberSkipped) || SnapExcluded(mf)) continue;
        const uint64_t offset = TypeOffset(m), size = TypeSize(m);
        if (MemberEnd(m) > length) return qv::QV_E_INVALIDDATA;
        if (mf & kTypeFlagBitSized) {
            for (uint64_t j = 0; j < size; ++j)
                if (Bit(plc, offset + j) != Bit(snap, offset + j)) return qv::QV_E_INVALIDDATA;
            continue;
        }
        const uint8_t* u = TypeOf(m);
        if (u) {
            if (SnapExcluded(TypeFlags(u))) continue;
            if (uint32_t r = Compare(mf & kSnapTypePointer, u, plc + offset, snap + offset, size, depth + 1))
                return r;
            continue;
        }
        if ((mf & kSnapTypePointer) && size == kPointerSize) {
            // A pointer the host cannot place in its memory is not compared.
            uint8_t value[kPointerSize];
            // The check gets a copy, so comparing leaves the PLC's pointer as it is.
            std::memcpy(value, plc + offset, kPointerSize);
            if (m_server.CheckPointer(0, value)) continue;
        }
        if (std::memcmp(plc + offset, snap + offset, size)) return qv::QV_E_INVALIDDATA;
    }
    return 0;
}

// Unlike Copy and Compare, an unresolved type or too great a depth counts as nothing to check and
// gives 0.
uint32_t CSnapshotLayout::CheckStruct(uint32_t mode, const uint8_t* type, uint8_t* place, uint64_t length,
                                      uint8_t** ppFail, uint32_t depth)
{
    if (!type || depth > kSnapMaxDepth) return 0;
    const uint8_t* t = Layout(type);
    if (!t) return 0;
    if (TypeDimensions(t)) return CheckArray(mode, t, false, place, length, ppFail, depth + 1);
    if (TypeSubItems(t)) {
        const uint8_t* m = TypeFirstMember(t);
        for (uint32_t i = TypeSubItems(t); i > 0; --i, m += EntryLength(m)) {
            const uint32_t mf = TypeFlags(m);
            if ((mf & 0x20000) || (mf & kTypeFlagBitSized)) continue;
            const uint64_t offset = TypeOffset(m), size = TypeSize(m);
            if (offset + size > length) return qv::QV_E_INVALIDDATA;
            const uint8_t* u = TypeOf(m);
            const uint8_t* ul = u ? Layout(u) : nullptr;
            uint32_t r = 0;
            // The pointer flag on a member with a plain structure type does not make the member
            // itself a pointer cell. Such a member goes to the last branch, where its own members
            // are checked.
            if ((mf & kSnapTypePointer) && !(ul && TypeSubItems(ul) && !TypeDimensions(ul))) {
                if (ul && TypeDimensions(ul)) {
                    r = CheckArray(mode, ul, true, place + offset, size, ppFail, depth + 1);
                } else if (size != kPointerSize) {
                    r = qv::QV_E_INVALIDDATA;
                } else if ((r = m_server.CheckPointer(mode, place + offset)) && ppFail) {
                    *ppFail = place + offset;
                }
            } else if (u && ((mf | TypeFlags(u)) & kSnapTypePointer)) {
                // Reached only when the member or its type has the pointer flag; other members are
                // passed over without a walk.
                r = CheckStruct(mode, u, place + offset, size, ppFail, depth + 1);
            }
            if (r) return r;
        }
        return 0;
    }
    if (!(TypeFlags(t) & kSnapTypePointer)) return 0;
    if (length != kPointerSize) return qv::QV_E_INVALIDDATA;
    const uint32_t r = m_server.CheckPointer(1, place);
    if (r && ppFail) *ppFail = place;
    return r;
}

// With pointers set every element is itself a pointer cell, so the element type may be missing.
// Four elements in 32 bytes give the needed stride of 8, while 30 bytes give 7 and an error.
uint32_t CSnapshotLayout::CheckArray(uint32_t mode, const uint8_t* array, bool pointers, uint8_t* place,
                                     uint64_t length, uint8_t** ppFail, uint32_t depth)
{
    const uint8_t* element = nullptr;
    uint64_t n = 0, stride = 0;
    if (depth > kSnapMaxDepth || !Elements(array, length, &element, &n, &stride, false)) return 0;
    if (!pointers && !element) return 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t* at = place + i * stride;
        uint32_t r = 0;
        if (!pointers) {
            // An array nested in an array uses two depth levels, one on entering this method and
            // one here.
            r = CheckStruct(mode, element, at, stride, ppFail, depth + 1);
        } else if (stride != kPointerSize) {
            r = qv::QV_E_INVALIDDATA;
        } else if ((r = m_server.CheckPointer(mode, at)) && ppFail) {
            *ppFail = at;
        }
        if (r) return r;
    }
    return 0;
}
