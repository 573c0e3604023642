// PHY register model: status and resolved speed as read, forced and negotiated settings after writes,
// and the adapter reporting the new speed with a link change.
#include "sim/SimPhy.h"
#include <gtest/gtest.h>
#include "sim/SimAdapter.h"
#include "sim/SimClock.h"
#include "tests/sim/SimReceiver.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_phy_test {

namespace {

TEST(SimPhy, RegistersAndResolution)
{
    sim::CSimPhy phy({0x600D, 0x84A2, false});
    EXPECT_EQ(phy.Read(1, true, 100), 0x782Du);  // abilities, link, auto-negotiation complete
    EXPECT_EQ(phy.Read(1, false, 100), 0x7809u);
    EXPECT_EQ(phy.Read(2, true, 100), 0x600Du);
    EXPECT_EQ(phy.Read(3, true, 100), 0x84A2u);
    EXPECT_EQ(phy.Read(25, true, 100), 0x8500u);   // resolved, 100 full
    EXPECT_EQ(phy.Read(25, true, 1000), 0x8700u);  // a gigabit partner
    EXPECT_EQ(phy.Read(25, false, 100), 0u);

    const struct {
        uint16_t control;
        uint32_t speed;
        bool full;
    } forced[] = {
        {0x2100, 100, true}, {0x2000, 100, false}, {0x0100, 10, true}, {0x0000, 10, false}, {0x0140, 1000, true}};
    for (const auto& f : forced) {
        EXPECT_TRUE(phy.Write(0, f.control));
        EXPECT_EQ(phy.Resolved(100), std::make_pair(f.speed, f.full)) << std::hex << f.control;
        EXPECT_EQ(phy.Read(1, true, 100) & 0x20, 0) << "no auto-negotiation while forced";
    }
    EXPECT_TRUE(phy.Write(4, 0x0041));  // advertise 10 full only
    EXPECT_TRUE(phy.Write(0, 0x1200));
    EXPECT_EQ(phy.Resolved(100), std::make_pair(10u, true));
    EXPECT_FALSE(phy.Write(24, 0xF3C7));  // vendor register: recorded only
    EXPECT_EQ(phy.Writes().back(), std::make_pair(24u, uint16_t(0xF3C7)));
    sim::CSimPhy tagged({0x600D, 0x84A2, true});
    EXPECT_EQ(tagged.Read(25, true, 100), 0x9510u);
}

TEST(SimPhy, AdapterParametersAndLinkChange)
{
    sim::CSimClock clock;
    sim::CSimAdapter::Options o;
    o.phy = sim::SimPhyOptions{};
    sim::CSimAdapter a(clock, {2, 0, 0, 0, 0, 1}, o);
    sim::CSimAdapter none(clock, {2, 0, 0, 0, 0, 2});
    uint8_t buf[8] = {};
    void* p = buf;
    uint32_t cb = sizeof buf;
    ASSERT_EQ(a.GetParameter(0x03010200 + 25, &cb, &p, 0), 0u);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(buf[1], 0x85);
    cb = sizeof buf;
    EXPECT_EQ(none.GetParameter(0x03010200 + 1, &cb, &p, 0), 0x98110703u);

    const auto before = a.GetStats().linkChanges;
    a.WritePhyRegister(0, 0x0100);  // forced 10 full
    EXPECT_EQ(a.LinkSettings().speedMbps, 10u);
    EXPECT_TRUE(a.LinkSettings().fullDuplex);
    EXPECT_EQ(a.GetStats().linkChanges, before + 1);
    a.WritePhyRegister(0, 0x1200);  // back to auto-negotiation
    EXPECT_EQ(a.LinkSettings().speedMbps, 100u);
}

// An adapter that takes speed settings as parameters restarts the link with each one, also with one
// that leaves the speed as it was (auto-negotiation after a setting the adapter never got), so that the
// stack reads speed and duplex again; a link that is down reports nothing.
TEST(SimPhy, SpeedSettingRestartsTheLink)
{
    sim::CSimClock clock;
    sim::CSimAdapter a(clock, {2, 0, 0, 0, 0, 1});
    simtest::CReceiver r;
    ASSERT_EQ(a.AttachReceiver(&r, nullptr), 0u);
    auto set = [&](uint32_t code) {
        const uint32_t setting[2] = {1, code};
        return a.SetParameter(qv::ETHPARAM_SPEED_SETTING, sizeof setting, setting, 0);
    };
    auto linkParameter = [&](uint32_t id) {
        uint32_t v[3] = {};
        void* p = v;
        uint32_t cb = sizeof v;
        EXPECT_EQ(a.GetParameter(id, &cb, &p, 0), 0u);
        return v[0];
    };
    const struct {
        uint32_t code, mbps, duplex;
    } cases[] = {{10, 10, 2}, {9, 10, 1}, {0, 100, 2}, {0, 100, 2}, {1000, 1000, 2}};
    for (const auto& c : cases) {
        const auto before = a.GetStats().linkChanges;
        ASSERT_EQ(set(c.code), 0u) << c.code;
        a.PollReceive(&r);
        EXPECT_EQ(r.linkEvents, (std::vector<uint32_t>{1, 0})) << c.code;
        EXPECT_EQ(a.GetStats().linkChanges, before + 2) << c.code;
        EXPECT_EQ(linkParameter(qv::ETHPARAM_LINK_SPEED), c.mbps) << c.code;
        EXPECT_EQ(linkParameter(qv::ETHPARAM_LINK_DUPLEX), c.duplex) << c.code;
        r.linkEvents.clear();
    }
    a.SetLinkUp(false);
    a.PollReceive(&r);
    r.linkEvents.clear();
    ASSERT_EQ(set(10), 0u);
    a.PollReceive(&r);
    EXPECT_TRUE(r.linkEvents.empty());
    a.SetLinkUp(true);
    EXPECT_EQ(a.LinkSettings().speedMbps, 10u);
    a.DetachReceiver(&r);
}

}  // namespace

}  // namespace sim_phy_test
