// The controller's SNMP manager against the module's own agent: the controller and the device of
// examples/controller.json on one simulated wire in virtual time. The controller's 0xF82D-0xF82F queries
// of its device station's port submodule must read back what the device reports of its own port through
// the same index groups (its LLDP neighbour, its port number, id and description, its port record).
// On the same pair, the controller's Connect lost on the wire: repeated by the RPC engine, or, never
// arriving, released after 10 s; the host's device start-up (0xF828) over RPC and over RSI; the PDev
// read-back of an MRP manager port; an AR aborted by the controller and connected again once the device
// is found again, and one the host released, which waits for the host; a late cyclic frame of a released
// AR; a device restarted without its address, found and addressed by DCP; and, with the device repeated
// ten times, the Connect throttle.
// Every frame of the wire passes pcap-lint and the module leaves nothing allocated.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/integration/PnControllerScript.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace controller_snmp_manager_test {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kPortSubslot = 0x8001;

class ControllerSnmpManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(
            host::LoadScenarioFile((testpaths::SourceDir() + "/examples/") + m_scenarioFile, m_scenario, error))
            << error;
        ASSERT_EQ(m_scenario.components.size(), 2u);
        if (m_devices > 1) ReplicateDevices(m_scenario, m_devices);
        host::ComponentScenario& ctl = m_scenario.components[0];
        host::ComponentScenario& dev = m_scenario.components[1];
        // The manager asks with station 0's read community: the device's.
        ctl.snmpReadCommunity = dev.snmpReadCommunity;
        ctl.zem.clear();
        // The SNMP mode on: the agent answers, and the answers pass the controller's receive path.
        host::ZemRequest mode;
        mode.kind = host::ZemRequest::Kind::Write;
        mode.indexGroup = 0xF859;
        mode.indexOffset = 1;
        mode.data = {2, 0, 0, 0};

        if (m_pdevManager) AddPdevSubmodules();
        // The device takes its address from the controller's DCP Set (not persisted): after a restart it
        // has none.
        if (m_deviceWithoutAddress) dev.stationBlock.stations[0].ip = {};
        m_liveBefore = sim::LiveAllocations();
        m_runtime = std::make_unique<sim::CSimRuntime>(pnsupport::QuietRuntime());
        m_runtime->Driver().SetCycleTimeUs(ctl.cycleUs);
        m_wire = std::make_unique<CWatchedWire>(m_runtime->Clock());
        m_wire->dropConnects = m_dropConnects;
        m_capture = ::testing::TempDir() + "/controller_snmp_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(m_wire->OpenTap(m_capture));
        ASSERT_TRUE(StartComponents(*m_runtime, *m_wire, m_module, m_scenario, {mode}, m_comps, error)) << error;
        m_zem = std::make_unique<host::CZemClient>(m_runtime->Router(), 0x7E05);
        // Link, LLDP both ways and the controller's first rounds.
        Run(3000);
    }

    void TearDown() override
    {
        m_zem.reset();
        if (m_runtime) {
            EXPECT_TRUE(StopComponents(*m_runtime, m_comps));
        }
        if (m_wire) m_wire->CloseTap();
        if (m_module) m_module->Unload();
        m_module.reset();
        m_wire.reset();
        if (HasFailure() && m_runtime)
            for (const auto& line : m_runtime->Logger().Lines()) std::printf("  log: %s\n", line.c_str());
        m_runtime.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore) << "the module left allocations behind";
        if (!m_capture.empty() && std::filesystem::exists(m_capture)) {
            bool skipped = false;
            EXPECT_EQ(pnscript::LintCapture(m_capture, &skipped), "") << m_capture;
            if (!HasFailure()) std::filesystem::remove(m_capture);
        }
    }

    // Interface and port submodule on both sides; the controller's entry makes its port an MRP manager
    // port, which starts the read-back of the device's ring and port states.
    void AddPdevSubmodules()
    {
        for (size_t k = 0; k < 2; ++k) {
            sim::DeviceEntryDesc& d = m_scenario.components[k].stationBlock.stations[0].devices[0];
            sim::SubmoduleDesc sub;
            sub.moduleIdent = 0x100;
            sub.subslot = 0x8000;
            sub.submoduleIdent = 2;
            sub.kind = sim::kSubmoduleInterface;
            d.submodules.insert(d.submodules.begin() + 1, sub);
            sub.subslot = 0x8001;
            sub.submoduleIdent = 3;
            sub.kind = sim::kSubmodulePort;
            d.submodules.insert(d.submodules.begin() + 2, sub);
            if (k == 0) d.pdevPorts.push_back({0, 2, 0, 0x8001, 0});
        }
    }

    void Run(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i) m_runtime->Driver().StepCycle();
    }
    bool Until(const std::function<bool()>& done, uint64_t maxUs) { return m_runtime->Driver().RunUntil(done, maxUs); }
    double Now() const { return double(m_runtime->Clock().NowNs()) / 1e9; }
    size_t LogLines(const std::string& text) const
    {
        const auto lines = m_runtime->Logger().Lines();
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    host::ZemAnswer Zem(size_t component, int32_t station, uint32_t group, bool write)
    {
        const host::ComponentScenario& c = *m_comps[component].scenario;
        HuxAddr to = host::ComponentAddress(*m_runtime, c);
        to.port = host::StationPort(c, uint32_t(station));
        host::ZemAnswer a =
            write ? m_zem->Write(to, group, kPortSubslot, {}) : m_zem->Read(to, group, kPortSubslot, 1024);
        EXPECT_TRUE(a.received) << std::hex << group;
        EXPECT_EQ(a.result, 0u) << std::hex << group;
        return a;
    }
    // A query of the controller's device station, given the time its ARP probe and walks take.
    void Query(uint32_t group)
    {
        Zem(0, 1, group, true);
        Run(4000);
    }
    Bytes ControllerRead(uint32_t group) { return Zem(0, 1, group, false).data; }
    // The controller's station 0.
    HuxAddr ControllerAddress()
    {
        const host::ComponentScenario& c = *m_comps[0].scenario;
        HuxAddr to = host::ComponentAddress(*m_runtime, c);
        to.port = host::StationPort(c, 0);
        return to;
    }
    // A 0xF828 request: the device by its MAC, I&M0 of slot 0 subslot 1.
    Bytes StartupRequest() const
    {
        Bytes request(26, 0);
        const sim::Mac& mac = m_scenario.components[1].stationBlock.stations[0].mac;
        std::copy(mac.begin(), mac.end(), request.begin() + 6);
        StoreLe16(&request[22], 1);
        StoreLe16(&request[24], 0xAFF0);
        return request;
    }
    // The 0xF828 read answers the I&M0 block with the device's VendorID.
    void ExpectStartupRecord()
    {
        host::ZemAnswer r = m_zem->Read(ControllerAddress(), 0xF828, 0, 1024);
        ASSERT_TRUE(r.received);
        ASSERT_EQ(r.result, 0u);
        ASSERT_GE(r.data.size(), 12u);
        EXPECT_EQ(LoadBe16(&r.data[0]), 0x0020);
        EXPECT_EQ(LoadBe16(&r.data[6]), 0x1A2B);
    }
    Bytes DeviceOwnRead(uint32_t group) { return Zem(1, 0, group, false).data; }

    host::Scenario m_scenario;
    std::unique_ptr<sim::CSimRuntime> m_runtime;
    std::unique_ptr<CWatchedWire> m_wire;
    uint32_t m_dropConnects = 0;  // Connect requests the wire loses, from the start
    bool m_pdevManager = false;   // the controller's device station has an MRP manager port
    bool m_deviceWithoutAddress = false;
    const char* m_scenarioFile = "controller.json";
    uint32_t m_devices = 1;  // device stations of the controller, each played by a device component
    std::unique_ptr<sim::CSimModule> m_module;
    std::unique_ptr<host::CZemClient> m_zem;
    std::vector<host::RunComponent> m_comps;
    std::string m_capture;
    uint64_t m_liveBefore = 0;
};

