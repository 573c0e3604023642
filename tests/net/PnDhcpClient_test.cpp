// DHCP client against a scripted server on the recording ports, in virtual time: the exchange, the
// probe, lease timers, retries without end, DHCPNAKs, release and decline, and replies a hostile or
// broken server sends.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "component/PnStack.h"
#include "net/PnDcpFrame.h"
#include "net/PnDhcpClient.h"
#include "tests/net/DcpTestFixture.h"
#include "tests/net/DhcpTestServer.h"
#include "sim/MemoryView.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_dhcp_client_test {

namespace {

using dhcptest::Bytes;
using Msg = dhcptest::Sent;

constexpr uint64_t kSecond = 1000000;

class Dhcp : public dcptest::DcpFixture {
protected:
    CPnStationServer* s = nullptr;
    CPnDhcpClient* client = nullptr;
    dhcptest::CScriptedServer server;
    size_t seen = 0;
    std::vector<Msg> dhcpSent;     // every DHCP frame the device sent
    std::vector<Bytes> arpSent;     // every ARP frame
    std::vector<uint64_t> dhcpTimes;
    uint64_t now = 0;

    void Start(uint32_t lease = 3600)
    {
        server.lease = lease;
        s = Device();
        client = new (std::nothrow) CPnDhcpClient(stack.get());
        stack->m_pDhcpClient = client;
        client->SetSessionCount(1);
        ASSERT_TRUE(stack->StartDhcp(s));
        EXPECT_EQ(s->GetIpAddress(), 0u);
    }
    CPnDhcpSession& Session() { return *client->GetSession(0); }

