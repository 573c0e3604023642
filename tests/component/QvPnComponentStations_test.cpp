// The station table that the role configuration and the 0xF800 block build, from builder fixtures of
// both roles: counts, station 0, the supervisor, ARs, IOCRs, FrameIDs and the submodules; and the
// blocks and states that must build nothing.
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmTypes.h"
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "sim/ConfigBuilder.h"
#include "tests/component/QvPnComponentTestAccess.h"
#include "tests/support/StationPlan.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_stations_test {

namespace {

// Lets unique_ptr end a component through DeleteThis instead of a plain delete.
struct Deleter {
    void operator()(CQvPnComponent* c) const { c->DeleteThis(); }
};
using ComponentPtr = std::unique_ptr<CQvPnComponent, Deleter>;

sim::SubmoduleDesc Sub(uint16_t slot, uint32_t moduleIdent, uint32_t in, uint32_t out)
{
    sim::SubmoduleDesc s;
    s.slot = slot;
    s.subslot = 1;
    s.moduleIdent = moduleIdent;
    s.submoduleIdent = 1;
    s.inputLength = in;
    s.outputLength = out;
    return s;
}

// A device of DAP, one input (8 bytes) and one output (4 bytes) submodule.
sim::DeviceEntryDesc SmallDevice(uint16_t ars, uint8_t uuidTag = 0)
{
    sim::DeviceEntryDesc d;
    d.arCount = ars;
    // A zero tag ends the loop at once, so arUuids stays empty although arCount still announces
    // the ARs.
    for (uint16_t i = 0; i < ars && uuidTag; ++i) {
        sim::Uuid u{};
        u[0] = uuidTag;
        // The last byte numbers the ARs from 1, and the first carries the tag. SmallDevice(1,
        // 0xA1) thus yields one UUID that begins with 0xA1 and ends with 1, which a test can find
        // again in the built AR.
        u[15] = uint8_t(i + 1);
        d.arUuids.push_back(u);
    }
    d.submodules = {Sub(0, 0x100, 0, 0), Sub(1, 0x20, 8, 0), Sub(2, 0x21, 0, 4)};
    return d;
}

sim::StationDesc Station(const std::string& name, uint16_t deviceId, std::vector<sim::DeviceEntryDesc> devices)
{
    sim::StationDesc s = pnsupport::PlannedStation(name, deviceId);
    // Replaces the device list after the planned station is made; an empty list, as used for the
    // own station, leaves it without device entries.
    s.devices = std::move(devices);
    return s;
}

// Puts a component into the state that the block tests start from: the role record has been
// accepted and has sized the station table, but no station block has been written yet.
ComponentPtr Configured(sim::Role role, uint16_t stations)
{
    // The two new expressions have unrelated pointer types, so one is cast to the base class to
    // give the conditional a common type.
    ComponentPtr c(role == sim::Role::Controller ? static_cast<CQvPnComponent*>(new CQvPnController())
                                                 : new CQvPnDevice());
    sim::RoleRecordDesc d;
    d.role = role;
    d.stationCount = stations;
    d.logSourceName = "PN";
    // Device id 99 is used for the own station alone, so the controller test can recognise station
    // 0 by it.
    d.ownStation = Station("own", 99, {});
    auto rec = sim::BuildRoleRecord(d);
    // EXPECT is used because ASSERT needs a function that returns void; if the record is refused,
    // the test fails but still gets its component.
    EXPECT_EQ(c->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0), 0u);
    return c;
}

std::vector<uint8_t> Block(sim::Role role, std::vector<sim::StationDesc> stations)
{
    sim::StationBlockDesc b;
    // The role must match the component that reads the block, because it decides which of the two
    // submodule lengths is written first.
    b.role = role;
    b.stations = std::move(stations);
    return sim::BuildStationBlock(b);
}

uint32_t Occupied(const CQvPnComponent& c, uint32_t capacity)
{
    uint32_t n = 0;
    // The comparison adds 1 for each entry that holds a station. The caller passes the capacity,
    // and the index never reaches it.
    for (uint32_t i = 0; i < capacity; ++i) n += c.StationAt(i) != nullptr;
    return n;
}

