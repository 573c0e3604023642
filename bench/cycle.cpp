// One IO cycle of a component in Op (InputUpdate, CycleUpdate, OutputUpdate, in the order the task
// driver calls them): an idle device, and a controller with 1 to 256 configured devices. The
// component is configured and taken to Op through its object states in a simulated runtime; the
// hooks are then called directly, so the time is the component's alone. No AR runs.
// Then the controller with 1 to 256 devices in data exchange, each played by a device component
// of the loaded module on the same simulated wire: one task period of them all, and the controller's
// own IO cycle alone, fed the devices' cyclic frames and sending into a medium that only counts; and a
// device's IO cycle alone in the same way, with one AR in data exchange.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "sim/ConfigBuilder.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/StationPlan.h"
#include "tests/support/TestPaths.h"
#include "tools/host/ScenarioZemClient.h"
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS
#endif

namespace {

constexpr uint32_t kCycleUs = 1000;
constexpr uint16_t kComponentPort = 850;

// The IO task's caller interface: its tick count and cycle time.
class CTaskInfo final : public ITaskCycleInfo {
public:
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x80004002; }
    uint32_t Release() override { return 1; }
    QvResult GetTickCount(uint64_t* pTicks) override
    {
        *pTicks = ticks;
        return 0;
    }
    QvResult GetCycleInfo(TaskCycleRecord* pRecord) override
    {
        *pRecord = TaskCycleRecord{};
        pRecord->cycleTimeNs = kCycleUs * 1000;
        return 0;
    }
    uint64_t ticks = 0;
};

sim::StationDesc Station(const std::string& name, uint32_t n)
{
    sim::StationDesc s;
    s.nameOfStation = name;
    s.vendorId = 0x1A2B;
    s.deviceId = 1;
    s.mac = {0x02, 0x00, 0x5e, 0x10, uint8_t(n >> 8), uint8_t(n)};
    s.ip = {10, 0, uint8_t(n >> 8), uint8_t(n)};
    s.mask = {255, 0, 0, 0};
    s.devices = {pnsupport::SmallIoDevice(true)};
    return s;
}

// A component on one adapter port, configured for the role and taken to Op.
class CBenchRig {
public:
    CBenchRig(sim::Role role, uint32_t devices)
    {
        auto& adapter = rt.Io().AddAdapter({0x02, 0x00, 0x5e, 0x10, 0xff, 0x01});
        wire.Attach(adapter);
        const bool controller = role == sim::Role::Controller;
        comp = controller ? static_cast<CQvPnComponent*>(new CQvPnController()) : new CQvPnDevice();
        comp->AddRef();
        comp->SetObjectId(0x03030100);
        comp->SetObjectName("PN");
        std::vector<uint8_t> host(36, 0);
        StoreLe32(host.data(), rt.Io().AdapterId(0));
        StoreLe32(host.data() + 12, sim::SimObjectIds::CycleTask);
        StoreLe32(host.data() + 20, sim::SimObjectIds::IoTask);
        StoreLe32(host.data() + 24, sim::SimObjectIds::LinkedIoObject);
        comp->SetParameter(0x03031001, uint32_t(host.size()), host.data(), 0);
        uint8_t image[4];
        StoreLe32(image, sim::SimObjectIds::ProcessImage);
        comp->SetParameter(0x03031005, 4, image, 0);
        sim::RoleRecordDesc rec;
        rec.role = role;
        rec.stationCount = uint16_t(controller ? devices + 1 : 1);
        rec.logSourceName = "PN";
        rec.componentPort = kComponentPort;
        rec.cycleTime100ns = kCycleUs * 10;
        rec.ownStation = Station("controller", 0);
        rec.ownStation.devices.clear();
        auto record = sim::BuildRoleRecord(rec);
        comp->SetParameter(0x03031002, uint32_t(record.size()), record.data(), 0);
        ok = comp->SetObjectState(QV_STATE_PREOP, &rt.ObjectServer(), nullptr) == 0;
        // The controller configuration first: it resets the station table, so a station block written
        // before it would leave the stations shut down.
        if (controller) {
            std::vector<uint8_t> config(28, 0);
            StoreLe16(config.data() + 2, 1);
            StoreLe16(config.data() + 4, uint16_t(devices + 2));
            ok = ok && comp->SetControllerConfig(config.data(), 0, 0) == 0;
        }
        sim::StationBlockDesc block;
        block.role = role;
        for (uint32_t i = 0; i < (controller ? devices : 1); ++i)
            block.stations.push_back(Station("io-" + std::to_string(i + 1), i + 1));
        HuxAddr address = rt.Router().LocalAddr(kComponentPort);
        address.netId.b[4] = 3;
        address.netId.b[5] = 1;
        {
            host::CZemClient zem(rt.Router());
            host::ZemAnswer a = zem.Write(address, 0xF800, 0, sim::BuildStationBlock(block));
            ok = ok && a.received && !a.huxError && a.result == 0;
        }
        ok = ok && comp->SetObjectState(QV_STATE_SAFEOP, &rt.ObjectServer(), nullptr) == 0;
        ok = ok && comp->SetObjectState(QV_STATE_OP, &rt.ObjectServer(), nullptr) == 0;
    }