    // One acyclic step: the client runs, the server reads and answers what was sent.
    void Step()
    {
        client->Cycle();
        auto& sent = Sent();
        while (seen < sent.size()) {
            const Bytes f = sent[seen++];
            if (f.size() >= 14 && LoadBe16(f.data() + 12) == 0x0806) {
                arpSent.push_back(f);
                continue;
            }
            const Msg m = dhcptest::Read(f);
            if (!m.dhcp) continue;
            dhcpSent.push_back(m);
            dhcpTimes.push_back(now);
            Bytes reply;
            if (server.Answer(m, &reply)) Deliver(reply);
        }
    }
    void Deliver(const Bytes& f) { stack->ClassifyFrame(0, f.data(), uint32_t(f.size()), 0); }
    void Advance(uint64_t us, uint32_t step = 100000)
    {
        for (uint64_t t = 0; t < us; t += step) {
            client->TickTimers(step);
            now += step;
            Step();
        }
    }
    uint32_t StationAddress() const { return LoadBe32(s->m_IpSuite + 4); }
    void Bind()
    {
        Step();
        Step();
        Advance(3 * kSecond);
        ASSERT_EQ(StationAddress(), server.offer);
        ASSERT_TRUE(Session().m_bBound);
        dhcpSent.clear();
        dhcpTimes.clear();
        arpSent.clear();
    }
    std::vector<uint8_t> Codes(const Msg& m) const
    {
        std::vector<uint8_t> c;
        for (const auto& o : m.options) c.push_back(o.first);
        return c;
    }
};

TEST_F(Dhcp, DiscoverRequestProbeAndBindTheLease)
{
    Start();
    Step();
    Step();
    Step();
    ASSERT_GE(dhcpSent.size(), 2u);
    const Msg& discover = dhcpSent[0];
    const Bytes mac(s->m_abMac, s->m_abMac + 6);
    EXPECT_EQ(discover.type, 1);
    EXPECT_EQ(discover.dstMac, Bytes(6, 0xFF));
    EXPECT_EQ(discover.srcIp, 0u);
    EXPECT_EQ(discover.dstIp, 0xFFFFFFFFu);
    EXPECT_EQ(discover.flags, 0x8000);
    EXPECT_EQ(discover.chaddr, mac);
    EXPECT_EQ(Codes(discover), (std::vector<uint8_t>{53, 61, 57, 55, 255}));
    Bytes clientId{1};
    clientId.insert(clientId.end(), mac.begin(), mac.end());
    EXPECT_EQ(*discover.Option(61), clientId);
    EXPECT_EQ(*discover.Option(57), (Bytes{0x02, 0x24}));
    EXPECT_EQ(*discover.Option(55), (Bytes{1, 3, 6}));

    const Msg& request = dhcpSent[1];
    EXPECT_EQ(request.type, 3);
    EXPECT_EQ(request.xid, discover.xid);
    EXPECT_EQ(request.ciaddr, 0u);
    EXPECT_EQ(Codes(request), (std::vector<uint8_t>{53, 61, 57, 55, 51, 50, 54, 255}));
    EXPECT_EQ(LoadBe32(request.Option(50)->data()), server.offer);
    EXPECT_EQ(LoadBe32(request.Option(54)->data()), server.ip);
    EXPECT_EQ(LoadBe32(request.Option(51)->data()), 3600u);

    // The offered address is probed from 0.0.0.0 before it is taken.
    ASSERT_EQ(arpSent.size(), 1u);
    const Bytes& probe = arpSent[0];
    EXPECT_EQ(Bytes(probe.begin(), probe.begin() + 6), Bytes(6, 0xFF));
    EXPECT_EQ(LoadBe16(probe.data() + 20), 1);
    EXPECT_EQ(LoadBe32(probe.data() + 28), 0u);
    EXPECT_EQ(Bytes(probe.begin() + 32, probe.begin() + 38), Bytes(6, 0));
    EXPECT_EQ(LoadBe32(probe.data() + 38), server.offer);
    EXPECT_EQ(StationAddress(), 0u);
    Advance(1900000);
    EXPECT_EQ(StationAddress(), 0u);
    Advance(200000);
    EXPECT_EQ(StationAddress(), server.offer);
    EXPECT_EQ(LoadBe32(s->m_IpSuite + 8), server.mask);
    EXPECT_EQ(LoadBe32(s->m_IpSuite + 12), server.router);
    EXPECT_NE(LoadLe32(s->m_IpSuite), 0u);  // the suite came from DHCP
}

// The ACK comes at 0 s; T1, T2 and the lease's end count from it. Renewals go unicast to the server
// and rebinds broadcast, each sent again after half the time left to T2 or to the end (at least 60 s);
// at the end the address is dropped and discovery starts again.
struct LeaseTimerCase {
    uint32_t lease;
    std::vector<double> renewals, rebinds;  // seconds after the ACK
};

class DhcpLeaseTimers : public Dhcp, public ::testing::WithParamInterface<LeaseTimerCase> {};

TEST_P(DhcpLeaseTimers, CountFromTheAckAndTheEndStartsDiscoveryAgain)
{
    const LeaseTimerCase& c = GetParam();
    Start(c.lease);
    Bind();
    server.answerRequest = false;
    server.answerDiscover = false;
    Advance((uint64_t(c.lease) - 3) * kSecond - 250000, 250000);
    EXPECT_EQ(StationAddress(), server.offer);  // up to the last moment of the lease
    ASSERT_EQ(dhcpSent.size(), c.renewals.size() + c.rebinds.size());
    for (size_t i = 0; i < dhcpSent.size(); ++i) {
        SCOPED_TRACE(i);
        const Msg& m = dhcpSent[i];
        const bool renewal = i < c.renewals.size();
        const double at = renewal ? c.renewals[i] : c.rebinds[i - c.renewals.size()];
        EXPECT_NEAR(double(dhcpTimes[i]) / kSecond, at, 0.5);  // 0.25-s steps, each wait from its send
        EXPECT_EQ(m.type, 3);
        EXPECT_EQ(m.ciaddr, server.offer);
        EXPECT_EQ(m.srcIp, renewal ? server.offer : 0u);
        EXPECT_EQ(m.dstIp, renewal ? server.ip : 0xFFFFFFFFu);
        EXPECT_EQ(m.dstMac, renewal ? Bytes(server.mac, server.mac + 6) : Bytes(6, 0xFF));
        EXPECT_EQ(m.flags, renewal ? 0 : 0x8000);
        if (renewal) {
            EXPECT_EQ(Codes(m), (std::vector<uint8_t>{53, 61, 57, 55, 51, 255}));
        }
    }
    // The lease's end: no RELEASE, the address is gone, and a DISCOVER from 0.0.0.0 asks again.
    dhcpSent.clear();
    dhcpTimes.clear();
    Advance(500000, 250000);
    EXPECT_EQ(StationAddress(), 0u);
    EXPECT_FALSE(Session().m_bBound);
    ASSERT_EQ(dhcpSent.size(), 1u);
    EXPECT_EQ(dhcpSent[0].type, 1);
    EXPECT_EQ(dhcpSent[0].srcIp, 0u);
    EXPECT_EQ(dhcpSent[0].ciaddr, 0u);
    EXPECT_NEAR(double(dhcpTimes[0]) / kSecond, c.lease, 0.25);
    // The server back: a new lease.
    server.answerRequest = true;
    server.answerDiscover = true;
    server.offer = 0xC0A80A34;
    Advance(8 * kSecond);
    EXPECT_EQ(StationAddress(), 0xC0A80A34u);
    EXPECT_TRUE(Session().m_bBound);
}

INSTANTIATE_TEST_SUITE_P(Leases, DhcpLeaseTimers,
                         ::testing::Values(LeaseTimerCase{120, {60}, {105}},
                                           LeaseTimerCase{3600,
                                                          {1800, 2475, 2812.5, 2981.25, 3065.625, 3125.625},
                                                          {3150, 3375, 3487.5, 3547.5}}));

// A renewal answered: the next T1 counts from the new ACK.
TEST_F(Dhcp, AnsweredRenewalRestartsTheLease)
{
    Start(120);
    Bind();
    Advance(58 * kSecond, 1000000);  // the renewal at 60 s is answered
    ASSERT_EQ(dhcpSent.size(), 1u);
    EXPECT_EQ(dhcpSent[0].dstIp, server.ip);
    Advance(59 * kSecond, 1000000);
    EXPECT_EQ(dhcpSent.size(), 1u);
    Advance(3 * kSecond, 1000000);
    ASSERT_EQ(dhcpSent.size(), 2u);
    EXPECT_NEAR(double(dhcpTimes[1] - dhcpTimes[0]) / kSecond, 61, 1);  // the ACK a step after the request
    EXPECT_TRUE(Session().m_bBound);
    EXPECT_EQ(StationAddress(), server.offer);
}

// Gaps between the messages of one type, in µs.
std::vector<uint64_t> Gaps(const std::vector<Msg>& sent, const std::vector<uint64_t>& times, uint8_t type)
{
    std::vector<uint64_t> at, gaps;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].type == type) at.push_back(times[i]);
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    return gaps;
}

