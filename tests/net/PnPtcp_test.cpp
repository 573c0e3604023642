// PTCP of a port: two ports on one wire in virtual time measure the cable between them (with and without
// follow-ups, frames dissected by tshark, adapter clocks apart), a device syncs to a master port and
// checks the phase on its own clock, lost answers end a round with the line delay error, the
// sample maths as a table, the responder's and sync's SequenceID rules and hostile frame lengths.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include "cm/PnCm.h"
#include "net/PnPort.h"
#include "net/PnPtcpFrame.h"
#include "sim/SyncClock.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/net/NetTestHost.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_ptcp_test {

namespace {

using namespace nettest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRxDelay = 160;
constexpr uint32_t kTxDelay = 120;
constexpr uint32_t kStepUs = 2000;

// A PTCP frame built field by field, apart from the module's writers.
struct PtcpFrame {
    Bytes f;
    PtcpFrame(uint16_t frameId, uint16_t sequenceId, uint32_t delay1ns, const sim::MacAddress& src = kMacPeer)
    {
        f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
        f.insert(f.end(), src.begin(), src.end());
        f.insert(f.end(), {0x88, 0x92, uint8_t(frameId >> 8), uint8_t(frameId)});
        f.resize(16 + 20, 0);
        StoreBe16(f.data() + 28, sequenceId);
        StoreBe32(f.data() + 32, delay1ns);
    }
    PtcpFrame& Tlv(uint8_t type, const Bytes& v, int lengthOverride = -1)
    {
        const uint16_t cb = lengthOverride >= 0 ? uint16_t(lengthOverride) : uint16_t(v.size());
        f.push_back(uint8_t((type << 1) | (cb >> 8)));
        f.push_back(uint8_t(cb));
        f.insert(f.end(), v.begin(), v.end());
        return *this;
    }
    PtcpFrame& Requester(const uint8_t* mac) { return Tlv(6, Bytes(mac, mac + 6)); }
    PtcpFrame& PortParameter(uint32_t rx, uint32_t tx)
    {
        Bytes v(10, 0);
        StoreBe32(v.data() + 2, rx);
        StoreBe32(v.data() + 6, tx);
        return Tlv(5, v);
    }
    PtcpFrame& PortTime(uint32_t t2)
    {
        Bytes v(6, 0);
        StoreBe32(v.data() + 2, t2);
        return Tlv(7, v);
    }
    PtcpFrame& End() { return Tlv(0, {}); }
};

// Two ports, each its own station's, in hardware port mode at 100 Mbit/s on one wire whose adapters
// stamp frames with the module's local delays.
class PtcpWireTest : public NetFixture, public ::testing::WithParamInterface<bool> {
protected:
    void Build(bool followUp, uint32_t cableNs)
    {
        for (const char* name : {"dev-a", "dev-b"}) {
            sim::CSimAdapter::Options options;
            options.timestampSend = followUp;
            options.rxDelayNs = kRxDelay;
            options.txDelayNs = kTxDelay;
            options.clockOffsetNs = clocks[ports.size()].offsetNs;
            options.clockDriftPpb = clocks[ports.size()].driftPpb;
            CPnAdapterPort* ap = AddPort(options);
            CPnStation* station = AddStation();
            PnResetIdentityTexts(&station->m_Texts);
            PnCopyText(station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation, name);
            CPnPortEx& port = ap->Port();
            port.m_pStation = station;
            port.m_nLldpState = kPnLldpSetUp;
            port.SetRxDelayLocal(kRxDelay);
            port.SetTxDelayLocal(kTxDelay);
            port.SetLinkSpeed(100000000);
            uint64_t base = 0;
            if (followUp && port.GetSendTimeBase(&base) == 0) port.m_wPortFlags |= kPnPortFlagFollowUp;
            ASSERT_EQ(ap->SetProtocolFilters(0, 0), 0u);
            ASSERT_EQ(ap->AttachReceiver(), 0u);
            ASSERT_EQ(ap->PollLinkState(), 0u);
            ports.push_back(ap);
        }
        stack->m_dwModeFlags |= kPnModeStartUpCompleted | kPnModeHardwarePorts;
        stack->m_nCycleTimeUs = kStepUs;
        sim::SimImpairment cable;
        cable.cableDelayNs = cableNs;
        wire.SetImpairment(cable);
    }
    void TearDown() override
    {
        for (CPnAdapterPort* p : ports) p->Port().FreeBuffers();
        NetFixture::TearDown();
    }
    // One cycle: timers, receive (LLDP and PTCP to their port, with the adapter's stamp), the port steps.
    void Step()
    {
        clock.Advance(uint64_t(kStepUs) * 1000);
        stack->TickTimers();
        for (CPnAdapterPort* ap : ports) {
            stack->classified.clear();
            ap->PollReceive();
            CPnPortEx& port = ap->Port();
            for (const ClassifiedFrame& f : stack->classified) {
                const uint8_t* p = f.frame.data();
                const uint32_t cb = uint32_t(f.frame.size());
                if (cb > 14 && LoadBe16(p + 12) == 0x88CC) port.CompareLldpNeighbour(p + 14, cb - 14);
                if (cb >= 16 && LoadBe16(p + 12) == 0x8892)
                    port.ReceivePtcp(p + 16, cb - 16, LoadBe16(p + 14), f.stamp);
            }
        }
        for (CPnAdapterPort* ap : ports) {
            CPnPortEx& port = ap->Port();
            port.RunLineDelayMeasurement();
            port.StepLineDelay();
            port.RunLldp();
        }
    }
    void StepMs(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms * 1000 / kStepUs; ++i) Step();
    }
    CPnPortEx& Port(uint32_t i) { return ports[i]->Port(); }
    uint32_t LldpCableDelay(uint32_t i)
    {
        CPnPortEx& p = Port(i);
        return p.m_nLldpDelayAt ? LoadBe32(p.m_pLldpFrame + p.m_nLldpDelayAt + 16) : 0xFFFFFFFF;
    }

