// Look-ups over a symbol-data block: data types by name and GUID, symbols by name, type sizes, methods
// and typedef following. Every walk over names that a download gives is bounded by the type count.
#pragma once
#include <cstddef>
#include <cstdint>
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemSymbolRecords.h"

// Characters that end a name segment of a symbol path.
constexpr const char* kZemPathCutChars = ".[^#<$";

// GUID order: GUID-less types first, then Data1, Data2, Data3 unsigned, then Data4 in byte order.
int CompareTypeGuid(const uint8_t* typeA, const uint8_t* typeB);
int CompareTypeGuidKey(const ZemGuid& key, const uint8_t* type);
int CompareDataTypeLayout(const uint8_t* a, const uint8_t* b);

// Binary searches in the name-ordered arrays (names of the given length).
ZemDataTypeRef* FindDataTypeRefN(ZemSymbolData* p, const char* name, size_t len);
const uint8_t* FindDataTypeN(ZemSymbolData* p, const char* name, size_t len);
const uint8_t* FindDataTypeByGuidIn(ZemSymbolData* p, const ZemGuid& guid);
ZemSymbolRef* FindSymbolRefN(ZemSymbolData* p, const char* name, size_t len);

// By name, or by the name's first prefixLen characters (SIZE_MAX: the whole name), at name version
// v (-1: current, binary search; else a walk comparing each symbol's name at that version).
ZemSymbolRef* FindSymbolByName(ZemSymbolData* p, const char* name, size_t prefixLen, int64_t v);
ZemDataTypeRef* FindDataTypeRef(const char* name, ZemSymbolData* p, bool follow);
const uint8_t* FindDataTypeFollowingTypedefs(const char* name, ZemSymbolData* p, bool follow);
const uint8_t* FindDataTypeByNamePrefix(const char* name, size_t prefixLen, ZemSymbolData* p);
const uint8_t* ResolveTypeAlias(const char* name, ZemSymbolData* p);
// Follows the typedef chain of *pName (type texts of types without dimensions and members) until it
// starts with the prefix (case-sensitive); true then. Bounded by the type count.
bool FollowTypedefsToPrefix(ZemSymbolData* p, const char* prefix, const char** pName);

// A member record inside a type rather than a type of the table; it names its type by its type text.
bool IsMemberRecord(const uint8_t* t, ZemSymbolData* p);

uint32_t GetBaseTypeSize(const char* name);
uint32_t GetTypeSize(const char* name, ZemSymbolData* p);
uint32_t GetArrayTypeSize(const char* name, ZemSymbolData* p, uint32_t* pOpenCount);
uint32_t GetZemTypeIdOfBaseType(const char* name);
bool HasPrefix(const char* text, const char* prefix);
