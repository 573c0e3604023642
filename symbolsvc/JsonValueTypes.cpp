/*
 * Maps a stored date GUID to the encoding of its number, converts such numbers to and from ISO
 * text, and answers questions about pointer names and scalar widths. The kind that DateKindOfGuid
 * finds picks the branch in FormatJsonDate and ParseJsonDate, so both directions agree on width
 * and epoch. No state is kept between calls.
 */
#include "symbolsvc/JsonValueTypes.h"
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/DateTime.h"

JsonDateKind DateKindOfGuid(const ZemGuid& guid)
{
    // {18071995-0000-0000-0000-0000000000xx} as stored: Data1-3 little-endian, then bytes.
    static const uint8_t kPrefix[15] = {0x95, 0x19, 0x07, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The first fifteen bytes are common to the date types; the last alone tells them apart, so
    // 0x47 after this prefix gives Nanoseconds2000.
    if (std::memcmp(guid.bytes, kPrefix, sizeof kPrefix) != 0) return JsonDateKind::None;
    switch (guid.bytes[15]) {
        case 0x4C:
        case 0x4D:
            return JsonDateKind::Seconds1970;
        case 0x47:
            return JsonDateKind::Nanoseconds2000;
        case 0x46:
            return JsonDateKind::Ticks1601;
        default:
            return JsonDateKind::None;
    }
}

bool FormatJsonDate(JsonDateKind kind, const uint8_t* data, char* text, size_t length)
{
    switch (kind) {
        case JsonDateKind::Seconds1970:
            return DateTimeToIso(LoadLe32(data), text, length);
        case JsonDateKind::Nanoseconds2000:
            return DcTimeToIso(int64_t(LoadLe64(data)), text, length);
        case JsonDateKind::Ticks1601:
            return FileTimeToIso(LoadLe64(data), text, length);
        default:
            return false;
    }
}

bool ParseJsonDate(JsonDateKind kind, const char* text, uint64_t* pValue)
{
    switch (kind) {
        case JsonDateKind::Seconds1970: {
            uint32_t v;
            const bool ok = IsoToDateTime(text, &v);
            *pValue = v;
            return ok;
        }
        case JsonDateKind::Nanoseconds2000: {
            int64_t v;
            // A negative count keeps its bit pattern in the unsigned result, and FormatJsonDate
            // casts it back to the same number.
            const bool ok = IsoToDcTime(text, &v);
            *pValue = uint64_t(v);
            return ok;
        }
        case JsonDateKind::Ticks1601:
            return IsoToFileTime(text, pValue);
        default:
            *pValue = 0;
            return false;
    }
}

bool IsPointerTypeName(const char* name)
{
    // The 11 characters include the trailing space: "POINTER TO INT" matches, a bare "POINTER"
    // does not.
    return name && std::strncmp(name, "POINTER TO ", 11) == 0;
}

uint32_t ZemTypeWidth(uint32_t typeId)
{
    switch (typeId) {
        case ZemTypeInt8:
        case ZemTypeUint8:
        case ZemTypeBit:
            return 1;
        case ZemTypeInt16:
        case ZemTypeUint16:
            return 2;
        case ZemTypeInt32:
        case ZemTypeUint32:
        case ZemTypeReal32:
            return 4;
        case ZemTypeReal64:
        case ZemTypeInt64:
        case ZemTypeUint64:
            return 8;
        default:
            // Strings and void end here too, so a caller must take 0 as "no scalar", not as an
            // empty value.
            return 0;
    }
}