// 0xF82E gives the port number; after 0xF82F the port id and description as well: all as the device
// reports its own port.
TEST_F(ControllerSnmpManager, PortDataIsTheDevicesOwn)
{
    const Bytes own = DeviceOwnRead(0xF82E);
    ASSERT_GE(own.size(), 5u);
    EXPECT_EQ(own[0], 1);
    Query(0xF82E);
    const Bytes number = ControllerRead(0xF82E);
    ASSERT_GE(number.size(), 1u);
    EXPECT_EQ(number[0], own[0]);
    Query(0xF82F);
    EXPECT_EQ(ControllerRead(0xF82E), own);
}

// The peer-port record: speed, MAC and operational status as the device's own record, its counters
// those of the device's port a moment before the device's own read. The manager finds the port's
// ifIndex by its description, which is the agent's ifDescr.
TEST_F(ControllerSnmpManager, PortRecordIsTheDevicesOwn)
{
    Query(0xF82F);
    const Bytes got = ControllerRead(0xF82F);
    const Bytes own = DeviceOwnRead(0xF82F);
    ASSERT_EQ(got.size(), 48u);
    ASSERT_EQ(own.size(), 48u);
    EXPECT_EQ(LoadLe32(&got[0]), 100000000u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), Bytes(own.begin(), own.begin() + 12));
    // Counters in the same places, none beyond the device's own later values; the octets both ways and
    // the frames sent have grown.
    for (size_t at = 12; at < 48; at += 4) EXPECT_LE(LoadLe32(&got[at]), LoadLe32(&own[at])) << at;
    for (size_t at : {12u, 32u, 36u}) EXPECT_GT(LoadLe32(&got[at]), 0u) << at;
    // The device sends less than a frame a cycle: its later count lies within the query's time.
    EXPECT_LT(LoadLe32(&own[36]) - LoadLe32(&got[36]), 4000u);
}

