// The receive classifier: one table over frame kinds, roles and limiter states; the limiter's counters
// across cycles; the bounds of the ring buffers; the evaluation of cyclic frames.
#include <gtest/gtest.h>
#include "sim/MemoryView.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_receive_test {

namespace {

using namespace rxtest;

enum Ring { kNone, kSmall, kGeneral, kDcp };

struct ClassifyCase {
    const char* name;
    uint32_t role;
    bool limiter;
    Bytes frame;
    uint32_t result;
    Ring ring;
    bool shared;  // mode flag 0x80: the frame concerns other receivers too
};

Ring QueuedRing(CPnStack& stack)
{
    if (stack.m_pSmallReady->Count()) return kSmall;
    if (stack.m_pGeneralReady->Count()) return kGeneral;
    if (stack.m_pDcpReady->Count()) return kDcp;
    return kNone;
}

constexpr uint32_t kNotHandledType = 0x9811070C;
constexpr uint32_t kRingFull = 0x9811070A;

std::vector<ClassifyCase> Cases()
{
    const Mac s0 = StationMac(0), s1 = StationMac(1);
    const auto ip0 = StationIp(0), ip1 = StationIp(1);
    const uint32_t dev = kPnRoleDevice, ctl = kPnRoleController;
    Bytes fromStation1 = UdpFrame(s0, kPeerIp, 34964, 34964, Bytes(8, 1));
    std::memcpy(fromStation1.data() + 6, s1.data(), 6);
    std::memcpy(fromStation1.data() + 26, ip1.data(), 4);
    Bytes ownFrame = fromStation1;
    std::memcpy(ownFrame.data() + 6, s0.data(), 6);
    return {
        {"arp request for own ip", dev, true, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, ip0), 0, kGeneral, true},
        {"arp request for another ip", dev, true, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 0, 0, 1}), 1, kNone,
         true},
        {"arp unicast request to the owner", dev, true, ArpFrame(s0, 1, kPeerMac, kPeerIp, ip0), 0, kGeneral, false},
        {"arp unicast request to another mac", dev, true, ArpFrame(s1, 1, kPeerMac, kPeerIp, ip0), 1, kNone, true},
        {"controller: arp unicast request", ctl, true, ArpFrame(s0, 1, kPeerMac, kPeerIp, ip0), 0, kGeneral, false},
        {"arp reply, no address check", dev, true, ArpFrame(s0, 2, kPeerMac, kPeerIp, ip0), 1, kNone, true},
        {"echo to own address", dev, true, EchoRequest(s0, ip0, 1, 1, Bytes(32, 7)), 0, kGeneral, false},
        {"echo to another address", dev, false, EchoRequest(s0, {10, 0, 0, 1}, 1, 1, Bytes(8)), 1, kNone, false},
        {"udp to 2000, limiter on", dev, true, UdpFrame(s0, ip0, 5000, 2000, Bytes(4)), 0, kNone, false},
        {"udp to 2000, limiter off", dev, false, UdpFrame(s0, ip0, 5000, 2000, Bytes(4)), 1, kNone, false},
        {"udp to the endpoint mapper", dev, true, UdpFrame(s0, ip0, 5000, 34964, Bytes(4)), 0, kGeneral, false},
        {"snmp while off", dev, true, UdpFrame(s0, ip0, 5000, 161, Bytes(4)), 0, kNone, false},
        {"tcp", dev, true, Ipv4Frame(s0, kPeerMac, kPeerIp, ip0, 6, Bytes(20)), 1, kNone, false},
        {"ip options", dev, true,
         [&] {
             Bytes b = EchoRequest(s0, ip0, 1, 1, Bytes(8));
             b[14] = 0x46;
             return b;
         }(),
         1, kNone, false},
        {"unknown ethertype", dev, false, EthFrame(s0, kPeerMac, 0x1234, 60), kNotHandledType, kNone, false},
        {"loopback, limiter on", dev, true, EthFrame(s0, kPeerMac, 0x9000, 60), 0, kNone, false},
        {"lldp", dev, true, LldpFrame(kPeerMac), 0, kSmall, false},
        {"long lldp", dev, true, LldpFrame(kPeerMac, 600), 0, kGeneral, false},
        {"dcp identify multicast", dev, true, DcpFrame(kDcpIdentifyMulticast, kPeerMac, 0xFEFE, 5, 0), 0, kDcp, true},
        {"dcp get to own mac", dev, true, DcpFrame(s0, kPeerMac, 0xFEFD, 3, 0), 0, kDcp, false},
        {"dcp 0xFEFC", dev, true, DcpFrame(s0, kPeerMac, 0xFEFC, 3, 0), 0, kNone, false},
        {"cyclic without iocr", dev, true, CyclicFrame(s0, kPeerMac, 0x8001, 40, 1, 0x35), 1, kNone, true},
        {"alarm without ar", dev, true, RtFrame(s0, kPeerMac, 0xFE01, 60), 1, kNone, false},
        {"ptcp without port mode", dev, false, RtFrame(kBroadcast, kPeerMac, 0x0080, 60), 1, kNone, false},
        {"ptcp, limiter on: no ptcp limit", dev, true, RtFrame(kBroadcast, kPeerMac, 0x0080, 60), 0, kNone, false},
        {"rsi without rsi", dev, true, RtFrame(s0, kPeerMac, 0xFE02, 60), 1, kNone, false},
        {"rta v3", dev, true, RtFrame(s0, kPeerMac, 0xFE03, 60), 0, kNone, false},
        {"other frame id", dev, true, RtFrame(s0, kPeerMac, 0xFE43, 60), 1, kNone, false},
        {"mrp without role", dev, true, EthFrame(kBroadcast, kPeerMac, 0x88E3, 60), 1, kNone, false},
        {"short rt frame", dev, true, EthFrame(s0, kPeerMac, 0x8892, 15), 1, kNone, false},
        {"controller: dcp to a foreign mac", ctl, true, DcpFrame(kPeerMac, s1, 0xFEFD, 3, 1), 1, kNone, true},
        {"controller: identify response", ctl, true, DcpFrame(s0, s1, 0xFEFF, 5, 1), 0, kDcp, false},
        {"controller: identify request", ctl, true, DcpFrame(kDcpIdentifyMulticast, kPeerMac, 0xFEFE, 5, 0), 0, kDcp,
         true},
        {"controller: udp from a device", ctl, true, fromStation1, 0, kGeneral, false},
        {"controller: own frame", ctl, true, ownFrame, 0, kNone, false},
    };
}

