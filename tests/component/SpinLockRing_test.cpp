// The bounded pointer ring: wrap, full, empty and the walk without taking.
#include <gtest/gtest.h>
#include <vector>
#include "component/SpinLockRing.h"

// Its own namespace: the folder's sources may be compiled together.
namespace spin_lock_ring_test {

namespace {

// Each item holds its own index, so a value read back names the item that was put in. The ring has
// four cells and is set up and torn down around each test.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override { ring.Init(); }
    void TearDown() override { ring.Delete(); }
    CSpinLockRing<int, 4> ring;
    int items[8] = {0, 1, 2, 3, 4, 5, 6, 7};

    // Collects the values from one walk that starts at cursor 0. The limit of 10 is more than
    // twice the capacity, so a walk that never ends shows up as a wrong list, not as a hang.
    std::vector<int> Walk()
    {
        std::vector<int> seen;
        int32_t cursor = 0;
        int* p = nullptr;
        while (ring.PeekNext(&p, &cursor) && seen.size() < 10) seen.push_back(*p);
        return seen;
    }
};

TEST_F(RingTest, PutIntoAFullRingLeavesItUnchanged)
{
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.Put(&items[i]));
    EXPECT_FALSE(ring.Put(&items[4]));
    // Four puts bring the write index round to 0, where the read index still stands. Equal indices
    // therefore mean either full or empty, and only the count tells which.
    EXPECT_EQ(ring.m_nRead, 0);
    EXPECT_EQ(ring.m_nWrite, 0);
    EXPECT_EQ(ring.m_nCount, 4);
}

TEST_F(RingTest, GetFromAnEmptyRingLeavesTheOutputAlone)
{
    int* out = &items[7];
    EXPECT_FALSE(ring.Get(&out));
    EXPECT_EQ(out, &items[7]);
}

TEST_F(RingTest, FifoOrderAcrossTheWrap)
{
    int* out = nullptr;
    // Each round moves both indices by three in a ring of four, so the rounds start at cells 0, 3
    // and 2 and the last two cross the wrap.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.Put(&items[i + round]));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ring.Get(&out));
            EXPECT_EQ(*out, i + round);
        }
    }
    EXPECT_EQ(ring.m_nCount, 0);
}

TEST_F(RingTest, NPutsAndNGetsBringBothIndicesBackToZero)
{
    int* out = nullptr;
    for (int i = 0; i < 4; ++i) ring.Put(&items[i]);
    for (int i = 0; i < 4; ++i) ring.Get(&out);
    EXPECT_EQ(ring.m_nRead, 0);
    EXPECT_EQ(ring.m_nWrite, 0);
}

TEST_F(RingTest, PeekNextWalksEveryOccupancyShapeOnce)
{
    int* out = nullptr;
    EXPECT_TRUE(Walk().empty());

    for (int i = 0; i < 4; ++i) ring.Put(&items[i]);
    EXPECT_EQ(Walk(), (std::vector<int>{0, 1, 2, 3})); // full, read == write == 0

    // Two gets free cells 0 and 1, and the two puts refill them, so the oldest item now sits in
    // the middle of the array.
    ring.Get(&out);
    ring.Get(&out);
    ring.Put(&items[4]);
    ring.Put(&items[5]);
    EXPECT_EQ(Walk(), (std::vector<int>{2, 3, 4, 5})); // full, read == write == 2

    ring.Get(&out);
    EXPECT_EQ(Walk(), (std::vector<int>{3, 4, 5})); // read > write, wrapped

    ring.Get(&out);
    EXPECT_EQ(Walk(), (std::vector<int>{4, 5})); // read < write
}

TEST_F(RingTest, PeekNextWithAStaleCursorAnswersFalse)
{
    int* out = nullptr;
    for (int i = 0; i < 3; ++i) ring.Put(&items[i]);
    int32_t cursor = 0;
    ASSERT_TRUE(ring.PeekNext(&out, &cursor));
    ASSERT_TRUE(ring.PeekNext(&out, &cursor)); // cursor now 2
    ring.Get(&out);
    ring.Get(&out);
    ring.Get(&out);
    // Three gets leave read at 3, and this put wraps write to 0. One item remains, and a cursor of
    // 2 from the earlier walk must neither find it nor be moved by the failed call.
    ring.Put(&items[5]); // occupies cell 3 only
    EXPECT_FALSE(ring.PeekNext(&out, &cursor));
    EXPECT_EQ(cursor, 2);
}

} // namespace

}  // namespace spin_lock_ring_test