// 0xF82D: the device's LLDP neighbour (the controller's port) from its remote table.
TEST_F(ControllerSnmpManager, NeighbourIsTheDevicesOwn)
{
    const Bytes own = DeviceOwnRead(0xF82D);
    ASSERT_GT(own.size(), 10u) << "the device sees no LLDP neighbour";
    Query(0xF82D);
    EXPECT_EQ(ControllerRead(0xF82D), own);
}

// The controller's Connect lost on the wire: the RPC engine sends it again 2 s later, and the AR
// still reaches data exchange both ways.
class ControllerLostConnect : public ControllerSnmpManager {
protected:
    ControllerLostConnect() { m_dropConnects = 1; }
};
TEST_F(ControllerLostConnect, RepeatedConnectReachesDataExchange)
{
    Run(9000);
    ASSERT_GE(m_wire->connects.size(), 2u);
    EXPECT_NEAR(m_wire->connects[1] - m_wire->connects[0], 2.0, 0.1);
    EXPECT_GE(m_wire->cyclic[0], 1000u);
    EXPECT_GE(m_wire->cyclic[1], 1000u);
}

// No Connect ever arrives: three repeats 2 s apart, then the AR is released at 10 s and the device
// is looked for again with a new Identify.
class ControllerConnectNeverAnswered : public ControllerSnmpManager {
protected:
    ControllerConnectNeverAnswered() { m_dropConnects = 1000; }
};
TEST_F(ControllerConnectNeverAnswered, ReleasedAfterTenSecondsThenIdentify)
{
    Run(18000);
    const std::vector<double>& c = m_wire->connects;
    ASSERT_GE(c.size(), 4u);
    for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(c[k] - c[0], 2.0 * double(k), 0.1) << k;
    if (c.size() > 4) {
        EXPECT_GE(c[4] - c[0], 9.5);
    }
    double again = 0;
    for (double t : m_wire->identifies)
        if (t > c[0]) {
            again = t;
            break;
        }
    EXPECT_GE(again - c[0], 9.5) << m_wire->identifies.size() << " Identify, first Connect at " << c[0];
    EXPECT_LE(again - c[0], 13.0);
    EXPECT_EQ(m_wire->cyclic[0], 0u);
}

