// A controller with more device stations than 256 FrameIDs apiece leave room for in RT class 1: every
// device is connected once, without a refusal, and sends its cyclic frames. With 56 devices the last
// station's FrameIDs once began at 0xF800, which the device refused as a faulty IOCRBlockReq, so it
// never reached data exchange. Virtual time; the module leaves nothing allocated.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "sim/MemoryView.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace controller_many_devices_test {

namespace {

TEST(ControllerManyDevices, EveryDeviceReachesDataExchange)
{
    constexpr uint32_t kDevices = 56;
    constexpr uint64_t kFrames = 500;  // cyclic frames from each device, half a second of exchange
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::LoadScenarioFile(testpaths::SourceDir() + "/examples/controller.json", scenario, error)) << error;
    ReplicateDevices(scenario, kDevices);
    const size_t liveBefore = sim::LiveAllocations();
    {
        sim::CSimRuntime rt(pnsupport::QuietRuntime());
        rt.Driver().SetCycleTimeUs(scenario.components[0].cycleUs);
        CWatchedWire wire(rt.Clock());
        std::unique_ptr<sim::CSimModule> module;
        std::vector<host::RunComponent> comps;
        ASSERT_TRUE(StartComponents(rt, wire, module, scenario, {}, comps, error)) << error;
        auto exchanging = [&] {
            for (uint32_t i = 0; i < kDevices; ++i)
                if (wire.cyclicFrom[uint16_t(1 + i)] < kFrames) return false;
            return true;
        };
        // Four Connects a cycle and a name assignment each: well within 30 s.
        EXPECT_TRUE(rt.Driver().RunUntil(exchanging, 30000000));
        for (uint32_t i = 0; i < kDevices; ++i)
            EXPECT_GE(wire.cyclicFrom[uint16_t(1 + i)], kFrames) << "device " << i + 1 << " exchanges no data";
        // One Connect each: none was refused and repeated.
        EXPECT_EQ(wire.connects.size(), kDevices);
        EXPECT_TRUE(StopComponents(rt, comps));
        if (module) module->Unload();
    }
    EXPECT_EQ(sim::LiveAllocations(), liveBefore) << "the module left allocations behind";
}

}  // namespace

}  // namespace controller_many_devices_test
