// The loaded module's component over the simulated router: the station configuration block written
// over ZEM builds the stations the builder describes, the statistics group answers, unroutable
// messages get HUX errors, and an allocation-failure sweep over the configuration leaves nothing.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "platform/ComponentObject.h"
#include "platform/InterfaceIds.h"
#include "platform/PnStationAccess.h"
#include "sim/ConfigBuilder.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "tests/support/StationPlan.h"
#include "tests/support/TestPaths.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_zem_test {

namespace {

constexpr QvGuid kControllerClass = QvClassId(0x03030001);
constexpr QvGuid kDeviceClass = QvClassId(0x03030002);
constexpr uint16_t kComponentPort = 852;

sim::SubmoduleDesc Sub(uint16_t slot, uint32_t ident, uint32_t in, uint32_t out)
{
    sim::SubmoduleDesc s;
    s.slot = slot;
    s.moduleIdent = ident;
    s.submoduleIdent = 1;
    s.inputLength = in;
    s.outputLength = out;
    return s;
}

sim::StationDesc Station(const std::string& name, uint16_t deviceId, uint16_t devices, uint16_t ars)
{
    sim::StationDesc s = pnsupport::PlannedStation(name, deviceId);
    s.zemPort = uint16_t(kComponentPort + 10 + deviceId);
    s.flags2 = 0x200;  // the station always sets it, and its image shows it
    for (uint16_t d = 0; d < devices; ++d) {
        sim::DeviceEntryDesc dev;
        dev.instance = uint16_t(d + 1);
        dev.arCount = ars;
        dev.arUuids = pnsupport::ArUuids(uint8_t(deviceId), uint8_t(d), ars);
        dev.submodules = {Sub(0, 0x100, 0, 0), Sub(1, 0x20, 8, 0), Sub(2, 0x21, 0, 4)};
        s.devices.push_back(dev);
    }
    return s;
}

class LoadedComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_module.Load(testpaths::ModulePath().c_str()), 0u) << m_module.Error();
        m_component = m_runtime.Router().LocalAddr(kComponentPort);
        m_component.netId.b[4] = 3;  // the component's ZEM net id
        m_component.netId.b[5] = 1;
    }
    void TearDown() override { m_module.Unload(); }

    IComponentObject* Create(sim::Role role, uint16_t stations)
    {
        IComponentObject* obj = nullptr;
        QvResult r =
            m_runtime.ObjectServer().CreateInstance(role == sim::Role::Controller ? kControllerClass : kDeviceClass,
                                                    qv::IID_IComponentObject, reinterpret_cast<void**>(&obj));
        EXPECT_EQ(r, 0u);
        if (!obj) return nullptr;
        sim::RoleRecordDesc d;
        d.role = role;
        d.stationCount = stations;
        d.componentPort = kComponentPort;
        d.logSourceName = "PN";
        d.ownStation = Station("own", 90, 0, 0);
        auto rec = sim::BuildRoleRecord(d);
        EXPECT_EQ(obj->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0), 0u);
        EXPECT_EQ(obj->SetObjectState(QV_STATE_PREOP, &m_runtime.ObjectServer(), nullptr), 0u);
        return obj;
    }

    void Destroy(IComponentObject* obj)
    {
        EXPECT_EQ(obj->SetObjectState(QV_STATE_INIT, &m_runtime.ObjectServer(), nullptr), 0u);
        EXPECT_EQ(obj->Release(), 0u);
    }

    // The image of one station as the builder lays it out (a one-station block).
    static std::vector<uint8_t> Image(sim::Role role, const sim::StationDesc& s)
    {
        sim::StationBlockDesc b;
        b.role = role;
        b.stations = {s};
        return sim::BuildStationBlock(b);
    }

    sim::CSimRuntime m_runtime;
    sim::CSimModule m_module{m_runtime.ObjectServer()};
    HuxAddr m_component{};
};

TEST_F(LoadedComponent, BlockOverZemBuildsTheBuilderStations)
{
    struct Case {
        sim::Role role;
        uint16_t tableStations;
        uint32_t firstEntry;
    } cases[] = {{sim::Role::Device, 2, 0}, {sim::Role::Controller, 3, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.role == sim::Role::Controller ? "controller" : "device");
        IComponentObject* obj = Create(k.role, k.tableStations);
        ASSERT_NE(obj, nullptr);
        // Two stations, the first with two device entries of two ARs each. Images show what the station
        // keeps: the controller's limit word within 4068..65535, no timing words in the device role, and
        // the device's station 0 answering on the component's port.
        std::vector<sim::StationDesc> stations = {Station("io-one", 1, 2, 2), Station("io-two", 2, 1, 1)};
        for (auto& st : stations) {
            if (k.role == sim::Role::Controller) {
                st.limitWord = 4068;
            } else {  // the device's image carries no timing
                st.sendClockFactor = 0;
                st.reductionRatio = 0;
            }
        }
        if (k.role == sim::Role::Device) stations[0].zemPort = kComponentPort;
        sim::StationBlockDesc b;
        b.role = k.role;
        b.stations = stations;
        host::CZemClient zem(m_runtime.Router());
        host::ZemAnswer a = zem.Write(m_component, 0xF800, 0, sim::BuildStationBlock(b));
        ASSERT_TRUE(a.received);
        EXPECT_EQ(a.huxError, 0u);
        EXPECT_EQ(a.result, 0u);

        IPnStationAccess* access = nullptr;
        ASSERT_EQ(obj->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access)), 0u);
        for (uint32_t j = 0; j < stations.size(); ++j) {
            uint32_t entry = k.firstEntry + j;
            auto image = Image(k.role, stations[j]);
            EXPECT_EQ(access->CompareStationConfigImage(image.data(), uint32_t(image.size()), entry), 0u)
                << "station " << entry;
            auto other = Image(k.role, stations[1 - j]);
            EXPECT_EQ(access->CompareStationConfigImage(other.data(), uint32_t(other.size()), entry), 0x98110718u)
                << "station " << entry;
        }
        // A further block finds no empty entry.
        a = zem.Write(m_component, 0xF800, 0, Image(k.role, Station("io-three", 3, 1, 1)));
        EXPECT_EQ(a.result, 0x70Au);
        access->Release();
        Destroy(obj);
    }
}

