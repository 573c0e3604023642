// JSON views of the symbol server: values and type attributes through an IJsonWriter, into caller
// buffers, and the type at an address.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include "framework/Base64.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/CopyBitField.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/JsonValueTypes.h"
#include "symbolsvc/JsonWriter.h"

namespace {

// Renders raw value bytes as JSON by walking type records, lists type attributes keyed by member
// path, and looks up the type at an address. In CValueWalk, Value peels off array dimensions and
// hands structures to Members and the rest to Scalar; both come back to Value for nested types,
// through Pointee where a pointer has to be followed. The attribute walk recurses with one shared
// path buffer, which each level restores, and one flag that tells whether the outer object is
// open. The functions that fill caller buffers run these walks into a local writer and copy the
// text only on success.
constexpr size_t kAttributePathSize = 255;

// The value walk; depth counts nested calls and followed pointers so that a type naming itself or a
// circular list ends.
class CValueWalk {
public:
    CValueWalk(CZemWatchServerR0& server, IJsonWriter& w) : m_server(server), m_w(w) {}

    // dim is the number of array dimensions already peeled off; size covers only what is left of
    // the value at that point.
    bool Value(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t dim, uint32_t depth);

private:
    const uint8_t* Named(const char* name) { return *name ? m_server.FindDataType(name) : nullptr; }
    bool Members(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth);
    bool Member(const uint8_t* m, const uint8_t* data, uint32_t size, uint32_t depth);
    // Follows the pointer stored at p to a value of the type that target names.
    bool Pointee(const uint8_t* pointerType, const uint8_t* p, uint32_t depth);
    bool Scalar(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth);
    bool Base64(const uint8_t* data, uint32_t size);

    CZemWatchServerR0& m_server;
    // Its calls return 0 on success while the walk returns true, hence the comparisons with 0
    // throughout.
    IJsonWriter& m_w;
    uint32_t m_nHops = 0;  // pointers followed on the way to the current value
};

// A null data pointer yields a JSON null and counts as success; nesting that is too deep fails the
// whole walk.
bool CValueWalk::Value(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t dim, uint32_t depth)
{
    if (depth > kMaxJsonWalkDepth) return false;
    if (!data) return m_w.Null() == 0;
    // One dimension is handled per call. For 2 by 3 elements of 2 bytes, size 12 splits into 2
    // parts of 6, each of those into 3 of 2, and at dim 2 the element itself is written.
    if (dim < TypeDimensions(type)) {
        if (m_w.StartArray()) return false;
        const uint32_t count = TypeElementCount(type, dim);
        // An empty dimension is an empty array, not a division by zero.
        const uint32_t elem = count ? size / count : 0;
        // The 64-bit product keeps the element offset from wrapping.
        for (uint32_t i = 0; i < count; ++i)
            if (!Value(type, data + uint64_t(i) * elem, elem, dim + 1, depth + 1)) return false;
        return m_w.EndArray() == 0;
    }
    if (TypeSubItems(type)) return Members(type, data, size, depth);
    // The type named here may itself be an array, as with an alias or an array of arrays; its
    // dimensions are then counted from 0 again.
    const uint8_t* r = Named(TypeTypeName(type));
    if (r && TypeDimensions(r)) return Value(r, data, size, 0, depth + 1);
    return Scalar(type, data, size, depth);
}

// Member records follow one another with varying lengths, so EntryLength is the only way to the
// next one.
bool CValueWalk::Members(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth)
{
    if (m_w.StartObject()) return false;
    const uint8_t* m = TypeFirstMember(type);
    for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m))
        if (!Member(m, data, size, depth)) return false;
    return m_w.EndObject() == 0;
}