    ~CBenchRig()
    {
        for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
            comp->SetObjectState(state, &rt.ObjectServer(), nullptr);
        comp->Release();
    }

    void Cycle()
    {
        comp->InputUpdate(&info, nullptr, 0, 0);
        comp->CycleUpdate(0, 0, 0);
        comp->OutputUpdate(&info, nullptr, 0, 0);
        ++info.ticks;
        rt.Clock().Advance(kCycleUs * 1000);
    }

    sim::CSimRuntime rt{pnsupport::QuietRuntime()};
    sim::CSimWire wire{rt.Clock()};
    CQvPnComponent* comp = nullptr;
    CTaskInfo info;
    bool ok = false;
};

void Run(benchmark::State& state, sim::Role role, uint32_t devices)
{
    CBenchRig rig(role, devices);
    if (!rig.ok) {
        state.SkipWithError("the component did not reach Op");
        return;
    }
    for (int i = 0; i < 1000; ++i) rig.Cycle();  // start-up completion and first link steps
    for (auto _ : state) rig.Cycle();
    state.SetLabel("ns per IO cycle");
}

void IdleDeviceCycle(benchmark::State& state)
{
    Run(state, sim::Role::Device, 0);
}
BENCHMARK(IdleDeviceCycle);

void ControllerCycle(benchmark::State& state)
{
    Run(state, sim::Role::Controller, uint32_t(state.range(0)));
}
BENCHMARK(ControllerCycle)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

// examples/controller.json's controller with `devices` device stations, each played by a device
// component, run in virtual time until every device sends its cyclic frames.
class CExchangeRig {
public:
    explicit CExchangeRig(uint32_t devices)
    {
        if (!host::LoadScenarioFile(testpaths::SourceDir() + "/examples/controller.json", scenario, error)) return;
        if (devices > 1) ReplicateDevices(scenario, devices);
        rt.Driver().SetCycleTimeUs(scenario.components[0].cycleUs);
        if (!StartComponents(rt, wire, module, scenario, {}, comps, error)) return;
        // At most four Connects leave per cycle; 30 s of virtual time is ample for 256 devices.
        const bool exchanging = rt.Driver().RunUntil(
            [&] {
                for (uint32_t i = 0; i < devices; ++i)
                    if (wire.cyclicFrom[uint16_t(1 + i)] < 1000) return false;
                return true;
            },
            30000000);
        if (!exchanging) {
            error = "not every device reached data exchange:";
            for (uint32_t i = 0; i < devices; ++i)
                if (wire.cyclicFrom[uint16_t(1 + i)] < 1000)
                    error += " " + std::to_string(i + 1) + " (" + std::to_string(wire.cyclicFrom[uint16_t(1 + i)]) + ")";
        }
    }

    ~CExchangeRig()
    {
        StopComponents(rt, comps);
        if (module) module->Unload();
    }

    sim::CSimRuntime rt{pnsupport::QuietRuntime()};
    CWatchedWire wire{rt.Clock()};
    host::Scenario scenario;
    std::unique_ptr<sim::CSimModule> module;
    std::vector<host::RunComponent> comps;
    std::string error;
};

