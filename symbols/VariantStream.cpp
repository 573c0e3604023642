/*
 * Turns values that contain variants into a flat byte stream and back, and deep-copies or clears
 * them. WalkVariants finds the variants from the type's description, and WalkValue splits a value
 * into raw gaps and variants, so measuring, writing and copying differ in the two callbacks they
 * pass. In the stream a variant is its header followed by its value, padded to at least 8 bytes.
 * Reader and writer hold a position and the bytes left, which move together; after an error they
 * can stand in the middle of a value.
 */
#include "symbols/VariantStream.h"
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/SymbolFlags.h"
#include "symbols/ZemSymbolLookup.h"

namespace {

// Type nesting, aliases and variants inside variants count towards one depth, so a type or value
// that leads back to itself stops at this limit.
constexpr uint32_t kMaxDepth = 2 * kMaxTypeNesting;

bool IsVariantType(ZemSymbolData* p, const uint8_t* type)
{
    return type && p && type == p->pVariantType;
}

// A variant that gives no element count holds a single value, and callers can divide by the
// result.
uint32_t Elements(const CZemVariant* v) { return v->m_nElements ? v->m_nElements : 1; }

// Visits the offsets of the variants inside one value of type at base, ascending; false stops the walk.
template <class Visit>
bool WalkVariants(ZemSymbolData* p, const uint8_t* type, uint64_t base, Visit& visit, uint32_t depth)
{
    if (depth > kMaxDepth) return false;
    if (IsVariantType(p, type)) return visit(base);
    if (TypeSubItems(type)) {
        const uint8_t* m = TypeFirstMember(type);
        for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
            const uint32_t flags = TypeFlags(m);
            if (flags & kMemberSkipped) continue;
            // Such a member is itself one variant or a row of them, so its size gives the offsets
            // and no type lookup is needed.
            if (flags & kTypeFlagVariants) {
                for (uint64_t k = 0; k + kZemVariantSize <= TypeSize(m); k += kZemVariantSize)
                    if (!visit(base + TypeOffset(m) + k)) return false;
                continue;
            }
            const uint8_t* t = FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m));
            if (t && (TypeFlags(t) & kTypeFlagVariants) &&
                !WalkVariants(p, t, base + TypeOffset(m), visit, depth + 1))
                return false;
        }
        return true;
    }
    if (TypeDimensions(type)) {
        const uint8_t* element = FindDataTypeN(p, TypeTypeName(type), TypeTypeLength(type));
        if (!element) return true;
        uint64_t n = 1;
        for (uint32_t d = 0; d < TypeDimensions(type) && n; ++d) n *= TypeElementCount(type, d);
        // More elements than bytes would make the stride 0. Dimensions of 2 and 3 over 192 bytes
        // give n 6 and a stride of 32.
        if (!n || n > TypeSize(type)) return true;
        const uint64_t stride = TypeSize(type) / n;
        for (uint64_t i = 0; i < n; ++i)
            if (!WalkVariants(p, element, base + i * stride, visit, depth + 1)) return false;
        return true;
    }
    if (TypeTypeLength(type)) {
        const uint8_t* next = ResolveTypeAlias(TypeTypeName(type), p);
        if (next && next != type) return WalkVariants(p, next, base, visit, depth + 1);
    }
    return true;
}

// Walks count elements of a type over a value of bytes, calling gap(from, to) and nested(offset) in
// order and a final gap up to bytes. Offsets must rise and lie inside the value.
template <class Gap, class Nested>
uint32_t WalkValue(ZemSymbolData* p, const uint8_t* type, uint32_t count, uint64_t bytes, Gap gap, Nested nested,
                   uint32_t depth)
{
    uint64_t pos = 0;
    uint32_t r = 0;
    auto visit = [&](uint64_t o) {
        // An offset below pos would overlap the variant before it. One that runs past bytes would
        // reach outside the value, as when the type is larger than the size a variant states.
        if (o < pos || o + kZemVariantSize > bytes) {
            r = qv::ZEMERR_INVALIDDATA;
            return false;
        }
        if ((r = gap(pos, o)) || (r = nested(o))) return false;
        pos = o + kZemVariantSize;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        // WalkVariants also returns false at the depth limit, where r is still 0; that must not
        // pass as success.
        if (!WalkVariants(p, type, uint64_t(i) * TypeSize(type), visit, depth)) return r ? r : qv::ZEMERR_INVALIDDATA;
    }
    return pos < bytes ? gap(pos, bytes) : 0;
}

