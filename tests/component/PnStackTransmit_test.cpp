// The transmit scheduler (send window, budget, frame limit, queued frames), the ports' cyclic load and
// the receive limiter's limits.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "sim/ConfigBuilder.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_transmit_test {

namespace {

// The adapter side of a port: records every timed send.
class CRecordingPortHost : public CPnPortHost {
public:
    struct Sent {
        uint32_t length;
        uint64_t sendTime;
    };
    std::vector<Sent> sent;
    QvResult SendPreparedFrame(void*, uint32_t length, uint64_t sendTime, uint32_t) override
    {
        sent.push_back({length, sendTime});
        return 0;
    }
};

class TransmitTest : public pntest::CStackFixture<> {
protected:
    void SetUp() override
    {
        CStackFixture::SetUp();
        port = new CPnPort(0);
        port->m_pStack = stack.get();
        port->SetOwner(&portHost);
        host.ports.push_back(port);
    }
    void Release() override
    {
        DeleteStations();
        DeletePorts();
        stack.reset();
    }
    // Queues a frame of the given length as the adapter port does while cyclic traffic runs.
    void Queue(uint32_t length, uint8_t tag = 0)
    {
        PnPortFrameHolder* holder = nullptr;
        ASSERT_TRUE(port->m_pFreeRing->Get(&holder));
        holder->cbFrame = length;
        holder->pBuffer[0] = tag;
        ASSERT_TRUE(port->m_pSendQueue->Put(holder));
        port->m_bPendingFlush |= kPnFlushQueued;
    }
    std::vector<uint8_t> QueuedTags()
    {
        std::vector<uint8_t> tags;
        PnPortFrameHolder* holder = nullptr;
        int32_t cursor = 0;
        while (port->m_pSendQueue->PeekNext(&holder, &cursor)) tags.push_back(holder->pBuffer[0]);
        return tags;
    }

