// The SNMP manager of a controller's device station against scripted answers (built by the test's own
// BER): the walks and Gets of 0xF82D-0xF82F, the walk's end on the next column, a refused column left
// out, wrong community, request-id or sender ignored, five neighbours on a port and port 99 passed over,
// the version by the device's OUI, and no OID list left behind on any path.
#include <gtest/gtest.h>
#include <string>
#include "component/PnMakerCodes.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnSnmpMib.h"
#include "tests/net/DcpTestFixture.h"
#include "tests/net/SnmpWire.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_snmp_manager_test {

namespace {

using namespace snmpwire;

const std::string kRemote = "1.0.8802.1.1.2.1.4.1.1";
const std::string kLocPort = "1.0.8802.1.1.2.1.3.7.1";
const std::string kIfEntry = "1.3.6.1.2.1.2.2.1";

class SnmpManager : public dcptest::DcpFixture {
protected:
    void SetUp() override
    {
        DcpFixture::SetUp();
        stationtest::StationFields f;
        s0 = Device(f, 1, kPnRoleController);
        std::memcpy(s0->m_szSnmpCommunityRO, "ro-c", 5);
        std::memcpy(s0->m_szSnmpCommunityRW, "rw-c", 5);
        dev = AddStation(1);
        const uint8_t mac[6] = {0x00, 0x0C, 0x29, 0x00, 0x00, 0x07};
        std::memcpy(dev->m_abMac, mac, 6);
        std::memcpy(dev->m_IpSuite + 4, kDevIp, 4);
        dev->m_ppPortSubmodules = new CPnPortSubmodule*[2]();
        dev->m_nPortSubmodules = 2;
        for (uint16_t p = 0; p < 2; ++p) dev->m_ppPortSubmodules[p] = new CPnPortSubmodule(dev, stack.get(), p);
        dev->m_nSendPort = 0;
    }
    // Starts a query past its ARP probe.
    void Start(uint16_t code, uint16_t cursor = 0)
    {
        dev->m_wPortReadCode = code;
        dev->m_nPortReadIndex = cursor;
        dev->m_byPortReadState = 5;
        Step();
    }
    void TearDown() override
    {
        dev->ReleaseResources();
        DcpFixture::TearDown();
    }
    void Step() { dev->RunSnmpNeighbourQuery(s0->m_abMac, 0); }
    // Steps until a request waits for its answer or the query is over.
    void Next()
    {
        for (int i = 0; i < 6; ++i) {
            Step();
            const uint8_t st = dev->m_byPortReadState;
            if (st == kSnmpManagerWaiting || st == kSnmpManagerResults || st == 0) return;
        }
    }
    // The last request sent, decoded.
    Answer Request()
    {
        EXPECT_FALSE(Sent(0).empty());
        return Sent(0).empty() ? Answer() : Decode(Sent(0).back());
    }
    // Answers the last request with the given bindings; returns what the hand-off said.
    uint32_t Reply(const std::vector<Bind>& binds, int status = 0, int index = 0, const std::string& community = "ro-c",
                   int idDelta = 0, const uint8_t* fromIp = nullptr, uint16_t fromPort = 161)
    {
        const Answer q = Request();
        Bytes list;
        for (const Bind& b : binds) {
            Bytes one = Tlv(0x30, Cat({Oid(b.oid), b.value}));
            list.insert(list.end(), one.begin(), one.end());
        }
        const Bytes pdu = Tlv(0xA2, Cat({Int(q.requestId + idDelta), Int(status), Int(index), Tlv(0x30, list)}));
        const Bytes msg = Tlv(0x30, Cat({Int(q.version), Str(community), pdu}));
        Bytes f = Frame(s0->m_abMac, s0->m_IpSuite + 4, msg, fromPort, 1239, fromIp ? fromIp : kDevIp);
        return stack->HandleSnmpFrame(dev, f.data(), uint32_t(f.size()), 0, 1);
    }
    CPnPortSubmodule& Port(uint16_t p) { return *dev->m_ppPortSubmodules[p]; }