// One period of the task driver: the controller's IO cycle (provider frames built, consumer frames
// evaluated, AR steps) and the device components' own, so an upper bound of the controller's share.
void ControllerDataExchangeCycle(benchmark::State& state)
{
    CExchangeRig rig(uint32_t(state.range(0)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const uint64_t before = rig.wire.cyclic[0];
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state) rig.rt.Driver().StepCycle();
    CALLGRIND_STOP_INSTRUMENTATION;
    if (rig.wire.cyclic[0] - before < uint64_t(state.iterations()) * state.range(0))
        state.SkipWithError("the controller stopped sending to every device");
    state.SetLabel("ns per period, controller and device components");
}
BENCHMARK(ControllerDataExchangeCycle)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

// An RT class 1-3 frame, priority-tagged or not.
bool IsCyclicFrame(const uint8_t* frame, size_t cb)
{
    const size_t at = cb > 24 && LoadBe16(&frame[12]) == 0x8100 ? 16 : 12;
    if (cb <= at + 8 || LoadBe16(&frame[at]) != 0x8892) return false;
    const uint16_t frameId = LoadBe16(&frame[at + 2]);
    return frameId >= 0x8000 && frameId < 0xFC00;
}

bool IsCyclicFrame(const std::vector<uint8_t>& frame)
{
    return IsCyclicFrame(frame.data(), frame.size());
}

// Where the controller's frames go while it runs alone: counted, its cyclic frames by destination.
class CCountingMedium final : public sim::CSimMedium {
public:
    void Carry(sim::CSimAdapter&, const std::vector<uint8_t>& frame) override { Count(frame.data(), frame.size()); }
    void CarryNow(sim::CSimAdapter&, const uint8_t* frame, size_t cb) override { Count(frame, cb); }
    void Count(const uint8_t* frame, size_t cb)
    {
        if (IsCyclicFrame(frame, cb))
            ++cyclic;
        else
            ++other;
    }
    void Detach(sim::CSimAdapter&) override {}
    uint64_t cyclic = 0;
    uint64_t other = 0;
};

// The cyclic frames of one period as an adapter receives them, one a sender, and the step of each
// frame's cycle counter from one period to the next.
struct RecordedFrame {
    std::vector<uint8_t> bytes;
    uint16_t counterStep = 0;
};

std::vector<RecordedFrame> RecordCyclicFrames(CExchangeRig& rig, sim::CSimAdapter& adapter)
{
    std::map<uint64_t, std::vector<uint8_t>> periods[2];
    for (auto& period : periods) {
        adapter.SetArriveHook([&](const std::vector<uint8_t>& frame, uint64_t) {
            if (IsCyclicFrame(frame)) {
                uint64_t source = 0;
                for (int i = 6; i < 12; ++i) source = source << 8 | frame[i];
                period[source] = frame;
            }
            return 0;
        });
        rig.rt.Driver().StepCycle();
    }
    adapter.SetArriveHook(nullptr);
    std::vector<RecordedFrame> frames;
    for (auto& [source, frame] : periods[1]) {
        auto before = periods[0].find(source);
        if (before == periods[0].end() || before->second.size() != frame.size()) continue;
        const size_t counter = frame.size() - 4;
        frames.push_back({frame, uint16_t(LoadBe16(&frame[counter]) - LoadBe16(&before->second[counter]))});
    }
    return frames;
}

using Clock = std::chrono::steady_clock;

// The three hooks, each timed by a steady clock. Apart, so that a profiler can collect this alone
// (callgrind --toggle-collect='*RunHooks*').
[[gnu::noinline]] Clock::duration RunHooks(IIoCycleCallback* io, ICycleCallback* cycle, ITaskCycleInfo* info,
                                           Clock::duration* spent)
{
    const Clock::time_point t0 = Clock::now();
    io->InputUpdate(info, nullptr, 0, 0);
    const Clock::time_point t1 = Clock::now();
    cycle->CycleUpdate(0, 0, 0);
    const Clock::time_point t2 = Clock::now();
    io->OutputUpdate(info, nullptr, 0, 0);
    const Clock::time_point t3 = Clock::now();
    spent[0] += t1 - t0;
    spent[1] += t2 - t1;
    spent[2] += t3 - t2;
    return t3 - t0;
}

// One component's IO cycle alone (InputUpdate, CycleUpdate, OutputUpdate): the cyclic frames its peers
// sent in the period wait in its adapter's receive queue (put there untimed, their cycle counters moved
// on), its frames go to a medium that counts them. Neither its peers nor the wire run.
void IoCycleAlone(benchmark::State& state, CExchangeRig& rig, size_t component, size_t peers)
{
    sim::CSimAdapter& adapter = *rig.comps[component].adapters[0];
    std::vector<RecordedFrame> frames = RecordCyclicFrames(rig, adapter);
    if (frames.size() != peers) {
        state.SkipWithError("not every peer's cyclic frame was recorded");
        return;
    }
    void* io = nullptr;
    void* cycle = nullptr;
    rig.comps[component].object->QueryInterface(qv::IID_IIoCycleCallback, &io);
    rig.comps[component].object->QueryInterface(qv::IID_ICycleCallback, &cycle);
    if (!io || !cycle) {
        state.SkipWithError("the component has no cycle hooks");
        return;
    }
    auto* ioHooks = static_cast<IIoCycleCallback*>(io);
    auto* cycleHooks = static_cast<ICycleCallback*>(cycle);
    CCountingMedium medium;
    rig.wire.Detach(adapter);
    adapter.SetMedium(&medium);
    CTaskInfo info;
    info.ticks = rig.rt.Driver().Ticks();
    sim::CSimClock& clock = rig.rt.Clock();
    const uint64_t periodNs = uint64_t(rig.scenario.components[component].cycleUs) * 1000;
    // The recording's last period is still queued: one untimed cycle takes it, so every timed cycle
    // receives one frame a peer (a profile of a single cycle would otherwise count two).
    Clock::duration untimed[3] = {};
    RunHooks(ioHooks, cycleHooks, &info, untimed);
    ++info.ticks;
    clock.AdvanceTo(clock.NowNs() + periodNs);
    // The hooks are timed by a steady clock around them (manual time): PauseTiming and ResumeTiming
    // read the thread's CPU time through a system call, and in a virtual machine each such kernel entry
    // can leave the TLB and caches cold, a cost of the measurement, not of the cycle. Each hook's share
    // is kept apart too.
    Clock::duration spent[3] = {};
    // Under callgrind --instr-atstart=no only the cycles are instrumented, not the long set-up.
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state) {
        const uint64_t now = clock.NowNs();
        for (RecordedFrame& f : frames) {
            uint8_t* counter = &f.bytes[f.bytes.size() - 4];
            StoreBe16(counter, uint16_t(LoadBe16(counter) + f.counterStep));
            adapter.Arrive(f.bytes.data(), f.bytes.size(), now);
        }
        state.SetIterationTime(std::chrono::duration<double>(RunHooks(ioHooks, cycleHooks, &info, spent)).count());
        ++info.ticks;
        clock.AdvanceTo(now + periodNs);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    // Google Benchmark runs the loop several times (growing the iteration count): each run's counts go
    // into a file of their own, so that the last file matches the iterations reported.
    CALLGRIND_DUMP_STATS;
    ioHooks->Release();
    cycleHooks->Release();
    adapter.SetMedium(nullptr);
    if (medium.cyclic < uint64_t(state.iterations()) * peers)
        state.SkipWithError("the component stopped sending to every peer");
    state.counters["other_frames"] = double(medium.other);
    const char* const names[3] = {"input_us", "cycle_us", "output_us"};
    for (int i = 0; i < 3; ++i)
        state.counters[names[i]] = std::chrono::duration<double, std::micro>(spent[i]).count() / double(state.iterations());
}

// The controller's IO cycle alone, fed its devices' cyclic frames.
void ControllerIoCycle(benchmark::State& state)
{
    const uint32_t devices = uint32_t(state.range(0));
    CExchangeRig rig(devices);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    IoCycleAlone(state, rig, 0, devices);
    state.SetLabel("controller IO cycle alone");
}
BENCHMARK(ControllerIoCycle)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A device's whole IO cycle with one AR in data exchange, fed the controller's cyclic frame: its receive,
// the consumer copy into the image, the provider frame out of it, its timers and station steps.
void DeviceIoCycle(benchmark::State& state)
{
    CExchangeRig rig(1);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    IoCycleAlone(state, rig, 1, 1);
    state.SetLabel("device IO cycle alone, one AR");
}
BENCHMARK(DeviceIoCycle)->UseManualTime();

}  // namespace
