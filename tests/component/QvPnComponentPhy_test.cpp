// PHY detection and link capabilities at PreOp -> SafeOp, read from the sim's PHY registers.
#include <gtest/gtest.h>
#include <cstring>
#include "net/PnAdapterPort.h"
#include "net/PnPort.h"
#include "tests/component/QvPnComponentStatesWorld.h"
#include "tests/component/QvPnComponentTestAccess.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_phy_test {

namespace {

using states::Options;
using states::World;

TEST(ComponentPhy, TypesAndCapabilitiesFromTheRegisters)
{
    const struct {
        const char* name;
        std::optional<sim::SimPhyOptions> phy;
        bool supported;
        bool noRegisters;
        uint16_t cap;
        uint8_t autoneg;
    } cases[] = {
        {"supported PHY", sim::SimPhyOptions{0x600D, 0x84A7, false}, true, false, 0x6C03, 1},
        {"other PHY", sim::SimPhyOptions{0x600D, 0x84B0, false}, false, false, 0x6C03, 1},
        {"no PHY registers", std::nullopt, false, true, 0x6C03, 1},
    };
    for (const auto& c : cases) {
        Options o;
        o.ports = 2;
        o.phy = c.phy;
        World w(o);
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u) << c.name;
        CQvPnComponentTestAccess a(*w.component);
        EXPECT_EQ((a.ModeFlags() & kPnModeNoPhyRegisters) != 0, c.noRegisters) << c.name;
        for (uint32_t i = 0; i < 2; ++i) {
            CPnPort* port = w.component->GetAdapterPort(i);
            ASSERT_NE(port, nullptr);
            EXPECT_EQ((port->m_wPortFlags & kPnPortFlagPhySupported) != 0, c.supported) << c.name << i;
            EXPECT_EQ(port->m_wAutonegAdvertisedCap, c.cap) << c.name << i;
            EXPECT_EQ(port->m_bAutonegStatus & 1, c.autoneg) << c.name << i;
        }
    }
}

}  // namespace

namespace {

// The MII hardware: answers the record's access from the sim's PHY registers of the addressed port.
struct MiiHardware {
    enum Mode { Normal, Stuck, WrongRegister } mode = Normal;
    World& w;
    uint8_t* rec;
    void Answer()
    {
        if (!(rec[0] & 1) || mode == Stuck) return;
        sim::CSimAdapter& a = w.io.Adapter(rec[2]);
        if (rec[1] & 0x1) {
            const uint16_t v = a.ReadPhyRegister(rec[3]);
            rec[6] = uint8_t(v);
            rec[7] = uint8_t(v >> 8);
        } else if (rec[1] & 0x2) {
            a.WritePhyRegister(rec[3], uint16_t(rec[4] | rec[5] << 8));
        }
        if (mode == WrongRegister) rec[3] = uint8_t(rec[3] + 1);
        rec[0] = 0;
    }
    // Cycles until the state machine has been idle for a while (a link change the writes caused
    // asks for the link state again); the cycles it took.
    int Run(CQvPnComponentTestAccess& a, int limit = 1000)
    {
        int n = 0, idle = 0;
        while (idle < 20 && n++ < limit) {
            w.driver.RunForMs(1);
            Answer();
            idle = a.PhyState() == 0 ? idle + 1 : 0;
        }
        return n;
    }
};

struct PhyWorld {
    Options o;
    std::unique_ptr<World> w;
    PhyWorld()
    {
        o.ports = 2;
        o.phy = sim::SimPhyOptions{};
        o.speedSettings = false;
        w = std::make_unique<World>(o);
    }
};

TEST(ComponentPhy, StateMachineAgainstTheRegisterModel)
{
    PhyWorld pw;
    World& w = *pw.w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    CQvPnComponentTestAccess a(*w.component);
    ASSERT_NE(a.MiiRecord(), nullptr);
    MiiHardware hw{MiiHardware::Normal, w, a.MiiRecord()};
    hw.Run(a);
    // The linked object reports the links up (the adapters' own reports wait for it).
    for (uint32_t i = 0; i < 2; ++i) w.component->GetAdapterPort(i)->HandleLinkChange(0);

    // Link status of both ports through the record.
    w.component->RequestLinkState(kPnAllPorts);
    EXPECT_EQ(a.PhyState(), 1u);
    hw.Run(a);
    EXPECT_EQ(w.component->GetAdapterPort(0)->m_wOperationalMauType, 16u);
    EXPECT_EQ(w.component->GetAdapterPort(1)->m_wOperationalMauType, 16u);

    // AdjustMAUType 10BASE-T full duplex on port 1, and back to auto-negotiation.
    CPnPort* p1 = w.component->GetAdapterPort(1);
    p1->m_wAdjustMauType = 11;
    w.component->ApplyPortMauTypes(0);
    hw.Run(a);
    EXPECT_EQ(w.io.Adapter(1).LinkSettings().speedMbps, 10u);
    EXPECT_TRUE(w.io.Adapter(1).LinkSettings().fullDuplex);
    EXPECT_EQ(p1->m_wOperationalMauType, 11u);
    const auto writes = w.io.Adapter(1).PhyWrites();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], std::make_pair(4u, uint16_t(0x0041)));
    EXPECT_EQ(writes[2], std::make_pair(0u, uint16_t(0x0100)));
    p1->m_wAdjustMauType = 0;
    w.component->ApplyPortMauTypes(0);
    hw.Run(a);
    EXPECT_EQ(w.io.Adapter(1).LinkSettings().speedMbps, 100u);
    EXPECT_EQ(p1->m_wOperationalMauType, 16u);

    // The host's queued register read of every port, then a write of register 4.
    CPnStackEx& st = a.Stack();
    ASSERT_EQ(st.WriteHostRecord(0x03010200, nullptr, 0, 2), 0u);
    hw.Run(a);
    uint16_t ids[2] = {};
    void* buffer = ids;
    uint32_t cb = sizeof ids;
    ASSERT_EQ(st.ReadHostRecord(0x03010200, &buffer, &cb, 2), 0u);
    EXPECT_EQ(ids[0], 0x600Du);
    EXPECT_EQ(ids[1], 0x600Du);
    const uint16_t adv[2] = {0x01E1, 0x0021};
    ASSERT_EQ(st.WriteHostRecord(0x03010200, adv, sizeof adv, 0x8004), 0u);
    hw.Run(a);
    EXPECT_EQ(w.io.Adapter(1).PhyWrites().back(), std::make_pair(4u, uint16_t(0x0021)));

    // A speed request while an operation runs is owed to its port and runs after it.
    w.component->RequestLinkState(0);
    a.SetPortSpeed(1, 10);
    EXPECT_EQ(w.component->IsPortAvailable(0), 0u);  // the port of the operation is closed meanwhile
    EXPECT_EQ(w.component->IsPortAvailable(1), 0u);
    hw.Run(a);
    EXPECT_EQ(w.io.Adapter(1).LinkSettings().speedMbps, 10u);
    EXPECT_EQ(w.component->IsPortAvailable(1), 1u);
}