    CRecordingPortHost portHost;
    CPnPort* port = nullptr;
};

uint32_t Cost(uint32_t length)
{
    return length * 80 + 10000;
}

TEST_F(TransmitTest, ReserveAndAdvanceFollowTheWireCost)
{
    struct Case {
        uint32_t budget;
        uint32_t length;
        bool taken;
        uint32_t left;
    } cases[] = {
        {Cost(60), 60, false, Cost(60)},  // exactly the cost is not enough
        {Cost(60) + 1, 60, true, 1},
        {0, 0, false, 0},
        {0xFFFFFFFF, 0, true, 0xFFFFFFFF - 10000},
        {0xFFFFFFFF, 0xFFFFFFFF, false, 0xFFFFFFFF},  // the cost is not cut to 32 bits
    };
    for (const Case& c : cases) {
        uint32_t budget = c.budget;
        EXPECT_EQ(stack->ReserveSendTime(&budget, c.length), c.taken) << c.budget << " " << c.length;
        EXPECT_EQ(budget, c.left) << c.budget << " " << c.length;
    }
    uint64_t cursor = 1000;
    stack->AdvanceSendCursor(&cursor, 60);
    EXPECT_EQ(cursor, 15810u);
}

// The window after a lead c leaves budget - (c + 10,000), never less than nothing.
TEST_F(TransmitTest, WindowStartAndBudgetAfterLeadOrLateStart)
{
    const uint32_t length = 100;
    struct Case {
        uint64_t start;
        uint32_t budget;
        uint32_t lead;
        uint32_t late;
        bool sent;
        uint64_t sendTime;
    } cases[] = {
        {12345, Cost(length) + 1, 0, 0, true, 12350},
        {0, 20000 + 10000 + Cost(length) + 1, 20000, 0, true, 30010},
        {0, 20000 + 10000 + Cost(length), 20000, 0, false, 0},  // read as budget - c + 10,000 it would fit
        {0, 5000, 20000, 0, false, 0},                          // a u32 budget - c would wrap
        {0, 50000 + Cost(length) + 1, 0, 1, true, 50010},
        {0, 40000, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        portHost.sent.clear();
        Queue(length);
        stack->ScheduleTransmit(port, c.start, c.budget, c.lead, c.late);
        ASSERT_EQ(portHost.sent.size(), c.sent ? 1u : 0u) << c.start << " " << c.budget << " " << c.lead;
        if (c.sent) {
            EXPECT_EQ(portHost.sent[0].sendTime, c.sendTime);
        }
        // Whatever was not sent still waits in the queue; nothing went missing.
        port->ReturnQueuedFrames();
        port->m_bPendingFlush = 0;
        EXPECT_EQ(port->m_pFreeRing->Count(), kPnPortRingCapacity);
    }
}

TEST_F(TransmitTest, FrameLimitLeavesTheRestForTheNextCycle)
{
    for (int terminal = 0; terminal < 2; ++terminal) {
        stack->SetTerminalMode(terminal);
        portHost.sent.clear();
        for (int i = 0; i < 11; ++i) Queue(60);
        stack->ScheduleTransmit(port, 0, 1000000, 0, 0);
        EXPECT_EQ(portHost.sent.size(), terminal ? 10u : 11u);
        EXPECT_EQ(port->m_pSendQueue->Count(), terminal ? 1 : 0);
        EXPECT_EQ(bool(port->m_bPendingFlush & kPnFlushQueued), bool(terminal));
        // Consecutive frames are spaced by their wire time.
        EXPECT_EQ(portHost.sent[1].sendTime - portHost.sent[0].sendTime, Cost(60) + 10);
        port->ReturnQueuedFrames();
    }
}

TEST_F(TransmitTest, QueuedFrameThatNoLongerFitsGoesToTheEndOfTheQueue)
{
    Queue(100, 'A');
    Queue(1000, 'B');
    Queue(100, 'C');
    const uint32_t budget = Cost(100) + Cost(1000) - 1;
    uint64_t end = stack->ScheduleTransmit(port, 0, budget, 0, 0);
    ASSERT_EQ(portHost.sent.size(), 1u);
    EXPECT_EQ(QueuedTags(), (std::vector<uint8_t>{'C', 'B'}));
    EXPECT_TRUE(port->m_bPendingFlush & kPnFlushQueued);
    EXPECT_EQ(end, 10 + Cost(100) + 10);
    EXPECT_EQ(port->m_pFreeRing->Count() + port->m_pSendQueue->Count(), kPnPortRingCapacity);
}

TEST_F(TransmitTest, PendingLldpGoesOutFirstAndRestartsItsCountdown)
{
    const uint32_t length = 120;
    port->m_pLldpFrame = static_cast<uint8_t*>(stack->AllocMessage(length));  // the port frees it
    ASSERT_NE(port->m_pLldpFrame, nullptr);
    std::memset(port->m_pLldpFrame, 0, length);
    port->m_cbLldpFrame = length;
    port->m_bPendingFlush = kPnFlushLldp;
    Queue(60);
    stack->ScheduleTransmit(port, 0, 1000000, 0, 0);
    ASSERT_EQ(portHost.sent.size(), 2u);
    EXPECT_EQ(portHost.sent[0].length, length);
    EXPECT_EQ(portHost.sent[1].sendTime, 10 + Cost(length) + 10);
    EXPECT_EQ(port->m_Statistics.dwLldpSent, 1u);
    EXPECT_EQ(port->m_nLldpState, kPnLldpSending);
    EXPECT_EQ(port->m_nLldpCountdown, 5000000);
    EXPECT_EQ(port->m_bPendingFlush, 0);
}

TEST_F(TransmitTest, PortLoadPerDirection)
{
    host.role = kPnRoleController;
    stack->m_nCycleTimeUs = 1000;
    auto* station = new CPnStation();
    station->m_pStack = stack.get();
    host.stations.push_back(station);
    host.stationCount = 2;  // the last station of a controller is the supervisor
    sim::DeviceEntryDesc device;
    device.submodules.push_back(sim::SubmoduleDesc{});
    std::vector<uint8_t> entry = sim::BuildDeviceEntry(device, 0, sim::Role::Controller);
    uint16_t frameId = 0xC000;
    station->m_ppCm = new CPnCm*[1];
    station->m_ppCm.SetAt(
        0, new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId));
    station->m_nCm = 1;
    ASSERT_TRUE(station->m_ppCm[0] && station->m_ppCm[0]->m_pArs);
    ArEntry& ar = station->m_ppCm[0]->m_pArs[0];
    ar.m_nPortIndex = 0;
    // Only the provider (output) CR runs: 1,400 bytes each 1 ms.
    ar.m_pOutputCrs->m_nState = 2;
    ar.m_pOutputCrs->m_wDataLength.Set(1400);
    ar.m_pOutputCrs->m_nHeaderLength.Set(20);
    ar.m_pOutputCrs->m_nUpdateInterval = 1;

    struct Case {
        uint32_t bitRate;
        uint32_t output;
    } cases[] = {{100000000, (1400 + 20 + 4 + 24) * 80 * 100 / 1000000 + 1}, {1000000000, 1 + 1}};
    port->m_bLinkState = kPnLinkUp;
    for (const Case& c : cases) {
        port->SetLinkSpeed(c.bitRate);
        stack->ComputePortLoad();
        EXPECT_EQ(port->m_Statistics.adwLoad[0], 0u);
        EXPECT_EQ(port->m_Statistics.adwLoad[1], c.output);
        EXPECT_EQ(stack->m_anPortLoadSum[1], c.output);
    }
    // Without link the values stay.
    port->m_bLinkState = kPnLinkDown;
    ar.m_pOutputCrs->m_nState = 0;
    stack->ComputePortLoad();
    EXPECT_EQ(port->m_Statistics.adwLoad[1], 2u);
}

TEST_F(TransmitTest, ReceiveLimitsByCycleStationsAndSpeed)
{
    struct Case {
        uint32_t cycleUs;
        uint32_t stations;
        bool gigabit;
        uint32_t general;
    } cases[] = {
        {250, 1, false, 5},     {2000, 1, false, 20}, {1000, 5, false, 50},
        {1000, 30, false, 200}, {250, 1, true, 50},   {1000, 30, true, 2000},
    };
    for (const Case& c : cases) {
        stack->m_nCycleTimeUs = c.cycleUs;
        host.stationCount = c.stations;
        port->SetLinkSpeed(c.gigabit ? 1000000000 : 100000000);
        stack->SetReceiveLimits(1, 0);
        EXPECT_EQ(stack->m_nGeneralLimit, c.general) << c.cycleUs << " " << c.stations << " " << c.gigabit;
    }
    EXPECT_EQ(stack->m_nRepeatLimit, 2);
    EXPECT_EQ(stack->m_nPtcpLimit, 0);

    // Keep leaves the byte limits; off clears limits and counters but not the holds.
    stack->m_nRepeatLimit = 7;
    stack->SetReceiveLimits(1, 1);
    EXPECT_EQ(stack->m_nRepeatLimit, 7);
    // Hardware port mode set after the limits (port 0's capability at SafeOp): the next keep call, at
    // link-up, gives PTCP its limit, else the limiter would drop every PTCP frame.
    stack->m_dwModeFlags |= kPnModeHardwarePorts;
    stack->SetReceiveLimits(1, 1);
    EXPECT_EQ(stack->m_nPtcpLimit, 2);
    EXPECT_EQ(stack->m_nRepeatLimit, 7);
    stack->m_dwModeFlags &= ~kPnModeHardwarePorts;
    stack->m_LimiterCounts.nArp = 9;
    stack->m_LimiterDecay.nLldp = 9;
    stack->m_nDcpCount = 9;
    stack->m_bLimiterHolds = kPnHoldLldp;
    stack->SetReceiveLimits(0, 0);
    EXPECT_EQ(stack->m_bLimiterMode, 0);
    EXPECT_EQ(stack->m_nGeneralLimit, 0u);
    EXPECT_EQ(stack->m_nRepeatLimit, 0);
    EXPECT_EQ(stack->m_LimiterCounts.nArp, 0);
    EXPECT_EQ(stack->m_LimiterDecay.nLldp, 0);
    EXPECT_EQ(stack->m_nDcpCount, 0);
    EXPECT_EQ(stack->m_bLimiterHolds, kPnHoldLldp);
}

}  // namespace

}  // namespace pn_stack_transmit_test