    // Port 0 the sync master (1-ms period, phase tolerance 1 us), port 1 a device waiting for its first
    // sync, once the cable is measured; then ms of syncs. One stack carries both roles here, so the
    // master's SequenceIDs are kept apart from the ones the device took.
    void RunSync(uint32_t ms)
    {
        static const uint8_t kSubdomain[16] = {0x5C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        std::memcpy(stack->m_abSubdomainUuid, kSubdomain, 16);
        stack->m_wSendClockFactor = 32;
        stack->m_dwPhaseTolerance = 1000;
        CPnPortEx& master = Port(0);
        std::memcpy(master.m_pStation->m_abMac, master.m_abPortMac, 6);
        master.m_dwSyncIntervalNs = 1000000;
        ASSERT_EQ(ports[1]->SetRtClassFilters(0x2), 0u);  // the sync address among the RT class ones
        StepMs(2000);
        ASSERT_NE(Port(1).GetCableDelay(), 0u);
        host.syncClock = &syncClock;
        stack->m_nDeviceSyncState = 2;
        stack->m_wSyncSequenceId = 0;
        uint16_t masterSequenceId = 0;
        for (uint32_t i = 0; i < ms * 1000 / kStepUs; ++i) {
            adapters[0]->UpdateStatus(clock.NowNs());
            const uint16_t taken = stack->m_wSyncSequenceId;
            stack->m_wSyncSequenceId = ++masterSequenceId;
            // The sync leaves the green lead (10 us, no green period here) after the period's start.
            ASSERT_EQ(master.SendPtcpSync((master.GetAdapterTime() / 1000000 + 1) * 1000000 + 10000), 0u);
            stack->m_wSyncSequenceId = taken;
            Step();
            // The acyclic step's receive-time sample: the first one after the handshake lets the phase
            // check run.
            if (stack->m_nDeviceSyncState == 4) ports[1]->SyncReceiveTime(0);
        }
    }

    // Both ports' cable delay (and what LLDP advertises) after the first round and after the next.
    void ExpectCableOverTwoRounds(uint32_t tolerance)
    {
        StepMs(2000);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(Port(i).GetCableDelay(), 100.0, tolerance) << "port " << i;
            EXPECT_EQ(LldpCableDelay(i), Port(i).GetCableDelay()) << "port " << i;
        }
        const uint32_t sentBefore = Port(0).m_Statistics.dwDelayReqSent;
        StepMs(9500);
        EXPECT_GT(Port(0).m_Statistics.dwDelayReqSent, sentBefore);
        for (uint32_t i = 0; i < 2; ++i) EXPECT_NEAR(Port(i).GetCableDelay(), 100.0, tolerance) << "port " << i;
    }

    std::vector<CPnAdapterPort*> ports;
    sim::CSimSyncClock syncClock{clock};
    // Each port's adapter clock: ahead of the wire's time by the offset, running fast by the drift.
    struct AdapterClock {
        int64_t offsetNs;
        int32_t driftPpb;
    };
    AdapterClock clocks[2] = {};
};

