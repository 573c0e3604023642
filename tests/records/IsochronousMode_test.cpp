// IsochronousModeData (0x8030): the timing arithmetic of block 0x0204 (the worked example, T = 0, the
// smaller data cycle), the read's refusal outside the controller role without init flag 0x100, and the
// answer from a submodule's configured isochronous block, as tshark decodes it.
#include "cm/PnPortBlock.h"
#include "records/PnRecordServices.h"
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace isochronous_mode_test {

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
    t.dwCycleValue = 400000;  // ns per cycle unit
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
    t.dwCycleValue = 5000000;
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

// The device entry's last submodule (slot 3) is of kind 0x8 with its isochronous block behind it.
class IsochronousBlock : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Destroy();
        Bytes entry = DeviceEntry({{0, 1, 0x100, 1, 0x2}, {1, 1, 0x20, 0x21}, {3, 1, 0x40, 0x41, 0x8}},
                                  {ArUuid(kArSeed)}, 4);
        entry[entry.size() - 76 + 38] = 0x1;  // options: the extra block follows
        Bytes block(isoblock::kSize, 0);
        StoreLe16(&block[isoblock::kFactorA], 32);
        StoreLe16(&block[isoblock::kFactorB], 1);
        StoreLe32(&block[isoblock::kTimeBase], 125000);
        StoreLe32(&block[isoblock::kInputCount], 1);
        StoreLe32(&block[isoblock::kOutputCount], 2);
        StoreLe16(&block[isoblock::kInputOffset], 10);
        StoreLe16(&block[isoblock::kOutputOffset], 20);
        entry.insert(entry.end(), block.begin(), block.end());
        cm = new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), nullptr);
        ASSERT_NE(cm, nullptr);
        ASSERT_NE(cm->m_pSubmodules[2].m_pExtraBlock, nullptr);  // kept in the device role too
        Connect();
        Ar().m_pInputCrs[0].m_wSendCycle = 32;  // 1 ms
        station->m_IrtPlan.dwEndTime = 5000;    // the station's output delay
    }
};

// 0x0204 1.0; slot 3/1; factor 1; data cycle 1000 µs; TimeIOInput 250,000; TimeIOOutput 2T + 1T;
// TimeIOInputValid 10,000; TimeIOOutputValid 20,000 + 5,000.
constexpr const char* kIsoAnswer = "0204001c01000000000300010001" "03e8" "0003d090" "0005b8d8" "00002710" "000061a8";

TEST_F(IsochronousBlock, AnswersTheConfiguredTiming)
{
    stack->m_wInitFlags = 0x100;
    ReadResult r = Read(0x8030, 3, 1);
    ASSERT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(pdevtest::ToHex(r.data), kIsoAnswer);
    // Empty: a submodule without block, no AR, no submodule.
    EXPECT_TRUE(Read(0x8030, 1, 1).data.empty());
    EXPECT_TRUE(Read(0x8030, 3, 1, false).data.empty());
    EXPECT_TRUE(Read(0x8030, 7, 1).data.empty());
    // A smaller input cycle is the data cycle; too little room is refused, nothing written.
    Ar().m_pInputCrs[0].m_wSendCycle = 16;
    EXPECT_EQ(LoadBe16(&Read(0x8030, 3, 1).data[14]), 500);
    EXPECT_EQ(StatusText(Read(0x8030, 3, 1, true, 2, 31).status), "DE 80 C3 00");
    // A time base of 0 states nothing.
    StoreLe32(cm->m_pSubmodules[2].m_pExtraBlock + isoblock::kTimeBase, 0);
    r = Read(0x8030, 3, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_TRUE(r.data.empty());
}

TEST_F(IsochronousBlock, ControllerStartupWriteTakesTheSameBlockAndTsharkDecodesIt)
{
    host.role = kPnRoleController;
    const Bytes header = RecordHeader(0x0008, 0x8030, 3, 1, ArUuid(kArSeed), 0);
    uint8_t out[64] = {};
    uint32_t cb = 0;
    ASSERT_EQ(cm->ReadPdevRecord(&Ar(), header.data(), out, sizeof out, &cb), 0u);
    ASSERT_EQ(cb, 32u);
    const Bytes data(out, out + cb);
    EXPECT_EQ(pdevtest::ToHex(data), kIsoAnswer);

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = pdevtest::DecodeWithTshark("iso8030", {pdevtest::ReadResponseFrame(0x8030, 3, 1, data)});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0204"})) << text;
    EXPECT_NE(text.find("TimeIOInput: 250000"), std::string::npos) << text;
    EXPECT_NE(text.find("TimeIOOutputValid: 25000"), std::string::npos) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace

}  // namespace isochronous_mode_test
