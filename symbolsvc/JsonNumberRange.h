// Numbers no double carries (e.g. "0.<400 zeros>3", a mantissa of thousands of digits) are refused
// as too big, with their offset, before a request is parsed.
#pragma once
#include <cstddef>

// Offset of the first number in a JSON text whose decimal exponent or digit count lies outside what
// a double can carry, or npos when every number is within. Strings are skipped.
size_t FindJsonNumberOutOfRange(const char* text, size_t length);

constexpr size_t kJsonNumbersInRange = static_cast<size_t>(-1);

// The same rule for one number's text (a whole JSON number, not terminated).
bool JsonNumberInRange(const char* text, size_t length);
