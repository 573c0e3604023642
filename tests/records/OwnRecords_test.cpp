// The module's own records: what is written reads back, short records change nothing, stored copies
// replace or keep, the slot map marks submodules, and no allocation failure leaks or half-stores.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace own_records_test {

namespace {

using namespace rectest;
using pdevtest::Hex;
using pdevtest::ToHex;

class OwnRecords : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        Connect();
        Ar().m_dwFlags |= 0x8;  // parameterisation phase: start-up records are taken
    }
    std::string ReadHex(uint16_t index, uint16_t slot = 1, uint16_t subslot = 1)
    {
        const ReadResult r = Read(index, slot, subslot);
        return r.status ? StatusText(r.status) : ToHex(r.data);
    }
};

TEST_F(OwnRecords, WrittenValuesReadBack)
{
    struct Case {
        uint16_t index;
        const char* written;
        const char* read;
    } const cases[] = {
        {0x2000, "00000007", "00000007"},
        {0x2014, "00000001 12345678", "00000001 12345678"},
        {0x2014, "00000000 00000002", "00000000 00000002"},
        {0x201A, "0200", "0200"},
        {0x201B, "0102 ffff", "0102 000000000000"},
        {0x201C, "0000 1111 2222 3333", "0000 1111 2222 3333 0000"},
        {0x200D, "aabbcc", "aabbcc"},
        {0x200D, "dd", "dd"},  // another length replaces the copy
        {0x200B, "0102030405", "0102030405"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusText(Write(c.index, Hex(c.written), 1, 1)), "0") << std::hex << c.index;
        EXPECT_EQ(ReadHex(c.index), ToHex(Hex(c.read))) << std::hex << c.index;
    }
    // The slot map while the host does not keep slots apart: stored as written, zero-filled.
    ASSERT_EQ(Write(0x2010, Hex("0208"), 0, 1), 0u);
    EXPECT_EQ(ReadHex(0x2010), "0208" + std::string(124, '0'));

    // A start-up record of an index already listed is ignored; 0x200C is kept but has no read form.
    EXPECT_EQ(Write(0x200B, Hex("ff"), 1, 1), 0u);
    EXPECT_EQ(Write(0x200C, Hex("0a0b"), 1, 1), 0u);
    EXPECT_EQ(ReadHex(0x200B), "0102030405");
    EXPECT_EQ(cm->m_pSubmodules[2].m_nStartupListCount, 2);

    // Reads without what they need.
    EXPECT_EQ(StatusText(Read(0x2000, 1, 1, false).status), "DE 80 B5 00");
    EXPECT_EQ(ReadHex(0x201C, 7, 1), "");  // no expected entry
    EXPECT_EQ(ReadHex(0x2005), "DE 80 B0 0A");
    EXPECT_EQ(ReadHex(0x2003), "DE 80 B0 0A");  // write-only
    EXPECT_EQ(StatusText(Read(0x2014, 0, 1, true, 2, 7).status), "DE 80 C3 00");
}

TEST_F(OwnRecords, ShortRecordsChangeNothing)
{
    ASSERT_EQ(Write(0x2000, Hex("00000004")), 0u);
    ASSERT_EQ(Write(0x201C, Hex("0000 0101 0202 0303")), 0u);
    const std::string before[] = {ReadHex(0x2000, 0, 1), ReadHex(0x2014, 0, 1), ReadHex(0x201A, 0, 1),
                                  ReadHex(0x201B, 0, 1), ReadHex(0x201C, 0, 1)};
    struct Case {
        uint16_t index;
        uint32_t minimum;
    } const cases[] = {{0x2000, 4}, {0x2001, 4}, {0x200E, 4}, {0x2014, 8}, {0x2015, 4},
                       {0x201A, 2}, {0x201B, 2}, {0x201C, 8}, {0x2021, 2}};
    for (const Case& c : cases)
        for (uint32_t cb = 0; cb < c.minimum; ++cb)
            EXPECT_EQ(StatusText(Write(c.index, Bytes(cb, 0x5A))), "DF 80 B8 00") << std::hex << c.index << " " << cb;
    // A count of values past the record's end.
    EXPECT_EQ(StatusText(Write(0x2021, Hex("0003 0000 0011 0000 0022"), 1, 1)), "DF 80 B8 00");
    EXPECT_EQ(Expected(1, 1)->m_wCoeBlockIndex, 0);
    const std::string after[] = {ReadHex(0x2000, 0, 1), ReadHex(0x2014, 0, 1), ReadHex(0x201A, 0, 1),
                                 ReadHex(0x201B, 0, 1), ReadHex(0x201C, 0, 1)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i], before[i]) << i;
    // A slot map longer than the map is not taken.
    EXPECT_EQ(Write(0x2010, Bytes(65, 0xFF), 0, 1), 0u);
    EXPECT_EQ(ReadHex(0x2010), std::string(128, '0'));
}

