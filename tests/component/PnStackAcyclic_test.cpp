// The acyclic cycle's drain: ARP and echo answers byte by byte (and as tshark reads them), the length
// and checksum checks of IPv4, the per-cycle bounds of the small and DCP rings, RTA-ERR, and storms of
// every frame class that must neither grow memory nor starve the cyclic evaluation.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include "sim/MemoryView.h"
#include "sim/PcapTap.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_acyclic_test {

namespace {

using namespace rxtest;
using namespace pcapcheck;

class AcyclicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live = sim::LiveAllocations();
        h.Setup(kPnRoleDevice, 2, 1);
    }
    void TearDown() override
    {
        h.Teardown();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }
    // Classifies, runs one acyclic cycle and returns what port 0 sent.
    std::vector<Bytes> Exchange(const Bytes& f)
    {
        h.Sent(0).clear();
        EXPECT_EQ(Classify(*h.stack, f), 0u);
        h.stack->RunAcyclicCycle();
        return h.Sent(0);
    }
    CReceiveHarness h;
    uint64_t m_live = 0;
};

TEST_F(AcyclicTest, ArpAndEchoAnswersByteByByte)
{
    const Mac s1 = StationMac(1);
    const auto ip1 = StationIp(1);
    const Bytes arp = ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, ip1);
    std::vector<Bytes> sent = Exchange(arp);
    ASSERT_EQ(sent.size(), 1u);
    Bytes want = ArpFrame(kPeerMac, 2, s1, ip1, kPeerIp);
    std::memcpy(want.data() + 32, kPeerMac.data(), 6);  // target hardware address: the requester
    EXPECT_EQ(sent[0], want);
    EXPECT_EQ(h.stack->GetReceiveState(h.Station(1))->nArpReplies, 1u);

    const Bytes data = {'k', 'o', 'l', 'v', 'a', 'r', 'i', 's', 0, 1, 2, 3, 4};  // odd length
    const Bytes echo = EchoRequest(s1, ip1, 0x4242, 7, data);
    sent = Exchange(echo);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes r = sent[0];
    ASSERT_EQ(r.size(), echo.size());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), Bytes(kPeerMac.begin(), kPeerMac.end()));
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 12), Bytes(s1.begin(), s1.end()));
    EXPECT_EQ(Bytes(r.begin() + 26, r.begin() + 30), Bytes(ip1.begin(), ip1.end()));
    EXPECT_EQ(Bytes(r.begin() + 30, r.begin() + 34), Bytes(kPeerIp.begin(), kPeerIp.end()));
    EXPECT_EQ(r[34], 0);                 // echo reply
    EXPECT_EQ(LoadBe16(&r[18]), 0u);     // the station's first IP identification
    EXPECT_EQ(InetSum(&r[14], 20), 0u);  // header checksum
    EXPECT_EQ(InetSum(&r[34], r.size() - 34), 0u);
    EXPECT_EQ(Bytes(r.begin() + 38, r.end()), Bytes(echo.begin() + 38, echo.end()));  // id, seq, data
    sent = Exchange(echo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(LoadBe16(&sent[0][18]), 1u);

    // The answers as tshark dissects them, checksums included.
    const std::string lint = PcapLint();
    if (lint.empty() || std::system("command -v tshark >/dev/null 2>&1") != 0) {
        KOLVARIS_TOOL_MISSING() << "no tshark";
    }
    const std::string path = ::testing::TempDir() + "receive_answers_" + std::to_string(getpid()) + ".pcap";
    sim::CSimPcapTap tap;
    ASSERT_TRUE(tap.Open(path)) << tap.Error();
    uint64_t t = 132000000000000000ull;
    for (const Bytes& f : {arp, want, echo, r, sent[0]}) {
        Bytes padded = f;
        if (padded.size() < 60) padded.resize(60, 0);
        tap.Record(padded.data(), padded.size(), t += 10000);
    }
    tap.Close();
    EXPECT_EQ(std::system(("bash '" + lint + "' '" + path + "' >/dev/null").c_str()), 0);
    std::filesystem::remove(path);
}

