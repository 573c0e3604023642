// The PROFINET name of a port by its number: "port-001" up to 999, then "port-1000" and longer.
#pragma once
#include <cstdint>

// Writes the name and a terminating zero into buffer (capacity bytes) and returns its length. A name
// that does not fit whole is not written (an empty text where there is room for it) and gives 0, as
// does a null buffer.
uint32_t FormatPortName(char* buffer, uint32_t capacity, uint32_t number);

// Room for the longest name of a 32-bit number and its terminating zero.
constexpr uint32_t kPnPortNameCapacity = 16;
