// DHCP option lookup, bounded by the received options' length: a reply without an end option or with
// an option running past the datagram is read no further than it reaches.
#include <cstring>
#include "net/PnDhcpClient.h"

namespace {
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionEnd = 255;
}  // namespace

uint32_t FindDhcpOption(const uint8_t* options, uint32_t cb, uint8_t code, uint8_t* dest, uint32_t size)
{
    if (!options) return 0;
    uint32_t i = 0;
    while (i < cb) {
        const uint8_t c = options[i];
        if (c == kOptionEnd) return 0;
        if (c == kOptionPad) {
            ++i;
            continue;
        }
        if (cb - i < 2) return 0;
        const uint32_t len = options[i + 1];
        if (len > cb - i - 2) return 0;
        if (c == code) {
            if (len != size) return 0;
            if (dest) std::memcpy(dest, options + i + 2, len);
            return 1;
        }
        i += 2 + len;
    }
    return 0;
}