// RFC 2131 4.1: 4 s, doubled up to 64 s, each wait a second either way at random; no server for ten
// minutes gives no end, and the server back gets its DISCOVER within the next 65 s.
TEST_F(Dhcp, DiscoverNeverGivesUpAndBacksOffToSixtyFourSeconds)
{
    Start();
    server.answerDiscover = false;
    Advance(600 * kSecond);
    const std::vector<uint64_t> gaps = Gaps(dhcpSent, dhcpTimes, 1);
    ASSERT_GE(gaps.size(), 11u);
    bool moved = false;
    for (size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t nominal = (i < 4 ? 4u << i : 64u) * kSecond;
        EXPECT_NEAR(double(gaps[i]), double(nominal), 1.1 * kSecond);
        moved = moved || gaps[i] + 150000 < nominal || gaps[i] > nominal + 150000;
    }
    EXPECT_TRUE(moved) << "every wait fell on its nominal time";
    for (const Msg& m : dhcpSent) EXPECT_EQ(m.type, 1);
    EXPECT_TRUE(Session().m_bActive);
    server.answerDiscover = true;
    Advance(70 * kSecond);
    EXPECT_EQ(StationAddress(), server.offer);
}

// Four REQUESTs for one OFFER go unanswered: discovery starts again, and a server that answers binds.
TEST_F(Dhcp, UnansweredRequestsStartDiscoveryAgain)
{
    Start();
    server.answerRequest = false;
    Advance(200 * kSecond);
    std::vector<uint8_t> types;
    for (const Msg& m : dhcpSent) types.push_back(m.type);
    ASSERT_GE(types.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(types.begin(), types.begin() + 7), (std::vector<uint8_t>{1, 3, 3, 3, 3, 1, 3}));
    server.answerRequest = true;
    Advance(70 * kSecond);
    EXPECT_EQ(StationAddress(), server.offer);
}