TEST_P(PtcpWireTest, CableIsMeasuredOnBothPortsAndAdvertised)
{
    const bool followUp = GetParam();
    Build(followUp, 100);
    StepMs(2000);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Port(i).GetCableDelay(), 100u) << "port " << i;
        EXPECT_EQ(LldpCableDelay(i), 100u) << "port " << i;
        EXPECT_EQ(Port(i).m_aNeighbourTlvs[0].dwRxDelay, kRxDelay);
        EXPECT_EQ(Port(i).m_aNeighbourTlvs[0].dwTxDelay, kTxDelay);
        EXPECT_GE(Port(i).m_Statistics.dwDelayReqSent, 5u);
        EXPECT_GE(Port(i).m_Statistics.dwDelayResSent, 5u);
        if (followUp) {
            EXPECT_GE(Port(i).m_Statistics.dwFollowUpsSent, 5u);
        }
    }
    // After the 8-s pause the next round averages with the known delay and stays.
    const uint32_t sentBefore = Port(0).m_Statistics.dwDelayReqSent;
    StepMs(9500);
    EXPECT_GT(Port(0).m_Statistics.dwDelayReqSent, sentBefore);
    EXPECT_EQ(Port(0).GetCableDelay(), 100u);

    // A lost link takes the measured cable out of the LLDP frame too.
    const Bytes lldpBefore(Port(0).m_pLldpFrame, Port(0).m_pLldpFrame + Port(0).m_cbLldpFrame);
    Port(0).HandleLinkChange(1);
    EXPECT_EQ(Port(0).GetCableDelay(), 0u);
    EXPECT_EQ(LldpCableDelay(0), 0u);
    const Bytes lldpAfter(Port(0).m_pLldpFrame, Port(0).m_pLldpFrame + Port(0).m_cbLldpFrame);

    // Every frame on the wire, as tshark's PTCP dissector reads it.
    std::vector<Bytes> ptcpFrames;
    for (const auto& side : sent)
        for (const Bytes& f : side)
            if (f.size() > 16 && LoadBe16(f.data() + 12) == 0x8892) ptcpFrames.push_back(f);
    ASSERT_FALSE(ptcpFrames.empty());
    if (!pcapcheck::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark or pcap-lint missing: the frames were not dissected";
    const std::string capture = ::testing::TempDir() + "ptcp_wire_" + (followUp ? "fu" : "plain") + "_" + std::to_string(getpid()) + ".pcap";
    EXPECT_EQ(pcapcheck::LintFrames(capture, ptcpFrames), 0) << capture;
    pcapcheck::WritePcap(capture, ptcpFrames);
    const auto lines = pcapcheck::RunLines("tshark -r '" + capture +
                                           "' -T fields -e pn_rt.frame_id -e pn_ptcp.sequence_id -e pn_ptcp.delay1ns");
    std::filesystem::remove(capture);
    uint32_t requests = 0, responses = 0, followUps = 0;
    for (const std::string& l : lines) {
        // FrameIDs in decimal: 0xFF40 request, 0xFF41/0xFF43 response, 0xFF42 follow-up.
        if (l.rfind("65344\t", 0) == 0) ++requests;
        if (l.rfind(followUp ? "65345\t" : "65347\t", 0) == 0) ++responses;
        if (l.rfind("65346\t", 0) == 0) ++followUps;
    }
    EXPECT_GE(requests, 10u);
    EXPECT_GE(responses, 10u);
    EXPECT_EQ(followUps > 0, followUp);

    // The LLDP frame before and after the link loss, as tshark reads its PROFINET delay TLV.
    const std::string lldp =
        ::testing::TempDir() + "ptcp_lldp_" + (followUp ? "fu" : "plain") + "_" + std::to_string(getpid()) + ".pcap";
    pcapcheck::WritePcap(lldp, {lldpBefore, lldpAfter});
    const auto delays = pcapcheck::RunLines("tshark -r '" + lldp + "' -T fields -e lldp.profinet.cable_delay_local");
    std::filesystem::remove(lldp);
    EXPECT_EQ(delays, (std::vector<std::string>{"100", "0"}));
}

// Adapter clocks apart from each other: with offsets alone each port measures the cable exactly. With
// clocks also running at other rates the rate ratio takes the peer's residence time into local time, but
// a round's first sample has no previous stamps to take the ratio from: its residence (about a cycle
// here) is off by the rate difference, 100 ppm of 2 ms, half of that one way, a fifth of it in the
// average: about 20 ns.
TEST_P(PtcpWireTest, ClockOffsetsLeaveTheMeasuredCable)
{
    clocks[0] = {-250000000, 0};
    clocks[1] = {1234567891, 0};
    Build(GetParam(), 100);
    ExpectCableOverTwoRounds(0);
}

TEST_P(PtcpWireTest, DriftingClocksMeasureTheCableUpToTheFirstSamplesResidence)
{
    clocks[0] = {-250000000, -40000};  // 40 ppm slow
    clocks[1] = {1234567891, 60000};   // 60 ppm fast
    Build(GetParam(), 100);
    ExpectCableOverTwoRounds(25);
}

// The device takes the master and synchronises whatever its adapter's clock. Its phase check reads the
// receive stamps on that clock, which the module does not steer to the master's: a clock whole periods
// ahead keeps the phase; one off by a part of a period, or drifting, misses twice and loses the phase.
TEST_F(PtcpWireTest, DeviceClockWholePeriodsAheadSyncsInPhase)
{
    clocks[1] = {7000000, 0};
    Build(false, 100);
    RunSync(100);
    EXPECT_EQ(stack->m_nDeviceSyncState, 4u);
    EXPECT_GE(Port(1).m_Statistics.dwSyncTaken, 40u);
    EXPECT_EQ(Port(1).m_wPortFlags & kPnPortFlagNoSyncPhaseCheck, 0u);  // the check ran
    EXPECT_EQ(stack->m_dwModeFlags & kPnModeSyncPhaseLost, 0u);
}

TEST_F(PtcpWireTest, DeviceClockAQuarterPeriodAheadSyncsButLosesThePhase)
{
    clocks[1] = {250000, 0};
    Build(false, 100);
    RunSync(100);
    EXPECT_EQ(stack->m_nDeviceSyncState, 4u);
    EXPECT_NE(stack->m_dwModeFlags & kPnModeSyncPhaseLost, 0u);
}