TEST(ComponentStations, DeviceBlockBuildsTheDeviceStation)
{
    auto c = Configured(sim::Role::Device, 1);
    CQvPnComponentTestAccess a(*c);
    ASSERT_EQ(a.StationCapacity(), 1);
    // For a device the role record makes room without building anything; station 0 comes from the
    // block.
    EXPECT_EQ(c->StationAt(0), nullptr);
    ASSERT_EQ(a.WriteStationConfig(Block(sim::Role::Device, {Station("dev", 1, {SmallDevice(2)})})), 0u);
    CPnStationServer* s = c->StationAt(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_nStationIndex, 0);
    // The addresses are compared, so the station must use this component's own stack and not a
    // copy.
    EXPECT_EQ(s->m_pStack, &c->Stack());
    EXPECT_EQ(s->m_wDeviceId, 1);
    ASSERT_EQ(s->m_nCm, 1);
    CPnCm* cm = s->m_ppCm[0];
    ASSERT_NE(cm, nullptr);
    EXPECT_EQ(cm->m_nArCount, 2);
    ASSERT_EQ(cm->m_nSubmoduleCount, 3);
    EXPECT_EQ(cm->m_pSubmodules[1].m_wSlot, 1);
    EXPECT_EQ(cm->m_pSubmodules[1].m_dwModuleIdent, 0x20u);
    EXPECT_EQ(cm->m_pSubmodules[1].m_dwInputLength, 8u);  // the device sends its input data
    EXPECT_EQ(cm->m_pSubmodules[2].m_dwOutputLength, 4u);
    // Tables as large as the first entry's AR count; the device consumes the output CRs.
    ASSERT_EQ(s->m_nConsumerIocrs, 2);
    ASSERT_EQ(s->m_nProviderIocrs, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_NE(s->m_ppConsumerIocrs[i], nullptr);
        // The tables must point at the CRs inside the ARs. Comparing addresses catches a copy,
        // which would have the same contents but miss later changes.
        EXPECT_EQ(s->m_ppConsumerIocrs[i], cm->m_pArs[i].m_pOutputCrs);
        EXPECT_EQ(s->m_ppProviderIocrs[i], cm->m_pArs[i].m_pInputCrs);
    }
    // Each output CR takes the next FrameID.
    EXPECT_EQ(LoadBe16(&s->m_ppConsumerIocrs[1]->m_wFrameId), LoadBe16(&s->m_ppConsumerIocrs[0]->m_wFrameId) + 1);
}

TEST(ComponentStations, ControllerRoleBuildsStationZeroAndTheSupervisor)
{
    auto c = Configured(sim::Role::Controller, 3);
    CQvPnComponentTestAccess a(*c);
    // Three devices give four entries: station 0 for the controller itself, 1 and 2 left empty for
    // the block, and the last one for the supervisor.
    ASSERT_EQ(a.StationCapacity(), 4);
    ASSERT_NE(c->StationAt(0), nullptr);
    EXPECT_EQ(c->StationAt(1), nullptr);
    EXPECT_EQ(c->StationAt(2), nullptr);
    CPnStationServer* sup = c->StationAt(3);
    ASSERT_NE(sup, nullptr);
    EXPECT_EQ(sup->m_nStationIndex, 3);
    // Station 0 was built from the own station in the role record, before any block arrived.
    EXPECT_EQ(c->StationAt(0)->m_wDeviceId, 99);
    // The supervisor's CM object has one AR, and that AR has no IOCRs.
    ASSERT_EQ(sup->m_nCm, 1);
    ASSERT_EQ(sup->m_ppCm[0]->m_nArCount, 1);
    EXPECT_EQ(sup->m_ppCm[0]->m_pArs[0].m_nInputCrCount, 0);
    EXPECT_EQ(c->StationAt(0)->m_ppCm[0]->m_nArCount, 0);
}

TEST(ComponentStations, ControllerWithoutDevicesHasNoSupervisorOverStationZero)
{
    auto c = Configured(sim::Role::Controller, 0);
    CQvPnComponentTestAccess a(*c);
    // With no devices the last entry is also entry 0, so placing a supervisor there would
    // overwrite the controller's own station.
    ASSERT_EQ(a.StationCapacity(), 1);
    CPnStationServer* s = c->StationAt(0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_nCm, 1);
    // The AR count tells the two apart: station 0 has none, while the supervisor has one.
    EXPECT_EQ(s->m_ppCm[0]->m_nArCount, 0) << "station 0 was replaced by the supervisor";
}

