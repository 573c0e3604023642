/*
 * Checks Base64 encoding, decoding and validation in the standard and URL alphabets, with and
 * without padding. Fixed vectors come first, then buffers that are just large enough or one byte
 * short, then random data compared with a Python reference. The Encode and Decode helpers also
 * check the returned length on each call, so the tests built on them cover that as well. Encoding
 * needs room for a terminating NUL, while decoding writes one only if there is space, and several
 * buffer sizes below depend on that difference.
 */
#include "framework/Base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace base64_test {

namespace {

using testref::RunReference;
using testref::FromHex;
using testref::Hex;

// Encodes into a fixed buffer and checks that the returned length excludes the NUL and that the
// NUL stands right behind the text. The encoded text must stay below 256 characters, since a
// buffer that is too small gives 0.
std::string Encode(const std::string& data, bool noPadding, bool url)
{
    char buffer[256];
    size_t n = Base64Encode(data.data(), data.size(), buffer, sizeof buffer, noPadding, url);
    EXPECT_EQ(n, std::strlen(buffer));
    return std::string(buffer, n);
}

// Decodes twice: once into a buffer and once with a null buffer of size 0, which only counts. Both
// passes must agree, because callers can use the count to size their buffer.
std::string Decode(const std::string& text, bool url)
{
    char buffer[256];
    size_t n = Base64DecodeN(text.data(), text.size(), buffer, sizeof buffer, url);
    EXPECT_EQ(Base64DecodeN(text.data(), text.size(), nullptr, 0, url), n) << "count-only pass differs";
    return std::string(buffer, n);
}

// RFC 4648 section 10, with and without padding, both ways.
TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* data;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        std::string padded = c.text;
        // Without a '=' in the text, find returns npos and substr keeps the whole string, so
        // "Zm9v" is its own unpadded form.
        std::string bare = padded.substr(0, padded.find('='));
        // None of these texts contains a character that differs between the alphabets, so both
        // settings must give the same result.
        for (bool url : {false, true}) {
            EXPECT_EQ(Encode(c.data, false, url), padded);
            EXPECT_EQ(Encode(c.data, true, url), bare);
            EXPECT_EQ(Decode(padded, url), c.data);
            EXPECT_EQ(Decode(bare, url), c.data);
        }
        // The encoded length includes the NUL: one byte of data needs 4 + 1 = 5 with padding and 2
        // + 1 = 3 without.
        EXPECT_EQ(Base64EncodedLength(std::strlen(c.data), false), padded.size() + 1);
        EXPECT_EQ(Base64EncodedLength(std::strlen(c.data), true), bare.size() + 1);
    }
}

TEST(Base64, EncodeNeedsRoomForTheNul)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Three bytes encode to four characters, so five bytes are needed. With four, the call answers
    // 0 although the characters have already been written, so a caller must not use the buffer
    // after a 0.
    EXPECT_EQ(Base64Encode("abc", 3, buffer, 4, false, false), 0u);
    EXPECT_EQ(std::string(buffer, 5), "YWJjx") << "partial text, nothing beyond the buffer";
    EXPECT_EQ(Base64Encode("abc", 3, buffer, 5, false, false), 4u);
    EXPECT_STREQ(buffer, "YWJj");
    // Padding counts: two bytes need 5 bytes padded, 4 without.
    EXPECT_EQ(Base64Encode("ab", 2, buffer, 4, false, false), 0u);
    EXPECT_EQ(Base64Encode("ab", 2, buffer, 4, true, false), 3u);
    EXPECT_STREQ(buffer, "YWI");
    EXPECT_EQ(Base64Encode("ab", 2, buffer, 0, true, false), 0u);
}

TEST(Base64, AlphabetsDifferInTwoCharacters)
{
    // In groups of six bits these bytes read 62, 63, 62, 63, the two positions where the alphabets
    // differ.
    const std::string data("\xfb\xff\xbf", 3);
    EXPECT_EQ(Encode(data, false, false), "+/+/");
    EXPECT_EQ(Encode(data, false, true), "-_-_");
    EXPECT_TRUE(IsBase64("+/+/", false));
    EXPECT_FALSE(IsBase64("+/+/", true));
    EXPECT_TRUE(IsBase64("-_-_", true));
    EXPECT_FALSE(IsBase64("-_-_", false));
}

