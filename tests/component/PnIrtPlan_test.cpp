// The controller's IRT plan along a line of devices, against times worked out by hand: send offsets,
// the frames each device forwards, input starts from the gap values, chain delays, the reserved
// periods per port, the period in LLDP, and the table capacities.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "tests/component/IrtLineWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_irt_plan_test {

namespace {

using irtline::DeviceValues;

class IrtLine : public ::testing::Test, public irtline::World {
protected:
    void Build(const std::vector<DeviceValues>& devices) { ASSERT_TRUE(World::Build(devices)); }
};

struct Frame {
    uint32_t time;
    uint16_t frameId;
    uint8_t rx;
    uint8_t tx;
};
std::vector<Frame> Frames(const PnIrFrameEntry* table, uint32_t count)
{
    std::vector<Frame> v;
    for (uint32_t i = 0; i < count; ++i)
        v.push_back({table[i].dwFrameSendOffset, Swap16(table[i].wFrameId), table[i].bRxPort, table[i].bTxPortGroupArray});
    return v;
}
bool operator==(const Frame& a, const Frame& b)
{
    return a.time == b.time && a.frameId == b.frameId && a.rx == b.rx && a.tx == b.tx;
}
void PrintTo(const Frame& f, std::ostream* os)
{
    *os << "{" << f.time << ", 0x" << std::hex << f.frameId << std::dec << ", " << int(f.rx) << ", " << int(f.tx) << "}";
}

TEST_F(IrtLine, OneDeviceWithFortyByteFrame)
{
    Build({DeviceValues{}});
    stack->m_nSendTimeCompensation = 600;
    ASSERT_EQ(stack->PlanIrtOutputFrames(0), 0u);
    // Sent at 5,000 ns less the compensation; the next frame could start at 5,000 + 40 x 80 + 4,800.
    EXPECT_EQ(Output(1).m_dwPlannedSendOffset, 4400u);
    EXPECT_EQ(port->m_nWindowLeadNs, 13000u);
    ASSERT_EQ(stack->m_nIrtOutputFrames, 1u);
    EXPECT_EQ(stack->m_aIrtOutputFrames[0].wDataLength, 40u);
    EXPECT_EQ(port->m_nIrtStations, 1u);
    EXPECT_EQ(port->m_anIrtStations[0], 1u);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeIrtPlanSupported);

    // A compensation larger than the time does not wrap.
    stack->m_nSendTimeCompensation = 6000;
    ASSERT_EQ(stack->PlanIrtOutputFrames(0), 0u);
    EXPECT_EQ(Output(1).m_dwPlannedSendOffset, 0u);
}

TEST_F(IrtLine, InputStartFromGapValues)
{
    struct Case {
        uint16_t gapA, gapB;
        bool record;
        uint32_t start;
    };
    for (const Case& c : {Case{2000, 0, true, 2000}, Case{1000, 1500, true, 2140}, Case{0, 1000, true, 5000},
                         Case{1761, 0, true, 1761}, Case{0, 1121, true, 1761}, Case{3000, 3000, false, 5000}}) {
        DeviceValues v;
        v.gapA = c.gapA;
        v.gapB = c.gapB;
        v.irRecord = c.record;
        Reset();
        Build({v});
        ASSERT_EQ(PlanAll(), 0u);
        ASSERT_GE(Cm(1).m_nIrInputFrames, 1u);
        EXPECT_EQ(Cm(1).m_aIrInputFrames[0].dwFrameSendOffset, c.start) << c.gapA << "/" << c.gapB;
        EXPECT_EQ(host.stations[1]->m_IrSummary.aFrames[0].dwFrameSendOffset, c.start);
    }
}

