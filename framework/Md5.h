// The MD5 message digest (RFC 1321).
#pragma once
#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint8_t digest[16];
    char text[33];   // the digest as lowercase hexadecimal, NUL-terminated
    uint32_t state[4];
    uint32_t count[2];    // message length in bits, low word first
    uint8_t buffer[64];   // the block being filled
};

// Starts a digest from the RFC 1321 initial values.
void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t count);
// Pads, writes digest and text, and clears state, count and block: a context serves one digest.
void Md5Final(Md5Context* ctx);
// The digest of the bytes into out (16 bytes); returns out.
uint8_t* Md5Digest(uint8_t* out, const void* data, size_t count);
