// The LLDP MIB and its PROFINET and IEEE 802.3 extensions as the agent walks them: a station with two
// ports, two neighbours learnt from frames on port 0 and one the host wrote on port 1. The walk from
// the LLDP MIB's root visits every group in ascending order and the remote rows carry what the
// neighbours sent.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include "net/PnSnmpMib.h"
#include "tests/net/DcpTestFixture.h"
#include "tests/net/LldpWorld.h"
#include "tests/net/SnmpWire.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_snmp_lldp_mib_test {

namespace {

using namespace snmpwire;

const std::string kLldp = "1.0.8802.1.1.2.1";

class SnmpLldpMib : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.port.SetOwner(&portHost);
        w.stack.m_wSnmpMode = 1;
        std::memcpy(w.station.m_szSnmpCommunityRO, "public", 7);
        const uint8_t suite[12] = {10, 0, 0, 5, 255, 255, 255, 0, 0, 0, 0, 0};
        std::memcpy(w.station.m_IpSuite + 4, suite, 12);
        std::memcpy(w.station.m_Texts.szNameOfStation, "dev-1", 6);
        std::memcpy(w.station.m_Texts.szSysName, "line-2", 7);
        for (uint8_t tail : {0x10, 0x20}) {
            const std::vector<uint8_t> f = lldpworld::PeerFrame(tail, tail == 0x10 ? "peer-a" : "peer-b", "port-002");
            w.port.CompareLldpNeighbour(f.data() + 14, uint32_t(f.size() - 14));
        }
    }
    Answer Ask(const Bytes& message)
    {
        const uint8_t ip[4] = {10, 0, 0, 5};
        Bytes f = Frame(w.station.m_abMac, ip, message);
        const size_t before = portHost.sent.size();
        w.stack.HandleSnmpFrame(&w.station, f.data(), uint32_t(f.size()), 0, 0);
        if (portHost.sent.size() == before) return Answer();
        return Decode(portHost.sent.back());
    }
    // GetNext from a root to the end of the MIB (an error, or endOfMibView); OID text to value.
    std::vector<std::pair<std::string, Value>> Walk(const std::string& root, int version = 0)
    {
        std::vector<std::pair<std::string, Value>> out;
        std::string at = root;
        for (int i = 0; i < 2000; ++i) {
            const Answer a = Ask(Message(version, "public", 0xA1, {{at}}));
            if (!a.ok || a.status != 0 || a.binds.size() != 1 || a.binds[0].second.tag == kEndOfMibView) break;
            at = a.binds[0].first;
            out.push_back(a.binds[0]);
        }
        return out;
    }

    lldpworld::World w;
    dcptest::CRecordingPortHost portHost;
};

