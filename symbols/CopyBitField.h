// Copies a field of bits between byte buffers; bit b is bit b % 8 (least significant first) of byte b / 8.
#pragma once
#include <cstdint>

// Destination bits outside the n target bits keep their values.
void CopyBitField(uint32_t n, uint8_t* dst, const uint8_t* src, uint32_t dstBit, uint32_t srcBit);
