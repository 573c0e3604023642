// The persistent record: u32 entry length, u32 size (bits for a bit member), u16 flags (level in bits
// 0-9), u16 name length, the name with its NUL padded to 4 bytes, the data, and a type GUID behind the
// data when flag 0x4000 is set.
#pragma once
#include <cstdint>
#include "framework/ByteOrder.h"

constexpr uint16_t kPersistLevelMask = 0x03FF;
constexpr uint16_t kPersistBit = 0x0800;
constexpr uint16_t kPersistVariants = 0x1000;
constexpr uint16_t kPersistInitOnReset = 0x2000;
constexpr uint16_t kPersistGuid = 0x4000;
constexpr uint16_t kPersistContainer = 0x8000;
constexpr uint32_t kPersistHeader = 12;
constexpr uint32_t kPersistAddrEntry = 16;
constexpr uint32_t kPersistMaxLevel = 199;

inline uint32_t PersistNameRoom(uint32_t nameLength) { return (nameLength + 4) & ~3u; }
inline uint32_t PersistLength(const uint8_t* r) { return LoadLe32(r); }
inline uint32_t PersistSize(const uint8_t* r) { return LoadLe32(r + 4); }
inline uint16_t PersistFlags(const uint8_t* r) { return LoadLe16(r + 8); }
inline uint16_t PersistNameLength(const uint8_t* r) { return LoadLe16(r + 10); }
inline const char* PersistName(const uint8_t* r) { return reinterpret_cast<const char*>(r + kPersistHeader); }
inline uint32_t PersistDataOffset(const uint8_t* r) { return kPersistHeader + PersistNameRoom(PersistNameLength(r)); }
inline uint32_t PersistLevel(const uint8_t* r) { return PersistFlags(r) & kPersistLevelMask; }
// Bytes the value takes in the data (bits rounded up to bytes).
inline uint32_t PersistValueBytes(const uint8_t* r)
{
    return (PersistFlags(r) & kPersistBit) ? (PersistSize(r) + 7) / 8 : PersistSize(r);
}