TEST(ReceiveClassifier, FrameKindsRolesAndLimiter)
{
    const uint64_t live = sim::LiveAllocations();
    for (const ClassifyCase& c : Cases()) {
        CReceiveHarness h;
        h.Setup(c.role, 2, 2, c.limiter);
        EXPECT_EQ(Classify(*h.stack, c.frame), c.result) << c.name;
        EXPECT_EQ(QueuedRing(*h.stack), c.ring) << c.name;
        EXPECT_EQ((h.stack->m_dwModeFlags & kPnModeFrameShared) != 0, c.shared) << c.name;
    }
    EXPECT_EQ(sim::LiveAllocations(), live);
}

TEST(ReceiveClassifier, CountersOfRefusedFrames)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 2);
    CPnStack& s = *h.stack;
    Classify(s, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 0, 0, 1}));
    EXPECT_EQ(s.GetReceiveState(h.Station(0))->nForeignArps, 1u);
    Classify(s, UdpFrame(StationMac(0), StationIp(0), 1, 161, Bytes(4)));
    EXPECT_EQ(s.m_LimiterDrops.nSnmp, 1u);
    Classify(s, RtFrame(StationMac(0), kPeerMac, 0xFE03, 60));
    EXPECT_EQ(s.m_LimiterDrops.nRtaV3, 1u);
    // A second Get while the first waits is refused by the station's pending mark.
    const Bytes get = DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0);
    EXPECT_EQ(Classify(s, get), 0u);
    EXPECT_TRUE(h.Station(0)->m_Dcp.IsRequestPending());
    EXPECT_EQ(Classify(s, get), 0u);
    EXPECT_EQ(s.m_pDcpReady->Count(), 1);
    EXPECT_EQ(s.m_nDcpCount, 2u);
}

