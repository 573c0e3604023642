// What the JSON views, replies and imports share about PLC values: ZEM type ids, the date GUIDs that
// turn numbers into ISO-8601 texts, pointer type names and the bound on nested walks.
#pragma once
#include <cstddef>
#include <cstdint>
#include "symbols/ZemSymbolRecords.h"

enum ZemTypeId : uint32_t {
    ZemTypeVoid = 0,
    ZemTypeInt16 = 2,
    ZemTypeInt32 = 3,
    ZemTypeReal32 = 4,
    ZemTypeReal64 = 5,
    ZemTypeInt8 = 16,
    ZemTypeUint8 = 17,
    ZemTypeUint16 = 18,
    ZemTypeUint32 = 19,
    ZemTypeInt64 = 20,
    ZemTypeUint64 = 21,
    ZemTypeString = 30,
    ZemTypeBit = 33,
};

// Nesting levels of a JSON document a handler takes, and pointers a value walk follows before it
// writes null.
constexpr uint32_t kMaxJsonNesting = 64;
// Steps of a value walk (members, dimensions, aliases, pointers): a type that names itself fails.
constexpr uint32_t kMaxJsonWalkDepth = 256;
// Room for a date text and for a short base64 text.
constexpr size_t kJsonScratchText = 33;

enum class JsonDateKind { None, Seconds1970, Nanoseconds2000, Ticks1601 };

JsonDateKind DateKindOfGuid(const ZemGuid& guid);
inline JsonDateKind DateKindOfType(const uint8_t* type)
{
    return type ? DateKindOfGuid(GetDataTypeGuid(type)) : JsonDateKind::None;
}
// The ISO text of a date value (4 bytes for seconds, else 8); false when it does not convert.
bool FormatJsonDate(JsonDateKind kind, const uint8_t* data, char* text, size_t length);
// The value of an ISO text for a date kind; false when it does not convert or lies outside the kind's
// range.
bool ParseJsonDate(JsonDateKind kind, const char* text, uint64_t* pValue);

bool IsPointerTypeName(const char* name);
// Bytes a scalar of this type id takes; 0 for ids without a fixed width.
uint32_t ZemTypeWidth(uint32_t typeId);
