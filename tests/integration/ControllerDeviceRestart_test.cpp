// The controller of examples/controller.json against the module's own device in virtual time, when the
// device goes away: a cyclic frame of the released AR that arrives late, between the abort and the next
// Connect, starts nothing (the next AR's start is reported, with its name); and a device that restarts
// without its IP address (it came back at 0.0.0.0) is found by DCP while its Connect goes unanswered,
// addressed again and connected within seconds, not after the Connect's 10-s timeout. Every frame of
// the wire passes pcap-lint and the module leaves nothing allocated.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include "framework/ByteOrder.h"
#include "sim/MemoryView.h"
#include "tests/integration/ControllerDevices.h"
#include "tests/integration/PnControllerScript.h"

namespace {

// The wire as CWatchedWire watches it, keeping the device's last cyclic frame and the DCP Set requests
// of the controller (their times).
class CRestartWire : public CWatchedWire {
public:
    using CWatchedWire::CWatchedWire;
    void CarryAt(sim::CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs) override
    {
        const bool fromController = frame.size() > 12 && frame[11] == 0 && frame[10] == 0 && frame[9] == 0x10;
        size_t at = 12;
        if (frame.size() > 16 && LoadBe16(&frame[12]) == 0x8100) at = 16;
        if (frame.size() > at + 4 && LoadBe16(&frame[at]) == 0x8892) {
            const uint16_t frameId = LoadBe16(&frame[at + 2]);
            if (!fromController && frameId >= 0x8000 && frameId < 0xFC00) lastDeviceFrame = frame;
            // DCP Set (FrameID 0xFEFD, service 4, request).
            if (fromController && frameId == 0xFEFD && frame.size() > at + 6 && frame[at + 4] == 4 &&
                frame[at + 5] == 0)
                dcpSets.push_back(double(departNs) / 1e9);
        }
        CWatchedWire::CarryAt(from, frame, departNs);
    }
    std::vector<uint8_t> lastDeviceFrame;
    std::vector<double> dcpSets;
};

class ControllerDeviceRestart : public ::testing::Test {
protected:
    void Start(bool deviceWithoutAddress)
    {
        std::string error;
        ASSERT_TRUE(host::LoadScenarioFile(KOLVARIS_SOURCE_DIR "/examples/controller.json", m_scenario, error)) << error;
        m_scenario.components[0].zem.clear();
        // The device takes its address from the controller's DCP Set (not persisted): after a restart it
        // has none.
        if (deviceWithoutAddress) m_scenario.components[1].stationBlock.stations[0].ip = {};
        m_liveBefore = sim::LiveAllocations();
        sim::RuntimeOptions o;
        o.echo = nullptr;
        m_runtime = std::make_unique<sim::CSimRuntime>(o);
        m_runtime->Driver().SetCycleTimeUs(m_scenario.components[0].cycleUs);
        m_wire = std::make_unique<CRestartWire>(m_runtime->Clock());
        m_capture = ::testing::TempDir() + "/controller_restart_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(m_wire->OpenTap(m_capture));
        ASSERT_TRUE(StartComponents(*m_runtime, *m_wire, m_module, m_scenario, {}, m_comps, error)) << error;
        // Named, addressed, connected, in data exchange.
        ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= 500; }, 20000000));
    }

    void TearDown() override
    {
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

    bool Until(const std::function<bool()>& done, uint64_t maxUs) { return m_runtime->Driver().RunUntil(done, maxUs); }
    void Run(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i) m_runtime->Driver().StepCycle();
    }
    double Now() const { return double(m_runtime->Clock().NowNs()) / 1e9; }
    size_t LogLines(const std::string& text) const
    {
        const auto lines = m_runtime->Logger().Lines();
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    host::Scenario m_scenario;
    std::unique_ptr<sim::CSimRuntime> m_runtime;
    std::unique_ptr<CRestartWire> m_wire;
    std::unique_ptr<sim::CSimModule> m_module;
    std::vector<host::RunComponent> m_comps;
    std::string m_capture;
    uint64_t m_liveBefore = 0;
};

// The device's frames lost for 50 ms: the controller's watchdog ends the AR (ERR to the device, which
// releases its side). 100 ms later, within the pause before the next Connect, a cyclic frame of the old
// AR arrives after all. It is no frame of a running AR: nothing is logged for it, and when the next AR
// reaches data exchange its start is logged with its name.
TEST_F(ControllerDeviceRestart, LateFrameOfAReleasedArStartsNothing)
{
    Start(false);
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
    ASSERT_TRUE(Until([&] { return LogLines(started) == 2; }, 3000000)) << "the next AR's start was not logged";
    EXPECT_EQ(m_wire->connects.size(), connects + 1);
    EXPECT_GE(m_wire->connects[connects] - t, 0.5);
    EXPECT_EQ(LogLines("Process of AR \"\""), 0u);
}

// The device restarts: down for a second, back without an IP address. The controller's watchdog ends
// the AR and it connects again after the pause; that Connect goes to the old address unanswered. A
// second later the controller asks the device for its address by DCP Get, finds 0.0.0.0, gives the
// Connect up, names and addresses the device again (DCP Set) and connects: data exchange within 6 s of
// the device's return, where the Connect's timeout alone took 10 s before the device was even looked for.
TEST_F(ControllerDeviceRestart, RestartedDeviceWithoutItsAddressIsConnectedAgainSoon)
{
    Start(true);
    host::RunComponent& device = m_comps[1];
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
        ASSERT_TRUE(host::StepComponentState(*m_runtime, device, state));
    ASSERT_EQ(device.object->Release(), 0u);
    device.object = nullptr;
    device.state = QV_STATE_INIT;
    const size_t connects = m_wire->connects.size();
    Run(1000);
    ASSERT_TRUE(host::ConfigureComponent(*m_runtime, device, {}));
    for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_OP}) ASSERT_TRUE(host::StepComponentState(*m_runtime, device, state));
    const double back = Now();
    const uint64_t cyclic = m_wire->cyclic[1];
    const size_t sets = m_wire->dcpSets.size();
    ASSERT_TRUE(Until([&] { return m_wire->cyclic[1] >= cyclic + 500; }, 15000000)) << "no data exchange again";
    // 500 good frames take 0.5 s of the time.
    const double exchanging = Now() - 0.5;
    EXPECT_LE(exchanging - back, 6.0);
    std::printf("data exchange again %.2f s after the device's return\n", exchanging - back);
    EXPECT_EQ(LogLines("Device \"orbalix-device\" answers with IP address 0.0.0.0"), 1u);
    EXPECT_GT(m_wire->dcpSets.size(), sets) << "the device was not addressed again";
    // The Connect to the old address, then the one that reached the device.
    ASSERT_GE(m_wire->connects.size(), connects + 2);
    EXPECT_LE(m_wire->connects.back() - back, 5.5);
}

}  // namespace
