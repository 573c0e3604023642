// Base64 in the standard and the URL-safe alphabet (RFC 4648), padding character '='.
#pragma once
#include <cstddef>
#include <cstdint>

// Buffer size the encoding of n bytes needs, including the terminating NUL.
size_t Base64EncodedLength(size_t n, bool bNoPadding);

// True when the text is alphabet characters followed only by '=' (an empty text is true).
bool IsBase64(const char* text, bool bUrl);

// Writes the NUL-terminated text and returns its length without the NUL. Returns 0 when the
// buffer is too small; the buffer then holds as much of the text as fit, unterminated.
size_t Base64Encode(const void* data, size_t n, char* buffer, size_t cbBuffer, bool bNoPadding, bool bUrl);

// Decodes up to the first '=', the first character outside the alphabet or the length; a
// final group of two or three characters gives one or two bytes, a single character none.
// With a null buffer only the byte count is computed. Returns the byte count, or 0 when the
// bytes do not fit. A NUL follows the bytes when there is room.
size_t Base64DecodeN(const char* text, size_t length, void* buffer, size_t cbBuffer, bool bUrl);
size_t Base64Decode(const char* text, void* buffer, size_t cbBuffer, bool bUrl);