// Per-cycle counters start again each cycle; decaying ones are lowered by the cycle step.
TEST(ReceiveLimiter, CountsPerCycleAndDecays)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1);
    CPnStack& s = *h.stack;
    const Bytes arp = ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 0, 0, 1});
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 0; i < 50; ++i) ASSERT_EQ(Classify(s, arp), 1u) << cycle << " " << i;
        EXPECT_EQ(Classify(s, arp), 0u) << "the 51st ARP frame of a cycle is dropped";
        EXPECT_EQ(s.m_LimiterDrops.nArp, uint32_t(cycle + 1));
        s.TickTimers();
    }
    // Cyclic repeats: the third frame of one FrameID within a cycle is dropped.
    const Bytes cyclic = CyclicFrame(StationMac(0), kPeerMac, 0x8001, 40, 1, 0x35);
    Classify(s, cyclic);
    Classify(s, cyclic);
    EXPECT_EQ(s.m_LimiterDrops.nRepeat, 0u);
    EXPECT_EQ(Classify(s, cyclic), 0u);
    EXPECT_EQ(s.m_LimiterDrops.nRepeat, 1u);
    s.TickTimers();
    Classify(s, cyclic);
    EXPECT_EQ(s.m_LimiterDrops.nRepeat, 1u);

    // SNMP decays by the cycle step: 32 per window, then one more per ms of cycle step.
    s.m_wSnmpMode = 1;
    s.m_nCycleStepMs = 4;
    s.m_nGeneralLimit = 1000;  // the IPv4 class limit comes first
    const Bytes snmp = UdpFrame(StationMac(0), StationIp(0), 1000, 161, Bytes(4));
    for (int i = 0; i < 32; ++i) Classify(s, snmp);
    EXPECT_EQ(s.m_LimiterDecay.nSnmp, 32u);
    Classify(s, snmp);
    EXPECT_EQ(s.m_LimiterDrops.nSnmp, 1u);
    s.TickTimers();
    EXPECT_EQ(s.m_LimiterDecay.nSnmp, 28u);
    for (int i = 0; i < 5; ++i) Classify(s, snmp);
    EXPECT_EQ(s.m_LimiterDrops.nSnmp, 2u);
}

// Frames of an EtherType the stack does not handle have a count of their own: a flood of them within
// one cycle is bounded by the general limit but leaves the station's echo requests their budget.
TEST(ReceiveLimiter, ForeignEtherTypesLeaveIpItsBudget)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1);
    CPnStack& s = *h.stack;
    ASSERT_EQ(s.m_nGeneralLimit, 10u);
    const Bytes foreign = EthFrame(StationMac(0), kPeerMac, 0x4321, 60);
    const Bytes echo = EchoRequest(StationMac(0), StationIp(0), 1, 1, Bytes(32, 7));
    for (int cycle = 0; cycle < 3; ++cycle) {
        const uint32_t drops = s.m_LimiterDrops.nGeneral;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(Classify(s, foreign), kNotHandledType) << cycle << " " << i;
        for (int i = 0; i < 200; ++i) EXPECT_EQ(Classify(s, foreign), 0u);
        EXPECT_EQ(s.m_LimiterDrops.nGeneral - drops, 200u);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(Classify(s, echo), 0u);
            ASSERT_EQ(s.m_pGeneralReady->Count(), i + 1) << "echo " << i << " in cycle " << cycle;
        }
        EXPECT_EQ(Classify(s, echo), 0u);
        EXPECT_EQ(s.m_pGeneralReady->Count(), 10) << "the eleventh IPv4 frame meets the limit";
        uint8_t* b;
        while (s.m_pGeneralReady->Get(&b)) s.m_pGeneralFree->Put(b);
        s.TickTimers();
    }
}