// Lengths from the wire are checked against what was received; nothing is answered past it.
TEST_F(AcyclicTest, IpLengthsThatDoNotFitAreDropped)
{
    const Mac s0 = StationMac(0);
    const auto ip0 = StationIp(0);
    struct Case {
        const char* name;
        size_t at;
        uint16_t value;
    } cases[] = {
        {"ip total length past the frame", 16, 20 + 8 + 13 + 1},
        {"ip total length below the header", 16, 19},
        {"udp length past the ip datagram", 38, 8 + 4 + 1},
        {"udp length below its header", 38, 7},
    };
    for (const Case& c : cases) {
        Bytes f = c.at == 38 ? UdpFrame(s0, ip0, 1000, 34964, Bytes(4)) : EchoRequest(s0, ip0, 1, 1, Bytes(13));
        Put16(f, c.at, c.value);
        if (c.at == 16) {  // keep the header checksum right, so only the length is wrong
            Put16(f, 24, 0);
            Put16(f, 24, InetSum(&f[14], 20));
        }
        const uint32_t before = h.stack->m_RxCounters.nMalformedIp;
        EXPECT_TRUE(Exchange(f).empty()) << c.name;
        EXPECT_EQ(h.stack->m_RxCounters.nMalformedIp, before + 1) << c.name;
    }
    // An echo padded by the Ethernet minimum is answered with its IP length only.
    Bytes small = EchoRequest(s0, ip0, 1, 1, Bytes(2));
    small.resize(60, 0);
    std::vector<Bytes> sent = Exchange(small);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 14u + 20 + 8 + 2);
    // A UDP datagram without checksum is accepted (and handed to RPC, which takes nothing yet).
    const uint32_t rpc = h.stack->m_RxCounters.nRpcUnhandled;
    Exchange(UdpFrame(s0, ip0, 1000, 34964, Bytes(80), false));
    EXPECT_EQ(h.stack->m_RxCounters.nRpcUnhandled, rpc + 1);
    EXPECT_EQ(h.stack->m_RxCounters.nChecksumFailed, 0u);
}

TEST_F(AcyclicTest, EchoChecksumZeroIsAnsweredWhenCorrect)
{
    const Mac s0 = StationMac(0);
    const auto ip0 = StationIp(0);
    // type 8 + data word 0xF7FF sum to 0xFFFF: the correct checksum is 0x0000.
    Bytes f = EchoRequest(s0, ip0, 0, 0, {0xF7, 0xFF});
    ASSERT_EQ(LoadBe16(&f[36]), 0u);
    EXPECT_EQ(Exchange(f).size(), 1u);
    f[43] = 0xFE;  // the same zero checksum over other data is wrong
    EXPECT_TRUE(Exchange(f).empty());
    EXPECT_EQ(h.stack->m_RxCounters.nChecksumFailed, 1u);
    // An echo to an address that is not the station's, and an ARP for another host, get no answer.
    EXPECT_EQ(Classify(*h.stack, EchoRequest(s0, {10, 1, 1, 1}, 0, 0, {})), 1u);
    EXPECT_EQ(Classify(*h.stack, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 1, 1, 1})), 1u);
    h.stack->RunAcyclicCycle();
    EXPECT_TRUE(h.Sent(0).empty());
}

// Ten LLDP frames take three cycles (four each); PTCP frames among them all go in the first.
TEST_F(AcyclicTest, SmallRingHandlesFourLldpFramesPerCycle)
{
    h.stack->SetReceiveLimits(0);
    h.stack->m_dwModeFlags |= kPnModeHardwarePorts;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Classify(*h.stack, LldpFrame(kPeerMac)), 0u);
        if (i == 1 || i == 3) {
            ASSERT_EQ(Classify(*h.stack, RtFrame(kBroadcast, kPeerMac, uint16_t(0xFF40 + i), 60)), 0u);
        }
    }
    CRxPort* port = h.Port(0);
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(port->m_Statistics.dwLldpReceived, 4u);
    EXPECT_EQ(port->ptcp, (std::vector<uint16_t>{0xFF41, 0xFF43}));
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(port->m_Statistics.dwLldpReceived, 8u);
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(port->m_Statistics.dwLldpReceived, 10u);
    EXPECT_EQ(h.stack->m_pSmallFree->Count(), kPnSmallRingCapacity);
}

