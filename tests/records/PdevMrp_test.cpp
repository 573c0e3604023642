// MRP records of the interface and the ports: written and read back, built per instance of a PDev MRP
// table, and answered sensibly when the stack has no MRP domain record.
#include <gtest/gtest.h>
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pdev_mrp_test {

namespace {

using namespace pdevtest;

const char* kUuid = "00112233445566778899aabbccddeeff";

// PDInterfaceMrpDataAdjust: client of domain "mrpdomain-1" with LNKdownT 20, LNKupT 60, LNKNReturn 4.
std::string MrpAdjust(const std::string& extraSubBlock = "")
{
    const std::string client = "0217 0008 0100 0014 003c 0004";
    const size_t cb = 40 + Hex(extraSubBlock).size() + Hex(client).size();
    char length[8];
    std::snprintf(length, sizeof length, "%04zx", cb - 4);
    return std::string("0211") + length + "0100 0000" + kUuid + "0001 0000 0b 6d7270646f6d61696e2d31" + extraSubBlock +
           client;
}

class PdevMrp : public PdevFixture {};

TEST_F(PdevMrp, InterfaceAndPortRecordsReadBackAsWritten)
{
    Build(2);
    EXPECT_EQ(Read(0x8052, 0, 0x8000).data.size(), 0u);
    EXPECT_EQ(Read(0x8051, 0, 0x8000).data.size(), 0u);
    EXPECT_EQ(Read(0x8053, 0, 0x8001).data.size(), 0u);

    const Bytes adjust = Hex(MrpAdjust());
    const Bytes check = Hex(std::string("0213 0018 0100 0000") + kUuid + "00000002");
    const Bytes port = Hex(std::string("0214 0014 0100 0000") + kUuid);
    ASSERT_EQ(adjust.size(), 52u);
    ASSERT_EQ(Write(0x8052, 0, 0x8000, adjust), 0u);
    ASSERT_EQ(Write(0x8051, 0, 0x8000, check), 0u);
    ASSERT_EQ(Write(0x8053, 0, 0x8001, port), 0u);

    const uint8_t* d = stack->domains[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(d + kMrpDomainName), "mrpdomain-1");
    EXPECT_EQ(ToHex(d + kMrpDomainUuid, 16), kUuid);
    EXPECT_EQ(LoadLe16(d + kMrpDomainLnkDownT), 20);
    EXPECT_EQ(LoadLe16(d + kMrpDomainLnkUpT), 60);
    EXPECT_EQ(LoadLe16(d + kMrpDomainLnkNReturn), 4);
    EXPECT_EQ(stack->m_nMrpRole, 1);
    EXPECT_EQ(stack->m_dwMrpCheck, 2u);
    EXPECT_EQ(stack->m_wPdevOptions, kPdevRecvMrpAdjust | kPdevRecvMrpClient);
    EXPECT_EQ(stack->m_wPdevContent, kPdevCheckMrp);

    EXPECT_EQ(ToHex(Read(0x8052, 0, 0x8000).data), ToHex(adjust));
    EXPECT_EQ(ToHex(Read(0x8051, 0, 0x8000).data), ToHex(check));
    EXPECT_EQ(ToHex(Read(0x8053, 0, 0x8001).data), ToHex(port));
    const ReadResult portReal = Read(0x8054, 0, 0x8001);
    EXPECT_EQ(ToHex(portReal.data), ToHex(Hex(std::string("0215 0014 0100 0000") + kUuid)));
    const ReadResult real = Read(0x8050, 0, 0x8000);
    EXPECT_EQ(ToHex(real.data), ToHex(Hex(std::string("0212 0030 0101 0000") + kUuid +
                                          "0001 0001 0b 6d7270646f6d61696e2d31 0217 0008 0100 0014 003c 0004")));
    // The port records need their port's subslot in its slot.
    EXPECT_EQ(Read(0x8054, 1, 0x8001).status, Status(0xDE, 0x80, 0xB0, 0x00));
    EXPECT_EQ(Write(0x8052, 0, 0x8001, adjust), Status(0xDF, 0x80, 0xB0, 0x00));

    // PDExpectedData now carries the interface part.
    const ReadResult expected = Read(0xF842, 0, 0x8000);
    ASSERT_EQ(expected.status, 0u);
    EXPECT_NE(ToHex(expected.data).find(ToHex(adjust)), std::string::npos);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark(
        "mrp", {ReadResponseFrame(0x8052, 0, 0x8000, adjust), ReadResponseFrame(0x8051, 0, 0x8000, check),
                ReadResponseFrame(0x8053, 0, 0x8001, port), ReadResponseFrame(0x8054, 0, 0x8001, portReal.data),
                ReadResponseFrame(0x8050, 0, 0x8000, real.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0211", "0x0217", "0x0213", "0x0214", "0x0215", "0x0212", "0x0217"})) << text;
    EXPECT_NE(text.find("mrpdomain-1"), std::string::npos);
}

TEST_F(PdevMrp, UnknownSubBlocksAreSkippedByTheirLength)
{
    Build(2);
    // A ring state block in front of the client parameters.
    ASSERT_EQ(Write(0x8052, 0, 0x8000, Hex(MrpAdjust("0219 0004 0100 0001"))), 0u);
    EXPECT_EQ(LoadLe16(stack->domains[0] + kMrpDomainLnkUpT), 60);
    EXPECT_EQ(stack->m_wPdevOptions & kPdevRecvMrpClient, kPdevRecvMrpClient);
}

TEST_F(PdevMrp, ManagerParametersGoIntoTheDomain)
{
    Build(2);
    const Bytes manager = Hex(std::string("0211 003c 0100 0000") + kUuid + "0002 0000 03 616263" +
                              "0216 0010 0100 8000 000a 0003 000a 0014 0003 0000" + "0217 0008 0100 0014 003c 0004");
    ASSERT_EQ(Write(0x8052, 0, 0x8000, manager), 0u);
    const uint8_t* d = stack->domains[0];
    EXPECT_EQ(ToHex(d + kMrpDomainPrio, 2), "8000");
    EXPECT_EQ(LoadLe16(d + kMrpDomainTopChgT), 10);
    EXPECT_EQ(LoadLe16(d + kMrpDomainTopNrMax), 3);
    EXPECT_EQ(LoadLe16(d + kMrpDomainTstShortT), 10);
    EXPECT_EQ(LoadLe16(d + kMrpDomainTstDefaultT), 20);
    EXPECT_EQ(LoadLe16(d + kMrpDomainTstNrMax), 3);
    EXPECT_EQ(stack->m_nMrpRole, 2);
    EXPECT_EQ(stack->m_nMrpState, 1);  // the new role starts over
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeRebuildLldp);
    EXPECT_EQ(stack->m_wPdevOptions, kPdevRecvMrpAdjust | kPdevRecvMrpManager | kPdevRecvMrpClient);
}

// A manager reports its parameters and the live ring state: closed in state 5, open otherwise.
TEST_F(PdevMrp, ManagerRecordReportsTheLiveRing)
{
    Build(2);
    std::memcpy(stack->domains[0] + kMrpDomainName, "ring-a", 6);
    stack->domains[0][kMrpDomainPrio] = 0x80;
    StoreLe16(stack->domains[0] + kMrpDomainTstDefaultT, 20);
    StoreLe16(stack->domains[0] + kMrpDomainTstNrMax, 3);
    stack->m_nMrpRole = 2;
    const std::string head = std::string("0212 003c 0101 0000 00000000000000000000000000000000 0002 0001 06 ") +
                             "72696e672d61 00 0216 0010 0100 8000 0000 0000 0000 0014 0003 0000 0219 0004 0100";
    stack->m_nMrpState = 5;
    const ReadResult closed = Read(0x8050, 0, 0x8000);
    ASSERT_EQ(closed.status, 0u);
    EXPECT_EQ(ToHex(closed.data), ToHex(Hex(head + "0001")));
    stack->m_nMrpState = 4;
    const ReadResult open = Read(0x8050, 0, 0x8000);
    EXPECT_EQ(ToHex(open.data), ToHex(Hex(head + "0000")));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark("mrplive", {ReadResponseFrame(0x8050, 0, 0x8000, closed.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0212", "0x0216", "0x0219"})) << text;
}

// The manager's parameters and ring state come with the record also without a PDev table: a
// controller's PDev read-back takes the ring state 26 bytes past the padded domain name (behind
// MrpManagerParams and the MrpRingStateData header), as the module's own controller does with this
// device's answers.
TEST_F(PdevMrp, ControllerReadBackTakesTheRingStateOfAManagerWithoutATable)
{
    const struct Case {
        uint16_t mrpState;
        uint16_t ringState;
    } cases[] = {{5, 1}, {4, 0}};
    Build(2);
    stack->m_nMrpRole = 2;
    std::vector<Bytes> answers;
    for (const Case& c : cases) {
        stack->m_nMrpState = c.mrpState;
        answers.push_back(Read(0x8050, 0, 0x8000).data);
    }
    TearDown();
    SetUp();
    Build(2, kPnRoleController, {{0, 2, 0x8000, 0x8001, 0x8002}});
    for (size_t i = 0; i < answers.size(); ++i) {
        cm->m_pPdevPorts[0].awReadBack[1] = 0xFFFF;
        Bytes res = Header(0x8050, 0, 0x8000, 0x8009);
        StoreBe32(&res[36], uint32_t(answers[i].size()));
        res.insert(res.end(), answers[i].begin(), answers[i].end());
        cm->StorePdevReadBack(res.data(), uint32_t(res.size()));
        EXPECT_EQ(cm->m_pPdevPorts[0].awReadBack[1], cases[i].ringState) << "MRP state " << cases[i].mrpState;
    }
}

TEST_F(PdevMrp, OnePortDeviceAndMissingDomain)
{
    Build(1);
    for (uint16_t index : {0x8050, 0x8051, 0x8052})
        EXPECT_EQ(Read(index, 0, 0x8000).status, Status(0xDE, 0x80, 0xB0, 0x00)) << index;
    EXPECT_EQ(Read(0x8054, 0, 0x8001).status, Status(0xDE, 0x80, 0xB0, 0x00));
}

TEST_F(PdevMrp, WithoutADomainRecordReadsReportZerosAndWritesAreRefused)
{
    Build(2);
    stack->hasDomains = false;
    stack->m_nMrpRole = 1;
    const ReadResult real = Read(0x8050, 0, 0x8000);
    ASSERT_EQ(real.status, 0u);
    EXPECT_EQ(ToHex(real.data), ToHex(Hex("0212 0028 0101 0000 00000000000000000000000000000000 0001 0001 00 000000"
                                          "0217 0008 0100 0000 0000 0000")));
    EXPECT_EQ(Write(0x8052, 0, 0x8000, Hex(MrpAdjust())), Status(0xDF, 0x80, 0xB0, 0x00));
    EXPECT_EQ(stack->m_wPdevOptions, 0);
}

TEST_F(PdevMrp, PdevTableReportsEveryInstanceOfThePort)
{
    // Two MRP instances on the interface: a manager of domain 0 and a client of domain 1.
    Build(2, kPnRoleDevice, {{0, 2, 0x8000, 0x8001, 0x8002}, {1, 1, 0x8000, 0x8003, 0x8004}}, 2);
    std::memcpy(stack->domains[0] + kMrpDomainName, "ring-a", 6);
    std::memcpy(stack->domains[1] + kMrpDomainName, "ring-b", 6);
    stack->domains[0][kMrpDomainUuid] = 0x41;
    stack->domains[1][kMrpDomainUuid] = 0x42;
    stack->m_nMrpState = 5;
    stack->m_wPdevContent |= kPdevCheckMrp;
    stack->m_wPdevOptions |= kPdevRecvMrpAdjust;

    const ReadResult real = Read(0x8050, 0, 0x8000);
    ASSERT_EQ(real.status, 0u);
    ASSERT_GE(real.data.size(), 8u);
    EXPECT_EQ(real.data[5], 2);  // version 1.2: several instances
    EXPECT_EQ(real.data[7], 2);  // NumberOfMrpInstances
    EXPECT_EQ(LoadBe16(&real.data[8]), 0x0232);

    // The port's instance is the entry whose subslots hold the port's subslot.
    const ReadResult port = Read(0x8054, 0, 0x8002);
    ASSERT_EQ(port.status, 0u);
    EXPECT_EQ(ToHex(port.data), ToHex(Hex("0215 0014 0101 00 00 41000000000000000000000000000000")));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text =
        DecodeWithTshark("mrptable", {ReadResponseFrame(0x8050, 0, 0x8000, real.data),
                                      ReadResponseFrame(0x8051, 0, 0x8000, Read(0x8051, 0, 0x8000).data),
                                      ReadResponseFrame(0x8052, 0, 0x8000, Read(0x8052, 0, 0x8000).data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0212", "0x0232", "0x0216", "0x0219", "0x0232", "0x0217", "0x0213", "0x0233",
                                       "0x0233", "0x0211", "0x0231", "0x0216", "0x0231", "0x0217"}))
        << text;
    EXPECT_NE(text.find("ring-a"), std::string::npos);
    EXPECT_NE(text.find("ring-b"), std::string::npos);
}

// The several-instance form follows what the interface's configured data announces, not how many
// entries of the PDev table the port has: one entry may take the instance form, and without the
// announcement the records describe the port's first entry alone.
TEST_F(PdevMrp, InstanceFormFollowsTheConfiguredInstances)
{
    struct Case {
        const char* name;
        uint16_t configured;
        std::vector<std::vector<uint16_t>> table;
        uint8_t realVersionLow, adjustVersionLow, count;
        uint16_t firstBlock;  // after the record's head: an instance sub-block, or the domain UUID's first bytes
        uint8_t portVersionLow;
    };
    const std::vector<uint16_t> manager = {0, 2, 0x8000, 0x8001, 0x8002};
    const std::vector<uint16_t> client = {1, 1, 0x8000, 0x8003, 0x8004};
    const Case cases[] = {
        {"two announced, two entries", 2, {manager, client}, 2, 1, 2, 0x0232, 1},
        {"two announced, one entry", 2, {manager}, 2, 1, 1, 0x0232, 1},
        {"none announced, two entries", 0, {manager, client}, 1, 0, 0, 0x4100, 0},
        {"one announced, two entries", 1, {manager, client}, 1, 0, 0, 0x4100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(2, kPnRoleDevice, c.table, c.configured);
        stack->domains[0][kMrpDomainUuid] = 0x41;
        stack->domains[1][kMrpDomainUuid] = 0x42;
        stack->m_wPdevContent |= kPdevCheckMrp;
        stack->m_wPdevOptions |= kPdevRecvMrpAdjust;
        const ReadResult real = Read(0x8050, 0, 0x8000);
        const ReadResult adjust = Read(0x8052, 0, 0x8000);
        const ReadResult check = Read(0x8051, 0, 0x8000);
        const ReadResult port = Read(0x8054, 0, 0x8001);
        for (const ReadResult* r : {&real, &adjust, &check, &port}) {
            ASSERT_EQ(r->status, 0u);
            ASSERT_GE(r->data.size(), 24u);
            EXPECT_EQ(LoadBe16(&r->data[2]), r->data.size() - 4);
        }
        EXPECT_EQ(real.data[5], c.realVersionLow);
        EXPECT_EQ(adjust.data[5], c.adjustVersionLow);
        EXPECT_EQ(check.data[5], c.adjustVersionLow);
        for (const ReadResult* r : {&real, &adjust, &check}) EXPECT_EQ(r->data[7], c.count);
        EXPECT_EQ(LoadBe16(&real.data[8]), c.firstBlock);
        // The single form describes the first entry only: the manager's domain, not the client's.
        if (!c.count) {
            EXPECT_EQ(LoadBe16(&real.data[24]), 2);  // MRP_Role
            EXPECT_EQ(ToHex(real.data).find("42000000000000000000000000000000"), std::string::npos);
        }
        EXPECT_EQ(port.data[5], c.portVersionLow);

        if (HaveTshark()) {
            const std::string text = DecodeWithTshark(
                "mrpform",
                {ReadResponseFrame(0x8050, 0, 0x8000, real.data), ReadResponseFrame(0x8052, 0, 0x8000, adjust.data),
                 ReadResponseFrame(0x8051, 0, 0x8000, check.data), ReadResponseFrame(0x8054, 0, 0x8001, port.data)});
            EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
        }
        TearDown();
        SetUp();
    }
}

}  // namespace

}  // namespace pdev_mrp_test