// A DHCPNAK to a REQUEST in REQUESTING, RENEWING or REBINDING: the address goes at once (long before the
// lease ends) and a DISCOVER from 0.0.0.0 follows in the same step; a server that then ACKs binds again.
TEST_F(Dhcp, NakDropsTheAddressAtOnceAndStartsAgain)
{
    struct Case {
        const char* name;
        bool bound;
        uint64_t silentUs;  // requests go unanswered this long before the NAKs begin
        bool renewal;       // the NAKed REQUEST is the unicast renewal (else broadcast)
    } cases[] = {
        {"requesting", false, 0, false},
        {"renewing", true, 0, true},
        {"rebinding", true, 100 * kSecond, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        seen = 0;
        now = 0;
        dhcpSent.clear();
        dhcpTimes.clear();
        arpSent.clear();
        server = dhcptest::CScriptedServer{};
        Start(120);
        if (c.bound) Bind();
        server.answerRequest = false;
        Advance(c.silentUs);
        if (c.bound) {
            ASSERT_EQ(StationAddress(), server.offer);
        }
        server.nakRequest = true;
        const size_t before = dhcpSent.size();
        auto discoverAfterNak = [&] {
            for (size_t i = before + 1; i < dhcpSent.size(); ++i)
                if (dhcpSent[i].type == 1 && dhcpSent[i - 1].type == 3) return i;
            return size_t(0);
        };
        for (int n = 0; n < 1200 && !discoverAfterNak(); ++n) Advance(100000);
        const size_t d = discoverAfterNak();
        ASSERT_NE(d, 0u);
        const Msg& naked = dhcpSent[d - 1];
        EXPECT_EQ(naked.ciaddr, c.bound ? server.offer : 0u);
        EXPECT_EQ(naked.dstIp, c.renewal ? server.ip : 0xFFFFFFFFu);
        EXPECT_LE(dhcpTimes[d] - dhcpTimes[d - 1], 100000u);  // the step the NAK came in
        if (c.bound) {
            EXPECT_LT(dhcpTimes[d], 119 * kSecond);  // the lease still ran
        }
        EXPECT_EQ(dhcpSent[d].srcIp, 0u);
        EXPECT_EQ(dhcpSent[d].ciaddr, 0u);
        EXPECT_EQ(StationAddress(), 0u);
        EXPECT_FALSE(Session().m_bBound);
        EXPECT_EQ(client->m_nNaks, 1u);
        server.nakRequest = false;
        server.answerRequest = true;
        server.offer = 0xC0A80A35;
        Advance(5 * kSecond);
        EXPECT_EQ(StationAddress(), 0xC0A80A35u);
    }
}

// NAKs out of turn change nothing: while bound and waiting for T1, and while discovering.
TEST_F(Dhcp, NakOutOfTurnIsIgnored)
{
    Start();
    Bind();
    dhcptest::Reply r;
    r.type = 6;
    r.xid = Session().m_dwXid;
    r.chaddr.assign(s->m_abMac, s->m_abMac + 6);
    r.options = {53, 1, 6, 255};
    Deliver(server.Build(r));
    Advance(kSecond);
    EXPECT_EQ(StationAddress(), server.offer);
    EXPECT_TRUE(Session().m_bBound);
    EXPECT_EQ(client->m_nNaks, 0u);
    EXPECT_TRUE(dhcpSent.empty());
}

// A server that NAKs every REQUEST: the first NAK starts again at once, the following ones after the
// backoff (4 s doubling to 64 s); a lease bound in between makes the next NAK start at once again.
TEST_F(Dhcp, RepeatedNaksBackOff)
{
    Start(120);
    server.nakRequest = true;
    Advance(200 * kSecond);
    const std::vector<uint64_t> gaps = Gaps(dhcpSent, dhcpTimes, 1);
    ASSERT_GE(gaps.size(), 6u);
    const double nominal[] = {0, 4, 8, 16, 32, 64};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Each gap holds the DISCOVER's own step and the REQUEST's.
        EXPECT_NEAR(double(gaps[i]) / kSecond, nominal[i] + 0.2, i == 0 ? 0.05 : 1.1);
    }
    EXPECT_EQ(StationAddress(), 0u);
    EXPECT_TRUE(arpSent.empty());

    server.nakRequest = false;
    Advance(70 * kSecond);
    ASSERT_EQ(StationAddress(), server.offer);
    server.nakRequest = true;
    dhcpSent.clear();
    dhcpTimes.clear();
    Advance(125 * kSecond);  // the renewal at T1 is NAKed
    ASSERT_GE(dhcpSent.size(), 2u);
    EXPECT_EQ(dhcpSent[0].type, 3);
    EXPECT_EQ(dhcpSent[1].type, 1);
    EXPECT_LE(dhcpTimes[1] - dhcpTimes[0], 100000u);
}

TEST_F(Dhcp, InfiniteLeaseIsNeverRenewed)
{
    Start(0xFFFFFFFF);
    Bind();
    for (int h = 0; h < 24 * 30; ++h) {
        client->TickTimers(3600u * 1000000u);
        Step();
    }
    EXPECT_TRUE(dhcpSent.empty());
    EXPECT_TRUE(Session().m_bBound);
}