TEST(ComponentStations, ControllerBlockFillsOnlyEmptyEntries)
{
    auto c = Configured(sim::Role::Controller, 3);
    CQvPnComponentTestAccess a(*c);
    // Both pointers are kept so that the checks after the block can show that the same objects are
    // still in place.
    CPnStationServer* own = c->StationAt(0);
    CPnStationServer* sup = c->StationAt(3);
    // Two IO devices, the first with two device entries: the second station lies beyond 324 + 52 n.
    auto block = Block(sim::Role::Controller, {Station("io-1", 1, {SmallDevice(1, 0xA1), SmallDevice(1, 0xA2)}),
                                               Station("io-2", 2, {SmallDevice(1, 0xB1)})});
    ASSERT_EQ(a.WriteStationConfig(block), 0u);
    // The block's stations go into the empty entries in order, io-1 into 1 and io-2 into 2, and
    // the occupied ends are passed over.
    EXPECT_EQ(c->StationAt(0), own);
    EXPECT_EQ(c->StationAt(3), sup);
    CPnStationServer* s1 = c->StationAt(1);
    CPnStationServer* s2 = c->StationAt(2);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s1->m_wDeviceId, 1);
    EXPECT_EQ(s2->m_wDeviceId, 2);
    EXPECT_EQ(s1->m_nStationIndex, 1);
    EXPECT_EQ(s2->m_nStationIndex, 2);
    ASSERT_EQ(s1->m_nCm, 2);
    // The tags trace each AR to its source: 0xA2 is the second entry of io-1, and 0xB1 below is
    // reached only if the walk steps over both entries of io-1.
    EXPECT_EQ(s1->m_ppCm[1]->m_pArs[0].m_ARUUID[0], 0xA2);
    ASSERT_EQ(s2->m_nCm, 1);
    EXPECT_EQ(s2->m_ppCm[0]->m_pArs[0].m_ARUUID[0], 0xB1);
    // Controller tables: one entry per device entry; the controller consumes the input CRs.
    ASSERT_EQ(s1->m_nConsumerIocrs, 2);
    EXPECT_EQ(s1->m_ppConsumerIocrs[0], s1->m_ppCm[0]->m_pArs[0].m_pInputCrs);
    EXPECT_EQ(s1->m_ppConsumerIocrs[1], s1->m_ppCm[1]->m_pArs[0].m_pInputCrs);
    EXPECT_EQ(s1->m_ppProviderIocrs[0], s1->m_ppCm[0]->m_pArs[0].m_pOutputCrs);
    // The two device entries must not share a FrameID. Testing for inequality needs no byte order
    // conversion.
    EXPECT_NE(s1->m_ppConsumerIocrs[0]->m_wFrameId, s1->m_ppConsumerIocrs[1]->m_wFrameId);

    // No empty entry is left: a further station answers 0x70A and changes nothing.
    ASSERT_EQ(a.WriteStationConfig(Block(sim::Role::Controller, {Station("io-3", 3, {SmallDevice(1)})})), 0x70Au);
    EXPECT_EQ(c->StationAt(1), s1);
    EXPECT_EQ(c->StationAt(2), s2);
    EXPECT_EQ(c->StationAt(3), sup);
}

TEST(ComponentStations, BlockLargerThanTheFreeEntriesBuildsNothing)
{
    auto c = Configured(sim::Role::Controller, 2);  // entries 0, 1 (free) and 2 (supervisor)
    CQvPnComponentTestAccess a(*c);
    auto block =
        Block(sim::Role::Controller, {Station("io-1", 1, {SmallDevice(1)}), Station("io-2", 2, {SmallDevice(1)})});
    // There is room for io-1 but not for io-2. The free entries must be counted against the whole
    // block before anything is built, or entry 1 would be left filled after the refusal.
    EXPECT_EQ(a.WriteStationConfig(block), 0x70Au);
    // The two occupied entries are station 0 and the supervisor.
    EXPECT_EQ(Occupied(*c, 3), 2u);
    EXPECT_EQ(c->StationAt(1), nullptr);
}

