// The run-up of the hardware variant and the first stage of the topology set-up that runs it.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "component/PnMakerCodes.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_run_up_test {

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

class RunUpTest : public pntest::CStackFixture<CRunUpHost> {
protected:
    // The ports a test gives the host are its own.
    void Release() override
    {
        stack.reset();
        DeleteStations();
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

// Hardware mode with terminals on an EtherCAT bus: station 0's real submodules are the slots the
// linked object reports; a PROFINET terminal gets two port entries, whose settings are read from it,
// and an image area whose mailboxes lie where the host places its slot.
class CTerminalRunUpHost : public CRunUpHost {
public:
    struct Slot {
        uint32_t moduleIdent, submoduleIdent, inBits, outBits, inOffset, outOffset;
    };
    std::vector<Slot> slots;
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    bool HasLinkedObject() override { return true; }
    QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t) override
    {
        requests.emplace_back(code, arg);
        const uint8_t netId[6] = {10, 0, 0, 7, 1, 1};
        if (code == 110 && buffer) std::memcpy(buffer, netId, std::min<uint32_t>(length, 6));
        return 0;
    }
    QvResult LinkedOp13(uint32_t* pCount) override
    {
        *pCount = uint32_t(slots.size());
        return 0;
    }
    QvResult LinkedOp11(uint32_t slot, uint32_t* pModule, uint32_t* pSubmodule) override
    {
        if (slot == 0 || slot > slots.size()) return 1;
        *pModule = slots[slot - 1].moduleIdent;
        *pSubmodule = slots[slot - 1].submoduleIdent;
        return 0;
    }
    QvResult LinkedOp9(uint32_t slot, uint32_t* pIn, uint32_t* pOut, uint32_t) override
    {
        if (slot == 0 || slot > slots.size()) return 1;
        *pIn = slots[slot - 1].inBits;
        *pOut = slots[slot - 1].outBits;
        return 0;
    }
    QvResult LinkedOp6(uint32_t slot, uint32_t* pIn, uint32_t* pOut) override
    {
        if (slot == 0 || slot > slots.size()) return 1;
        *pIn = slots[slot - 1].inOffset;
        *pOut = slots[slot - 1].outOffset;
        return 0;
    }
};

class CReadStation : public CKeyStation {
public:
    std::vector<rectest::ZemCall> reads;
    QvResult ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t group, uint32_t offset,
                        uint32_t length) override
    {
        reads.push_back({invokeId, group, offset, length, target, {}});
        return 0;
    }
};

