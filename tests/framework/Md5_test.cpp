/*
 * Checks an MD5 implementation with known digests, with split input and against a Python
 * reference. A context passes through Md5Init, Md5Update calls and Md5Final, in that order; the
 * result is then read from the context itself, as raw bytes in digest or as hexadecimal in text.
 * The one-shot Md5Digest is held to the same known digests.
 */
#include "framework/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace md5_test {

namespace {

using testref::RunReference;
using testref::FromHex;
using testref::Hex;

std::string DigestText(const std::string& message)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, message.data(), message.size());
    Md5Final(&ctx);
    return ctx.text;
}

// RFC 1321 appendix A.5.
TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DigestText(c.message), c.digest) << '"' << c.message << '"';
        uint8_t out[16];
        // The call returns the caller's buffer, so this compares addresses; the bytes are compared
        // on the next line.
        EXPECT_EQ(Md5Digest(out, c.message, std::strlen(c.message)), out);
        EXPECT_EQ(Hex(out, 16), c.digest);
    }
}

// Every split of a message that spans two blocks gives the same digest as one update.
TEST(Md5, SplitUpdatesMatchOneUpdate)
{
    std::string message;
    // The pattern repeats every 53 bytes, which does not divide the 64-byte block, so the blocks
    // differ. 150 bytes are two full blocks and 22 bytes over.
    for (int i = 0; i < 150; ++i) message += char('A' + i % 53);
    const std::string whole = DigestText(message);
    // Both ends are included: at cut 0 the first update is empty, at cut 150 the second one is.
    for (size_t cut = 0; cut <= message.size(); ++cut) {
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(&ctx, message.data(), cut);
        Md5Update(&ctx, message.data() + cut, message.size() - cut);
        Md5Final(&ctx);
        ASSERT_EQ(std::string(ctx.text), whole) << "cut at " << cut;
    }
}

TEST(Md5, FinalClearsTheContext)
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, "abc", 3);
    Md5Final(&ctx);
    EXPECT_EQ(Hex(ctx.digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    for (uint32_t w : ctx.state) EXPECT_EQ(w, 0u);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 0u);
    for (uint8_t b : ctx.buffer) EXPECT_EQ(b, 0);
}

// Random byte strings against Python's hashlib, fed in random pieces.
TEST(Md5, MatchesPythonHashlib)
{
    std::vector<std::string> lines = RunReference("framework/codec_ref.py 1321 200");
    ASSERT_GT(lines.size(), 200u) << "reference script did not run";
    uint32_t pieceSeed = 7;
    int checked = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, hex, digest;
        in >> kind >> hex >> digest;
        if (kind != "md5") continue;
        std::vector<uint8_t> data = FromHex(hex);
        Md5Context ctx;
        Md5Init(&ctx);
        for (size_t pos = 0; pos < data.size();) {
            // A fixed seed and wrapping unsigned arithmetic give the same pieces on every run.
            // From seed 7 the first step allows 32 bytes. A piece of 0 leaves pos alone and the
            // loop draws again.
            pieceSeed = pieceSeed * 1103515245 + 12345;
            size_t piece = std::min<size_t>(data.size() - pos, (pieceSeed >> 16) % 100);
            Md5Update(&ctx, data.data() + pos, piece);
            pos += piece;
        }
        Md5Final(&ctx);
        EXPECT_EQ(std::string(ctx.text), digest) << "input " << hex;
        ++checked;
    }
    // Without this count, output that held no md5 lines would pass unchecked.
    EXPECT_GT(checked, 200);
}

}  // namespace

}  // namespace md5_test