// Serialised nested: owned values, and values out of line whose type holds variants (so that a read
// can be written back); not-owned values without nested variants travel raw.
const uint8_t* NestedType(ZemSymbolData* p, const CZemVariant* v, uint32_t* pResult)
{
    *pResult = 0;
    if (v->m_nZemType == kZemTypeString) return nullptr;
    const bool owned = v->m_bFlags & kZemVariantOwned;
    if (!owned && !(v->m_bFlags & kZemVariantOutOfLine)) return nullptr;
    ZemGuid g;
    std::memcpy(g.bytes, v->m_guidType, 16);
    const uint8_t* t = p ? FindDataTypeByGuidIn(p, g) : nullptr;
    if (!t) {
        // An owned value of unknown type is an error, because pointers inside it could not be
        // recognised and would go into the stream as raw bytes.
        if (owned) *pResult = qv::ZEMERR_NOTFOUND;
        return nullptr;
    }
    if (!owned && !(TypeFlags(t) & kTypeFlagVariants) && !IsVariantType(p, t)) return nullptr;
    return t;
}

} // namespace

// Follows the same path as SerializeVariant, and the two have to stay in step, since this total
// has to match the bytes written. It adds to *pSize, so the caller sets the start value.
uint32_t GetVariantSerializedSize(ZemSymbolData* p, const CZemVariant* v, uint64_t* pSize, uint32_t depth)
{
    if (depth > kMaxDepth) return qv::ZEMERR_INVALIDDATA;
    *pSize += kZemVariantHeader;
    const bool owned = v->m_bFlags & kZemVariantOwned;
    if (owned && (!(v->m_bFlags & kZemVariantOutOfLine) || !v->m_value)) return qv::ZEMERR_INVALIDDATA;
    uint32_t r = 0;
    const uint8_t* t = NestedType(p, v, &r);
    if (r) return r;
    if (!t) {
        *pSize += v->m_cbSize > 8 ? v->m_cbSize : 8;
        return 0;
    }
    if (!v->m_value) return qv::ZEMERR_INVALIDDATA;
    const uint8_t* value = v->Address();
    // A value of 3 bytes adds 5 here, and the walk below adds the other 3 to make up 8.
    if (v->m_cbSize < 8) *pSize += 8 - v->m_cbSize;
    return WalkValue(
        p, t, Elements(v), v->m_cbSize,
        [&](uint64_t from, uint64_t to) {
            *pSize += to - from;
            return 0u;
        },
        [&](uint64_t o) {
            return ReadVariantAt(value + o, [&](const CZemVariant& n) {
                return GetVariantSerializedSize(p, &n, pSize, depth + 1);
            });
        },
        depth);
}

