// A controller's image as the scenario lays it out: its stations' submodules one after the other from
// offset 16 (sent data in area 1, received data in area 0), a linked IO object of its own when another
// component shares its id, and "outputData" (a pattern or "counter") only on the submodules of a
// controller's stations that have outputs; anything else is refused with the field's path.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/support/TestPaths.h"
#include "tools/host/Scenario.h"

// Its own namespace: the folder's sources may be compiled together.
namespace scenario_output_data_test {

namespace {

std::string ScenarioOutputDataExample()
{
    std::ifstream in(testpaths::SourceDir() + "/examples/controller.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example with an entry put into the n-th submodule that has the given key (counted from the start).
std::string WithEntry(const std::string& example, const std::string& key, size_t nth, const std::string& entry)
{
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) {
        at = example.find(key, at);
        if (at == std::string::npos) return {};
        if (i < nth) at += key.size();
    }
    std::string text = example;
    text.insert(at, entry);
    return text;
}

TEST(ScenarioOutputData, ControllerImageAndOutputData)
{
    const std::string example = ScenarioOutputDataExample();
    // The controller's station: slot 1 (8 bytes in) is the 2nd "SubmoduleIdentNumber", slot 2 (8 out)
    // the 3rd; the device's own station follows with its own three.
    const std::string key = "\"SubmoduleIdentNumber\"";
    struct Case {
        const char* name;
        size_t nth;
        std::string entry;
        const char* error;  // null: accepted
        bool counter;
        size_t pattern;
    };
    const Case cases[] = {
        {"counter", 2, "\"outputData\": \"counter\", ", nullptr, true, 0},
        {"pattern", 2, "\"outputData\": \"5A-A5 01\", ", nullptr, false, 3},
        {"not hex", 2, "\"outputData\": \"5Z\", ", ".outputData", false, 0},
        {"empty pattern", 2, "\"outputData\": \"\", ", ".outputData", false, 0},
        {"a submodule without outputs", 1, "\"outputData\": \"counter\", ", "has no OutputDataLength", false, 0},
        {"a device's submodule", 5, "\"outputData\": \"counter\", ", "only the submodules of a controller", false, 0},
        {"not a text", 2, "\"outputData\": 5, ", ".outputData", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = WithEntry(example, key, c.nth, c.entry);
        ASSERT_FALSE(text.empty());
        host::Scenario scenario;
        std::string error;
        const bool ok = host::ParseScenario(text, scenario, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        const host::ComponentScenario& ctl = scenario.components[0];
        ASSERT_EQ(ctl.outputData.size(), 1u);
        EXPECT_EQ(ctl.outputData[0].counter, c.counter);
        EXPECT_EQ(ctl.outputData[0].pattern.size(), c.pattern);
        EXPECT_EQ(ctl.outputData[0].submodule, 2u);
    }

    // The layout and the IO objects of the example itself.
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::ParseScenario(example, scenario, error)) << error;
    const host::ComponentScenario& ctl = scenario.components[0];
    const host::ComponentScenario& dev = scenario.components[1];
    EXPECT_TRUE(ctl.imageLaidOut);
    EXPECT_FALSE(dev.imageLaidOut);
    const auto& subs = ctl.stationBlock.stations[0].devices[0].submodules;
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].configValue2, 16) << "slot 1's inputs in area 0";
    EXPECT_EQ(subs[2].configValue, 16) << "slot 2's outputs in area 1";
    EXPECT_EQ(dev.stationBlock.stations[0].devices[0].submodules[2].configValue, 0) << "the device's as configured";
    EXPECT_EQ(ctl.linkedIoObject, host::kOwnLinkedIoObjectBase);
    EXPECT_EQ(dev.linkedIoObject, 0x03020010u);
}

}  // namespace

}  // namespace scenario_output_data_test
