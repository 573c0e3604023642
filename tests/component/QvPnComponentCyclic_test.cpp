// The cyclic entries of a component taken to Op through its object states in a simulated runtime,
// stepped in virtual time: IO-cycle gating, the IO-task watchdog, the timed start of the adapters,
// the gated IO object, and link changes on the wire reaching the port and the station status.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "sim/ConfigBuilder.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tests/component/QvPnComponentTestAccess.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/StationPlan.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_cyclic_test {

namespace {

constexpr uint32_t kComponentId = 0x03030110;
constexpr uint32_t kDeviceImageId = 0x03040010;
constexpr uint32_t kGatedIoId = 0x03040020;
constexpr uint32_t kDeviceImageSize = 8192;
// Where the device image area holds port 0's start time and start flag (full layout).
constexpr uint32_t kPort0StartTime = 7168 + 160;
constexpr uint32_t kPort0StartFlag = 7168 + 180;
constexpr uint16_t kInitHardwarePorts = 0x1000;
constexpr uint16_t kInitImageSizeCheck = 0x20;
constexpr uint16_t kStatusNoLink = 10;

const sim::Mac kMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const sim::Mac kPeerMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x7f};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t count)
{
    std::vector<uint8_t> v(count * 4, 0);
    size_t i = 0;
    for (uint32_t w : words) StoreLe32(v.data() + 4 * i++, w);
    return v;
}

sim::StationDesc Station(const std::string& name, uint8_t tag)
{
    sim::StationDesc s;
    s.nameOfStation = name;
    s.vendorId = 0x1A2B;
    s.deviceId = tag;
    s.mac = {0x02, 0x00, 0x5e, 0x10, 0x00, tag};
    s.ip = {192, 168, 0, tag};
    s.mask = {255, 255, 255, 0};
    s.devices = {pnsupport::SmallIoDevice(false)};
    return s;
}

struct RigSetup {
    sim::Role role = sim::Role::Device;
    uint32_t cycleUs = 1000;
    uint16_t initFlags = 0;
    std::optional<int32_t> ioMode;  // the IO system's mode (absent: it has none, the hooks are not gated)
    bool deviceImage = false;       // a device image area in the full layout (hardware port pointers)
    bool gatedIoObject = false;
    bool timedSend = false;  // the adapter offers IEthernetTimedSend
};

// One simulated runtime with a component whose port is on a wire with a peer, taken to Op through its
// object states; back to Init and released at the end.
class CRig {
public:
    explicit CRig(const RigSetup& s) : m_setup(s)
    {
        EXPECT_EQ(rt.Driver().SetCycleTimeUs(s.cycleUs), 0u);
        sim::CSimAdapter::Options options;
        options.timedSend = s.timedSend;
        sim::CSimAdapter& adapter = rt.Io().AddAdapter(kMac, options);
        wire.Attach(adapter);
        wire.Attach(peer);
        rt.Io().IoSystem().SetMode(s.ioMode);
        if (s.deviceImage) deviceImage = &rt.Io().AddDataArea(kDeviceImageId, {kDeviceImageSize});
        if (s.gatedIoObject) gated = &rt.Io().AddGatedIoObject(kGatedIoId, {64, 64});
        const bool controller = s.role == sim::Role::Controller;
        comp = controller ? static_cast<CQvPnComponent*>(new CQvPnController()) : new CQvPnDevice();
        comp->AddRef();
        comp->SetObjectId(kComponentId);
        comp->SetObjectName("PN");
    }

    ~CRig()
    {
        for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
            EXPECT_EQ(comp->SetObjectState(state, &rt.ObjectServer(), nullptr), 0u) << state;
        EXPECT_EQ(rt.Driver().CycleCallbackCount() + rt.Driver().IoCallbackCount(), 0u);
        EXPECT_EQ(comp->Release(), 0u);
        wire.Detach(peer);
    }

