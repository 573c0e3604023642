#include "tools/host/RunCommand.h"
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"

namespace host {

namespace {

std::atomic<bool> g_bInterrupted{false};

void OnSignal(int)
{
    g_bInterrupted = true;
}

struct RunOptions {
    std::string scenarioPath;
    std::string modulePath;
    std::vector<ZemReadRequest> extra;
    sim::RuntimeOptions runtime;
    std::optional<double> forSeconds;  // absent: until interrupted
    std::string pcapPath;
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: orbalix-host run SCENARIO.json [--module PATH/Kolvaris.rvx] [--state DIR]\n"
                 "                        [--zem-read IG:IO:LEN[@STATION]]... [--for SECONDS]\n"
                 "                        [--virtual | --realtime] [--pcap FILE]\n"
                 "  takes the components to Op, runs their cycles until interrupted (or for SECONDS),\n"
                 "  and takes them back to Init\n"
                 "  --state DIR   keeps the registry and files in DIR across runs (default: a fresh directory)\n"
                 "  --virtual     virtual time, as fast as possible (default: --realtime)\n"
                 "  --pcap FILE   writes the frames of the scenario's wire to FILE\n");
    return 2;
}

std::string DefaultModulePath()
{
    if (const char* env = std::getenv("KOLVARIS_MODULE")) return env;
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/Kolvaris.rvx";
}

// 0: parsed; else the exit code.
int ParseArguments(const std::vector<std::string>& args, RunOptions& o)
{
    o.modulePath = DefaultModulePath();
    o.runtime.clock = sim::CSimClock::Mode::Real;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--module" && hasValue) {
            o.modulePath = args[++i];
        } else if (args[i] == "--state" && hasValue) {
            o.runtime.stateDirectory = args[++i];
        } else if (args[i] == "--pcap" && hasValue) {
            o.pcapPath = args[++i];
        } else if (args[i] == "--virtual") {
            o.runtime.clock = sim::CSimClock::Mode::Virtual;
        } else if (args[i] == "--realtime") {
            o.runtime.clock = sim::CSimClock::Mode::Real;
        } else if (args[i] == "--for" && hasValue) {
            char* end = nullptr;
            double s = std::strtod(args[++i].c_str(), &end);
            if (!end || *end || !(s >= 0) || s > 1e6) {
                std::fprintf(stderr, "orbalix-host: bad --for %s (seconds, 0 to 1000000)\n", args[i].c_str());
                return 2;
            }
            o.forSeconds = s;
        } else if (args[i] == "--zem-read" && hasValue) {
            ZemReadRequest r;
            if (!ParseZemReadOption(args[++i], r)) {
                std::fprintf(stderr, "orbalix-host: bad --zem-read %s (IG:IO:LEN[@STATION])\n", args[i].c_str());
                return 2;
            }
            o.extra.push_back(r);
        } else if (o.scenarioPath.empty() && args[i].rfind("--", 0) != 0) {
            o.scenarioPath = args[i];
        } else {
            return Usage();
        }
    }
    return o.scenarioPath.empty() ? Usage() : 0;
}

// The adapter MAC of a port: the scenario's, else the component's own station MAC (+ port index),
// else a local address made from the component and port index.
sim::Mac PortMac(const ComponentScenario& c, size_t component, size_t port)
{
    if (c.ports[port].mac) return *c.ports[port].mac;
    sim::Mac mac{};
    if (c.role == sim::Role::Controller)
        mac = c.roleRecord.ownStation.mac;
    else if (!c.stationBlock.stations.empty())
        mac = c.stationBlock.stations[0].mac;
    if (mac == sim::Mac{}) return {0x02, 0x00, 0x5e, 0xff, uint8_t(component), uint8_t(port)};
    mac[5] = uint8_t(mac[5] + port);
    return mac;
}

// Every port of every component gets an adapter of the runtime, joined to the one wire.
bool AddAdapters(sim::CSimRuntime& runtime, sim::CSimWire& wire, std::vector<RunComponent>& comps)
{
    for (size_t k = 0; k < comps.size(); ++k) {
        const ComponentScenario& c = *comps[k].scenario;
        for (size_t p = 0; p < c.ports.size(); ++p) {
            sim::CSimAdapter::Options options;
            options.timedSend = c.ports[p].timedSend;
            options.link = {c.ports[p].speedMbps, c.ports[p].fullDuplex};
            try {
                auto& adapter = runtime.Io().AddAdapter(PortMac(c, k, p), options, c.ports[p].adapter);
                wire.Attach(adapter);
                comps[k].adapterIds.push_back(runtime.Io().AdapterId(runtime.Io().AdapterCount() - 1));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "orbalix-host: %s port %zu: %s\n", c.name.c_str(), p, e.what());
                return false;
            }
        }
    }
    return true;
}

