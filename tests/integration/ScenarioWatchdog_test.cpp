// The watchdog factor a controller scenario asks its devices for lands in the station block, where the
// Connect takes it from; a factor the device would refuse is refused when the scenario is read.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "tools/host/Scenario.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace scenario_watchdog_test {

namespace {

std::string ControllerExample()
{
    std::ifstream in(testpaths::SourceDir() + "/examples/controller.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ScenarioWatchdog, FactorReachesTheStationBlock)
{
    const std::string example = ControllerExample();
    const std::string key = "\"ReductionRatio\": 1,";
    const size_t device = example.find(key, example.find("\"stations\""));
    ASSERT_NE(device, std::string::npos);
    struct Case {
        const char* entry;
        bool accepted;
        uint16_t factor;
    } cases[] = {{"", true, 0}, {"\"WatchdogFactor\": 10,", true, 10}, {"\"WatchdogFactor\": 7680,", true, 7680},
                 {"\"WatchdogFactor\": 7681,", false, 0}, {"\"WatchdogFactor\": -1,", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string text = example;
        text.insert(device, c.entry);
        host::Scenario scenario;
        std::string error;
        ASSERT_EQ(host::ParseScenario(text, scenario, error), c.accepted) << error;
        if (!c.accepted) continue;
        const auto& stations = scenario.components[0].stationBlock.stations;
        ASSERT_FALSE(stations.empty());
        EXPECT_EQ(stations[0].timing290, c.factor);
    }
}

}  // namespace

}  // namespace scenario_watchdog_test
