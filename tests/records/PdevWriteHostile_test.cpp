// PDev record writes with lengths that do not fit: short records, block and sub-block lengths past the
// end, ids and names longer than their sub-block or their field, counts too large. Each is refused with
// DF 80 B8 00 and leaves every stored value as it was.
#include <gtest/gtest.h>
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pdev_write_hostile_test {

namespace {

using namespace pdevtest;

// Shared by every row of the case table, so a row shows that a record was refused but not which
// length check refused it.
const uint32_t kRefused = Status(0xDF, 0x80, 0xB8, 0x00);
// 32 hex digits, which Hex turns into the 16 UUID bytes that MrpName counts in its fixed 29.
const char* kUuid = "00112233445566778899aabbccddeeff";

// A PDInterfaceMrpDataAdjust whose name length byte says cbName and which carries cbText bytes of it,
// then the sub-blocks given.
std::string MrpName(uint32_t cbName, uint32_t cbText, const std::string& subBlocks = "")
{
    // The text is written before the padding because the next loop reuses cbText as the padded
    // count. cbName takes no part in the sizes, so it can claim more than is there: MrpName(32, 3)
    // announces 32 characters but carries 3.
    std::string name;
    for (uint32_t i = 0; i < cbText; ++i) name += "61";
    // 29 bytes come before the name: 8 of header, 16 of UUID, 4 fixed ones and the length byte.
    // Zeros then fill up to a multiple of four: 240 characters give 269 bytes, so three zeros are
    // added and cbText ends at 243.
    while ((29 + cbText) % 4) {
        name += "00";
        ++cbText;
    }
    char header[32];
    // BlockLength leaves out its own four bytes of type and length. It counts the real sub-block
    // bytes, so the outer block stays consistent and only the inner lengths are wrong. MrpName(3,
    // 3) without sub-blocks gives 29 + 3 - 4 = 28, or 001c.
    std::snprintf(header, sizeof header, "0211 %04x 0100 0000", unsigned(29 + cbText + Hex(subBlocks).size() - 4));
    char length[4];
    std::snprintf(length, sizeof length, "%02x", unsigned(cbName));
    return std::string(header) + kUuid + "0001 0000" + length + name + subBlocks;
}

// A block with cbRoText bytes of read-only community, whose length byte says cbRo, and an empty
// read-write community.
std::string Community(uint32_t cbRo, uint32_t cbRoText)
{
    // Two digits make one byte, so each character is 0x66.
    std::string text(cbRoText * 2, '6');
    char head[40];
    // The sum is 8 header bytes, the read-only length byte, the text and the read-write length
    // byte, less the 4 that BlockLength leaves out: 240 characters give 246, or 00f6.
    std::snprintf(head, sizeof head, "0300 %04x 0100 0001 %02x", unsigned(8 + 1 + cbRoText + 1 - 4), unsigned(cbRo));
    return std::string(head) + text + "00";
}

// The record is hex text for Hex, which skips spaces, so the rows can be grouped by field.
struct HostileCase {
    const char* what;
    uint16_t index;
    uint16_t subslot;
    std::string record;
};

class PdevWriteHostile : public PdevFixture {};

TEST_F(PdevWriteHostile, EveryWalkChecksItsLengths)
{
    // Built once for all rows: a value that one refused record left behind would also fail the
    // rows after it.
    Build(2);
    // The row with a good sub-block before a broken one needs the whole record checked before
    // anything is stored. Its second sub-block announces 8 bytes where 4 remain.
    const HostileCase cases[] = {
        {"check: shorter than a block header", 0x802B, 0x8001, "0200 00"},
        {"check: BlockLength past the record", 0x802B, 0x8001, "0200 0020 0100 0000 0000 8001 021c 0004 0100 0001"},
        {"check: sub-block header cut", 0x802B, 0x8001, "0200 000c 0100 0000 0000 8001 021c 0004"},
        {"check: sub-block past the block", 0x802B, 0x8001, "0200 0010 0100 0000 0000 8001 021c 0010 0100 0001"},
        {"check: peer port id past its sub-block", 0x802B, 0x8001,
         "0200 0014 0100 0000 0000 8001 020a 0008 0100 01 20 4142 0000"},
        {"check: peer station past its sub-block", 0x802B, 0x8001,
         "0200 0014 0100 0000 0000 8001 020a 0008 0100 01 01 41 05 4243"},
        {"check: CheckPeers without peers", 0x802B, 0x8001,
         "0200 0014 0100 0000 0000 8001 020a 0008 0100 00 01 41 01 42 00"},
        {"check: CheckLineDelay too short for its delay", 0x802B, 0x8001,
         "0200 0010 0100 0000 0000 8001 020b 0004 0100 0000"},
        {"check: a good sub-block before a broken one", 0x802B, 0x8001,
         "0200 0018 0100 0000 0000 8001 021c 0004 0100 0001 021c 0008 0100 0001"},
        {"adjust: sub-block past the block", 0x802F, 0x8001,
         "0202 0014 0100 0000 0000 8001 0224 000c 0100 0000 00000001"},
        {"adjust: AdjustDomainBoundary too short", 0x802F, 0x8001,
         "0202 0014 0100 0000 0000 8001 0209 0008 0101 0000 00000001"},
        {"mrp adjust: name longer than the domain's field", 0x8052, 0x8000, MrpName(241, 241)},
        {"mrp adjust: name past the record", 0x8052, 0x8000, MrpName(32, 3)},
        {"mrp adjust: client parameters past the record", 0x8052, 0x8000,
         MrpName(3, 3, "0217 0010 0100 0014 003c 0004")},
        {"mrp adjust: client parameters too short", 0x8052, 0x8000, MrpName(3, 3, "0217 0002 0100 0014")},
        {"mrp check: too short for MRP_Check", 0x8051, 0x8000, std::string("0213 0014 0100 0000") + kUuid},
        {"mrp check: instance past the record", 0x8051, 0x8000,
         std::string("0213 0020 0101 00 01 0233 0020 0100 00 00") + kUuid + "00000002"},
        {"mrp port: too short for the UUID", 0x8053, 0x8001, "0214 0008 0100 0000 00112233"},
        {"interface adjust: too short", 0x8071, 0x8000, "0250 0004 0100 0000"},
        {"time-sync ports: count larger than the record", 0x80F2, 0x8000, "0276 000c 0100 0003 0000 8001 0005 07 00"},
        {"snmp: community longer than the station's field", 0x8200, 0x8000, Community(241, 241)},
        {"snmp: read-only community past the record", 0x8200, 0x8000, Community(20, 3)},
        {"snmp: read-write length missing", 0x8200, 0x8000, "0300 0008 0100 0001 02 6162"},
    };
    // Read after Build and before the first write, so the comparison does not depend on what the
    // station starts with.
    const std::string ro = Station()->m_szSnmpCommunityRO;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Write(c.index, 0, c.subslot, Hex(c.record)), kRefused);
        // Both ports are checked although the port records address only 0x8001, so a change
        // landing on the other port shows too.
        for (uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(Port(k)->m_wCheckFlags, 0);
            EXPECT_EQ(Port(k)->m_wAdjustFlags, 0);
            EXPECT_EQ(Port(k)->m_pExpectedPeerPort, nullptr);
            EXPECT_EQ(Port(k)->m_wTimeDomainNumber, 0);
            EXPECT_EQ(Port(k)->GetCheckLinkState(), 0);
        }
        EXPECT_EQ(stack->m_wPdevOptions, 0);
        EXPECT_EQ(stack->m_wPdevContent, 0);
        EXPECT_EQ(stack->m_nMrpRole, 0);
        EXPECT_EQ(stack->m_wSnmpMode, 0);
        EXPECT_EQ(stack->domains[0][kMrpDomainName], 0);
        EXPECT_EQ(stack->domains[0][kMrpDomainUuid], 0);
        EXPECT_EQ(Station()->m_szSnmpCommunityRO, ro);
        // The registry log is not cleared between rows, so it must stay empty over the whole loop.
        EXPECT_TRUE(registry.writes.empty());
    }
}

// The counterpart to the 241-character rows above: 240 is the longest length accepted, so the two
// tests together pin the limit from both sides.
TEST_F(PdevWriteHostile, LongestAcceptedNameAndCommunityFitTheirFields)
{
    Build(2);
    ASSERT_EQ(Write(0x8052, 0, 0x8000, Hex(MrpName(240, 240))), 0u);
    // strnlen stops at the field size, so a missing terminator cannot make the test read past the
    // field.
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(stack->domains[0] + kMrpDomainName), kMrpDomainNameSize), 240u);
    ASSERT_EQ(Write(0x8200, 0, 0x8000, Hex(Community(240, 240))), 0u);
    EXPECT_EQ(strnlen(Station()->m_szSnmpCommunityRO, sizeof Station()->m_szSnmpCommunityRO), 240u);
}

}  // namespace

}  // namespace pdev_write_hostile_test
