// Wire layout of a log message as the runtime's logger receives it: a 48-byte header, the format text
// with its NUL, the packed arguments, and one closing 0 byte. Shared by the module and the logger.
#pragma once
#include <cstdint>

// Header offsets (little-endian).
constexpr uint32_t kLogHdrTimestamp = 4;    // u64, 100-ns units since 1601-01-01
constexpr uint32_t kLogHdrDataLength = 20;  // u32, bytes of text and arguments after the header
constexpr uint32_t kLogHdrFlags = 24;       // u32, the level
constexpr uint32_t kLogHdrSourceName = 28;  // 16 characters, NUL-padded, not terminated when full
constexpr uint32_t kLogHeaderSize = 48;
constexpr uint32_t kLogSourceNameSize = 16;

// Levels: 0x10 plus 1, 2 or 4.
constexpr uint32_t kLogLevelInfo = 17;
constexpr uint32_t kLogLevelWarning = 18;
constexpr uint32_t kLogLevelError = 20;
// Flag bit that never travels with a message.
constexpr uint32_t kLogFlagStripped = 0x40;

// Packed argument sizes.
constexpr uint32_t kLogPackInt = 4;     // d i u x X o c and each '*'
constexpr uint32_t kLogPackDouble = 8;  // e f g E G
constexpr uint32_t kLogPackWide = 8;    // p P, and i u x X with ll
constexpr uint8_t kLogQuadMarker = 8;   // q Q: this byte, then 8 bytes
