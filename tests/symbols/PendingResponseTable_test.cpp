// Answers to the server's own requests, found by invoke id in a pool of ten entries.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemPendingResponseTable.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pending_response_table_test {

namespace {

struct Reply {
    uint8_t data[16] = {};
    ZemPendingReply head{0, 16, data};
};

TEST(PendingResponseTableTest, DeliversIntoTheEntryOfTheInvokeId)
{
    CZemPendingResponseTable table;
    Reply a, b;
    // 5 and 102 share a bucket (mod 97).
    ASSERT_TRUE(table.Add(5, {&a.head, nullptr}));
    ASSERT_TRUE(table.Add(102, {&b.head, nullptr}));

    const char data[] = "0123456789abcdef";
    EXPECT_EQ(table.Deliver(5, 0, 16, data), 0u);
    EXPECT_EQ(a.head.cbData, 16u);
    EXPECT_EQ(std::memcmp(a.data, data, 16), 0);
    EXPECT_EQ(b.head.cbData, 16u);  // untouched: still its capacity

    EXPECT_EQ(table.Deliver(102, 0x70C, 8, data), 0u);
    EXPECT_EQ(b.head.dwResult, 0x70Cu);
    EXPECT_EQ(b.head.cbData, 0u); // a failure carries no data

    // The capacity stays that of the entry, not the length of the last answer.
    EXPECT_EQ(table.Deliver(102, 0, 12, data), 0u);
    EXPECT_EQ(table.Deliver(5, 0, 17, data), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(table.Deliver(6, 0, 1, data), qv::ZEMERR_INVALIDCONTEXT);

    EXPECT_TRUE(table.Remove(5));
    EXPECT_EQ(table.Deliver(5, 0, 1, data), qv::ZEMERR_INVALIDCONTEXT);
    EXPECT_EQ(table.Deliver(102, 0, 1, data), 0u);
    EXPECT_FALSE(table.Remove(5));
    EXPECT_TRUE(table.Remove(102));
    EXPECT_EQ(table.GetCount(), 0u);
}

TEST(PendingResponseTableTest, StoreResultKeepsTheValueOnlyOnSuccess)
{
    CZemPendingResponseTable table;
    Reply r;
    table.Add(4096, {&r.head, nullptr});
    EXPECT_EQ(table.StoreResult(4096, 0, 77), 0u);
    EXPECT_EQ(r.head.cbData, 77u);
    EXPECT_EQ(table.StoreResult(4096, 0x706, 77), 0u);
    EXPECT_EQ(r.head.dwResult, 0x706u);
    EXPECT_EQ(r.head.cbData, 0u);
    EXPECT_EQ(table.StoreResult(1, 0, 0), qv::ZEMERR_INVALIDCONTEXT);
    table.Remove(4096);
}

// Ten entries and never more; an id added again takes the new payload; a freed entry is reused.
TEST(PendingResponseTableTest, TheEleventhEntryIsRefused)
{
    CZemPendingResponseTable table;
    Reply r[11];
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(table.Add(1000 + i * 97, {&r[i].head, nullptr}));
    EXPECT_EQ(table.GetCount(), 10u);
    EXPECT_FALSE(table.Add(5000, {&r[10].head, nullptr}));
    EXPECT_TRUE(table.Add(1000, {&r[10].head, &who}));
    EXPECT_EQ(table.GetCount(), 10u);
    ZemPendingPayload p{};
    ASSERT_TRUE(table.Find(1000, &p));
    EXPECT_EQ(p.pReply, &r[10].head);
    EXPECT_EQ(p.pRequester, &who);
    EXPECT_TRUE(table.Remove(1000 + 5 * 97));
    EXPECT_TRUE(table.Add(5000, {&r[5].head, nullptr}));
    EXPECT_FALSE(table.Add(5001, {&r[5].head, nullptr}));
    for (uint32_t i = 0; i < 10; ++i) table.Remove(1000 + i * 97);
    EXPECT_TRUE(table.Remove(5000));
    EXPECT_EQ(table.GetCount(), 0u);
}

} // namespace

}  // namespace pending_response_table_test
