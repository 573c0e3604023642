// Base64 encoding and decoding over caller buffers, bounded by their sizes.
#include "framework/Base64.h"

#include <cstring>
#include "framework/BoundedBuffer.h"

namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of a character, or -1 when it is outside the chosen alphabet.
int DecodeChar(uint8_t c, bool bUrl)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (bUrl ? '-' : '+')) return 62;
    if (c == (bUrl ? '_' : '/')) return 63;
    return -1;
}

}  // namespace

size_t Base64EncodedLength(size_t n, bool bNoPadding)
{
    static constexpr size_t kUnpaddedTail[3] = {0, 2, 3};
    if (n / 3 > (SIZE_MAX - 5) / 4) return SIZE_MAX;   // cannot be met by any buffer
    size_t tail = n % 3 == 0 ? 0 : bNoPadding ? kUnpaddedTail[n % 3] : 4;
    return n / 3 * 4 + tail + 1;
}

bool IsBase64(const char* text, bool bUrl)
{
    if (!text) return false;
    const char* p = text;
    while (*p && DecodeChar(uint8_t(*p), bUrl) >= 0) ++p;
    while (*p == '=') ++p;
    return *p == '\0';
}

size_t Base64Encode(const void* data, size_t n, char* buffer, size_t cbBuffer, bool bNoPadding, bool bUrl)
{
    if (!buffer || (!data && n != 0)) return 0;
    const char* alphabet = bUrl ? kUrlAlphabet : kStandardAlphabet;
    CBoundedReader in(data, n);
    CBoundedWriter out(buffer, cbBuffer);
    while (in.Remaining() != 0) {
        uint8_t group[3] = {};
        size_t take = in.Remaining() < 3 ? in.Remaining() : 3;
        in.Bytes(group, take);
        uint32_t bits = uint32_t(group[0]) << 16 | uint32_t(group[1]) << 8 | group[2];
        size_t chars = take + 1;
        for (size_t i = 0; i < 4; ++i) {
            char c = i < chars ? alphabet[(bits >> (18 - 6 * i)) & 0x3F] : '=';
            if (i >= chars && bNoPadding) break;
            if (!out.U8(uint8_t(c))) return 0;
        }
    }
    size_t length = out.Offset();
    if (!out.U8(0)) return 0;
    return length;
}

size_t Base64DecodeN(const char* text, size_t length, void* buffer, size_t cbBuffer, bool bUrl)
{
    if (!text) return 0;
    CBoundedReader in(text, length);
    CBoundedWriter out(buffer, cbBuffer);
    size_t count = 0;
    // Writes (or with a null buffer only counts) one decoded byte; false when it does not fit.
    auto emit = [&](uint32_t byte) {
        ++count;
        return !buffer || out.U8(uint8_t(byte));
    };
    uint32_t bits = 0;
    size_t chars = 0;
    uint8_t c;
    while (in.U8(c)) {
        int v = DecodeChar(c, bUrl);
        if (v < 0) break;   // '=' and the end of a NUL-terminated text land here as well
        bits = bits << 6 | uint32_t(v);
        if (++chars == 4) {
            if (!emit(bits >> 16) || !emit(bits >> 8) || !emit(bits)) return 0;
            bits = 0;
            chars = 0;
        }
    }
    if (chars >= 2 && !emit(bits >> (6 * chars - 8))) return 0;
    if (chars == 3 && !emit(bits >> 2)) return 0;
    if (buffer) out.U8(0);   // only when there is room
    return count;
}

size_t Base64Decode(const char* text, void* buffer, size_t cbBuffer, bool bUrl)
{
    if (!text) return 0;
    return Base64DecodeN(text, std::strlen(text), buffer, cbBuffer, bUrl);
}
