// The installed RapidJSON's full-precision number path reads past its power table for numbers far
// outside the double range (e.g. "0.<400 zeros>3") and overruns its big integer for very long
// mantissas. Requests are checked with this before they are parsed.
#pragma once
#include <cstddef>

// Offset of the first number in a JSON text whose decimal exponent or digit count lies outside what
// a double can carry, or npos when every number is within. Strings are skipped.
size_t FindJsonNumberOutOfRange(const char* text, size_t length);

constexpr size_t kJsonNumbersInRange = static_cast<size_t>(-1);