    static constexpr uint8_t kDevIp[4] = {10, 0, 0, 7};
    CPnStation* s0 = nullptr;
    CPnStation* dev = nullptr;
};

TEST_F(SnmpManager, PortNumbersWalkEndsOnTheNextColumn)
{
    Start(0xF82E);
    Step();  // sends the GetNext
    ASSERT_EQ(dev->m_byPortReadState, kSnmpManagerWaiting);
    Answer q = Request();
    EXPECT_EQ(q.pdu, 0xA1);
    EXPECT_EQ(q.version, 0);  // not the maker's OUI: SNMPv1
    EXPECT_EQ(q.community, "ro-c");
    ASSERT_EQ(q.binds.size(), 1u);
    EXPECT_EQ(q.binds[0].first, kLocPort + ".1");
    EXPECT_EQ(Reply({{kLocPort + ".1.1", Int(1)}}), 1u);
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 7);
    Step();
    EXPECT_EQ(Request().binds[0].first, kLocPort + ".1.1");
    Reply({{kLocPort + ".1.2", Int(2)}});
    Step();
    Step();
    // The next column ends the walk; its value is not stored.
    Reply({{kLocPort + ".2.1", Int(7)}});
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 11);
    Step();
    EXPECT_EQ(dev->m_byPortReadState, kSnmpManagerResults);
    EXPECT_EQ(Port(0).m_wSnmpPortNumber, 1);
    EXPECT_EQ(Port(1).m_wSnmpPortNumber, 2);
    // The first answer of the next column still lies in the table and is kept; it ends the walk.
    EXPECT_EQ(Port(0).m_bSnmpPortSubtype, 7);
    EXPECT_EQ(dev->m_pPortReadBufferA, nullptr);
    EXPECT_EQ(dev->m_pPortReadBufferB, nullptr);
    // The results wait 5 s for their reader, then the query is idle.
    dev->m_nSnmpCountdown = 0;
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 0);
}

// An agent serves no lldpLocPortNum (a not-accessible index column): the walk goes on through the
// column its first answer lies in, and the port number is each answer's row. An SNMPv2 endOfMibView
// ends a walk and is not stored.
TEST_F(SnmpManager, PortNumbersFromTheFirstServedColumn)
{
    Start(0xF82E);
    Step();
    ASSERT_EQ(dev->m_byPortReadState, kSnmpManagerWaiting);
    Reply({{kLocPort + ".2.1", Int(7)}});
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 7);
    Step();
    EXPECT_EQ(Request().binds[0].first, kLocPort + ".2.1");
    Reply({{kLocPort + ".2.2", Int(3)}});
    Step();
    Step();
    Reply({{kLocPort + ".3.1", Str("port-001")}});
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 11);
    EXPECT_EQ(Port(0).m_wSnmpPortNumber, 1);
    EXPECT_EQ(Port(1).m_wSnmpPortNumber, 2);
    EXPECT_EQ(Port(1).m_bSnmpPortSubtype, 3);

    Start(0xF82D);
    Step();
    Reply({{kRemote, Bytes{0x82, 0x00}}});
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 11);
    EXPECT_FALSE(Port(0).m_aNeighbours[0].InUse());
}

// Each query probes the device's address anew: the reply of the MAC an earlier query learnt counts.
TEST_F(SnmpManager, SecondQueryTakesTheSameMacsArpReply)
{
    const uint8_t mac[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x42};
    for (int query = 0; query < 2; ++query) {
        dev->m_wPortReadCode = 0xF82E;
        dev->m_byPortReadState = 1;
        Step();  // the ARP request
        ASSERT_EQ(dev->m_byPortReadState, 2) << query;
        dev->NoteArpReply(mac);
        Step();
        ASSERT_EQ(dev->m_byPortReadState, 3) << query;
        dev->m_nSnmpCountdown = 0;
        Step();
        EXPECT_EQ(dev->m_byPortReadState, 5) << query;
        EXPECT_EQ(0, std::memcmp(dev->m_abMac, mac, 6));
        dev->m_byPortReadState = 0;
    }
}

