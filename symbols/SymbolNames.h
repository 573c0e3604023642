// Names of the symbol server compare ASCII case-insensitively: only 'A'-'Z' fold, bytes unsigned.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint8_t FoldNameByte(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// < 0, 0, > 0; a name that is a prefix of the other sorts first.
int CompareNames(const char* a, size_t na, const char* b, size_t nb);
bool NamesEqualExact(const char* a, size_t na, const char* b);
