// One nesting level of a JSON value bound to PLC memory, and the stores of JSON scalars into it.
#pragma once
#include <cstddef>
#include <cstdint>

struct JsonValueStackEntry {
    const uint8_t* pDataType;  // the target's ZemDataTypeEntry
    uint8_t* pPosition;        // where the next value goes; null without target
    uint32_t cbSize;           // one value at this level (bits for a bit member)
    uint16_t wDimension;       // bits 0-14: array dimension walked here; bit 15: a growing variant
    uint16_t wBit;             // bit 15: bit member; bits 0-14: its bit offset in the byte
    uint8_t* pEnd;             // end of the storage this level was bound in
};

constexpr uint16_t kJsonEntryBit = 0x8000;
// In the dimension word: the level is the value of a variant whose element count grows.
constexpr uint16_t kJsonEntryVariant = 0x8000;

enum class JsonStore {
    Stored,
    Ignored,   // a text the target's type takes, but not of this length
    Mismatch,  // the target's type does not take this kind of value
    Outside,   // the value would pass the end of its storage
};

JsonStore StoreJsonInteger(const JsonValueStackEntry& e, int64_t v);
JsonStore StoreJsonUint64(const JsonValueStackEntry& e, uint64_t v);
JsonStore StoreJsonDouble(const JsonValueStackEntry& e, double v);
// STRING texts, ISO dates for date types, base64 of exactly the target's size. A STRING text too
// long and a base64 text of another size are Ignored.
JsonStore StoreJsonString(const JsonValueStackEntry& e, const char* text, size_t length);