uint32_t SerializeVariant(ZemSymbolData* p, const CZemVariant* v, VariantWriter* w, uint32_t depth)
{
    if (depth > kMaxDepth) return qv::ZEMERR_INVALIDDATA;
    if (w->left < kZemVariantHeader) return qv::ZEMERR_INVALIDSIZE;
    std::memcpy(w->out, v, kZemVariantHeader);
    // In the stream the value follows its header, so the flags that speak of an address or
    // ownership are cleared in byte 23, where the header holds them.
    w->out[23] = uint8_t(v->m_bFlags & ~(kZemVariantOutOfLine | kZemVariantOwned));
    w->out += kZemVariantHeader;
    w->left -= kZemVariantHeader;
    const bool owned = v->m_bFlags & kZemVariantOwned;
    if (owned && (!(v->m_bFlags & kZemVariantOutOfLine) || !v->m_value)) return qv::ZEMERR_INVALIDDATA;
    uint32_t r = 0;
    const uint8_t* t = NestedType(p, v, &r);
    if (r) return r;
    const uint8_t* value = (v->m_bFlags & kZemVariantOutOfLine) ? v->Address()
                                                                : reinterpret_cast<const uint8_t*>(&v->m_value);
    const uint32_t raw = v->m_cbSize > 8 ? v->m_cbSize : 8;
    if (!t) {
        if (w->left < raw) return qv::ZEMERR_INVALIDSIZE;
        // An inline value brings its whole 8-byte field; one out of line without address brings zeros.
        if (value && (v->m_bFlags & kZemVariantOutOfLine) && v->m_cbSize < 8) {
            // Reading 8 bytes from the address would run past a shorter value, so the field is
            // zeroed and m_cbSize bytes are laid over it.
            std::memset(w->out, 0, raw);
            std::memcpy(w->out, value, v->m_cbSize);
        } else if (value) {
            std::memcpy(w->out, value, raw);
        } else {
            std::memset(w->out, 0, raw);
        }
        w->out += raw;
        w->left -= raw;
        return 0;
    }
    if (!value) return qv::ZEMERR_INVALIDDATA;
    r = WalkValue(
        p, t, Elements(v), v->m_cbSize,
        [&](uint64_t from, uint64_t to) {
            if (w->left < to - from) return qv::ZEMERR_INVALIDSIZE;
            std::memcpy(w->out, value + from, size_t(to - from));
            w->out += to - from;
            w->left -= uint32_t(to - from);
            return 0u;
        },
        [&](uint64_t o) {
            return ReadVariantAt(value + o, [&](const CZemVariant& n) { return SerializeVariant(p, &n, w, depth + 1); });
        },
        depth);
    if (r) return r;
    // Values of up to 8 bytes bring their whole field.
    if (v->m_cbSize < 8) {
        if (w->left < 8 - v->m_cbSize) return qv::ZEMERR_INVALIDSIZE;
        std::memset(w->out, 0, 8 - v->m_cbSize);
        w->out += 8 - v->m_cbSize;
        w->left -= 8 - v->m_cbSize;
    }
    return 0;
}

// Without a writer the size is added to *pSize; with one the bytes are written and pSize is not
// touched. Both uses run the same walk, so the size and the output agree.
uint32_t SaveValueWithVariantsIn(ZemSymbolData* p, const uint8_t* type, const uint8_t* value, uint64_t* pSize,
                                 VariantWriter* w)
{
    if (!type || !value) return qv::ZEMERR_INVALIDDATA;
    auto one = [&](const uint8_t* at, uint32_t depth) {
        return ReadVariantAt(at, [&](const CZemVariant& v) {
            return w ? SerializeVariant(p, &v, w, depth) : GetVariantSerializedSize(p, &v, pSize, depth);
        });
    };
    if (IsVariantType(p, type)) return one(value, 0);
    return WalkValue(
        p, type, 1, TypeSize(type),
        [&](uint64_t from, uint64_t to) {
            if (!w) {
                *pSize += to - from;
                return 0u;
            }
            if (w->left < to - from) return qv::ZEMERR_INVALIDSIZE;
            std::memcpy(w->out, value + from, size_t(to - from));
            w->out += to - from;
            w->left -= uint32_t(to - from);
            return 0u;
        },
        [&](uint64_t o) { return one(value + o, 1); },
        0);
}

// Fills the value of a variant whose header is already in place: type, element count, size and
// storage are taken from v, not from the stream.
uint32_t LoadVariantDataIn(ZemSymbolData* p, VariantReader* r, CZemVariant* v, uint32_t depth)
{
    if (v->m_nZemType == kZemTypeString) {
        if (r->left < v->m_cbSize) return qv::ZEMERR_INVALIDSIZE;
        if (uint8_t* value = v->Value()) std::memcpy(value, r->in, v->m_cbSize > 8 && !(v->m_bFlags & 1) ? 8 : v->m_cbSize);
        // The stream moves past the string even when there was nowhere to copy it, so the reader
        // stays in step with what follows.
        r->in += v->m_cbSize;
        r->left -= v->m_cbSize;
        return 0;
    }
    ZemGuid g;
    std::memcpy(g.bytes, v->m_guidType, 16);
    const uint8_t* t = p ? FindDataTypeByGuidIn(p, g) : nullptr;
    if (!t) return 0;
    const uint32_t n = Elements(v);
    const uint32_t e = v->m_cbSize / n;
    uint8_t* value = v->Value();
    if (!value) return v->m_cbSize ? qv::ZEMERR_NOMEMORY : 0;
    // An inline value has 8 bytes of room.
    if (!(v->m_bFlags & kZemVariantOutOfLine) && uint64_t(e) * n > 8) return qv::ZEMERR_INVALIDDATA;
    for (uint32_t i = 0; i < n; ++i)
        if (uint32_t res = LoadMembersFromStreamIn(p, t, value + uint64_t(i) * e, r, e, depth + 1)) return res;
    return 0;
}