// The 50th LLDP frame holds LLDP until the cycle lowers the count; the release holds DCP for 500 ms,
// and while DCP is held queued DCP frames are discarded, their stations' pending marks cleared.
TEST_F(AcyclicTest, LldpAndDcpHolds)
{
    CPnStack& s = *h.stack;
    for (int i = 0; i < 50; ++i) {
        Mac src = kPeerMac;
        src[5] = uint8_t(i);
        ASSERT_EQ(Classify(s, LldpFrame(src)), 0u);
    }
    EXPECT_EQ(s.m_bLimiterHolds & kPnHoldLldp, kPnHoldLldp);
    EXPECT_EQ(Classify(s, LldpFrame(kPeerMac)), 0u);
    EXPECT_EQ(s.m_LimiterDrops.nLldp, 1u);
    for (int cycle = 0; cycle < 12 && (s.m_bLimiterHolds & kPnHoldLldp); ++cycle) s.RunAcyclicCycle();
    EXPECT_EQ(s.m_bLimiterHolds & kPnHoldLldp, 0);
    EXPECT_EQ(s.m_nDcpHoldTimer, 500000);

    ASSERT_EQ(Classify(s, DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0)), 0u);
    ASSERT_TRUE(h.Station(0)->m_Dcp.IsRequestPending());
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Classify(s, DcpFrame(kBroadcast, kPeerMac, 0xFEFE, 5, 0)), 0u);
    s.RunAcyclicCycle();
    EXPECT_EQ(s.m_pDcpReady->Count(), 0);
    EXPECT_EQ(s.m_RxCounters.nDcpHeld, 7u);
    EXPECT_FALSE(h.Station(0)->m_Dcp.IsRequestPending());
}

// Where DCP requests go that a burst leaves unanswered: LLDP frames of 200 neighbours hold LLDP, and
// the hold's end holds DCP for 500 ms, in which an Identify is discarded; the next one after it is taken.
// A second Get of one requester within the cycle of its first meets the first's pending mark.
TEST_F(AcyclicTest, RequestsAfterBurstsMeetTheHoldsAndThePendingMark)
{
    CPnStack& s = *h.stack;
    const uint32_t cycleUs = s.m_nCycleTimeUs ? s.m_nCycleTimeUs : 1000;
    auto cycles = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            s.TickTimers();
            s.RunAcyclicCycle();
        }
    };
    for (int i = 0; i < 200; ++i) {
        Mac src = kPeerMac;
        src[4] = uint8_t(i >> 8);
        src[5] = uint8_t(i);
        Classify(s, LldpFrame(src));
    }
    uint32_t waited = 0;
    while ((s.m_bLimiterHolds & kPnHoldLldp) && waited < 1000) cycles(1), ++waited;
    ASSERT_EQ(s.m_bLimiterHolds & kPnHoldLldp, 0);
    const Bytes identify = DcpFrame(kBroadcast, kPeerMac, 0xFEFE, 5, 0);
    ASSERT_EQ(Classify(s, identify), 0u);
    const uint32_t held = s.m_RxCounters.nDcpHeld;
    cycles(1);
    EXPECT_EQ(s.m_RxCounters.nDcpHeld, held + 1) << "discarded by the DCP hold";
    cycles(500000 / cycleUs);
    ASSERT_EQ(Classify(s, identify), 0u);
    cycles(1);
    EXPECT_EQ(s.m_RxCounters.nDcpHeld, held + 1) << "taken once the hold ran out";

    const Bytes get = DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0);
    ASSERT_EQ(Classify(s, get), 0u);
    ASSERT_EQ(Classify(s, get), 0u);
    EXPECT_EQ(s.m_pDcpReady->Count(), 1) << "the second waits for no answer: the first is pending";
    cycles(1);
    ASSERT_EQ(Classify(s, get), 0u);
    EXPECT_EQ(s.m_pDcpReady->Count(), 1) << "a Get in the next cycle is taken";
}

