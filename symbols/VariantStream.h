// The serialised form of values holding variants: each variant's header, then its value with the
// variants nested in it serialised in place. Loads are bounded by the bytes left in the stream and by
// the nesting depth; no size from a stream allocates more than the stream still holds.
#pragma once
#include <cstdint>
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemVariant.h"

constexpr uint32_t kZemVariantHeader = 24;

// Output cursor and the room left behind it.
struct VariantWriter {
    uint8_t* out;
    uint32_t left;
};
// Input cursor and the bytes left behind it.
struct VariantReader {
    const uint8_t* in;
    uint32_t left;
};

uint32_t GetVariantSerializedSize(ZemSymbolData* p, const CZemVariant* v, uint64_t* pSize, uint32_t depth = 0);
uint32_t SerializeVariant(ZemSymbolData* p, const CZemVariant* v, VariantWriter* w, uint32_t depth = 0);
// A value of a type holding variants: size (out null) or write it.
uint32_t SaveValueWithVariantsIn(ZemSymbolData* p, const uint8_t* type, const uint8_t* value, uint64_t* pSize,
                                 VariantWriter* w);
uint32_t LoadMembersFromStreamIn(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, VariantReader* r,
                                 uint32_t size, uint32_t depth = 0);
uint32_t LoadVariantDataIn(ZemSymbolData* p, VariantReader* r, CZemVariant* v, uint32_t depth = 0);
// A value of one element of a type holding variants from its serialised form; the stream is read
// only within its bytes left.
uint32_t LoadValueWithVariantsIn(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, VariantReader* r);
// Deep copy of count values of the type with the GUID: nested variants get storage of their own.
uint32_t CopyValueWithVariantsImpl(ZemSymbolData* p, const ZemGuid& guid, uint8_t* dst, const uint8_t* src,
                                   uint32_t count, uint32_t depth = 0);
// Frees what a variant and the variants nested in its value own.
uint32_t ClearVariantIn(ZemSymbolData* p, CZemVariant* v, uint32_t depth = 0);