    // Parameters, station configuration and the steps to Op; false (with a failure noted) when one fails.
    bool ToOp()
    {
        const RigSetup& s = m_setup;
        const bool controller = s.role == sim::Role::Controller;
        auto host = Words({rt.Io().AdapterId(0), 0, 0, sim::SimObjectIds::CycleTask, 0, sim::SimObjectIds::IoTask,
                           sim::SimObjectIds::LinkedIoObject, 0, 0},
                          9);
        EXPECT_EQ(comp->SetParameter(0x03031001, uint32_t(host.size()), host.data(), 0), 0u);
        auto image = Words({sim::SimObjectIds::ProcessImage}, 1);
        EXPECT_EQ(comp->SetParameter(0x03031005, 4, image.data(), 0), 0u);
        if (s.deviceImage) {
            auto services = Words({0, 0, kDeviceImageId}, 9);
            EXPECT_EQ(comp->SetParameter(0x03031009, uint32_t(services.size()), services.data(), 0), 0u);
        }
        if (s.gatedIoObject) {
            auto gatedId = Words({kGatedIoId}, 1);
            EXPECT_EQ(comp->SetParameter(0x03000033, 4, gatedId.data(), 0), 0u);
        }
        sim::RoleRecordDesc rec;
        rec.role = s.role;
        rec.stationCount = controller ? 2 : 1;
        rec.logSourceName = "PN";
        rec.cycleTime100ns = s.cycleUs * 10;
        rec.initFlags = int16_t(s.initFlags);
        rec.ownStation = Station("own", 1);
        rec.ownStation.devices.clear();
        auto record = sim::BuildRoleRecord(rec);
        EXPECT_EQ(comp->SetParameter(0x03031002, uint32_t(record.size()), record.data(), 0), 0u);
        if (comp->SetObjectState(QV_STATE_PREOP, &rt.ObjectServer(), nullptr) != 0) return Failed("PreOp");
        sim::StationBlockDesc block;
        block.role = s.role;
        block.stations = {Station("io-device", 10)};
        CQvPnComponentTestAccess access(*comp);
        if (access.WriteStationConfig(sim::BuildStationBlock(block)) != 0) return Failed("station block");
        if (controller) {
            // The runtime's IO configuration starts the controller's operation (and link supervision).
            PnControllerConfig config{};
            config.wMode = 1;
            config.wStationCount = 3;
            if (comp->SetControllerConfig(&config, 0, 0) != 0) return Failed("controller configuration");
        }
        if (comp->SetObjectState(QV_STATE_SAFEOP, &rt.ObjectServer(), nullptr) != 0) return Failed("SafeOp");
        if (comp->SetObjectState(QV_STATE_OP, &rt.ObjectServer(), nullptr) != 0) return Failed("Op");
        return true;
    }

    CPnAdapterPort* Port0() { return comp->GetAdapterPortObject(0); }
    CPnStackEx& Stack() { return comp->Stack(); }
    uint64_t ImageStartTime() { return LoadLe64(deviceImage->Area(0) + kPort0StartTime); }
    uint32_t ImageStartFlag() { return LoadLe32(deviceImage->Area(0) + kPort0StartFlag); }

    sim::CSimRuntime rt{pnsupport::QuietRuntime()};
    sim::CSimWire wire{rt.Clock()};
    sim::CSimAdapter peer{rt.Clock(), kPeerMac};
    CQvPnComponent* comp = nullptr;
    sim::CSimDataArea* deviceImage = nullptr;
    sim::CSimProcessImage* gated = nullptr;

private:
    bool Failed(const char* step)
    {
        ADD_FAILURE() << "component did not reach " << step;
        return false;
    }
    RigSetup m_setup;
};

// The gated IO hooks run in the task cycles of every fourth millisecond of the task's time line, and
// in none while the IO system's mode is 1; without a mode every cycle runs them. The input side's
// timer tick shows whether a hook ran.
TEST(CyclicHooks, GatedIoHooksRunInEveryFourthMillisecond)
{
    struct Row {
        uint32_t cycleUs;
        std::optional<int32_t> mode;
        uint32_t ranIn16Ms;
    } rows[] = {
        {1000, std::nullopt, 16},
        {1000, 0, 4},
        {1000, 1, 0},
        {250, std::nullopt, 64},
        {250, 0, 16},
        {125, 0, 32},
        {125, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cycleUs << " us, mode " << (row.mode ? *row.mode : -1));
        RigSetup s;
        s.cycleUs = row.cycleUs;
        s.ioMode = row.mode;
        CRig rig(s);
        ASSERT_TRUE(rig.ToOp());
        ASSERT_EQ(rig.rt.Driver().Ticks(), 0u);
        const uint32_t before = rig.Stack().m_nCycleCount;
        rig.rt.Driver().RunForMs(16);
        EXPECT_EQ(rig.Stack().m_nCycleCount - before, row.ranIn16Ms);
    }
}

