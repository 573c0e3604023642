// The expected table's index: lookups answer as a walk of the table does while entries are appended,
// the table grows or shrinks, and without an index.
#include "cm/PnCmExpectedIndex.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "tests/component/PnStackTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_expected_index_test {

namespace {

class ExpectedIndexTest : public ::testing::Test {
protected:
    void SetUp() override { stack.SetOwner(&host); }
    void TearDown() override
    {
        PnFreeExpectedIndex(&stack, &ar);
        host.FreeMessage(ar.m_pExpectedSubmodules);
    }
    // A table of the capacity holding the old entries, indexed as the connect does it.
    void Grow(uint16_t capacity, bool index = true)
    {
        auto* table = static_cast<SubmoduleEntry*>(host.AllocMessage(capacity * sizeof(SubmoduleEntry)));
        std::memset(table, 0, capacity * sizeof(SubmoduleEntry));
        if (ar.m_pExpectedSubmodules) std::memcpy(table, ar.m_pExpectedSubmodules, ar.m_nExpectedCount * sizeof *table);
        host.FreeMessage(ar.m_pExpectedSubmodules);
        ar.m_pExpectedSubmodules = table;
        ar.m_nExpectedCapacity = capacity;
        if (index) PnIndexExpectedTable(&stack, &ar);
    }
    void Append(uint32_t api, uint16_t slot, uint16_t subslot)
    {
        SubmoduleEntry& e = ar.m_pExpectedSubmodules[ar.m_nExpectedCount++];
        e.m_dwApi = api;
        e.m_wSlot = slot;
        e.m_wSubslot = subslot;
    }
    SubmoduleEntry* Walk(uint32_t api, uint16_t slot, uint16_t subslot)
    {
        for (uint16_t i = 0; i < ar.m_nExpectedCount; ++i) {
            SubmoduleEntry& e = ar.m_pExpectedSubmodules[i];
            if (e.m_dwApi == api && e.m_wSlot == slot && e.m_wSubslot == subslot) return &e;
        }
        return nullptr;
    }
    void ExpectAsWalk(const char* when)
    {
        for (uint32_t api : {0u, 1u})
            for (uint16_t slot = 0; slot < 300; slot += 7)
                for (uint16_t subslot : {1, 2, 0x8000})
                    ASSERT_EQ(PnFindExpected(&ar, api, slot, subslot), Walk(api, slot, subslot))
                        << when << ": api " << api << " slot " << slot << " subslot " << subslot;
    }

    pntest::CTestStackHost host;
    CPnStackEx stack;
    ArEntry ar{};
};

TEST_F(ExpectedIndexTest, AnswersAsAWalkThroughAppendsGrowthAndShrinking)
{
    Grow(16);
    for (uint16_t s = 0; s < 16; ++s) Append(0, uint16_t(s * 7), 1);
    ExpectAsWalk("first table");
    Grow(600);  // a second IOCR block
    for (uint16_t s = 0; s < 300; ++s) Append(s % 2, s, s % 3 ? 1 : 0x8000);
    Append(0, 0, 1);  // a second entry of an address: the first one wins
    ExpectAsWalk("grown");
    EXPECT_EQ(PnFindExpected(&ar, 0, 0, 1), &ar.m_pExpectedSubmodules[0]);
    ar.m_nExpectedCount = 5;  // cut back
    ExpectAsWalk("shrunk");
    PnFreeExpectedIndex(&stack, &ar);
    ExpectAsWalk("no index");
}

// A table replaced behind the index's back is walked, not looked up in the old index.
TEST_F(ExpectedIndexTest, ATableItWasNotMadeForIsWalked)
{
    Grow(8);
    Append(0, 1, 1);
    EXPECT_NE(PnFindExpected(&ar, 0, 1, 1), nullptr);
    Grow(32, false);
    Append(0, 2, 1);
    EXPECT_EQ(PnFindExpected(&ar, 0, 2, 1), &ar.m_pExpectedSubmodules[1]);
    ExpectAsWalk("replaced");
}

}  // namespace

}  // namespace pn_cm_expected_index_test