// Writes one key and its value. A member whose type name cannot be resolved fails the walk before
// its key is written.
bool CValueWalk::Member(const uint8_t* m, const uint8_t* data, uint32_t size, uint32_t depth)
{
    const uint8_t* s = Named(TypeTypeName(m));
    if (!s || m_w.Key(TypeName(m))) return false;
    const uint32_t offset = TypeOffset(m), msize = TypeSize(m);
    // For bit-sized members, offset and size count bits, so the bound is eight times the byte
    // size.
    if (TypeFlags(m) & kTypeFlagBitSized) {
        if (uint64_t(offset) + msize > uint64_t(size) * 8) return false;
        // Offset 11 is bit 3 of byte 1.
        if (msize == 1) return m_w.Bool((data[offset / 8] >> (offset % 8)) & 1) == 0;
        // The field is gathered in 4 bytes and read as one 32-bit number; the zeroed buffer
        // supplies the bits above it.
        if (msize > 32) return false;
        uint8_t bits[4] = {};
        CopyBitField(msize, bits, data, 0, offset);
        return m_w.Uint(LoadLe32(bits)) == 0;
    }
    // The member has to lie within the bytes passed in; the sum is 64 bits wide so that a large
    // offset cannot wrap past the check.
    if (uint64_t(offset) + msize > size) return false;
    if ((TypeFlags(m) & 0x4) || IsPointerTypeName(TypeName(s))) return Pointee(s, data + offset, depth);
    return Value(s, data + offset, msize, 0, depth + 1);
}

// Writes null for a null pointer and also once kMaxJsonNesting pointers have been followed, so a
// circular list ends in null instead of failing. The target type is resolved first: if it is
// unknown, even a null pointer fails.
bool CValueWalk::Pointee(const uint8_t* pointerType, const uint8_t* p, uint32_t depth)
{
    const uint8_t* target = Named(TypeTypeName(pointerType));
    if (!target) return false;
    const uint64_t address = LoadLe64(p);
    if (!address || m_nHops >= kMaxJsonNesting) return m_w.Null() == 0;
    // The target is walked with its own size, not the pointer's.
    ++m_nHops;
    const bool ok = Value(target, reinterpret_cast<const uint8_t*>(uintptr_t(address)), TypeSize(target), 0, depth + 1);
    // Counted back down, so that only pointers on the current path count and siblings do not use
    // up each other's allowance.
    --m_nHops;
    return ok;
}

// Writes a single value by its type id. Ids without a case of their own are resolved through the
// type name, which leads back to Value or to Pointee; bytes whose type name cannot be resolved are
// written as Base64 text.
bool CValueWalk::Scalar(const uint8_t* type, const uint8_t* data, uint32_t size, uint32_t depth)
{
    const uint32_t id = TypeDataType(type);
    // The fixed-width loads below rely on this check.
    if (size < ZemTypeWidth(id)) return false;
    // Date types share their id with plain integers, so the type record decides which of the two
    // is written.
    const JsonDateKind date = DateKindOfType(type);
    char text[kJsonScratchText];
    switch (id) {
        case ZemTypeVoid:
            return m_w.Null() == 0;
        case ZemTypeInt16:
            return m_w.Int(int16_t(LoadLe16(data))) == 0;
        case ZemTypeInt32:
            return m_w.Int(int32_t(LoadLe32(data))) == 0;
        case ZemTypeInt8:
            return m_w.Int(int8_t(data[0])) == 0;
        case ZemTypeReal32: {
            float f;
            // Copied, since the value need not be aligned for a float.
            std::memcpy(&f, data, 4);
            return m_w.Float(f) == 0;
        }
        case ZemTypeReal64: {
            double d;
            std::memcpy(&d, data, 8);
            return m_w.Double(d) == 0;
        }
        case ZemTypeUint8:
            return m_w.Uint(data[0]) == 0;
        case ZemTypeUint16:
            return m_w.Uint(LoadLe16(data)) == 0;
        case ZemTypeUint32:
            // A date that cannot be formatted becomes null instead of failing the walk.
            if (date == JsonDateKind::Seconds1970)
                return (FormatJsonDate(date, data, text, sizeof text) ? m_w.String(text) : m_w.Null()) == 0;
            return m_w.Uint(LoadLe32(data)) == 0;
        case ZemTypeInt64:
            if (date == JsonDateKind::Nanoseconds2000 || date == JsonDateKind::Ticks1601)
                return (FormatJsonDate(date, data, text, sizeof text) ? m_w.String(text) : m_w.Null()) == 0;
            return m_w.Int64(int64_t(LoadLe64(data))) == 0;
        case ZemTypeUint64:
            return m_w.Uint64(LoadLe64(data)) == 0;
        case ZemTypeString: {
            // A full STRING(n) has no NUL inside its bytes: the text ends with the value.
            const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
            char stackText[81];
            // Up to 80 characters plus the NUL fit on the stack; longer text needs an allocation,
            // and the walk fails if that does.
            char* copy = n < sizeof stackText ? stackText : jsonmem::AllocArray<char>(n + 1);
            if (!copy) return false;
            std::memcpy(copy, data, n);
            copy[n] = 0;
            const QvResult r = m_w.String(copy);
            if (copy != stackText) jsonmem::Free(copy);
            return r == 0;
        }
        case ZemTypeBit:
            // A BIT value that is not a bit-sized member takes a whole byte, and any non-zero byte
            // is true.
            return m_w.Bool(data[0] != 0) == 0;
        default:
            break;
    }
    const uint8_t* r = Named(TypeTypeName(type));
    if (!r) return Base64(data, size);
    if (!(TypeFlags(r) & 0x4) && !IsPointerTypeName(TypeName(r))) return Value(r, data, size, 0, depth + 1);
    // Pointee reads an 8-byte address.
    if (size < 8) return false;
    return Pointee(r, data, depth);
}

