// The watch server's containers: AVL trees, locked pointer array, watch array, time-base table and
// the bit-field copy.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include "symbols/AvlTree.h"
#include "symbols/CopyBitField.h"
#include "symbols/LockedPtrArray.h"
#include "symbols/ZemClientTimeBaseTable.h"
#include "symbols/ZemWatchArray.h"

// Its own namespace: the folder's sources may be compiled together.
namespace containers_test {

namespace {

// Drives each container through its edge cases and compares the results with a simpler model or
// with worked numbers. The AVL tests link nodes that live inside Item objects: CompareItems and
// Key cast a node back to its Item, which works only while node stays the first member, and
// CheckTree walks the linked result to verify shape and order. The array and table tests watch how
// capacity grows, and the bit copy is held against CopyBits, a plain loop. The random tests use
// fixed seeds, so a failure repeats.
struct Item {
    AvlNode node;
    int key;
};

int CompareItems(const AvlNode* a, const AvlNode* b)
{
    const int ka = reinterpret_cast<const Item*>(a)->key, kb = reinterpret_cast<const Item*>(b)->key;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

int Key(const AvlNode* n) { return reinterpret_cast<const Item*>(n)->key; }

// Heights are right, every node is balanced and the keys are in order.
int CheckTree(const AvlNode* n, std::vector<int>& keys)
{
    if (!n) return 0;
    // Visiting left, node, right makes keys come out ascending if the tree is ordered; nothing
    // here compares them, so the caller has to check the finished list.
    const int l = CheckTree(n->pLeft, keys);
    keys.push_back(Key(n));
    const int r = CheckTree(n->pRight, keys);
    // l and r are the children's stored heights, already checked on the way up; an empty subtree
    // counts 0, so a leaf must hold 1.
    EXPECT_EQ(n->nHeight, 1 + std::max(l, r));
    EXPECT_LE(std::abs(l - r), 1);
    return n->nHeight;
}

TEST(AvlTreeTest, EdgeShapes)
{
    Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 2}};
    AvlNode* root = nullptr;
    EXPECT_FALSE(AvlRemove(&root, &items[0].node, CompareItems));  // empty tree
    // Inserted in ascending order, 1, 2, 3 would form a chain of height 3, so balancing has to
    // lift 2 to the root.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AvlInsert(&root, &items[i].node, CompareItems));
    EXPECT_EQ(Key(root), 2);
    EXPECT_EQ(root->nHeight, 2);
    EXPECT_FALSE(AvlInsert(&root, &items[3].node, CompareItems));  // equal key refused
    EXPECT_EQ(items[3].node.nHeight, 0);
    // The tree does hold key 2, through items[1], so an equal key alone must not be enough to
    // remove a node.
    EXPECT_FALSE(AvlRemove(&root, &items[3].node, CompareItems));  // not in a tree
    // Removing the root with two children lifts its in-order successor.
    ASSERT_TRUE(AvlRemove(&root, &items[1].node, CompareItems));
    EXPECT_EQ(Key(root), 3);
    EXPECT_EQ(items[1].node.nHeight, 0);
    EXPECT_EQ(items[1].node.pLeft, nullptr);
    std::vector<int> visited;
    AvlWalk(root, &visited, [](AvlNode* n, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(Key(n)); });
    // The root 3 is reported ahead of its left child 1; an ascending walk would give 1, 3.
    EXPECT_EQ(visited, (std::vector<int>{3, 1}));
}

TEST(AvlTreeTest, RandomInsertAndRemoveAgainstStdSet)
{
    std::mt19937 rng(7);
    // The tree's links point into this vector, so it must not be resized or reordered once a node
    // is inserted; the shuffle therefore comes first.
    std::vector<Item> items(2000);
    for (size_t i = 0; i < items.size(); ++i) items[i] = {{}, int(i)};
    std::shuffle(items.begin(), items.end(), rng);
    AvlNode* root = nullptr;
    std::set<int> ref;
    for (int round = 0; round < 20000; ++round) {
        Item& it = items[rng() % items.size()];
        if (rng() % 2) {
            // An item drawn again while still linked must be refused, as std::set refuses a
            // duplicate.
            EXPECT_EQ(AvlInsert(&root, &it.node, CompareItems), ref.insert(it.key).second);
        } else {
            EXPECT_EQ(AvlRemove(&root, &it.node, CompareItems), ref.erase(it.key) == 1);
        }
    }
    std::vector<int> keys;
    CheckTree(root, keys);
    EXPECT_EQ(keys, std::vector<int>(ref.begin(), ref.end()));
}

TEST(LockedPtrArrayTest, GrowthAndAccess)
{
    CLockedPtrArray a;
    a.Init();
    int x = 0;
    ASSERT_TRUE(a.PutGrow(5, &x));
    EXPECT_EQ(a.GetCount(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Get(i), nullptr);
    EXPECT_EQ(a.Get(5), &x);
    EXPECT_EQ(a.Get(6), nullptr);
    EXPECT_FALSE(a.Put(6, &x));
    EXPECT_TRUE(a.Put(0, &x));
    // Removing slot 0 moves the rest down by one, so the pointer put at 5 is then found at 4.
    a.RemoveRange(0, 1);
    EXPECT_EQ(a.GetCount(), 5);
    EXPECT_EQ(a.Get(4), &x);
    // Growth by one: automatic step count / 8, 4 below 5, 1024 at most.
    const struct {
        int count, capacity;
    } cases[] = {{100, 112}, {10, 14}, {20000, 21024}};
    for (const auto& c : cases) {
        // Emptying has to drop the capacity too: the 112 slots of the first case would otherwise
        // hold the second case's 11 entries, and no growth would be seen.
        ASSERT_TRUE(a.Resize(0));
        ASSERT_TRUE(a.Resize(c.count));
        // 100 / 8 = 12 gives 112; 10 / 8 = 1 is raised to 4 and gives 14; 20000 / 8 = 2500 is cut
        // to 1024 and gives 21024.
        ASSERT_TRUE(a.Resize(c.count + 1));
        EXPECT_EQ(a.GetCapacity(), c.capacity) << c.count;
        EXPECT_EQ(a.Get(c.count), nullptr);
    }
    a.Destroy();
}

TEST(ZemWatchArrayTest, GrowthKeepsEntriesAndNewOnesAreFree)
{
    const struct {
        int count, capacity;
    } cases[] = {{100, 112}, {10, 14}, {20000, 21024}};
    for (const auto& c : cases) {
        CZemWatchArray a;
        ASSERT_TRUE(a.Resize(c.count));
        a.At(c.count - 1)->SetHandle(77);
        a.At(c.count - 1)->m_nIndexGroup = 0xF005;
        ASSERT_TRUE(a.Resize(c.count + 1));
        EXPECT_EQ(a.GetCapacity(), c.capacity) << c.count;
        EXPECT_EQ(a.At(c.count - 1)->GetHandle(), 77);
        EXPECT_EQ(a.At(c.count - 1)->m_nIndexGroup, 0xF005u);
        EXPECT_TRUE(a.At(c.count)->IsFree());
        // The bound is the count, not the capacity: with 101 entries and room for 112, index 101
        // still answers null.
        EXPECT_EQ(a.At(c.count + 1), nullptr);
    }
    CZemWatchEntry e;
    EXPECT_TRUE(e.IsFree());
    e.SetHandle(3);
    EXPECT_FALSE(e.IsFree());
    EXPECT_EQ(e.AddDelayFactor(2), 2u);
    e.Reset();
    EXPECT_TRUE(e.IsFree());
}

TEST(ZemClientTimeBaseTableTest, BlocksGrowFourTwentyHundredTwenty)
{
    CZemClientTimeBaseTable t;
    EXPECT_EQ(t.GetTotalNodes(), 4u);
    std::vector<HuxAddr> keys;
    for (uint8_t i = 0; i < 30; ++i) keys.push_back(HuxAddr{{{10, 0, 0, i, 1, 1}}, uint16_t(800 + i)});
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(t.Insert(keys[i], 1));
    EXPECT_EQ(t.GetTotalNodes(), 4u);
    ASSERT_TRUE(t.Insert(keys[4], 2));
    EXPECT_EQ(t.GetTotalNodes(), 24u);
    // These twenty keys bring the count to 25: 24 fill the first two blocks, and the last forces a
    // block of 120, so 24 + 120 = 144.
    for (size_t i = 5; i < 25; ++i) ASSERT_TRUE(t.Insert(keys[i], 3));
    EXPECT_EQ(t.GetTotalNodes(), 144u);
    uint32_t base = 0;
    ASSERT_TRUE(t.Find(keys[4], &base));
    EXPECT_EQ(base, 2u);
    ASSERT_TRUE(t.Insert(keys[4], 3));  // an existing entry is updated
    t.Find(keys[4], &base);
    EXPECT_EQ(base, 3u);
    EXPECT_EQ(t.GetCount(), 25u);
    EXPECT_TRUE(t.Remove(keys[4]));
    EXPECT_FALSE(t.Remove(keys[4]));
    EXPECT_FALSE(t.Find(keys[4], &base));
    EXPECT_FALSE(t.Find(keys[29], &base));
    EXPECT_EQ(t.GetCount(), 24u);
}

// Reference: one bit at a time.
void CopyBits(uint32_t n, uint8_t* dst, const uint8_t* src, uint32_t db, uint32_t sb)
{
    // Bit 0 is the lowest bit of byte 0, and destination bits outside the range keep their value.
    for (uint32_t i = 0; i < n; ++i) {
        const int bit = (src[(sb + i) / 8] >> ((sb + i) % 8)) & 1;
        uint8_t& d = dst[(db + i) / 8];
        d = uint8_t((d & ~(1 << ((db + i) % 8))) | (bit << ((db + i) % 8)));
    }
}

TEST(CopyBitFieldTest, MatchesABitByBitReference)
{
    const uint8_t src[] = {0xC0, 0x01};
    uint8_t dst[1] = {0xF0};
    // Source bits 6, 7 and 8 are all 1 and replace the low three bits of 0xF0, giving 0xF7; the
    // field crosses a byte boundary.
    CopyBitField(3, dst, src, 0, 6);
    EXPECT_EQ(dst[0], 0xF7);
    std::mt19937 rng(3);
    for (int round = 0; round < 5000; ++round) {
        uint8_t s[8], a[8], b[8];
        for (int i = 0; i < 8; ++i) s[i] = uint8_t(rng()), a[i] = b[i] = uint8_t(rng());
        // The highest bit touched is 23 + 32 - 1 = 54, in byte 6, so the eight-byte buffers
        // suffice; a length of 0 is drawn as well.
        const uint32_t n = rng() % 33, sb = rng() % 24, db = rng() % 24;
        CopyBitField(n, a, s, db, sb);
        CopyBits(n, b, s, db, sb);
        ASSERT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(b, b + 8)) << n << " " << sb << " " << db;
    }
}

} // namespace

}  // namespace containers_test