// The general limit may exceed 255: the RTA and RPC counters are wide enough for it.
TEST(ReceiveLimiter, LimitsAboveByteRange)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 130, 1);
    CPnStack& s = *h.stack;
    h.Port(0)->m_adwLinkBitRate[0] = 1000000000;
    s.SetReceiveLimits(1, 0);
    ASSERT_EQ(s.m_nGeneralLimit, 2000u);
    auto drain = [&] {
        uint8_t* b;
        while (s.m_pGeneralReady->Get(&b)) s.m_pGeneralFree->Put(b);
    };
    h.Station(0)->m_wStationFlags2 |= kStationFlags2Rsi;
    Bytes rsi = RtFrame(StationMac(0), kPeerMac, 0xFE02, 60);
    rsi[16] = rsi[17] = 0xFF;  // connect request: no destination endpoint
    for (int i = 0; i < 2001; ++i) {
        Classify(s, rsi);
        drain();
    }
    EXPECT_EQ(s.m_LimiterCounts.nRta, 2000u);
    EXPECT_EQ(s.m_LimiterDrops.nRsi, 1u);
    // 130 stations: the RPC class limit is 260.
    s.TickTimers();
    const Bytes epm = UdpFrame(StationMac(0), StationIp(0), 1000, 34964, Bytes(4));
    for (int i = 0; i < 261; ++i) {
        Classify(s, epm);
        drain();
    }
    EXPECT_EQ(s.m_LimiterDecay.nRpc, 260u);
    EXPECT_EQ(s.m_LimiterDrops.nRpcWellKnown, 1u);
}

// MRP frames travel tagged (priority 7): an adapter that keeps the tag still hands them to MRP.
TEST(ReceiveClassifier, TaggedMrpFrames)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 2, false);
    CPnStack& s = *h.stack;
    Bytes tagged = EthFrame(kBroadcast, kPeerMac, 0x8100, 64);
    tagged[14] = 0xE0;
    tagged[15] = 0x00;
    tagged[16] = 0x88;
    tagged[17] = 0xE3;
    EXPECT_EQ(Classify(s, tagged), 1u);  // no MRP role
    s.m_nMrpRole = 1;
    EXPECT_EQ(Classify(s, tagged), 0u);
    EXPECT_EQ(s.m_pGeneralReady->Count(), 1);
    tagged[17] = 0x00;
    EXPECT_EQ(Classify(s, tagged), kNotHandledType);
    EXPECT_EQ(Classify(s, Bytes(tagged.begin(), tagged.begin() + 16)), kNotHandledType);
}

// A frame never goes past its buffer: too long for its ring it is dropped and counted; a full ring
// answers 0x9811070A with every buffer back.
TEST(ReceiveRings, BoundsAndFullRings)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    CPnStack& s = *h.stack;
    h.stack->m_nMrpRole = 1;
    const Bytes big = EthFrame(kBroadcast, kPeerMac, 0x88E3, kPnLargeFrameSize - kPnRxFrameDataOffset - 3);
    EXPECT_EQ(Classify(s, big), 0u);
    EXPECT_EQ(s.m_pGeneralReady->Count(), 0);
    EXPECT_EQ(s.m_RxCounters.nOversize, 1u);
    const Bytes fits = EthFrame(kBroadcast, kPeerMac, 0x88E3, kPnLargeFrameSize - kPnRxFrameDataOffset - 4);
    EXPECT_EQ(Classify(s, fits), 0u);
    EXPECT_EQ(s.m_pGeneralReady->Count(), 1);
    const Bytes dcpBig = DcpFrame(kDcpIdentifyMulticast, kPeerMac, 0xFEFE, 5, 0, kPnLargeFrameSize);
    EXPECT_EQ(Classify(s, dcpBig), 0u);
    EXPECT_EQ(s.m_pDcpReady->Count(), 0);
    EXPECT_EQ(s.m_RxCounters.nOversize, 2u);

    for (int i = 1; i < kPnGeneralRingCapacity; ++i) ASSERT_EQ(Classify(s, fits), 0u);
    EXPECT_EQ(Classify(s, fits), kRingFull);
    EXPECT_EQ(s.m_pGeneralReady->Count() + s.m_pGeneralFree->Count(), kPnGeneralRingCapacity);

    // A DCP Get that finds the ring full leaves no pending mark behind.
    const Bytes get = DcpFrame(StationMac(0), kPeerMac, 0xFEFD, 3, 0);
    for (int i = 0; i < kPnDcpRingCapacity; ++i)
        ASSERT_EQ(Classify(s, DcpFrame(kBroadcast, kPeerMac, 0xFEFE, 5, 0)), 0u);
    EXPECT_EQ(Classify(s, get), kRingFull);
    EXPECT_FALSE(h.Station(0)->m_Dcp.IsRequestPending());
}