// The device's frames lost for 50 ms: the controller's watchdog ends the AR (ERR to the device, which
// releases its side). 100 ms later, within the pause before the next Connect, a cyclic frame of the old
// AR arrives after all. It is no frame of a running AR: nothing is logged for it, and when the next AR
// reaches data exchange its start is logged with its name.
TEST_F(ControllerSnmpManager, LateFrameOfAReleasedArStartsNothing)
{
    ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= 500; }, 20000000));
    const std::string started = "Process of AR \"orbalix-device\" has started.";
    ASSERT_EQ(LogLines(started), 1u);
    ASSERT_FALSE(m_wire->lastDeviceFrame.empty());
    std::vector<uint8_t> late = m_wire->lastDeviceFrame;
    const double t = Now();
    const size_t connects = m_wire->connects.size();
    m_wire->muteDevice[0] = t;
    m_wire->muteDevice[1] = t + 0.05;
    Run(100);
    ASSERT_EQ(m_wire->connects.size(), connects) << "connected again before the late frame";
    // The cycle counter moved on, the data status still says run and valid.
    const size_t at = late.size() - 4;
    StoreBe16(&late[at], uint16_t(LoadBe16(&late[at]) + 3200));
    m_comps[0].adapters[0]->Inject(late.data(), late.size());
    Run(20);
    EXPECT_EQ(LogLines("Process of AR \"\""), 0u);
    EXPECT_EQ(LogLines(started), 1u);
    ASSERT_TRUE(Until([&] { return LogLines(started) == 2; }, 15000000)) << "the next AR's start was not logged";
    EXPECT_EQ(m_wire->connects.size(), connects + 1);
    EXPECT_GE(m_wire->connects[connects] - t, 0.5);
    EXPECT_EQ(LogLines("Process of AR \"\""), 0u);
}

// The device restarts: down for a second, back without an IP address. The controller's watchdog ends
// the AR, and the controller looks for the device again (Identify by name) instead of connecting to the
// old address: no Connect goes out while the device is down. Once it is back, the next Identify finds
// it, the controller addresses it again (DCP Set) and connects once.
class ControllerDeviceRestart : public ControllerSnmpManager {
protected:
    ControllerDeviceRestart() { m_deviceWithoutAddress = true; }
};
TEST_F(ControllerDeviceRestart, WithoutItsAddressItIsFoundAndAddressedAgain)
{
    ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= 500; }, 20000000));
    host::RunComponent& device = m_comps[1];
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
        ASSERT_TRUE(host::StepComponentState(*m_runtime, device, state));
    ASSERT_EQ(device.object->Release(), 0u);
    device.object = nullptr;
    device.state = QV_STATE_INIT;
    const size_t connects = m_wire->connects.size();
    const size_t identifies = m_wire->identifies.size();
    Run(4000);
    EXPECT_EQ(m_wire->connects.size(), connects) << "a Connect to the device that is down";
    EXPECT_GT(m_wire->identifies.size(), identifies) << "the device was not looked for";
    ASSERT_TRUE(host::ConfigureComponent(*m_runtime, device, {}));
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP}) ASSERT_TRUE(host::StepComponentState(*m_runtime, device, state));
    const double back = Now();
    const uint64_t cyclic = m_wire->cyclic[1];
    const size_t sets = m_wire->dcpSets.size();
    ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= cyclic + 500; }, 20000000)) << "no data exchange again";
    // 500 good frames take 0.5 s of the time: the rest is the Identify round it was found in, its ARP
    // probe and the Set.
    const double exchanging = Now() - 0.5;
    EXPECT_LE(exchanging - back, 9.0);
    std::printf("data exchange again %.2f s after the device's return\n", exchanging - back);
    EXPECT_GT(m_wire->dcpSets.size(), sets) << "the device was not addressed again";
    EXPECT_EQ(m_wire->connects.size(), connects + 1);
}