TEST(ComponentPhy, StuckOrMismatchingAccessIsGivenUp)
{
    for (auto mode : {MiiHardware::Stuck, MiiHardware::WrongRegister}) {
        PhyWorld pw;
        World& w = *pw.w;
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        CQvPnComponentTestAccess a(*w.component);
        MiiHardware hw{MiiHardware::Normal, w, a.MiiRecord()};
        hw.Run(a);
        hw.mode = mode;
        w.component->RequestLinkState(0);
        a.SetPortSpeed(1, 10);  // owed behind it
        hw.Run(a, 5000);
        EXPECT_EQ(a.PhyState(), 0u) << mode;
        EXPECT_EQ(w.component->IsPortAvailable(0), 1u) << mode;
        EXPECT_EQ(w.component->IsPortAvailable(1), 1u) << mode;
        bool logged = false;
        for (const std::string& line : w.runtime.Logger().Lines()) logged |= line.find("given up") != std::string::npos;
        EXPECT_TRUE(logged) << mode;
    }
}

// The sim's MII area answers the record by itself: a run without a test playing the hardware gets
// its link states and speed settings, also when each access stays busy for a few periods; one that
// stays busy for ever is given up.
Options WithSimMii(const sim::SimMiiOptions& mii)
{
    Options o;
    o.ports = 2;
    o.phy = sim::SimPhyOptions{};
    o.speedSettings = false;
    o.mii = mii;
    return o;
}

TEST(ComponentPhy, TheSimsMiiAreaAnswersByItself)
{
    for (uint32_t busy : {0u, 3u}) {
        sim::SimMiiOptions mii;
        mii.busyPeriods = busy;
        World w(WithSimMii(mii));
        ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
        ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
        CQvPnComponentTestAccess a(*w.component);
        ASSERT_NE(a.MiiRecord(), nullptr);
        auto settle = [&] {
            for (int n = 0, idle = 0; idle < 20 && n < 2000; ++n) {
                w.driver.RunForMs(1);
                idle = a.PhyState() == 0 ? idle + 1 : 0;
            }
        };
        settle();
        for (uint32_t i = 0; i < 2; ++i) w.component->GetAdapterPort(i)->HandleLinkChange(0);
        w.component->RequestLinkState(kPnAllPorts);
        settle();
        EXPECT_EQ(w.component->GetAdapterPort(0)->m_wOperationalMauType, 16u) << busy;
        EXPECT_EQ(w.component->GetAdapterPort(1)->m_wOperationalMauType, 16u) << busy;
        CPnPort* p1 = w.component->GetAdapterPort(1);
        p1->m_wAdjustMauType = 11;
        w.component->ApplyPortMauTypes(0);
        settle();
        EXPECT_EQ(w.io.Adapter(1).LinkSettings().speedMbps, 10u) << busy;
        EXPECT_EQ(p1->m_wOperationalMauType, 11u) << busy;
    }
    sim::SimMiiOptions stuck;
    stuck.stuck = true;
    World w(WithSimMii(stuck));
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    CQvPnComponentTestAccess a(*w.component);
    w.component->RequestLinkState(0);
    for (int n = 0; n < 5000 && a.PhyState() != 0; ++n) w.driver.RunForMs(1);
    EXPECT_EQ(a.PhyState(), 0u);
    EXPECT_EQ(w.component->IsPortAvailable(0), 1u);
}

}  // namespace

