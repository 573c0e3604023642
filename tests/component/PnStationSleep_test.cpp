// The IO cycle's stations with work: a controller's device station whose name assignment only waits
// sleeps out of the walks, and every change that may give it work wakes it, with its wait and cycle
// counter as if it had been walked all along. Freed stations are never touched (the asan build sees it).
#include <gtest/gtest.h>
#include <functional>
#include "cm/PnCm.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_sleep_test {

namespace {

using namespace rxtest;

constexpr uint32_t kStations = 8;
constexpr uint32_t kCycleUs = 1000;
constexpr int32_t kWaitUs = 50000;  // the assignment's first delay left

class StationSleepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleController, kStations, 1, false);
        h.host.generation = 1;
        for (uint32_t i = 0; i < kStations; ++i) h.Station(i)->m_DcpCtl.m_nRequestCountdown = kWaitUs;
    }
    bool Asleep(uint32_t i)
    {
        const PnStackStationState* state = h.stack->GetStationState(h.Station(i));
        return state && state->bAsleep;
    }
    uint32_t Counter(uint32_t i) { return h.stack->GetStationState(h.Station(i))->nCycleCounter; }
    void Cycles(uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k) {
            h.stack->TickTimers();
            ++ticks;
        }
    }
    // The wait and counter a station walked every cycle would have.
    void ExpectCaughtUp(uint32_t i, const char* name)
    {
        const int32_t left = kWaitUs - int32_t(ticks * kCycleUs);
        EXPECT_EQ(h.Station(i)->m_DcpCtl.m_nRequestCountdown, left > 0 ? left : 0) << name;
        EXPECT_EQ(Counter(i), ticks) << name;
    }
    CReceiveHarness h;
    uint32_t ticks = 0;
};

TEST_F(StationSleepTest, OnlyWaitingDeviceStationsSleep)
{
    h.Station(3)->m_nIpHelperTimer = 20000;  // a running timer is work
    Cycles(4);
    EXPECT_FALSE(Asleep(0)) << "station 0 runs the host's DCP requests";
    EXPECT_FALSE(Asleep(kStations - 1)) << "the last station is the supervisor";
    EXPECT_FALSE(Asleep(3));
    for (uint32_t i : {1u, 2u, 4u, 5u, 6u}) EXPECT_TRUE(Asleep(i)) << i;
    EXPECT_EQ(h.stack->m_nSleepingStations, 5u);
}

// A configured device station waits with its IOCRs set up for an AR that is not connected: it sleeps.
// Once the AR runs, its IOCRs are supervised every cycle and it stays awake.
TEST_F(StationSleepTest, ConfiguredIocrsSleepRunningOnesDoNot)
{
    constexpr uint16_t kConfigured = 5;
    h.AddConsumer(2, 0xC100, 40, kPeerMac, kConfigured)->ar.m_nARStatus = 0;
    h.AddConsumer(4, 0xC200, 40, kPeerMac, kConfigured);  // its AR has a status: connected
    h.AddConsumer(5, 0xC300, 40);                          // running
    Cycles(4);
    EXPECT_TRUE(Asleep(2));
    EXPECT_FALSE(Asleep(4));
    EXPECT_FALSE(Asleep(5));
}

// Each change wakes the sleeping stations before the next walk, caught up to the cycles they slept.
TEST_F(StationSleepTest, EveryChangeWakesThem)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"LLDP frame", [&] { Classify(*h.stack, LldpFrame(kPeerMac)); }},
        {"DCP frame", [&] { Classify(*h.stack, DcpFrame(StationMac(0), StationMac(2), 0xFEFF, 5, 1)); }},
        {"host parameter", [&] { h.stack->AccessParameter(0, nullptr, 0, 0); }},
        {"host station request", [&] { h.stack->HandleStationRequest(4, nullptr, 0); }},
        {"table generation", [&] { ++h.host.generation; }},
        {"cycle time", [&] { h.stack->UpdateCrIntervals(); }},
    };
    for (const Case& c : cases) {
        h.Teardown();
        SetUp();
        ticks = 0;
        Cycles(10);
        ASSERT_TRUE(Asleep(2)) << c.name;
        c.change();
        Cycles(1);
        // Woken at the start of the cycle: ticked in it, so a timer set now is lowered once.
        EXPECT_FALSE(Asleep(2)) << c.name;
        ExpectCaughtUp(2, c.name);
        Cycles(3);  // idle again: back to sleep
        EXPECT_TRUE(Asleep(2)) << c.name;
    }
}

