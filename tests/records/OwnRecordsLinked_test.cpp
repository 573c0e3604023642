// The own records a read takes from the linked component (hardware variant) and the call-record answer
// 0x200F: their bytes in each variant, and the refusals.
#include "records/PnRecordServices.h"
#include "tests/records/RecordFixture.h"

namespace {

using namespace rectest;


TEST_F(RecordFixture, OwnReadsOfTheLinkedComponent)
{
    Connect();
    for (int i = 0; i < 8; ++i) stack->m_abRoleRecord[i] = uint8_t(0x10 + i);
    host.answers[110] = {1, 2, 3, 4, 5, 6};
    host.answers[36] = {0xA1, 0xA2, 0xA3, 0xA4};
    host.answers[39] = {0xB1, 0xB2, 0xB3, 0xB4};
    host.answers[66] = {1, 0, 0, 0, 2, 0, 0, 0};
    host.answers[114] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 9};
    host.imageIn = 74;
    host.imageOut = 10;
    Expected(1, 1)->m_dwState |= 0x200;

    // Outside the hardware variant.
    EXPECT_EQ(HexText(Read(0x2004, 1, 1).data), "101112131415161703EA");
    EXPECT_EQ(StatusText(Read(0x2005, 1, 1).status), "DE 80 B0 0A");
    EXPECT_EQ(HexText(Read(0x2006, 1, 1).data), "000000000100000000000000");
    EXPECT_EQ(HexText(Read(0x2006, 2, 1).data), "000000000000000000000000");
    EXPECT_TRUE(Read(0x200A, 1, 1).data.empty());
    EXPECT_TRUE(Read(0x201D, 1, 1).data.empty());
    EXPECT_TRUE(Read(0x2020, 1, 1).data.empty());

    // Hardware mode (the hardware variant) with its linked component.
    host.linked = true;
    stack->m_dwModeFlags |= kPnModeHardware;
    Expected(1, 1)->m_wDiffCode = 0x2000;
    EXPECT_EQ(HexText(Read(0x2004, 1, 1).data), "101112131415161703E9");
    EXPECT_EQ(HexText(Read(0x2005, 1, 1).data), "010203040506");
    EXPECT_EQ(HexText(Read(0x2006, 1, 1).data), "A1A2A3A401000000B1B2B3B4");
    EXPECT_EQ(HexText(Read(0x200A, 1, 1).data), "0000000100000002");
    EXPECT_EQ(HexText(Read(0x201D, 1, 1).data),
              "000000010000000200000003" "0000000000000000000000000000000000000000");
    EXPECT_EQ(HexText(Read(0x2020, 1, 1).data), "0040000A");
    // Records without a read form.
    for (uint16_t index : {0x2002, 0x2003, 0x2007, 0x2008, 0x200C, 0x2013, 0x201F})
        EXPECT_EQ(StatusText(Read(index, 1, 1).status), "DE 80 B0 0A") << std::hex << index;
}

TEST_F(RecordFixture, OwnRecord200FHandsTheCallAnswerOnce)
{
    Connect();
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 B6 01");  // no access started
    cm->m_nHostRecordState = 1;
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 A7 01");
    cm->m_nHostRecordState = 4;
    cm->m_wHostRecordLength = 3;
    cm->m_abHostRecordData[0] = 7;
    cm->m_abHostRecordData[2] = 9;
    ReadResult r = Read(0x200F, 1, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.data, Bytes({7, 0, 9}));
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 B6 01");
    Ar().m_nARStatus = 2;
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 B5 01");
    // A length past the 256-byte answer buffer is cut to it.
    Ar().m_nARStatus = 1;
    cm->m_nHostRecordState = 2;
    cm->m_wHostRecordLength = 0xFFFF;
    EXPECT_EQ(Read(0x200F, 1, 1).data.size(), 256u);
}

}  // namespace
