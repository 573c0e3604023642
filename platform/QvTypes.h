// Basic types shared by the module and the runtime: result codes as u32, 16-byte ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

using QvResult = uint32_t;

// 16-byte interface and class id, laid out as the runtime's GUID.
struct QvGuid {
    uint32_t d1;
    uint16_t d2;
    uint16_t d3;
    uint8_t d4[8];

    friend bool operator==(const QvGuid& a, const QvGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
static_assert(sizeof(QvGuid) == 16);

// Ids of the runtime's own family: {XXXXXXXX-0000-0000-E000-000000000064} (interfaces)
// and {XXXXXXXX-0000-0000-F000-000000000064} (classes).
constexpr QvGuid QvInterfaceId(uint32_t head, uint16_t d2 = 0)
{
    return QvGuid{head, d2, 0, {0xE0, 0x00, 0, 0, 0, 0, 0, 0x64}};
}
constexpr QvGuid QvClassId(uint32_t head)
{
    return QvGuid{head, 0, 0, {0xF0, 0x00, 0, 0, 0, 0, 0, 0x64}};
}

// Whether a result code is a failure (the high bit, as HRESULTs).
constexpr bool QvFailed(QvResult r) { return (r & 0x80000000u) != 0; }
constexpr bool QvSucceeded(QvResult r) { return !QvFailed(r); }
