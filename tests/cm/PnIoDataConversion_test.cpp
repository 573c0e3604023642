// The provider's and the consumer's conversions of IO data undo each other: every bit count and offset
// of an object narrower than a byte, and every element type of a conversion list.
#include "cm/PnIoDataConversion.h"
#include <gtest/gtest.h>
#include <vector>

// Its own namespace: the folder's sources may be compiled together.
namespace pn_io_data_conversion_test {

namespace {

TEST(IoDataConversion, BitsTakenBackAsTheyWerePut)
{
    for (uint8_t count = 1; count <= 8; ++count) {
        for (uint8_t offset = 0; offset < 8; ++offset) {
            for (uint32_t value = 0; value < 256; value += 37) {
                SCOPED_TRACE(testing::Message() << "count " << int(count) << ", offset " << int(offset));
                const uint32_t fits = offset + count > 8 ? 8u - offset : count;
                const uint8_t objectMask = uint8_t((1u << fits) - 1);
                uint8_t frame = 0x5A;
                PnPutObjectBits(&frame, uint8_t(value), count, offset);
                // The frame's bits outside the object stay.
                EXPECT_EQ(frame & uint8_t(~(objectMask << offset)), 0x5A & uint8_t(~(objectMask << offset)));
                uint8_t image = 0xC3;
                PnTakeObjectBits(&image, frame, count, offset);
                EXPECT_EQ(image & objectMask, value & objectMask);
                EXPECT_EQ(image & uint8_t(~objectMask), 0xC3 & uint8_t(~objectMask));
            }
        }
    }
}

TEST(IoDataConversion, ElementsSwappedByTypeInsideTheData)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> list;  // u16 offset, u16 type (little endian)
        std::vector<uint8_t> after;
    };
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Row rows[] = {
        {"16-bit at 0 (types 1 and 2)", {0, 0, 1, 0, 2, 0, 2, 0}, {2, 1, 4, 3, 5, 6, 7, 8, 9, 10}},
        {"32-bit at 1 (type 4)", {1, 0, 4, 0}, {1, 5, 4, 3, 2, 6, 7, 8, 9, 10}},
        {"64-bit at 2 (type 5)", {2, 0, 5, 0}, {1, 2, 10, 9, 8, 7, 6, 5, 4, 3}},
        {"64-bit past the end", {3, 0, 6, 0}, data},
        {"types 0 and 7 have no width", {0, 0, 0, 0, 2, 0, 7, 0}, data},
        {"the last byte pair", {8, 0, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> d = data;
        PnSwapByConversionList(d.data(), uint32_t(d.size()), row.list.data(), uint32_t(row.list.size() / 4));
        EXPECT_EQ(d, row.after);
        // Swapping again gives the data back: what the provider turned, the consumer turns back.
        PnSwapByConversionList(d.data(), uint32_t(d.size()), row.list.data(), uint32_t(row.list.size() / 4));
        EXPECT_EQ(d, data);
    }
}

}  // namespace

}  // namespace pn_io_data_conversion_test