TEST_F(LoadedComponent, StatisticsGroup)
{
    IComponentObject* obj = Create(sim::Role::Device, 1);
    ASSERT_NE(obj, nullptr);
    host::CZemClient zem(m_runtime.Router());
    struct Read {
        uint32_t offset, length, result;
        size_t bytes;
    } reads[] = {{0, 96, 0, 96}, {0, 4096, 0, 96}, {0, 95, 0x705, 0}, {4, 96, 0x703, 0}};
    for (const auto& r : reads) {
        host::ZemAnswer a = zem.Read(m_component, 0xFA80, r.offset, r.length);
        ASSERT_TRUE(a.received);
        EXPECT_EQ(a.result, r.result) << r.offset << ":" << r.length;
        EXPECT_EQ(a.data.size(), r.bytes) << r.offset << ":" << r.length;
    }
    std::vector<uint8_t> w(4);
    StoreLe32(w.data(), 0x101);
    EXPECT_EQ(zem.Write(m_component, 0xFA80, 0, w).result, 0u);
    EXPECT_EQ(zem.Write(m_component, 0xFA80, 4, w).result, 0x703u);
    EXPECT_EQ(zem.Write(m_component, 0xFA80, 0, {1, 2, 3}).result, 0x705u);
    Destroy(obj);
}

TEST_F(LoadedComponent, UnroutableMessagesGetHuxErrors)
{
    IComponentObject* obj = Create(sim::Role::Device, 1);
    ASSERT_NE(obj, nullptr);
    host::CZemClient zem(m_runtime.Router());
    // The router's own net id reaches the port, but it is not the component's ZEM net id.
    HuxAddr plain = m_runtime.Router().LocalAddr(kComponentPort);
    EXPECT_EQ(zem.Read(plain, 0xFA80, 0, 96).huxError, 7u);
    // The component's net id with a port no station has.
    HuxAddr nowhere = m_component;
    nowhere.port = 4711;
    EXPECT_EQ(zem.Read(nowhere, 0xFA80, 0, 96).huxError, 6u);
    Destroy(obj);
}

// Every allocation of the configuration fails once in turn; whatever was built is released again.
TEST_F(LoadedComponent, AllocationFailureSweepLeavesNothing)
{
    for (sim::Role role : {sim::Role::Device, sim::Role::Controller}) {
        SCOPED_TRACE(role == sim::Role::Controller ? "controller" : "device");
        sim::StationBlockDesc b;
        b.role = role;
        b.stations = {Station("io-one", 1, 1, 2), Station("io-two", 2, 2, 1)};
        auto block = sim::BuildStationBlock(b);
        sim::RoleRecordDesc d;
        d.role = role;
        d.stationCount = 3;
        d.componentPort = kComponentPort;
        auto rec = sim::BuildRoleRecord(d);
        bool fired = true;
        uint64_t n = 0;
        for (n = 1; fired && n < 20000; ++n) {
            const uint64_t before = sim::LiveAllocations();
            IComponentObject* obj = nullptr;
            m_runtime.ObjectServer().CreateInstance(role == sim::Role::Controller ? kControllerClass : kDeviceClass,
                                                    qv::IID_IComponentObject, reinterpret_cast<void**>(&obj));
            ASSERT_NE(obj, nullptr);
            {
                sim::CFailNthAllocation fail(n);
                obj->SetParameter(0x03031002, uint32_t(rec.size()), rec.data(), 0);
                if (obj->SetObjectState(QV_STATE_PREOP, &m_runtime.ObjectServer(), nullptr) == 0) {
                    host::CZemClient zem(m_runtime.Router());
                    zem.Write(m_component, 0xF800, 0, block);
                }
                fired = fail.Fired();
            }
            obj->SetObjectState(QV_STATE_INIT, &m_runtime.ObjectServer(), nullptr);
            EXPECT_EQ(obj->Release(), 0u);
            ASSERT_EQ(sim::LiveAllocations(), before) << "allocation " << n << " failed";
        }
        EXPECT_FALSE(fired) << "sweep stopped before every allocation was tried";
        EXPECT_GT(n, 100u);
    }
}

}  // namespace

}  // namespace qv_pn_component_zem_test
