// Copies a value of a known data type member by member: members that must not be copied keep the
// destination's bytes, bit members move bit by bit and variants never carry a pointer across.
#pragma once
#include <cstdint>
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolData.h"

// dst and src each hold size bytes; members outside them are left alone. 0, or qv::QV_E_NOTFOUND for
// a missing type or a type that contains itself.
uint32_t CopyTypedValue(ZemSymbolData* p, const uint8_t* type, uint8_t* dst, const uint8_t* src, uint32_t size);
