/*
 * Formats into a local text first and copies it only when it fits whole, so the caller never gets
 * a shortened name.
 */
#include "net/PnPortName.h"
#include <cstdio>

uint32_t FormatPortName(char* buffer, uint32_t capacity, uint32_t number)
{
    if (!buffer || capacity == 0) return 0;
    char text[kPnPortNameCapacity];
    const int n = std::snprintf(text, sizeof text, number < 1000 ? "port-%03u" : "port-%u", unsigned(number));
    if (n <= 0 || uint32_t(n) >= capacity) {
        buffer[0] = 0;
        return 0;
    }
    for (int i = 0; i <= n; ++i) buffer[i] = text[i];
    return uint32_t(n);
}