TEST(RunUpTerminals, StationZeroStandsForTheTerminalSlots)
{
    const uint64_t live = sim::LiveAllocations();
    CTerminalRunUpHost host;
    // A terminal, a PROFINET terminal, a system terminal (model 9100) that reports no submodule ident
    // and a gateway terminal (model 6631).
    host.slots = {{0x1234, 1, 64, 32, 0, 0},
                  {kPnTerminalModuleA, 1, 800, 800, 16, 32},
                  {0x238C3052, 0, 0, 0, 0, 0},
                  {0x19E73052, 0x19E70010, 64, 64, 0, 0}};
    host.imageSizes = {512, 512};
    host.imageMemory = {std::vector<uint8_t>(512), std::vector<uint8_t>(512)};
    auto stack = std::make_unique<CPnStackEx>();
    stack->SetOwner(&host);
    auto* s0 = new CReadStation();
    s0->m_pStack = stack.get();
    host.stations = {s0};
    host.stationCount = 1;
    const rectest::Bytes entry = rectest::DeviceEntry({{0, 1, 0x100, 1, 0x2}}, {rectest::ArUuid(1)}, 4);
    CPnCm* cm = new (std::nothrow) CPnCm(stack.get(), s0, entry.data(), uint32_t(entry.size()), nullptr);
    ASSERT_NE(cm, nullptr);
    s0->m_ppCm = new CPnCm*[1]{cm};
    s0->m_nCm = 1;
    stack->m_dwModeFlags = kPnModeHardware;

    ASSERT_EQ(stack->RunUp(), 0u);
    std::vector<std::string> real;
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i) {
        const SubmoduleEntry& e = cm->m_pSubmodules[i];
        char t[64];
        std::snprintf(t, sizeof t, "%u/%u %X/%X in %u out %u module %u", e.m_wSlot, e.m_wSubslot, e.m_dwModuleIdent,
                      e.m_dwSubmoduleIdent, e.m_dwInputLength, e.m_dwOutputLength, e.m_wModuleNumber);
        real.push_back(t);
    }
    // The table is built anew: the device access point (its configured identity kept), the interface,
    // no port (this host has none), one entry per terminal slot. The PROFINET terminal's sizes are its
    // mailboxes' (below): its submodule has no IO data, which the controller's outputs would write over
    // the stack's mailbox each cycle. The system terminal gets the fixed submodule ident.
    EXPECT_EQ(real, (std::vector<std::string>{"0/1 100/1 in 0 out 0 module 0", "0/32768 0/0 in 0 out 0 module 0",
                                              "1/1 1234/1 in 8 out 4 module 1", "2/1 C7E3052/1 in 0 out 0 module 2",
                                              "3/1 238C3052/1 in 0 out 0 module 3",
                                              "4/1 19E73052/19E70010 in 8 out 8 module 4"}));
    EXPECT_EQ(std::vector<uint16_t>(cm->m_pSlots, cm->m_pSlots + cm->m_nSlotCount),
              (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    for (uint32_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        EXPECT_EQ(cm->m_pSubmodules[i].m_wSubmoduleProperties, Swap16(3)) << i;
    EXPECT_TRUE(cm->m_dwCmFlags & 0x20) << "the gateway asks for its start-up writes";
    EXPECT_EQ(host.requests,
              (std::vector<std::pair<uint32_t, uint32_t>>{{110, 0}, {75, 1}, {75, 2}, {75, 3}, {75, 4}}));

    // The PROFINET terminal's two ports at the terminals' net id, port 1000 + slot; each asked for its
    // settings.
    ASSERT_EQ(stack->m_nTerminalPorts, 2);
    ASSERT_EQ(s0->reads.size(), 2u);
    for (uint32_t p = 0; p < 2; ++p) {
        const TerminalPortEntry& e = stack->m_aTerminalPorts[p];
        EXPECT_EQ(e.Address.port, 1002);
        EXPECT_EQ(e.Address.netId.b[0], 10);
        EXPECT_EQ(e.wAreaId, 2);
        EXPECT_EQ(e.wPortNumber, p);
        EXPECT_EQ(s0->reads[p].invokeId, 0x12550000u | p);
        EXPECT_EQ(s0->reads[p].group, 0xF604u);
        EXPECT_EQ(s0->reads[p].offset, p);
        EXPECT_EQ(s0->reads[p].readLength, 40u);
    }
    EXPECT_EQ(stack->m_bTerminalReads, 0x3);
    // Its image area: the mailboxes where the host places slot 2.
    ASSERT_EQ(stack->m_nTerminalAreas, 1);
    const TerminalImageArea& a = stack->m_aTerminalAreas[0];
    EXPECT_EQ(a.wAreaId, 2);
    EXPECT_EQ(a.cbInput, 100u);
    EXPECT_EQ(a.cbOutput, 100u);
    EXPECT_EQ(a.pInput, host.imageMemory[1].data() + 16);
    EXPECT_EQ(a.pOutput, host.imageMemory[0].data() + 32);
    EXPECT_NE(a.pQueue, nullptr);

    stack->ReleaseTerminalTables();
    delete s0;
    host.stations = {};
    host.stationCount = 0;
    stack.reset();
    EXPECT_EQ(sim::LiveAllocations(), live);
}

// One coupler model of the maker stops offering 1000BASE-T (MAU types 30 and 29) on its ports once
// its terminals ran up.
TEST(RunUpTerminals, OneCouplerModelDropsGigabit)
{
    CTerminalRunUpHost host;
    auto stack = std::make_unique<CPnStackEx>();
    stack->SetOwner(&host);
    auto* s0 = new CReadStation();
    s0->m_pStack = stack.get();
    host.stations = {s0};
    host.stationCount = 1;
    CPnPort port(0);
    port.m_wAutonegAdvertisedCap = 0x6C03;
    host.ports = {&port};
    stack->m_dwModeFlags = kPnModeHardware;
    ASSERT_EQ(stack->RunUp(), 0u);
    EXPECT_EQ(port.m_wAutonegAdvertisedCap, 0x6C03) << "another coupler keeps its abilities";
    s0->m_wDeviceId = kPnDeviceIdCouplerNoGigabit;
    ASSERT_EQ(stack->RunUp(), 0u);
    EXPECT_EQ(port.m_wAutonegAdvertisedCap, 0x6C00);
    host.ports = {};
    delete s0;
    host.stations = {};
    host.stationCount = 0;
}

}  // namespace

}  // namespace pn_stack_run_up_test