// Three devices, each with bridge delay 400 and forwarding delay 200; port 1 sends with 30 ns and
// receives with 40 ns, the cable between two devices is 10 m (50 ns); the controller's port sends
// with 50 ns, receives with 60 ns over a 100-ns cable.
TEST_F(IrtLine, ThreeDevicesByHand)
{
    Build({DeviceValues{}, DeviceValues{}, DeviceValues{}});
    // Into device 1: 30 + 60 + 100. Between two devices: 30 + 50 (cable), 35 (port 2), 400 (bridge),
    // then the forwarding 200.
    EXPECT_EQ(stack->GetChainDelay(0, 1, 0), 190u);
    EXPECT_EQ(stack->GetChainDelay(1, 2, 0), 715u);
    EXPECT_EQ(stack->GetChainDelay(2, 3, 0), 715u);
    EXPECT_EQ(stack->GetChainDelay(2, 9, 0), 0u);
    EXPECT_EQ(stack->GetChainDelay(1, 2, 5), 0u);

    ASSERT_EQ(PlanAll(), 0u);
    // Output: the farthest device first. Into device 1: 50 + 100 + 40 + 400 + 200 = 790; on to the
    // next: 30 + 40 + 50 + 400 + 200 = 720.
    EXPECT_EQ(Output(3).m_dwPlannedSendOffset, 5000u);
    EXPECT_EQ(Output(2).m_dwPlannedSendOffset, 13000u);
    EXPECT_EQ(Output(1).m_dwPlannedSendOffset, 21000u);
    EXPECT_EQ(Frames(stack->m_aIrtOutputFrames, stack->m_nIrtOutputFrames),
              (std::vector<Frame>{{5000, 0x0105, 0, 1}, {13000, 0x0103, 0, 1}, {21000, 0x0101, 0, 1}}));
    EXPECT_EQ(Frames(Cm(1).m_aIrOutputFrames, Cm(1).m_nIrOutputFrames),
              (std::vector<Frame>{{5790, 0x0105, 1, 4}, {13790, 0x0103, 1, 4}, {21790, 0x0101, 1, 1}}));
    EXPECT_EQ(Frames(Cm(2).m_aIrOutputFrames, Cm(2).m_nIrOutputFrames),
              (std::vector<Frame>{{6510, 0x0105, 1, 4}, {14510, 0x0103, 1, 1}}));
    EXPECT_EQ(Frames(Cm(3).m_aIrOutputFrames, Cm(3).m_nIrOutputFrames), (std::vector<Frame>{{7230, 0x0105, 1, 1}}));
    EXPECT_EQ(port->m_nWindowLeadNs, 29000u);
    // The latest time a device is reached (21,790) and its frame, then 3,000.
    EXPECT_EQ(host.stations[2]->m_IrtPlan.dwEndTime, 27990u);
    EXPECT_EQ(host.stations[2]->m_IrtPlan.dwChainDelay, 520u);
    EXPECT_EQ(host.stations[1]->m_IrSummary.aFrames[1].dwFrameSendOffset, 21790u);
    // Each device keeps the station before it as its chain partner, and the line delay it sends with.
    EXPECT_EQ(host.stations[1]->m_nChainPartner, 0u);
    EXPECT_EQ(host.stations[3]->m_nChainPartner, 2u);
    EXPECT_EQ(host.stations[0]->m_IrtPlan.adwLineDelay[1], 100u);
    EXPECT_EQ(host.stations[2]->m_IrtPlan.adwLineDelay[1], host.stations[3]->m_IrtPlan.adwLineDelay[0]);

    // Input: device 1 starts at 5,000; each further device follows the frames already planned at its
    // neighbour (its input time less the chain delay), and every station passes it on in turn.
    EXPECT_EQ(Frames(Cm(1).m_aIrInputFrames, Cm(1).m_nIrInputFrames),
              (std::vector<Frame>{{5000, 0x0100, 0, 2}, {11880, 0x0102, 2, 2}, {18760, 0x0104, 2, 2}}));
    EXPECT_EQ(Frames(Cm(2).m_aIrInputFrames, Cm(2).m_nIrInputFrames),
              (std::vector<Frame>{{11165, 0x0102, 0, 2}, {18045, 0x0104, 2, 2}}));
    EXPECT_EQ(Frames(Cm(3).m_aIrInputFrames, Cm(3).m_nIrInputFrames), (std::vector<Frame>{{17330, 0x0104, 0, 2}}));
    EXPECT_EQ(Frames(stack->m_aIrtInputFrames, stack->m_nIrtInputFrames),
              (std::vector<Frame>{{5190, 0x0100, 1, 0}, {12070, 0x0102, 1, 0}, {18950, 0x0104, 1, 0}}));

    // Reserved periods, one phase: transmit begin at the last frame sent through the port, receive
    // end at the last one received + 40 x 80 - 1,120 + 3,680.
    auto pair = [](const PnPortBeginEnd& b) { return std::vector<uint32_t>(b.adwValues, b.adwValues + 6); };
    ASSERT_EQ(Sub(1, 0).m_nBeginEnd, 1u);
    EXPECT_EQ(pair(Sub(1, 0).m_aBeginEnd[0]), (std::vector<uint32_t>{0, 18760, 18760, 0, 27550, 27550}));
    EXPECT_EQ(pair(Sub(1, 1).m_aBeginEnd[0]), (std::vector<uint32_t>{0, 13790, 13790, 0, 24520, 24520}));
    EXPECT_EQ(pair(Sub(3, 0).m_aBeginEnd[0]), (std::vector<uint32_t>{0, 17330, 17330, 0, 12990, 12990}));
    EXPECT_EQ(pair(Sub(3, 1).m_aBeginEnd[0]), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(Sub(1, 0).m_nPhases, 1u);
    EXPECT_EQ(Sub(1, 0).m_aPhases[0].awAssignments[0], 0u);
    EXPECT_EQ(host.stations[1]->m_IrSummary.aPorts[1].aBeginEnd[0].adwValues[1], 13790u);
    EXPECT_EQ(host.stations[1]->m_IrSummary.aPorts[1].wSubslot, 0x8002u);
    // The controller's port: the end of its last output frame and of its last input frame.
    ASSERT_EQ(port->m_nBeginEnd, 1u);
    EXPECT_EQ(pair(port->m_aBeginEnd[0]), (std::vector<uint32_t>{0, 27880, 27880, 0, 25830, 25830}));
    EXPECT_EQ(port->m_nSendBudget, 125000u);
    EXPECT_EQ(stack->m_awPublishedFrameIds[0], 0x0100u);
    EXPECT_EQ(stack->m_awPublishedFrameIds[1], 0x0105u);
}

TEST_F(IrtLine, DeviceWithoutSubmodulesGetsFortyBytes)
{
    Build({DeviceValues{}});
    CPnCm& cm = Cm(1);
    const uint16_t count = cm.m_nSubmoduleCount;
    cm.m_nSubmoduleCount = 0;
    ASSERT_EQ(PlanAll(), 0u);
    cm.m_nSubmoduleCount = count;
    EXPECT_EQ(stack->m_aIrtOutputFrames[0].wDataLength, 40u);
    EXPECT_EQ(stack->m_aIrtInputFrames[0].wDataLength, 40u);
    // Without the interface's data there is no sync record that supports the plan.
    EXPECT_FALSE(stack->m_dwModeFlags & kPnModeIrtPlanSupported);
}

TEST_F(IrtLine, PeriodGoesIntoLldpAndSyncFrameStaysIntact)
{
    Build({DeviceValues{}});
    stack->m_wSendClockFactor = 32;
    uint8_t lldp[120] = {};
    std::memset(lldp + 20, 0xAB, 6);  // master MAC of the PTCP status TLV
    port->m_pLldpFrame = lldp;
    port->m_cbLldpFrame = sizeof lldp;
    port->m_nLldpPtcpAt = 20;
    port->m_nLldpCountdown = 5000;
    ASSERT_EQ(port->BuildPtcpSyncFrame(), 0u);
    const std::vector<uint8_t> before(port->m_pSyncTemplate, port->m_pSyncTemplate + 94);
    ASSERT_EQ(PlanAll(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(port->m_pSyncTemplate, port->m_pSyncTemplate + 94), before);
    EXPECT_EQ(LoadBe32(lldp + 20 + 38), 0x80000000u | 1000000u);  // 1 x 32 x 31,250 ns
    EXPECT_EQ(LoadBe32(lldp + 20 + 42), 0x80000000u);
    EXPECT_EQ(LoadBe32(lldp + 20 + 46), 0u);  // orange is not planned
    EXPECT_EQ(LoadBe32(lldp + 20 + 50), 0x80000000u | 13000u);
    EXPECT_EQ(lldp[20], 0xAB);
    EXPECT_EQ(port->m_nLldpCountdown, 0);
    EXPECT_EQ(port->m_adwIrPeriodBegin[2], 13000u);
    EXPECT_EQ(port->m_bIrPeriodFlags & 0x5, 0x5);

    // A frame too short for the status leaves it alone.
    std::memset(lldp, 0, sizeof lldp);
    port->m_cbLldpFrame = 20 + 53;
    ASSERT_EQ(PlanAll(), 0u);
    EXPECT_EQ(LoadBe32(lldp + 20 + 38), 0u);
}

TEST_F(IrtLine, HostPhaseTableNeverWraps)
{
    Build({DeviceValues{}});
    uint32_t table[2 * 16] = {};
    uint16_t count = 0;
    port->m_pImagePhaseTable = table;
    port->m_pImagePhaseCount = &count;
    for (const auto& [factor, cycleWord] : {std::pair{32u, 109375u}, {2u, 0u}, {1u, 0u}}) {
        stack->m_wSendClockFactor = uint16_t(factor);
        ASSERT_EQ(PlanAll(), 0u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(table[1], cycleWord) << factor;
        EXPECT_EQ(table[0], 12070u / 8 + 8);  // the receive end 5,190 + 40 x 80 + 3,680, in 8-ns steps
    }
}

TEST_F(IrtLine, TablesStopAtCapacity)
{
    // 70 devices: the port lists 50 of them, the controller's tables keep 64 frames.
    Build(std::vector<DeviceValues>(70));
    ASSERT_EQ(PlanAll(), 0u);
    EXPECT_EQ(port->m_nIrtStations, 50u);
    EXPECT_EQ(stack->m_nIrtOutputFrames, 64u);
    EXPECT_EQ(stack->m_nIrtInputFrames, 64u);
    // Device 1 passes on every frame but its table keeps 64.
    EXPECT_EQ(Cm(1).m_nIrOutputFrames, 64u);
    EXPECT_EQ(Cm(1).m_nIrInputFrames, 64u);
}

// The end of a measured delay round with IRT planning allowed plans the line and starts the sync.
TEST_F(IrtLine, MeasuredRoundPlansTheLine)
{
    Build({DeviceValues{}, DeviceValues{}});
    port->m_pStation = host.stations[0];
    stack->m_dwModeFlags |= kPnModeIrtPlanning;
    stack->m_nCycleTimeUs = 1000;
    port->m_nLineDelayState = 5;
    port->m_nDelaySamples = 5;
    port->m_nResponseCountdown = 0;
    port->RunLineDelayMeasurement();
    EXPECT_EQ(stack->m_nControllerSyncState, 4u);
    EXPECT_NE(port->m_pSyncTemplate, nullptr);
    EXPECT_EQ(Output(2).m_dwPlannedSendOffset, 5000u);
    EXPECT_EQ(Output(1).m_dwPlannedSendOffset, 13000u);
    EXPECT_EQ(port->m_nWindowLeadNs, 21000u);
    EXPECT_EQ(port->m_nBeginEnd, 1u);
}

TEST_F(IrtLine, NoPortOrControllerAnswersOne)
{
    Build({DeviceValues{}});
    EXPECT_EQ(stack->PlanIrtOutputFrames(3), 1u);
    EXPECT_EQ(stack->PlanIrtInputFrames(3), 1u);
    EXPECT_EQ(stack->BuildIrtBeginEndData(3), 1u);
}

}  // namespace

}  // namespace pn_irt_plan_test
