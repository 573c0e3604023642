// The run-up of the hardware variant and the first stage of the topology set-up that runs it.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackTestHost.h"

namespace {

// A station that records the persisted keys it is asked to read.
class CKeyStation : public CPnStation {
public:
    std::vector<uint16_t> keys;
    QvResult ReadRegistryParameter(uint32_t key) override
    {
        keys.push_back(uint16_t(key >> 16));
        return 0;
    }
};

// The linked object's cycle time and the two IO areas, each mapped or refused as a test needs.
class CRunUpHost : public pntest::CTestStackHost {
public:
    QvResult cycleAnswer = 1;
    uint32_t cycle = 0;
    bool mapFails[2] = {false, false};
    uint8_t areas[2][8] = {};
    std::vector<std::pair<uint32_t, uint32_t>> maps;  // area, offset
    QvResult LinkedOp18(uint32_t* pCycleTime) override
    {
        *pCycleTime = cycle;
        return cycleAnswer;
    }
    QvResult MapIoArea(uint32_t size, uint32_t offset, uint32_t area, void** ppArea) override
    {
        maps.emplace_back(area, offset);
        if (area > 1 || mapFails[area] || offset + size > sizeof areas[area]) return qv::E_NOINTERFACE;
        *ppArea = areas[area] + offset;
        return 0;
    }
    QvResult UnmapIoArea(void*) override { return 0; }
};

class RunUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_liveBefore = sim::LiveAllocations();
        stack = std::make_unique<CPnStackEx>();
        stack->SetOwner(&host);
    }
    void TearDown() override
    {
        stack.reset();
        for (CPnStation* s : host.stations) delete s;
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore);
    }
    CKeyStation* AddStations(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            auto* s = new CKeyStation();
            s->m_nStationIndex = uint16_t(i);
            s->m_pStack = stack.get();
            host.stations.push_back(s);
        }
        host.stationCount = n;
        return static_cast<CKeyStation*>(host.stations[0]);
    }

    CRunUpHost host;
    std::unique_ptr<CPnStackEx> stack;
    uint64_t m_liveBefore = 0;
};

const std::vector<uint16_t> kControllerKeys = {0x1235, 0x1236, 0x123B, 0x123C, 0x1237, 0x1241, 0x1242, 0x1243, 0x1245,
                                               0x1246, 0x1247, 0x1248, 0x1249, 0x124A, 0x124D, 0x1252, 0x1253};

// Only a non-zero cycle time of the linked object is taken: 0 would stop every countdown.
TEST_F(RunUpTest, CycleTimeFromTheLinkedObject)
{
    AddStations(1);
    stack->m_nCycleTimeUs = 1000;
    stack->SetReceiveLimits(1, 0);
    const struct {
        QvResult answer;
        uint32_t cycle;
        uint32_t expected;
    } cases[] = {{1, 4000, 1000}, {0, 0, 1000}, {0, 20000, 20000}};
    for (const auto& c : cases) {
        host.cycleAnswer = c.answer;
        host.cycle = c.cycle;
        ASSERT_EQ(stack->RunUp(), 0u);
        EXPECT_EQ(stack->m_nCycleTimeUs, c.expected) << c.cycle;
        EXPECT_EQ(stack->m_nGeneralLimit, c.expected / 100) << "the limits follow the cycle time";
    }
}

TEST_F(RunUpTest, ControllerStationZeroAsksItsKeysEveryStationIsMarked)
{
    CKeyStation* s0 = AddStations(3);
    host.role = kPnRoleDevice;
    ASSERT_EQ(stack->RunUp(), 0u);
    EXPECT_TRUE(s0->keys.empty());

    host.role = kPnRoleController;
    ASSERT_EQ(stack->RunUp(), 0u);
    EXPECT_EQ(s0->keys, kControllerKeys);
    for (CPnStation* s : host.stations) EXPECT_EQ(s->m_byRunUpDone, 1);
    EXPECT_TRUE(static_cast<CKeyStation*>(host.stations[1])->keys.empty());

    s0->keys.clear();
    stack->m_wInitFlags = kPnInitSyncDomainKey;
    ASSERT_EQ(stack->RunUp(), 0u);
    ASSERT_EQ(s0->keys.size(), kControllerKeys.size() + 1);
    EXPECT_EQ(s0->keys.back(), 0x1244);
}

// Hardware mode: each station's status word at offset 0 of IO area 0, its control word at offset 0 of
// area 1; a refused map leaves that word unmapped.
TEST_F(RunUpTest, HardwareModeMapsTheStatusAndControlWords)
{
    const struct {
        bool failStatus, failControl, mapped;
    } cases[] = {{false, false, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        stack = std::make_unique<CPnStackEx>();
        stack->SetOwner(&host);
        for (CPnStation* s : host.stations) delete s;
        host.stations.clear();
        host.maps.clear();
        AddStations(1);
        stack->m_dwModeFlags = kPnModeHardware;
        host.mapFails[0] = c.failStatus;
        host.mapFails[1] = c.failControl;
        ASSERT_EQ(stack->RunUp(), 0u);
        const PnStackStationState* state = stack->GetStationState(host.stations[0]);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->StatusImage.p, c.failStatus ? nullptr : host.areas[0]);
        EXPECT_EQ(state->ControlImage.p, c.failControl ? nullptr : host.areas[1]);
        EXPECT_EQ((stack->m_dwModeFlags & kPnModeStatusWordsMapped) != 0, c.mapped);
        for (const auto& m : host.maps) EXPECT_EQ(m.second, 0u);
    }
}

// The topology set-up runs the run-up on the hardware variant only and needs station 0.
TEST_F(RunUpTest, TopologySetUpRunsTheRunUpOnTheHardwareVariant)
{
    EXPECT_EQ(stack->SetupTopologyEx(), 1u);
    CKeyStation* s0 = AddStations(2);
    host.role = kPnRoleController;
    ASSERT_EQ(stack->SetupTopologyEx(), 0u);
    EXPECT_TRUE(s0->keys.empty()) << "Start asks the keys on this variant";
    stack->m_wInitFlags = int16_t(0x8000);
    ASSERT_EQ(stack->SetupTopologyEx(), 0u);
    EXPECT_EQ(s0->keys, kControllerKeys);
}

}  // namespace