// Gets refused while one is pending raise the DCP count; the next drain lowers it again, so DCP is held
// only while a flood lasts: after a burst, after pairs of Gets over many cycles, and after frames
// discarded during a hold.
TEST_F(AcyclicTest, RefusedAndDiscardedDcpFramesDoNotHoldDcpForEver)
{
    CPnStack& s = *h.stack;
    const Bytes get = DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0);
    const Bytes identify = DcpFrame(kBroadcast, kPeerMac, 0xFEFE, 5, 0);
    auto identifyQueued = [&] {
        const int before = s.m_pDcpReady->Count();
        return Classify(s, identify) == 0u && s.m_pDcpReady->Count() == before + 1;
    };
    auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            s.TickTimers();
            s.RunAcyclicCycle();
        }
    };

    for (int i = 0; i < 150; ++i) ASSERT_EQ(Classify(s, get), 0u);
    EXPECT_GE(s.m_LimiterDrops.nDcp, 1u) << "the burst met the limit while it lasted";
    settle();
    EXPECT_EQ(s.m_nDcpCount, 0u);
    EXPECT_EQ(s.m_bLimiterHolds & kPnHoldDcp, 0);
    EXPECT_TRUE(identifyQueued());
    settle();

    for (int pair = 0; pair < 300; ++pair) {
        ASSERT_EQ(Classify(s, get), 0u);
        ASSERT_EQ(Classify(s, get), 0u);
        settle();
    }
    EXPECT_EQ(s.m_nDcpCount, 0u);
    EXPECT_EQ(s.m_bLimiterHolds & kPnHoldDcp, 0);
    EXPECT_TRUE(identifyQueued());
    settle();

    // Frames queued while the hold timer runs are discarded, and their counts go with them.
    s.m_nDcpHoldTimer = 500000;
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(identifyQueued()) << i;
    s.RunAcyclicCycle();
    EXPECT_EQ(s.m_nDcpCount, 0u);
    s.m_nDcpHoldTimer = 0;
    EXPECT_TRUE(identifyQueued());
}

// A DCP request that no handler takes does not leave its station's pending mark behind.
TEST_F(AcyclicTest, DcpPendingMarkClearedWhenNotHandled)
{
    CPnStack& s = *h.stack;
    const Bytes shortGet = DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0, 26);
    ASSERT_EQ(Classify(s, shortGet), 0u);
    ASSERT_TRUE(h.Station(0)->m_Dcp.IsRequestPending());
    s.RunAcyclicCycle();
    EXPECT_FALSE(h.Station(0)->m_Dcp.IsRequestPending());
    // The next request is queued, not refused.
    EXPECT_EQ(Classify(s, shortGet), 0u);
    EXPECT_EQ(s.m_pDcpReady->Count(), 1);
}

// An RTA-ERR from the AR's peer releases the AR and is logged; the same references from elsewhere do
// nothing. As after every end of an AR, its transports (and ARUUID) stay for the abort time.
TEST_F(AcyclicTest, RtaErrFromThePeerReleasesTheAr)
{
    h.stack->SetReceiveLimits(0);
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    CPnCm* cm = new (std::nothrow) CPnCm(h.stack.get(), h.Station(0), nullptr, 0, &h.Station(0)->m_wNextFrameId);
    ASSERT_NE(cm, nullptr);
    cm->m_pArs = &l->ar;
    cm->m_nArCount = 1;
    l->ar.m_pCm = cm;
    l->ar.m_ARUUID[0] = 1;
    l->alarmLow.m_wLocalAlarmRef = 0x0100;
    l->alarmLow.m_wRemoteAlarmRef = 0x0200;
    CPnCm* list[1] = {cm};
    h.Station(0)->m_ppCm = list;
    h.Station(0)->m_nCm = 1;
    Bytes err = RtFrame(StationMac(0), kPeerMac, 0xFE01, 60);
    Put16(err, 16, 0x0001);
    Put16(err, 18, 0x0002);
    err[20] = 0x14;  // ERR, version 1
    Put16(err, 26, 4);
    err[28] = 0xCF, err[29] = 0x81, err[30] = 0xFD, err[31] = 0x11;
    Bytes spoofed = err;
    spoofed[11] ^= 0x01;
    EXPECT_EQ(Classify(*h.stack, spoofed), 1u);
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(l->ar.m_nARStatus, 1u);
    EXPECT_EQ(Classify(*h.stack, err), 0u);
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(l->ar.m_nARStatus, 0u);
    EXPECT_EQ(l->ar.m_ARUUID[0], 1u);
    EXPECT_TRUE(l->ar.m_dwFlags & kArFlagReleasePending);
    EXPECT_EQ(l->ar.AbortLeft(), 500000);
    l->ar.SetAbort(0);
    h.stack->RunAcyclicCycle();
    EXPECT_EQ(l->ar.m_ARUUID[0], 0u);
    EXPECT_FALSE(l->ar.m_dwFlags & kArFlagReleasePending);
    PnStationReceiveState* rx = h.stack->GetReceiveState(h.Station(0));
    EXPECT_EQ(rx->nRtaErrReceived, 1u);
    EXPECT_EQ(0, std::memcmp(rx->abLastRtaErr, &err[28], 4));
    EXPECT_EQ(h.stack->m_nEventCount, 2u);
    EXPECT_EQ(h.stack->m_aEventHistory[0].wCode, 4u);  // the ERR received
    EXPECT_EQ(h.stack->m_aEventHistory[1].wCode, 1u);  // the AR released
    h.Station(0)->m_ppCm = nullptr;
    h.Station(0)->m_nCm = 0;
    cm->m_pArs = nullptr;
    cm->m_nArCount = 0;
    delete cm;
}