// Outside Op the IO hooks do nothing and answer 0; the cycle task still drives a gated IO object
// whose gate is open, in every state, and not while the gate is closed.
TEST(CyclicHooks, HooksOutsideOpAndTheGatedIoObject)
{
    RigSetup s;
    s.gatedIoObject = true;
    CRig rig(s);
    ASSERT_TRUE(rig.ToOp());
    const std::string atOp = rig.gated->hookLog;  // what the step to Op ran itself
    rig.rt.Driver().RunForMs(3);
    EXPECT_EQ(rig.gated->hookLog, atOp + "IOIOIO");
    rig.gated->SetGate(1);
    rig.rt.Driver().RunForMs(3);
    EXPECT_EQ(rig.gated->hookLog, atOp + "IOIOIO");

    // The state alone, with every binding of Op still held, as in the window of a state change.
    CQvPnComponentTestAccess access(*rig.comp);
    access.SetState(QV_STATE_SAFEOP);
    rig.gated->SetGate(0);
    const std::string atSafeOp = rig.gated->hookLog;
    const uint32_t ticks = rig.Stack().m_nCycleCount;
    const uint32_t acyclic = rig.Stack().m_nAcyclicRuns;
    EXPECT_EQ(rig.comp->InputUpdate(nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(rig.comp->OutputUpdate(nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(rig.comp->CycleUpdate(0, 0, 0), 0u);
    EXPECT_EQ(rig.Stack().m_nCycleCount, ticks);
    EXPECT_EQ(rig.Stack().m_nAcyclicRuns, acyclic);
    EXPECT_EQ(rig.gated->hookLog, atSafeOp + "IO");
    access.SetState(QV_STATE_OP);
    EXPECT_EQ(rig.comp->IsPortAvailable(7), 1u);  // no PHY access holds a port
}

// While the IO task stands still the receive limiter stays on for 30 cycle times and goes off after
// that; the first tick of the IO task switches it on again.
TEST(CyclicHooks, WatchdogSwitchesTheLimiterOffWhileTheIoTaskStands)
{
    for (uint32_t cycleUs : {125u, 250u, 1000u}) {
        SCOPED_TRACE(testing::Message() << cycleUs << " us");
        RigSetup s;
        s.cycleUs = cycleUs;
        CRig rig(s);
        ASSERT_TRUE(rig.ToOp());
        rig.rt.Driver().RunForMs(2);
        if (!rig.Stack().m_bLimiterMode) rig.Stack().SetReceiveLimits(1, 0);
        // The cycle task alone: the IO tick counter stands while time goes on.
        for (uint32_t k = 0; k <= 30; ++k) {
            rig.comp->CycleUpdate(0, 0, 0);
            ASSERT_TRUE(rig.Stack().m_bLimiterMode) << "after " << k << " cycle times";
            rig.rt.Clock().Advance(uint64_t(cycleUs) * 1000);
        }
        rig.comp->CycleUpdate(0, 0, 0);
        EXPECT_FALSE(rig.Stack().m_bLimiterMode) << "after 31 cycle times";
        EXPECT_EQ(rig.Stack().m_nGeneralLimit, 0u);
        rig.rt.Driver().StepCycle();
        EXPECT_TRUE(rig.Stack().m_bLimiterMode) << "after the IO task ticked again";
        EXPECT_NE(rig.Stack().m_nGeneralLimit, 0u);
    }
}

// In hardware port mode a port's first planned send lies on the next cycle boundary of the adapter's
// clock (a time on a boundary moves on by a whole cycle), less the default lead of its cycle time;
// the start time and flag go to the device image area, and each further cycle moves the plan on.
TEST(CyclicHooks, TimedStartOnTheNextCycleBoundary)
{
    struct Row {
        uint32_t cycleUs;
        int64_t leadNs;
    } rows[] = {{125, -50000}, {250, -100000}, {251, -200000}, {1000, -200000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cycleUs << " us");
        RigSetup s;
        s.cycleUs = row.cycleUs;
        s.initFlags = kInitHardwarePorts;
        s.deviceImage = true;
        s.timedSend = true;
        CRig rig(s);
        ASSERT_TRUE(rig.ToOp());
        ASSERT_TRUE(rig.Stack().m_dwModeFlags & kPnModeHardwarePorts);
        CPnPortEx& port = rig.Port0()->Port();
        rig.rt.Driver().RunForMs(1);
        EXPECT_EQ(port.m_bTimedStarted, 0u) << "no cyclic exchange yet";
        rig.Stack().m_nDeviceSyncState = 5;  // in sync: cyclic exchange may start
        // A period that starts off the cycle grid of the adapter's clock.
        rig.rt.Clock().Advance(7000);
        const uint64_t t = rig.rt.Clock().NowNs();
        const uint64_t cycleNs = uint64_t(row.cycleUs) * 1000;
        rig.rt.Driver().StepCycle();
        const uint64_t boundary = (t / cycleNs + 1) * cycleNs;
        EXPECT_EQ(port.m_bTimedStarted, 1u);
        EXPECT_EQ(rig.ImageStartTime(), boundary);
        EXPECT_EQ(rig.ImageStartFlag(), 1u);
        EXPECT_EQ(port.m_qwPlannedSendTime, uint64_t(int64_t(boundary) + row.leadNs));
        rig.rt.Driver().RunForUs(3 * row.cycleUs);
        EXPECT_EQ(port.m_qwPlannedSendTime, uint64_t(int64_t(boundary) + row.leadNs) + 3 * cycleNs);
        // The output side sets up the adapter's timed sends of every cycle.
        const sim::CSimAdapter::TimedSetup timed = rig.rt.Io().Adapter(0).LastTimedSetup();
        EXPECT_EQ(timed.calls, rig.rt.Driver().Ticks());
        EXPECT_EQ(timed.cycleTimeNs, cycleNs);
        EXPECT_EQ(timed.receiver, rig.Port0()->Receiver());
        EXPECT_EQ(timed.block, rig.Port0()->TimedSendBlock());
    }
}

// A role record without a cycle time leaves the stack at 0 µs: the timed start waits instead of
// dividing by it, and the other hooks run on.
TEST(CyclicHooks, TimedStartWaitsWithoutACycleTime)
{
    RigSetup s;
    s.initFlags = kInitHardwarePorts;
    s.deviceImage = true;
    CRig rig(s);
    ASSERT_TRUE(rig.ToOp());
    rig.Stack().m_nCycleTimeUs = 0;
    rig.Stack().m_nDeviceSyncState = 5;
    const uint32_t ticks = rig.Stack().m_nCycleCount;
    rig.rt.Driver().RunForMs(5);
    EXPECT_EQ(rig.Port0()->Port().m_bTimedStarted, 0u);
    EXPECT_EQ(rig.ImageStartFlag(), 0u);
    EXPECT_EQ(rig.Stack().m_nCycleCount, ticks + 5);
}

// The wire's link going down and up reaches the port through the adapter: the port's link state
// follows, and the controller writes "no link" into the device station's status word and takes it
// back once the link returns.
TEST(CyclicHooks, LinkDownAndUpOnTheWireReachTheStationStatus)
{
    RigSetup s;
    s.role = sim::Role::Controller;
    s.initFlags = kInitImageSizeCheck;
    CRig rig(s);
    ASSERT_TRUE(rig.ToOp());
    CPnPortEx& port = rig.Port0()->Port();
    CPnStationServer* device = rig.comp->StationAt(1);
    ASSERT_NE(device, nullptr);
    rig.rt.Driver().RunForMs(5);
    EXPECT_EQ(port.m_nLinkMode, 2u);
    EXPECT_EQ(port.m_bLinkState, kPnLinkUp);
    EXPECT_NE(uint16_t(device->m_wStationStatus), kStatusNoLink);

    rig.wire.SetLinkUp(false);
    rig.rt.Driver().RunForMs(2);
    EXPECT_EQ(port.m_bLinkState, kPnLinkDown);
    EXPECT_EQ(uint16_t(device->m_wStationStatus), kStatusNoLink);

    rig.wire.SetLinkUp(true);
    rig.rt.Driver().RunForMs(2);
    EXPECT_EQ(port.m_bLinkState, kPnLinkUp);
    EXPECT_EQ(uint16_t(device->m_wStationStatus), 1u);
}

}  // namespace

}  // namespace qv_pn_component_cyclic_test