// The host's device start-up through 0xF828: the supervisor finds the device by its MAC (DCP Get),
// takes its address, reads I&M0 of slot 0 subslot 1 implicitly, and the 0xF828 read answers that
// record; the read also ends the sequence, so a second read finds nothing.
TEST_F(ControllerSnmpManager, DeviceStartupReadsTheRecord)
{
    // The device's AR in data exchange first: the start-up runs beside it.
    Run(5000);
    ASSERT_GT(m_wire->cyclic[1], 0u);
    const Bytes request = StartupRequest();
    const HuxAddr to = ControllerAddress();
    host::ZemAnswer w = m_zem->Write(to, 0xF828, 0, request);
    ASSERT_TRUE(w.received);
    ASSERT_EQ(w.result, 0u);
    const uint64_t cyclicBefore = m_wire->cyclic[1];
    // A second request while the first runs is refused.
    EXPECT_EQ(m_zem->Write(to, 0xF828, 0, request).result, 0x708u);
    Run(4000);
    ExpectStartupRecord();
    EXPECT_EQ(m_wire->implicitReads, 1u);
    Run(4000);
    EXPECT_EQ(m_zem->Read(to, 0xF828, 0, 1024).result, 0x723u);
    // The device's AR ran on beside it (a frame a millisecond), and a new start-up is taken.
    EXPECT_GE(m_wire->cyclic[1] - cyclicBefore, 7900u);
    EXPECT_EQ(m_zem->Write(to, 0xF828, 0, request).result, 0u);
    Run(4000);
    EXPECT_EQ(m_zem->Read(to, 0xF828, 0, 1024).result, 0u);
    EXPECT_EQ(m_wire->implicitReads, 2u);
}

// An MRP manager port in the controller's configuration of its device: while the AR is in data
// exchange, every 3 s the controller reads the interface's ring state (0x8050) and then the port's
// state (0x802A). The device answers the port read; it has no MRP, so it refuses the ring read.
class ControllerPdevReadBack : public ControllerSnmpManager {
protected:
    ControllerPdevReadBack() { m_pdevManager = true; }
};
TEST_F(ControllerPdevReadBack, ReadsRingAndPortEveryThreeSeconds)
{
    Run(12000);
    ASSERT_GE(m_wire->cyclic[1], 1000u) << "no data exchange";
    std::vector<double> ring, port;
    for (const auto& [t, index] : m_wire->reads) (index == 0x8050 ? ring : port).push_back(t);
    ASSERT_GE(ring.size(), 2u);
    for (size_t k = 1; k < ring.size(); ++k) EXPECT_NEAR(ring[k] - ring[k - 1], 3.0, 0.1) << k;
    // One port read after each ring read, every read answered.
    EXPECT_EQ(port.size(), ring.size());
    ASSERT_EQ(m_wire->answers.size(), m_wire->reads.size());
    for (const auto& [index, status] : m_wire->answers) EXPECT_EQ(status == 0, index == 0x802A) << std::hex << index;
}

// Both sides allow RSI: the start-up reaches the device by its MAC alone and reads over RSI, so no
// implicit read goes out over UDP, and the 0xF828 read still answers the record.
class ControllerRsiStartup : public ControllerSnmpManager {
protected:
    ControllerRsiStartup() { m_scenarioFile = "controller_rsi.json"; }
};
TEST_F(ControllerRsiStartup, ReadsTheRecordOverRsi)
{
    const HuxAddr to = ControllerAddress();
    ASSERT_EQ(m_zem->Write(to, 0xF828, 0, StartupRequest()).result, 0u);
    Run(3000);
    ExpectStartupRecord();
    EXPECT_EQ(m_wire->implicitReads, 0u);
    // The initiator is free again: a second start-up reads once more.
    Run(1000);
    ASSERT_EQ(m_zem->Write(to, 0xF828, 0, StartupRequest()).result, 0u);
    Run(3000);
    EXPECT_EQ(m_zem->Read(to, 0xF828, 0, 1024).result, 0u);
}

// Ten device stations, each played by a device component of its own: the controller sends at most
// four Connect requests in one cycle, and every device reaches data exchange.
class ControllerTenDevices : public ControllerSnmpManager {
protected:
    ControllerTenDevices() { m_devices = 10; }
};
TEST_F(ControllerTenDevices, AtMostFourConnectsPerCycleAndAllExchangeData)
{
    Run(12000);
    uint32_t connects = 0, busiest = 0;
    for (const auto& [cycle, n] : m_wire->connectsPerCycle) {
        connects += n;
        busiest = std::max(busiest, n);
        EXPECT_LE(n, 4u) << "cycle " << cycle;
    }
    EXPECT_GE(connects, m_devices);
    std::printf("  %u Connects, at most %u in one cycle\n", connects, busiest);
    for (uint32_t i = 0; i < m_devices; ++i)
        EXPECT_GE(m_wire->cyclicFrom[uint16_t(1 + i)], 1000u) << "device " << i + 1 << " exchanges no data";
}

