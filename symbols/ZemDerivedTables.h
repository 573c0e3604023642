// The derived tables of a symbol-data block: the variant list (one record per VARIANTTYPE value, with
// its path), the interface table (one {group, offset} per interface pointer) and the pointer table
// (one record per pointer or reference value, translated by an online change).
#pragma once
#include <cstdint>
#include "framework/ByteOrder.h"

struct ZemSymbolData;

// Variant record: u32 length, u32 group, u32 offset, u16 flags (bit 0: inside persistent data),
// u16 name length, the full path and a NUL, padded to 4 bytes.
constexpr uint32_t kZemVariantRecordFixed = 16;
constexpr uint16_t kZemVariantRecordPersistent = 0x1;

inline uint32_t VariantRecordGroup(const uint8_t* r) { return LoadLe32(r + 4); }
inline uint32_t VariantRecordOffset(const uint8_t* r) { return LoadLe32(r + 8); }
inline uint16_t VariantRecordFlags(const uint8_t* r) { return LoadLe16(r + 12); }
inline uint16_t VariantRecordNameLength(const uint8_t* r) { return LoadLe16(r + 14); }
inline const char* VariantRecordName(const uint8_t* r) { return reinterpret_cast<const char*>(r + 16); }

// The block's variant list: a growable array of separately allocated records.
struct ZemVariantList {
    uint8_t** ppRecords;
    uint32_t nCount;
    uint32_t nCapacity;
};

struct ZemInterfaceEntry {
    uint32_t iGroup;
    uint32_t iOffs;
};
static_assert(sizeof(ZemInterfaceEntry) == 8);

struct ZemPointerRecord {
    uint8_t* pOldAddress;     // the pointer variable in PLC memory, filled at an online change
    uint8_t* pNewAddress;     // the same variable in the new PLC memory
    uint64_t oldValue;
    uint64_t newValue;        // all ones when it cannot be translated
    const uint8_t* pSymEntry; // the symbol holding the pointer
    uint32_t offset;          // of the pointer inside that symbol
    uint32_t cbTarget;        // pointed-to size: 1 for PVOID, 0 when unknown
};
static_assert(sizeof(ZemPointerRecord) == 48);