TEST_F(PtcpWireTest, DriftingDeviceClockSyncsButLosesThePhase)
{
    clocks[1] = {0, 60000};  // 60 ppm fast: 120 us ahead once the cable is measured
    Build(false, 100);
    RunSync(100);
    EXPECT_EQ(stack->m_nDeviceSyncState, 4u);
    EXPECT_NEAR(Port(1).GetCableDelay(), 100.0, 25);
    EXPECT_NE(stack->m_dwModeFlags & kPnModeSyncPhaseLost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PtcpWireTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "FollowUp" : "Immediate"; });

TEST_F(PtcpWireTest, LostAnswersEndTheRoundWithTheLineDelayError)
{
    Build(false, 100);
    SubmoduleEntry diagnosis{};
    Port(0).m_pDiagnosisRecord = &diagnosis;
    Port(0).m_wCheckFlags |= kPnCheckLineDelay;
    Port(0).m_dwCheckLineDelay = 1000;
    Port(0).m_dwOwnerWord = 0;
    StepMs(2000);
    ASSERT_EQ(Port(0).GetCableDelay(), 100u);
    EXPECT_EQ(diagnosis.m_dwState & kPnPortErrLineDelay, 0u);

    sim::SimImpairment loss;
    loss.lossRate = 1.0;
    wire.SetImpairment(loss);
    StepMs(9000);  // the pause, then a round whose answers never come
    EXPECT_EQ(Port(0).GetCableDelay(), 0u);
    EXPECT_EQ(LldpCableDelay(0), 0u);
    EXPECT_NE(diagnosis.m_dwState & kPnPortErrLineDelay, 0u);

    // The cable back: the next round clears the error.
    sim::SimImpairment cable;
    cable.cableDelayNs = 100;
    wire.SetImpairment(cable);
    StepMs(3000);
    EXPECT_EQ(Port(0).GetCableDelay(), 100u);
    EXPECT_EQ(diagnosis.m_dwState & kPnPortErrLineDelay, 0u);
    Port(0).m_pDiagnosisRecord = nullptr;
}

// One port fed with answers whose time stamps the test chooses.
class PtcpPortTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        ap = AddPort();
        port = &ap->Port();
        station = AddStation();
        port->m_pStation = station;
        port->m_bLinkState = kPnLinkUp;
        port->SetLinkSpeed(100000000);
        port->SetRxDelayLocal(kRxDelay);
        port->SetTxDelayLocal(kTxDelay);
        stack->m_dwModeFlags |= kPnModeHardwarePorts | kPnModeStartUpCompleted;
        stack->m_nCycleTimeUs = kStepUs;
        std::memcpy(port->m_abPortMac, kMacA.data(), 6);
        port->BuildPtcpDelayReqFrame();
        port->BuildPtcpDelayResFrame();
    }
    void TearDown() override
    {
        port->FreeBuffers();
        NetFixture::TearDown();
    }
    QvResult Receive(const PtcpFrame& frame, uint32_t stamp)
    {
        return port->ReceivePtcp(frame.f.data() + 16, uint32_t(frame.f.size() - 16), LoadBe16(frame.f.data() + 14),
                                 stamp);
    }
    // One response answering a request sent at t1: the peer got it at t2 and answered after residence;
    // it arrived at t4.
    void Answer(uint32_t t1, uint32_t t2, uint32_t residence, uint32_t t4)
    {
        port->m_wRequestSequenceId++;
        port->m_dwT1 = t1;
        port->m_bRequestPending = 1;
        PtcpFrame f(ptcp::kDelayRes, port->m_wRequestSequenceId, residence);
        f.Requester(port->m_abPortMac).PortParameter(kRxDelay, kTxDelay).PortTime(t2).End();
        ASSERT_EQ(Receive(f, t4), 0u);
    }
    // A response whose round trip gives the one-way delay oneWay (wire both ways, local delays on top).
    void AnswerOneWay(uint32_t oneWay)
    {
        const uint32_t t1 = next;
        const uint32_t t2 = t1 + kTxDelay + oneWay + kRxDelay;
        const uint32_t residence = 5000;
        Answer(t1, t2, residence, t2 + residence + kTxDelay + oneWay + kRxDelay);
        next += 200000000;
    }

    // The conditions of RT class 3: link settled, cyclic operation, the neighbour's PTCP domain as the
    // own (both zero) and the neighbour up. The port's LLDP frame is the given buffer.
    void ReadyForRtc3(uint8_t (&lldp)[128])
    {
        port->m_pLldpFrame = lldp;
        port->m_cbLldpFrame = sizeof lldp;
        port->m_nLldpPtcpAt = 40;
        port->m_nLldpPortStatusAt = 10;
        port->TickLinkSettle(kPnLinkSettleUs);
        stack->m_nDeviceSyncState = 5;
        port->m_aNeighbourTlvs[0].wRtClass3Status = Swap16(0x0002);
    }

    CPnAdapterPort* ap = nullptr;
    CPnPortEx* port = nullptr;
    CPnStation* station = nullptr;
    uint32_t next = 1000000;
};

