// PROFIenergy entity records: the entity of one subslot, of the AR and of the device, with the PE
// mode they report and the empty forms, decoded by tshark.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pe_entity_records_test {

namespace {

using namespace rectest;
using pdevtest::ToHex;

std::string H(const std::string& spaced)
{
    return ToHex(pdevtest::Hex(spaced));
}

TEST_F(RecordFixture, PeEntityRecordsWithoutAnEntity)
{
    Connect();
    EXPECT_EQ(ToHex(Read(0xE030).data), H("0810 0004 0100 0000"));
    EXPECT_EQ(ToHex(Read(0xE031).data), H("0811 000a 0100 0001 00000000 0000"));
    EXPECT_EQ(ToHex(Read(0xF870, 0, 1, false).data), H("0810 0004 0100 0000"));
    EXPECT_EQ(ToHex(Read(0xF871, 0, 1, false).data), H("0811 000a 0100 0001 00000000 0000"));
    EXPECT_EQ(StatusText(Read(0x80AF).status), "DE 80 B0 00");
    EXPECT_EQ(StatusText(Read(0xE030, 0, 1, false).status), "DE 80 B8 00");
    EXPECT_EQ(StatusText(Read(0xE031, 0, 1, false).status), "DE 80 B8 00");
}

TEST_F(RecordFixture, PeEntityRecordsReportTheEntityAndItsMode)
{
    Build({{0, 1, 0x100, 2, 0x2}, {0, 0x8001, 0x100, 0x8001, 0x4}, {1, 1, 0x20, 0x21}});
    Connect();
    cm->m_nProfiEnergyModes = 2;
    cm->m_aProfiEnergyModes[0].bModeId = 0xFF;
    cm->m_aProfiEnergyModes[1].bModeId = 0x01;
    cm->m_pSubmodules[0].m_nPeModeIndex = 1;
    Expected(0, 1)->m_nPeModeIndex = 0;

    const ReadResult one = Read(0x80AF);
    EXPECT_EQ(ToHex(one.data), H("0811 0012 0100 0001 00000000 0001 0000 0001 0001 01 00"));
    EXPECT_EQ(StatusText(Read(0x80AF, 1, 1).status), "DE 80 B0 00");
    const ReadResult filter = Read(0xE030);
    EXPECT_EQ(ToHex(filter.data), H("0810 0018 0100 0001 00000000 0001 0000 00000100 0001 0001 00000002"));
    const ReadResult status = Read(0xE031);
    EXPECT_EQ(ToHex(status.data), H("0811 0012 0100 0001 00000000 0001 0000 0001 0001 ff 00"));
    EXPECT_EQ(ToHex(Read(0xF870, 0, 1, false).data), ToHex(filter.data));
    EXPECT_EQ(ToHex(Read(0xF871, 0, 1, false).data), ToHex(one.data));
    // A mode index past the table reports 0.
    cm->m_pSubmodules[0].m_nPeModeIndex = 7;
    EXPECT_EQ(Read(0x80AF).data.at(20), 0);
    EXPECT_EQ(StatusText(Read(0xE030, 0, 1, true, 2, 20).status), "DE 80 C3 00");

    // A device-access AR gets nothing of the AR's.
    Ar().m_wARType = Swap16(kArTypeSupervisor);
    Ar().m_dwARProperties |= kArPropertyDeviceAccess;
    EXPECT_TRUE(Read(0xE031).data.empty());

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = pdevtest::DecodeWithTshark(
        "peentity", {pdevtest::ReadResponseFrame(0xE030, 0, 1, filter.data),
                     pdevtest::ReadResponseFrame(0xE031, 0, 1, status.data)});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0810", "0x0811"})) << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace

}  // namespace pe_entity_records_test