// Reads one value of type into dst by recursion over members, elements and aliases until it
// reaches a variant or plain bytes. size is the room at dst, which member offsets are checked
// against.
uint32_t LoadMembersFromStreamIn(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, VariantReader* r,
                                 uint32_t size, uint32_t depth)
{
    if (!type) return qv::ZEMERR_NOTINIT;
    if (depth > kMaxDepth) return qv::ZEMERR_INVALIDDATA;
    if (IsVariantType(p, type)) {
        if (size < kZemVariantSize) return qv::ZEMERR_INVALIDDATA;
        if (r->left < kZemVariantHeader) return qv::ZEMERR_INVALIDSIZE;
        CZemVariant header;
        std::memcpy(&header, r->in, kZemVariantHeader);
        // The value follows in the stream: a size beyond it allocates nothing.
        if (r->left - kZemVariantHeader < header.m_cbSize) return qv::ZEMERR_INVALIDSIZE;
        // Copy comes first because LoadVariantDataIn takes the type, size and storage from v.
        return UpdateVariantAt(dst, [&](CZemVariant& v) {
            v.Copy(header, true, true);
            r->in += kZemVariantHeader;
            r->left -= kZemVariantHeader;
            if (uint32_t res = LoadVariantDataIn(p, r, &v, depth + 1)) return res;
            // The writer pads short values to 8 bytes; a 3-byte value leaves 5 to pass over.
            if (v.m_cbSize <= 8) {
                const uint32_t rest = 8 - v.m_cbSize;
                if (r->left < rest) return uint32_t(qv::ZEMERR_INVALIDSIZE);
                r->in += rest;
                r->left -= rest;
            }
            return 0u;
        });
    }
    auto skip = [&](uint64_t n) {
        if (r->left < n) return false;
        r->in += n;
        r->left -= uint32_t(n);
        return true;
    };
    if (TypeSubItems(type)) {
        // end is the byte position in the value that r->in currently stands for; the two advance
        // together.
        uint64_t end = 0;
        const uint8_t* m = TypeFirstMember(type);
        for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
            const uint32_t flags = TypeFlags(m);
            const uint64_t offset = TypeOffset(m), length = TypeSize(m);
            // The stream does not move for bit members, as several can share a byte; the next byte
            // member or the end of the type skips over them. One that does not fit is left out
            // without an error.
            if (flags & kTypeFlagBitSized) {
                // Bits are read where the raw layout has them, relative to the position of byte end.
                const uint64_t lastByte = (offset + length + 7) / 8;
                if (!length || lastByte > size || lastByte < end || lastByte - end > r->left) continue;
                for (uint64_t b = offset; b < offset + length; ++b) {
                    if (b / 8 < end) continue;
                    const uint8_t mask = uint8_t(1u << (b % 8));
                    // With end at 1, bit 10 lies in byte 1 and is read from r->in[0] with mask 4;
                    // the other bits of the destination byte stay.
                    const uint8_t src = r->in[b / 8 - end];
                    dst[b / 8] = uint8_t((dst[b / 8] & ~mask) | (src & mask));
                }
                continue;
            }
            // Byte members have to come in rising order without overlap, because the stream cannot
            // go back.
            if (offset < end || offset + length > size) return qv::ZEMERR_INVALIDDATA;
            if (offset > end && !skip(offset - end)) return qv::ZEMERR_INVALIDSIZE;
            end = offset;
            const uint8_t* t = (flags & kMemberFlagsNotCopied) ? nullptr : FindDataTypeN(p, TypeTypeName(m), TypeTypeLength(m));
            if ((flags & kMemberFlagsNotCopied) || (t && (TypeFlags(t) & kTypeFlagNotCopied))) {
                // Not loaded; the writer copied their bytes, which are passed over.
                if (!skip(length)) return qv::ZEMERR_INVALIDSIZE;
            } else if (!t) {
                if (r->left < length) return qv::ZEMERR_INVALIDSIZE;
                std::memcpy(dst + offset, r->in, size_t(length));
                skip(length);
            } else if (uint32_t res = LoadMembersFromStreamIn(p, t, dst + offset, r, uint32_t(length), depth + 1)) {
                return res;
            }
            end += length;
        }
        // Padding after the last byte member, and bit members there, are still in the stream and
        // have to be passed over before the next value.
        if (end < TypeSize(type) && !skip(TypeSize(type) - end)) return qv::ZEMERR_INVALIDSIZE;
        return 0;
    }
    if (TypeDimensions(type)) {
        const uint8_t* element = FindDataTypeN(p, TypeTypeName(type), TypeTypeLength(type));
        if (!element || (TypeFlags(element) & kTypeFlagNotCopied)) return 0;
        uint64_t n = 1;
        for (uint32_t d = 0; d < TypeDimensions(type) && n; ++d) n *= TypeElementCount(type, d);
        if (!n || n > size) return 0;
        // The stride comes from the room given, not from the element type: 24 bytes over 6
        // elements give 4 each.
        const uint32_t e = uint32_t(size / n);
        for (uint64_t i = 0; i < n; ++i)
            if (uint32_t res = LoadMembersFromStreamIn(p, element, dst + i * e, r, e, depth + 1)) return res;
        return 0;
    }
    if (TypeTypeLength(type)) {
        const uint8_t* next = ResolveTypeAlias(TypeTypeName(type), p);
        if (!next) return qv::ZEMERR_NOTINIT;
        return LoadMembersFromStreamIn(p, next, dst, r, size, depth + 1);
    }
    if (r->left < size) return qv::ZEMERR_INVALIDSIZE;
    std::memcpy(dst, r->in, size);
    skip(size);
    return 0;
}

