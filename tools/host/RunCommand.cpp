#include "tools/host/RunCommand.h"
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include "framework/ByteOrder.h"
#include "sim/HostRecordResponder.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "sim/SimPortSwitch.h"
#include "sim/SimWire.h"
#include "tools/host/HostCommands.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

namespace {

std::atomic<bool> g_bInterrupted{false};

void OnSignal(int)
{
    g_bInterrupted = true;
}

// Whether the run should end: Ctrl-C, SIGTERM, or a standard output whose reader is gone (| head):
// such a run ends as an interrupted one does, so that its capture is whole and its state removed.
bool StopRequested()
{
    if (g_bInterrupted) return true;
    if (!std::ferror(stdout)) return false;
    // A write failed: a pipe or socket without a reader reports an error when polled.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP))) g_bInterrupted = true;
    return g_bInterrupted;
}

struct RunOptions {
    std::string scenarioPath;
    std::string modulePath;
    std::vector<ZemRequest> extra;  // --zem-read, --zem-write and --zem-readwrite, in the order given
    sim::RuntimeOptions runtime;
    std::optional<double> forSeconds;  // absent: until interrupted
    std::string pcapPath;
    sim::CSimTaskDriver::RealtimeOptions realtime{kDefaultTaskPriority, -1, 0, true};
    MemoryLock lockMemory = MemoryLock::Auto;
    bool quiet = false;                    // no status line
    std::optional<double> statusSeconds;  // --status: its interval, also in virtual time
};

// A real-time run's status line comes this often unless --status says otherwise.
constexpr double kStatusEverySeconds = 5;

double StatusInterval(const RunOptions& o)
{
    if (o.quiet) return 0;
    if (o.statusSeconds) return *o.statusSeconds;
    return o.runtime.clock == sim::CSimClock::Mode::Virtual ? 0 : kStatusEverySeconds;
}

// A whole number in [low, high]; false otherwise.
bool ParseInt(const std::string& text, long low, long high, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || !end || *end || v < low || v > high) return false;
    out = int(v);
    return true;
}

// The CPUs this process may run on (taskset, cgroups, the CPUs present), as ranges ("0-3,6"); empty
// when cpu is among them.
std::string CpusWithout(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "";  // the thread's own setting will tell
    if (CPU_ISSET(cpu, &set)) return "";
    std::string text;
    for (int first = 0; first < CPU_SETSIZE; ++first) {
        if (!CPU_ISSET(first, &set)) continue;
        int last = first;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        text += (text.empty() ? "" : ",") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
        first = last;
    }
    return text;
}