namespace {

TEST(ComponentLeds, ControlWordsBehindTheMiiRecordAndTheSwitchWord)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    ASSERT_EQ(w.Go(QV_STATE_OP), 0u);
    CQvPnComponentTestAccess a(*w.component);
    uint8_t* words = a.MiiRecord() + 16;  // the record sits at the area's start
    std::memset(words, 0xF0, 8);
    const struct {
        uint32_t selector;
        int word;
    } cases[] = {{32, 0}, {8, 1}, {256, 2}, {64, 3}, {16, -1}, {128, -1}};
    uint8_t expected[4] = {0xF0, 0xF0, 0xF0, 0xF0};
    for (const auto& c : cases) {
        w.component->SetPortLedControl(c.selector, 7);  // the low two bits take the value
        if (c.word >= 0) expected[c.word] = 0xF3;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(words[2 * i], expected[i]) << c.selector << " word " << i;
    }
    uint8_t* led = a.LedAreaMemory();
    ASSERT_NE(led, nullptr);
    led[16] = 0x34;
    led[17] = 0xFE;
    uint16_t sw = 0;
    w.component->GetLedStatusWord(&sw);
    EXPECT_EQ(sw, 0x234u);  // ten bits of the switch
}

}  // namespace

namespace {

// The adapter that applies the receive limits: the stack's block goes to port 0's adapter and comes
// back; its timing block is read into the stack's timing words (word 4 on top of the base) and cleared.
TEST(ComponentAdapterBlocks, LimitsBlockAndTimingWords)
{
    World w;
    ASSERT_EQ(w.Go(QV_STATE_SAFEOP), 0u);
    CQvPnComponentTestAccess a(*w.component);
    CPnStackEx& st = a.Stack();
    sim::CSimAdapter& adapter = w.io.Adapter(0);
    auto adapterParameter = [&](uint32_t id, uint32_t size) {
        std::vector<uint8_t> v(size);
        void* p = v.data();
        uint32_t cb = size;
        EXPECT_EQ(adapter.GetParameter(id, &cb, &p, 0), 0u);
        return v;
    };

    st.m_bLimiterMode = 1;
    st.m_nGeneralLimit = 0x01020304;
    st.m_nRepeatLimit = 2;
    st.m_nAlarmLimit = 3;
    st.m_nPtcpLimit = 4;
    st.m_bLimiterHolds = kPnHoldLldp;
    ASSERT_EQ(w.component->AccessAdapterBlock(1), 0u);
    const std::vector<uint8_t> written = {1, 0, 0, 0, 4, 3, 2, 1, 2, 3, 4, kPnHoldLldp, 0, 0, 0, 0};
    EXPECT_EQ(adapterParameter(qv::ETHPARAM_ADAPTER_BLOCK, 16), written);
    std::vector<uint8_t> other(16, 0x5A);
    ASSERT_EQ(adapter.SetParameter(qv::ETHPARAM_ADAPTER_BLOCK, 16, other.data(), 0), 0u);
    ASSERT_EQ(w.component->AccessAdapterBlock(0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(st.m_abAdapterBlock, st.m_abAdapterBlock + 16), other);

    std::vector<uint8_t> timing = World::Words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(adapter.SetParameter(qv::ETHPARAM_TIMING_BLOCK, 44, timing.data(), 0), 0u);
    st.m_dwAdapterTimingBase = 100;
    ASSERT_EQ(w.component->AccessAdapterTimingBlock(0), 0u);
    const uint32_t expected[11] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 105};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(st.m_adwAdapterTiming[i], expected[i]) << i;
    ASSERT_EQ(w.component->AccessAdapterTimingBlock(1), 0u);
    EXPECT_EQ(adapterParameter(qv::ETHPARAM_TIMING_BLOCK, 44), std::vector<uint8_t>(44, 0));
}

}  // namespace

}  // namespace qv_pn_component_phy_test
