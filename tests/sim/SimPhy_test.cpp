// PHY register model: status and resolved speed as read, forced and negotiated settings after writes,
// and the adapter reporting the new speed with a link change.
#include "sim/SimPhy.h"
#include <gtest/gtest.h>
#include "sim/SimAdapter.h"
#include "sim/SimClock.h"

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

}  // namespace