int Usage(FILE* to, int status)
{
    std::fprintf(to,
                 "usage: orbalix-host run SCENARIO.json [--module PATH/Kolvaris.rvx] [--state DIR]\n"
                 "                        [--zem-read IG:IO:LEN[@STATION][+SECONDS]]...\n"
                 "                        [--zem-write IG:IO:HEX[@STATION][+SECONDS]]...\n"
                 "                        [--zem-readwrite IG:IO:LEN:HEX[@STATION][+SECONDS]]...\n"
                 "                        [--zem-notify IG:IO:LEN:MODE:DELAY:CYCLE[@STATION]]...\n"
                 "                        [--zem-unnotify H[@STATION]]...\n"
                 "                        [--for SECONDS] [--virtual | --realtime] [--pcap FILE]\n"
                 "                        [--quiet | --status SECONDS]\n"
                 "                        [--priority N] [--cpu N] [--spin US] [--mlock | --no-mlock]\n"
                 "  takes the components to Op, runs their cycles until interrupted (or for SECONDS),\n"
                 "  and takes them back to Init\n"
                 "  --module PATH  the module (default: Kolvaris.rvx beside orbalix-host, or $KOLVARIS_MODULE)\n"
                 "  --state DIR   keeps the registry and files in DIR across runs (default: a fresh directory)\n"
                 "  --for SECONDS runs that long (default: until Ctrl-C)\n"
                 "  --virtual     virtual time, as fast as possible (default: --realtime)\n"
                 "  --pcap FILE   writes the frames of the scenario's wire to FILE, and those of a port bound\n"
                 "                to an interface to FILE.INTERFACE\n"
                 "  --status SECONDS  a status line that often (default in real time: every 5 s; none in\n"
                 "                virtual time): periods run and given up, frames sent and received by the\n"
                 "                components' ports, and their ARs in data exchange\n"
                 "  --quiet       no status line\n"
                 "  --priority N  real time: the task thread runs SCHED_FIFO at priority N (1-99; needs root,\n"
                 "                CAP_SYS_NICE or an rtprio limit), 0 on the default scheduler (default: 40\n"
                 "                where the user may have it, else the default scheduler)\n"
                 "  --cpu N       real time: the task thread runs on CPU N only\n"
                 "  --spin US     real time: the task thread waits the last US microseconds of each period\n"
                 "                awake (busy) instead of asleep, for a punctual wake-up at a CPU's cost\n"
                 "  --mlock       locks the process's memory (mlockall; needs root or a memlock limit; default:\n"
                 "                locked in real time where no memlock limit applies), --no-mlock never\n"
                 "  --zem-read, --zem-write, --zem-readwrite  ZEM requests to every component (or to its\n"
                 "                station STATION) once it is configured, before it goes up, or SECONDS into\n"
                 "                the run (an answer the component gives later is printed when it comes);\n"
                 "                numbers decimal or 0x-hex (echoed as typed), HEX the bytes to write (may be\n"
                 "                empty), LEN of a read-write the length of its answer\n"
                 "  --zem-notify, --zem-unnotify  add a device notification (delay and cycle in 100-ns\n"
                 "                units) or delete one by its handle\n"
                 "exit status: 0 done (ZEM results are printed, a refused request does not change it); 1 a\n"
                 "  component did not come up or go down, leaked, or the scheduling was refused; 2 bad arguments\n"
                 "  or a bad scenario\n");
    return status;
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

struct ZemOption {
    const char* name;
    const char* form;
    bool (*parse)(const std::string&, ZemRequest&);
};

const ZemOption* FindZemOption(const std::string& arg)
{
    static constexpr ZemOption kOptions[] = {
        {"--zem-read", "IG:IO:LEN", ParseZemReadOption},
        {"--zem-write", "IG:IO:HEXBYTES", ParseZemWriteOption},
        {"--zem-readwrite", "IG:IO:LEN:HEXBYTES", ParseZemReadWriteOption},
        {"--zem-notify", "IG:IO:LEN:MODE:DELAY:CYCLE", ParseZemNotifyOption},
        {"--zem-unnotify", "H", ParseZemUnnotifyOption},
    };
    for (const auto& z : kOptions)
        if (arg == z.name) return &z;
    return nullptr;
}

// 0: parsed; else the exit code.
int ParseArguments(const std::vector<std::string>& args, RunOptions& o)
{
    o.modulePath = DefaultModulePath();
    o.runtime.clock = sim::CSimClock::Mode::Real;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, 0);
            return -1;  // done, status 0
        }
        if (arg == "--virtual") {
            o.runtime.clock = sim::CSimClock::Mode::Virtual;
            continue;
        }
        if (arg == "--realtime") {
            o.runtime.clock = sim::CSimClock::Mode::Real;
            continue;
        }
        if (arg == "--mlock" || arg == "--no-mlock") {
            o.lockMemory = arg == "--mlock" ? MemoryLock::On : MemoryLock::Off;
            continue;
        }
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (!o.scenarioPath.empty())
                return BadArgument("run", "unexpected argument " + arg + " (the scenario is " + o.scenarioPath + ")");
            o.scenarioPath = arg;
            continue;
        }
        static const char* const kValueOptions[] = {"--module", "--state", "--pcap", "--priority",
                                                    "--cpu",    "--spin",  "--for",  "--status"};
        const ZemOption* z = FindZemOption(arg);
        bool known = z != nullptr;
        for (const char* name : kValueOptions) known = known || arg == name;
        if (!known) return BadArgument("run", "unknown option " + arg);
        if (i + 1 >= args.size()) return BadArgument("run", arg + " needs a value");
        const std::string& value = args[++i];
        if (arg == "--module") {
            o.modulePath = value;
        } else if (arg == "--state") {
            o.runtime.stateDirectory = value;
        } else if (arg == "--pcap") {
            o.pcapPath = value;
        } else if (arg == "--priority") {
            if (!ParseInt(value, 0, 99, o.realtime.priority))
                return BadArgument("run", "bad --priority " + value + " (0 to 99)");
            o.realtime.priorityOptional = false;
        } else if (arg == "--cpu") {
            if (!ParseInt(value, 0, 1023, o.realtime.cpu)) return BadArgument("run", "bad --cpu " + value + " (0 to 1023)");
            // Else the thread's affinity fails only once the components are up, with EINVAL.
            const std::string allowed = CpusWithout(o.realtime.cpu);
            if (!allowed.empty())
                return BadArgument("run", "bad --cpu " + value + " (this process may run on CPUs " + allowed + ")");
        } else if (arg == "--spin") {
            if (!ParseInt(value, 0, 1000000, o.realtime.spinUs))
                return BadArgument("run", "bad --spin " + value + " (0 to 1000000 microseconds)");
        } else if (arg == "--status") {
            char* end = nullptr;
            double s = std::strtod(value.c_str(), &end);
            if (value.empty() || !end || *end || !(s >= 0.01) || s > 1e6)
                return BadArgument("run", "bad --status " + value + " (seconds, 0.01 to 1000000)");
            o.statusSeconds = s;
        } else if (arg == "--for") {
            char* end = nullptr;
            double s = std::strtod(value.c_str(), &end);
            if (value.empty() || !end || *end || !(s >= 0) || s > 1e6)
                return BadArgument("run", "bad --for " + value + " (seconds, 0 to 1000000)");
            o.forSeconds = s;
        } else {
            ZemRequest r;
            std::string text;
            ZemRequest timed;
            if (!SplitZemTime(value, timed, text) || !z->parse(text, r))
                return BadArgument("run", "bad " + arg + " " + value + " (" + z->form + "[@STATION][+SECONDS])");
            r.atSeconds = timed.atSeconds;
            o.extra.push_back(r);
        }
    }
    if (o.scenarioPath.empty()) {
        std::fprintf(stderr, "orbalix-host: run needs a scenario file\n");
        return Usage(stderr, 2);
    }
    return 0;
}

// The adapter MAC of a port: the scenario's, else the component's own station MAC (+ port index),
// else a local address made from the component and port index.
// Whether the scenario gives the component's own station a MAC (else its ports have made-up ones).
bool HasStationMac(const ComponentScenario& c)
{
    if (c.role == sim::Role::Controller) return c.roleRecord.ownStation.mac != sim::Mac{};
    return !c.stationBlock.stations.empty() && c.stationBlock.stations[0].mac != sim::Mac{};
}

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