// The device's cyclic frames lost for 100 ms: the controller aborts the AR and looks for the device
// again (Identify by name, ARP probe of its address) before it connects with a new call, which the
// device takes; both sides are back in data exchange. The Connect comes no earlier than the abort time
// (an earlier one would name the call the device dropped and be refused).
TEST_F(ControllerSnmpManager, AbortedArConnectsAgainOnceTheDeviceIsFoundAgain)
{
    Run(6000);
    ASSERT_GE(m_wire->cyclic[1], 1000u);
    const double t = double(m_runtime->Clock().NowNs()) / 1e9;
    const size_t connects = m_wire->connects.size();
    const size_t answers = m_wire->connectAnswers.size();
    const size_t identifies = m_wire->identifies.size();
    m_wire->muteDevice[0] = t;
    m_wire->muteDevice[1] = t + 0.1;
    ASSERT_TRUE(Until([&] { return m_wire->connects.size() > connects; }, 15000000)) << "no Connect again";
    Run(1000);
    EXPECT_TRUE(m_wire->refusals.empty()) << std::hex << m_wire->refusals[0].second << " at "
                                          << m_wire->refusals[0].first - t;
    ASSERT_EQ(m_wire->connects.size(), connects + 1);
    ASSERT_GT(m_wire->identifies.size(), identifies) << "the device was not looked for again";
    const double identify = m_wire->identifies[identifies];
    EXPECT_GT(identify, t);
    EXPECT_GT(m_wire->connects[connects], identify);
    EXPECT_GE(m_wire->connects[connects] - t, 0.5);
    ASSERT_EQ(m_wire->connectAnswers.size(), answers + 1);
    EXPECT_EQ(m_wire->connectAnswers[answers].second, 0u);
    const uint64_t cyclic[2] = {m_wire->cyclic[0], m_wire->cyclic[1]};
    Run(1000);
    EXPECT_GE(m_wire->cyclic[0] - cyclic[0], 900u);
    EXPECT_GE(m_wire->cyclic[1] - cyclic[1], 900u);
}

// The host's Release (0xF844) takes the device station out of the name assignment: it is not looked
// for or connected again until the host starts its assignment again (0xF843). So also when the device
// never answers the Release: the controller gives it up after 3 s as the end of the Release, not as a
// failed establishment.
TEST_F(ControllerSnmpManager, HostReleaseKeepsTheStationDownUntilItsAssignmentRestarts)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "Release answered" : "Release lost");
        const uint64_t before = m_wire->cyclic[1];
        ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= before + 1000; }, 15000000)) << "no data exchange";
        HuxAddr to = ControllerAddress();
        to.port = host::StationPort(*m_comps[0].scenario, 1);
        const size_t connects = m_wire->connects.size();
        m_wire->dropReleases = !answered;
        ASSERT_EQ(m_zem->Write(to, 0xF844, 0, {}).result, 0u);
        Run(3500);
        const size_t identifies = m_wire->identifies.size();
        const uint64_t cyclic[2] = {m_wire->cyclic[0], m_wire->cyclic[1]};
        Run(8000);
        EXPECT_EQ(m_wire->connects.size(), connects);
        EXPECT_EQ(m_wire->identifies.size(), identifies);
        EXPECT_EQ(m_wire->cyclic[0], cyclic[0]) << "output frames after the Release";
        EXPECT_EQ(LogLines("Fehler bei Verbindungsaufbau"), 0u);
        m_wire->dropReleases = false;
        ASSERT_EQ(m_zem->Write(to, 0xF843, 0, {}).result, 0u);
        ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= cyclic[1] + 500; }, 15000000)) << "no data exchange again";
        EXPECT_GT(m_wire->identifies.size(), identifies);
        EXPECT_EQ(m_wire->connects.size(), connects + 1);
    }
}

}  // namespace

}  // namespace controller_snmp_manager_test
