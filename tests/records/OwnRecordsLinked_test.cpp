// The own records a read takes from the linked component (hardware variant) and the call-record answer
// 0x200F: their bytes in each variant, and the refusals.
#include "records/PnRecordServices.h"
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace own_records_linked_test {

namespace {

using namespace rectest;
using pdevtest::Hex;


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


// Own writes that reach the linked component in the hardware variant: the settings words, the PDO
// assignment objects, the slave routes (read back as 0x2009), the value of request 65, the reset
// entry and the terminal image sizes; records too short for the bytes a row reads change nothing.
TEST_F(RecordFixture, OwnWritesReachTheLinkedComponent)
{
    Connect();
    stack->m_wInitFlags = -1;  // the hardware variant, outside hardware mode: module number = slot
    Ar().m_nARStatus = 3;      // parameterisation, before data exchange
    Ar().m_dwFlags |= 0x8;
    host.linked = true;

    // 0x2006: requests 35 and 38 with their words, the entries' own bit and the route bit.
    ASSERT_EQ(StatusText(Write(0x2006, Hex("0012 0000 0100 0000 0C0D0E0F"), 1, 1)), "0");
    EXPECT_EQ(HexText(host.sent[35]), "00120000");
    EXPECT_EQ(HexText(host.sent[38]), "0C0D0E0F");
    EXPECT_TRUE(Expected(1, 1)->m_dwState & 0x200);
    EXPECT_TRUE(cm->m_pSubmodules[2].m_dwState & 0x200);
    EXPECT_TRUE(station->m_dwGatewayFlags & 0x2);
    EXPECT_EQ(StatusText(Write(0x2006, Hex("0013 0000 0000 0000 0C0D0E"), 1, 1)), "DF 80 B8 00");
    EXPECT_TRUE(Expected(1, 1)->m_dwState & 0x200) << "a short record changed the entry";
    EXPECT_TRUE(station->m_dwGatewayFlags & 0x2);

    // 0x2007, 0x2008: the PDO assignment objects of the module's slave.
    ASSERT_EQ(Write(0x2007, Hex("0100 1A00"), 2, 1), 0u);
    ASSERT_EQ(Write(0x2008, Hex("0200"), 2, 1), 0u);
    ASSERT_EQ(host.objectWrites.size(), 2u);
    EXPECT_EQ(host.objectWrites[0].Text(), "1 1C12.0 3 01001A00");
    EXPECT_EQ(host.objectWrites[1].Text(), "1 1C13.0 3 0200");

    // 0x2009: a terminal address and a ZoE net id derived from the module number (slot 2: byte 3).
    host.objectWrites.clear();
    ASSERT_EQ(Write(0x2009, Hex("0001 00000005 0002 00000001 00"), 2, 1), 0u);
    ASSERT_EQ(host.op10.size(), 1u);
    EXPECT_EQ(host.op10[0], std::make_pair(2u, 5u));
    ASSERT_EQ(station->writes.size(), 1u);
    const ZemCall& route = station->writes[0];
    EXPECT_EQ(route.group, 0x18u);
    EXPECT_EQ(route.offset, 1003u);
    EXPECT_EQ(route.target.port, 0xFFFF);
    EXPECT_EQ(HexText(Bytes(route.target.netId.b, route.target.netId.b + 6)), "AC1103040201");
    EXPECT_EQ(HexText(route.data), "AC1103040203" + HexText(Bytes{'Z', 'o', 'E', ' ', 'E', 'C', 'S', 'l', 'a', 'v', 'e',
                                                                    ' ', '2'}) + "000000000000");
    ASSERT_EQ(host.objectWrites.size(), 1u);
    EXPECT_EQ(host.objectWrites[0].Text(), "1 0.0 1 AC1103040203");
    EXPECT_EQ(Expected(2, 1)->m_byZoeNetId, 3);
    EXPECT_EQ(HexText(Read(0x2009, 2, 1).data), "010005000000" "020001000000");
    // Written again with a net id byte of its own; an entry without routes has no answer.
    ASSERT_EQ(Write(0x2009, Hex("0002 00000007"), 2, 1), 0u);
    EXPECT_EQ(HexText(Read(0x2009, 2, 1).data), "020007000000");
    EXPECT_EQ(StatusText(Read(0x2009, 1, 1).status), "DE 80 B0 0A");

    // 0x200A: the record's first value in host order to request 65.
    ASSERT_EQ(Write(0x200A, Hex("00000102"), 1, 1), 0u);
    EXPECT_EQ(HexText(host.sent[65]), "02010000");
    EXPECT_EQ(StatusText(Write(0x200A, Hex("000001"), 1, 1)), "DF 80 B8 00");

    // 0x201F: the reset entry of the module's slave, only for the value 1.
    host.objectWrites.clear();
    ASSERT_EQ(Write(0x201F, Hex("0002"), 1, 1), 0u);
    ASSERT_EQ(Write(0x201F, Hex("0001"), 1, 1), 0u);
    ASSERT_EQ(host.objectWrites.size(), 1u);
    EXPECT_EQ(host.objectWrites[0].Text(), "0 0.0 1234 ");

    // 0x2020: new sizes go to the slot's image area and request 120; the same sizes change nothing;
    // while the AR runs the write is refused.
    stack->m_aTerminalAreas[1].wAreaId = 1;
    host.imageIn = 74;
    host.imageOut = 20;
    ASSERT_EQ(Write(0x2020, Hex("0040 000A"), 1, 1), 0u);
    EXPECT_FALSE(host.sent.count(120));
    EXPECT_FALSE(cm->m_dwCmFlags & 0x2000000);
    ASSERT_EQ(Write(0x2020, Hex("0030 0008"), 1, 1), 0u);
    EXPECT_EQ(stack->m_aTerminalAreas[1].cbInputMessage, 0x38u);
    EXPECT_EQ(stack->m_aTerminalAreas[1].cbOutputMessage, 0x10u);
    EXPECT_EQ(HexText(host.sent[120]), "00000000");
    EXPECT_TRUE(cm->m_dwCmFlags & 0x2000000);
    Ar().m_nARStatus = 1;
    EXPECT_EQ(StatusText(Write(0x2020, Hex("0010 0010"), 1, 1)), "DF 80 B5 02");
    EXPECT_EQ(stack->m_aTerminalAreas[1].cbInputMessage, 0x38u);
    // In data exchange the routes and PDO assignments are left alone.
    host.objectWrites.clear();
    ASSERT_EQ(Write(0x2007, Hex("0100"), 1, 1), 0u);
    ASSERT_EQ(Write(0x2009, Hex("0002 00000009"), 2, 1), 0u);
    EXPECT_TRUE(host.objectWrites.empty());
    EXPECT_EQ(HexText(Read(0x2009, 2, 1).data), "020007000000");
}

// 0x200F starts a CoE write or read of the module's slave; its confirmation fills the call answer
// that the read of 0x200F hands over once. A write whose length runs past the record is refused.
TEST_F(RecordFixture, OwnRecord200FAccessesTheSlave)
{
    Connect();
    // The station finds the CM object whose access runs in its list, handed back before TearDown.
    CPnCm* cms[1] = {cm};
    station->m_ppCm = cms;
    station->m_nCm = 1;
    struct Unlist {
        CPnStation* s;
        ~Unlist() { s->m_ppCm = nullptr, s->m_nCm = 0; }
    } unlist{station};
    EXPECT_EQ(StatusText(Write(0x200F, Hex("0080 05 01 03000000 AABB"), 1, 1)), "DF 80 B8 00");
    EXPECT_TRUE(station->writes.empty());
    ASSERT_EQ(Write(0x200F, Hex("0080 05 01 02000000 AABB"), 1, 1), 0u);
    ASSERT_EQ(station->writes.size(), 1u);
    EXPECT_EQ(station->writes[0].invokeId, 0x124B0000u);
    EXPECT_EQ(station->writes[0].group, 0xF302u);
    EXPECT_EQ(station->writes[0].offset, 0x80000005u);
    EXPECT_EQ(station->writes[0].target.port, 1002);
    EXPECT_EQ(HexText(station->writes[0].data), "AABB");
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 A7 01");  // still running
    station->ZemWriteCon(station->writes[0].target, 0x124B0000, 0);
    EXPECT_EQ(HexText(Read(0x200F, 1, 1).data), "00000000");
    EXPECT_EQ(StatusText(Read(0x200F, 1, 1).status), "DE 80 B6 01");  // taken

    ASSERT_EQ(Write(0x200F, Hex("0060 00 00"), 1, 1), 0u);
    ASSERT_EQ(station->reads.size(), 1u);
    EXPECT_EQ(station->reads[0].invokeId, 0x124C0000u);
    EXPECT_EQ(station->reads[0].offset, 0x60000000u);
    EXPECT_EQ(station->reads[0].readLength, 252u);
    // An answer longer than the buffer is cut behind the result.
    const Bytes answer(300, 0x5A);
    station->ZemReadCon(station->reads[0].target, 0x124C0000, 0, uint32_t(answer.size()), answer.data());
    const ReadResult r = Read(0x200F, 1, 1);
    EXPECT_EQ(StatusText(r.status), "0");
    EXPECT_EQ(r.data.size(), 256u);
    EXPECT_EQ(HexText(Bytes(r.data.begin(), r.data.begin() + 6)), "000000005A5A");
    // A slave error is the answer's result; outside data exchange nothing is sent.
    ASSERT_EQ(Write(0x200F, Hex("0060 00 00"), 1, 1), 0u);
    station->ZemReadCon(station->reads[1].target, 0x124C0000, 0x06020000, 0, nullptr);
    EXPECT_EQ(HexText(Read(0x200F, 1, 1).data), "00000206");
    Ar().m_nARStatus = 3;
    ASSERT_EQ(Write(0x200F, Hex("0060 00 00"), 1, 1), 0u);
    EXPECT_EQ(station->reads.size(), 2u);
}

// 0x2013 runs the host-state clearing step when the host state names it.
TEST_F(RecordFixture, OwnRecord2013ClearsTheHostStateEvent)
{
    Connect();
    station->m_dwGatewayFlags = 0x12;
    Ar().m_dwFlags |= 0x100000;
    ASSERT_EQ(Write(0x2013, Hex("1234"), 0, 1), 0u);  // host state bits 2-4 are not 010
    EXPECT_EQ(station->m_dwGatewayFlags, 0x12u);
    stack->m_abHostState[0] = 0x08;
    ASSERT_EQ(Write(0x2013, Hex("4321"), 0, 1), 0u);
    EXPECT_EQ(station->m_dwGatewayFlags, 0x12u);
    ASSERT_EQ(Write(0x2013, Hex("1234"), 0, 1), 0u);
    EXPECT_EQ(station->m_dwGatewayFlags, 0x2u);
    EXPECT_FALSE(Ar().m_dwFlags & 0x100000);
    EXPECT_EQ(StatusText(Write(0x2013, Hex("12"), 0, 1)), "DF 80 B8 00");
}

}  // namespace

}  // namespace own_records_linked_test
