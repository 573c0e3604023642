// The controller's receive path remembers the device station of each cyclic FrameID. Whatever happens
// to the station table, the addresses, the index or the FrameIDs, a frame is taken by the station
// FindStationByMac names for its source (the walk the cache stands in for), and in the steady state
// the sender is found without asking the host for a station entry (the asan build sees any access to
// a station that left the table).
#include <gtest/gtest.h>
#include <cstring>
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cyclic_source_cache_test {

namespace {

using namespace rxtest;

constexpr uint32_t kStations = 8;  // station 0, six devices, the supervisor
constexpr uint16_t kCbData = 40;

uint16_t FrameIdOf(uint32_t s)
{
    return uint16_t(0xC000 + s);
}

class CyclicSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleController, kStations, 1, false);
        h.host.generation = 1;
        for (uint32_t s = 1; s + 1 < kStations; ++s) links[s] = h.AddConsumer(s, FrameIdOf(s), kCbData);
        Cycle();
    }
    // The IO task's timers: the station snapshot and the address index of this cycle.
    void Cycle() { h.stack->TickTimers(); }
    // A frame from MAC of station `from` with the FrameID; answers the host's station-entry calls.
    uint32_t Send(uint32_t from, uint16_t frameId, uint16_t cycle)
    {
        h.host.entryCalls = 0;
        Classify(*h.stack, CyclicFrame(StationMac(0), StationMac(from), frameId, kCbData, cycle, 0x35));
        return h.host.entryCalls;
    }
    // Every source MAC of the table (and one unknown) with every FrameID: the cache's answer is the
    // lookup's, asked the cached way first so that a stale entry would show.
    void ExpectLookupAnswers(const char* when)
    {
        for (uint32_t s = 0; s <= kStations; ++s) {
            const Mac mac = StationMac(s);
            for (uint32_t f = 1; f <= kStations; ++f) {
                CPnStation* cached = h.stack->FindCyclicSource(mac.data(), FrameIdOf(f));
                EXPECT_EQ(cached, h.stack->FindStationByMac(mac.data())) << when << ": source " << s << " id " << f;
            }
        }
    }
    CReceiveHarness h;
    CyclicLink* links[kStations] = {};
};

TEST_F(CyclicSourceTest, TheSenderIsRememberedByItsFrameId)
{
    for (uint32_t s = 1; s + 1 < kStations; ++s) EXPECT_GT(Send(s, FrameIdOf(s), 1), 0u) << "first frame looks up";
    for (uint16_t cycle = 2; cycle < 5; ++cycle)
        for (uint32_t s = 1; s + 1 < kStations; ++s) {
            EXPECT_EQ(Send(s, FrameIdOf(s), cycle), 0u) << "station " << s;
            EXPECT_EQ(links[s]->iocr.m_wCycleCounter, cycle) << "station " << s;
        }
    ExpectLookupAnswers("steady");
    // Station 0's own MAC is station 0, as the lookup answers it first.
    EXPECT_EQ(h.stack->FindCyclicSource(StationMac(0).data(), FrameIdOf(1)), h.Station(0));
    const uint8_t zero[6] = {};
    EXPECT_EQ(h.stack->FindCyclicSource(zero, FrameIdOf(1)), nullptr);
}