// Nested variants lie inside this variant's value, so they are cleared before it. Unlike in the
// deep copy, an unknown type is no error here: the walk is left out and the variant itself is
// still cleared.
uint32_t ClearVariantIn(ZemSymbolData* p, CZemVariant* v, uint32_t depth)
{
    if (!v) return qv::ZEMERR_INVALIDDATA;
    if (depth > kMaxDepth) return qv::ZEMERR_INVALIDDATA;
    // A variant packed at a 4-byte offset of PLC memory is cleared through an aligned copy.
    if (reinterpret_cast<uintptr_t>(v) % alignof(CZemVariant))
        return UpdateVariantAt(v, [&](CZemVariant& aligned) { return ClearVariantIn(p, &aligned, depth); });
    ZemGuid g;
    std::memcpy(g.bytes, v->m_guidType, 16);
    const uint8_t* t = p ? FindDataTypeByGuidIn(p, g) : nullptr;
    uint8_t* value = v->Value();
    if (t && value && (v->m_bFlags & kZemVariantOutOfLine)) {
        auto visit = [&](uint64_t o) {
            // The type may be larger than the stored value; variants beyond m_cbSize are passed
            // over, and the walk goes on whatever the nested result was.
            if (o + kZemVariantSize <= v->m_cbSize)
                UpdateVariantAt(value + o, [&](CZemVariant& n) { return ClearVariantIn(p, &n, depth + 1); });
            return true;
        };
        for (uint32_t i = 0; i < Elements(v); ++i) WalkVariants(p, t, uint64_t(i) * TypeSize(t), visit, depth);
    }
    v->Clear();
    return 0;
}