TEST_F(SnmpManager, AnswersFromStrangersAreIgnored)
{
    std::memcpy(dev->m_abMac, kPnMakerOui, 3);
    Start(0xF82E);
    Step();
    EXPECT_EQ(Request().version, 1);  // the maker's OUI: SNMPv2c
    const uint8_t other[4] = {10, 0, 0, 8};
    struct Case {
        const char* what;
        std::string community;
        int idDelta;
        const uint8_t* ip;
        uint16_t port;
    } cases[] = {
        {"wrong community", "guess", 0, nullptr, 161},
        {"wrong request-id", "ro-c", 1, nullptr, 161},
        {"other sender", "ro-c", 0, other, 161},
        {"other port", "ro-c", 0, nullptr, 162},
    };
    for (const Case& c : cases) {
        Reply({{kLocPort + ".1.1", Int(1)}}, 0, 0, c.community, c.idDelta, c.ip, c.port);
        EXPECT_EQ(dev->m_bSnmpAnswered, 0) << c.what;
        EXPECT_EQ(Port(0).m_wSnmpPortNumber, 0) << c.what;
    }
    EXPECT_EQ(dev->m_adwSnmpCounters[snmp::kInBadCommunityNames], 1u);
    EXPECT_EQ(dev->m_nSnmpIdMismatches, 1u);
    // The read-write community is also the controller's own.
    Reply({{kLocPort + ".1.1", Int(1)}}, 0, 0, "rw-c");
    EXPECT_EQ(dev->m_bSnmpAnswered, 1);
    // No answer within 2 s ends the query and releases both lists.
    Step();
    Step();
    ASSERT_EQ(dev->m_byPortReadState, kSnmpManagerWaiting);
    dev->m_nSnmpCountdown = 0;
    Step();
    EXPECT_EQ(dev->m_byPortReadState, 0);
    EXPECT_EQ(dev->m_pPortReadBufferA, nullptr);
    EXPECT_EQ(dev->m_pPortReadBufferB, nullptr);
}

TEST_F(SnmpManager, RemoteTableFillsNeighboursWithinBounds)
{
    Start(0xF82D);
    Next();
    EXPECT_EQ(Request().binds[0].first, kRemote);
    // Five neighbours on local port 1 and one on port 99: four are kept, the rest passed over.
    std::vector<Bind> binds;
    for (int t = 1; t <= 5; ++t) binds.push_back({kRemote + ".9." + std::to_string(100 + t) + ".1.1", Str("peer-" + std::to_string(t))});
    Reply({binds[0]});
    for (size_t k = 1; k < binds.size(); ++k) {
        Next();
        Reply({binds[k]});
    }
    Next();
    Reply({{kRemote + ".9.200.99.1", Str("far")}});
    Next();
    Reply({{kRemote + ".9.200.2.1", Str("second-port")}});
    Next();
    Reply({{kRemote + ".10.101.1.1", Str("desc")}});
    Next();
    // Capabilities as the MIB has them (BITS: bridge and station only), or as an INTEGER word.
    Reply({{kRemote + ".11.101.1.1", Bytes{0x04, 0x01, 0x21}}});
    Next();
    Reply({{kRemote + ".12.101.1.1", Int(0x0004)}});
    Next();
    // GetNext past the table's end: the walk ends.
    Reply({{"1.0.8802.1.1.2.1.4.2.1.3.101.1.1.1.4.10.0.0.1", Int(2)}});
    Next();
    EXPECT_EQ(dev->m_byPortReadState, kSnmpManagerResults);
    std::vector<std::string> names;
    for (const PnPortNeighbour& n : Port(0).m_aNeighbours) {
        const uint8_t* p = n.Pointer(PnPortNeighbour::kSystemName);
        names.push_back(p ? std::string(reinterpret_cast<const char*>(p), n.U16(PnPortNeighbour::kSystemNameLength))
                          : "");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"peer-1", "peer-2", "peer-3", "peer-4"}));
    EXPECT_EQ(Port(0).m_aNeighbours[0].dwId, 101u);
    const uint8_t* d = Port(0).m_aNeighbours[0].Pointer(PnPortNeighbour::kSystemDescription);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "desc");
    EXPECT_EQ(Port(0).m_aNeighbours[0].U16(PnPortNeighbour::kCapabilities), 0x0084);
    EXPECT_EQ(Port(0).m_aNeighbours[0].U16(PnPortNeighbour::kEnabledCapabilities), 0x0004);
    const uint8_t* second = Port(1).m_aNeighbours[0].Pointer(PnPortNeighbour::kSystemName);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), 11), "second-port");
    // A new query of the remote table starts from empty records (the texts go back to the allocator).
    Start(0xF82D);
    EXPECT_FALSE(Port(0).m_aNeighbours[0].InUse());
    dev->m_byPortReadState = 0;
    Step();
}