// The needed length includes the NUL, so a complete encoding returns need - 1. Any other result is
// written as null.
bool CValueWalk::Base64(const uint8_t* data, uint32_t size)
{
    const size_t need = Base64EncodedLength(size, false);
    char small[kJsonScratchText];
    char* text = need <= sizeof small ? small : jsonmem::AllocArray<char>(need);
    if (!text) return false;
    QvResult r;
    if (Base64Encode(data, size, text, need, false, false) == need - 1)
        r = m_w.String(text);
    else
        r = m_w.Null();
    if (text != small) jsonmem::Free(text);
    return r == 0;
}

// Appends printf text to the path; false when the 254 characters would be passed.
bool AppendPath(char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length it wanted to write, which shows that text was cut. With 250
// characters used, 4 more fit and 5 do not; on failure the path is cut back to what it was.
bool AppendPath(char* path, const char* format, ...)
{
    const size_t used = std::strlen(path);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(path + used, kAttributePathSize - used, format, args);
    va_end(args);
    if (n < 0 || used + size_t(n) >= kAttributePathSize) {
        path[used] = 0;
        return false;
    }
    return true;
}

// Calls f(name, length) for each name of a "|"-separated filter.
template <class F>
void ForEachFilterName(const char* filter, F f)
{
    // A null filter acts like an empty one and selects nothing. Empty names are skipped: "a||b"
    // calls f for a and for b. The names point into the filter and are not NUL-terminated, so f
    // has to use the length.
    for (const char* p = filter ? filter : ""; *p;) {
        const char* end = std::strchr(p, '|');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n) f(p, n);
        if (!end) break;
        p = end + 1;
    }
}

// Attribute {u8 name length, u8 value length, name, NUL, value, NUL}.
const char* AttributeName(const uint8_t* a)
{
    return reinterpret_cast<const char*>(a + 2);
}
const char* AttributeValue(const uint8_t* a)
{
    // With a name of 4 characters the value starts at byte 7: two length bytes, the name and its
    // NUL.
    return AttributeName(a) + a[0] + 1;
}
bool AttributeIs(const uint8_t* a, const char* name, size_t n)
{
    // The lengths are compared first, so a filter name that is only the start of an attribute name
    // does not match. Case matters.
    return a[0] == n && !std::memcmp(a + 2, name, n);
}

}  // namespace

QvResult CZemWatchServerR0::WriteValueJson(IJsonWriter* pWriter, const char* typeName, uint32_t size, const void* data)
{
    if (!pWriter) return qv::ZEMERR_INVALIDPARM;
    const uint8_t* type = FindDataType(typeName);
    QvResult result = 0;
    if (!type)
        result = qv::ZEMERR_NOTFOUND;
    else if (size != TypeSize(type))
        result = qv::ZEMERR_NOTIFYSIZE;
    else if (!WriteTypedValueJson(pWriter, type, static_cast<const uint8_t*>(data), size, 0))
        result = qv::ZEMERR_INVALIDDATA;
    // A caller in the middle of a document still gets a value where one is due; the error itself
    // goes back in the result.
    if (result) pWriter->Null();
    return result;
}

