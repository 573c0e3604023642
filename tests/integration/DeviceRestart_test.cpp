// The device of examples/controller.json killed in data exchange and started again with no IP address,
// on one simulated wire in virtual time: the controller's watchdog ends the AR (logged with its cause)
// and looks for the device again by DCP instead of connecting to the old address; once the device is
// back it is found, its address set and probed by ARP only once the device can answer, and connected.
// The time from the restart to data exchange is what the assignment's own waits allow.
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "sim/MemoryView.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace device_restart_test {

namespace {

// The controller's ARP requests for the device's address, and the device's ARP replies, by time.
class CArpWire : public CWatchedWire {
public:
    using CWatchedWire::CWatchedWire;
    void CarryAt(sim::CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override
    {
        if (frame.size() >= 42 && LoadBe16(&frame[12]) == 0x0806) {
            const uint16_t op = LoadBe16(&frame[20]);
            const bool fromController = frame[11] == 0 && frame[10] == 0 && frame[9] == 0x10;
            if (op == 1 && fromController) arpRequests.push_back(departNs);
            if (op == 2 && !fromController) arpReplies.push_back(departNs);
        }
        CWatchedWire::CarryAt(from, frame, departNs);
    }
    std::vector<uint64_t> arpRequests, arpReplies;
};

// Brings a device component up on a new adapter of the wire (its old one detached), as a restart does.
bool StartDevice(sim::CSimRuntime& rt, CArpWire& wire, host::RunComponent& dev, std::string& error)
{
    rt.Io().StartPortGroup();
    sim::CSimAdapter::Options options;
    options.link = {100, true};
    auto& adapter = rt.Io().AddAdapter(dev.scenario->stationBlock.stations[0].mac, options);
    wire.Attach(adapter);
    dev.adapters = {&adapter};
    dev.adapterIds = {rt.Io().AdapterId(rt.Io().AdapterCount() - 1)};
    dev.state = QV_STATE_INIT;
    if (!host::ConfigureComponent(rt, dev, {})) {
        error = "device not configured";
        return false;
    }
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP})
        if (!host::StepComponentState(rt, dev, state)) {
            error = "device not up";
            return false;
        }
    return true;
}

// Down to Init and released; nothing it says on the way reaches the wire (a killed process says nothing).
bool KillDevice(CArpWire& wire, sim::CSimRuntime& rt, host::RunComponent& dev)
{
    for (auto* a : dev.adapters) wire.Detach(*a);
    bool ok = true;
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
        ok = host::StepComponentState(rt, dev, state) && ok;
    ok = dev.object->Release() == 0 && ok;
    dev.object = nullptr;
    return ok;
}

TEST(DeviceRestart, DeviceBackAtNoAddressReachesDataExchangeWithinTheAssignmentWaits)
{
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::LoadScenarioFile(testpaths::SourceDir() + "/examples/controller.json", scenario, error)) << error;
    // The restarted device: no IP address (one it was given by DCP Set temporarily is gone).
    host::ComponentScenario restarted = scenario.components[1];
    restarted.stationBlock.stations[0].ip = {0, 0, 0, 0};
    restarted.stationBlock.stations[0].mask = {0, 0, 0, 0};
    const size_t liveBefore = sim::LiveAllocations();
    {
        sim::CSimRuntime rt(pnsupport::QuietRuntime());
        sim::CSimTaskDriver& driver = rt.Driver();
        driver.SetCycleTimeUs(scenario.components[0].cycleUs);
        CArpWire wire(rt.Clock());
        std::unique_ptr<sim::CSimModule> module;
        std::vector<host::RunComponent> comps;
        ASSERT_TRUE(StartComponents(rt, wire, module, scenario, {}, comps, error)) << error;
        auto established = [&](size_t n) {
            return [&rt, n] {
                return CountLines(rt.Logger().Lines(),
                                  "PN-Controller: Profinet IO -> AR with device \"orbalix-device\" is established!") ==
                       n;
            };
        };

        for (size_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(driver.RunUntil(established(round), 30000000)) << "no data exchange";
            driver.RunForMs(2000);
            const size_t connectsBefore = wire.connects.size();
            ASSERT_TRUE(KillDevice(wire, rt, comps[1]));
            // Down for longer than an Identify round: nothing answers, and nothing is connected.
            driver.RunForMs(4000);
            EXPECT_EQ(wire.connects.size(), connectsBefore) << "a Connect to the device that is down";
            comps[1].scenario = &restarted;
            const uint64_t requestsBefore = wire.arpRequests.size();
            const uint64_t restartNs = rt.Clock().NowNs();
            ASSERT_TRUE(StartDevice(rt, wire, comps[1], error)) << error;
            ASSERT_TRUE(driver.RunUntil(established(round + 1), 30000000)) << "no data exchange after the restart";
            const double seconds = double(rt.Clock().NowNs() - restartNs) / 1e9;
            std::printf("restart to data exchange: %.3f s\n", seconds);
            // The rest of the Identify round that finds it (3 s at most), answers collected for 1 s, the
            // ARP probe of the address (2 s unanswered), the Set, the probe once the device can answer,
            // the Connect.
            EXPECT_LT(seconds, 8.0);
            EXPECT_EQ(wire.connects.size(), connectsBefore + 1);
            // Every probe after the Set is answered: none went out before the device took the address.
            EXPECT_EQ(wire.arpRequests.size() - requestsBefore, 2u) << "ARP probes";
        }
        const std::vector<std::string> lines = rt.Logger().Lines();
        // Each end once, with its cause; no end counted as a failure to start.
        EXPECT_EQ(CountLines(lines,
                             "PN-Controller: Profinet IO -> AR with device \"orbalix-device\" is aborted: watchdog "
                             "expired, no frames from the device!"),
                  3u);
        EXPECT_EQ(CountLines(lines, "is aborted"), 3u);
        EXPECT_EQ(CountLines(lines, "is released"), 0u);
        EXPECT_EQ(CountLines(lines, "before data exchange"), 0u);
        EXPECT_TRUE(StopComponents(rt, comps));
        if (module) module->Unload();
    }
    EXPECT_EQ(sim::LiveAllocations(), liveBefore);
}

}  // namespace

}  // namespace device_restart_test