// An alarm frame is queued only when its references name an AR and the AR's peer sent it.
TEST(ReceiveClassifier, AlarmNeedsReferencesAndPeer)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    // The station finds ARs through its CM objects: one CM holding the link's AR.
    CPnCm* owner = new (std::nothrow) CPnCm(h.stack.get(), h.Station(0), nullptr, 0, &h.Station(0)->m_wNextFrameId);
    ASSERT_NE(owner, nullptr);
    owner->m_pArs = &l->ar;
    owner->m_nArCount = 1;
    l->ar.m_pCm = owner;
    CPnCm* list[1] = {owner};
    h.Station(0)->m_ppCm = list;
    h.Station(0)->m_nCm = 1;
    l->alarmLow.m_wLocalAlarmRef = 0x0100;   // wire order of 0x0001
    l->alarmLow.m_wRemoteAlarmRef = 0x0200;  // 0x0002
    Bytes alarm = RtFrame(StationMac(0), kPeerMac, 0xFE01, 60);
    Put16(alarm, 16, 0x0001);
    Put16(alarm, 18, 0x0002);
    EXPECT_EQ(Classify(*h.stack, alarm), 0u);
    EXPECT_EQ(h.stack->m_pSmallReady->Count(), 1);
    Bytes spoofed = alarm;
    spoofed[11] ^= 0x01;
    EXPECT_EQ(Classify(*h.stack, spoofed), 1u);
    Bytes otherRef = alarm;
    Put16(otherRef, 18, 0x0003);
    EXPECT_EQ(Classify(*h.stack, otherRef), 1u);
    EXPECT_EQ(h.stack->m_pSmallReady->Count(), 1);
    h.Station(0)->m_ppCm = nullptr;
    h.Station(0)->m_nCm = 0;
    owner->m_pArs = nullptr;
    owner->m_nArCount = 0;
    delete owner;
}

class CyclicTest : public ::testing::Test {
protected:
    void SetUp() override { h.Setup(kPnRoleDevice, 1, 1, false); }
    uint32_t Receive(uint16_t cycle, uint8_t ds, uint8_t ts = 0, uint16_t cbData = 40)
    {
        return Classify(*h.stack, CyclicFrame(StationMac(0), kPeerMac, 0x8001, cbData, cycle, ds, ts));
    }
    // The IOCR's data objects, each with its image location in station 0's table.
    void MapObjects(CyclicLink* l, SubmoduleEntry** objects, const PnImageSpan* spans, uint16_t n)
    {
        l->iocr.m_ppDataObjects.Set(objects);
        l->iocr.m_nDataObjectCount.Set(n);
        PnStackStationState* state = h.stack->GetStationState(h.Station(0));
        ASSERT_NE(state, nullptr);
        state->pSubmodules =
            static_cast<PnSubmoduleImage*>(QvMemAllocate(n * sizeof(PnSubmoduleImage), nullptr, __LINE__));
        for (uint32_t i = 0; i < n; ++i) {
            state->pSubmodules[i] = PnSubmoduleImage{};
            state->pSubmodules[i].pEntry = objects[i];
            state->pSubmodules[i].Output = spans[i];
        }
        state->nSubmodules = n;
    }
    std::vector<std::string> ProcessTexts()
    {
        std::vector<std::string> out;
        for (const std::string& l : h.log.lines)
            if (l.find("Process of AR") != std::string::npos) out.push_back(l);
        return out;
    }
    CReceiveHarness h;
};

TEST_F(CyclicTest, ProviderStateTextsOncePerChange)
{
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40, kPeerMac, 1);
    EXPECT_EQ(Receive(1, 0x35), 0u);
    EXPECT_EQ(l->iocr.m_nState, 2u) << "the first frame starts a waiting IOCR in the device role";
    Receive(2, 0x35);
    Receive(3, 0x25);  // provider stopped
    Receive(4, 0x25);
    Receive(5, 0x35);
    EXPECT_EQ(ProcessTexts(),
              (std::vector<std::string>{
                  "17 : Profinet IO -> Process of AR \"peer-1\" has started (with device \"station-0\")!",
                  "17 : Profinet IO -> Process of AR \"peer-1\" has stopped (with device \"station-0\")!",
                  "17 : Profinet IO -> Process of AR \"peer-1\" has started (with device \"station-0\")!"}));
    EXPECT_EQ(l->iocr.m_wCycleCounter, 5u);
    EXPECT_EQ(l->iocr.m_nDataStatus, 0x35u);
}

