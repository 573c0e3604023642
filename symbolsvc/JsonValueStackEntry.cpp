/*
 * Writes one JSON scalar into the bytes an entry points at, in the form its data type asks for.
 * Each store checks the span against the entry's end before it writes, and reports the outcome
 * without moving the entry, which is left to the caller. Strings may also carry dates, which end
 * in the integer store, or base64 for a value's raw bytes.
 */
#include "symbolsvc/JsonValueStackEntry.h"
#include <cstring>
#include "framework/Base64.h"
#include "framework/ByteOrder.h"
#include "framework/DateTime.h"
#include "symbols/CopyBitField.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbolsvc/JsonValueTypes.h"

namespace {

bool Fits(const JsonValueStackEntry& e, uint64_t bytes)
{
    // The position is compared with the end first, so the difference can't be negative when it is
    // cast to unsigned. A null position fits nothing.
    return e.pPosition && e.pPosition <= e.pEnd && bytes <= uint64_t(e.pEnd - e.pPosition);
}

uint32_t TypeId(const JsonValueStackEntry& e)
{
    return e.pDataType ? TypeDataType(e.pDataType) : 0;
}

template <class T>
JsonStore Put(const JsonValueStackEntry& e, T v)
{
    if (!Fits(e, sizeof v)) return JsonStore::Outside;
    // Copied bytewise because the position need not be aligned for T.
    std::memcpy(e.pPosition, &v, sizeof v);
    return JsonStore::Stored;
}

}  // namespace

JsonStore StoreJsonInteger(const JsonValueStackEntry& e, int64_t v)
{
    if (e.wBit & kJsonEntryBit) {
        const uint32_t bit = e.wBit & 0x7FFF;
        // The size is in bits here, at most the 64 that src holds. The span is rounded up to whole
        // bytes: 4 bits from bit 6 touch (6 + 4 + 7) / 8 = 2 bytes.
        if (e.cbSize > 64 || !Fits(e, (uint64_t(bit) + e.cbSize + 7) / 8)) return JsonStore::Outside;
        uint8_t src[8];
        StoreLe64(src, uint64_t(v));
        CopyBitField(e.cbSize, e.pPosition, src, bit, 0);
        return JsonStore::Stored;
    }
    switch (TypeId(e)) {
        case ZemTypeInt16:
        case ZemTypeUint16:
            // Integer targets keep the low bits of the value: 70000 becomes 4464 in 16 bits.
            return Put(e, uint16_t(v));
        case ZemTypeInt32:
        case ZemTypeUint32:
            return Put(e, uint32_t(v));
        case ZemTypeReal32:
            return Put(e, float(v));
        case ZemTypeReal64:
            return Put(e, double(v));
        case ZemTypeInt8:
        case ZemTypeUint8:
        case ZemTypeBit:
            return Put(e, uint8_t(v));
        case ZemTypeInt64:
        case ZemTypeUint64:
            return Put(e, v);
        default:
            return JsonStore::Mismatch;
    }
}

// Takes only 64-bit and real targets. ConvertJsonNumber gives 5000000000 the Uint64 kind, so a
// 32-bit target refuses it here instead of keeping its low bits.
JsonStore StoreJsonUint64(const JsonValueStackEntry& e, uint64_t v)
{
    if (e.wBit & kJsonEntryBit) return JsonStore::Mismatch;
    switch (TypeId(e)) {
        case ZemTypeReal32:
            return Put(e, float(v));
        case ZemTypeReal64:
            return Put(e, double(v));
        case ZemTypeInt64:
        case ZemTypeUint64:
            return Put(e, v);
        default:
            return JsonStore::Mismatch;
    }
}

JsonStore StoreJsonDouble(const JsonValueStackEntry& e, double v)
{
    // Integer and bit targets take no double, not even 2.0, which the number conversion reports as
    // a double because of its point.
    if (e.wBit & kJsonEntryBit) return JsonStore::Mismatch;
    switch (TypeId(e)) {
        case ZemTypeReal32:
            return Put(e, float(v));
        case ZemTypeReal64:
            return Put(e, v);
        default:
            return JsonStore::Mismatch;
    }
}

JsonStore StoreJsonString(const JsonValueStackEntry& e, const char* text, size_t length)
{
    if (TypeId(e) == ZemTypeString && !(e.wBit & kJsonEntryBit)) {
        // One byte is kept for the terminator: a size of 81 takes up to 80 characters. A longer
        // text is dropped whole, not cut.
        if (length >= e.cbSize) return JsonStore::Ignored;
        if (!Fits(e, length + 1)) return JsonStore::Outside;
        std::memcpy(e.pPosition, text, length);
        e.pPosition[length] = 0;
        return JsonStore::Stored;
    }
    // Texts with a NUL inside are neither dates nor base64.
    if (std::strlen(text) != length) return JsonStore::Mismatch;
    if (IsIsoDateTime(text)) {
        const JsonDateKind kind = DateKindOfType(e.pDataType);
        if (kind == JsonDateKind::None) return JsonStore::Mismatch;
        // A date the target cannot hold leaves it as it was, rather than the range's first instant.
        uint64_t value = 0;
        if (!ParseJsonDate(kind, text, &value)) return JsonStore::Ignored;
        // The integer store then picks the width from the target's type.
        return StoreJsonInteger(e, int64_t(value));
    }
    if (!IsBase64(text, false) || (e.wBit & kJsonEntryBit)) return JsonStore::Mismatch;
    // A variant's pointer and ownership are the server's: raw bytes would hand it any address to
    // read or free.
    if (e.pDataType && ((TypeFlags(e.pDataType) & kTypeFlagVariants) ||
                        !std::strcmp(TypeName(e.pDataType), "VARIANTTYPE")))
        return JsonStore::Mismatch;
    // Nor a pointer's or a reference's: every later read of the value follows the address it holds.
    if (e.pDataType && ((TypeFlags(e.pDataType) & kMemberFlagReference) || IsPointerTypeName(TypeName(e.pDataType)) ||
                        TypeHasName(e.pDataType, "REFERENCE TO ", true)))
        return JsonStore::Mismatch;
    // The call without output only measures. The decoded length must equal the target's size, so 3
    // bytes for a 4-byte value change nothing instead of filling it in part.
    if (Base64DecodeN(text, length, nullptr, SIZE_MAX, false) != e.cbSize) return JsonStore::Ignored;
    if (!Fits(e, e.cbSize)) return JsonStore::Outside;
    Base64DecodeN(text, length, e.pPosition, e.cbSize, false);
    return JsonStore::Stored;
}