TEST_F(Dhcp, ConflictOnTheProbeDeclinesAndStartsOverAfterTenSeconds)
{
    Start();
    Step();
    Step();
    Step();
    ASSERT_EQ(arpSent.size(), 1u);
    // Another host answers for the offered address.
    Bytes reply(42, 0);
    std::memcpy(reply.data(), s->m_abMac, 6);
    const uint8_t holder[6] = {0x02, 0x99, 0, 0, 0, 1};
    std::memcpy(reply.data() + 6, holder, 6);
    StoreBe16(reply.data() + 12, 0x0806);
    const Bytes arpHead{0, 1, 8, 0, 6, 4, 0, 2};
    std::copy(arpHead.begin(), arpHead.end(), reply.begin() + 14);
    std::memcpy(reply.data() + 22, holder, 6);
    StoreBe32(reply.data() + 28, server.offer);
    std::memcpy(reply.data() + 32, s->m_abMac, 6);
    Deliver(reply);
    Advance(2100000);
    EXPECT_EQ(StationAddress(), 0u);
    ASSERT_EQ(dhcpSent.size(), 3u);
    const Msg& decline = dhcpSent[2];
    EXPECT_EQ(decline.type, 4);
    EXPECT_EQ(decline.srcIp, 0u);
    EXPECT_EQ(decline.dstMac, Bytes(6, 0xFF));
    EXPECT_EQ(LoadBe32(decline.Option(50)->data()), server.offer);
    EXPECT_EQ(LoadBe32(decline.Option(54)->data()), server.ip);
    server.offer = 0xC0A80A33;
    const uint64_t declinedAt = dhcpTimes[2];
    Advance(14 * kSecond);
    ASSERT_GE(dhcpSent.size(), 4u);
    EXPECT_EQ(dhcpSent[3].type, 1);
    EXPECT_GE(dhcpTimes[3] - declinedAt, 10 * kSecond);
    EXPECT_EQ(StationAddress(), 0xC0A80A33u);
}