// The IPv4 addresses the component's own stations answer for: the kernel must not own them where its
// port is bound to an interface.
std::vector<sim::Ipv4Address> ModuleAddresses(const ComponentScenario& c)
{
    std::vector<sim::Ipv4Address> out;
    auto add = [&out](const sim::Ipv4& ip) {
        if (ip != sim::Ipv4{}) out.push_back(ip);
    };
    if (c.role == sim::Role::Controller)
        add(c.roleRecord.ownStation.ip);
    else
        for (const auto& s : c.stationBlock.stations) add(s.ip);
    return out;
}

// The cable on port p of component k, named by this port or by the port at its other end (whose
// component and port index go into *pFar); none: the port is on the shared wire.
const PortScenario::Cable* FindCable(const std::vector<RunComponent>& comps, size_t k, size_t p,
                                     std::pair<size_t, size_t>* pFar)
{
    const PortScenario::Cable* cable =
        comps[k].scenario->ports[p].cable ? &*comps[k].scenario->ports[p].cable : nullptr;
    if (cable) *pFar = {cable->componentIndex, cable->port - 1};
    for (size_t j = 0; j < comps.size() && !cable; ++j)
        for (size_t q = 0; q < comps[j].scenario->ports.size() && !cable; ++q) {
            const auto& c = comps[j].scenario->ports[q].cable;
            if (c && c->componentIndex == k && c->port == p + 1) {
                cable = &*c;
                *pFar = {j, q};
            }
        }
    return cable;
}

// The scenario's wires: the shared one, and one cable for each pair of ports joined by "cable", whose
// frames go into the shared wire's capture too.
class CWires {
public:
    explicit CWires(sim::CSimClock& clock) : shared(clock), m_clock(clock) {}
    // The wire port p of component k goes on.
    sim::CSimWire& For(const std::vector<RunComponent>& comps, size_t k, size_t p)
    {
        Key far{};
        const PortScenario::Cable* cable = FindCable(comps, k, p, &far);
        if (!cable) return shared;
        const Key near{k, p};
        for (size_t i = 0; i < m_ends.size(); ++i)
            if (m_ends[i].first == near || m_ends[i].second == near || m_ends[i].first == far ||
                m_ends[i].second == far)
                return *m_cables[i];
        auto wire = std::make_unique<sim::CSimWire>(m_clock);
        sim::SimImpairment delay;
        delay.cableDelayNs = cable->delayNs;
        wire->SetImpairment(delay);
        wire->ShareTap(shared);
        m_cables.push_back(std::move(wire));
        m_ends.emplace_back(near, far);
        const std::string name = comps[near.first].scenario->name + " port " + std::to_string(near.second + 1) + " - " +
                                 comps[far.first].scenario->name + " port " + std::to_string(far.second + 1);
        for (const auto& b : cable->breaks) m_breaks.push_back({m_cables.back().get(), name, b});
        return *m_cables.back();
    }
    // The cables' scheduled pulls, in no particular order.
    struct ScheduledBreak {
        sim::CSimWire* wire;
        std::string name;
        PortScenario::Cable::Break when;
    };
    const std::vector<ScheduledBreak>& Breaks() const { return m_breaks; }
    void SetLinkUp(bool up)
    {
        shared.SetLinkUp(up);
        for (auto& c : m_cables) c->SetLinkUp(up);
    }
    uint64_t Carried() const
    {
        uint64_t n = shared.GetStats().carried;
        for (const auto& c : m_cables) n += c->GetStats().carried;
        return n;
    }
    // Closes the capture the cables share with the shared wire; why it was not written whole, or empty.
    std::string CloseTaps()
    {
        for (auto& c : m_cables) c->CloseTap();
        std::string error;
        if (sim::CSimPcapTap* tap = shared.Tap()) {
            tap->Close();
            error = tap->WriteError();
        }
        shared.CloseTap();
        return error;
    }

    sim::CSimWire shared;

private:
    using Key = std::pair<size_t, size_t>;  // component, port index
    sim::CSimClock& m_clock;
    std::vector<std::unique_ptr<sim::CSimWire>> m_cables;
    std::vector<std::pair<Key, Key>> m_ends;
    std::vector<ScheduledBreak> m_breaks;
};

// Pulls and plugs in the cables whose scenario breaks them, from the driver's periods; each change is
// printed with its time into the run.
class CCableBreaks {
public:
    CCableBreaks(sim::CSimRuntime& runtime, const CWires& wires) : m_runtime(runtime)
    {
        for (const auto& b : wires.Breaks()) {
            m_events.push_back({b.when.atSeconds, false, &b});
            if (b.when.forSeconds > 0) m_events.push_back({b.when.atSeconds + b.when.forSeconds, true, &b});
        }
        std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    }
    ~CCableBreaks() { Stop(); }
    void Start()
    {
        if (m_events.empty()) return;
        m_startNs = m_runtime.Clock().NowNs();
        m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) {
            while (m_next < m_events.size() && double(nowNs - m_startNs) >= m_events[m_next].at * 1e9) {
                const Event& e = m_events[m_next++];
                e.cable->wire->SetLinkUp(e.up);
                std::printf("  cable %s %s at %.3f s\n", e.cable->name.c_str(), e.up ? "plugged in" : "pulled",
                            double(nowNs - m_startNs) / 1e9);
                std::fflush(stdout);
            }
        });
    }
    void Stop()
    {
        if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
        m_hook = 0;
    }

private:
    struct Event {
        double at;
        bool up;
        const CWires::ScheduledBreak* cable;
    };
    sim::CSimRuntime& m_runtime;
    std::vector<Event> m_events;
    size_t m_next = 0;
    uint64_t m_startNs = 0;
    int m_hook = 0;
};

