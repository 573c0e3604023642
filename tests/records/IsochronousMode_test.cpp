// IsochronousModeData (0x8030): the timing arithmetic of block 0x0204 (the worked example, T = 0, the
// smaller data cycle) and the read's refusal outside the controller role without init flag 0x100.
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

namespace {

using namespace rectest;

TEST(IsochronousModeData, Timing)
{
    PnIsochronousTiming t = {};
    t.wSlot = 3;
    t.wSubslot = 1;
    t.wFactorA = 32;
    t.wFactorB = 1;
    t.dwTimeBase = 125000;
    t.dwInputCount = 1;
    t.wInputOffsetUs = 10;
    t.wInputCycle = 2;
    t.dwCycleValue = 400;
    uint8_t b[40] = {};
    ASSERT_EQ(PnBuildIsochronousModeData(t, b, sizeof b), 32u);
    EXPECT_EQ(LoadBe16(b), 0x0204);
    EXPECT_EQ(LoadBe16(b + 2), 28);
    EXPECT_EQ(LoadBe16(b + 8), 3);
    EXPECT_EQ(LoadBe16(b + 10), 1);
    EXPECT_EQ(LoadBe16(b + 12), 1);
    EXPECT_EQ(LoadBe16(b + 14), 800);      // 2 × 400 against 32 × 1 × 31,250 / 1000
    EXPECT_EQ(LoadBe32(b + 16), 250000u);  // TimeIOInput
    EXPECT_EQ(LoadBe32(b + 20), 0u);       // no output count, no output time
    EXPECT_EQ(LoadBe32(b + 24), 10000u);   // TimeIOInputValid
    EXPECT_EQ(LoadBe32(b + 28), 0u);
    t.dwCycleValue = 5000;
    PnBuildIsochronousModeData(t, b, sizeof b);
    EXPECT_EQ(LoadBe16(b + 14), 1000);  // now the factors' cycle is the smaller
    t.dwOutputCount = 2;
    t.dwOutputDelay = 300000;
    PnBuildIsochronousModeData(t, b, sizeof b);
    EXPECT_EQ(LoadBe32(b + 20), 2 * 125000u + 3 * 125000u);
    // No time base: nothing to state (no division by it), and no room: nothing written.
    t.dwTimeBase = 0;
    EXPECT_EQ(PnBuildIsochronousModeData(t, b, sizeof b), 0u);
    t.dwTimeBase = 125000;
    EXPECT_EQ(PnBuildIsochronousModeData(t, b, 31), 0u);
}

TEST_F(RecordFixture, IsochronousModeDataNeedsTheInitFlag)
{
    Connect();
    EXPECT_EQ(StatusText(Read(0x8030, 1, 1).status), "DE 80 B0 00");
    stack->m_wInitFlags = 0x100;
    ReadResult r = Read(0x8030, 1, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_TRUE(r.data.empty());
    stack->m_wInitFlags = 0;
    host.role = kPnRoleController;
    EXPECT_EQ(StatusText(Read(0x8030, 1, 1).status), "0");
}

}  // namespace