TEST_F(Dhcp, ReleaseOnStopAndOnAStaticSuite)
{
    Start();
    Bind();
    client->Stop(0xFFFF);
    ASSERT_EQ(dhcpSent.size(), 0u);  // sent, read on the next step
    Step();
    ASSERT_EQ(dhcpSent.size(), 1u);
    const Msg& release = dhcpSent[0];
    EXPECT_EQ(release.type, 7);
    EXPECT_EQ(release.dstMac, Bytes(server.mac, server.mac + 6));
    EXPECT_EQ(release.ciaddr, server.offer);
    EXPECT_EQ(release.srcIp, server.offer);
    EXPECT_EQ(LoadBe32(release.Option(54)->data()), server.ip);
    EXPECT_EQ(release.Option(50), nullptr);  // dnsmasq ignores a RELEASE that requests an address
    EXPECT_EQ(StationAddress(), 0u);  // the address is given back

    // A static suite set while bound: released, and the station keeps what was set.
    client->Start(0);
    dhcpSent.clear();
    Bind();
    const uint8_t fixed[12] = {10, 0, 0, 5, 255, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(s->SetIpSuite(fixed, 0, 0), 1u);
    Step();
    ASSERT_EQ(dhcpSent.size(), 1u);
    EXPECT_EQ(dhcpSent[0].type, 7);
    EXPECT_FALSE(Session().m_bActive);
    EXPECT_EQ(StationAddress(), 0x0A000005u);
}

TEST_F(Dhcp, HostileRepliesAreIgnored)
{
    using dhcptest::Reply;
    auto dropOption = [](Bytes& o, uint8_t code) {
        for (size_t i = 0; i + 1 < o.size() && o[i] != 255; i += 2 + o[i + 1])
            if (o[i] == code) {
                o.erase(o.begin() + long(i), o.begin() + long(i) + 2 + o[i + 1]);
                return;
            }
    };
    auto setOption = [](Bytes& o, uint8_t code, const Bytes& value) {
        for (size_t i = 0; i + 1 < o.size() && o[i] != 255; i += 2 + o[i + 1])
            if (o[i] == code) {
                o.erase(o.begin() + long(i), o.begin() + long(i) + 2 + o[i + 1]);
                Bytes add{code, uint8_t(value.size())};
                add.insert(add.end(), value.begin(), value.end());
                o.insert(o.begin() + long(i), add.begin(), add.end());
                return;
            }
    };
    struct Case {
        const char* name;
        uint8_t on;  // 2 spoils the OFFER, 5 the ACK
        std::function<void(Reply&)> spoil;
    };
    const Case cases[] = {
        {"no end option, lease last", 2,
         [&](Reply& r) {
             dropOption(r.options, 51);
             r.options.pop_back();
             r.options.insert(r.options.end(), {51, 4, 0, 0});  // runs past the datagram
         }},
        {"option 53 of length 2", 2, [&](Reply& r) { setOption(r.options, 53, {2, 0}); }},
        {"foreign xid", 2, [](Reply& r) { r.xid ^= 1; }},
        {"foreign chaddr", 2, [](Reply& r) { r.chaddr[5] ^= 1; }},
        {"lease 0", 2, [&](Reply& r) { setOption(r.options, 51, {0, 0, 0, 0}); }},
        {"no lease", 2, [&](Reply& r) { dropOption(r.options, 51); }},
        {"truncated options", 2, [](Reply& r) { r.options = {53, 1, 2, 51, 200, 0, 0}; }},
        {"mask not contiguous", 5, [&](Reply& r) { setOption(r.options, 1, {255, 0, 255, 0}); }},
        {"router outside the subnet", 5, [&](Reply& r) { setOption(r.options, 3, {10, 1, 1, 1}); }},
        {"address 0", 5, [](Reply& r) { r.yiaddr = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        seen = 0;
        dhcpSent.clear();
        arpSent.clear();
        server.spoil = [&](Reply& r) {
            if (r.type == c.on) c.spoil(r);
        };
        Start();
        Advance(3 * kSecond);
        EXPECT_EQ(StationAddress(), 0u);
        EXPECT_FALSE(Session().m_bBound);
        if (c.on == 2) {
            ASSERT_FALSE(dhcpSent.empty());
            for (const Msg& m : dhcpSent) EXPECT_EQ(m.type, 1);
        }
        EXPECT_TRUE(arpSent.empty());
    }
}

TEST_F(Dhcp, FindOptionStaysWithinItsBounds)
{
    uint8_t v[4] = {};
    const uint8_t noEnd[] = {0, 0, 53, 1, 5, 51, 4, 0, 0, 0x0E, 0x10};
    EXPECT_EQ(FindDhcpOption(noEnd, sizeof noEnd, 51, v, 4), 1u);
    EXPECT_EQ(LoadBe32(v), 3600u);
    EXPECT_EQ(FindDhcpOption(noEnd, sizeof noEnd, 54, v, 4), 0u);
    EXPECT_EQ(FindDhcpOption(noEnd, sizeof noEnd - 1, 51, v, 4), 0u);  // value cut off
    const uint8_t lengthOnly[] = {53};
    EXPECT_EQ(FindDhcpOption(lengthOnly, 1, 53, v, 1), 0u);
    const uint8_t afterEnd[] = {255, 53, 1, 5};
    EXPECT_EQ(FindDhcpOption(afterEnd, sizeof afterEnd, 53, v, 1), 0u);
}

TEST_F(Dhcp, TooLongOrForeignFramesAreNotTaken)
{
    Start();
    Bytes big(1600, 0);
    StoreBe16(big.data() + 12, 0x0800);
    big[14] = 0x45;
    big[23] = 17;
    StoreBe16(big.data() + 36, 68);
    EXPECT_EQ(client->FilterFrame(big.data(), uint32_t(big.size()), 0, 0), 1u);
    EXPECT_EQ(client->m_nTooLong, 1u);
    StoreBe16(big.data() + 36, 69);
    EXPECT_EQ(client->FilterFrame(big.data(), 300, 0, 0), 1u);
    // Behind a VLAN tag the reply is taken and read untagged.
    server.spoil = nullptr;
    Step();
    Bytes offer;
    ASSERT_TRUE(server.Answer(dhcpSent[0], &offer));
    Bytes tagged(offer.begin(), offer.begin() + 12);
    tagged.insert(tagged.end(), {0x81, 0x00, 0x00, 0x00});
    tagged.insert(tagged.end(), offer.begin() + 12, offer.end());
    EXPECT_EQ(client->FilterFrame(tagged.data(), uint32_t(tagged.size()), 0, 0), 0u);
    Step();
    EXPECT_EQ(LoadBe32(reinterpret_cast<const uint8_t*>(&Session().m_dwAddress)), server.offer);
    EXPECT_EQ(dhcpSent.back().type, 3);
}

TEST_F(Dhcp, DcpSetOfOptionThreeStartsDhcp)
{
    s = Device();
    client = new (std::nothrow) CPnDhcpClient(stack.get());
    stack->m_pDhcpClient = client;
    client->SetSessionCount(1);
    const uint8_t* mac = s->m_abMac;
    const Bytes f = dcptest::Request(mac, dcptest::kController, kPnDcpFrameIdGetSet, kPnDcpServiceSet,
                                     dcptest::Block(3, 1, {0, 0}));
    s->HandleDcpSetRequest(f.data(), uint32_t(f.size()), 0);
    ASSERT_FALSE(Sent().empty());
    const auto results = SetResults(Sent().back());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, 0);
    EXPECT_TRUE(Session().m_bActive);
    EXPECT_EQ(Session().m_pStation, s);
    EXPECT_NE(stack->m_dwModeFlags & kPnModeDhcpRunning, 0u);
    EXPECT_EQ(StationAddress(), 0u);
    seen = Sent().size();
    Step();
    Step();
    ASSERT_EQ(dhcpSent.size(), 2u);
    EXPECT_EQ(dhcpSent[0].type, 1);
}

TEST_F(Dhcp, LinkLossStopsAndLinkReturnStartsOver)
{
    Start();
    Bind();
    client->OnPortStateChange(0, 0);
    client->OnPortStateChange(1, 0);
    EXPECT_EQ(Session().m_wState, kDhcpStateStopped);
    Advance(5 * kSecond);
    EXPECT_TRUE(dhcpSent.empty());
    client->OnPortStateChange(0, 0);
    Step();
    ASSERT_FALSE(dhcpSent.empty());
    EXPECT_EQ(dhcpSent[0].type, 1);
}

// The address switch of device hardware, read from the host at start: 0x200 starts DHCP, a station
// number gives a fixed suite and a name switch leaves the address alone; DHCP never runs on.
TEST_F(Dhcp, AddressSwitchOfTheHostStartsDhcp)
{
    s = Device();
    client = new (std::nothrow) CPnDhcpClient(stack.get());
    stack->m_pDhcpClient = client;
    client->SetSessionCount(1);
    stack->m_dwModeFlags |= kPnModeHardware;
    const uint8_t old[12] = {10, 0, 0, 9, 255, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        uint16_t word;
        bool dhcp;
        uint32_t address;
    } cases[] = {{0x005, false, 0xAC101105}, {0x305, false, 0x0A000009}, {0x200, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_EQ(s->SetIpSuite(old, 0, 0), 1u);
        host.switchWord = c.word;
        ASSERT_EQ(stack->ApplyHardwareModel(), 0u);
        EXPECT_EQ(Session().m_bActive, c.dhcp);
        EXPECT_EQ(StationAddress(), c.address);
        seen = Sent().size();
        dhcpSent.clear();
        Step();
        ASSERT_EQ(dhcpSent.size(), c.dhcp ? 1u : 0u);
        if (c.dhcp) {
            EXPECT_EQ(dhcpSent[0].type, 1);
        }
    }
}

TEST_F(Dhcp, ResetToFactoryWhileDhcpRunsAsksAgain)
{
    Start();
    Bind();
    s->ResetToFactory(0);
    EXPECT_EQ(StationAddress(), 0u);
    EXPECT_TRUE(Session().m_bActive);
    Step();
    ASSERT_FALSE(dhcpSent.empty());
    EXPECT_EQ(dhcpSent.back().type, 1);
    Advance(3 * kSecond);
    EXPECT_EQ(StationAddress(), server.offer);
}

// Every allocation of the client and its sessions in turn fails: what was made works as far as it
// goes, DHCP still runs where its session exists, and nothing leaks (the fixture counts blocks).
TEST_F(Dhcp, AllocationFailureSweepOverClientAndSessions)
{
    s = Device();
    uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        bool fired;
        {
            sim::CFailNthAllocation fail(n);
            client = new (std::nothrow) CPnDhcpClient(stack.get());
            if (client) client->SetSessionCount(3);
            fired = fail.Fired();
        }
        if (!client) continue;
        stack->m_pDhcpClient = client;
        stack->StartDhcp(s);
        seen = Sent().size();
        dhcpSent.clear();
        Advance(3 * kSecond);
        const bool whole = client->GetSession(0) && client->m_pReceive && client->m_pFree;
        if (whole) {
            EXPECT_EQ(StationAddress(), server.offer);
        }
        client->Stop(0xFFFF);
        Step();
        stack->m_pDhcpClient = nullptr;
        delete client;
        client = nullptr;
        if (!fired) break;
    }
    EXPECT_GT(n, 50u);  // the rings' buffers too
}

class ArpProbe : public dcptest::DcpFixture {};

TEST_F(ArpProbe, BroadcastFromAddressZeroOnTheRingPortWhenTheRingAllows)
{
    CPnStationServer* s = Device({}, 2);
    const uint32_t target = 0x0B00A8C0;  // 192.168.0.11 in network order
    s->SendArpRequest(s->m_abMac, target);
    for (uint32_t port = 0; port < 2; ++port) {
        ASSERT_EQ(Sent(port).size(), 1u);
        const Bytes& f = Sent(port)[0];
        ASSERT_GE(f.size(), 42u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF));
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(s->m_abMac, s->m_abMac + 6));
        EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 22), (Bytes{0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1}));
        EXPECT_EQ(LoadBe32(f.data() + 28), 0u);  // no host takes it as an announcement
        EXPECT_EQ(Bytes(f.begin() + 32, f.begin() + 38), Bytes(6, 0xFF));
        EXPECT_EQ(Bytes(f.begin() + 38, f.begin() + 42), (Bytes{192, 168, 0, 11}));
    }
    EXPECT_EQ(s->m_nArpRequestsSent, 1u);
    EXPECT_EQ(s->m_bArpProbePending, 1u);

    stack->m_nMrpRole = 2;
    stack->m_nMrpState = 5;
    stack->m_anMrpRingPort[0] = 1;
    s->SendArpRequest(s->m_abMac, target);
    EXPECT_EQ(Sent(0).size(), 1u);
    EXPECT_EQ(Sent(1).size(), 2u);
    stack->m_nMrpState = 4;
    s->SendArpRequest(s->m_abMac, target);
    EXPECT_EQ(Sent(0).size(), 2u);
}