// Every port of every component gets an adapter of the runtime: on a simulated wire, or bound to its
// interface.
bool AddAdapters(sim::CSimRuntime& runtime, CWires& wires, std::vector<RunComponent>& comps,
                 std::vector<sim::CAfPacketAdapter*>& interfaces)
{
    for (size_t k = 0; k < comps.size(); ++k) {
        const ComponentScenario& c = *comps[k].scenario;
        runtime.Io().StartPortGroup();
        for (size_t p = 0; p < c.ports.size(); ++p) {
            const PortScenario& port = c.ports[p];
            sim::CSimAdapter::Options options;
            options.timedSend = port.timedSend;
            options.timestampSend = port.timestampSend;
            options.capabilities = port.capabilities;
            options.allMulticast = port.allMulticast;
            options.txDelayNs = port.txDelayNs;
            options.rxDelayNs = port.rxDelayNs;
            options.clockOffsetNs = port.clockOffsetNs;
            options.clockDriftPpb = port.clockDriftPpb;
            options.link = {port.speedMbps, port.fullDuplex};
            if (c.mii) {
                // PHY registers behind the MII area: speed settings go through them, not parameters.
                options.phy = sim::SimPhyOptions{};
                options.speedSettings = false;
            } else if (c.phyRegisters) {
                options.phy = sim::SimPhyOptions{};
            }
            try {
                if (port.interfaceName.empty()) {
                    auto& adapter = runtime.Io().AddAdapter(PortMac(c, k, p), options, port.adapter);
                    wires.For(comps, k, p).Attach(adapter);
                    comps[k].adapters.push_back(&adapter);
                } else {
                    sim::AfPacketOptions afp;
                    afp.adapter = options;
                    afp.moduleAddresses = ModuleAddresses(c);
                    auto& adapter = runtime.Io().AddInterfaceAdapter(port.interfaceName, afp, port.adapter);
                    interfaces.push_back(&adapter);
                    comps[k].adapters.push_back(&adapter.Adapter());
                    std::printf("%s\n", adapter.Describe().c_str());
                    // The module takes the interface's MAC: a peer sees that one, not the scenario's.
                    const sim::Mac want = PortMac(c, k, p);
                    const sim::MacAddress& have = adapter.Adapter().Mac();
                    if (!std::equal(want.begin(), want.end(), have.begin()) && !c.ports[p].mac && HasStationMac(c))
                        std::printf(
                            "note: %s port %zu answers with the MAC of %s, %s, not %s of the scenario "
                            "(ip link set %s address %s)\n",
                            c.name.c_str(), p, port.interfaceName.c_str(), sim::MacText(have).c_str(),
                            sim::MacText(want).c_str(), port.interfaceName.c_str(), sim::MacText(want).c_str());
                    if (c.role == sim::Role::Device && c.linkedObject && p == 0)
                        std::printf(
                            "note: %s has a linked object (0x%08X): its ports follow the link only once an "
                            "operating mode is configured; \"linkedObject\": 0 lets them follow the "
                            "adapter's link\n",
                            c.name.c_str(), c.linkedObject);
                }
                comps[k].adapterIds.push_back(runtime.Io().AdapterId(runtime.Io().AdapterCount() - 1));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "orbalix-host: %s port %zu: %s\n", c.name.c_str(), p, e.what());
                return false;
            }
        }
        // A sync clock id other than the runtime's own names a clock of the component's own.
        if (c.syncClock != 0) comps[k].syncClock = runtime.Io().AddSyncClock(c.syncClock);
        if (c.mii) {
            comps[k].miiAreaId = kMiiAreaBase + uint32_t(k);
            comps[k].miiArea = &runtime.Io().AddMiiArea(comps[k].miiAreaId, *c.mii, comps[k].adapters);
        }
        if (c.deviceImage) {
            comps[k].deviceImageAreaId = kDeviceImageAreaBase + uint32_t(k);
            comps[k].deviceImage = &runtime.Io().AddDataArea(comps[k].deviceImageAreaId, {kDeviceImageAreaSize});
        }
        if (c.led) {
            comps[k].ledAreaId = kLedAreaBase + uint32_t(k);
            comps[k].ledArea = &runtime.Io().AddLedArea(comps[k].ledAreaId, c.led->addressSwitch);
            comps[k].hardwareIdAreaId = kHardwareIdAreaBase + uint32_t(k);
            auto& id = runtime.Io().AddDataArea(comps[k].hardwareIdAreaId, {kHardwareIdAreaSize});
            StoreLe32(id.Area(0) + kHardwareIdWord, c.led->hardwareId);
        }
    }
    return true;
}

// The two-port switches of the components on an MRP ring (as the module's forwarding masks allow) or
// on a line (a bridge with its delay), passing frames on between the driver's periods.
class CRingSwitches {
public:
    CRingSwitches(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps) : m_runtime(runtime)
    {
        for (size_t k = 0; k < comps.size(); ++k) {
            const RunComponent& c = comps[k];
            if (c.adapters.size() != 2) continue;
            sim::CSimPortSwitch::Options options;
            if (c.scenario->bridgeDelayNs) {
                options.followForwardMask = c.scenario->mrp;
                options.bridgeDelayNs = *c.scenario->bridgeDelayNs;
                for (size_t p = 0; p < 2; ++p) {
                    std::pair<size_t, size_t> far{};
                    if (const PortScenario::Cable* cable = FindCable(comps, k, p, &far))
                        options.cableDelayNs[p] = cable->delayNs;
                }
            } else if (!c.scenario->mrp) {
                continue;
            }
            m_switches.push_back(std::make_unique<sim::CSimPortSwitch>(*c.adapters[0], *c.adapters[1], options));
            if (c.scenario->mrp) {
                std::printf("%s: MRP ring switch between its two ports\n", c.scenario->name.c_str());
                m_rings.push_back({m_switches.back().get(), c.scenario->name, {kMaskUnseen, kMaskUnseen}});
            }
            else
                std::printf("%s: bridge between its two ports, %u ns\n", c.scenario->name.c_str(),
                            options.bridgeDelayNs);
        }
    }
    ~CRingSwitches() { Stop(); }
    void Start()
    {
        m_startNs = m_runtime.Clock().NowNs();
        if (!m_switches.empty())
            m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) {
                for (auto& s : m_switches) s->Forward();
                for (auto& r : m_rings) ShowRingPorts(r, nowNs);
            });
    }
    void Stop()
    {
        if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
        m_hook = 0;
    }