// Woken in the middle of a cycle (a frame drained by the acyclic step), a station's counter is the
// cycle's own in every later walk.
TEST_F(StationSleepTest, WokenInTheCycleHasTheCycleCounter)
{
    Cycles(6);
    ASSERT_TRUE(Asleep(4));
    EXPECT_EQ(h.stack->StationCycleCounter(h.stack->GetStationState(h.Station(4))), ticks);
    Classify(*h.stack, LldpFrame(kPeerMac));
    h.stack->SendCyclicFrames();
    EXPECT_FALSE(Asleep(4));
    ExpectCaughtUp(4, "mid-cycle");
}

// The wait running out wakes the station in the cycle whose tick ends it, like an awake station.
TEST_F(StationSleepTest, WaitRunningOutWakesInTheRightCycle)
{
    Cycles(kWaitUs / kCycleUs - 1);
    EXPECT_TRUE(Asleep(1));
    EXPECT_GT(h.stack->StationCycleCounter(h.stack->GetStationState(h.Station(1))), 0u);
    Cycles(1);
    EXPECT_FALSE(Asleep(1));
    ExpectCaughtUp(1, "deadline");
    EXPECT_EQ(h.Station(1)->m_DcpCtl.m_nRequestCountdown, 0);
}

// Work given without an event (a writer that forgot to report) waits at most the full-wake period.
TEST_F(StationSleepTest, UnreportedWorkIsFoundWithinTheFullWake)
{
    for (uint32_t i = 0; i < kStations; ++i) h.Station(i)->m_DcpCtl.m_nRequestCountdown = 5000000;
    Cycles(4);
    ASSERT_TRUE(Asleep(5));
    h.Station(5)->m_nSnmpCountdown = 5000000;
    Cycles(1100);
    EXPECT_LT(h.Station(5)->m_nSnmpCountdown, 5000000);
    EXPECT_FALSE(Asleep(5));
}

// A sleeping station replaced or removed by the host is never touched again; its successor starts awake.
TEST_F(StationSleepTest, FreedSleepingStationsAreNeverTouched)
{
    Cycles(4);
    ASSERT_TRUE(Asleep(3));
    ASSERT_TRUE(Asleep(6));
    auto* fresh = new CPnStation();
    fresh->m_nStationIndex = 3;
    fresh->m_pStack = h.stack.get();
    fresh->m_bConfigured = 1;
    fresh->m_nIpHelperTimer = 10000;
    delete h.host.stations[3];
    h.host.stations[3] = fresh;
    delete h.host.stations[6];
    h.host.stations[6] = nullptr;
    ++h.host.generation;
    h.stack->PrepareStationStates();
    Cycles(3);
    EXPECT_EQ(fresh->m_nIpHelperTimer, 10000 - 3 * int32_t(kCycleUs));
    EXPECT_TRUE(Asleep(2));

    // The table deleted while stations sleep: the component forgets the snapshot first.
    h.stack->ForgetCycleStations();
    EXPECT_EQ(h.stack->m_nSleepingStations, 0u);
    EXPECT_FALSE(Asleep(2));
}

// The controller status counts sleeping stations with the status they had.
TEST_F(StationSleepTest, SleepingStationsStayCountedPresent)
{
    for (uint32_t i = 1; i + 1 < kStations; ++i) h.Station(i)->m_wStationStatus = 4;
    Cycles(1);
    h.stack->UpdateControllerStatus(1);  // station 0's DCP settles first
    h.stack->UpdateControllerStatus(1);
    const uint32_t awake = h.Station(0)->m_wStationStatus;
    EXPECT_EQ(awake, kStations - 2);
    Cycles(4);
    ASSERT_EQ(h.stack->m_nSleepingStations, kStations - 2);
    EXPECT_EQ(h.stack->m_nSleepingPresent, kStations - 2);
    EXPECT_EQ(h.Station(1)->m_wStationStatus, 4u);
    h.stack->UpdateControllerStatus(1);
    EXPECT_EQ(h.Station(0)->m_wStationStatus, awake);
}

}  // namespace

}  // namespace pn_station_sleep_test
