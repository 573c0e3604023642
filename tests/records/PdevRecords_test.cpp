// PDev records of the ports and the interface: what a read reports (checked against golden bytes and
// tshark's PROFINET decode), what a write takes over and reads back, and the addressing rules.
#include <gtest/gtest.h>
#include "component/PnStationPortSubmodule.h"
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pdev_records_test {

namespace {

using namespace pdevtest;

const uint32_t kInvalidRead = Status(0xDE, 0x80, 0xB0, 0x00);
const uint32_t kNoRoom = Status(0xDE, 0x80, 0xC3, 0x00);
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// PDPortDataCheck of port 1 as a controller writes it, sub-blocks in the order a read reports them.
const char* kPortDataCheck =
    "0200 004c 0100 0000 0000 8001"
    "020a 0014 0100 01 08 706f72742d303032 05 6465762d62 0000"  // CheckPeers port-002 / dev-b
    "020c 0004 0100 0010"                                       // CheckMAUType 100BASE-TX FD
    "021f 0004 0100 0001"                                       // CheckMAUTypeDifference
    "021c 0004 0100 0001"                                       // CheckLinkState up
    "020b 0008 0100 0000 000003e8"                              // CheckLineDelay 1000 ns
    "021e 0004 0100 0001";                                      // CheckSyncDifference cable delay

const char* kPortDataAdjust =
    "0202 0048 0100 0000 0000 8001"
    "0209 0010 0101 0000 00000001 00000000 00000000"  // AdjustDomainBoundary ingress 1
    "020e 0008 0100 0000 0010 0000"                   // AdjustMAUType 16
    "0224 000c 0100 0000 00000001 00000000"           // AdjustPeerToPeerBoundary
    "0225 000c 0100 0000 00000003 00000000";          // AdjustDCPBoundary: identify and hello blocked

class PdevRecords : public PdevFixture {};

TEST_F(PdevRecords, PortDataRealReportsPeersOfAnUpPortAndNoneOfADownPort)
{
    Build(2);
    SetNeighbour(0, 0, "ignored", "port-002.dev-a", kPeerMac);
    Port(0)->m_dwCableDelay = 1234;
    Port(0)->SetOperationalMauType(16);
    Port(1)->m_bLinkState = kPnLinkDown;
    SetNeighbour(1, 0, "other", "port-009.dev-c");

    const ReadResult up = Read(0x802A, 7, 0x8001);
    ASSERT_EQ(up.status, 0u);
    EXPECT_EQ(ToHex(up.data), ToHex(Hex("020f 0044 0100 0000 0007 8001"
                                        "08 706f72742d303031 01 0000"
                                        "08 706f72742d303032 05 6465762d61 00"
                                        "800004d2 020000000099 0000"
                                        "0010 0000 00000000 00000000 0001 0000 00000001")));
    const ReadResult down = Read(0x802A, 0, 0x8002);
    ASSERT_EQ(down.status, 0u);
    EXPECT_EQ(ToHex(down.data), ToHex(Hex("020f 0028 0100 0000 0000 8002"
                                          "08 706f72742d303032 00 0000"
                                          "0000 0000 00000000 00000000 0002 0000 00000001")));

    EXPECT_EQ(Read(0x802A, 0, 0x8003).status, kInvalidRead);
    EXPECT_EQ(Read(0x802A, 0, 0x8000).status, kInvalidRead);
    EXPECT_EQ(Read(0x802A, 0, 0x0001).status, kInvalidRead);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark("pdportdatareal", {ReadResponseFrame(0x802A, 7, 0x8001, up.data),
                                                                 ReadResponseFrame(0x802A, 0, 0x8002, down.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x020f", "0x020f"})) << text;
    EXPECT_NE(text.find("port-002"), std::string::npos);
    EXPECT_NE(text.find("dev-a"), std::string::npos);
}

TEST_F(PdevRecords, PortDataCheckAndAdjustReadBackAsWritten)
{
    Build(2);
    Port(0)->SetAutonegAdvertisedCap(0xFFFF);
    const Bytes check = Hex(kPortDataCheck);
    const Bytes adjust = Hex(kPortDataAdjust);

    // Nothing written yet: the device reports nothing.
    EXPECT_EQ(Read(0x802B, 0, 0x8001).data.size(), 0u);
    EXPECT_EQ(Read(0x802F, 0, 0x8001).data.size(), 0u);

    ASSERT_EQ(Write(0x802B, 0, 0x8001, check), 0u);
    ASSERT_EQ(Write(0x802F, 0, 0x8001, adjust), 0u);
    EXPECT_TRUE(cm->m_dwCmFlags & kCmFlagPortValueChanged);
    EXPECT_TRUE(cm->m_dwCmFlags & kCmFlagPortDataChanged);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Port(0)->m_pExpectedPeerStation), Port(0)->m_cbExpectedPeerStation),
              "dev-b");
    EXPECT_EQ(FilterPort(0)->filters, (std::vector<std::string>{"010ecf000000/0/1", "010ecf000001/0/1"}));
    EXPECT_EQ(stack->m_wBoundaryWord, kPdevBoundaryIngress | kPdevBoundaryDcpIdentify | kPdevBoundaryDcpHello);

    const ReadResult c = Read(0x802B, 0, 0x8001);
    const ReadResult a = Read(0x802F, 0, 0x8001);
    ASSERT_EQ(c.status, 0u);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(ToHex(c.data), ToHex(check));
    EXPECT_EQ(ToHex(a.data), ToHex(adjust));
    // The other port keeps nothing.
    EXPECT_EQ(Read(0x802B, 0, 0x8002).data.size(), 0u);
    // A port whose submodule sits in slot 0 is not addressed through slot 1.
    EXPECT_EQ(Read(0x802B, 1, 0x8001).status, kInvalidRead);
    EXPECT_EQ(Read(0x802A, 1, 0x8001).status, 0u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark("pdportdatacheck", {ReadResponseFrame(0x802B, 0, 0x8001, c.data),
                                                                  ReadResponseFrame(0x802F, 0, 0x8001, a.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0200", "0x020a", "0x020c", "0x021f", "0x021c", "0x020b", "0x021e", "0x0202",
                                       "0x0209", "0x020e", "0x0224", "0x0225"}))
        << text;
    EXPECT_NE(text.find("dev-b"), std::string::npos);
}

TEST_F(PdevRecords, CheckWriteMarksAMismatchAtOnce)
{
    Build(2);
    HoldSubmodules();
    Port(1)->m_bLinkState = kPnLinkDown;
    const Bytes linkUp = Hex("0200 0010 0100 0000 0000 8001 021c 0004 0100 0001");
    Bytes linkUp2 = linkUp;
    StoreBe16(&linkUp2[10], 0x8002);

    ASSERT_EQ(Write(0x802B, 0, 0x8001, linkUp), 0u);
    EXPECT_EQ(ar->m_wPendingPortChanges, 0);
    EXPECT_EQ(Port(0)->m_pDiagnosisRecord->m_dwState, 0u);

    ASSERT_EQ(Write(0x802B, 0, 0x8002, linkUp2), 0u);
    EXPECT_EQ(ar->m_wPendingPortChanges, 0x400);
    EXPECT_EQ(Port(1)->m_wPendingChanges, 0x400);
    EXPECT_EQ(Port(1)->m_pDiagnosisRecord->m_dwState, 0x8000u);
    EXPECT_EQ(Port(1)->m_wCheckFlags, kPnCheckLinkState);
}

// The peer checks of a PDPortDataCheck write (sync master, MAU type difference) are held against the
// port's neighbour at once; a port without one (no cable) has no peer that could differ.
TEST_F(PdevRecords, PeerChecksOfAWriteNeedANeighbour)
{
    struct Case {
        const char* name;
        const char* subBlock;
        bool neighbour;
        uint32_t state;
    };
    const Case cases[] = {
        {"sync master, no neighbour", "021e 0004 0100 0002", false, 0},
        {"sync master, another master in the subdomain", "021e 0004 0100 0002", true, 0x800},
        {"MAU type difference, no neighbour", "021f 0004 0100 0001", false, 0},
        {"MAU type difference, another MAU type", "021f 0004 0100 0001", true, 0x10000},
    };
    Build(4);
    stack->m_nDeviceSyncState = 3;  // not yet synchronised
    for (uint16_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.neighbour) {
            SetNeighbour(i, 0, "dev-b", "port-002");
            Port(i)->m_aNeighbourTlvs[0].abPtcpMaster[5] = 0x77;
            Port(i)->m_aNeighbours[0].SetU16(PnPortNeighbour::kMauType, Swap16(16));
        }
        Bytes record = Hex(std::string("0200 0010 0100 0000 0000 8001 ") + c.subBlock);
        StoreBe16(&record[10], uint16_t(0x8001 + i));
        ASSERT_EQ(Write(0x802B, 0, uint16_t(0x8001 + i), record), 0u);
        EXPECT_EQ(Port(i)->m_pDiagnosisRecord->m_dwState, c.state);
    }
}

// At PrmEnd a port's peer check is held against the neighbour it has then: what fails becomes the AR's
// IO presence bit and the port's mark (no neighbour only when not marked so yet), and a changed mark is a
// change for the ARs that hold the port. A port without the check gives its expected peer names back and
// loses the peer marks. The station's port submodules (port-submodule mode) follow the same rule.
TEST_F(PdevRecords, PrmEndHoldsThePeerChecksAgainstTheNeighbours)
{
    struct Case {
        const char* name;
        bool checked;
        const char* neighbour;  // chassis ID, null for none
        uint32_t marksBefore, marksAfter;
        uint16_t changes;
    };
    const Case cases[] = {
        {"no neighbour", true, nullptr, 0, 0x1, 0x1},
        {"no neighbour, marked already", true, nullptr, 0x1, 0x1, 0},
        {"another station", true, "dev-c", 0, 0x4, 0x4},
        {"no peer check", false, "dev-c", 0x6, 0, 0x6},
    };
    Build(4);
    HoldSubmodules();
    auto copy = [&](const char* t) {
        auto* p = static_cast<uint8_t*>(stack->AllocMessage(uint32_t(std::strlen(t))));
        std::memcpy(p, t, std::strlen(t));
        return p;
    };
    for (uint16_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        CPnPort* port = Port(i);
        if (c.checked) port->m_wCheckFlags |= kPnCheckPeers;
        port->m_pExpectedPeerStation = copy("dev-b");
        port->m_cbExpectedPeerStation = 5;
        port->m_pExpectedPeerPort = copy("port-002");
        port->m_cbExpectedPeerPort = 8;
        if (c.neighbour) SetNeighbour(i, 0, c.neighbour, "port-002");
        port->m_pDiagnosisRecord->m_dwState = c.marksBefore;
    }
    cm->ResetUnheldPortValues(ar);
    for (uint16_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Port(i)->m_pDiagnosisRecord->m_dwState, cases[i].marksAfter);
        EXPECT_EQ(Port(i)->m_wPendingChanges, cases[i].changes);
        EXPECT_EQ(Port(i)->m_pExpectedPeerStation != nullptr, cases[i].checked);
    }
    EXPECT_EQ(ar->m_wIoPresence, 0x1 | 0x4);
    EXPECT_EQ(ar->m_wPendingPortChanges, 0x1 | 0x4 | 0x6);

    // A port submodule of the station whose neighbour names another port.
    SubmoduleEntry entry = {};
    entry.m_wSubslot = 0x8001;
    CPnPortSubmodule sub(Station(), stack.get(), 0);
    sub.m_pSubmodule = &entry;
    CPnPortSubmodule* list[1] = {&sub};
    Station()->m_ppPortSubmodules = list;
    Station()->m_nPortSubmodules = 1;
    sub.m_wCheckFlags = kPnCheckPeers;
    ASSERT_TRUE(sub.SetExpectedPeerPort(reinterpret_cast<const uint8_t*>("port-003"), 8));
    PnPortNeighbour& n = sub.m_aNeighbours[0];
    n.SetU16(PnPortNeighbour::kSlot, 1);
    n.SetPointer(PnPortNeighbour::kPortId, copy("port-002"));
    n.SetU16(PnPortNeighbour::kPortIdLength, 8);
    ar->m_wIoPresence = 0;
    cm->ResetUnheldPortSubmoduleValues(ar);
    EXPECT_EQ(entry.m_dwState, 0x2u);
    EXPECT_EQ(sub.m_dwErrorBits, 0x2u);
    EXPECT_EQ(sub.m_wPendingChanges, 0x2);
    EXPECT_EQ(ar->m_wIoPresence, 0x2);
    Station()->m_ppPortSubmodules = nullptr;
    Station()->m_nPortSubmodules = 0;
    sub.FreeBuffers();
}

TEST_F(PdevRecords, InterfaceRecordsAndStatistics)
{
    Build(2);
    Port(0)->m_IfCounters.dwInOctets = 100;
    Port(0)->m_IfCounters.dwOutErrors = 1;
    Port(1)->m_IfCounters.dwInOctets = 20;
    Port(1)->m_IfCounters.dwOutErrors = 2;

    const ReadResult total = Read(0x8072, 0, 0x8000);
    ASSERT_EQ(total.status, 0u);
    EXPECT_EQ(ToHex(total.data),
              ToHex(Hex("0251 001c 0100 0000 00000078 00000000 00000000 00000000 00000000 00000003")));
    EXPECT_EQ(ToHex(Read(0x8072, 0, 0x8002).data),
              ToHex(Hex("0251 001c 0100 0000 00000014 00000000 00000000 00000000 00000000 00000002")));
    EXPECT_EQ(Read(0x8072, 0, 0x8005).status, kInvalidRead);

    const ReadResult real = Read(0x8080, 0, 0x8000);
    ASSERT_EQ(real.status, 0u);
    EXPECT_EQ(ToHex(real.data),
              ToHex(Hex("0240 001c 0100 05 6465762d61 000ecf010203 0000 c0a8000a ffffff00 c0a80001")));
    EXPECT_EQ(Read(0x8080, 1, 0x8000).status, kInvalidRead);
    EXPECT_EQ(Read(0x8070, 0, 0x8000).data.size(), 0u);

    EXPECT_EQ(Read(0x8071, 0, 0x8000).data.size(), 0u);
    ASSERT_EQ(Write(0x8071, 0, 0x8000, Hex("0250 0008 0100 0000 00000001")), 0u);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeRebuildLldp);
    EXPECT_EQ(ToHex(Read(0x8071, 0, 0x8000).data),
              "0250000801000000"
              "00000001");

    // Neither is writable.
    EXPECT_EQ(Write(0x8080, 0, 0x8000, real.data), Status(0xDF, 0x80, 0xB6, 0x00));
    EXPECT_EQ(Write(0x802A, 0, 0x8001, Hex("020f 0008 0100 0000 0000 8001")), Status(0xDF, 0x80, 0xB6, 0x00));
    EXPECT_EQ(Write(0x802A, 0, 0x8009, Hex("020f 0008 0100 0000 0000 8009")), Status(0xDF, 0x80, 0xB0, 0x00));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text =
        DecodeWithTshark("pdinterface", {ReadResponseFrame(0x8072, 0, 0x8000, total.data),
                                         ReadResponseFrame(0x8080, 0, 0x8000, real.data),
                                         ReadResponseFrame(0x8071, 0, 0x8000, Read(0x8071, 0, 0x8000).data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0251", "0x0240", "0x0250"})) << text;
    EXPECT_NE(text.find("dev-a"), std::string::npos);
}

TEST_F(PdevRecords, RealDataHoldsEachPortThenTheInterface)
{
    Build(2);
    const ReadResult r = Read(0xF841, 0, 0x8000);
    ASSERT_EQ(r.status, 0u);
    // Walk the multiple blocks: subslots 0x8001, 0x8002, 0x8000; each port's PDPortDataReal in slot 0.
    std::vector<uint16_t> subslots;
    size_t at = 0;
    while (at + 16 <= r.data.size()) {
        ASSERT_EQ(LoadBe16(&r.data[at]), 0x0400);
        subslots.push_back(LoadBe16(&r.data[at + 14]));
        if (subslots.back() != 0x8000) {
            EXPECT_EQ(LoadBe16(&r.data[at + 16]), 0x020F);
            EXPECT_EQ(LoadBe16(&r.data[at + 24]), 0);
        }
        at += LoadBe16(&r.data[at + 2]) + 4u;
    }
    EXPECT_EQ(at, r.data.size());
    EXPECT_EQ(subslots, (std::vector<uint16_t>{0x8001, 0x8002, 0x8000}));

    // Nothing written: PDExpectedData is empty; a record that does not fit is refused whole.
    EXPECT_EQ(Read(0xF842, 0, 0x8000).data.size(), 0u);
    const ReadResult small = Read(0xF841, 0, 0x8000, uint32_t(r.data.size() - 1));
    EXPECT_EQ(small.status, kNoRoom);
    EXPECT_EQ(small.data.size(), 0u);
    EXPECT_EQ(Read(0x802A, 0, 0x8001, 20).status, kNoRoom);

    ASSERT_EQ(Write(0x802B, 0, 0x8002, Hex("0200 0010 0100 0000 0000 8002 021c 0004 0100 0001")), 0u);
    const ReadResult expected = Read(0xF842, 0, 0x8000);
    ASSERT_EQ(expected.status, 0u);
    ASSERT_GE(expected.data.size(), 16u);
    EXPECT_EQ(LoadBe16(&expected.data[14]), 0x8002);
    EXPECT_EQ(LoadBe16(&expected.data[16]), 0x0200);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = DecodeWithTshark("pdrealdata", {ReadResponseFrame(0xF841, 0, 0x8000, r.data),
                                                             ReadResponseFrame(0xF842, 0, 0x8000, expected.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0400", "0x020f", "0x0215", "0x0251", "0x0400", "0x020f", "0x0215", "0x0251",
                                       "0x0400", "0x0240", "0x0212", "0x0251", "0x0400", "0x0200", "0x021c"}))
        << text;
}

TEST_F(PdevRecords, TimeSyncPortAssignmentKeepsEarlierEntriesOfAFailedRecord)
{
    Build(2);
    const Bytes record = Hex("0276 0014 0100 0002  0000 8001 0005 07 00  0000 8009 0006 08 00");
    EXPECT_EQ(Write(0x80F2, 0, 0x8000, record), Status(0xDF, 0x80, 0xB8, 0x00));
    EXPECT_EQ(Port(0)->m_wTimeDomainNumber, 5);
    EXPECT_EQ(Port(0)->m_bTimeSyncValue, 7);
    EXPECT_EQ(Write(0x80F2, 0, 0x8001, record), Status(0xDF, 0x80, 0xB0, 0x00));
}

TEST_F(PdevRecords, SnmpAdjustStoresCommunitiesAndShowsThemOnlyToStartUpWrites)
{
    Build(2);
    EXPECT_EQ(Read(0x8200, 0, 0x8000).data.size(), 0u);
    ASSERT_EQ(Write(0x8200, 0, 0x8000, Hex("0300 0014 0100 0002 06 7075626c6963 07 70726976617465 00")), 0u);
    EXPECT_STREQ(Station()->m_szSnmpCommunityRO, "public");
    EXPECT_STREQ(Station()->m_szSnmpCommunityRW, "private");
    // The mode (2) is kept with station 0's values (key 0x1240), then the communities.
    ASSERT_EQ(registry.writes.size(), 3u);
    EXPECT_EQ(registry.writes[0], std::make_pair(uint32_t(0x1240) << 16, std::string("\x02\0\0\0", 4)));
    EXPECT_EQ(registry.writes[1], std::make_pair(uint32_t(0x1252) << 16, std::string("public")));
    EXPECT_EQ(registry.writes[2], std::make_pair(uint32_t(0x1253) << 16, std::string("private")));
    EXPECT_TRUE(cm->m_dwCmFlags & kCmFlagValue8200Changed);

    // A zero length and an equal text keep the station's texts; the new mode (1) is kept.
    ASSERT_EQ(Write(0x8200, 0, 0x8000, Hex("0300 000c 0100 0001 06 7075626c6963 00")), 0u);
    ASSERT_EQ(registry.writes.size(), 4u);
    EXPECT_EQ(registry.writes[3], std::make_pair(uint32_t(0x1240) << 16, std::string("\x01\0\0\0", 4)));
    EXPECT_STREQ(Station()->m_szSnmpCommunityRW, "private");

    EXPECT_EQ(ToHex(Read(0x8200, 0, 0x8000).data),
              "0300000801000001"
              "00000000");
    EXPECT_EQ(ToHex(Read(0x8201, 0, 0x8000).data), "0302000401000001");
    stack->m_wSnmpMode = 0xFF;
    EXPECT_EQ(ToHex(Read(0x8201, 0, 0x8000).data), "0302000401000002");
}

TEST_F(PdevRecords, ControllerPutsCommunitiesOnlyIntoItsStartUpWrite)
{
    Build(2, kPnRoleController);
    std::strcpy(Station()->m_szSnmpCommunityRO, "public");
    std::strcpy(Station()->m_szSnmpCommunityRW, "secret");
    stack->m_wPdevOptions |= kPdevRecvSnmpAdjust;
    stack->m_wSnmpMode = 2;
    // A read request from outside gets the value only.
    EXPECT_EQ(ToHex(Read(0x8200, 0, 0x8000).data),
              "0300000801000002"
              "00000000");
    // The start-up write (an IODWriteReq header) carries both texts.
    const ReadResult startup = Read(0x8200, 0, 0x8000, 4096, 0x0008);
    EXPECT_EQ(ToHex(startup.data), ToHex(Hex("0300 0014 0100 0002 06 7075626c6963 06 736563726574 0000")));
}

}  // namespace

namespace {

// Port-submodule mode (device, mode flag 0x80000): the station's port submodules stand for the ports. One
// without a port object answers 0x802A and 0x802B from its own neighbours and checks (peers counted
// whatever the link, no line delay, MAU type and link state from the peers); one with a port object
// answers from that port. PDPortDataCheck written to its subslot is kept by the port submodule.
TEST_F(PdevRecords, PortSubmodulesAnswerPortDataRealAndCheck)
{
    Build(1);
    stack->m_dwModeFlags |= kPnModePortSubmodules;
    CPnPortSubmodule sub(Station(), stack.get(), 0);
    SubmoduleEntry entry{};
    entry.m_wSubslot = 0x8001;
    sub.m_pSubmodule = &entry;
    CPnPortSubmodule* list[1] = {&sub};
    Station()->m_ppPortSubmodules = list;
    Station()->m_nPortSubmodules = 1;
    // A neighbour handed over from the port's record.
    SetNeighbour(0, 0, "ignored", "port-002.dev-b", kPeerMac);
    std::memcpy(&sub.m_aNeighbours[0], &Port(0)->m_aNeighbours[0], sizeof(PnPortNeighbour));
    std::memset(&Port(0)->m_aNeighbours[0], 0, sizeof(PnPortNeighbour));
    Port(0)->m_bLinkState = kPnLinkDown;

    const ReadResult real = Read(0x802A, 0, 0x8001);
    ASSERT_EQ(real.status, 0u);
    EXPECT_EQ(ToHex(real.data), ToHex(Hex("020f 0044 0100 0000 0000 8001"
                                          "08 706f72742d303031 01 0000"
                                          "08 706f72742d303032 05 6465762d62 00"
                                          "00000000 020000000099 0000"
                                          "0010 0000 00000000 00000000 0001 0000 00000001")));

    // PDPortDataCheck goes to the port submodule, not to the adapter port, and reads back as written.
    ASSERT_EQ(Write(0x802B, 0, 0x8001, Hex(kPortDataCheck)), 0u);
    EXPECT_EQ(Port(0)->m_wCheckFlags, 0);
    const ReadResult check = Read(0x802B, 0, 0x8001);
    ASSERT_EQ(check.status, 0u);
    EXPECT_EQ(ToHex(check.data), ToHex(Hex(kPortDataCheck)));
    EXPECT_EQ(sub.CheckPeer(1), 0u);
    EXPECT_EQ(sub.CheckPeer(2), 0u);

    // PDRealData and PDExpectedData take the port submodule standing for the real port submodule.
    SubmoduleEntry* realPort = nullptr;
    for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        if (cm->m_pSubmodules[i].m_wSubslot == 0x8001) realPort = &cm->m_pSubmodules[i];
    ASSERT_NE(realPort, nullptr);
    sub.m_pSubmodule = realPort;
    const ReadResult realData = Read(0xF841, 0, 0x8001);
    ASSERT_EQ(realData.status, 0u);
    EXPECT_NE(ToHex(realData.data).find(ToHex(Hex("08 706f72742d303032 05 6465762d62 00 00000000 020000000099"))),
              std::string::npos);
    const ReadResult expected = Read(0xF842, 0, 0x8001);
    ASSERT_EQ(expected.status, 0u);
    EXPECT_NE(ToHex(expected.data).find(ToHex(Hex(kPortDataCheck))), std::string::npos);
    sub.m_pSubmodule = &entry;

    // With a port object the port answers: no link, no peers.
    sub.m_pPort = Port(0);
    const ReadResult viaPort = Read(0x802A, 0, 0x8001);
    ASSERT_EQ(viaPort.status, 0u);
    EXPECT_EQ(viaPort.data[21], 0);  // NumberOfPeers

    sub.FreeBuffers();
    Station()->m_ppPortSubmodules = nullptr;
    Station()->m_nPortSubmodules = 0;
}

}  // namespace

namespace {

// A controller's device station whose ports are port submodules (terminal word): PDPortDataCheck,
// PDPortDataAdjust and the MRP port records are looked up by the port submodule that carries the
// request's subslot, and answered from what the controller configured for that port; 0x8200 is answered
// without a write.
TEST_F(PdevRecords, ControllerAnswersConfiguredPortSubmodulesOfItsDevice)
{
    Build(2, kPnRoleController);
    Station()->m_nOperatingKind = 2;
    SubmoduleEntry* entries[2] = {};
    for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        if (cm->m_pSubmodules[i].m_wSubslot == 0x8001 || cm->m_pSubmodules[i].m_wSubslot == 0x8002)
            entries[cm->m_pSubmodules[i].m_wSubslot - 0x8001] = &cm->m_pSubmodules[i];
    ASSERT_NE(entries[1], nullptr);
    CPnPortSubmodule a(Station(), stack.get(), 0), b(Station(), stack.get(), 1);
    a.m_pSubmodule = entries[0];
    b.m_pSubmodule = entries[1];
    CPnPortSubmodule* list[2] = {&a, &b};
    Station()->m_ppPortSubmodules = list;
    Station()->m_nPortSubmodules = 2;
    // Port 1: egress boundary and MAU type 16 configured; the interface adjusts both boundaries, the
    // peer-to-peer one switched on.
    uint8_t block[28] = {};
    block[10] = 0x90;
    block[8] = 16;
    entries[0]->m_pPortBlock = block;
    uint8_t interfaceBlock[32] = {0x38};
    SubmoduleEntry* interface = nullptr;
    for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        if (cm->m_pSubmodules[i].m_wSubslot == 0x8000) interface = &cm->m_pSubmodules[i];
    ASSERT_NE(interface, nullptr);
    interface->m_pInterfaceBlock1 = interfaceBlock;
    // Port 2: the expected peer the topology gave it, and planned begin/end data.
    ASSERT_TRUE(b.SetExpectedPeerPort(reinterpret_cast<const uint8_t*>("port-003"), 8));
    ASSERT_TRUE(b.SetExpectedPeerStation(reinterpret_cast<const uint8_t*>("dev-c"), 5));
    b.m_nBeginEnd = 1;

    const ReadResult check = Read(0x802B, 0, 0x8002);
    ASSERT_EQ(check.status, 0u);
    EXPECT_EQ(ToHex(check.data), ToHex(Hex("0200 0034 0100 0000 0000 8002"
                                           "020a 0014 0100 01 08 706f72742d303033 05 6465762d63 0000"
                                           "020b 0008 0100 0000 000008e8"  // planned line delay 2280 ns
                                           "021e 0004 0100 0002")));      // sync master checked
    const ReadResult adjust = Read(0x802F, 0, 0x8001);
    ASSERT_EQ(adjust.status, 0u);
    EXPECT_EQ(ToHex(adjust.data), ToHex(Hex("0202 0048 0100 0000 0000 8001"
                                            "0209 0010 0101 0000 00000000 00000001 00000000"
                                            "020e 0008 0100 0000 0010 0000"
                                            "0224 000c 0100 0000 00000007 00000000"
                                            "0225 000c 0100 0000 00000000 00000000")));
    // Without planned begin/end data an IRT device's port has no line delay check.
    b.m_nBeginEnd = 0;
    EXPECT_EQ(ToHex(Read(0x802B, 0, 0x8002).data),
              ToHex(Hex("0200 0020 0100 0000 0000 8002"
                        "020a 0014 0100 01 08 706f72742d303033 05 6465762d63 0000")));
    b.m_nBeginEnd = 1;
    // A topology value keeps the MAU type to the topology; another operating kind has no boundary and
    // no planned line delay.
    a.m_bTopologyValue = 3;
    Station()->m_nOperatingKind = 1;
    EXPECT_EQ(ToHex(Read(0x802F, 0, 0x8001).data), ToHex(Hex("0202 0028 0100 0000 0000 8001"
                                                             "0224 000c 0100 0000 00000007 00000000"
                                                             "0225 000c 0100 0000 00000000 00000000")));
    EXPECT_EQ(ToHex(Read(0x802B, 0, 0x8002).data),
              ToHex(Hex("0200 0020 0100 0000 0000 8002"
                        "020a 0014 0100 01 08 706f72742d303033 05 6465762d63 0000")));
    // The slot must be the port submodule's; an unknown subslot names no port.
    EXPECT_EQ(Read(0x802B, 1, 0x8002).status, kInvalidRead);
    EXPECT_EQ(Read(0x802F, 0, 0x8005).status, kInvalidRead);
    EXPECT_EQ(Read(0x8054, 0, 0x8005).status, kInvalidRead);
    EXPECT_EQ(Read(0x8054, 1, 0x8002).status, kInvalidRead);
    const ReadResult mrp = Read(0x8054, 0, 0x8002);
    ASSERT_EQ(mrp.status, 0u);
    ASSERT_GE(mrp.data.size(), 2u);
    EXPECT_EQ(ToHex(Bytes(mrp.data.begin(), mrp.data.begin() + 2)), "0215");
    // The SNMP adjust record goes to such a device without having been written.
    EXPECT_EQ(ToHex(Read(0x8200, 0, 0x8000).data), "030000080100000000000000");

    entries[0]->m_pPortBlock = nullptr;
    interface->m_pInterfaceBlock1 = nullptr;
    a.FreeBuffers();
    b.FreeBuffers();
    Station()->m_ppPortSubmodules = nullptr;
    Station()->m_nPortSubmodules = 0;
}

}  // namespace

}  // namespace pdev_records_test