private:
    // A ring node's two ports as its module set them (the forwarding masks it writes): printed when they
    // change, so that the ring's closing, opening and recovery can be followed.
    static constexpr uint16_t kMaskUnseen = 1;  // no module writes it: the first period prints the state
    struct Ring {
        sim::CSimPortSwitch* ports;
        std::string name;
        uint16_t masks[2];
    };
    void ShowRingPorts(Ring& r, uint64_t nowNs)
    {
        const uint16_t masks[2] = {r.ports->ForwardMask(0), r.ports->ForwardMask(1)};
        if (masks[0] == r.masks[0] && masks[1] == r.masks[1]) return;
        r.masks[0] = masks[0];
        r.masks[1] = masks[1];
        // A blocked port's mask is 0; a forwarding one passes frames on (to the other port while that
        // one forwards too).
        auto state = [&](uint32_t p) { return masks[p] ? "forwarding" : "blocked"; };
        std::printf("  %s at %.3f s: port 1 %s, port 2 %s\n", r.name.c_str(),
                    double(nowNs - m_startNs) / 1e9, state(0), state(1));
        std::fflush(stdout);
    }

    sim::CSimRuntime& m_runtime;
    std::vector<std::unique_ptr<sim::CSimPortSwitch>> m_switches;
    std::vector<Ring> m_rings;
    uint64_t m_startNs = 0;
    int m_hook = 0;
};

// The LED control words of the components' LED areas, printed at each change ("  NAME: LED words
// 0x.. 0x.. 0x.. 0x.. at T s") between two cycles.
class CLedWatch {
public:
    CLedWatch(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps) : m_runtime(runtime)
    {
        for (const auto& c : comps)
            if (c.ledArea) m_watched.push_back({&c, c.ledArea->LedWords()});
    }
    ~CLedWatch() { Stop(); }
    void Start()
    {
        if (m_watched.empty()) return;
        m_startNs = m_runtime.Clock().NowNs();
        m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) { OnPeriod(nowNs); });
    }
    void Stop()
    {
        if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
        m_hook = 0;
    }

private:
    struct Entry {
        const RunComponent* component;
        std::array<uint16_t, 4> words;
    };
    void OnPeriod(uint64_t nowNs)
    {
        for (auto& e : m_watched) {
            const auto words = e.component->ledArea->LedWords();
            if (words == e.words) continue;
            e.words = words;
            std::printf("  %s: LED words 0x%X 0x%X 0x%X 0x%X at %.3f s\n", e.component->scenario->name.c_str(),
                        words[0], words[1], words[2], words[3], double(nowNs - m_startNs) / 1e9);
        }
    }

    sim::CSimRuntime& m_runtime;
    std::vector<Entry> m_watched;
    uint64_t m_startNs = 0;
    int m_hook = 0;
};

// The ZEM requests of the scenario that have a time: made from the task driver's period hook, between
// two cycles, once their time into the run has come.
class CTimedZemRequests {
public:
    CTimedZemRequests(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps,
                      const std::vector<ZemRequest>& extra)
        : m_runtime(runtime)
    {
        for (const auto& c : comps) {
            for (const auto& r : c.scenario->zem)
                if (r.atSeconds) m_pending.push_back({c.scenario, &r});
            for (const auto& r : extra)
                if (r.atSeconds) m_pending.push_back({c.scenario, &r});
        }
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const Entry& a, const Entry& b) { return *a.request->atSeconds < *b.request->atSeconds; });
    }
    ~CTimedZemRequests() { Stop(); }

    // From now on the times count; the requests go out from the driver's periods.
    void Start()
    {
        if (m_pending.empty()) return;
        m_client = std::make_unique<CZemClient>(m_runtime.Router(), kClientPort);
        m_client->SetLateAnswerHandler([this](uint32_t invokeId, const ZemAnswer& a) { OnLateAnswer(invokeId, a); });
        m_startNs = m_runtime.Clock().NowNs();
        m_hook = m_runtime.Driver().AddPeriodHook([this](uint64_t nowNs) { OnPeriod(nowNs); });
    }
    void Stop()
    {
        if (m_hook) m_runtime.Driver().RemovePeriodHook(m_hook);
        m_hook = 0;
        for (size_t i = m_next; i < m_pending.size(); ++i)
            std::printf("  zem at %.3f s: not made, the run ended before\n", *m_pending[i].request->atSeconds);
        for (const auto& [invokeId, e] : m_waiting)
            std::printf("  %s at %.3f s: zem %s: no answer before the run ended\n", e.component->name.c_str(),
                        *e.request->atSeconds, ZemAddressText(*e.request).c_str());
        m_waiting.clear();
        m_next = m_pending.size();
        m_client.reset();
    }