TEST_F(OwnRecords, StoredCopiesReplaceOrKeepAndSurviveAllocationFailures)
{
    SubmoduleEntry& real = cm->m_pSubmodules[2];
    ASSERT_EQ(Write(0x2003, Hex("0102"), 1, 1), 0u);
    ASSERT_EQ(Write(0x2003, Hex("0304"), 1, 1), 0u);  // the same length keeps the first
    EXPECT_EQ(ToHex(real.m_apStoredCopies[1], real.m_acbStoredCopies[1]), "0102");
    ASSERT_EQ(Write(0x2003, Hex("050607"), 1, 1), 0u);  // another length replaces it
    EXPECT_EQ(ToHex(real.m_apStoredCopies[1], real.m_acbStoredCopies[1]), "050607");
    ASSERT_EQ(Write(0x2011, Hex("aa"), 1, 1), 0u);
    EXPECT_TRUE(cm->m_dwCmFlags & 0x1000);
    EXPECT_NE(Expected(1, 1)->m_apStoredCopies[3], nullptr);

    // Every allocation of a copy and of a start-up record failing in turn: the write says so and the
    // entry is left whole (no copy, or the list as it was).
    for (uint64_t n = 1; n < 4; ++n) {
        ASSERT_EQ(Write(0x200D, Hex("01"), 1, 1), 0u);
        sim::CFailNthAllocation fail(n);
        const uint32_t s = Write(0x200D, Hex("020304"), 1, 1);
        const uint32_t t = Write(0x200B, Hex("0909"), 1, 1);
        if (!fail.Fired()) break;
        if (s) {
            EXPECT_EQ(StatusText(s), "DF 80 C3 00");
            EXPECT_EQ(ReadHex(0x200D), "");
        }
        if (t) {
            EXPECT_EQ(StatusText(t), "DF 80 C3 00");
            EXPECT_EQ(real.m_nStartupListCount, 0);
        }
    }
    // Everything is returned with the tables (TearDown counts the allocations).
}

TEST_F(OwnRecords, SlotMapMarksSubmodulesWhileTheHostKeepsSlotsApart)
{
    stack->m_dwModeFlags |= kPnModeHardware;
    Ar().m_dwFlags |= kArFlagPrimary;
    ASSERT_EQ(Write(0x2001, Hex("40020000"), 0, 1), 0u);  // slots kept apart, module state 2
    EXPECT_EQ(ReadHex(0x201A, 0, 1), "0200");
    EXPECT_EQ(ReadHex(0x2001, 0, 1), "40020000");
    ASSERT_EQ(Write(0x2010, Hex("02"), 0, 1), 0u);  // slot 1 refused
    EXPECT_TRUE(Expected(1, 1)->m_dwFlagWord & kSubmoduleFlagHwRefused);
    EXPECT_FALSE(Expected(2, 1)->m_dwFlagWord & kSubmoduleFlagHwRefused);
    ASSERT_EQ(Write(0x2010, Hex("08"), 0, 1), 0u);  // now slot 2
    EXPECT_FALSE(Expected(1, 1)->m_dwFlagWord & kSubmoduleFlagHwRefused);
    EXPECT_TRUE(Expected(2, 1)->m_dwFlagWord & kSubmoduleFlagHwRefused);
    EXPECT_TRUE(cm->m_dwCmFlags & 0x800);
    // The host no longer keeps slots apart: the map is cleared.
    ASSERT_EQ(Write(0x2001, Hex("00000000"), 0, 1), 0u);
    EXPECT_EQ(ReadHex(0x2010), std::string(128, '0'));
}

TEST_F(OwnRecords, HostStateBit1ReportsTheArAgain)
{
    stack->m_dwModeFlags |= kPnModeHardware;
    host.nameService = true;
    IocrEntry iocr = {};
    IocrEntry* const own = Ar().m_pInputCrs;
    Ar().m_pInputCrs = &iocr;
    struct Case {
        const char* word;
        bool reportFlag;
        size_t reports;  // AR reports posted so far
    } const cases[] = {
        {"00000000", true, 0},   // unchanged
        {"02000000", true, 1},   // bit 1 set
        {"02000000", true, 1},   // unchanged again
        {"06ff1f00", true, 1},   // other bits only
        {"04ff1f00", true, 2},   // bit 1 cleared
        {"06000000", false, 2},  // the AR's input IOCR is not reported to the host
    };
    for (const Case& c : cases) {
        Ar().m_dwFlags = c.reportFlag ? Ar().m_dwFlags | kArFlagReportInputCr : Ar().m_dwFlags & ~kArFlagReportInputCr;
        EXPECT_EQ(Write(0x2001, Hex(c.word), 0, 1), 0u) << c.word;
        EXPECT_EQ(host.nameRequests.size(), c.reports) << c.word;
    }
    for (const auto& r : host.nameRequests) EXPECT_EQ(r.code, 11u);  // the AR report
    EXPECT_FALSE(Ar().m_dwFlags & kArFlagReportInputCr);
    // Outside the hardware variant the record changes nothing.
    stack->m_dwModeFlags &= ~kPnModeHardware;
    Ar().m_dwFlags |= kArFlagReportInputCr;
    EXPECT_EQ(Write(0x2001, Hex("00000000"), 0, 1), 0u);
    EXPECT_EQ(host.nameRequests.size(), 2u);
    Ar().m_pInputCrs = own;
}

}  // namespace

}  // namespace own_records_test