// Storms of every frame class over many cycles: the rings give back every buffer, nothing is
// allocated, and each cycle's cyclic frame is still evaluated.
TEST_F(AcyclicTest, StormsNeitherGrowMemoryNorStarveCyclicFrames)
{
    CPnStack& s = *h.stack;
    s.m_nMrpRole = 1;
    s.m_wSnmpMode = 1;
    s.m_dwModeFlags |= kPnModeHardwarePorts;
    s.SetReceiveLimits(1, 0);
    h.Station(0)->m_wStationFlags2 |= kStationFlags2Rsi;
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    const Mac s0 = StationMac(0);
    const auto ip0 = StationIp(0);
    Bytes rsi = RtFrame(s0, kPeerMac, 0xFE02, 60);
    rsi[16] = rsi[17] = 0xFF;
    const std::vector<Bytes> kinds = {
        ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, ip0),
        EchoRequest(s0, ip0, 1, 1, Bytes(64)),
        UdpFrame(s0, ip0, 1000, 34964, Bytes(100)),
        UdpFrame(s0, ip0, 1000, 161, Bytes(30)),
        LldpFrame(kPeerMac),
        DcpFrame(kBroadcast, kPeerMac, 0xFEFE, 5, 0),
        DcpFrame(s0, kPeerMac, 0xFEFD, 3, 0),
        RtFrame(kBroadcast, kPeerMac, 0xFF40, 60),
        RtFrame(kBroadcast, kPeerMac, 0x0080, 60),
        RtFrame(s0, kPeerMac, 0xFE01, 60),
        rsi,
        EthFrame(kBroadcast, kPeerMac, 0x88E3, 60),
        EthFrame(s0, kPeerMac, 0x4321, 60),
    };
    const uint64_t live = sim::LiveAllocations();
    for (uint16_t cycle = 1; cycle <= 300; ++cycle) {
        for (int burst = 0; burst < 60; ++burst) {
            for (const Bytes& f : kinds) Classify(s, f);
            if (burst == 20) Classify(s, CyclicFrame(s0, kPeerMac, 0x8001, 40, cycle, 0x35));
        }
        EXPECT_EQ(l->iocr.m_wCycleCounter, cycle);
        s.TickTimers();
        s.RunAcyclicCycle();
        h.Sent(0).clear();
    }
    // LLDP and DCP frames leave four per cycle: the backlog drains once the storm is over.
    for (int i = 0; i < 200 && (s.m_pSmallReady->Count() || s.m_pDcpReady->Count()); ++i) s.RunAcyclicCycle();
    EXPECT_EQ(sim::LiveAllocations(), live);
    EXPECT_EQ(s.m_pSmallFree->Count(), kPnSmallRingCapacity);
    EXPECT_EQ(s.m_pGeneralFree->Count(), kPnGeneralRingCapacity);
    EXPECT_EQ(s.m_pDcpFree->Count(), kPnDcpRingCapacity);
    EXPECT_GT(s.m_LimiterDrops.nArp, 0u);
    EXPECT_GT(s.m_LimiterDrops.nGeneral, 0u);
}

}  // namespace

}  // namespace pn_stack_acyclic_test
