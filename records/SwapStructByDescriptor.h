// Byte-order conversion of record data described by a leading descriptor (marker 0xFEAF).
#pragma once
#include <cstdint>

class CPnCm;

// Converts the described fields of cbData bytes of record data in place; fields that would lie beyond
// cbData are skipped. The CM object is not used.
void SwapStructByDescriptor(CPnCm* pCm, uint8_t* pData, uint32_t cbData);
