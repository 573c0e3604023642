// The device of examples/controller.json killed in data exchange and started again with no IP address,
// on one simulated wire in virtual time: the controller's watchdog ends the AR (logged with its cause),
// the controller finds the device again by DCP, sets its address, probes it by ARP only once the device
// can answer, and connects. The time from the restart to data exchange is what the assignment's own
// waits allow; the pause before each Connect stays at the abort time, since every AR reached data
// exchange.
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
            const uint64_t killNs = rt.Clock().NowNs();
            const size_t connectsBefore = wire.connects.size();
            ASSERT_TRUE(KillDevice(wire, rt, comps[1]));
            // Down long enough for the controller to have given up its Connect once.
            driver.RunForMs(3000);
            // The watchdog ends the AR a few cycles after the kill, the next Connect follows after the
            // abort time: the AR was established, so the pause does not grow from round to round.
            ASSERT_GT(wire.connects.size(), connectsBefore);
            const double pause = wire.connects[connectsBefore] - double(killNs) / 1e9;
            EXPECT_GE(pause, 0.5);
            EXPECT_LT(pause, 0.6);
            comps[1].scenario = &restarted;
            const uint64_t requestsBefore = wire.arpRequests.size();
            const uint64_t restartNs = rt.Clock().NowNs();
            ASSERT_TRUE(StartDevice(rt, wire, comps[1], error)) << error;
            ASSERT_TRUE(driver.RunUntil(established(round + 1), 30000000)) << "no data exchange after the restart";
            const double seconds = double(rt.Clock().NowNs() - restartNs) / 1e9;
            std::printf("restart to data exchange: %.3f s\n", seconds);
            // Identify (answers collected for 1 s), the ARP probe of the address (2 s unanswered), the
            // Set, the probe once the device can answer, the Connect.
            EXPECT_LT(seconds, 5.0);
            // Every probe after the Set is answered: none went out before the device took the address.
            EXPECT_EQ(wire.arpRequests.size() - requestsBefore, 2u) << "ARP probes";
        }
        const std::vector<std::string> lines = rt.Logger().Lines();
        // Each end once, with its cause (the AR, and the Connect given up when the device answered DCP
        // without its address); no end counted as a failure to start.
        EXPECT_EQ(CountLines(lines,
                             "PN-Controller: Profinet IO -> AR with device \"orbalix-device\" is aborted: watchdog "
                             "expired, no frames from the device!"),
                  3u);
        EXPECT_EQ(CountLines(lines,
                             "PN-Controller: Profinet IO -> AR with device \"orbalix-device\" is aborted: no answer "
                             "to the Connect, the device answers DCP with IP address 0.0.0.0 and is addressed again!"),
                  3u);
        EXPECT_EQ(CountLines(lines, "is aborted"), 6u);
        EXPECT_EQ(CountLines(lines, "is released"), 0u);
        EXPECT_EQ(CountLines(lines, "before data exchange"), 0u);
        EXPECT_TRUE(StopComponents(rt, comps));
        if (module) module->Unload();
    }
    EXPECT_EQ(sim::LiveAllocations(), liveBefore);
}

}  // namespace

}  // namespace device_restart_test