TEST_F(ArpProbe, RepliesCountEachChangeOfTheAnsweringMac)
{
    CPnStationServer* s = Device();
    const uint8_t a[6] = {0x02, 0, 0, 0, 0, 0xA};
    const uint8_t b[6] = {0x02, 0, 0, 0, 0, 0xB};
    EXPECT_EQ(stack->HandleArpReply(s, a), 0u);  // no probe pending
    s->SendArpRequest(s->m_abMac, 0x0A00A8C0);
    struct Step {
        const uint8_t* mac;
        uint8_t changes;
    } steps[] = {{a, 1}, {a, 1}, {b, 2}, {a, 3}};
    for (const Step& st : steps) {
        EXPECT_EQ(stack->HandleArpReply(s, st.mac), 1u);
        EXPECT_EQ(s->m_nArpChanges, st.changes);
        EXPECT_EQ(Bytes(s->m_abArpLastMac, s->m_abArpLastMac + 6), Bytes(st.mac, st.mac + 6));
    }
    // A new probe counts afresh.
    s->SendArpRequest(s->m_abMac, 0x0A00A8C0);
    EXPECT_EQ(s->m_nArpChanges, 0);
}

int TsharkCount(const std::string& path, const std::string& filter)
{
    const std::string cmd = "tshark -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -r " + path + " -Y '" +
                            filter + "' -T fields -e frame.number 2>/dev/null | wc -l";
    int n = -1;
    FILE* f = popen(cmd.c_str(), "r");
    if (f && std::fscanf(f, "%d", &n) != 1) n = -1;
    if (f) pclose(f);
    return n;
}

