// The 32-byte variant record of "VARIANTTYPE" values: a value of any data type with its type's GUID,
// size, element count and ZEM type id, inline up to 8 bytes, else out of line (owned or not).
#pragma once
#include <cstdint>
#include <cstring>
#include "symbols/ZemSymbolRecords.h"

constexpr uint32_t kZemVariantSize = 32;
constexpr uint8_t kZemVariantOutOfLine = 0x1;
// Where a variant's value size and flags byte lie, from its start.
constexpr uint32_t kVariantSizeAt = 16;
constexpr uint32_t kVariantFlagsAt = 23;
constexpr uint8_t kZemVariantOwned = 0x2;
constexpr uint8_t kZemTypeString = 30;

struct CZemVariant {
    uint8_t m_guidType[16];
    uint32_t m_cbSize;
    uint16_t m_nElements;
    uint8_t m_nZemType;
    uint8_t m_bFlags;
    uint64_t m_value;

    void Clear();
    // True when the variant owned its value; the address is forgotten, the flags stay.
    bool Detach();
    const char* GetString() const;
    void InitFromType(const ZemGuid& guid, uint32_t size, const void* data, uint16_t count, bool keep);
    // False when the new size does not fit or memory could not be had; the variant is then unchanged.
    bool Resize(uint32_t n);
    // Header of source; fresh zeroed storage for values above 8 bytes, the bytes left to the caller.
    void Copy(const CZemVariant& source, bool keep, bool zeroTail);

    uint8_t* Value() { return (m_bFlags & kZemVariantOutOfLine) ? Address() : reinterpret_cast<uint8_t*>(&m_value); }
    uint8_t* Address() const { return reinterpret_cast<uint8_t*>(uintptr_t(m_value)); }
};
static_assert(sizeof(CZemVariant) == kZemVariantSize);

// Variants inside packed PLC values sit at any offset, so f works on an aligned copy of the one at
// `at`; UpdateVariantAt stores the copy back, also when f fails (f may have given it storage).
// Pointers into the copy, such as an inline value's Value(), die when f returns.
template <class F>
uint32_t ReadVariantAt(const void* at, F&& f)
{
    CZemVariant v;
    std::memcpy(&v, at, sizeof v);
    return f(static_cast<const CZemVariant&>(v));
}

template <class F>
uint32_t UpdateVariantAt(void* at, F&& f)
{
    CZemVariant v;
    std::memcpy(&v, at, sizeof v);
    const uint32_t r = f(v);
    std::memcpy(at, &v, sizeof v);
    return r;
}

uint8_t ZemTypeIdFromGuid(const uint8_t guid[16], uint32_t size);