TEST(ComponentStations, HostileBlocksBuildNothing)
{
    auto valid = Block(sim::Role::Device, {Station("dev", 1, {SmallDevice(2)})});
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        uint32_t code;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 0x705});
    // The intact 48-byte header still declares one station, but no station bytes follow it.
    cases.push_back({"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 48), 0x705});
    auto shortBlock = valid;
    shortBlock.resize(valid.size() - 1);
    cases.push_back({"one byte short", shortBlock, 0x705});
    auto zero = valid;
    StoreLe16(zero.data() + 4, 0);
    cases.push_back({"zero stations", zero, 0x706});
    auto many = valid;
    // 40000 stations also exceed the table of two, yet the expected code is 0x705, so the block's
    // length is checked before the free entries are.
    StoreLe16(many.data() + 4, 40000);
    cases.push_back({"station count too large", many, 0x705});
    auto ars = valid;
    // 48 + 324 + 10 = 382 is the AR count of the only device entry.
    StoreLe16(ars.data() + 48 + 324 + 10, 0xFFFF);
    cases.push_back({"AR count too large", ars, 0x705});
    auto devs = valid;
    StoreLe16(devs.data() + 48 + 26, 300);
    cases.push_back({"device count too large", devs, 0x705});
    for (const auto& k : cases) {
        // A new component for each case keeps a station built by mistake from showing up in the
        // next one. Two entries for a one-station block also rule out a full table as the reason
        // for a refusal.
        auto c = Configured(sim::Role::Device, 2);
        CQvPnComponentTestAccess a(*c);
        EXPECT_EQ(a.WriteStationConfig(k.block), k.code) << k.name;
        EXPECT_EQ(Occupied(*c, 2), 0u) << k.name;
    }
}

TEST(ComponentStations, BlockRefusedWhileRunningAndIgnoredInHardwareMode)
{
    auto block = Block(sim::Role::Device, {Station("dev", 1, {SmallDevice(1)})});
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP}) {
        auto c = Configured(sim::Role::Device, 1);
        CQvPnComponentTestAccess a(*c);
        a.SetState(state);
        // The block itself is valid, so the refusal can come only from the state.
        EXPECT_EQ(a.WriteStationConfig(block), 0x704u) << state;
        EXPECT_EQ(c->StationAt(0), nullptr);
    }
    auto c = Configured(sim::Role::Device, 1);
    CQvPnComponentTestAccess a(*c);
    // The flag is added to those already set, so the rest of the mode stays as the role record
    // left it.
    a.SetModeFlags(a.ModeFlags() | 0x2000);
    // Here the answer is 0 although nothing is built, so a caller cannot take 0 as proof that a
    // station exists.
    EXPECT_EQ(a.WriteStationConfig(block), 0u);
    EXPECT_EQ(c->StationAt(0), nullptr);
}

TEST(ComponentStations, NoTableAnswersNoMemory)
{
    auto c = Configured(sim::Role::Device, 0);
    CQvPnComponentTestAccess a(*c);
    // A role record with no stations gives a device no entry to fill, which is answered with the
    // same code as a full table.
    EXPECT_EQ(a.WriteStationConfig(Block(sim::Role::Device, {Station("dev", 1, {SmallDevice(1)})})), 0x70Au);
}

TEST(ComponentStations, NewRoleRecordRebuildsTheTable)
{
    auto c = Configured(sim::Role::Device, 1);
    CQvPnComponentTestAccess a(*c);
    ASSERT_EQ(a.WriteStationConfig(Block(sim::Role::Device, {Station("dev", 1, {SmallDevice(1)})})), 0u);
    sim::RoleRecordDesc d;
    d.stationCount = 2;
    auto rec = sim::BuildRoleRecord(d);
    ASSERT_EQ(c->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0), 0u);
    EXPECT_EQ(a.StationCapacity(), 2);
    // The station built earlier is gone as well. After a new role record the station block has to
    // be written again, and station pointers taken before it must not be used.
    EXPECT_EQ(Occupied(*c, 2), 0u);
}

}  // namespace

}  // namespace qv_pn_component_stations_test