TEST_F(PtcpPortTest, SampleMaths)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> oneWay;
        uint32_t before;  // cable delay known before the round
        uint32_t after;
    };
    const Case cases[] = {
        {"average of five", {100, 102, 98, 101, 99}, 0, 100},
        {"next round with the known delay", {100, 102, 98, 101, 99}, 100, 100},
        {"weighted with the known delay", {130, 130, 130, 130, 130}, 100, 110},
        {"a jump of 500 ns takes the last accepted sample", {100, 100, 100, 400, 100}, 0, 100},
        {"a jump below 500 ns is taken", {100, 100, 100, 349, 100}, 0, 149},
        {"one-way values above 800 are limited", {900, 900, 900, 900, 900}, 0, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->m_dwCableDelay = c.before;
        port->m_nDelaySamples = 0;
        port->m_dwBestDelaySample = 0;
        port->m_dwPrevT1 = port->m_dwPrevT2 = 0;
        for (uint32_t v : c.oneWay) AnswerOneWay(v);
        EXPECT_EQ(port->GetCableDelay(), c.after);
    }

    // A round trip shorter than the summed local delays: the sample is 10, one way 5.
    port->m_dwCableDelay = 0;
    port->m_nDelaySamples = 0;
    port->m_dwBestDelaySample = 0;
    port->m_dwPrevT1 = port->m_dwPrevT2 = 0;
    for (int i = 0; i < 5; ++i) {
        Answer(next, next + 100, 1000, next + 100 + 1000 + 50);
        next += 200000000;
    }
    EXPECT_EQ(port->GetCableDelay(), 5u);
}

TEST_F(PtcpPortTest, PeerRateConvertsResidenceAndOutOfRangeQuotientsClamp)
{
    // The peer's clock runs twice as fast: its residence of 20,000 is 10,000 local.
    port->m_dwPrevT1 = 1000;
    port->m_dwT2 = 5000;  // becomes the previous T2 with the answer
    Answer(2000, 7000, 20000, 2000 + 10000 + 800);
    EXPECT_EQ(port->m_dwBestDelaySample, 800u - (2 * kRxDelay + 2 * kTxDelay));

    // A peer time stamp that makes the quotient tiny: the converted residence saturates at the u32
    // maximum instead of being undefined, and the round trip wraps to 0x1001.
    port->m_dwBestDelaySample = 0;
    port->m_dwPrevT1 = 1;
    port->m_dwT2 = 2;
    Answer(0xF0000000u, 3, 0xFFFFFFF0u, 0xF0001000u);
    EXPECT_EQ(port->m_dwBestDelaySample, 0x1001u - (2 * kRxDelay + 2 * kTxDelay));
}

TEST_F(PtcpPortTest, AnswersThatAreNotOursAreIgnored)
{
    port->m_wRequestSequenceId = 7;
    port->m_bRequestPending = 1;
    const uint8_t foreign[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x77};
    struct Case {
        const char* name;
        uint16_t sequenceId;
        const uint8_t* requester;
    };
    const Case cases[] = {{"foreign requester", 7, foreign}, {"old SequenceID", 6, port->m_abPortMac}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtcpFrame f(ptcp::kDelayRes, c.sequenceId, 100);
        f.Requester(c.requester).PortParameter(1, 2).PortTime(5).End();
        Receive(f, 1000);
        EXPECT_EQ(port->m_nDelaySamples, 0u);
        EXPECT_EQ(port->m_dwT4, 0u);
    }
}

TEST_F(PtcpPortTest, RequestsAreAnsweredOnceAndNotRepeatedInCyclicOperation)
{
    PtcpFrame req(ptcp::kDelayReq, 41, 0);
    req.Requester(kMacPeer.data()).End();
    ASSERT_EQ(Receive(req, 123456), 0u);
    EXPECT_EQ(port->m_nDelayResponderState, 3u);
    EXPECT_EQ(std::memcmp(port->m_abRequesterMac, kMacPeer.data(), 6), 0);
    port->StepLineDelay();
    EXPECT_EQ(port->m_nDelayResponderState, 6u);
    ASSERT_FALSE(sent[0].empty());
    const Bytes& res = sent[0].back();
    ASSERT_EQ(res.size(), 66u);
    EXPECT_EQ(LoadBe16(res.data() + 14), ptcp::kDelayRes);
    EXPECT_EQ(LoadBe16(res.data() + 28), 41u);
    EXPECT_EQ(std::memcmp(res.data() + 38, kMacPeer.data(), 6), 0);
    EXPECT_EQ(LoadBe32(res.data() + 60), 123456u);  // the request's receive time
    EXPECT_EQ(LoadBe32(res.data() + 48), kRxDelay);
    EXPECT_EQ(LoadBe32(res.data() + 52), kTxDelay);

    // In cyclic operation the same SequenceID again gets no answer, a new one does.
    stack->m_nDeviceSyncState = 5;
    Receive(req, 200000);
    EXPECT_EQ(port->m_nDelayResponderState, 6u);
    PtcpFrame again(ptcp::kDelayReq, 42, 0);
    again.Requester(kMacPeer.data()).End();
    Receive(again, 300000);
    EXPECT_EQ(port->m_nDelayResponderState, 3u);
    port->StepLineDelay();
    EXPECT_NE(port->m_bPendingFlush & kPnFlushDelayRes, 0);
    stack->m_nDeviceSyncState = 1;
}

