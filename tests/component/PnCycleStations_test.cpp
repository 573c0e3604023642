// The IO cycle's station snapshot: kept while the host reports its table unchanged, taken again after
// a station was added, removed or replaced, so a cycle never touches a station that left the table
// (the asan build sees any such access).
#include <gtest/gtest.h>
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cycle_stations_test {

namespace {

using namespace rxtest;

constexpr uint32_t kStations = 16;
constexpr int32_t kTimer = 100000;

class CycleStationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleController, kStations, 1, false);
        h.host.generation = 1;
    }
    // Arms a station's IP helper timer, which each cycle counts down.
    static CPnStation* Armed(CPnStation* s)
    {
        s->m_nIpHelperTimer = kTimer;
        return s;
    }
    CPnStation* Replace(uint32_t i)
    {
        auto* s = new CPnStation();
        s->m_nStationIndex = uint16_t(i);
        s->m_pStack = h.stack.get();
        s->m_bConfigured = 1;
        delete h.host.stations[i];
        h.host.stations[i] = s;
        ++h.host.generation;
        return Armed(s);
    }
    uint32_t CycleUpcalls()
    {
        h.host.entryCalls = 0;
        h.stack->TickTimers();
        return h.host.entryCalls;
    }
    CReceiveHarness h;
};

TEST_F(CycleStationsTest, KeptWhileTheTableIsUnchanged)
{
    EXPECT_GE(CycleUpcalls(), kStations);
    EXPECT_LT(CycleUpcalls(), kStations);
    CPnStation* s = Armed(h.Station(kStations - 1));
    CycleUpcalls();
    EXPECT_LT(s->m_nIpHelperTimer, kTimer);

    // A host that reports no generation is asked every cycle.
    h.host.generation = 0;
    EXPECT_GE(CycleUpcalls(), kStations);
    EXPECT_GE(CycleUpcalls(), kStations);
}

TEST_F(CycleStationsTest, FollowsEveryChangeOfTheTable)
{
    h.stack->TickTimers();
    struct Case {
        const char* name;
        uint32_t index;
        bool removeOnly;
    };
    const Case cases[] = {{"first replaced", 0, false}, {"middle replaced", 7, false}, {"middle removed", 5, true},
                          {"last replaced", kStations - 1, false}};
    for (const Case& c : cases) {
        CPnStation* added = Replace(c.index);
        if (c.removeOnly) {
            delete added;
            h.host.stations[c.index] = nullptr;
        }
        for (int i = 0; i < 3; ++i) h.stack->TickTimers();
        if (!c.removeOnly) {
            EXPECT_EQ(added->m_nIpHelperTimer, kTimer - 3 * 1000) << c.name;
        }
    }

    // The count shrinks: the station behind it is freed and never touched again.
    CPnStation* last = h.host.stations.back();
    h.host.stations.pop_back();
    h.host.stationCount = kStations - 1;
    delete last;
    ++h.host.generation;
    for (int i = 0; i < 3; ++i) h.stack->TickTimers();

    // A station added behind the count.
    h.host.stations.push_back(nullptr);
    h.host.stationCount = kStations;
    CPnStation* added = Replace(kStations - 1);
    h.stack->TickTimers();
    EXPECT_EQ(added->m_nIpHelperTimer, kTimer - 1000);
}

// Forgotten by the stack (the component deletes its table): taken again even with the same generation.
TEST_F(CycleStationsTest, ForgottenSnapshotIsTakenAgain)
{
    h.stack->TickTimers();
    h.stack->ForgetCycleStations();
    EXPECT_GE(CycleUpcalls(), kStations);
}

}  // namespace

}  // namespace pn_cycle_stations_test
