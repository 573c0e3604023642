// Byte-order conversion: descriptor-driven fields, bounds of the record data, 64-bit and UUID swaps.
#include "records/SwapStructByDescriptor.h"
#include <gtest/gtest.h>
#include <vector>

// Its own namespace: the folder's sources may be compiled together.
namespace swap_struct_by_descriptor_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Works on its own copy, because the conversion happens in place and the case's input is compared
// again afterwards.
Bytes Swapped(Bytes data)
{
    SwapStructByDescriptor(nullptr, data.data(), uint32_t(data.size()));
    return data;
}

// Both buffers hold descriptor and data. The little-endian length at byte 2 counts from itself, so
// data starts at 2 + length; each 4-byte entry gives an offset into the data and a type. In
// "16-bit field", length 6 puts the data at byte 8, and offset 1 turns A2 A3 into A3 A2.
struct SwapCase {
    const char* name;
    Bytes in, want;
};

TEST(SwapStructByDescriptor, FieldsAndBounds)
{
    const SwapCase cases[] = {
        {"no marker", {0xFE, 0xAF, 2, 0, 1, 2, 3, 4}, {0xFE, 0xAF, 2, 0, 1, 2, 3, 4}},
        {"no entries: data at byte 4", {0xAF, 0xFE, 2, 0, 1, 2}, {0xAF, 0xFE, 2, 0, 1, 2}},
        {"16-bit field",
         {0xAF, 0xFE, 6, 0, 1, 0, 1, 0, 0xA1, 0xA2, 0xA3},
         {0xAF, 0xFE, 6, 0, 1, 0, 1, 0, 0xA1, 0xA3, 0xA2}},
        {"32-bit field", {0xAF, 0xFE, 6, 0, 0, 0, 4, 0, 1, 2, 3, 4}, {0xAF, 0xFE, 6, 0, 0, 0, 4, 0, 4, 3, 2, 1}},
        {"64-bit field",
         {0xAF, 0xFE, 6, 0, 0, 0, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         {0xAF, 0xFE, 6, 0, 0, 0, 5, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"type 0 and 7 skipped, next still applies",
         {0xAF, 0xFE, 14, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 0, 2, 0, 1, 2, 3, 4},
         {0xAF, 0xFE, 14, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 0, 2, 0, 1, 2, 4, 3}},
        {"field past the data skipped",
         {0xAF, 0xFE, 6, 0, 1, 0, 4, 0, 1, 2, 3, 4},
         {0xAF, 0xFE, 6, 0, 1, 0, 4, 0, 1, 2, 3, 4}},
        {"offset far beyond the data",
         {0xAF, 0xFE, 6, 0, 0xFF, 0xFF, 6, 0, 1, 2},
         {0xAF, 0xFE, 6, 0, 0xFF, 0xFF, 6, 0, 1, 2}},
        {"descriptor longer than the data",
         {0xAF, 0xFE, 0xF0, 0xFF, 0, 0, 1, 0, 1, 2},
         {0xAF, 0xFE, 0xF0, 0xFF, 0, 0, 1, 0, 1, 2}},
        {"shorter than a descriptor", {0xAF, 0xFE, 2}, {0xAF, 0xFE, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes once = Swapped(c.in);
        EXPECT_EQ(once, c.want);
        // Holds because the descriptor itself is left unconverted, so a second pass finds the same
        // fields.
        EXPECT_EQ(Swapped(once), c.in);  // its own inverse
    }
}

TEST(SwapStructByDescriptor, NullAndEmptyData)
{
    // The non-zero length makes the null pointer alone responsible for the early return.
    SwapStructByDescriptor(nullptr, nullptr, 100);
    // Matches the first marker byte, so only the length keeps the second from being read.
    uint8_t one = 0xAF;
    SwapStructByDescriptor(nullptr, &one, 1);
    EXPECT_EQ(one, 0xAF);
}

TEST(Swap64, ReversesTheBytesAndIsItsOwnInverse)
{
    // A round trip alone would also pass if the value came back unchanged.
    EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(Swap64(Swap64(0x1122334455667788ull)), 0x1122334455667788ull);
}

TEST(SwapUuidFields, FirstThreeFieldsOnly)
{
    Bytes uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes original = uuid;
    SwapUuidFields(uuid.data());
    // The 4-, 2- and 2-byte fields are reversed separately; the last eight bytes keep their order.
    EXPECT_EQ(uuid, (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
    SwapUuidFields(uuid.data());
    EXPECT_EQ(uuid, original);
}

}  // namespace

}  // namespace swap_struct_by_descriptor_test