// A dim above 0 starts inside an array, with that many dimensions already dealt with; data and
// size must then describe just that part. Each call starts with fresh depth and hop counts.
bool CZemWatchServerR0::WriteTypedValueJson(IJsonWriter* pWriter, const uint8_t* type, const uint8_t* data,
                                            uint32_t size, uint32_t dim)
{
    if (!pWriter || !type) return false;
    CValueWalk walk(*this, *pWriter);
    return walk.Value(type, data, size, dim, 0);
}

// If the value cannot be written, the function returns before CopyJsonText, with buffer and
// *pLength untouched.
QvResult CZemWatchServerR0::GetValueJson(const char* typeName, uint32_t size, const void* data, uint32_t* pLength,
                                         char* buffer)
{
    CJsonWriter w;
    const QvResult r = WriteValueJson(&w, typeName, size, data);
    if (r) return r;
    return CopyJsonText(w.Text(), w.TextLength(), buffer, pLength, qv::ZEMERR_INVALIDSIZE);
}

// The type's own attributes go straight into the outer object, those of members into an object
// under their path, as in {"Unit":"mm","axis.pos":{"Unit":"mm"}}. The outer object is opened only
// at the first match, so a type without matches gives null and not an empty object.
QvResult CZemWatchServerR0::WriteTypeAttributesJson(IJsonWriter* pWriter, const char* typeName, const char* filter)
{
    if (!pWriter) return qv::ZEMERR_INVALIDPARM;
    const uint8_t* type = FindDataType(typeName);
    if (!type) {
        pWriter->Null();
        return qv::ZEMERR_NOTFOUND;
    }
    bool started = false;
    const uint16_t count = GetDataTypeAttributeCount(type);
    ForEachFilterName(filter, [&](const char* name, size_t n) {
        // There is no break here: if the type carries an attribute name twice, both are written,
        // whereas a member gives only its first match.
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* a = GetDataTypeAttribute(type, i);
            if (!AttributeIs(a, name, n)) continue;
            if (!started) pWriter->StartObject();
            started = true;
            pWriter->KeyString(AttributeName(a), AttributeValue(a));
        }
    });
    char path[kAttributePathSize] = {};
    const uint16_t dims = TypeDimensions(type);
    if (dims) {
        const int64_t lo = int32_t(LoadLe32(TypeArrayInfo(type)));
        // A lower bound of -5 with 10 elements gives "[-5..4"; 64-bit arithmetic keeps the upper
        // bound from overflowing.
        AppendPath(path, "[%" PRId64 "..%" PRId64, lo, lo + int64_t(TypeElementCount(type, 0)) - 1);
        bool ok;
        if (dims == 1) {
            const uint8_t* elem = *TypeTypeName(type) ? FindDataType(TypeTypeName(type)) : nullptr;
            if (!elem) return qv::ZEMERR_NOTFOUND;
            ok = AppendPath(path, "]") && WriteSubTypeAttributesJson(pWriter, elem, nullptr, filter, path, &started, 0);
        } else {
            // More dimensions remain: the same type is passed on with dim 1, and the bracket is
            // closed after the last one.
            ok = WriteSubTypeAttributesJson(pWriter, type, nullptr, filter, path, &started, 1);
        }
        if (!ok) {
            pWriter->Null();
            return qv::ZEMERR_INVALIDDATA;
        }
    } else {
        const uint8_t* m = TypeFirstMember(type);
        for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
            const uint8_t* s = FindDataType(TypeTypeName(m));
            // Each member starts with an empty path.
            path[0] = 0;
            if (!s || !AppendPath(path, "%s", TypeName(m)) ||
                !WriteSubTypeAttributesJson(pWriter, s, m, filter, path, &started, 0)) {
                pWriter->Null();
                return qv::ZEMERR_INVALIDDATA;
            }
        }
    }
    if (started)
        pWriter->EndObject();
    else
        pWriter->Null();
    return 0;
}