TEST_F(Dhcp, EveryFrameDissectsCleanlyInTshark)
{
    if (pcapcheck::PcapLint().empty() || !std::filesystem::exists("/usr/bin/tshark")) KOLVARIS_TOOL_MISSING() << "no tshark";
    Start();
    Bind();                                // DISCOVER, REQUEST, probe
    Advance(1800 * kSecond, 1000000);      // renewal, answered, probe
    server.answerRequest = false;
    Advance(3135 * kSecond, 1000000);      // renewals unanswered, the last 25 s before T2
    server.answerRequest = true;
    Advance(70 * kSecond, 1000000);        // the rebind at T2, answered
    client->Stop(0xFFFF);                  // RELEASE
    Step();
    std::vector<Bytes> capture(Sent().begin(), Sent().end());
    const std::string path = ::testing::TempDir() + "/dhcp_client_" + std::to_string(getpid()) + ".pcap";
    pcapcheck::WritePcap(path, capture);
    EXPECT_EQ(std::system((pcapcheck::PcapLint() + " " + path + " >/dev/null").c_str()), 0) << path;
    EXPECT_EQ(TsharkCount(path, "_ws.malformed || _ws.expert.severity >= \"warning\""), 0);
    EXPECT_EQ(TsharkCount(path, "ip.checksum.status != 1 || udp.checksum.status != 1"), 0);
    EXPECT_GE(TsharkCount(path, "dhcp.option.dhcp == 1"), 1);
    EXPECT_GE(TsharkCount(path, "dhcp.option.dhcp == 3 && dhcp.flags.bc == 0 && dhcp.ip.client != 0.0.0.0"), 1);
    EXPECT_GE(TsharkCount(path, "dhcp.option.dhcp == 3 && dhcp.flags.bc == 1 && dhcp.ip.client != 0.0.0.0"), 1);
    EXPECT_EQ(TsharkCount(path, "dhcp.option.dhcp == 7"), 1);
    EXPECT_GE(TsharkCount(path, "arp.opcode == 1 && arp.src.proto_ipv4 == 0.0.0.0"), 2);
    std::filesystem::remove(path);
}

}  // namespace

}  // namespace pn_dhcp_client_test