// Runs periods until the time is up or the run is interrupted; answers the periods run.
uint64_t RunCycles(sim::CSimRuntime& runtime, const RunOptions& o)
{
    sim::CSimTaskDriver& driver = runtime.Driver();
    const uint64_t first = driver.Ticks();
    const bool bounded = o.forSeconds.has_value();
    const uint64_t periodNs = uint64_t(driver.CycleTimeUs()) * 1000;
    if (runtime.Clock().IsVirtual()) {
        const uint64_t endNs = runtime.Clock().NowNs() + (bounded ? uint64_t(*o.forSeconds * 1e9) : 0);
        while (!g_bInterrupted && (!bounded || runtime.Clock().NowNs() + periodNs <= endNs))
            if (!driver.StepCycle()) break;
    } else {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(bounded ? int64_t(*o.forSeconds * 1e9) : 0);
        driver.Start();
        while (!g_bInterrupted && (!bounded || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return driver.Ticks() - first;
}

int RunScenario(const Scenario& scenario, const RunOptions& o)
{
    int rc = 0;
    sim::CSimRuntime runtime(o.runtime);
    // All components run on the first one's cycle time.
    const uint32_t cycleUs = scenario.components.empty() ? 1000 : scenario.components[0].cycleUs;
    for (const auto& c : scenario.components)
        if (c.cycleUs != cycleUs)
            std::printf("note: %s has a cycle time of %u us; the tasks run every %u us\n", c.name.c_str(), c.cycleUs,
                        cycleUs);
    runtime.Driver().SetCycleTimeUs(cycleUs);
    sim::CSimWire wire(runtime.Clock());
    if (!o.pcapPath.empty() && !wire.OpenTap(o.pcapPath)) {
        std::fprintf(stderr, "orbalix-host: cannot write %s\n", o.pcapPath.c_str());
        return 1;
    }
    std::vector<RunComponent> comps(scenario.components.size());
    for (size_t k = 0; k < comps.size(); ++k) comps[k].scenario = &scenario.components[k];
    if (!AddAdapters(runtime, wire, comps)) return 1;

    sim::CSimModule module(runtime.ObjectServer());
    if (module.Load(o.modulePath) != 0) {
        std::fprintf(stderr, "orbalix-host: cannot load %s: %s\n", o.modulePath.c_str(), module.Error().c_str());
        return 1;
    }
    bool up = true;
    for (auto& c : comps) up = ConfigureComponent(runtime, c, o.extra) && up;
    // Up by one state at a time over every component: the devices are there when the controller starts.
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP}) {
        if (!up) break;
        for (auto& c : comps) up = up && StepComponentState(runtime, c, state);
    }
    if (!up) rc = 1;
    if (up && (!o.forSeconds || *o.forSeconds > 0)) {
        std::printf("running in %s time every %u us%s\n", runtime.Clock().IsVirtual() ? "virtual" : "real", cycleUs,
                    o.forSeconds ? "" : " until interrupted");
        uint64_t cycles = RunCycles(runtime, o);
        std::printf("ran %llu cycles", static_cast<unsigned long long>(cycles));
        if (!runtime.Clock().IsVirtual())
            std::printf(", %llu overruns", static_cast<unsigned long long>(runtime.Driver().Overruns()));
        std::printf("\n");
    }
    // Down in reverse order; the tasks stop once no component is in Op any more.
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT}) {
        for (auto it = comps.rbegin(); it != comps.rend(); ++it)
            if (it->object && it->state > state && !StepComponentState(runtime, *it, state)) rc = 1;
        if (state == QV_STATE_SAFEOP) runtime.Driver().Stop();
    }
    for (auto& c : comps)
        if (c.object) std::printf("  %s: released, count %u\n", c.scenario->name.c_str(), c.object->Release());
    auto stats = wire.GetStats();
    std::printf("wire: %llu frames carried\n", static_cast<unsigned long long>(stats.carried));
    wire.CloseTap();
    module.Unload();
    std::printf("unloaded, module object count %u\n", module.FinalReleaseCount());
    return rc;
}

}  // namespace

int CommandRun(const std::vector<std::string>& args)
{
    RunOptions o;
    if (int code = ParseArguments(args, o)) return code;
    Scenario scenario;
    std::string error;
    if (!LoadScenarioFile(o.scenarioPath, scenario, error)) {
        std::fprintf(stderr, "orbalix-host: %s: %s\n", o.scenarioPath.c_str(), error.c_str());
        return 2;
    }
    if (!scenario.description.empty()) std::printf("scenario: %s\n", scenario.description.c_str());
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    uint64_t before = sim::LiveAllocations();
    int rc = 0;
    try {
        rc = RunScenario(scenario, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbalix-host: %s\n", e.what());
        rc = 1;
    }
    uint64_t live = sim::LiveAllocations() - before;
    std::printf("live allocations: %llu\n", static_cast<unsigned long long>(live));
    if (live) {
        for (const auto& b : sim::LiveBlocks())
            std::printf("  block of %zu bytes from %p line %u\n", b.size, b.tag, b.line);
        rc = 1;
    }
    return rc;
}

}  // namespace host