TEST(Base64, DecodeStopsAtPaddingOrForeignCharacter)
{
    // Decoding does not report a foreign character; it ends there and keeps what it has. In "Zm9
    // vYmFy" the three characters before the space carry 18 bits, which give the two whole bytes
    // "fo".
    const struct {
        const char* text;
        bool url;
        const char* bytes;
    } cases[] = {
        {"Zm9v=Zm9v", false, "foo"},   // the first '=' ends the text
        {"Zm9vYg", false, "foob"},     // final partial group of two characters
        {"Zm9vYmE", false, "fooba"},   // ... and of three
        {"Zm9vY", false, "foo"},       // a single leftover character adds nothing
        {"Zm9v-Zm9v", false, "foo"},   // '-' is outside the standard alphabet
        {"Zm9v+Zm9v", true, "foo"},    // '+' is outside the URL alphabet
        {"Zm9 vYmFy", false, "fo"},  {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text, c.url), c.bytes) << c.text;
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Base64Decode("Zm9vYmFy", buffer, sizeof buffer, false), 6u);
    EXPECT_STREQ(buffer, "foobar") << "NUL behind the bytes";
    EXPECT_EQ(Base64Decode("Zm9vYmFy", nullptr, 0, false), 6u);
    // NUL-terminated text: decoding ends at the terminator.
    EXPECT_EQ(Base64DecodeN("Zm9v\0Zm9v", 9, buffer, sizeof buffer, false), 3u);
}

TEST(Base64, DecodeIntoSmallBuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Unlike the encoder, the decoder accepts a buffer that holds just the bytes. The result is
    // then not terminated, so the caller has to use the returned length.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", buffer, 6, false), 6u) << "exact fit, no room for the NUL";
    EXPECT_EQ(std::string(buffer, 7), "foobarx");
    EXPECT_EQ(Base64Decode("Zm9vYmFy", buffer, 5, false), 0u);
    // The 'r' is left from the six-byte decode above, which shows that the call limited to five
    // bytes did not touch index 5.
    EXPECT_EQ(buffer[5], 'r') << "nothing written beyond the buffer";
    EXPECT_EQ(Base64Decode("Zm9vYg", buffer, 3, false), 0u);
    // A size of 0 with a real buffer means too small and gives 0; only a null buffer asks for the
    // count.
    EXPECT_EQ(Base64Decode("Zm9vYg", buffer, 0, false), 0u);
}

TEST(Base64, IsBase64)
{
    // The check looks at characters only, not at the length: any number of '=' may end the text,
    // even with nothing before them, but no other character may follow one. Empty text passes,
    // whereas a null pointer does not.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"", true},          {"Zm9vYg==", true}, {"Zm9vYg", true},  {"Zm9vY===", true}, {"====", true},
        {"Zm9v=g==", false}, {"Zm9 v", false},   {"Zm9v\n", false}, {"Zm.v", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsBase64(c.text, false), c.expected) << c.text;
    EXPECT_FALSE(IsBase64(nullptr, false));
}

// Random byte strings against Python's base64 module, both alphabets.
TEST(Base64, MatchesPythonBase64)
{
    std::vector<std::string> lines = RunReference("framework/codec_ref.py 4648 200");
    // This has to stop the test, since with no lines the loop below would compare nothing.
    ASSERT_GT(lines.size(), 200u) << "reference script did not run";
    int checked = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, hex, standard, url;
        in >> kind >> hex >> standard >> url;
        if (kind != "b64") continue;
        // The reference writes "-" for an empty text, because the stream extraction above would
        // skip an empty field and shift the ones after it.
        if (standard == "-") standard.clear();
        if (url == "-") url.clear();
        std::vector<uint8_t> data = FromHex(hex);
        // The buffer has exactly the computed length, so this also proves that Base64EncodedLength
        // is sufficient for the encoder.
        std::vector<char> text(Base64EncodedLength(data.size(), false));
        ASSERT_EQ(Base64Encode(data.data(), data.size(), text.data(), text.size(), false, false), standard.size());
        EXPECT_EQ(std::string(text.data()), standard);
        text.assign(Base64EncodedLength(data.size(), true), 0);
        ASSERT_EQ(Base64Encode(data.data(), data.size(), text.data(), text.size(), true, true), url.size());
        EXPECT_EQ(std::string(text.data()), url);

        // The extra byte leaves room for the NUL in the first decode. The second decode passes
        // only data.size() and so takes the path without a NUL.
        std::vector<uint8_t> decoded(data.size() + 1);
        EXPECT_TRUE(IsBase64(standard.c_str(), false));
        EXPECT_EQ(Base64Decode(standard.c_str(), decoded.data(), decoded.size(), false), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.begin()));
        EXPECT_EQ(Base64Decode(url.c_str(), decoded.data(), data.size(), true), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.begin()));
        ++checked;
    }
    EXPECT_GT(checked, 200);
}

}  // namespace

}  // namespace base64_test