// A response that could not be sent leaves no follow-up waiting for its stamp: the responder is idle
// again and answers the neighbour's next request.
TEST_F(PtcpPortTest, UnsentResponseInFollowUpModeLeavesTheResponderIdle)
{
    sim::CSimAdapter::Options stamped;
    stamped.timestampSend = true;
    CPnPort& p = AddPort(stamped)->Port();
    p.m_pStation = station;
    p.m_bLinkState = kPnLinkUp;
    p.SetLinkSpeed(100000000);
    p.m_wPortFlags |= kPnPortFlagFollowUp;
    ASSERT_EQ(p.BuildPtcpDelayResFrame(), 0u);
    auto receive = [&](uint16_t sequenceId, uint32_t stamp) {
        PtcpFrame req(ptcp::kDelayReq, sequenceId, 0);
        req.Requester(kMacPeer.data()).End();
        p.ReceivePtcp(req.f.data() + 16, uint32_t(req.f.size() - 16), ptcp::kDelayReq, stamp);
    };
    // Every send buffer of the adapter out: the response fails.
    std::vector<void*> held;
    void* b = nullptr;
    while (adapters[1]->AllocSendBuffer(64, 0, &b) == 0 && b) held.push_back(b);
    receive(41, 1000);
    p.StepLineDelay();
    EXPECT_TRUE(sent[1].empty());
    EXPECT_EQ(p.m_nDelayResponderState, 6u);
    for (void* h : held) adapters[1]->FreeSendBuffer(h);

    receive(42, 2000);
    EXPECT_EQ(p.m_nDelayResponderState, 3u);
    p.StepLineDelay();
    ASSERT_EQ(sent[1].size(), 1u);
    EXPECT_EQ(LoadBe16(sent[1][0].data() + 14), ptcp::kDelayResFollowUpMode);
    EXPECT_EQ(LoadBe16(sent[1][0].data() + 28), 42u);
    EXPECT_EQ(p.m_nDelayResponderState, 4u);
    p.StepLineDelay();
    ASSERT_EQ(sent[1].size(), 2u);
    EXPECT_EQ(LoadBe16(sent[1][1].data() + 14), ptcp::kDelayFollowUp);
    EXPECT_EQ(p.m_nDelayResponderState, 6u);
    p.FreeBuffers();
}

TEST_F(PtcpPortTest, HostileLengthsAreBounded)
{
    PtcpFrame good(ptcp::kDelayReq, 1, 0);
    good.Requester(kMacPeer.data()).End();
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t length;  // from offset 16
    };
    std::vector<Case> cases;
    cases.push_back({"header cut", good.f, 19});
    cases.push_back({"nothing", good.f, 0});
    {
        PtcpFrame f(ptcp::kDelayReq, 1, 0);
        f.Tlv(6, Bytes(kMacPeer.begin(), kMacPeer.end()), 300);
        cases.push_back({"TLV longer than the frame", f.f, uint32_t(f.f.size() - 16)});
    }
    {
        PtcpFrame f(ptcp::kDelayReq, 1, 0);
        f.Tlv(6, {1, 2, 3});
        cases.push_back({"delay parameter too short", f.f, uint32_t(f.f.size() - 16)});
    }
    {
        PtcpFrame f(ptcp::kDelayReq, 1, 0);
        f.f.push_back(0x0C);
        cases.push_back({"half a TLV header", f.f, uint32_t(f.f.size() - 16)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame is copied into a buffer of exactly its length, so that a read past it is caught.
        std::vector<uint8_t> exact(c.frame.begin() + 16, c.frame.begin() + 16 + c.length);
        port->m_nDelayResponderState = 6;
        port->ReceivePtcp(exact.data(), uint32_t(exact.size()), ptcp::kDelayReq, 1);
        EXPECT_EQ(port->m_nDelayResponderState, 6u);
    }
}

TEST_F(PtcpPortTest, SyncSequenceIdsCountOnOverTheWrap)
{
    stack->m_nDeviceSyncState = 2;
    const uint8_t master[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x55};
    auto sync = [&](uint16_t seq) {
        PtcpFrame f(ptcp::kSync, seq, 0);
        Bytes sub(master, master + 6);
        sub.insert(sub.end(), stack->m_abSubdomainUuid, stack->m_abSubdomainUuid + 16);
        f.Tlv(1, sub).Tlv(2, Bytes(10, 0)).End();
        Receive(f, 1000);
        return stack->m_wSyncSequenceId;
    };
    struct Step {
        uint16_t seq;
        uint16_t last;
    };
    const Step steps[] = {{65534, 65534}, {65535, 65535}, {1, 1}, {0, 0}, {5, 5}, {3, 5}, {5, 5}, {6, 6}};
    for (const Step& s : steps) EXPECT_EQ(sync(s.seq), s.last) << "SequenceID " << s.seq;
    EXPECT_EQ(std::memcmp(stack->m_abSyncMasterMac, master, 6), 0);
    EXPECT_GE(stack->m_nDeviceSyncState, 3u);
}

}  // namespace

