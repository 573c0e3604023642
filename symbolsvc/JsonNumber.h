// The module's number output for JSON: 32-bit floats rounded to 7 significant digits and at most 8
// decimals, doubles by their shortest Grisu2 digits. NaN and infinities become null.
#pragma once
#include <cstdint>

// Room the float and double texts need at most.
constexpr uint32_t kJsonNumberReserve = 25;
// Maximum decimal places of every writer the module creates.
constexpr int kJsonMaxDecimalPlaces = 324;

// Writes the float's text (not NaN or infinity) and returns its end.
char* FormatJsonFloat(float x, char* out, int maxDecimals);
// Writes the double's text, "null" for NaN and infinity, and returns its end.
char* FormatJsonDouble(double x, char* out, int maxDecimals);
