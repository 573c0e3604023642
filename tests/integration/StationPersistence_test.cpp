// Station parameters written over ZEM survive a restart: a device writes its texts and communities into
// the registry of one state directory, and a second runtime on the same directory gives them back to a
// freshly configured device. The read-write community is kept, never read back, never logged.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/LogWire.h"
#include "platform/ComponentObject.h"
#include "platform/InterfaceIds.h"
#include "sim/ConfigBuilder.h"
#include "sim/ModuleLoader.h"
#include "sim/Registry.h"
#include "sim/Runtime.h"
#include "tests/integration/PersistentDevice.h"
#include "tools/host/ScenarioZemClient.h"
#include "tests/support/TestPaths.h"

// Its own namespace: the folder's sources may be compiled together.
namespace station_persistence_test {

namespace {

constexpr QvGuid kDeviceClass = QvClassId(0x03030002);
using namespace persisttest;
const std::string kCommunity = "rw-community-7f3a";

using Bytes = std::vector<uint8_t>;
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One start of the runtime on the state directory: a device with its station configured over ZEM.
class CDeviceRun {
public:
    explicit CDeviceRun(const std::string& stateDirectory)
        : m_runtime(pnsupport::QuietRuntime(stateDirectory)),
          m_module(m_runtime.ObjectServer()),
          m_zem(m_runtime.Router())
    {
        m_loaded = m_module.Load(testpaths::ModulePath().c_str()) == 0;
        if (!m_loaded) return;
        m_runtime.ObjectServer().CreateInstance(kDeviceClass, qv::IID_IComponentObject,
                                                reinterpret_cast<void**>(&m_obj));
        if (!m_obj) return;
        m_configured = ConfigureDevice(m_obj, m_runtime, m_zem, OwnStation(), &m_component);
    }
    ~CDeviceRun()
    {
        if (m_obj) {
            m_obj->SetObjectState(QV_STATE_INIT, &m_runtime.ObjectServer(), nullptr);
            m_obj->Release();
        }
        if (m_loaded) m_module.Unload();
    }
    bool Ready() const { return m_loaded && m_obj && m_configured; }
    host::ZemAnswer Read(uint32_t group, uint32_t offset, uint32_t length)
    {
        return m_zem.Read(m_component, group, offset, length);
    }
    uint32_t Write(uint32_t group, uint32_t offset, const Bytes& data)
    {
        host::ZemAnswer a = m_zem.Write(m_component, group, offset, data);
        return a.received ? a.result : 0xFFFFFFFF;
    }
    sim::CSimRuntime& Runtime() { return m_runtime; }

private:
    sim::CSimRuntime m_runtime;
    sim::CSimModule m_module;
    host::CZemClient m_zem;
    HuxAddr m_component{};
    IComponentObject* m_obj = nullptr;
    bool m_loaded = false;
    bool m_configured = false;
};

bool Logged(sim::CSimRuntime& rt, const std::string& text)
{
    for (const std::string& line : rt.Logger().Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(StationPersistence, ParametersSurviveARestart)
{
    const std::string dir = FreshStateDirectory("kolvaris-persist-");
    struct Written {
        uint32_t group, offset;
        Bytes data;
    } const written[] = {
        {0xF847, 1, Text("pump room")},     // I&M1 function
        {0xF847, 9, Text("ORD-42")},        // order id
        {0xF848, 5, Text("plant-7")},       // sysName
        {0xF847, 2, Text("hall 3")},        // I&M1 location
        {0xF85C, 0, Text("ro-community")},  // read-only community
        {0xF85C, 1, Text(kCommunity)},      // read-write community
    };
    {
        CDeviceRun first(dir);
        ASSERT_TRUE(first.Ready());
        for (const Written& w : written) EXPECT_EQ(first.Write(w.group, w.offset, w.data), 0u) << std::hex << w.group;
        EXPECT_FALSE(Logged(first.Runtime(), kCommunity));
    }
    {
        CDeviceRun second(dir);
        ASSERT_TRUE(second.Ready());
        Bytes function = Text("pump room");
        function.resize(32, ' ');
        EXPECT_EQ(second.Read(0xF847, 1, 32).data, function);
        EXPECT_EQ(second.Read(0xF847, 9, 64).data, Text("ORD-42"));
        EXPECT_EQ(second.Read(0xF848, 5, 256).data, Text("plant-7"));
        Bytes location = Text("hall 3");
        location.resize(22, ' ');
        EXPECT_EQ(second.Read(0xF847, 2, 22).data, location);
        EXPECT_EQ(second.Read(0xF85C, 0, 241).data, Text("ro-community"));
        host::ZemAnswer rw = second.Read(0xF85C, 1, 241);
        EXPECT_EQ(rw.result, 0x704u);
        EXPECT_TRUE(rw.data.empty());
        // The registry holds it for the next start.
        auto stored = second.Runtime().SystemService().Registry().Read(
            "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\02005e100001", "SnmpCommunityNameRW");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(std::string(stored->data.begin(), stored->data.end()), kCommunity + std::string(1, '\0'));
        EXPECT_FALSE(Logged(second.Runtime(), kCommunity));
    }
    std::filesystem::remove_all(dir);
}

// Values in the registry that a DCP Set would refuse keep the configured default at start and are
// logged once with their key; good values are taken.
TEST(StationPersistence, ReadBackValuesAreCheckedAsASetWouldBe)
{
    const std::string key = "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\02005e100001";
    const Bytes configuredIp = {192, 168, 0, 11, 255, 255, 255, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;  // name, stored data
        Bytes ip;
        std::string name;
        const char* logged;  // part of the log line, or null: nothing refused
    } const cases[] = {
        {"good values", {{"IP Adress", "0xc0a8000c"}, {"SubNetMask", "0xffff0000"}, {"StationName", std::string("pump-1\0", 7)}},
         {192, 168, 0, 12, 255, 255, 0, 0, 0, 0, 0, 0}, "pump-1", nullptr},
        {"a terminated address", {{"IP Adress", std::string("0xc0a8000d\0", 11)}},
         {192, 168, 0, 13, 255, 255, 255, 0, 0, 0, 0, 0}, "io-dev", nullptr},
        {"a mask with a hole", {{"IP Adress", "0xc0a8000c"}, {"SubNetMask", "0xff00ff00"}}, configuredIp, "io-dev",
         "keys 0x1231-0x1233"},
        {"loopback", {{"IP Adress", "0x7f000001"}, {"SubNetMask", "0xff000000"}}, configuredIp, "io-dev",
         "keys 0x1231-0x1233"},
        {"the subnet's broadcast", {{"IP Adress", "0xc0a800ff"}}, configuredIp, "io-dev", "keys 0x1231-0x1233"},
        {"an address text that overflows", {{"IP Adress", "0x1c0a8000c"}}, configuredIp, "io-dev", "key 0x1231"},
        {"an address text without 0x", {{"IP Adress", "c0a8000c00"}}, configuredIp, "io-dev", "key 0x1231"},
        {"a name with control bytes", {{"StationName", std::string("io\x01" "dev\0", 7)}}, configuredIp, "io-dev",
         "key 0x1234"},
        {"a name in capitals", {{"StationName", std::string("PUMP\0", 5)}}, configuredIp, "io-dev", "key 0x1234"},
        {"bytes behind the name", {{"StationName", std::string("pump\0x", 6)}}, configuredIp, "io-dev", "key 0x1234"},
    };
    for (const Case& c : cases) {
        const std::string dir = FreshStateDirectory("kolvaris-readback-");
        std::filesystem::create_directories(dir);
        {
            sim::CSimRegistry registry(dir + "/registry.txt");
            for (const auto& [name, data] : c.values)
                ASSERT_TRUE(registry.Write(key, name, sim::CSimRegistry::kTypeText, data.data(), data.size()));
        }
        {
            CDeviceRun run(dir);
            ASSERT_TRUE(run.Ready()) << c.what;
            host::ZemAnswer id = run.Read(0xF804, 0, 257);
            ASSERT_EQ(id.data.size(), 257u) << c.what;
            EXPECT_EQ(Bytes(id.data.begin() + 4, id.data.begin() + 16), c.ip) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data.data() + 16)), c.name) << c.what;
            size_t refusals = 0;
            for (const std::string& line : run.Runtime().Logger().Lines())
                if (line.find("refused") != std::string::npos) {
                    ++refusals;
                    if (c.logged) {
                        EXPECT_NE(line.find(c.logged), std::string::npos) << c.what << ": " << line;
                    }
                }
            EXPECT_EQ(refusals, c.logged ? 1u : 0u) << c.what;
        }
        std::filesystem::remove_all(dir);
    }
}

// A permanent change that the registry cannot store is logged at error level and counted in the
// station's statistics (the ZEM write is answered before the store's own answer comes back).
TEST(StationPersistence, FailedStoresAreLoggedAndCounted)
{
    const std::string dir = FreshStateDirectory("kolvaris-nostore-");
    const Bytes suite = {192, 168, 0, 33, 255, 255, 255, 0, 0, 0, 0, 0};
    {
        CDeviceRun run(dir);
        ASSERT_TRUE(run.Ready());
        // The registry is written beside its file and renamed over it: a directory in the way fails it.
        std::filesystem::create_directories(dir + "/registry.txt.new");
        run.Write(0xF832, 3, suite);
        run.Write(0xF832, 2, Text("lost-name"));
        host::ZemAnswer stats = run.Read(0xF84E, 0, 352);
        ASSERT_EQ(stats.data.size(), 352u);
        EXPECT_GE(LoadLe32(stats.data.data() + 4), 2u);
        size_t errors = 0;
        for (const sim::LogRecord& r : run.Runtime().Logger().Records())
            if (r.text.find("not stored") != std::string::npos && r.flags == kLogLevelError) ++errors;
        EXPECT_GE(errors, 2u);
        std::filesystem::remove_all(dir + "/registry.txt.new");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace station_persistence_test