TEST_F(SnmpManager, PortStatisticsWithARefusedColumn)
{
    // Port ids known from an earlier 0xF82F step 0; the cursor is port submodule 1.
    Start(0xF82F, 1);
    Next();
    EXPECT_EQ(Request().binds[0].first, kLocPort + ".3");
    Reply({{kLocPort + ".3.2", Str("port-002")}});
    Next();
    Reply({{kLocPort + ".4.1", Str("x")}});  // next column: walk ends
    Next();
    EXPECT_EQ(Request().binds[0].first, kIfEntry + ".2");
    Reply({{kIfEntry + ".2.5", Str("port-002")}});
    Next();
    Reply({{kIfEntry + ".3.1", Int(6)}});
    Next();  // step 2: Get of the five receive columns
    Answer q = Request();
    EXPECT_EQ(q.pdu, 0xA0);
    ASSERT_EQ(q.binds.size(), 5u);
    EXPECT_EQ(q.binds[0].first, kIfEntry + ".10.5");
    // The device refuses column 13: the Get repeats without it.
    Reply({}, 2, 3);
    Next();
    q = Request();
    ASSERT_EQ(q.binds.size(), 4u);
    for (const auto& b : q.binds) EXPECT_NE(b.first, kIfEntry + ".13.5");
    auto counter = [](int64_t v) {
        const Bytes i = Int(v);
        return Tlv(0x41, Bytes(i.begin() + 2, i.end()));
    };
    Reply({{kIfEntry + ".10.5", counter(1000)}, {kIfEntry + ".11.5", counter(11)}, {kIfEntry + ".14.5", counter(14)},
           {kIfEntry + ".15.5", counter(15)}});
    Next();  // step 3: the send side
    q = Request();
    ASSERT_EQ(q.binds.size(), 7u);
    const Bytes mac = {0x00, 0x0C, 0x29, 0xAA, 0xBB, 0xCC};
    Reply({{kIfEntry + ".5.5", Tlv(0x42, {0x05, 0xF5, 0xE1, 0x00})}, {kIfEntry + ".6.5", Tlv(0x04, mac)},
           {kIfEntry + ".8.5", Int(1)}, {kIfEntry + ".16.5", counter(2000)}, {kIfEntry + ".17.5", counter(17)},
           {kIfEntry + ".19.5", counter(19)}, {kIfEntry + ".20.5", counter(20)}});
    Next();
    EXPECT_EQ(dev->m_byPortReadState, kSnmpManagerResults);
    const uint8_t* r = Port(1).m_abPeerPortRecord;
    EXPECT_EQ(Port(1).m_dwSnmpIfIndex, 5u);
    EXPECT_EQ(LoadLe32(r), 100000000u);
    EXPECT_EQ(Bytes(r + 4, r + 10), mac);
    EXPECT_EQ(r[10], 1);
    EXPECT_EQ(LoadLe32(r + 12), 1000u);
    EXPECT_EQ(LoadLe32(r + 16), 11u);
    EXPECT_EQ(LoadLe32(r + 20), 14u);
    EXPECT_EQ(LoadLe32(r + 24), 0u);  // refused
    EXPECT_EQ(LoadLe32(r + 32), 2000u);
    EXPECT_EQ(LoadLe32(r + 44), 19u);
    // Port 1 (submodule 0) was not in the local port walk: it keeps no port data.
    EXPECT_EQ(Port(0).m_pSnmpPortId, nullptr);
    EXPECT_EQ(Port(1).m_cbSnmpPortId, 8u);
}

