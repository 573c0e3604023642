// Stations found by MAC and IP address through the stack's index: the same answers a walk of the
// station table gives, before the index is built, once it is, after an address change and after a
// station left the table.
#include <gtest/gtest.h>
#include <cstring>
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_lookup_test {

namespace {

using namespace rxtest;

uint32_t Ip(uint32_t i)
{
    const auto a = StationIp(i);
    uint32_t v;
    std::memcpy(&v, a.data(), 4);
    return v;
}

class StationLookupTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleDevice, kStations, 1, false);
        if (GetParam()) h.stack->RefreshStationIndex();  // else the lookups walk the table
    }
    // What each lookup must answer now: a walk of the table in order.
    CPnStation* WalkMac(const Mac& mac)
    {
        for (uint32_t i = 0; i < h.host.stationCount; ++i)
            if (CPnStation* s = h.host.stations[i]; s && std::memcmp(s->m_abMac, mac.data(), 6) == 0) return s;
        return nullptr;
    }
    void Check(const char* when)
    {
        struct Case {
            const char* name;
            Mac mac;
            uint32_t ip;
        };
        const Case cases[] = {
            {"first", StationMac(0), Ip(0)},
            {"last", StationMac(kStations - 1), Ip(kStations - 1)},
            {"middle", StationMac(kStations / 2), Ip(kStations / 2)},
            {"unknown", {2, 0, 0, 0, 9, 9}, 0x09090909},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(h.stack->FindStationByMac(c.mac.data()), WalkMac(c.mac)) << when << ": " << c.name;
            CPnStation* byIp = nullptr;
            for (uint32_t i = 0; i < h.host.stationCount && !byIp; ++i)
                if (h.host.stations[i] && h.host.stations[i]->GetIpAddress() == c.ip) byIp = h.host.stations[i];
            EXPECT_EQ(h.stack->FindStationByIp(c.ip, 0), byIp) << when << ": " << c.name;
        }
    }

    static constexpr uint32_t kStations = 255;
    CReceiveHarness h;
};

TEST_P(StationLookupTest, AnswersAsAWalkOfTheTable)
{
    Check("built");
    EXPECT_EQ(h.stack->FindStationByMac(StationMac(kStations - 1).data()), h.Station(kStations - 1));
    EXPECT_EQ(h.stack->FindStationByIp(Ip(0), 0), h.Station(0));

    // The middle station takes the first one's addresses: the first still wins, then it alone holds them.
    CPnStation* mid = h.Station(kStations / 2);
    std::memcpy(mid->m_abMac, StationMac(0).data(), 6);
    std::memcpy(mid->m_IpSuite + 4, StationIp(0).data(), 4);
    h.stack->StationAddressChanged();
    Check("changed, not rebuilt");
    h.stack->RefreshStationIndex();
    Check("changed");
    EXPECT_EQ(h.stack->FindStationByMac(StationMac(0).data()), h.Station(0));
    std::memset(h.Station(0)->m_abMac, 0, 6);
    h.stack->StationAddressChanged();
    h.stack->RefreshStationIndex();
    EXPECT_EQ(h.stack->FindStationByMac(StationMac(0).data()), mid);

    // The last station leaves the table (the count shrinks), then an empty slot in the middle.
    h.host.stationCount = kStations - 1;
    Check("last removed");
    EXPECT_EQ(h.stack->FindStationByMac(StationMac(kStations - 1).data()), nullptr);
    CPnStation* gone = h.host.stations[7];
    h.host.stations[7] = nullptr;
    h.stack->PrepareStationStates();
    h.stack->RefreshStationIndex();
    EXPECT_EQ(h.stack->FindStationByMac(StationMac(7).data()), nullptr);
    EXPECT_EQ(h.stack->FindStationByIp(Ip(7), 0), nullptr);
    Check("slot emptied");
    h.host.stations[7] = gone;
}

// The own-address selector wants a station that probes; station 0 only, in a controller.
TEST_P(StationLookupTest, SelectorsAsTheWalk)
{
    CPnStation* a = h.Station(3);
    CPnStation* b = h.Station(9);
    std::memcpy(b->m_IpSuite + 4, StationIp(3).data(), 4);
    h.stack->StationAddressChanged();
    if (GetParam()) h.stack->RefreshStationIndex();
    EXPECT_EQ(h.stack->FindStationByIp(Ip(3), kPnFindIpOwnAddress), nullptr);
    b->m_bArpProbePending = 1;
    EXPECT_EQ(h.stack->FindStationByIp(Ip(3), kPnFindIpOwnAddress), b);
    a->m_bArpProbePending = 1;
    EXPECT_EQ(h.stack->FindStationByIp(Ip(3), kPnFindIpOwnAddress), a);
    h.host.role = kPnRoleController;
    EXPECT_EQ(h.stack->FindStationByIp(Ip(3), kPnFindIpStation0), nullptr);
    EXPECT_EQ(h.stack->FindStationByIp(Ip(0), kPnFindIpStation0), h.Station(0));
}

INSTANTIATE_TEST_SUITE_P(Index, StationLookupTest, ::testing::Bool());

}  // namespace

}  // namespace pn_station_lookup_test
