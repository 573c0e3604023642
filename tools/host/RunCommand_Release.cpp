// The end of an interrupted real-time run: a device on an interface sees its AR end with a Release on
// the wire, not by its watchdog after the controller fell silent.
#include <chrono>
#include <thread>
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

namespace {
constexpr uint16_t kReleaseClientPort = 0x7E02;
constexpr uint32_t kReleaseGroup = 0xF844;  // the device station's orderly release of its AR
constexpr auto kReleaseWait = std::chrono::seconds(3);
}  // namespace

void ReleaseControllerArs(sim::CSimRuntime& runtime, const std::vector<RunComponent>& comps,
                          const CArEndCount& arEnds)
{
    std::vector<size_t> controllers;
    for (size_t k = 0; k < comps.size(); ++k)
        if (comps[k].object && comps[k].scenario->role == sim::Role::Controller && arEnds.Running(k))
            controllers.push_back(k);
    if (controllers.empty()) return;
    CZemClient zem(runtime.Router(), kReleaseClientPort);
    std::atomic<bool> asked{false};
    // ZEM requests reach the module between its periods, on the task thread.
    const int hook = runtime.Driver().AddPeriodHook([&](uint64_t) {
        if (asked.exchange(true)) return;
        for (size_t k : controllers) {
            const ComponentScenario& c = *comps[k].scenario;
            for (uint32_t s = 1; s <= c.stationBlock.stations.size(); ++s) {
                ZemRequest r;
                r.kind = ZemRequest::Kind::Write;
                r.indexGroup = kReleaseGroup;
                r.station = int32_t(s);
                r.groupText = "0xF844";
                r.offsetText = "0";
                MakeZemRequest(zem, runtime, c, r, c.name + ": interrupted, release: ", false);
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + kReleaseWait;
    auto running = [&] {
        for (size_t k : controllers)
            if (arEnds.Running(k)) return true;
        return false;
    };
    while ((!asked || running()) && runtime.Driver().IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runtime.Driver().RemovePeriodHook(hook);
    if (running()) std::printf("note: an AR did not end within 3 s of the release\n");
}

}  // namespace host