private:
    static constexpr uint16_t kClientPort = 0x7E01;
    struct Entry {
        const ComponentScenario* component;
        const ZemRequest* request;
    };

    void OnPeriod(uint64_t nowNs)
    {
        while (m_next < m_pending.size()) {
            const Entry& e = m_pending[m_next];
            if (double(nowNs - m_startNs) < *e.request->atSeconds * 1e9) break;
            char prefix[48];
            std::snprintf(prefix, sizeof prefix, "%s at %.3f s: ", e.component->name.c_str(), *e.request->atSeconds);
            const uint32_t before = m_client->LastInvokeId();
            MakeZemRequest(*m_client, m_runtime, *e.component, *e.request, prefix, true);
            // A request that went out without an answer is answered once the component's work ends.
            if (m_client->LastInvokeId() != before && !m_client->Answered(m_client->LastInvokeId()))
                m_waiting[m_client->LastInvokeId()] = e;
            ++m_next;
        }
    }

    void OnLateAnswer(uint32_t invokeId, const ZemAnswer& a)
    {
        auto it = m_waiting.find(invokeId);
        if (it == m_waiting.end()) return;
        const Entry e = it->second;
        m_waiting.erase(it);
        const double nowS = double(m_runtime.Clock().NowNs() - m_startNs) / 1e9;
        const bool write = e.request->kind == ZemRequest::Kind::Write;
        std::string line;
        Appendf(line, "  %s at %.3f s: zem %s %s answered at %.3f s", e.component->name.c_str(), *e.request->atSeconds,
                ZemKindText(*e.request), ZemAddressText(*e.request).c_str(), nowS);
        PrintWhole(line + ZemAnswerText(write, a));
        if (!a.huxError && a.result) NoteZemRefused();
    }

    sim::CSimRuntime& m_runtime;
    std::vector<Entry> m_pending;
    size_t m_next = 0;
    std::unique_ptr<CZemClient> m_client;
    std::map<uint32_t, Entry> m_waiting;  // by invoke id: requests whose answer comes later
    uint64_t m_startNs = 0;
    int m_hook = 0;
};

// "ran N cycles", in real time with how late they began and the overruns, then each component's AR
// ends.
std::string ClosingLine(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps, uint64_t cycles,
                        const CArEndCount& arEnds)
{
    std::string line;
    Appendf(line, "ran %llu cycles", static_cast<unsigned long long>(cycles));
    if (!runtime.Clock().IsVirtual())
        Appendf(line, " (%s), %llu overruns", LatenessText(runtime.Driver()).c_str(),
                static_cast<unsigned long long>(runtime.Driver().Overruns()));
    for (size_t k = 0; k < comps.size(); ++k)
        Appendf(line, "; %s: %s", comps[k].scenario->name.c_str(), arEnds.Text(k).c_str());
    return line + "\n";
}