TEST_F(CyclicTest, LengthMismatchChangesNothingAndInvalidDataHolds)
{
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    EXPECT_EQ(Receive(7, 0x35, 0, 41), 0u);
    EXPECT_EQ(l->iocr.m_wCycleCounter, 0u);
    EXPECT_EQ(l->iocr.m_nDataStatus, 0u);
    EXPECT_TRUE(ProcessTexts().empty());
    Receive(1, 0x35);
    Receive(2, 0x31);  // DataValid clear: held
    EXPECT_EQ(l->iocr.m_nState, 4u);
    EXPECT_EQ(l->iocr.m_wRtFlags & kIocrRtHold, kIocrRtHold);
    Receive(3, 0x35);
    EXPECT_EQ(l->iocr.m_nState, 2u);
    EXPECT_EQ(l->iocr.m_wRtFlags & kIocrRtHold, 0);
    // A frame from behind the stored counter is stale.
    Receive(1, 0x35);
    EXPECT_EQ(h.stack->m_LimiterDrops.nStaleCyclic, 1u);
    EXPECT_EQ(l->iocr.m_wCycleCounter, 3u);
    // A frame from another sender never reaches the IOCR.
    Bytes foreign = CyclicFrame(StationMac(0), {2, 0, 0, 0, 0, 0x42}, 0x8001, 40, 9, 0x35);
    EXPECT_EQ(Classify(*h.stack, foreign), 0x9811071Bu);  // a single-port stack
    EXPECT_EQ(l->iocr.m_wCycleCounter, 3u);
}

// Good data of a running provider goes to the image; otherwise the AR's substitute values.
TEST_F(CyclicTest, DataIntoTheImageOrSubstitutes)
{
    CyclicLink* l = h.AddConsumer(0, 0x8001, 10);
    SubmoduleEntry sub{};
    sub.m_dwOutputLength = 4;
    sub.m_wOutputOffset = 2;
    SubmoduleEntry* objects[1] = {&sub};
    l->iocr.m_ppDataObjects.Set(objects);
    l->iocr.m_nDataObjectCount.Set(1);
    uint8_t image[8];
    std::memset(image, 0xEE, sizeof image);
    PnStackStationState* state = h.stack->GetStationState(h.Station(0));
    ASSERT_NE(state, nullptr);
    state->pSubmodules = static_cast<PnSubmoduleImage*>(QvMemAllocate(sizeof(PnSubmoduleImage), nullptr, __LINE__));
    *state->pSubmodules = PnSubmoduleImage{};
    state->pSubmodules->pEntry = &sub;
    state->pSubmodules->Output = PnImageSpan{image, 4, 0};
    state->nSubmodules = 1;
    Bytes f = CyclicFrame(StationMac(0), kPeerMac, 0x8001, 10, 1, 0x35);
    const uint8_t data[4] = {1, 2, 3, 4};
    std::memcpy(f.data() + 16 + 2, data, 4);
    f[16 + 6] = 0x80;  // IOPS good
    Classify(*h.stack, f);
    EXPECT_EQ(0, std::memcmp(image, data, 4));
    EXPECT_EQ(image[4], 0xEE) << "nothing past the mapped location";
    EXPECT_EQ(sub.m_bOutputStatus, 0x80);
    f[16 + 6] = 0x00;  // IOPS bad: substitute zeros
    Put16(f, 26, 2);
    Classify(*h.stack, f);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[3], 0);
    l->iocr.m_ppDataObjects.Set(nullptr);
}

