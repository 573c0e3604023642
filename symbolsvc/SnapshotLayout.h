// Type walks of the redundancy snapshot: copying a value from a snapshot into PLC memory, comparing
// the two, and checking the pointers a value holds. Every walk is bounded by the bytes it was given and
// by the nesting depth.
#pragma once
#include <cstdint>
#include "symbols/ZemSymbolData.h"

class CZemWatchServerR0;

constexpr uint32_t kSnapTypePointer = 0x800000;   // pointer type, or a type that contains pointers
constexpr uint32_t kSnapTypeExcluded = 0x80000;   // left out unless it is a pointer
constexpr uint32_t kSnapMemberReference = 0x4;
constexpr uint32_t kSnapMemberSkipped = 0x20000 | 0x400;  // static and interface members
constexpr uint32_t kSnapSymExtPointer = 0x1;
constexpr uint32_t kSnapSymExtExcluded = 0x2;
constexpr uint16_t kSnapSymInterface = 0x10;
constexpr uint32_t kSnapMaxDepth = 200;

inline bool SnapExcluded(uint32_t flags) { return (flags & kSnapTypeExcluded) && !(flags & kSnapTypePointer); }

class CSnapshotLayout {
public:
    CSnapshotLayout(CZemWatchServerR0& server, ZemSymbolData* p) : m_server(server), m_p(p) {}

    // A value of length bytes from snap into plc; pointers checked (mode 0) in place, their old bytes
    // put back when the check fails. 0, 0x98110706 or 0x9811070C; *ppFail: a failing pointer's place.
    uint32_t Copy(bool pointer, const uint8_t* type, uint8_t* plc, const uint8_t* snap, uint64_t length,
                  uint8_t** ppFail, uint32_t depth = 0);
    // 0 when equal, 0x98110706 at the first difference, 0x9811070C for a type that cannot be followed.
    uint32_t Compare(bool pointer, const uint8_t* type, const uint8_t* plc, const uint8_t* snap, uint64_t length,
                     uint32_t depth = 0);
    // The pointers a value of length bytes holds, each checked by the host in the mode.
    uint32_t CheckStruct(uint32_t mode, const uint8_t* type, uint8_t* place, uint64_t length, uint8_t** ppFail,
                         uint32_t depth = 0);
    uint32_t CheckArray(uint32_t mode, const uint8_t* array, bool pointers, uint8_t* place, uint64_t length,
                        uint8_t** ppFail, uint32_t depth = 0);

    // Aliases and enums followed by name to the type that lays the value out; null for a missing name.
    const uint8_t* Layout(const uint8_t* type) const;
    const uint8_t* TypeOf(const uint8_t* member) const;
    // A type whose values are copied and compared as plain bytes (no members, elements or pointers).
    bool PlainBytes(const uint8_t* type) const;

private:
    uint32_t CopyMembers(const uint8_t* type, uint8_t* plc, const uint8_t* snap, uint64_t length, uint8_t** ppFail,
                         uint32_t depth);
    uint32_t CompareMembers(const uint8_t* type, const uint8_t* plc, const uint8_t* snap, uint64_t length,
                            uint32_t depth);
    // A pointer copied and checked at plc; its old bytes back on failure.
    uint32_t CopyPointer(uint8_t* plc, const uint8_t* snap, uint64_t length, uint8_t** ppFail);
    // The element type and count of an array, and its stride over length bytes; false walks nothing.
    // copied: a missing or excluded element type walks nothing too.
    bool Elements(const uint8_t* array, uint64_t length, const uint8_t** ppElement, uint64_t* pCount,
                  uint64_t* pStride, bool copied) const;

    CZemWatchServerR0& m_server;
    ZemSymbolData* m_p;
};