// Writes the attributes of member, if one is given, and then descends into type. On entry the path
// already names this place, and it is cut back to that length after each step down. Array elements
// have no record of their own and are passed with a null member.
bool CZemWatchServerR0::WriteSubTypeAttributesJson(IJsonWriter* pWriter, const uint8_t* type, const uint8_t* member,
                                                   const char* filter, char* path, bool* pStarted, uint32_t dim)
{
    // Every step adds to the path, so its length bounds the walk; a type loop runs out of path.
    if (member) {
        const uint16_t count = GetDataTypeAttributeCount(member);
        bool wrote = false;
        ForEachFilterName(filter, [&](const char* name, size_t n) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* a = GetDataTypeAttribute(member, i);
                if (!AttributeIs(a, name, n)) continue;
                if (!wrote) {
                    // The outer object may already have been opened by the type itself or an
                    // earlier member; the object under this path is new and is closed below.
                    if (!*pStarted) pWriter->StartObject();
                    *pStarted = true;
                    pWriter->Key(path);
                    pWriter->StartObject();
                    wrote = true;
                }
                pWriter->KeyString(AttributeName(a), AttributeValue(a));
                break;
            }
        });
        if (wrote) pWriter->EndObject();
    }
    const size_t used = std::strlen(path);
    const uint16_t dims = TypeDimensions(type);
    // With all dimensions dealt with, the members come next. A type without members ends the walk
    // here with success.
    if (dim >= dims) {
        const uint8_t* m = TypeFirstMember(type);
        for (uint32_t i = TypeSubItems(type); i > 0; --i, m += EntryLength(m)) {
            const uint8_t* s = FindDataType(TypeTypeName(m));
            if (!s || !AppendPath(path, "%s%s", used ? "." : "", TypeName(m))) return false;
            const bool ok = WriteSubTypeAttributesJson(pWriter, s, m, filter, path, pStarted, 0);
            // Cut back before the result is checked, so that the caller finds its own path on
            // failure too.
            path[used] = 0;
            if (!ok) return false;
        }
        return true;
    }
    // Each dimension takes 8 bytes of array info, the lower bound first.
    const int64_t lo = int32_t(LoadLe32(TypeArrayInfo(type) + 8 * dim));
    if (!AppendPath(path, "%c%" PRId64 "..%" PRId64, dim ? ',' : '[', lo,
                    lo + int64_t(TypeElementCount(type, dim)) - 1))
        return false;
    const uint8_t* next = type;
    uint32_t nextDim = dim + 1;
    // After the last dimension the bracket is closed and the walk goes on with the element type
    // from dim 0, giving paths such as "axes[1..3,0..7].pos".
    if (dim + 1 == dims) {
        next = *TypeTypeName(type) ? FindDataType(TypeTypeName(type)) : nullptr;
        nextDim = 0;
        if (!next || !AppendPath(path, "]")) {
            path[used] = 0;
            return false;
        }
    }
    const bool ok = WriteSubTypeAttributesJson(pWriter, next, nullptr, filter, path, pStarted, nextDim);
    path[used] = 0;
    return ok;
}

// A type without matching attributes is a success with the text null.
QvResult CZemWatchServerR0::GetTypeAttributesJson(const char* typeName, const char* filter, uint32_t* pLength,
                                                  char* buffer)
{
    CJsonWriter w;
    const QvResult r = WriteTypeAttributesJson(&w, typeName, filter);
    if (r) return r;
    return CopyJsonText(w.Text(), w.TextLength(), buffer, pLength, qv::ZEMERR_INVALIDSIZE);
}

// *pLength is the capacity on entry and the length with the NUL on success: "INT" needs 4 and
// returns 4. A null buffer asks for the length only, but the capacity check still applies. When
// the capacity is too small, *pLength is left as it was.
QvResult CZemWatchServerR0::GetTypeNameAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, uint32_t* pLength,
                                          char* buffer, ZemSymbolData* pData)
{
    const uint8_t* type = FindSymbolByAddress(indexGroup, indexOffset, size, false, pData);
    if (!type) return qv::ZEMERR_NOTFOUND;
    if (!pLength || TypeNameLength(type) >= *pLength) return qv::ZEMERR_INVALIDSIZE;
    *pLength = TypeNameLength(type) + 1u;
    if (buffer) std::memcpy(buffer, TypeName(type), *pLength);
    return 0;
}

// With a null pGuid the result only tells whether a type was found at the address.
QvResult CZemWatchServerR0::GetTypeGuidAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, ZemGuid* pGuid)
{
    const uint8_t* type = FindSymbolByAddress(indexGroup, indexOffset, size, false, nullptr);
    if (!type) return qv::ZEMERR_NOTFOUND;
    if (pGuid) *pGuid = GetDataTypeGuid(type);
    return 0;
}