// The port ids and descriptions are walked side by side; ifDescr names a port by its description (the
// agent's ifDescr is the port's description text), so each port finds its ifIndex.
TEST_F(SnmpManager, PortDescriptionsNameTheIfDescrRows)
{
    Start(0xF82F, 1);
    Next();
    Answer q = Request();
    ASSERT_EQ(q.binds.size(), 2u);
    EXPECT_EQ(q.binds[0].first, kLocPort + ".3");
    EXPECT_EQ(q.binds[1].first, kLocPort + ".4");
    Reply({{kLocPort + ".3.1", Str("port-001")}, {kLocPort + ".4.1", Str("Ethernet Port 1")}});
    Next();
    q = Request();
    ASSERT_EQ(q.binds.size(), 2u);
    EXPECT_EQ(q.binds[0].first, kLocPort + ".3.1");
    EXPECT_EQ(q.binds[1].first, kLocPort + ".4.1");
    Reply({{kLocPort + ".3.2", Str("port-002")}, {kLocPort + ".4.2", Str("Ethernet Port 2")}});
    Next();
    // Both columns run out together: the walk ends.
    Reply({{kLocPort + ".4.1", Str("Ethernet Port 1")}, {"1.0.8802.1.1.2.1.3.8.1.3.1.4.10.0.0.7", Int(2)}});
    Next();
    EXPECT_EQ(Request().binds.size(), 1u);
    EXPECT_EQ(Request().binds[0].first, kIfEntry + ".2");
    Reply({{kIfEntry + ".2.7", Str("Ethernet Port 2")}});
    Next();
    Reply({{kIfEntry + ".2.9", Str("Ethernet Port 1")}});
    Next();
    Reply({{kIfEntry + ".3.7", Int(6)}});
    Next();
    EXPECT_EQ(Port(0).m_dwSnmpIfIndex, 9u);
    EXPECT_EQ(Port(1).m_dwSnmpIfIndex, 7u);
    // Step 2 asks for the cursor port's row.
    q = Request();
    EXPECT_EQ(q.pdu, 0xA0);
    ASSERT_FALSE(q.binds.empty());
    EXPECT_EQ(q.binds[0].first, kIfEntry + ".10.7");
    dev->m_byPortReadState = 0;
    Step();
}

// A ZEM read of the results in the middle of a query ends it, and so does a new configuration of the
// station (its DCP state reset): the OID lists go back, and the query's ARP step no longer writes the
// MAC the station is to learn by DCP.
TEST_F(SnmpManager, ReadOrResetDuringAQueryReleasesItsLists)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "reset");
        Start(0xF82F);
        Step();
        ASSERT_EQ(dev->m_byPortReadState, kSnmpManagerWaiting);
        ASSERT_NE(dev->m_pPortReadBufferA, nullptr);
        if (read) {
            bool answered = false;
            dev->ZemReadGroup(HuxAddr{}, 1, 0xF82E, 0x8001, 1024, &answered);
            EXPECT_TRUE(answered);
        } else {
            dev->ResetDcpState();
        }
        EXPECT_EQ(dev->m_byPortReadState, 0);
        EXPECT_EQ(dev->m_pPortReadBufferA, nullptr);
        EXPECT_EQ(dev->m_pPortReadBufferB, nullptr);
    }
}

}  // namespace

}  // namespace pn_snmp_manager_test
