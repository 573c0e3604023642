// The string set: order, red-black shape, equal keys, successor walk, and failed allocations.
#include "symbols/StringRbTree.h"
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "sim/MemoryView.h"

// Its own namespace: the folder's sources may be compiled together.
namespace string_rb_tree_test {

namespace {

// No red right child, no red child of a red node, the same black count on every path.
int BlackHeight(const StringRbTreeNode* n)
{
    // A null link counts as one black node, so an empty tree has height 1 and both children of a
    // leaf contribute the same amount.
    if (!n) return 1;
    EXPECT_FALSE(n->pRight && n->pRight->bRed) << n->pKey;
    if (n->bRed) {
        EXPECT_FALSE(n->pLeft && n->pLeft->bRed) << n->pKey;
    }
    // Both subtrees are measured before this node adds its own black count. The checks are EXPECT,
    // so the recursion goes on after a mismatch and prints the key of each node that breaks a
    // rule.
    const int l = BlackHeight(n->pLeft), r = BlackHeight(n->pRight);
    EXPECT_EQ(l, r) << n->pKey;
    return l + (n->bRed ? 0 : 1);
}

std::vector<std::string> Walk(const StringRbTree* t)
{
    std::vector<std::string> keys;
    // Starts at the smallest key and follows the successor until it is null, so an empty set gives
    // an empty vector. The stored length counts the NUL, which is why one is taken off before the
    // bytes are copied.
    for (const StringRbTreeNode* n = StringRbTreeFirst(t); n; n = StringRbTreeNext(t, n))
        keys.emplace_back(n->pKey, n->nKeyLength - 1);
    return keys;
}

// Passes the length without the NUL. The node keeps the pointer v as given, so a value must live
// as long as its node is read; null makes a plain set member.
StringRbTreeNode* Insert(StringRbTree* t, const std::string& k, const uint8_t* v = nullptr)
{
    return StringRbTreeInsert(t, k.data(), uint32_t(k.size()), v);
}

TEST(StringRbTree, OrderIsExactCaseSensitiveAndShorterFirst)
{
    const uint64_t live = sim::LiveAllocations();
    StringRbTree* t = StringRbTreeCreate();
    ASSERT_NE(t, nullptr);
    // The bytes compare as unsigned: "\xff" must come last, while a signed comparison would put it
    // before "B". "a\x01" sorts before "ab" because 1 is less than 'b', and the empty key is a
    // valid member.
    for (const char* k : {"b", "B", "ab", "a", "", "\xff", "abc", "a\x01", "abcdefgh", "abcdefghi"}) Insert(t, k);
    const std::vector<std::string> expected = {"",    "B",        "a",         "a\x01", "ab",
                                               "abc", "abcdefgh", "abcdefghi", "b",     "\xff"};
    EXPECT_EQ(Walk(t), expected);
    EXPECT_EQ(t->nCount, expected.size());
    BlackHeight(t->pRoot);
    // Keys of up to 8 bytes with their NUL sit in the node.
    StringRbTreeNode* shortKey = StringRbTreeFind(t, "abc", 3, nullptr);
    // Eight characters and the NUL make 9 bytes, one more than the node holds, so this key lives
    // in its own allocation.
    StringRbTreeNode* longKey = StringRbTreeFind(t, "abcdefgh", 8, nullptr);
    ASSERT_TRUE(shortKey && longKey);
    EXPECT_EQ(shortKey->pKey, shortKey->abInline);
    EXPECT_NE(longKey->pKey, longKey->abInline);
    EXPECT_EQ(longKey->nKeyLength, 9u);
    StringRbTreeDestroy(t);
    EXPECT_EQ(sim::LiveAllocations(), live);
}

TEST(StringRbTree, EqualKeyKeepsItsNodeAndValue)
{
    StringRbTree* t = StringRbTreeCreate();
    const uint8_t first = 1, second = 2;
    StringRbTreeNode* a = Insert(t, "Motor", &first);
    EXPECT_EQ(Insert(t, "Motor", &second), a);
    EXPECT_EQ(a->pValue, &first);
    EXPECT_EQ(t->nCount, 1u);
    StringRbTreeNode* last = nullptr;
    // A miss still reports through the last argument the node where the search ended. With one
    // node in the tree that is the root.
    EXPECT_EQ(StringRbTreeFind(t, "motor", 5, &last), nullptr);
    EXPECT_EQ(last, a);
    StringRbTreeDestroy(t);
}

TEST(StringRbTree, RandomKeysAgainstStdSet)
{
    const uint64_t live = sim::LiveAllocations();
    std::mt19937 rng(7);
    StringRbTree* t = StringRbTreeCreate();
    std::set<std::string> ref;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 13, so keys fall on both sides of the inline limit, and the short
        // ones repeat often enough to exercise equal keys. The fixed seed makes a failure
        // repeatable.
        std::string k(rng() % 14, '\0');
        for (char& c : k) c = char("aAbB\x80_"[rng() % 6]);
        Insert(t, k);
        ref.insert(k);
    }
    EXPECT_EQ(Walk(t), std::vector<std::string>(ref.begin(), ref.end()));
    EXPECT_EQ(t->nCount, ref.size());
    BlackHeight(t->pRoot);
    for (const std::string& k : ref) EXPECT_NE(StringRbTreeFind(t, k.data(), uint32_t(k.size()), nullptr), nullptr);
    StringRbTreeDestroy(t);
    EXPECT_EQ(sim::LiveAllocations(), live);
}

// A node or a key copy that cannot be allocated leaves the set as it was.
TEST(StringRbTree, FailedAllocationLeavesTheSetUnchanged)
{
    const uint64_t live = sim::LiveAllocations();
    StringRbTree* t = StringRbTreeCreate();
    for (const char* k : {"m", "c", "x"}) Insert(t, k);
    for (const std::string k : {"short", "a key longer than eight"}) {
        // Fails the first allocation of the insert, then the second, and so on, until an insert
        // finishes without reaching the failing one. The loop thus needs no fixed number of
        // allocations per key, and its last round really adds the key.
        for (uint64_t n = 1;; ++n) {
            sim::CFailNthAllocation fail(n);
            StringRbTreeNode* node = Insert(t, k);
            if (!fail.Fired()) {
                ASSERT_NE(node, nullptr);
                break;
            }
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(Walk(t).size(), t->nCount);
            EXPECT_EQ(StringRbTreeFind(t, k.data(), uint32_t(k.size()), nullptr), nullptr);
            BlackHeight(t->pRoot);
        }
    }
    // Three keys from the start and the two that got in on their last round; the failed rounds
    // must not have counted.
    EXPECT_EQ(t->nCount, 5u);
    StringRbTreeDestroy(t);
    {
        sim::CFailNthAllocation fail(1);
        StringRbTree* empty = StringRbTreeCreate();
        EXPECT_EQ(empty, nullptr);
        StringRbTreeDestroy(empty);
    }
    StringRbTree* e = StringRbTreeCreate();
    {
        sim::CFailNthAllocation fail(1);
        // With no root yet, a failed insert must leave the root null and not a half-built node.
        EXPECT_EQ(Insert(e, "first"), nullptr);
    }
    EXPECT_EQ(e->pRoot, nullptr);
    EXPECT_EQ(e->nCount, 0u);
    StringRbTreeDestroy(e);
    EXPECT_EQ(sim::LiveAllocations(), live);
}

}  // namespace

}  // namespace string_rb_tree_test