// Counterpart of SaveValueWithVariantsIn with the same walk, so gaps and variants come in the
// order they were written. Gaps are copied whole, so members that LoadMembersFromStreamIn would
// leave alone are overwritten here.
uint32_t LoadValueWithVariantsIn(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, VariantReader* r)
{
    if (!type || !dst || !r) return qv::ZEMERR_INVALIDDATA;
    if (IsVariantType(p, type)) return LoadMembersFromStreamIn(p, type, dst, r, kZemVariantSize);
    return WalkValue(
        p, type, 1, TypeSize(type),
        [&](uint64_t from, uint64_t to) {
            if (r->left < to - from) return qv::ZEMERR_INVALIDSIZE;
            std::memcpy(dst + from, r->in, size_t(to - from));
            r->in += to - from;
            r->left -= uint32_t(to - from);
            return 0u;
        },
        [&](uint64_t o) {
            const uint32_t res = LoadMembersFromStreamIn(p, p->pVariantType, dst + o, r, kZemVariantSize, 1);
            // A short stream keeps its own code; other failures, such as ZEMERR_NOMEMORY, are
            // reported as ZEMERR_INVALIDDATA.
            return res == qv::ZEMERR_INVALIDSIZE || res == 0 ? res : qv::ZEMERR_INVALIDDATA;
        },
        0);
}

namespace {

// One nested variant of a deep copy: its header, and its value in storage of its own.
uint32_t CopyNested(ZemSymbolData* p, const CZemVariant& s, CZemVariant& d, uint32_t depth)
{
    d.Copy(s, false, false);
    if (!s.m_cbSize) return 0;
    // Up to 8 bytes fit the variant's own field; from 9 on the value needs storage, and no address
    // means Copy did not get it.
    if (s.m_cbSize >= 9 && !d.Address()) return qv::ZEMERR_NOMEMORY;
    const uint8_t* from =
        (s.m_bFlags & kZemVariantOutOfLine) ? s.Address() : reinterpret_cast<const uint8_t*>(&s.m_value);
    // A value out of line without address, or one too large to sit inline, is inconsistent.
    if (!from || (!(s.m_bFlags & kZemVariantOutOfLine) && s.m_cbSize > 8)) return qv::ZEMERR_INVALIDDATA;
    if (s.m_nZemType == kZemTypeString) {
        std::memcpy(d.Value(), from, s.m_cbSize);
        return 0;
    }
    ZemGuid g;
    std::memcpy(g.bytes, s.m_guidType, 16);
    const uint8_t* vt = FindDataTypeByGuidIn(p, g);
    if (!vt) return qv::ZEMERR_NOTFOUND;
    // The nested copy stays inside the storage the header gave.
    if (uint64_t(Elements(&s)) * TypeSize(vt) > s.m_cbSize) return qv::ZEMERR_INVALIDDATA;
    return CopyValueWithVariantsImpl(p, g, d.Value(), from, Elements(&s), depth + 1);
}

} // namespace

// Copies count elements and, through CopyNested, gives the variants in them storage of their own;
// that in turn calls back here one level deeper. dst needs room for count times the type's size
// and must not overlap src.
uint32_t CopyValueWithVariantsImpl(ZemSymbolData* p, const ZemGuid& guid, uint8_t* dst, const uint8_t* src,
                                   uint32_t count, uint32_t depth)
{
    if (!dst || !src || depth > kMaxDepth) return qv::ZEMERR_INVALIDDATA;
    const uint8_t* t = p ? FindDataTypeByGuidIn(p, guid) : nullptr;
    if (!t) return qv::ZEMERR_NOTFOUND;
    const uint64_t bytes = uint64_t(count) * TypeSize(t);
    // Without variants in the type there is no nested storage to duplicate, and one block copy
    // does the work.
    if (!(TypeFlags(t) & kTypeFlagVariants) && !IsVariantType(p, t)) {
        std::memcpy(dst, src, size_t(bytes));
        return 0;
    }
    return WalkValue(
        p, t, count, bytes,
        [&](uint64_t from, uint64_t to) {
            std::memcpy(dst + from, src + from, size_t(to - from));
            return 0u;
        },
        [&](uint64_t o) {
            return ReadVariantAt(src + o, [&](const CZemVariant& s) {
                return UpdateVariantAt(dst + o, [&](CZemVariant& d) { return CopyNested(p, s, d, depth); });
            });
        },
        depth);
}
