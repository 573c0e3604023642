// A component's image as the scenario lays it out: its stations' submodules one after the other from
// offset 16 (sent data in area 1, received data in area 0; a controller sends its devices' outputs, a
// device its own inputs), a linked IO object of its own when another component shares its id, and the
// application's data ("outputData" on a controller's stations, "inputData" on a device's own, a pattern or
// "counter") only where the submodule has such data; anything else is refused with the field's path.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/support/TestPaths.h"
#include "tools/host/Scenario.h"

// Its own namespace: the folder's sources may be compiled together.
namespace scenario_io_data_test {

namespace {

// examples/controller.json without its own "outputData" and "inputData" entries.
std::string Example()
{
    std::ifstream in(testpaths::SourceDir() + "/examples/controller.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (const std::string entry :
         {",\n                                    \"outputData\": \"11 22 33 44 55 66 77 88\"",
          ",\n                                    \"inputData\": \"counter\""}) {
        const size_t at = s.find(entry);
        if (at == std::string::npos) return {};
        s.erase(at, entry.size());
    }
    return s;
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

TEST(ScenarioIoData, ApplicationDataOnEachSide)
{
    const std::string example = Example();
    ASSERT_FALSE(example.empty()) << "the example's own data entries changed";
    // The controller's station: slot 1 (8 bytes in) is the 2nd "SubmoduleIdentNumber", slot 2 (8 out)
    // the 3rd; the device's own station follows with its own three (5th: its inputs, 6th: its outputs).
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
        {"controller counter", 2, "\"outputData\": \"counter\", ", nullptr, true, 0},
        {"controller pattern", 2, "\"outputData\": \"5A-A5 01\", ", nullptr, false, 3},
        {"device counter", 4, "\"inputData\": \"counter\", ", nullptr, true, 0},
        {"device pattern", 4, "\"inputData\": \"01 02\", ", nullptr, false, 2},
        {"not hex", 2, "\"outputData\": \"5Z\", ", ".outputData", false, 0},
        {"empty pattern", 4, "\"inputData\": \"\", ", ".inputData", false, 0},
        {"a controller's submodule without outputs", 1, "\"outputData\": \"counter\", ", "has no OutputDataLength",
         false, 0},
        {"a device's submodule without inputs", 5, "\"inputData\": \"counter\", ", "has no InputDataLength", false, 0},
        {"outputs on a device", 5, "\"outputData\": \"counter\", ", "a device's own: inputData", false, 0},
        {"inputs on a controller", 1, "\"inputData\": \"counter\", ", "a controller's: outputData", false, 0},
        {"not a text", 4, "\"inputData\": 5, ", ".inputData", false, 0},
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
        const bool controller = c.nth < 3;
        const host::ComponentScenario& comp = scenario.components[controller ? 0 : 1];
        const auto& data = controller ? comp.outputData : comp.inputData;
        ASSERT_EQ(data.size(), 1u);
        EXPECT_TRUE((controller ? comp.inputData : comp.outputData).empty());
        EXPECT_EQ(data[0].counter, c.counter);
        EXPECT_EQ(data[0].pattern.size(), c.pattern);
        EXPECT_EQ(data[0].submodule, controller ? 2u : 1u);
    }

    // The layout and the IO objects of the example itself: each side's data in its own image.
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::ParseScenario(example, scenario, error)) << error;
    const host::ComponentScenario& ctl = scenario.components[0];
    const host::ComponentScenario& dev = scenario.components[1];
    EXPECT_TRUE(ctl.imageLaidOut);
    EXPECT_TRUE(dev.imageLaidOut);
    const auto& subs = ctl.stationBlock.stations[0].devices[0].submodules;
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].configValue2, 16) << "slot 1's inputs received in area 0";
    EXPECT_EQ(subs[2].configValue, 16) << "slot 2's outputs sent from area 1";
    const auto& own = dev.stationBlock.stations[0].devices[0].submodules;
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[1].configValue, 16) << "the device sends its slot 1's inputs from area 1";
    EXPECT_EQ(own[2].configValue2, 16) << "and receives slot 2's outputs in area 0";
    EXPECT_EQ(own[1].configValue2 | own[2].configValue, 0);
    EXPECT_EQ(ctl.linkedIoObject, host::kOwnLinkedIoObjectBase);
    EXPECT_EQ(dev.linkedIoObject, 0x03020010u);
}

// Devices that would share the runtime's linked IO object get one of their own each, but one.
TEST(ScenarioIoData, DevicesSharingAnImageGetTheirOwn)
{
    std::ifstream in(testpaths::SourceDir() + "/examples/irt-line.json");
    std::stringstream text;
    text << in.rdbuf();
    host::Scenario scenario;
    std::string error;
    ASSERT_TRUE(host::ParseScenario(text.str(), scenario, error)) << error;
    ASSERT_EQ(scenario.components.size(), 4u);
    std::vector<uint32_t> ids;
    for (size_t k = 0; k < scenario.components.size(); ++k) {
        EXPECT_TRUE(scenario.components[k].imageLaidOut);
        for (uint32_t id : ids) EXPECT_NE(scenario.components[k].linkedIoObject, id) << k;
        ids.push_back(scenario.components[k].linkedIoObject);
    }
    EXPECT_EQ(ids.back(), 0x03020010u) << "the last keeps the runtime's";
}

}  // namespace

}  // namespace scenario_io_data_test