namespace {

// The device's restart sequence on the sync countdowns, state by state.
TEST_F(PtcpPortTest, RestartSequenceFollowsTheSyncCountdowns)
{
    stack->m_nSyncTimeoutReload = 300000;
    stack->m_nTakeoverTimeoutReload = 600000;
    const uint8_t master[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x55};
    std::memcpy(stack->m_abSyncMasterMac, master, 6);
    struct Step {
        const char* name;
        uint16_t state;
        uint32_t modeFlags;
        int32_t first, second;  // countdowns
        uint16_t next;
    };
    const Step steps[] = {
        {"synchronised, second countdown runs", 4, 0, 100, 100, 4},
        {"synchronised, second countdown out: restart", 4, 0, 100, 0, 2},
        {"timed operation marks the ARs", 5, 0, 100, 100, 6},
        {"phase lost goes back to synchronised", 6, kPnModeSyncPhaseLost, 100, 100, 4},
        {"marked, second countdown runs", 6, 0, 100, 100, 6},
        {"marked, second countdown out", 6, 0, 100, 0, 7},
        {"master lost, first countdown runs", 7, 0, 100, 0, 7},
        {"master lost, first countdown out: restart", 7, 0, 0, 0, 2},
        {"other states are left alone", 3, 0, 0, 0, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        stack->m_nDeviceSyncState = s.state;
        stack->m_dwModeFlags = (stack->m_dwModeFlags & ~kPnModeSyncPhaseLost) | s.modeFlags;
        stack->m_nSyncTimeout = s.first;
        stack->m_nTakeoverTimeout = s.second;
        port->m_bDeferredPtcpArmed = 0;
        stack->m_nControllerSyncState = 9;  // stopping the ports clears it
        stack->RunRestartSequence();
        EXPECT_EQ(stack->m_nDeviceSyncState, s.next);
        EXPECT_EQ(stack->m_nControllerSyncState == 0, s.next == 2);
    }
    // A reset clears the master and arms the deferred PTCP update of the ports.
    EXPECT_EQ(std::memcmp(stack->m_abSyncMasterMac, "\0\0\0\0\0\0", 6), 0);
    stack->m_nDeviceSyncState = 6;
    stack->m_nTakeoverTimeout = 0;
    stack->RunRestartSequence();
    EXPECT_EQ(port->m_bDeferredPtcpArmed, 1);

    // Without a sync record nothing is supervised.
    stack->m_nSyncTimeoutReload = stack->m_nTakeoverTimeoutReload = 0;
    stack->m_nDeviceSyncState = 4;
    stack->RunRestartSequence();
    EXPECT_EQ(stack->m_nDeviceSyncState, 4u);
}

}  // namespace

namespace {

// Sync frames in and out of phase once the device is synchronised: the first miss is only noted, the
// second sets the phase-lost flag; the next frame in phase clears the note, the one after the flag.
TEST_F(PtcpPortTest, PhaseMissesSetAndClearThePhaseLostFlag)
{
    ap->PollReceive();  // the adapter time into the status memory
    stack->m_nDeviceSyncState = 4;
    stack->m_wSendClockFactor = 32;  // 1 ms period
    stack->m_dwPhaseTolerance = 1000;
    port->m_wPortFlags &= uint16_t(~kPnPortFlagNoSyncPhaseCheck);
    const uint8_t master[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x55};
    std::memcpy(stack->m_abSyncMasterMac, master, 6);
    uint16_t sequenceId = 100;
    const uint32_t base = uint32_t(port->GetAdapterTime() / 1000000 * 1000000);
    auto sync = [&](uint32_t offPhaseNs) {
        PtcpFrame f(ptcp::kSync, ++sequenceId, 0);
        Bytes sub(master, master + 6);
        sub.insert(sub.end(), stack->m_abSubdomainUuid, stack->m_abSubdomainUuid + 16);
        f.Tlv(1, sub).Tlv(2, Bytes(10, 0)).End();
        // In phase: received RxDelayLocal after the period start.
        Receive(f, base - 1000000 + kRxDelay + offPhaseNs);
    };
    struct Step {
        const char* name;
        uint32_t off;
        bool lost;
        uint32_t taken;
    };
    const Step steps[] = {{"in phase", 0, false, 1},       {"first miss", 5000, false, 1},
                          {"second miss", 5000, true, 1},  {"back in phase: the note goes", 0, true, 1},
                          {"in phase again", 0, false, 2}, {"inside the tolerance", 900, false, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        sync(s.off);
        EXPECT_EQ((stack->m_dwModeFlags & kPnModeSyncPhaseLost) != 0, s.lost);
        EXPECT_EQ(port->m_Statistics.dwSyncTaken, s.taken);
    }
}

// A device port leaving RT class 3 off writes its receive-delay compensation into the hardware's cell
// (the room its IR data leaves beyond the neighbour's transmit delay, RxDelayLocal and the cable, plus the
// larger send compensation) and sets its own bit of the shared flag word; no room clears the bit. Port 0
// owns bit 0x2, the other ports bit 0x1, so another port's bit stays.
TEST_F(PtcpPortTest, Rtc3UpWritesTheCompensationCellAndThePortBit)
{
    struct Row {
        const char* what;
        uint16_t portIndex;
        uint32_t maxRxDelay, cable;
        uint32_t flagsBefore;
        uint32_t cell, flagsAfter;
    };
    // Neighbour transmit delay 100, RxDelayLocal 160, send compensations 30 and 70.
    const Row rows[] = {
        {"port 0 with room", 0, 2000, 50, 0x1, 2000 - (100 + kRxDelay + 50) + 70, 0x3},
        {"a longer cable leaves less", 0, 2000, 450, 0x1, 2000 - (100 + kRxDelay + 450) + 70, 0x3},
        {"port 1 with room", 1, 2000, 50, 0x2, 2000 - (100 + kRxDelay + 50) + 70, 0x3},
        {"no room clears the port's bit", 0, 300, 50, 0x3, 0, 0x1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        port->m_nPortIndex = row.portIndex;
        port->m_wRtClass3PortStatus = 0;
        port->m_dwMaxPortRxDelay = row.maxRxDelay;
        port->m_dwCableDelay = row.cable;
        port->m_fRateRatio = 1.0f;
        port->m_aNeighbourTlvs[0].dwTxDelay = 100;
        stack->m_anCompensation[0] = 30;
        stack->m_anCompensation[1] = 70;
        uint8_t lldp[128] = {};
        ReadyForRtc3(lldp);
        uint32_t cell = 0xDEAD, flags = row.flagsBefore;
        port->m_pImageRxDelay = &cell;
        port->m_pImageRtc3Flags = &flags;

        port->UpdateRtClass3PortStatus();
        EXPECT_EQ(port->m_wRtClass3PortStatus, Swap16(0x0004));
        EXPECT_EQ(cell, row.cell);
        EXPECT_EQ(flags, row.flagsAfter);
        port->m_pImageRxDelay = nullptr;
        port->m_pImageRtc3Flags = nullptr;
        port->m_pLldpFrame = nullptr;
    }
}

// A device port that reaches RT class 3 run hands the stack's IRT values to the host's words, starts the
// IOCRs of the ARs running over it afresh (state 2, counter 0) and sets the host's run flag. An AR that
// does not run, or runs over another port, keeps its IOCRs.
TEST_F(PtcpPortTest, Rtc3RunPublishesTheIrtValuesAndZeroesTheCounters)
{
    const std::vector<uint8_t> entry = cmtest::DeviceEntry(3);
    uint16_t frameId = 0xC000;
    auto* cm = new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
    ASSERT_NE(cm, nullptr);
    station->m_ppCm = new CPnCm* [1] { cm };
    station->m_nCm = 1;
    ASSERT_EQ(cm->m_nArCount, 3);
    const uint8_t status[3] = {1, 2, 1};
    const uint16_t onPort[3] = {0, 0, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        ArEntry& ar = cm->m_pArs[i];
        ASSERT_TRUE(ar.m_pInputCrs && ar.m_pOutputCrs);
        ar.m_nARStatus = status[i];
        ar.m_nPortIndex = onPort[i];
        ar.m_pInputCrs->m_nState = 1;
        ar.m_pInputCrs->m_nCycleCounter = 500;
        ar.m_pOutputCrs->m_nState = 1;
        ar.m_pOutputCrs->m_nCycleCounter = 300;
    }
    uint8_t lldp[128] = {};
    ReadyForRtc3(lldp);
    uint16_t runFlag = 0;
    port->m_pImageRunWord = &runFlag;
    uint16_t words[4] = {0x1111, 0x0101, 0x2222, 0x2222};
    for (uint32_t w = 0; w < 4; ++w) stack->m_apImageStatusWords[w] = &words[w];
    stack->m_wIrFrameIdMin = 0x0100;
    stack->m_wIrFrameIdMax = 0x0101;
    stack->m_awPublishedFrameIds[0] = 0x0100;
    stack->m_awPublishedFrameIds[1] = 0x0101;

    port->UpdateRtClass3PortStatus();
    EXPECT_EQ(port->m_wRtClass3PortStatus, Swap16(0x0004));
    EXPECT_EQ(runFlag, 1);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{0x0100, 0x0101, 0x0100, 0x0101}));
    const IocrEntry& in = *cm->m_pArs[0].m_pInputCrs;
    const IocrEntry& out = *cm->m_pArs[0].m_pOutputCrs;
    EXPECT_EQ(in.m_nState, 2);
    EXPECT_EQ(in.m_nCycleCounter, 0u);
    EXPECT_EQ(out.m_nState, 2);
    EXPECT_EQ(out.m_nCycleCounter, 0u);
    for (uint32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(cm->m_pArs[i].m_pInputCrs->m_nCycleCounter, 500u) << "AR " << i;
        EXPECT_EQ(cm->m_pArs[i].m_pOutputCrs->m_nState, 1) << "AR " << i;
    }
    // Staying at run starts nothing over again.
    cm->m_pArs[0].m_pInputCrs->m_nCycleCounter = 7;
    port->UpdateRtClass3PortStatus();
    EXPECT_EQ(cm->m_pArs[0].m_pInputCrs->m_nCycleCounter, 7u);

    for (uint16_t*& w : stack->m_apImageStatusWords) w = nullptr;
    port->m_pImageRunWord = nullptr;
    port->m_pLldpFrame = nullptr;
}

}  // namespace

}  // namespace pn_ptcp_test
