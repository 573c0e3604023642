// MD5 as RFC 1321 describes it: 64-byte blocks, four rounds of sixteen steps.
#include "framework/Md5.h"

#include <cstring>
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation counts by round, then by step within a group of four: step 17 uses kShift[1][1], which
// is 9.
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Valid for n from 1 to 31: an n of 0 would shift a 32-bit value by 32, which is undefined. The
// counts in kShift stay between 4 and 23.
uint32_t RotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Mixes one block into state. The steps work on copies a to d, which are added to the old state at
// the end, so each block's result depends on the blocks before it.
void Md5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                // Each round visits all sixteen words once in its own order: here step 16 takes
                // word 81 % 16 = 1 and step 17 takes word 86 % 16 = 6.
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * i) % 16;
                break;
        }
        // The four values move one place along. Old d is kept because d is overwritten first, and
        // a is replaced last because the sum still needs it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Init(Md5Context* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void Md5Update(Md5Context* ctx, const void* data, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || count == 0) return;
    // The bit count doubles as the buffer position: after 100 bytes it is 800, and 800 >> 3 & 63
    // gives 36 bytes waiting.
    size_t used = (ctx->count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(count) * 8;
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);

    if (used != 0) {
        size_t fill = 64 - used < count ? 64 - used : count;
        std::memcpy(ctx->buffer + used, p, fill);
        p += fill;
        count -= fill;
        if (used + fill < 64) return;
        Md5Transform(ctx->state, ctx->buffer);
    }
    for (; count >= 64; p += 64, count -= 64) Md5Transform(ctx->state, p);
    // No buffered bytes are pending here, so the tail goes to the start of the buffer.
    if (count != 0) std::memcpy(ctx->buffer, p, count);
}

void Md5Final(Md5Context* ctx)
{
    uint8_t length[8];
    // The length is saved before padding, because Md5Update adds the padding to count as well.
    StoreLe32(length, ctx->count[0]);
    StoreLe32(length + 4, ctx->count[1]);
    static constexpr uint8_t kPadding[64] = {0x80};
    size_t used = (ctx->count[0] >> 3) & 63;
    // Pads to 8 bytes short of a block: a 3-byte message gets 53 more, while 60 bytes leave no
    // room for the length and get 60 more, reaching 120.
    Md5Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    Md5Update(ctx, length, 8);

    for (int i = 0; i < 4; ++i) StoreLe32(ctx->digest + 4 * i, ctx->state[i]);
    std::memset(ctx->state, 0, sizeof ctx->state);
    std::memset(ctx->count, 0, sizeof ctx->count);
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);

    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        ctx->text[2 * i] = kHex[ctx->digest[i] >> 4];
        ctx->text[2 * i + 1] = kHex[ctx->digest[i] & 15];
    }
    ctx->text[32] = '\0';
}

uint8_t* Md5Digest(uint8_t* out, const void* data, size_t count)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data, count);
    Md5Final(&ctx);
    std::memcpy(out, ctx.digest, sizeof ctx.digest);
    return out;
}