TEST_F(CyclicSourceTest, GoesStaleWithTheTableTheAddressesAndTheFrameIds)
{
    for (uint32_t s = 1; s + 1 < kStations; ++s) Send(s, FrameIdOf(s), 1);

    // A FrameID handed to another station (its AR released, the other's connected with it): each
    // sender is still found by its MAC, and the remembered one for the FrameID is replaced.
    EXPECT_GT(Send(5, FrameIdOf(3), 2), 0u);
    EXPECT_EQ(links[5]->iocr.m_wCycleCounter, 2u);
    EXPECT_EQ(links[3]->iocr.m_wCycleCounter, 1u);
    EXPECT_EQ(Send(5, FrameIdOf(3), 3), 0u);
    EXPECT_GT(Send(3, FrameIdOf(3), 3), 0u);
    EXPECT_EQ(links[3]->iocr.m_wCycleCounter, 3u);
    ExpectLookupAnswers("frame id reassigned");

    // A released AR's IOCR: the frames of its station still reach it (the cache holds no IOCR).
    links[4]->ar.m_nARStatus = 0;
    links[4]->iocr.m_nState = 0;
    Send(4, FrameIdOf(4), 4);
    EXPECT_EQ(links[4]->iocr.m_nState, 0u);
    ExpectLookupAnswers("ar released");

    // A MAC moved to another station: reported, the index is stale until the next cycle; not reported,
    // the remembered station no longer has it.
    std::memcpy(h.Station(2)->m_abMac, StationMac(kStations).data(), 6);
    h.stack->StationAddressChanged();
    ExpectLookupAnswers("mac changed, index stale");
    Cycle();
    ExpectLookupAnswers("mac changed, index rebuilt");
    Send(kStations, FrameIdOf(2), 5);
    EXPECT_EQ(links[2]->iocr.m_wCycleCounter, 5u);
    EXPECT_EQ(Send(kStations, FrameIdOf(2), 6), 0u);
    std::memcpy(h.Station(6)->m_abMac, StationMac(kStations + 1).data(), 6);  // not reported
    EXPECT_GT(Send(kStations + 1, FrameIdOf(6), 7), 0u);
    EXPECT_EQ(links[6]->iocr.m_wCycleCounter, 1u) << "the index, not told, knows no station of the new MAC";
    EXPECT_GT(Send(6, FrameIdOf(6), 7), 0u);
    EXPECT_EQ(links[6]->iocr.m_wCycleCounter, 1u) << "and no station has the old one";
    ExpectLookupAnswers("mac changed unreported");
    std::memcpy(h.Station(6)->m_abMac, StationMac(6).data(), 6);
    h.stack->StationAddressChanged();
    Cycle();

    // A station replaced by another object (deleted), then one removed by the count: the host's table
    // generation moves on, and before the next cycle's snapshot nothing is remembered either.
    Send(1, FrameIdOf(1), 8);
    Send(6, FrameIdOf(6), 8);
    auto* fresh = new CPnStation();
    fresh->m_nStationIndex = 1;
    fresh->m_pStack = h.stack.get();
    fresh->m_bConfigured = 1;
    std::memcpy(fresh->m_abMac, StationMac(1).data(), 6);
    CPnStation* old = h.host.stations[1];
    old->m_ppConsumerIocrs = nullptr;
    old->m_nConsumerIocrs = 0;
    delete old;
    h.host.stations[1] = fresh;
    ++h.host.generation;
    h.stack->PrepareStationStates();
    ExpectLookupAnswers("station replaced");
    EXPECT_GT(Send(1, FrameIdOf(1), 9), 0u);
    Cycle();
    ExpectLookupAnswers("station replaced, next cycle");
    Send(1, FrameIdOf(1), 10);
    EXPECT_EQ(Send(1, FrameIdOf(1), 11), 0u);
    EXPECT_EQ(links[1]->iocr.m_wCycleCounter, 8u) << "the old station's IOCR takes nothing more";

    h.host.stationCount = 6;
    ++h.host.generation;
    ExpectLookupAnswers("count shrunk");
    Cycle();
    ExpectLookupAnswers("count shrunk, next cycle");
    EXPECT_EQ(h.stack->FindCyclicSource(StationMac(6).data(), FrameIdOf(6)), nullptr);
    Send(6, FrameIdOf(6), 12);
    EXPECT_EQ(links[6]->iocr.m_wCycleCounter, 8u);
    h.host.stationCount = kStations;
    ++h.host.generation;

    // A host that reports no generation: always the lookup.
    h.host.generation = 0;
    Cycle();
    EXPECT_GT(Send(3, FrameIdOf(3), 13), 0u);
    EXPECT_GT(Send(3, FrameIdOf(3), 14), 0u);
    ExpectLookupAnswers("no generation");
}

}  // namespace

}  // namespace pn_cyclic_source_cache_test
