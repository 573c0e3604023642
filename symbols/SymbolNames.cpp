/*
 * Orders and matches counted names: one comparison folds ASCII case, the other wants equal bytes
 * and takes a NUL-terminated second name.
 */
#include "symbols/SymbolNames.h"
#include <cstring>

int CompareNames(const char* a, size_t na, const char* b, size_t nb)
{
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t ca = FoldNameByte(uint8_t(a[i])), cb = FoldNameByte(uint8_t(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

bool NamesEqualExact(const char* a, size_t na, const char* b)
{
    return std::strlen(b) == na && std::memcmp(a, b, na) == 0;
}
