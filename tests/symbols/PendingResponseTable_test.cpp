// Answers to the server's own requests, found by invoke id.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemPendingResponseTable.h"

namespace {

struct Reply {
    ZemPendingReply head;
    uint8_t more[15];
};

TEST(PendingResponseTableTest, DeliversIntoTheEntryOfTheInvokeId)
{
    CZemPendingResponseTable table;
    Reply a{}, b{};
    // 5 and 102 share a bucket (mod 97).
    ZemPendingEntry ea{nullptr, 5, &a.head, 16};
    ZemPendingEntry eb{nullptr, 102, &b.head, 16};
    table.Add(&ea);
    table.Add(&eb);

    const char data[] = "0123456789abcdef";
    EXPECT_EQ(table.Deliver(5, 0, 16, data), 0u);
    EXPECT_EQ(a.head.cbData, 16u);
    EXPECT_EQ(std::memcmp(a.head.abData, data, 16), 0);
    EXPECT_EQ(b.head.cbData, 0u);

    EXPECT_EQ(table.Deliver(102, 0x70C, 8, data), 0u);
    EXPECT_EQ(b.head.dwResult, 0x70Cu);
    EXPECT_EQ(b.head.cbData, 0u); // a failure carries no data

    EXPECT_EQ(table.Deliver(5, 0, 17, data), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(table.Deliver(6, 0, 1, data), qv::ZEMERR_INVALIDCONTEXT);

    EXPECT_TRUE(table.Remove(&ea));
    EXPECT_EQ(table.Deliver(5, 0, 1, data), qv::ZEMERR_INVALIDCONTEXT);
    EXPECT_EQ(table.Deliver(102, 0, 1, data), 0u);
    EXPECT_FALSE(table.Remove(&ea));
    table.Remove(&eb);
}

TEST(PendingResponseTableTest, StoreResultKeepsTheValueOnlyOnSuccess)
{
    CZemPendingResponseTable table;
    Reply r{};
    ZemPendingEntry e{nullptr, 4096, &r.head, 16};
    table.Add(&e);
    EXPECT_EQ(table.StoreResult(4096, 0, 77), 0u);
    EXPECT_EQ(r.head.cbData, 77u);
    EXPECT_EQ(table.StoreResult(4096, 0x706, 77), 0u);
    EXPECT_EQ(r.head.dwResult, 0x706u);
    EXPECT_EQ(r.head.cbData, 0u);
    EXPECT_EQ(table.StoreResult(1, 0, 0), qv::ZEMERR_INVALIDCONTEXT);
    table.Remove(&e);
}

} // namespace