TEST_F(SnmpLldpMib, WalkOfTheWholeLldpMib)
{
    const auto walk = Walk("1.0.8802.1.1.2");
    ASSERT_GT(walk.size(), 100u);
    std::map<std::string, Value> byOid(walk.begin(), walk.end());
    EXPECT_EQ(byOid.size(), walk.size()) << "an OID was answered twice";
    // Ascending throughout: the groups 4-9, then on into mib-2 (1.3.6.1 follows 1.0.8802).
    for (size_t i = 1; i < walk.size(); ++i) EXPECT_LT(Parse(walk[i - 1].first), Parse(walk[i].first)) << walk[i].first;
    EXPECT_EQ(walk.front().first, kLldp + ".1.1.0");
    const auto mib2 =
        std::find_if(walk.begin(), walk.end(), [](const auto& b) { return b.first.rfind("1.3.", 0) == 0; });
    ASSERT_NE(mib2, walk.end());
    EXPECT_EQ(mib2->first, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(mib2[-1].first.rfind(kLldp + ".5.4623.1.3.1.1.4.", 0), 0u) << mib2[-1].first;
    auto at = [&](const std::string& oid) -> const Value& {
        static const Value none;
        auto it = byOid.find(oid);
        EXPECT_NE(it, byOid.end()) << oid;
        return it == byOid.end() ? none : it->second;
    };
    EXPECT_EQ(at(kLldp + ".1.7.1.1.1.4.10.0.0.5").raw, Bytes{0xC0});
    // The TLVs every frame carries (portDesc, sysName, sysDesc) as BITS.
    EXPECT_EQ(at(kLldp + ".1.6.1.4.1").raw, Bytes{0xE0});
    // Index columns are not accessible and are not walked: the port number of the port configuration,
    // statistics and local port tables, the management address tables' subtype and address, the
    // remote table's time mark, local port and index.
    for (const char* index : {".1.6.1.1.", ".2.6.1.1.", ".2.7.1.1.", ".3.7.1.1.", ".3.8.1.1.", ".3.8.1.2.", ".4.1.1.1.",
                              ".4.1.1.2.", ".4.1.1.3.", ".4.2.1.1.", ".4.2.1.2."})
        for (const auto& [oid, v] : walk) EXPECT_NE(oid.rfind(kLldp + index, 0), 0u) << oid;
    EXPECT_EQ(at(kLldp + ".3.1.0").Number(), 7u);
    EXPECT_EQ(at(kLldp + ".3.2.0").Text(), "dev-1");
    EXPECT_EQ(at(kLldp + ".3.3.0").Text(), "line-2");
    EXPECT_EQ(at(kLldp + ".3.4.0").Text(), "Norwende Orbalix PROFINET IO Protocol");
    // The management address's interface: ifIndex 1, as the LLDP frame names it.
    EXPECT_EQ(at(kLldp + ".3.8.1.4.1.4.10.0.0.5").Number(), 2u);
    EXPECT_EQ(at(kLldp + ".3.8.1.5.1.4.10.0.0.5").Number(), 1u);
    EXPECT_EQ(at(kLldp + ".3.7.1.3.1").Text(), std::string(reinterpret_cast<char*>(w.port.m_pPortName),
                                                           w.port.m_cbPortName));
    // Remote rows: the three neighbours with their chassis ids, in the order of the sorted ids.
    std::vector<std::string> chassis, ports;
    std::vector<Bytes> capabilities;
    for (const auto& [oid, v] : walk) {
        if (oid.rfind(kLldp + ".4.1.1.5.", 0) == 0) {
            chassis.push_back(v.Text());
            ports.push_back(std::to_string(Parse(oid).end()[-2]));  // the local port of the row's index
        }
        if (oid.rfind(kLldp + ".4.1.1.11.", 0) == 0) {
            EXPECT_EQ(v.tag, 0x04) << oid;  // BITS, not INTEGER
            capabilities.push_back(v.raw);
        }
    }
    ASSERT_EQ(chassis.size(), 3u);
    EXPECT_EQ(chassis[0], "peer-station");  // the host's record on port 2 came first
    EXPECT_EQ(chassis[1], "peer-a");
    EXPECT_EQ(chassis[2], "peer-b");
    EXPECT_EQ(ports, (std::vector<std::string>{"2", "1", "1"}));
    // lldpRemSysCapSupported as BITS (an OCTET STRING), one per row: the peers sent none.
    EXPECT_EQ(capabilities, (std::vector<Bytes>(3, Bytes{0})));
    // The peers' management address (192.168.0.20), PROFINET chassis MAC and MAU type.
    size_t mgmt = 0, mau = 0;
    for (const auto& [oid, v] : walk) {
        const std::string address = ".1.4.192.168.0.20";
        if (oid.rfind(kLldp + ".4.2.1.4.", 0) == 0 && oid.size() > address.size() &&
            oid.compare(oid.size() - address.size(), address.size(), address) == 0)
            ++mgmt;
        if (oid.rfind(kLldp + ".5.4623.1.3.1.1.4.", 0) == 0 && v.Number() == 16) ++mau;
    }
    EXPECT_EQ(mgmt, 2u);
    EXPECT_EQ(mau, 2u);
    // The walk ends after the snmp group with noSuchName.
    EXPECT_EQ(walk.back().first, "1.3.6.1.2.1.11.30.0");
    const Answer end = Ask(Message(0, "public", 0xA1, {{walk.back().first}}));
    EXPECT_EQ(end.status, 2);
}

// The PROFINET extension's period begins are the port's, as IRT planning gives them, each with its
// validity bit; without planning they read 0 and false (2).
// The TLV's capability word (bit 0 "other") and the MIB's BITS (bit 0 the first octet's top bit).
TEST(SnmpLldpCapabilities, WordAndBitsBothWays)
{
    const struct {
        uint16_t word;
        Bytes bits;
    } cases[] = {
        {0x0000, {0x00}},
        {0x0001, {0x80}},        // other
        {0x0084, {0x21}},        // bridge, station only
        {0x0014, {0x28}},        // bridge, router
        {0x0400, {0x00, 0x20}},  // two-port MAC relay, past the first octet
    };
    for (const auto& c : cases) {
        uint8_t out[2];
        const uint32_t n = snmp::CapabilitiesToBits(c.word, out);
        EXPECT_EQ(Bytes(out, out + n), c.bits) << c.word;
        EXPECT_EQ(snmp::BitsToCapabilities(c.bits.data(), uint32_t(c.bits.size())), c.word);
    }
    // Octets past the second are not LLDP capabilities; none at all is none.
    const uint8_t long3[3] = {0x80, 0x00, 0xFF};
    EXPECT_EQ(snmp::BitsToCapabilities(long3, 3), 0x0001);
    EXPECT_EQ(snmp::BitsToCapabilities(long3, 0), 0);
}

TEST_F(SnmpLldpMib, PeriodBeginsAreThePortsWithTheirValidity)
{
    auto column = [&](uint32_t c) {
        const Answer a = Ask(Message(0, "public", 0xA0, {{kLldp + ".5.3791.1.2.1." + std::to_string(c) + ".1"}}));
        EXPECT_TRUE(a.ok && a.status == 0 && a.binds.size() == 1) << c;
        return a.binds.empty() ? ~0u : uint32_t(a.binds[0].second.Number());
    };
    for (uint32_t c : {15u, 17u, 19u}) EXPECT_EQ(column(c), 0u) << c;
    for (uint32_t c : {16u, 18u, 20u}) EXPECT_EQ(column(c), 2u) << c;
    const uint32_t begins[3] = {125000, 250000, 500000};
    std::memcpy(w.port.m_adwIrPeriodBegin, begins, sizeof begins);
    w.port.m_bIrPeriodFlags = 0x5;  // red-orange and green planned
    EXPECT_EQ(column(15), 125000u);
    EXPECT_EQ(column(16), 1u);
    EXPECT_EQ(column(17), 250000u);
    EXPECT_EQ(column(18), 2u);
    EXPECT_EQ(column(19), 500000u);
    EXPECT_EQ(column(20), 1u);
}

// lldpStatsRemTablesLastChangeTime, Inserts, Deletes and Ageouts (and the port's
// lldpStatsRxPortAgeoutsTotal) follow the remote table: a manager reads the tables again when the change
// time moves, inserts less deletes is the number of rows, and a neighbour whose TTL ran out is an ageout.
TEST_F(SnmpLldpMib, RemoteTableStatisticsFollowTheRows)
{
    auto stats = [&] {
        std::vector<uint64_t> v;
        for (const char* leaf : {".2.1.0", ".2.2.0", ".2.3.0", ".2.5.0", ".2.7.1.7.1"}) {
            const Answer a = Ask(Message(0, "public", 0xA0, {{kLldp + leaf}}));
            EXPECT_TRUE(a.ok && a.status == 0 && a.binds.size() == 1) << leaf;
            v.push_back(a.binds.empty() ? ~0ull : a.binds[0].second.Number());
        }
        return v;  // last change, inserts, deletes, ageouts, port 1's ageouts
    };
    auto rows = [&] {
        size_t n = 0;
        for (const auto& [oid, v] : Walk(kLldp + ".4.1.1.5")) n += oid.rfind(kLldp + ".4.1.1.5.", 0) == 0;
        return n;
    };
    // The host's record and the two peers' frames of the fixture.
    EXPECT_EQ(stats(), (std::vector<uint64_t>{0, 3, 0, 0, 0}));
    EXPECT_EQ(rows(), 3u);

    // Each step: a frame from the peer with source 0x30 and this chassis id, or (none) the loss of
    // the first neighbour: removed (age 1) or aged out (age 0).
    const struct {
        const char* what;
        uint32_t uptime;
        const char* chassis;
        int age;
        std::vector<uint64_t> want;
        size_t rows;
        bool goodbye = false;  // the frame says TTL 0: the peer shut down, a delete but no ageout
    } steps[] = {
        {"a new peer", 500, "peer-c", 0, {500, 4, 0, 0, 0}, 4},
        {"the same frame again", 600, "peer-c", 0, {500, 4, 0, 0, 0}, 4},
        {"a peer renamed", 700, "peer-d", 0, {700, 5, 1, 0, 0}, 4},
        {"a peer removed", 900, nullptr, 1, {900, 5, 2, 0, 0}, 3},
        {"a peer aged out", 950, nullptr, 0, {950, 5, 3, 1, 1}, 2},
        {"a peer's goodbye", 980, "peer-d", 0, {980, 5, 4, 1, 1}, 1, true},
    };
    for (const auto& step : steps) {
        w.stack.m_nUptime10ms = step.uptime;
        if (step.chassis) {
            auto f = lldpworld::PeerFrame(0x30, step.chassis, "port-002");
            if (step.goodbye) {
                // The TTL's value follows the chassis and port id TLVs and its own header.
                const size_t ttl = 14 + (3 + std::strlen(step.chassis)) + (3 + std::strlen("port-002")) + 2;
                ASSERT_EQ(f[ttl - 2], 3 << 1);
                f[ttl] = f[ttl + 1] = 0;
            }
            w.port.CompareLldpNeighbour(f.data() + 14, uint32_t(f.size() - 14));
            if (step.goodbye) w.port.RemoveAgedNeighbours();
        } else {
            const int first = w.port.m_aNeighbours[0].InUse() ? 0 : 1;
            if (step.age) {
                w.port.RemoveNeighbour(uint16_t(first), 0);
            } else {
                w.port.SetNeighbourTtl(uint16_t(first), 0);
                w.port.RemoveAgedNeighbours();
            }
        }
        EXPECT_EQ(stats(), step.want) << step.what;
        EXPECT_EQ(rows(), step.rows) << step.what;
    }
}

// lldpStatsTxPortFramesTotal and lldpStatsRxPortFramesTotal are Counter32: past 65,535 frames they go
// on counting (a manager takes a smaller value for a wrap of 2^32).
TEST_F(SnmpLldpMib, PortFrameCountsAreWholeCounter32s)
{
    w.port.m_Statistics.dwLldpSent = 0x10002;
    w.port.m_Statistics.dwLldpReceived = 0xFFFFFFFF;
    const Answer a = Ask(Message(1, "public", 0xA0, {{kLldp + ".2.6.1.2.1"}, {kLldp + ".2.7.1.4.1"}}));
    ASSERT_TRUE(a.ok && a.status == 0 && a.binds.size() == 2);
    EXPECT_EQ(a.binds[0].second.Number(), 0x10002u);
    EXPECT_EQ(a.binds[1].second.Number(), 0xFFFFFFFFu);
}

TEST_F(SnmpLldpMib, NextColumnEndsARemoteColumnAndBulkAgrees)
{
    // The GetNext after a column's last row is the next column's first row.
    // The index columns 1-3 are not accessible: a walk of the table starts at column 4.
    const auto walk = Walk(kLldp + ".4.1.1.1");
    ASSERT_GE(walk.size(), 4u);
    EXPECT_EQ(walk[0].first.rfind(kLldp + ".4.1.1.4.", 0), 0u);
    EXPECT_EQ(walk[3].first.rfind(kLldp + ".4.1.1.5.", 0), 0u);
    // GetBulk in v2c from the same root gives the same OIDs and values as the GetNext walk, to the end.
    const auto next = Walk(kLldp + ".4", 1);
    std::vector<std::pair<std::string, Value>> bulk;
    std::string at = kLldp + ".4";
    for (int i = 0; i < 100 && bulk.size() < next.size(); ++i) {
        const Answer a = Ask(Bulk("public", {{at}}, 0, 10));
        if (!a.ok || a.status != 0 || a.binds.empty()) break;
        for (const auto& b : a.binds)
            if (b.second.tag != kEndOfMibView) bulk.push_back(b);
        at = a.binds.back().first;
    }
    ASSERT_EQ(bulk.size(), next.size());
    for (size_t i = 0; i < next.size(); ++i) {
        EXPECT_EQ(bulk[i].first, next[i].first);
        // Values of the LLDP MIB; mib-2's up-time and SNMP counters move with the requests.
        if (next[i].first.rfind(kLldp, 0) == 0) {
            EXPECT_EQ(bulk[i].second.raw, next[i].second.raw) << next[i].first;
        }
    }
}

TEST_F(SnmpLldpMib, WalkFramesPassTshark)
{
    portHost.sent.clear();
    Walk("1.0.8802.1.1.2");
    ASSERT_GT(portHost.sent.size(), 100u);
    const std::string path = "/tmp/kvx_snmp_lldp_" + std::to_string(getpid()) + ".pcap";
    const int rc = pcapcheck::LintFrames(path, portHost.sent);
    std::filesystem::remove(path);
    if (rc == -1) KOLVARIS_TOOL_MISSING() << "no tshark";
    EXPECT_EQ(rc, 0);
}

}  // namespace

}  // namespace pn_snmp_lldp_mib_test