// The consumer undoes what the provider did to data narrower than a byte and to a byte-swapped image:
// the C_SDU below is what the provider's in-place frame carries for an image of DE AD BE EF (a 32-bit
// element of its conversion list, swapped), for the three low bits 101 of a bit-packed object (bits 2-4
// of a byte that held AA) and for two bytes whose list names an element of an unknown type. Bits of the
// destination byte beyond the object stay, and the swap follows the stack's byte-swap option.
TEST_F(CyclicTest, BitsAndByteOrderUndoTheProviders)
{
    struct Row {
        const char* what;
        bool swapped;
        std::vector<uint8_t> word;
    };
    const Row rows[] = {
        {"the host's image in wire order", false, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"the host's image byte-swapped", true, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    const uint8_t wordList[4] = {0, 0, 3, 0};     // offset 0: 32-bit
    const uint8_t unknownList[4] = {0, 0, 9, 0};  // offset 0: a type of no width
    SubmoduleEntry word{}, bits{}, pair{};
    word.m_dwOutputLength = 4;
    word.m_wOutputOffset = 0;
    word.m_pSwapList = wordList;
    word.m_nSwapEntries = 1;
    bits.m_dwOutputLength = 1;
    bits.m_wOutputOffset = 5;
    bits.m_byBitCount = 3;
    bits.m_byBitOffset = 2;
    pair.m_dwOutputLength = 2;
    pair.m_wOutputOffset = 7;
    pair.m_pSwapList = unknownList;
    pair.m_nSwapEntries = 1;
    SubmoduleEntry* objects[3] = {&word, &bits, &pair};
    uint8_t image[8];
    const PnImageSpan spans[3] = {{image, 4, 0}, {image + 4, 1, 0}, {image + 5, 2, 0}};
    MapObjects(l, objects, spans, 3);
    Bytes f = CyclicFrame(StationMac(0), kPeerMac, 0x8001, 40, 1, 0x35);
    const uint8_t sdu[10] = {0xEF, 0xBE, 0xAD, 0xDE, 0x80, 0xB6, 0x80, 0x11, 0x22, 0x80};
    std::memcpy(f.data() + 16, sdu, sizeof sdu);
    uint16_t cycle = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::memset(image, 0xEE, sizeof image);
        image[4] = 0xF8;  // bits 3-7 belong to no object
        h.stack->m_dwPersistedOptions = row.swapped ? kPnPersistedSwapped : 0;
        Put16(f, f.size() - 4, cycle++);
        Classify(*h.stack, f);
        EXPECT_EQ(std::vector<uint8_t>(image, image + 4), row.word);
        EXPECT_EQ(image[4], 0xFD) << "bits 2-4 of B6 into bits 0-2, the others kept";
        EXPECT_EQ(image[5], 0x11);
        EXPECT_EQ(image[6], 0x22);
        EXPECT_EQ(image[7], 0xEE);
    }
    l->iocr.m_ppDataObjects.Set(nullptr);
}

// A station whose AR runs redundant (state 3 or 4) keeps each object's IOPS behind its data in the
// image, also of an object without data; otherwise the status byte behind the data stays untouched.
TEST_F(CyclicTest, RedundantStationKeepsTheStatusBehindTheData)
{
    CyclicLink* l = h.AddConsumer(0, 0x8001, 40);
    SubmoduleEntry data{}, none{};
    data.m_dwOutputLength = 2;
    data.m_wOutputOffset = 0;  // IOPS at 2
    none.m_wOutputOffset = 3;  // IOPS at 3
    SubmoduleEntry* objects[2] = {&data, &none};
    uint8_t image[5];
    const PnImageSpan spans[2] = {{image, 3, 0}, {image + 3, 1, 0}};
    MapObjects(l, objects, spans, 2);
    Bytes f = CyclicFrame(StationMac(0), kPeerMac, 0x8001, 40, 1, 0x35);
    const uint8_t sdu[4] = {0x12, 0x34, 0x80, 0x81};
    std::memcpy(f.data() + 16, sdu, sizeof sdu);
    struct Row {
        uint16_t state;
        std::vector<uint8_t> image;
    };
    const Row rows[] = {{0, {0x12, 0x34, 0xEE, 0xEE, 0xEE}},
                        {3, {0x12, 0x34, 0x80, 0x81, 0xEE}},
                        {4, {0x12, 0x34, 0x80, 0x81, 0xEE}},
                        {5, {0x12, 0x34, 0xEE, 0xEE, 0xEE}}};
    uint16_t cycle = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        std::memset(image, 0xEE, sizeof image);
        l->ar.m_nRedundancyState = row.state;
        Put16(f, f.size() - 4, cycle++);
        Classify(*h.stack, f);
        EXPECT_EQ(std::vector<uint8_t>(image, image + 5), row.image);
    }
    l->iocr.m_ppDataObjects.Set(nullptr);
}

}  // namespace

}  // namespace pn_stack_receive_test
