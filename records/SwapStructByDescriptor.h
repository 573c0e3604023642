// Byte-order conversion of record data: fields listed by a leading descriptor (marker 0xFEAF), 64-bit
// values and UUIDs. All of them work in place and are their own inverse.
#pragma once
#include <cstdint>

class CPnCm;

constexpr uint16_t kSwapDescriptorMarker = 0xFEAF;

// Converts the described fields of cbData bytes of record data in place. Entries read past cbData
// and fields that would lie beyond it are skipped. The CM object is not used.
void SwapStructByDescriptor(CPnCm* pCm, uint8_t* pData, uint32_t cbData);

// The value with its 8 bytes in reverse order.
uint64_t Swap64(uint64_t value);

// Converts the first three fields (32, 16, 16 bits) of a 16-byte UUID between wire and host order.
void SwapUuidFields(uint8_t* pUuid);