// Runs periods until the time is up or the run is interrupted; answers the periods run.
uint64_t RunCycles(sim::CSimRuntime& runtime, const RunOptions& o, bool memoryLocked)
{
    sim::CSimTaskDriver& driver = runtime.Driver();
    const uint64_t first = driver.Ticks();
    const bool bounded = o.forSeconds.has_value();
    const uint64_t periodNs = uint64_t(driver.CycleTimeUs()) * 1000;
    if (runtime.Clock().IsVirtual()) {
        const uint64_t endNs = runtime.Clock().NowNs() + (bounded ? uint64_t(*o.forSeconds * 1e9) : 0);
        while (!StopRequested() && (!bounded || runtime.Clock().NowNs() + periodNs <= endNs))
            if (!driver.StepCycle()) break;
    } else {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(bounded ? int64_t(*o.forSeconds * 1e9) : 0);
        driver.SetRealtimeOptions(o.realtime);
        if (!driver.Start()) return 0;
        std::printf("%s\n", SchedulingText(driver.RunningPriority(), o.realtime.priority, memoryLocked).c_str());
        while (!StopRequested() && (!bounded || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return driver.Ticks() - first;
}

// The --state directory, made where missing; false, with the reason said, when the run could not keep
// anything there (the registry would only live in memory, and the next run start from nothing).
bool StateDirectoryUsable(const std::string& dir)
{
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && access(dir.c_str(), W_OK | X_OK) != 0) ec.assign(errno, std::generic_category());
    // access() lets root pass where no file can be made (sysfs): make one.
    if (!ec) {
        const std::string probe = dir + "/.orbalix-host-probe-" + std::to_string(getpid());
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) ec.assign(errno, std::generic_category());
        else {
            close(fd);
            unlink(probe.c_str());
        }
    }
    if (!ec) return true;
    std::fprintf(stderr, "orbalix-host: --state %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
}

int RunScenario(const Scenario& scenario, const RunOptions& o)
{
    int rc = 0;
    if (!StateDirectoryUsable(o.runtime.stateDirectory)) return 1;
    bool memoryLocked = false;
    const bool realTime = o.runtime.clock == sim::CSimClock::Mode::Real;
    if (!LockMemory(realTime || o.lockMemory == MemoryLock::On ? o.lockMemory : MemoryLock::Off, &memoryLocked))
        return 1;
    sim::CSimRuntime runtime(o.runtime);
    // All components run on the first one's cycle time.
    const uint32_t cycleUs = scenario.components.empty() ? 1000 : scenario.components[0].cycleUs;
    for (const auto& c : scenario.components)
        if (c.cycleUs != cycleUs)
            std::printf("note: %s has a cycle time of %u us; the tasks run every %u us\n", c.name.c_str(), c.cycleUs,
                        cycleUs);
    runtime.Driver().SetCycleTimeUs(cycleUs);
    // Components share one router: each needs a ZEM net id of its own, or the requests of the second go
    // to the first (the router answers HUX error 0x6 for a port the first does not have).
    for (size_t k = 0; k < scenario.components.size(); ++k)
        for (size_t j = 0; j < k; ++j) {
            const HuxAddr a = ComponentAddress(runtime, scenario.components[j]);
            const HuxAddr b = ComponentAddress(runtime, scenario.components[k]);
            if (std::memcmp(a.netId.b, b.netId.b, 6) == 0)
                std::printf("note: %s and %s have the same ZEM net id %u.%u.%u.%u.%u.%u; give %s a \"zemNetId\" of its own\n",
                            scenario.components[j].name.c_str(), scenario.components[k].name.c_str(), a.netId.b[0],
                            a.netId.b[1], a.netId.b[2], a.netId.b[3], a.netId.b[4], a.netId.b[5],
                            scenario.components[k].name.c_str());
        }
    CWires wires(runtime.Clock());
    if (!o.pcapPath.empty() && !wires.shared.OpenTap(o.pcapPath)) {
        std::fprintf(stderr, "orbalix-host: cannot write %s\n", o.pcapPath.c_str());
        return 1;
    }
    std::vector<RunComponent> comps(scenario.components.size());
    for (size_t k = 0; k < comps.size(); ++k) comps[k].scenario = &scenario.components[k];
    std::vector<sim::CAfPacketAdapter*> interfaces;
    if (!AddAdapters(runtime, wires, comps, interfaces)) return 1;
    // Virtual time runs as fast as the machine can: a peer on a real interface sees seconds of the
    // module's timers pass in milliseconds.
    if (runtime.Clock().IsVirtual() && !interfaces.empty())
        std::printf("note: virtual time on interface %s: periods run as fast as the machine can, not every "
                    "%u us of the wire's time; use --realtime for peers on it\n",
                    interfaces[0]->InterfaceName().c_str(), cycleUs);
    // The cable is plugged in once every component runs: each port then hears the link come up. A link
    // that was up before a port bound its adapter would never be reported to a port without link
    // supervision (no operating mode configured).
    wires.SetLinkUp(false);
    for (auto* adapter : interfaces) {
        const std::string path = o.pcapPath + "." + adapter->InterfaceName();
        if (!o.pcapPath.empty() && !adapter->OpenTap(path)) {
            std::fprintf(stderr, "orbalix-host: cannot write %s\n", path.c_str());
            return 1;
        }
    }

    sim::CSimModule module(runtime.ObjectServer());
    if (module.Load(o.modulePath) != 0) {
        std::fprintf(stderr, "orbalix-host: cannot load %s: %s\n", o.modulePath.c_str(), module.Error().c_str());
        return 1;
    }
    bool up = true;
    CEtherCatSlaveRun etherCat(runtime, comps);
    try {
        AddOwnIoImages(runtime, comps);
        AddIoObjects(runtime, comps);
        for (auto& c : comps) up = ConfigureComponent(runtime, c, o.extra) && up;
        // Up by one state at a time over every component: the devices are there when the controller starts.
        for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP}) {
            if (!up) break;
            for (auto& c : comps) up = up && StepComponentState(runtime, c, state);
        }
    } catch (const std::exception& e) {
        // The components created so far still go down and are released before the module is unloaded.
        std::fprintf(stderr, "orbalix-host: %s\n", e.what());
        up = false;
    }
    if (!up) rc = 1;
    // The host's record handler of each component that scripts one, at the component's net id (as its
    // companion route and its own port name it) and the stack's init-word port.
    std::vector<std::unique_ptr<sim::CSimHostRecordResponder>> hostRecords;
    for (const auto& c : comps) {
        const ComponentScenario& sc = *c.scenario;
        if (!sc.hostRecordHandler) continue;
        const HuxAddr routed = HostRecordAddress(runtime, sc);
        HuxAddr local = runtime.Router().LocalAddr(sc.roleRecord.initWord);
        std::vector<HuxAddr> addresses{routed};
        if (std::memcmp(local.netId.b, routed.netId.b, 6) != 0) addresses.push_back(local);
        auto handler = std::make_unique<sim::CSimHostRecordResponder>(runtime.Router(), addresses);
        for (const auto& e : sc.hostRecords) handler->AddScript(e);
        if (!handler->Start()) {
            std::fprintf(stderr, "orbalix-host: %s: the host's record port 0x%X is taken\n", sc.name.c_str(),
                         sc.roleRecord.initWord);
            rc = 1;
        }
        hostRecords.push_back(std::move(handler));
    }
    if (up) wires.SetLinkUp(true);
    CRingSwitches ring(runtime, comps);
    ring.Start();
    CTimedZemRequests timed(runtime, comps, o.extra);
    CCableBreaks breaks(runtime, wires);
    CTimedIoStates ioStates(runtime, comps);
    CLedWatch leds(runtime, comps);
    CIoData ioData(runtime, comps);
    CArEndCount arEnds(runtime.Logger(), comps);
    CRunStatus status(runtime, comps, StatusInterval(o), &arEnds);
    uint64_t runStartNs = 0;
    for (const auto& c : comps)
        if (up) PrintIrFrameTables(c, "at Op");
    if (up && (!o.forSeconds || *o.forSeconds > 0)) {
        std::printf("running in %s time every %u us%s\n", runtime.Clock().IsVirtual() ? "virtual" : "real", cycleUs,
                    o.forSeconds ? "" : " until interrupted");
        timed.Start();
        breaks.Start();
        ioStates.Start();
        leds.Start();
        ioData.Start();
        status.Start();
        runStartNs = runtime.Clock().NowNs();
        uint64_t cycles = RunCycles(runtime, o, memoryLocked);
        if (!runtime.Clock().IsVirtual() && !runtime.Driver().IsRunning()) rc = 1;  // scheduling refused
        // The task thread runs on until the components go down: a status line it printed now would
        // come after the closing one. Stop waits for a period in progress.
        status.Stop();
        PrintWhole(ClosingLine(runtime, comps, cycles, arEnds));
        // While the ARs still run: a release gives the inputs their substitute values.
        PrintStationStatus(comps);
        ioData.Print();
        if (g_bInterrupted && !runtime.Clock().IsVirtual() && runtime.Driver().IsRunning())
            ReleaseControllerArs(runtime, comps, arEnds);
    }
    // Down in reverse order; the tasks stop once no component is in Op any more.
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT}) {
        for (auto it = comps.rbegin(); it != comps.rend(); ++it)
            if (it->object && it->state > state && !StepComponentState(runtime, *it, state)) rc = 1;
        if (state == QV_STATE_SAFEOP) {
            runtime.Driver().Stop();
            timed.Stop();
            breaks.Stop();
            ioStates.Stop();
            leds.Stop();
            ioData.Stop();
            status.Stop();
        }
    }
    for (auto& c : comps)
        if (c.object) std::printf("  %s: released, count %u\n", c.scenario->name.c_str(), c.object->Release());
    etherCat.Print();
    std::printf("wire: %llu frames carried\n", static_cast<unsigned long long>(wires.Carried()));
    // Per port on the simulated wire (interfaces print their own summary below).
    for (const auto& c : comps)
        for (size_t p = 0; p < c.adapters.size(); ++p) {
            if (!c.scenario->ports[p].interfaceName.empty()) continue;
            const sim::CSimAdapter::Stats a = c.adapters[p]->GetStats();
            std::printf("  %s port %zu: sent %llu, delivered %llu, dropped filter %llu vlan %llu queue %llu "
                        "no-link %llu no-receiver %llu, link changes %llu\n",
                        c.scenario->name.c_str(), p, (unsigned long long)a.framesSent,
                        (unsigned long long)a.framesDelivered, (unsigned long long)a.droppedFilter,
                        (unsigned long long)a.droppedVlan, (unsigned long long)a.droppedQueueFull,
                        (unsigned long long)a.droppedNoLink, (unsigned long long)a.droppedNoReceiver,
                        (unsigned long long)a.linkChanges);
        }
    // A device sets its sync clock to the master's time as it becomes synchronised, then samples it.
    for (const auto& c : comps) {
        if (!c.syncClock) continue;
        const sim::CSimSyncClock::Resets r = c.syncClock->ResetSummary();
        std::printf("  %s: sync clock set to the master's time %llu times", c.scenario->name.c_str(),
                    (unsigned long long)r.count);
        if (r.count)
            std::printf(", the last %.6f s into the run, %llu samples since",
                        r.lastNs > runStartNs ? double(r.lastNs - runStartNs) / 1e9 : 0.0,
                        (unsigned long long)r.samplesSince);
        std::printf("\n");
    }
    for (const auto& c : comps) {
        if (c.miiArea || !c.scenario->phyRegisters) continue;
        for (size_t p = 0; p < c.adapters.size(); ++p) {
            const sim::SimLinkSettings l = c.adapters[p]->LinkSettings();
            std::printf("  %s port %zu: %llu speed settings, link %u Mbit/s %s duplex\n", c.scenario->name.c_str(),
                        p, (unsigned long long)c.adapters[p]->GetStats().speedSettings, l.speedMbps,
                        l.fullDuplex ? "full" : "half");
        }
    }
    for (const auto& c : comps) {
        PrintIrFrameTables(c, "at the end");
        PrintPortTimingWords(c);
    }
    for (const auto& c : comps) {
        if (!c.miiArea) continue;
        std::printf("  %s: MII area answered %llu PHY accesses\n", c.scenario->name.c_str(),
                    (unsigned long long)c.miiArea->Answered());
        for (size_t p = 0; p < c.adapters.size(); ++p) {
            const sim::SimLinkSettings l = c.adapters[p]->LinkSettings();
            std::printf("  %s port %zu: PHY resolves %u Mbit/s %s duplex\n", c.scenario->name.c_str(), p,
                        l.speedMbps, l.fullDuplex ? "full" : "half");
        }
    }
    // A capture that could not be written fails the run, which itself went on.
    auto captured = [&rc](const std::string& path, const std::string& error) {
        if (error.empty()) return;
        std::fprintf(stderr, "orbalix-host: cannot write %s: %s\n", path.c_str(), error.c_str());
        rc = 1;
    };
    captured(o.pcapPath, wires.CloseTaps());
    for (auto* adapter : interfaces) {
        std::printf("%s\n", adapter->Summary().c_str());
        captured(o.pcapPath + "." + adapter->InterfaceName(), adapter->CloseTap());
    }
    module.Unload();
    std::printf("unloaded, module object count %u\n", module.FinalReleaseCount());
    return rc;
}

}  // namespace

int CommandRun(const std::vector<std::string>& args)
{
    RunOptions o;
    if (int code = ParseArguments(args, o)) return code < 0 ? 0 : code;
    Scenario scenario;
    std::string error;
    // Read with the bound every input file has: an endless file is a bad scenario, not a full memory.
    std::vector<uint8_t> text;
    if (!ReadBoundedFile(o.scenarioPath, text, error) ||
        !ParseScenario(std::string(text.begin(), text.end()), scenario, error)) {
        std::fprintf(stderr, "orbalix-host: %s: %s\n", o.scenarioPath.c_str(), error.c_str());
        return 2;
    }
    if (!scenario.description.empty()) std::printf("scenario: %s\n", scenario.description.c_str());
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed standard output ends the run through StopRequested, not by killing it mid-write.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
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
