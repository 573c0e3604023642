// The device module's AR life cycle against a scripted controller on the simulated wire, in virtual
// time: Connect, PrmEnd, ApplicationReady answered, cyclic data, Release; a wrong submodule answered
// with a ModuleDiffBlock; outputs that stop until the watchdog ends the AR with an RTA-ERR. The device is
// the peer test's scenario, configured as orbalix-host does it; every frame of the wire is captured
// and must pass pcap-lint, and the module must leave nothing allocated.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "platform/PnStationAccess.h"
#include "sim/DataArea.h"
#include "sim/EtherCatSlave.h"
#include "sim/MemoryView.h"
#include "sim/ModuleLoader.h"
#include "sim/Runtime.h"
#include "sim/SimWire.h"
#include "tests/integration/PnControllerScript.h"
#include "tests/sim/SimReceiver.h"
#include "tests/support/QuietRuntime.h"
#include "tests/support/TestPaths.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/Scenario.h"
#include "tools/host/ScenarioZemClient.h"

// Its own namespace: the folder's sources may be compiled together.
namespace device_ar_lifecycle_test {

namespace {

using namespace pnscript;

const Mac kControllerMac = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x01};
const Ipv4 kControllerIp = {192, 168, 0, 1};

std::string Hex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (uint8_t x : b) std::snprintf(buf, sizeof buf, "%02X ", x), s += buf;
    return s;
}

struct InputFrame {
    uint64_t atUs;
    uint16_t counter;
    uint8_t dataStatus;
    uint8_t transferStatus;
    Bytes sdu;
};

struct RtaErr {
    uint64_t atUs;
    uint16_t frameId;
    uint16_t dst;
    Bytes status;
};

class DeviceArLifecycle : public ::testing::Test {
protected:
    virtual std::string ScenarioPath() const { return testpaths::SourceDir() + "/tests/peer/device_io.json"; }
    virtual void Adjust(host::ComponentScenario&) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(host::LoadScenarioFile(ScenarioPath(), m_scenario, error)) << error;
        ASSERT_EQ(m_scenario.components.size(), 1u);
        Adjust(m_scenario.components[0]);
        const host::ComponentScenario& c = m_scenario.components[0];
        ASSERT_FALSE(c.stationBlock.stations.empty());
        m_liveBefore = sim::LiveAllocations();
        m_runtime = std::make_unique<sim::CSimRuntime>(pnsupport::QuietRuntime());
        m_runtime->Driver().SetCycleTimeUs(c.cycleUs);
        m_wire = std::make_unique<sim::CSimWire>(m_runtime->Clock());
        m_capture = ::testing::TempDir() + "/device_ar_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(m_wire->OpenTap(m_capture));

        sim::CSimAdapter::Options options;
        options.link = {c.ports.empty() ? 100u : c.ports[0].speedMbps, true};
        options.capabilities = c.ports.empty() ? 0 : c.ports[0].capabilities;
        auto& adapter = m_runtime->Io().AddAdapter(c.stationBlock.stations[0].mac, options);
        m_wire->Attach(adapter);
        m_rc.scenario = &c;
        m_rc.adapterIds.push_back(m_runtime->Io().AdapterId(m_runtime->Io().AdapterCount() - 1));
        // The hardware's areas, as orbalix-host gives them: the LED area and the hardware id.
        if (c.led) {
            m_rc.ledAreaId = host::kLedAreaBase;
            m_rc.ledArea = &m_runtime->Io().AddLedArea(m_rc.ledAreaId, c.led->addressSwitch);
            m_rc.hardwareIdAreaId = host::kHardwareIdAreaBase;
            auto& id = m_runtime->Io().AddDataArea(m_rc.hardwareIdAreaId, {host::kHardwareIdAreaSize});
            StoreLe32(id.Area(0) + host::kHardwareIdWord, c.led->hardwareId);
        }
        m_peer = std::make_unique<sim::CSimAdapter>(m_runtime->Clock(), kControllerMac);
        m_wire->Attach(*m_peer);
        m_peer->AttachReceiver(&m_rx, nullptr);

        m_module = std::make_unique<sim::CSimModule>(m_runtime->ObjectServer());
        ASSERT_EQ(m_module->Load(testpaths::ModulePath().c_str()), 0u) << m_module->Error();
        // The scenario's EtherCAT slaves and terminals, as orbalix-host runs them.
        m_etherCat = std::make_unique<host::CEtherCatSlaveRun>(*m_runtime, std::vector<host::RunComponent>{m_rc});
        ASSERT_TRUE(host::ConfigureComponent(*m_runtime, m_rc, {}));
        ASSERT_TRUE(host::StepComponentState(*m_runtime, m_rc, QV_STATE_SAFEOP));
        ASSERT_TRUE(host::StepComponentState(*m_runtime, m_rc, QV_STATE_OP));
        m_script.emplace(DeviceModel::FromStation(c.stationBlock.stations[0]), kControllerMac, kControllerIp, Timing{});
        // The device settles (link, DCP, LLDP) before the controller starts.
        Run(200);
    }

    void TearDown() override
    {
        if (m_rc.object) {
            for (int32_t state : {QV_STATE_SAFEOP, QV_STATE_PREOP, QV_STATE_INIT})
                if (m_rc.state > state) {
                    EXPECT_TRUE(host::StepComponentState(*m_runtime, m_rc, state));
                }
            EXPECT_EQ(m_rc.object->Release(), 0u);
            m_rc.object = nullptr;
        }
        if (m_peer) m_peer->DetachReceiver(&m_rx);
        if (m_wire) m_wire->CloseTap();
        m_etherCat.reset();
        if (m_module) m_module->Unload();
        m_module.reset();
        m_peer.reset();
        m_wire.reset();
        if (HasFailure() && m_runtime) {
            for (const auto& line : m_runtime->Logger().Lines()) std::printf("  log: %s\n", line.c_str());
        }
        m_runtime.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_liveBefore) << "the module left allocations behind";
        if (!m_capture.empty() && std::filesystem::exists(m_capture)) {
            bool skipped = false;
            std::string report = LintCapture(m_capture, &skipped);
            EXPECT_EQ(report, "") << m_capture;
            if (!HasFailure()) std::filesystem::remove(m_capture);
        }
    }

    uint64_t NowUs() const { return m_runtime->Clock().NowNs() / 1000; }

    void Send(const Bytes& frame) { ASSERT_EQ(simtest::Send(*m_peer, frame), 0u); }
    void SendOutput()
    {
        m_lastOutput = m_script->Output();
        Send(m_lastOutput);
    }

    // Cycles of the runtime; between them the controller takes in what arrived and sends its outputs
    // on the IOCR's grid.
    void Run(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i) {
            m_runtime->Driver().StepCycle();
            m_peer->PollReceive(&m_rx);
            for (auto& f : m_rx.frames) Take(f.bytes);
            m_rx.frames.clear();
            if (m_sending && ++m_sinceOutput >= m_script->Times().CycleUs() / 1000) {
                m_sinceOutput = 0;
                SendOutput();
            }
        }
    }

    bool RunUntil(const std::function<bool()>& done, uint32_t maxCycles)
    {
        for (uint32_t i = 0; i < maxCycles && !done(); ++i) Run(1);
        return done();
    }

    void Take(const Bytes& frame)
    {
        RtFrame rt;
        if (ParseRtFrame(frame, rt)) {
            if (rt.frameId == kInputFrameId) {
                EXPECT_EQ(rt.src, m_script->Device().mac);
                EXPECT_EQ(rt.dst, kControllerMac);
                const size_t n = m_script->Device().inLength;
                EXPECT_EQ(rt.pdu.size(), n + 4) << "input frame length";
                if (rt.pdu.size() < n + 4) return;
                m_inputs.push_back({NowUs(), LoadBe16(&rt.pdu[n]), rt.pdu[n + 2], rt.pdu[n + 3],
                                    Bytes(rt.pdu.begin(), rt.pdu.begin() + long(n))});
            } else if ((rt.frameId == 0xFC01 || rt.frameId == 0xFE01) && rt.pdu.size() >= 12) {
                TakeRta(rt);
            } else if (rt.frameId >= 0xFF40 && rt.frameId <= 0xFF43) {
                m_ptcp.push_back(rt);
            }
            return;
        }
        RpcPdu pdu;
        std::string why;
        if (!ParseRpcFrame(frame, pdu, why)) {
            // Only what comes to the controller's RPC port must be sound here; LLDP, ARP and the like
            // are not this test's.
            if (pdu.dstPort == kPnioUdpPort) ADD_FAILURE() << "RPC datagram of the device: " << why;
            else m_other.push_back(frame);
            return;
        }
        if (pdu.ptype == 2 && pdu.activity == m_script->Activity()) {
            m_script->LearnBoot(pdu.boot);
            m_responses.push_back(pdu);
        } else if (pdu.ptype == 0) {
            ServeRequest(pdu);
        } else if (pdu.ptype == 3 || pdu.ptype == 6) {
            ADD_FAILURE() << "the device answered call " << pdu.seq << " with packet type " << int(pdu.ptype)
                          << ", status " << Hex(pdu.body);
        }
    }

    void TakeRta(const RtFrame& rt)
    {
        const uint16_t dst = LoadBe16(&rt.pdu[0]), src = LoadBe16(&rt.pdu[2]);
        const uint8_t type = rt.pdu[4] & 0x0F;
        const uint16_t seq = LoadBe16(&rt.pdu[6]), len = LoadBe16(&rt.pdu[10]);
        ASSERT_LE(12u + len, rt.pdu.size()) << "RTA VarPartLen beyond the frame";
        Bytes var(rt.pdu.begin() + 12, rt.pdu.begin() + 12 + len);
        if (type == 4) {
            m_errs.push_back({NowUs(), rt.frameId, dst, var});
        } else if (type == 1) {
            // An alarm: acknowledged on the transport and as an alarm, as a controller must.
            ++m_alarms;
            m_notifications.push_back(var);
            m_alarmFrameIds.push_back(rt.frameId);
            Send(m_script->RtaAck(rt.frameId, src, seq));
            Bytes ack = m_script->AlarmAck(rt.frameId, src, var);
            if (!ack.empty()) Send(ack);
        }
    }

    // The device's ApplicationReady: this side is the RPC server for it.
    void ServeRequest(const RpcPdu& pdu)
    {
        EXPECT_EQ(UuidText(pdu.iface), "dea00002-6c97-11d1-8271-00a02442df7d");
        EXPECT_EQ(pdu.object, CControllerScript::InitiatorObject()) << "not the CMInitiatorObjectUUID";
        EXPECT_EQ(pdu.opnum, 4);
        std::vector<Block> blocks;
        Bytes args = pdu.Args();
        ASSERT_TRUE(ParseBlocks(args.data(), args.size(), blocks)) << Hex(args);
        ASSERT_FALSE(blocks.empty());
        ASSERT_TRUE(blocks[0].type == 0x0112 || blocks[0].type == 0x0113) << blocks[0].type;
        ASSERT_EQ(blocks[0].whole.size(), 32u);
        if (blocks[0].type == 0x0113) ++m_plugReady;
        EXPECT_EQ(Bytes(blocks[0].body.begin() + 2, blocks[0].body.begin() + 18),
                  Bytes(m_script->Ar().begin(), m_script->Ar().end()));
        EXPECT_EQ(LoadBe16(&blocks[0].body[18]), m_script->Session());
        EXPECT_EQ(LoadBe16(&blocks[0].body[22]), 0x0002) << "ControlCommand ApplicationReady";
        m_appReadyUs.push_back(NowUs());
        Send(m_script->AnswerControl(pdu, blocks[0]));
    }

    // One call: the request goes out, the runtime runs until the answer with its sequence number came.
    std::optional<RpcPdu> Call(const Bytes& request, uint32_t maxCycles = 1000)
    {
        const uint32_t seq = m_script->LastSeq();
        Send(request);
        auto answered = [&] {
            for (const auto& r : m_responses)
                if (r.seq == seq) return true;
            return false;
        };
        if (!RunUntil(answered, maxCycles)) return std::nullopt;
        for (auto it = m_responses.begin(); it != m_responses.end(); ++it)
            if (it->seq == seq) {
                RpcPdu r = *it;
                m_responses.erase(it);
                return r;
            }
        return std::nullopt;
    }

    // Connect and its checks; answers the response blocks (empty when a check failed).
    std::vector<Block> Connect(const SubmoduleModel* wrong = nullptr)
    {
        auto r = Call(m_script->Connect(wrong));
        if (!r) {
            ADD_FAILURE() << "no answer to Connect";
            return {};
        }
        EXPECT_EQ(r->Ndr(0), 0u) << "Connect PNIO status";
        EXPECT_EQ(r->object, m_script->Device().ObjectUuid());
        Bytes args = r->Args();
        std::vector<Block> blocks;
        if (!ParseBlocks(args.data(), args.size(), blocks)) {
            ADD_FAILURE() << "Connect answer blocks: " << Hex(args);
            return {};
        }
        int ar = 0, alarm = 0;
        bool input = false, output = false;
        for (const auto& b : blocks) {
            if (b.type == 0x8101) {
                ++ar;
                EXPECT_EQ(b.whole.size(), 34u);
                EXPECT_EQ(LoadBe16(&b.body[0]), 1);
                EXPECT_EQ(Bytes(b.body.begin() + 2, b.body.begin() + 18),
                          Bytes(m_script->Ar().begin(), m_script->Ar().end()));
                EXPECT_EQ(LoadBe16(&b.body[18]), m_script->Session());
                EXPECT_EQ(Bytes(b.body.begin() + 20, b.body.begin() + 26),
                          Bytes(m_script->Device().mac.begin(), m_script->Device().mac.end()));
                EXPECT_EQ(LoadBe16(&b.body[26]), 0x8892);
            } else if (b.type == 0x8102 && b.whole.size() == 12) {
                const uint16_t type = LoadBe16(&b.body[0]), ref = LoadBe16(&b.body[2]), fid = LoadBe16(&b.body[4]);
                if (type == 1) {
                    input = true;
                    EXPECT_EQ(ref, 1);
                    EXPECT_EQ(fid, kInputFrameId);
                } else if (type == 2) {
                    output = true;
                    EXPECT_EQ(ref, 2);
                    EXPECT_TRUE(fid >= 0xC000 && fid <= 0xF7FF && fid != kInputFrameId) << fid;
                    m_script->SetOutputFrameId(fid);
                }
            } else if (b.type == 0x8103) {
                ++alarm;
                EXPECT_EQ(LoadBe16(&b.body[0]), 1);
                EXPECT_GE(LoadBe16(&b.body[4]), 200);
            }
        }
        EXPECT_EQ(ar, 1);
        EXPECT_TRUE(input && output) << "IOCRBlockRes for both IOCRs";
        EXPECT_EQ(alarm, 1);
        if (::testing::Test::HasFailure()) return {};
        m_sending = true;  // the provider starts with the connect's answer
        m_sinceOutput = 0;
        SendOutput();
        return blocks;
    }

    void Control(const Bytes& request, uint16_t responseType, const char* what)
    {
        auto r = Call(request);
        ASSERT_TRUE(r) << "no answer to " << what;
        EXPECT_EQ(r->Ndr(0), 0u) << what << " PNIO status";
        Bytes args = r->Args();
        std::vector<Block> blocks;
        ASSERT_TRUE(ParseBlocks(args.data(), args.size(), blocks)) << Hex(args);
        ASSERT_EQ(blocks.size(), 1u) << what;
        EXPECT_EQ(blocks[0].type, responseType) << what;
        ASSERT_EQ(blocks[0].whole.size(), 32u) << what;
        EXPECT_EQ(LoadBe16(&blocks[0].body[22]), 0x0008) << what << ": ControlCommand Done";
    }

    // PrmEnd answered and ApplicationReady served; answers the time from PrmEnd to ApplicationReady.
    uint64_t PrmEndAndReady()
    {
        const uint64_t t = NowUs();
        Control(m_script->PrmEnd(), 0x8110, "PrmEnd");
        if (::testing::Test::HasFatalFailure()) return 0;
        EXPECT_TRUE(RunUntil([&] { return !m_appReadyUs.empty(); }, 3000)) << "no ApplicationReady";
        return m_appReadyUs.empty() ? 0 : m_appReadyUs[0] - t;
    }

    // Input frames received in [fromUs, toUs]: every one of them on the IOCR's grid, none missed.
    std::vector<const InputFrame*> CheckGrid(uint64_t fromUs, uint64_t toUs)
    {
        std::vector<const InputFrame*> frames;
        for (const auto& f : m_inputs)
            if (f.atUs >= fromUs && f.atUs <= toUs) frames.push_back(&f);
        const uint32_t cycleUs = m_script->Times().CycleUs();
        EXPECT_GE(frames.size() + 1, (toUs - fromUs) / cycleUs) << "input frames in the window";
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(uint16_t(frames[i]->counter - frames[i - 1]->counter), m_script->Times().CounterStep())
                << "cycle counter at " << frames[i]->atUs << " us";
            EXPECT_EQ(frames[i]->atUs - frames[i - 1]->atUs, cycleUs) << "input frame interval";
        }
        return frames;
    }

    // The provider status of a running device: DataStatus primary, valid, run, no problem; IOPS of
    // every input data object and IOCS for every output good.
    void CheckProviderStatus(const std::vector<const InputFrame*>& frames)
    {
        for (const InputFrame* f : frames) {
            EXPECT_EQ(f->dataStatus & 0x35, 0x35) << "DataStatus at " << f->atUs << " us";
            EXPECT_EQ(f->transferStatus, 0);
            for (const auto& s : m_script->Device().subs) {
                if (s.inData >= 0) {
                    EXPECT_EQ(f->sdu[size_t(s.inData) + s.inLen], 0x80) << "IOPS of slot " << s.slot;
                }
                if (s.inIocs >= 0) {
                    EXPECT_EQ(f->sdu[size_t(s.inIocs)], 0x80) << "IOCS for slot " << s.slot;
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }

    size_t LogLines(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& line : m_runtime->Logger().Lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    host::Scenario m_scenario;
    host::RunComponent m_rc;
    std::unique_ptr<sim::CSimRuntime> m_runtime;
    std::unique_ptr<sim::CSimWire> m_wire;
    std::unique_ptr<sim::CSimModule> m_module;
    std::unique_ptr<sim::CSimAdapter> m_peer;
    std::unique_ptr<host::CEtherCatSlaveRun> m_etherCat;
    simtest::CReceiver m_rx;
    std::optional<CControllerScript> m_script;
    std::string m_capture;
    uint64_t m_liveBefore = 0;

    bool m_sending = false;
    uint32_t m_sinceOutput = 0;
    Bytes m_lastOutput;  // the controller's last output frame
    std::vector<RpcPdu> m_responses;
    std::vector<Bytes> m_other;  // neither RT nor the device's RPC: LLDP, ARP, what terminals sent
    std::vector<RtFrame> m_ptcp;  // PTCP delay frames of the device
    std::vector<InputFrame> m_inputs;
    std::vector<RtaErr> m_errs;
    std::vector<uint64_t> m_appReadyUs;
    uint32_t m_alarms = 0;
    std::vector<Bytes> m_notifications;
    std::vector<uint16_t> m_alarmFrameIds;
    uint32_t m_plugReady = 0;
};

TEST_F(DeviceArLifecycle, ConnectPrmEndReadyDataExchangeRelease)
{
    ASSERT_FALSE(Connect().empty());
    const uint64_t ready = PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    // The device takes its time to answer PrmEnd with ApplicationReady, but not long.
    EXPECT_GE(ready, 150000u);
    EXPECT_LE(ready, 1000000u);
    Run(3 * m_script->Times().CycleUs() / 1000);
    EXPECT_EQ(LogLines("is established"), 1u);
    const uint64_t from = NowUs();
    Run(5000);
    CheckGrid(from, NowUs());
    EXPECT_TRUE(m_errs.empty()) << "RTA-ERR during data exchange: " << Hex(m_errs[0].status);
    EXPECT_EQ(m_alarms, 0u);

    Control(m_script->Release(), 0x8114, "Release");
    const uint64_t released = NowUs();
    // Output frames still on their way after the release are the controller's leftovers: the device
    // neither answers them nor takes them for a new AR.
    Run(500);
    m_sending = false;
    Run(500);
    for (const auto& f : m_inputs) EXPECT_LE(f.atUs, released + 1000) << "input frame after the release";
    EXPECT_EQ(LogLines("is released"), 1u);
    EXPECT_EQ(LogLines("has started"), 1u) << "the device took frames of the released AR for a running one";

    // The released AR is gone: the controller connects again.
    m_script->NextAr();
    ASSERT_FALSE(Connect().empty());
    Control(m_script->Release(), 0x8114, "Release");
}

// A Connect whose input CR names a group address: while the AR lasts, the device's port takes the
// frames sent to that address; the release gives it up again. The DCP Identify group that the other
// Connects name keeps the filter the device's options set for it.
TEST_F(DeviceArLifecycle, MulticastInputCrTakesItsFramesWhileTheArLasts)
{
    const Mac group = {0x03, 0x0E, 0xCF, 0x00, 0x00, 0x2A};
    const sim::MacAddress identify = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    sim::CSimAdapter& adapter = m_runtime->Io().Adapter(0);
    const bool identifyBefore = adapter.IsMulticastAccepted(identify);
    // A cyclic frame of another provider to the group.
    Bytes toGroup(60, 0);
    std::copy(group.begin(), group.end(), toGroup.begin());
    const Mac other = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x07};
    std::copy(other.begin(), other.end(), toGroup.begin() + 6);
    StoreBe16(&toGroup[12], 0x8892);
    StoreBe16(&toGroup[14], 0xC100);
    toGroup[58] = 0x35;
    const auto delivered = [&] {
        const uint64_t dropped = adapter.GetStats().droppedFilter;
        Send(toGroup);
        Run(2);
        return adapter.GetStats().droppedFilter == dropped;
    };
    EXPECT_FALSE(delivered()) << "before the Connect";

    m_script->SetInputMulticast(group);
    ASSERT_FALSE(Connect().empty());
    EXPECT_TRUE(adapter.IsMulticastAccepted(group));
    EXPECT_TRUE(delivered()) << "after the Connect";
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(50);
    EXPECT_TRUE(delivered()) << "in data exchange";
    Control(m_script->Release(), 0x8114, "Release");
    Run(10);
    EXPECT_FALSE(adapter.IsMulticastAccepted(group));
    EXPECT_FALSE(delivered()) << "after the release";
    EXPECT_EQ(adapter.IsMulticastAccepted(identify), identifyBefore);

    // The next AR names the Identify group again: connected and released, it leaves that filter alone.
    m_script->NextAr();
    m_script->SetInputMulticast(identify);
    ASSERT_FALSE(Connect().empty());
    Control(m_script->Release(), 0x8114, "Release");
    Run(10);
    EXPECT_EQ(adapter.IsMulticastAccepted(identify), identifyBefore);
}

// A device configured through its station block (as orbalix-host configures it) has no operating
// mode; its providers still run while the component is in Op.
TEST_F(DeviceArLifecycle, ProviderStatusShowsARunningDevice)
{
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(3 * m_script->Times().CycleUs() / 1000);
    const uint64_t from = NowUs();
    Run(1000);
    CheckProviderStatus(CheckGrid(from, NowUs()));
    Control(m_script->Release(), 0x8114, "Release");
}

// At a reduction ratio of 1 the device wakes later than its watchdog time while the controller's
// outputs come on time: the periods it catches up take them as they came, so the device does not
// take its own late wake-up for a silent controller and the AR stays.
TEST_F(DeviceArLifecycle, LateWakeUpWithOutputsOnTimeKeepsTheAr)
{
    const Timing fast{32, 1, 3};
    m_script.emplace(DeviceModel::FromStation(m_scenario.components[0].stationBlock.stations[0]), kControllerMac,
                     kControllerIp, fast);
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    const uint64_t periodNs = uint64_t(m_runtime->Driver().CycleTimeUs()) * 1000;
    ASSERT_EQ(periodNs, uint64_t(fast.CycleUs()) * 1000);
    Run(20);
    for (uint64_t lateNs : {4 * periodNs + periodNs / 3, 12 * periodNs + periodNs / 2}) {
        // The controller's outputs of the late time leave on the IOCR's grid while the device sleeps.
        const uint64_t now = m_runtime->Clock().NowNs();
        for (uint64_t at = now + periodNs / 4; at < now + lateNs; at += periodNs)
            m_wire->CarryAt(*m_peer, m_script->Output(), at);
        ASSERT_TRUE(m_runtime->Driver().StepLate(lateNs));
        Run(20);
    }
    EXPECT_EQ(m_runtime->Driver().SkippedPeriods(), 0u);
    EXPECT_TRUE(m_errs.empty()) << "RTA-ERR after a late wake-up of the device";
    Control(m_script->Release(), 0x8114, "Release");
}

// A late wake-up of the task driver: the periods it catches up and those it gives up are time the
// consumer must see. Over a window around the wake-up the input frames' cycle counter moves on by the
// time that passed (31.25 us units), and catching up loses no frame.
TEST_F(DeviceArLifecycle, CycleCounterShowsTheTimeOfPeriodsGivenUp)
{
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    const uint32_t cycleUs = m_script->Times().CycleUs();
    const uint64_t periodNs = uint64_t(m_runtime->Driver().CycleTimeUs()) * 1000;
    Run(3 * cycleUs / 1000);
    struct Case {
        const char* name;
        uint64_t lateNs;
        uint64_t skipped;
    };
    for (const Case& c : {Case{"caught up", 5 * periodNs + 500, 0}, Case{"given up", 40 * periodNs + 500, 40},
                          Case{"long stall", 300 * periodNs, 300}}) {
        const size_t first = m_inputs.size();
        const uint64_t skippedBefore = m_runtime->Driver().SkippedPeriods();
        Run(cycleUs / 1000 + 1);
        ASSERT_TRUE(m_runtime->Driver().StepLate(c.lateNs)) << c.name;
        Run(3 * cycleUs / 1000);
        EXPECT_EQ(m_runtime->Driver().SkippedPeriods() - skippedBefore, c.skipped) << c.name;
        ASSERT_GE(m_inputs.size() - first, 4u) << c.name;
        uint64_t units = 0;
        for (size_t i = first + 1; i < m_inputs.size(); ++i)
            units += uint16_t(m_inputs[i].counter - m_inputs[i - 1].counter);
        const uint64_t elapsedUs = m_inputs.back().atUs - m_inputs[first].atUs;
        EXPECT_EQ(units * 31250, elapsedUs * 1000) << c.name;
        // Every frame of the window but the one across the wake-up is one IOCR cycle after the last.
        size_t longer = 0;
        for (size_t i = first + 1; i < m_inputs.size(); ++i)
            longer += uint16_t(m_inputs[i].counter - m_inputs[i - 1].counter) != m_script->Times().CounterStep();
        EXPECT_EQ(longer, c.skipped ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(m_errs.empty()) << "RTA-ERR across the late wake-ups";
    Control(m_script->Release(), 0x8114, "Release");
}

TEST_F(DeviceArLifecycle, WrongSubmoduleIsAnsweredWithModuleDiff)
{
    const SubmoduleModel* wrong = nullptr;
    for (const auto& s : m_script->Device().subs)
        if (!wrong && s.inLen) wrong = &s;
    ASSERT_NE(wrong, nullptr);
    std::vector<Block> blocks = Connect(wrong);
    ASSERT_FALSE(blocks.empty());
    const Block* diff = nullptr;
    for (const auto& b : blocks)
        if (b.type == 0x8104) diff = &b;
    ASSERT_NE(diff, nullptr) << "no ModuleDiffBlock";
    // One API, one module, one submodule: the wrong one, a proper module with a wrong submodule.
    ASSERT_EQ(diff->body.size(), 26u) << Hex(diff->whole);
    const uint8_t* p = diff->body.data();
    EXPECT_EQ(LoadBe16(p), 1);
    EXPECT_EQ(LoadBe32(p + 2), wrong->api);
    EXPECT_EQ(LoadBe16(p + 6), 1);
    EXPECT_EQ(LoadBe16(p + 8), wrong->slot);
    EXPECT_EQ(LoadBe32(p + 10), wrong->moduleIdent);
    EXPECT_EQ(LoadBe16(p + 14), 0x0002) << "ModuleState ProperModule";
    EXPECT_EQ(LoadBe16(p + 16), 1);
    EXPECT_EQ(LoadBe16(p + 18), wrong->subslot);
    const uint32_t ident = LoadBe32(p + 20);
    EXPECT_TRUE(ident == wrong->submoduleIdent || ident == wrong->submoduleIdent + 0x100) << ident;
    const uint16_t state = LoadBe16(p + 24);
    EXPECT_TRUE((state & 0x8000) && ((state >> 11) & 0xF) == 2) << "SubmoduleState " << state;
    Control(m_script->Release(), 0x8114, "Release");
}

// A refused record write says so twice: in the RPC response's PNIO status and in its
// IODWriteResHeader, for a write refused at once (I&M0) and for one the host refuses after a wait (a
// user record that nothing in the host takes).
TEST_F(DeviceArLifecycle, RefusedWriteCarriesItsStatusInTheResHeader)
{
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* name;
        uint16_t slot, subslot, index;
        Bytes data;
    };
    Bytes im1(60, ' ');  // an I&M1 block, which only slot 0 subslot 1 takes
    StoreBe16(&im1[0], 0x0021);
    StoreBe16(&im1[2], 56);
    im1[4] = 1, im1[5] = 0;
    const Case cases[] = {{"I&M1 of an IO submodule, refused at once", 1, 1, 0xAFF1, im1},
                          {"user record, refused by the host", 1, 1, 0x0100, Bytes(8, 0x5A)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Call(m_script->Write(c.slot, c.subslot, c.index, c.data), 3000);
        ASSERT_TRUE(r) << "no answer to the write";
        const Bytes args = r->Args();
        ASSERT_EQ(args.size(), 64u);
        EXPECT_EQ(LoadBe16(&args[0]), 0x8008);
        EXPECT_EQ(LoadBe16(&args[34]), c.index);
        const uint32_t status = r->Ndr(0);
        EXPECT_EQ(status >> 24, 0xDFu) << std::hex << status;
        EXPECT_EQ(LoadBe32(&args[44]), status) << "IODWriteResHeader status " << Hex(Bytes(&args[44], &args[48]));
    }
    Control(m_script->Release(), 0x8114, "Release");
}

TEST_F(DeviceArLifecycle, StoppedOutputsEndTheArWithRtaErr)
{
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(2000);
    ASSERT_TRUE(m_errs.empty());
    m_sending = false;
    const uint64_t stopped = NowUs();
    const uint32_t cycleUs = m_script->Times().CycleUs();
    const uint32_t watchdog = m_script->Times().watchdog;
    ASSERT_TRUE(RunUntil([&] { return !m_errs.empty(); }, (watchdog + 4) * cycleUs / 1000))
        << "no RTA-ERR after the outputs stopped";
    const RtaErr& e = m_errs[0];
    EXPECT_EQ(e.status, (Bytes{0xCF, 0x81, 0xFD, 0x05}));
    EXPECT_EQ(e.dst, kLocalAlarmRef);
    // Not before the watchdog time (less one cycle for the phase), and soon after it.
    EXPECT_GE(e.atUs - stopped, uint64_t(watchdog - 1) * cycleUs);
    EXPECT_LE(e.atUs - stopped, uint64_t(watchdog + 3) * cycleUs);
    Run(1000);
    for (const auto& f : m_inputs) EXPECT_LE(f.atUs, e.atUs + 1000) << "input frame after the abort";
    // One end, logged once with its cause: the device's own watchdog.
    EXPECT_EQ(LogLines("is aborted (device \"orbalix-device\"): watchdog expired, no frames from the controller!"), 1u);
    EXPECT_EQ(LogLines("is released"), 0u);

    // The aborted AR is gone: a new one connects and runs.
    m_script->NextAr();
    m_errs.clear();
    ASSERT_FALSE(Connect().empty());
    m_appReadyUs.clear();
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    const uint64_t from = NowUs() + 3 * cycleUs;
    Run(2000);
    CheckGrid(from, NowUs());
    EXPECT_TRUE(m_errs.empty());
    Control(m_script->Release(), 0x8114, "Release");
}

// Submodule events the host raises through the station's 0xF807 write become alarms the controller
// acknowledges: diagnosis appearing and going, a pull that turns the submodule's IOPS bad and its data to
// zero, and a plug that brings it back after the plug PrmEnd and the device's ApplicationReady for it.
TEST_F(DeviceArLifecycle, HostEventsBecomeAlarms)
{
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(3 * m_script->Times().CycleUs() / 1000);
    const host::ComponentScenario& c = m_scenario.components[0];
    host::CZemClient zem(m_runtime->Router());
    const HuxAddr component = host::ComponentAddress(*m_runtime, c);
    const SubmoduleModel* slot1 = nullptr;
    for (const auto& s : m_script->Device().subs)
        if (s.slot == 1 && s.subslot == 1) slot1 = &s;
    ASSERT_NE(slot1, nullptr);
    ASSERT_GE(slot1->inData, 0);
    auto raise = [&](uint16_t kind) {
        const size_t before = m_notifications.size();
        EXPECT_EQ(zem.Write(component, (1u << 16) | 0xF807, (1u << 16) | kind, {}).result, 0u) << kind;
        EXPECT_TRUE(RunUntil([&] { return m_notifications.size() > before; }, 2000)) << "no alarm for " << kind;
        if (m_notifications.size() <= before) return Bytes{};
        const Bytes& n = m_notifications.back();
        EXPECT_EQ(m_alarmFrameIds.back(), 0xFE01);
        EXPECT_GE(n.size(), 26u);
        if (n.size() < 26) return Bytes{};
        EXPECT_EQ(LoadBe16(&n[0]), 0x0002) << "low-priority notification";
        EXPECT_EQ(LoadBe16(&n[6]), kind) << "AlarmType";
        EXPECT_EQ(LoadBe16(&n[12]), 1);
        EXPECT_EQ(LoadBe16(&n[14]), 1);
        EXPECT_EQ(LoadBe32(&n[16]), slot1->moduleIdent);
        EXPECT_EQ(LoadBe32(&n[20]), slot1->submoduleIdent);
        EXPECT_EQ(LoadBe16(&n[24]) & 0x7FF, before) << "AlarmSpecifier sequence number";
        return n;
    };
    raise(1);
    raise(12);
    // A slot no AR expects is not taken.
    EXPECT_EQ(zem.Write(component, (9u << 16) | 0xF807, (1u << 16) | 1, {}).result, 0x702u);

    raise(3);
    Run(3 * m_script->Times().CycleUs() / 1000);
    ASSERT_FALSE(m_inputs.empty());
    const InputFrame& pulled = m_inputs.back();
    const size_t iops = size_t(slot1->inData) + slot1->inLen;
    EXPECT_EQ(pulled.sdu[iops], 0x40) << "IOPS of the pulled submodule";
    EXPECT_EQ(Bytes(pulled.sdu.begin() + slot1->inData, pulled.sdu.begin() + long(iops)), Bytes(slot1->inLen, 0));

    const Bytes plug = raise(4);
    ASSERT_FALSE(plug.empty());
    Control(m_script->Control(0x0111, 0x0001, 4, LoadBe16(&plug[24]) & 0x7FF), 0x8111, "plug PrmEnd");
    EXPECT_TRUE(RunUntil([&] { return m_plugReady > 0; }, 3000)) << "no ApplicationReady for the plug";
    Run(3 * m_script->Times().CycleUs() / 1000);
    EXPECT_EQ(m_inputs.back().sdu[iops], 0x80) << "IOPS after the plug";
    EXPECT_TRUE(m_errs.empty()) << "RTA-ERR: " << Hex(m_errs[0].status);
    EXPECT_EQ(m_alarms, 4u);
    Control(m_script->Release(), 0x8114, "Release");
}

// Records 0x3000-0x40FE and 0x4800-0x48FE of a submodule are objects of the EtherCAT slave behind it
// (the simulated slave at port 1001 + slot): the read waits for the entry count and the object, a slave
// error comes back in the status, and a slave that never answers ends the read after 500 ms.
TEST_F(DeviceArLifecycle, EtherCatObjectReadsAnswerWithTheSlavesData)
{
    sim::CSimEtherCatSlaves slaves(m_runtime->Router(), host::ComponentAddress(*m_runtime, *m_rc.scenario).netId);
    ASSERT_TRUE(slaves.Start());
    slaves.SetObject(1002, 0x8005, 1, {0x11, 0x22});
    slaves.SetObject(1002, 0x8005, 2, {0x33});
    slaves.SetObject(1002, 0xF801, 1, {0xA1, 0xA2, 0xA3, 0xA4});
    slaves.SetObjectError(1002, 0x8006, 0x06020000);
    slaves.SetSilent(1003, true);
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* name;
        uint16_t slot, index;
        uint32_t length;
        uint32_t status;
        Bytes data;
    };
    const Case cases[] = {
        {"0x3005 reads object 0x8005 from subindex 1", 1, 0x3005, 100, 0, {0x11, 0x22, 0x33}},
        {"cut to RecordDataLength", 1, 0x3005, 2, 0, {0x11, 0x22}},
        {"0x4801 reads object 0xF801", 1, 0x4801, 100, 0, {0xA1, 0xA2, 0xA3, 0xA4}},
        {"the slave's SDO abort", 1, 0x3006, 100, 0xDE800602, {}},
        {"no such object", 1, 0x3007, 100, 0xDE80A00C, {}},
        {"a silent slave", 2, 0x3000, 100, 0xDE80A000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t = NowUs();
        auto r = Call(m_script->Read(c.slot, 1, c.index, c.length), 3000);
        ASSERT_TRUE(r) << "no answer to the read";
        const Bytes args = r->Args();
        ASSERT_GE(args.size(), 64u);
        EXPECT_EQ(LoadBe16(&args[0]), 0x8009);
        EXPECT_EQ(LoadBe16(&args[34]), c.index);
        EXPECT_EQ(r->Ndr(0), c.status) << std::hex << r->Ndr(0);
        EXPECT_EQ(LoadBe32(&args[36]), c.data.size());
        EXPECT_EQ(Bytes(args.begin() + 64, args.end()), c.data);
        if (c.slot == 2) {
            EXPECT_GE(NowUs() - t, 500000u) << "answered before the wait ran out";
        }
    }
    const auto log = slaves.Accesses();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].command, ZemCmdRead);
    EXPECT_EQ(log[0].group, 0xF302u);
    EXPECT_EQ(log[0].offset, 0x80050000u) << "the entry count first";
    EXPECT_EQ(log[0].length, 1u);
    EXPECT_EQ(log[1].offset, 0x80050101u) << "then complete access from subindex 1";
    EXPECT_EQ(log[1].length, 100u);
    Control(m_script->Release(), 0x8114, "Release");
}

// A user record written in data exchange reaches the slave as one CoE write with complete access from
// subindex 1 and the record less its two leading bytes; the write is answered once the slave confirms.
// A byte-order descriptor in front turns the described fields to the slave's order, and the record read
// back carries the descriptor again with the fields in wire order.
TEST_F(DeviceArLifecycle, EtherCatRecordWritesReachTheSlave)
{
    sim::CSimEtherCatSlaves slaves(m_runtime->Router(), host::ComponentAddress(*m_runtime, *m_rc.scenario).netId);
    ASSERT_TRUE(slaves.Start());
    slaves.SetObjectError(1002, 0x8009, 0x06090011);
    ASSERT_FALSE(Connect().empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(100);  // in data exchange: before it the records would go to the linked component's dictionary
    // One 16-bit field at offset 2 behind the descriptor (behind the two bytes not passed on).
    const Bytes described = {0xAF, 0xFE, 0x06, 0x00, 0x02, 0x00, 0x01, 0x00, 0xEE, 0xEE, 0x12, 0x34, 0x56};
    struct Case {
        const char* name;
        uint16_t index;
        Bytes record;
        uint32_t status;
        uint32_t offset;  // of the slave's write; 0: none
        Bytes written;
    };
    const Case cases[] = {
        {"0x3000 as one complete access", 0x3000, {0, 0, 1, 2, 3}, 0, 0x80000101, {1, 2, 3}},
        {"0x4800 to object 0xF800", 0x4800, {0, 0, 9, 8}, 0, 0xF8000101, {9, 8}},
        {"a descriptor swaps its fields", 0x3001, described, 0, 0x80010101, {0x34, 0x12, 0x56}},
        {"the slave's SDO abort", 0x3009, {0, 0, 1}, 0xDF800609, 0x80090101, {1}},
        {"a descriptor longer than the record", 0x3002, {0xAF, 0xFE, 0x20, 0x00, 0, 0}, 0xDF80B800, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slaves.ClearAccesses();
        auto r = Call(m_script->Write(1, 1, c.index, c.record), 3000);
        ASSERT_TRUE(r) << "no answer to the write";
        EXPECT_EQ(r->Ndr(0), c.status) << std::hex << r->Ndr(0);
        const auto log = slaves.Accesses();
        if (!c.offset) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, ZemCmdWrite);
        EXPECT_EQ(log[0].port, 1002);
        EXPECT_EQ(log[0].group, 0xF302u);
        EXPECT_EQ(log[0].offset, c.offset);
        EXPECT_EQ(log[0].data, c.written);
    }
    // Read back: the descriptor and its two bytes first, then the object with its field in wire order.
    auto r = Call(m_script->Read(1, 1, 0x3001, 100), 3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Ndr(0), 0u);
    const Bytes args = r->Args();
    ASSERT_GE(args.size(), 64u);
    EXPECT_EQ(Bytes(args.begin() + 64, args.end()), described);
    Control(m_script->Release(), 0x8114, "Release");
}

// A coupler in hardware mode: its station 0 takes the terminal slots the linked object reports at
// the run-up, and the terminals' data lie in the process image at the places the linked object
// names; the terminals' inputs come back in the input frames, and the controller's outputs go into
// the image while the host runs the bus (its cyclic option).
class TerminalCoupler : public DeviceArLifecycle {
protected:
    std::string ScenarioPath() const override { return testpaths::SourceDir() + "/tests/integration/terminal_coupler.json"; }
    const SubmoduleModel* Sub(uint16_t slot) const
    {
        for (const auto& s : m_script->Device().subs)
            if (s.slot == slot && s.subslot == 1) return &s;
        return nullptr;
    }
    // Every terminal is a good module; the AR runs into data exchange.
    void ConnectToDataExchange()
    {
        for (uint32_t slot = 1; slot <= 8; ++slot)
            m_runtime->Io().LinkedObject().SetAnswer(44, slot, {0, {8, 0, 0, 0}});
        ASSERT_FALSE(Connect().empty());
        PrmEndAndReady();
        ASSERT_FALSE(HasFailure());
        Run(3 * m_script->Times().CycleUs() / 1000);
    }
    // The first terminal's outputs as the terminal image holds them.
    Bytes ImageOutputsOfSlot1()
    {
        const host::TerminalScenario& t = m_scenario.components[0].terminals[0];
        sim::CSimDataArea& image = m_runtime->Io().ProcessImageObject();
        if (!image.Area(0) || t.outputOffset + t.outputBytes > image.AreaSize(0)) return {};
        return Bytes(image.Area(0) + t.outputOffset, image.Area(0) + t.outputOffset + t.outputBytes);
    }
    // The terminal's input bytes at a slot's place in the last input frame.
    Bytes InputsOf(uint16_t slot, uint32_t n) const
    {
        const SubmoduleModel* sub = Sub(slot);
        if (!sub || sub->inData < 0 || m_inputs.empty()) return {};
        const Bytes& sdu = m_inputs.back().sdu;
        return Bytes(sdu.begin() + sub->inData, sdu.begin() + sub->inData + n);
    }
};

TEST_F(TerminalCoupler, TerminalDataInBothDirections)
{
    // The run-up asked the linked object for the terminals' net id and announced each slot.
    size_t netIdAsked = 0, announced = 0;
    for (const auto& r : m_runtime->Io().LinkedObject().Requests()) {
        netIdAsked += r.code == 110;
        announced += r.code == 75;
    }
    EXPECT_EQ(netIdAsked, 1u);
    EXPECT_EQ(announced, 2u);
    ConnectToDataExchange();
    const uint64_t from = NowUs();
    Run(200);
    const auto frames = CheckGrid(from, NowUs());
    ASSERT_FALSE(frames.empty());
    CheckProviderStatus(frames);
    EXPECT_EQ(InputsOf(1, 4), Bytes({0xC1, 0xC2, 0xC3, 0xC4}));
    // The PROFINET terminal's place holds its mailboxes: its submodule has no IO data, only a good IOPS
    // (checked above).
    const SubmoduleModel* two = Sub(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->inLen, 0u);
    EXPECT_EQ(two->outLen, 0u);
    // The image update asked the linked object where each terminal lies.
    size_t placed = 0;
    for (const auto& op : m_runtime->Io().LinkedObject().Operations()) placed += op.rfind("GetSlotOffsets(", 0) == 0;
    EXPECT_GE(placed, 2u);
    // The host runs the bus (cyclic option 1): the controller's last outputs of slot 1 lie in the
    // terminal image at the slot's output offset.
    m_sending = false;
    Run(3);
    const SubmoduleModel* one = Sub(1);
    ASSERT_TRUE(one && one->outData >= 0);
    const auto at = m_lastOutput.begin() + 20 + one->outData;
    EXPECT_EQ(ImageOutputsOfSlot1(), Bytes(at, at + 2));
    EXPECT_NE(ImageOutputsOfSlot1(), Bytes(2, 0));
    Control(m_script->Release(), 0x8114, "Release");
}

// A terminal's user record: before data exchange its payload goes into the linked object's dictionary
// at the terminal's position, in data exchange to the terminal (port 1000 + its slot) as one complete
// access write whose answer completes the record write. The connect gives the submodules no module
// number of their own: the slot stands for it.
TEST_F(TerminalCoupler, UserRecordsReachTheTerminal)
{
    sim::CSimEtherCatSlaves* slaves = m_etherCat->FirstSlaves();
    ASSERT_NE(slaves, nullptr);
    for (uint32_t slot : {1u, 2u}) m_runtime->Io().LinkedObject().SetAnswer(44, slot, {0, {8, 0, 0, 0}});
    ASSERT_FALSE(Connect().empty());
    auto r = Call(m_script->Write(2, 1, 0x3000, {0, 0, 0xB1, 0xB2}), 3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Ndr(0), 0u);
    const auto entries = m_runtime->Io().LinkedObject().EntryWrites();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().module, 1u) << "slot 2 is the second position";
    EXPECT_EQ(entries.back().index, 0x8000u);
    EXPECT_EQ(entries.back().subindex, 1u);
    EXPECT_EQ(entries.back().data, Bytes({0xB1, 0xB2}));
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(100);
    slaves->ClearAccesses();
    r = Call(m_script->Write(2, 1, 0x3000, {0, 0, 1, 2, 3}), 3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Ndr(0), 0u);
    const auto log = slaves->Accesses();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, ZemCmdWrite);
    EXPECT_EQ(log[0].port, 1002);
    EXPECT_EQ(log[0].group, 0xF302u);
    EXPECT_EQ(log[0].offset, 0x80000101u);
    EXPECT_EQ(log[0].data, Bytes({1, 2, 3}));
    Control(m_script->Release(), 0x8114, "Release");
}

// PDRealData of the coupler, read over the whole device: its own port with the port's real data,
// then the PROFINET terminal's two ports, port submodules of the coupler's interface with no port of
// this host, each with its own body (its name, no peer seen, no MAU type, link down), then the
// interface.
TEST_F(TerminalCoupler, PdRealDataListsTheTerminalPorts)
{
    ConnectToDataExchange();
    // The multiple blocks in order: their subslot and the blocks they hold; the PDPortDataReal bodies
    // (after SlotNumber and SubslotNumber) by subslot.
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> blocks;
    std::vector<std::pair<uint16_t, Bytes>> bodies;
    auto read = [&] {
        blocks.clear();
        bodies.clear();
        auto r = Call(m_script->Read(0, 1, 0xF841, 4096), 3000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Ndr(0), 0u);
        const Bytes args = r->Args();
        ASSERT_GT(args.size(), 64u);
        for (size_t at = 64; at < args.size();) {
            ASSERT_LE(at + 16, args.size());
            ASSERT_EQ(LoadBe16(&args[at]), 0x0400);
            const size_t end = at + LoadBe16(&args[at + 2]) + 4;
            ASSERT_LE(end, args.size());
            const uint16_t subslot = LoadBe16(&args[at + 14]);
            std::vector<uint16_t> inner;
            for (size_t in = at + 16; in < end;) {
                ASSERT_LE(in + 6, end);
                const uint16_t type = LoadBe16(&args[in]);
                const size_t next = in + LoadBe16(&args[in + 2]) + 4;
                ASSERT_LE(next, end);
                inner.push_back(type);
                if (type == 0x020F) {
                    EXPECT_EQ(LoadBe16(&args[in + 8]), 0) << "SlotNumber of the port block";
                    EXPECT_EQ(LoadBe16(&args[in + 10]), subslot);
                    bodies.emplace_back(subslot, Bytes(args.begin() + long(in) + 12, args.begin() + long(next)));
                }
                in = next;
            }
            blocks.emplace_back(subslot, inner);
            at = end;
        }
    };
    read();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::pair<uint16_t, std::vector<uint16_t>>> expected = {
        {0x8001, {0x020F, 0x0215, 0x0251}},  // port data, MRP port data and statistics of the adapter port
        {0x8002, {0x020F}},
        {0x8003, {0x020F}},
        {0x8000, {0x0240, 0x0251}},
    };
    EXPECT_EQ(blocks, expected);
    const auto terminalPort = [](const char* name) {
        Bytes b{8};
        b.insert(b.end(), name, name + 8);
        b.insert(b.end(), {0, 0, 0});                            // no peers, padding
        b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // MAU type, padding, both boundaries
        b.insert(b.end(), {0, 2, 0, 0, 0, 0, 0, 1});             // link down, padding, copper
        return b;
    };
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1].second, terminalPort("port-002"));
    EXPECT_EQ(bodies[2].second, terminalPort("port-003"));
    // The adapter port's own body: its link is up.
    const Bytes& own = bodies[0].second;
    ASSERT_GE(own.size(), 8u);
    EXPECT_EQ(LoadBe16(&own[own.size() - 8]), 1u) << "link state of the adapter port";

    // A neighbour on the wire (its LLDP frame on stack port 0) is the neighbour of the terminal's ports
    // too: in terminal mode they leave on stack port 0.
    Bytes lldp = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    lldp.insert(lldp.end(), kControllerMac.begin(), kControllerMac.end());
    lldp.insert(lldp.end(), {0x88, 0xCC});
    const std::string chassis = "plc-ctl", portId = "port-007";
    lldp.insert(lldp.end(), {0x02, uint8_t(chassis.size() + 1), 7});
    lldp.insert(lldp.end(), chassis.begin(), chassis.end());
    lldp.insert(lldp.end(), {0x04, uint8_t(portId.size() + 1), 7});
    lldp.insert(lldp.end(), portId.begin(), portId.end());
    lldp.insert(lldp.end(), {0x06, 0x02, 0x00, 0x14, 0x00, 0x00});  // TTL 20 s, end
    lldp.resize(std::max<size_t>(lldp.size(), 60), 0);
    Send(lldp);
    Run(50);
    read();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(bodies.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(bodies[k].first);
        const Bytes& b = bodies[k].second;
        ASSERT_GT(b.size(), 30u);
        EXPECT_EQ(b[9], 1) << "NumberOfPeers";
        EXPECT_EQ(b[12], portId.size());
        EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 13 + long(portId.size())), portId);
        EXPECT_EQ(b[21], chassis.size());
        EXPECT_EQ(std::string(b.begin() + 22, b.begin() + 22 + long(chassis.size())), chassis);
    }
    Control(m_script->Release(), 0x8114, "Release");
}

// The run-up again after the component left Op and came back, and once more in Op (the hardware
// variant's host completes the start-up each time): the terminal tables, image areas and the real submodules are taken over
// again, an AR runs on them, and nothing the first run-up allocated is left behind (checked at the
// fixture's end).
TEST_F(TerminalCoupler, SecondRunUp)
{
    ASSERT_TRUE(host::StepComponentState(*m_runtime, m_rc, QV_STATE_SAFEOP));
    ASSERT_TRUE(host::StepComponentState(*m_runtime, m_rc, QV_STATE_OP));
    Run(200);
    // The host completes the start-up once more in Op: a third run-up over the mapped terminal areas.
    IPnStationAccess* access = nullptr;
    m_rc.object->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->CompleteStartUp(), 0u);
    QvRelease(access);
    Run(200);
    size_t announced = 0;
    for (const auto& r : m_runtime->Io().LinkedObject().Requests()) announced += r.code == 75;
    EXPECT_EQ(announced, 6u) << "each run-up announces both slots";
    ConnectToDataExchange();
    Run(50);
    EXPECT_EQ(InputsOf(1, 4), Bytes({0xC1, 0xC2, 0xC3, 0xC4}));
    Control(m_script->Release(), 0x8114, "Release");
}

// The PROFINET terminal at slot 2: its place in the image holds the two mailboxes, and its ports' MACs
// and addresses come from the settings the run-up read from it (the scenario's). A broadcast on the
// wire goes down to it through the stack's output mailbox; the terminal's messages come up through its
// input mailbox, one at a time as the stack acknowledges them, and leave on the wire from the port
// whose address sent them.
class TerminalCouplerMailboxes : public TerminalCoupler {
protected:
    static constexpr uint16_t kSlot = 2;
    static Bytes Udp(const Mac& dstMac, const Mac& srcMac, const Ipv4& dstIp, const Ipv4& srcIp, uint8_t fill,
                     size_t payload)
    {
        Bytes f(dstMac.begin(), dstMac.end());
        f.insert(f.end(), srcMac.begin(), srcMac.end());
        f.insert(f.end(), {0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0});
        f.insert(f.end(), srcIp.begin(), srcIp.end());
        f.insert(f.end(), dstIp.begin(), dstIp.end());
        f.insert(f.end(), {0xC3, 0x50, 0xC3, 0x51, 0, 0, 0, 0});
        f.insert(f.end(), payload, fill);
        StoreBe16(&f[16], uint16_t(f.size() - 14));
        StoreBe16(&f[38], uint16_t(8 + payload));
        uint32_t sum = 0;
        for (size_t i = 14; i < 34; i += 2) sum += LoadBe16(&f[i]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        StoreBe16(&f[24], uint16_t(~sum));
        return f;
    }
    // The controller asks who holds a terminal port's address (padded to the minimal frame).
    static Bytes ArpRequest(const Ipv4& target)
    {
        Bytes f(6, 0xFF);
        f.insert(f.end(), kControllerMac.begin(), kControllerMac.end());
        f.insert(f.end(), {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1});
        f.insert(f.end(), kControllerMac.begin(), kControllerMac.end());
        f.insert(f.end(), kControllerIp.begin(), kControllerIp.end());
        f.insert(f.end(), 6, 0);
        f.insert(f.end(), target.begin(), target.end());
        f.resize(60, 0);
        return f;
    }
    static inline const Mac kPortMac[2] = {{0x02, 0x00, 0x5e, 0x30, 0x00, 0x01}, {0x02, 0x00, 0x5e, 0x30, 0x00, 0x02}};
    static inline const Ipv4 kPortIp[2] = {{192, 168, 0, 31}, {192, 168, 0, 32}};
};

TEST_F(TerminalCouplerMailboxes, FramesBothWays)
{
    sim::CSimTerminals* terminals = m_etherCat->FirstTerminals();
    ASSERT_NE(terminals, nullptr);
    // Down: two broadcasts in a row (ARP requests for the ports' addresses) go to the terminal for every
    // port; the second waits in the queue until the terminal took the first, and both reach it whole
    // and in order.
    const Bytes first = ArpRequest(kPortIp[0]);
    const Bytes second = ArpRequest(kPortIp[1]);
    Send(first);
    Send(second);
    Run(20);
    std::vector<sim::CSimTerminals::Frame> down;
    for (auto& f : terminals->Frames())
        if (f.mailbox) down.push_back(f);
    ASSERT_EQ(down.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(down[i].slot, kSlot);
        EXPECT_EQ(down[i].port, 0xFFFF);
    }
    EXPECT_EQ(down[0].bytes, first);
    EXPECT_EQ(down[1].bytes, second);
    // The terminal answers both, each from the port that holds the address, and the stack takes both
    // answers from the input mailbox. The coupler runs in terminal mode, where terminal port n leaves
    // on stack port n, and a terminal port beyond the stack's ports on port 0: on this one-port
    // coupler both answers are on the wire.
    EXPECT_EQ(terminals->Acknowledged(kSlot), 2u);
    std::vector<Bytes> replies;
    for (const auto& f : m_other)
        if (f.size() >= 42 && LoadBe16(&f[12]) == 0x0806 && LoadBe16(&f[20]) == 2) replies.push_back(f);
    ASSERT_EQ(replies.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
        EXPECT_TRUE(std::equal(kControllerMac.begin(), kControllerMac.end(), replies[p].begin()));
        EXPECT_TRUE(std::equal(kPortMac[p].begin(), kPortMac[p].end(), replies[p].begin() + 22));
        EXPECT_TRUE(std::equal(kPortIp[p].begin(), kPortIp[p].end(), replies[p].begin() + 28));
    }

    // Unicast to port 0's MAC: the run-up put it into stack port 0's filter, so the frame is taken and
    // goes down to that port alone.
    const Bytes unicast = Udp(kPortMac[0], kControllerMac, kPortIp[0], kControllerIp, 0xA5, 30);
    Send(unicast);
    Run(10);
    down.clear();
    for (auto& f : terminals->Frames())
        if (f.mailbox) down.push_back(f);
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[2].port, 0);
    EXPECT_EQ(down[2].bytes, unicast);
    // Unicast to port 1's MAC: received on stack port 0 as well, it goes down to terminal port 1.
    const Bytes unicast1 = Udp(kPortMac[1], kControllerMac, kPortIp[1], kControllerIp, 0xA6, 30);
    Send(unicast1);
    Run(10);
    down.clear();
    for (auto& f : terminals->Frames())
        if (f.mailbox) down.push_back(f);
    ASSERT_EQ(down.size(), 4u);
    EXPECT_EQ(down[3].port, 1);
    EXPECT_EQ(down[3].bytes, unicast1);

    // Up: messages of port 0, one too short for a frame between them. Each goes up once the stack
    // acknowledged the one before; the short one is acknowledged but never sent.
    const Bytes a = Udp(kControllerMac, kPortMac[0], kControllerIp, kPortIp[0], 0xB1, 40);
    const Bytes b = Udp(kControllerMac, kPortMac[0], kControllerIp, kPortIp[0], 0xB2, 70);
    m_other.clear();
    terminals->SendUp(kSlot, 0, a);
    terminals->SendUp(kSlot, 0, Bytes(a.begin(), a.begin() + 39));
    terminals->SendUp(kSlot, 0, b);
    Run(20);
    EXPECT_EQ(terminals->Acknowledged(kSlot), 5u);
    std::vector<Bytes> up;
    for (const auto& f : m_other)
        if (f.size() >= 12 && std::equal(kPortMac[0].begin(), kPortMac[0].end(), f.begin() + 6)) up.push_back(f);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0], a);
    EXPECT_EQ(up[1], b);
}

// Slot 1's terminal with a second submodule of its own data in subslot 2 (2 bytes in, 1 byte out),
// which the controller expects: the start-up records that describe slot 1's PDOs put a mapping per PDO
// and the assignment lists into the dictionary at PrmEnd, and the lists name subslot 2's PDOs.
class TerminalCouplerPdoLists : public TerminalCoupler {
protected:
    static constexpr uint32_t kSubslot2Ident = 0x00000005;
    void Adjust(host::ComponentScenario& c) override
    {
        auto& subs = c.stationBlock.stations[0].devices[0].submodules;
        auto one = std::find_if(subs.begin(), subs.end(), [](const auto& s) { return s.slot == 1 && s.subslot == 1; });
        ASSERT_NE(one, subs.end());
        sim::SubmoduleDesc two = *one;
        two.subslot = 2;
        two.submoduleIdent = kSubslot2Ident;
        two.inputLength = 2;
        two.outputLength = 1;
        subs.insert(one + 1, two);
    }
};

TEST_F(TerminalCouplerPdoLists, ListsAndMappingsOfSubslot2)
{
    for (uint32_t slot : {1u, 2u}) m_runtime->Io().LinkedObject().SetAnswer(44, slot, {0, {8, 0, 0, 0}});
    // The run-up's real submodules are the terminals' first submodules: subslot 2 becomes real as the
    // first connect expects it, and is there for the next one.
    ASSERT_FALSE(Connect().empty());
    Control(m_script->Release(), 0x8114, "Release");
    m_sending = false;
    Run(50);
    m_script->NextAr();
    ASSERT_FALSE(Connect().empty());
    // Receive base 0x1600, send base 0x1A00, steps 1; one explicit receive PDO 0x1605, no send PDO.
    const struct {
        uint16_t index;
        Bytes data;
    } records[] = {{0x2011, {0, 0, 0x16, 0, 0x1A, 0, 0, 1, 0, 1, 0, 0, 0, 0}},
                   {0x2016, {0, 1, 0x16, 0x05}},
                   {0x2017, {0, 0}}};
    for (const auto& r : records) {
        auto w = Call(m_script->Write(1, 1, r.index, r.data), 3000);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->Ndr(0), 0u) << "record " << r.index;
    }
    const size_t before = m_runtime->Io().LinkedObject().EntryWrites().size();
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    // Slot 1 is the first position; its dictionary writes of PrmEnd in order (counts and descriptors
    // in host order: the descriptor is index << 16 | subindex << 8 | bits).
    std::vector<std::pair<uint32_t, Bytes>> writes;
    const auto all = m_runtime->Io().LinkedObject().EntryWrites();
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].module == 0) writes.emplace_back(all[i].index, all[i].data);
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {0x0000, {}},                                   // the position reset
        {0x1A00, {1, 0x10, 0x01, 0x00, 0x70}},          // subslot 2's inputs: 0x7000:1, 16 bits
        {0x1600, {1, 0x08, 0x01, 0x00, 0x60}},          // its outputs: 0x6000:1, 8 bits
        {0x1C12, {1, 0, 0x00, 0x16}},                   // the mapping's lists
        {0x1C13, {1, 0, 0x00, 0x1A}},
        {0xF030, {1, 0, kSubslot2Ident, 0, 0, 0}},      // subslot 2's ident
        {0x1C12, {2, 0, 0x05, 0x16, 0x00, 0x16}},       // the explicit PDO before the computed one
        {0x1C13, {1, 0, 0x00, 0x1A}},
    };
    EXPECT_EQ(writes, expected);
    Control(m_script->Release(), 0x8114, "Release");
}

// Without the host's cyclic option the outputs stay out of the image in hardware mode; the inputs
// still travel.
class TerminalCouplerBusStopped : public TerminalCoupler {
protected:
    void Adjust(host::ComponentScenario& c) override { c.cyclicOption = 0; }
};

TEST_F(TerminalCouplerBusStopped, OutputsStayOutOfTheImage)
{
    ConnectToDataExchange();
    Run(200);
    EXPECT_EQ(InputsOf(1, 4), Bytes({0xC1, 0xC2, 0xC3, 0xC4}));
    EXPECT_EQ(ImageOutputsOfSlot1(), Bytes(2, 0));
    Control(m_script->Release(), 0x8114, "Release");
}

// A terminal of the coupler pulled and plugged back, as the runtime reports it (the station's 0xF807
// write): the pull is an alarm and clears the slot's module ident; a plug asks the linked object which
// terminal is in the slot now (request 75 with the slot, then its idents): a terminal of another module
// is plugged as a wrong submodule (AlarmType 10), the right one as a plug (4) whose plug PrmEnd and
// ApplicationReady bring the submodule back, and the terminal takes the slot's data lengths.
TEST_F(TerminalCoupler, PullAndPlugOfATerminal)
{
    ConnectToDataExchange();
    const host::ComponentScenario& c = m_scenario.components[0];
    host::CZemClient zem(m_runtime->Router());
    const HuxAddr component = host::ComponentAddress(*m_runtime, c);
    sim::CSimLinkedObject& linked = m_runtime->Io().LinkedObject();
    auto raise = [&](uint16_t kind, uint16_t alarmType) {
        const size_t before = m_notifications.size();
        EXPECT_EQ(zem.Write(component, (1u << 16) | 0xF807, (1u << 16) | kind, {}).result, 0u) << kind;
        EXPECT_TRUE(RunUntil([&] { return m_notifications.size() > before; }, 2000)) << "no alarm for " << kind;
        if (m_notifications.size() <= before) return Bytes{};
        const Bytes n = m_notifications.back();
        EXPECT_GE(n.size(), 26u);
        if (n.size() < 26) return Bytes{};
        EXPECT_EQ(LoadBe16(&n[6]), alarmType) << "AlarmType";
        EXPECT_EQ(LoadBe16(&n[12]), 1) << "slot";
        return n;
    };
    auto announced = [&] {
        std::vector<uint32_t> slots;
        for (const auto& r : linked.Requests())
            if (r.code == 75) slots.push_back(r.argument);
        return slots;
    };
    linked.Clear();
    raise(3, 3);
    EXPECT_TRUE(announced().empty()) << "a pull asks nothing";

    // Another module in the slot: a wrong submodule, with the linked object asked first.
    linked.SetSlotIdents(1, 0x00000032, 0x00000001);
    raise(4, 10);
    EXPECT_EQ(announced(), std::vector<uint32_t>{1});
    for (const auto& op : linked.Operations()) EXPECT_EQ(op.rfind("SetSlotLengths(", 0), std::string::npos) << op;

    // The right terminal back: plugged, parameterised and running again with its data lengths.
    linked.Clear();
    linked.SetSlotIdents(1, 0x00000031, 0x00000001);
    const Bytes plug = raise(4, 4);
    ASSERT_FALSE(plug.empty());
    EXPECT_EQ(announced(), std::vector<uint32_t>{1});
    const auto ops = linked.Operations();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "SetSlotLengths(1,4,2)"), ops.end());
    Control(m_script->Control(0x0111, 0x0001, 4, LoadBe16(&plug[24]) & 0x7FF), 0x8111, "plug PrmEnd");
    EXPECT_TRUE(RunUntil([&] { return m_plugReady > 0; }, 3000)) << "no ApplicationReady for the plug";
    Run(3 * m_script->Times().CycleUs() / 1000);
    const SubmoduleModel* one = Sub(1);
    ASSERT_TRUE(one && one->inData >= 0);
    EXPECT_EQ(m_inputs.back().sdu[size_t(one->inData) + one->inLen], 0x80) << "IOPS after the plug";
    EXPECT_EQ(InputsOf(1, 4), Bytes({0xC1, 0xC2, 0xC3, 0xC4}));
    EXPECT_TRUE(m_errs.empty());
    Control(m_script->Release(), 0x8114, "Release");
}

// The coupler with more terminals of the maker behind the PROFINET terminal: a gateway terminal
// (slot 3), an analog input terminal (slot 4) and a digital output terminal holding one byte (slot 5);
// slots 1 and 5 are joined by a configured cross link. The controller expects slots 3 to 5 and a slot 6
// that holds no terminal, and slot 5 with two output bytes.
class TerminalCouplerBus : public TerminalCoupler {
protected:
    static constexpr uint32_t kGatewayModule = 0x19E73052;
    static constexpr uint32_t kGatewaySubmodule = 0x19E70010;
    static constexpr uint32_t kAnalogInModule = 0x0C1E3052;
    static constexpr uint32_t kDigitalOutModule = 0x07D83052;
    static constexpr uint16_t kCrossLink = 7;
    void Adjust(host::ComponentScenario& c) override
    {
        auto terminal = [](uint32_t module, uint32_t submodule, uint32_t in, uint32_t out, uint32_t at,
                           uint32_t step) {
            host::TerminalScenario t;
            t.moduleIdent = module;
            t.submoduleIdent = submodule;
            t.inputBytes = in;
            t.outputBytes = out;
            t.inputOffset = t.outputOffset = at;
            t.dataStep = step;
            return t;
        };
        c.terminals.push_back(terminal(kGatewayModule, kGatewaySubmodule, 8, 8, 256, 4));
        c.terminals.push_back(terminal(kAnalogInModule, 1, 4, 0, 300, 2));
        c.terminals.push_back(terminal(kDigitalOutModule, 1, 0, 1, 320, 2));
        auto& subs = c.stationBlock.stations[0].devices[0].submodules;
        for (auto& s : subs)
            if (s.slot == 1) s.crossLink = kCrossLink;
        auto configured = [](uint16_t slot, uint32_t module, uint32_t submodule, uint32_t in, uint32_t out) {
            sim::SubmoduleDesc s;
            s.slot = slot;
            s.moduleIdent = module;
            s.submoduleIdent = submodule;
            s.inputLength = in;
            s.outputLength = out;
            return s;
        };
        subs.push_back(configured(3, kGatewayModule, kGatewaySubmodule, 8, 8));
        subs.push_back(configured(4, kAnalogInModule, 1, 4, 0));
        subs.push_back(configured(5, kDigitalOutModule, 1, 0, 2));
        subs.back().crossLink = kCrossLink;
        subs.push_back(configured(6, 0x0FA13052, 1, 0, 2));
    }
    // The ModuleDiffBlock of a Connect's answer as (slot, ModuleState, [subslot, SubmoduleState]...).
    static std::vector<std::vector<uint32_t>> ModuleDiff(const std::vector<Block>& blocks)
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& b : blocks) {
            if (b.type != 0x8104) continue;
            const Bytes& w = b.whole;
            size_t at = 6;
            const uint16_t apis = LoadBe16(&w[at]);
            at += 2;
            for (uint16_t a = 0; a < apis && at + 6 <= w.size(); ++a) {
                const uint16_t modules = LoadBe16(&w[at + 4]);
                at += 6;
                for (uint16_t m = 0; m < modules && at + 10 <= w.size(); ++m) {
                    std::vector<uint32_t> e = {LoadBe16(&w[at]), LoadBe16(&w[at + 6])};
                    const uint16_t n = LoadBe16(&w[at + 8]);
                    at += 10;
                    for (uint16_t k = 0; k < n && at + 8 <= w.size(); ++k, at += 8) {
                        e.push_back(LoadBe16(&w[at]));
                        e.push_back(LoadBe16(&w[at + 6]));
                    }
                    out.push_back(e);
                }
            }
        }
        return out;
    }
    uint32_t RecordWrite(uint16_t slot, uint16_t index, const Bytes& data)
    {
        auto r = Call(m_script->Write(slot, 1, index, data), 3000);
        EXPECT_TRUE(r) << "no answer to the write of " << index;
        return r ? r->Ndr(0) : 0xFFFFFFFF;
    }
};

// The ModuleDiff over the terminal slots: the output terminal holds fewer bytes than the controller
// expects (its length, as the terminal reports it, differs: Wrong), and slot 6 holds no terminal. Then
// the host keeps slot 3 to itself (host state 0x40 and the slot map, own records 0x2001 and 0x2010):
// the next connect expects a module of the host's in slot 3 and the terminals one slot further on. The
// slots' differences are the host's now (no ModuleDiff), and each expected slot behind slot 3 stands
// for the terminal one slot before it: a plug of slot 5 asks the linked object about terminal slot 4.
TEST_F(TerminalCouplerBus, ModuleDiffOverTheTerminalSlots)
{
    const std::vector<std::vector<uint32_t>> first = {{5, 0x0002, 1, 0x9000}, {6, 0x0000}};
    EXPECT_EQ(ModuleDiff(Connect()), first);
    EXPECT_EQ(RecordWrite(0, 0x2001, {0x40, 0, 0, 0}), 0u);
    EXPECT_EQ(RecordWrite(0, 0x2010, {0x20}), 0u);  // slot 3
    Control(m_script->Release(), 0x8114, "Release");
    m_sending = false;
    Run(50);

    // The controller's next configuration: a module of the host in slot 3, the terminals behind it.
    sim::StationDesc station = m_scenario.components[0].stationBlock.stations[0];
    auto& subs = station.devices[0].submodules;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const auto& sub) { return sub.slot == 6; }), subs.end());
    for (auto& sub : subs)
        if (sub.slot >= 3) ++sub.slot;
    sim::SubmoduleDesc kept;
    kept.slot = 3;
    kept.moduleIdent = 0x00000099;
    kept.submoduleIdent = 1;
    subs.push_back(kept);
    std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    m_script.emplace(DeviceModel::FromStation(station), kControllerMac, kControllerIp, Timing{});
    m_script->NextAr();
    for (uint32_t slot = 1; slot <= 8; ++slot) m_runtime->Io().LinkedObject().SetAnswer(44, slot, {0, {8, 0, 0, 0}});
    EXPECT_TRUE(ModuleDiff(Connect()).empty());
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    Run(3 * m_script->Times().CycleUs() / 1000);

    sim::CSimLinkedObject& linked = m_runtime->Io().LinkedObject();
    host::CZemClient zem(m_runtime->Router());
    const HuxAddr component = host::ComponentAddress(*m_runtime, m_scenario.components[0]);
    for (uint16_t kind : {3, 4}) {
        const size_t before = m_notifications.size();
        linked.Clear();
        EXPECT_EQ(zem.Write(component, (5u << 16) | 0xF807, (1u << 16) | kind, {}).result, 0u);
        ASSERT_TRUE(RunUntil([&] { return m_notifications.size() > before; }, 2000)) << "no alarm for " << kind;
        const Bytes& n = m_notifications.back();
        ASSERT_GE(n.size(), 26u);
        EXPECT_EQ(LoadBe16(&n[6]), kind) << "AlarmType";
        EXPECT_EQ(LoadBe16(&n[12]), 5) << "slot";
    }
    std::vector<uint32_t> asked;
    for (const auto& r : linked.Requests())
        if (r.code == 75) asked.push_back(r.argument);
    EXPECT_EQ(asked, std::vector<uint32_t>{4}) << "the terminal of expected slot 5";
    Control(m_script->Release(), 0x8114, "Release");
}

// The gateway terminal's start-up: its network settings (0x200B, two 40-byte blocks) and names
// (0x200C) written before PrmEnd become the gateway's dictionary writes at PrmEnd, at its position
// (slot 3: 2), byte for byte.
TEST_F(TerminalCouplerBus, GatewayStartupWritesReachTheDictionary)
{
    for (uint32_t slot = 1; slot <= 8; ++slot) m_runtime->Io().LinkedObject().SetAnswer(44, slot, {0, {8, 0, 0, 0}});
    ASSERT_FALSE(Connect().empty());
    Bytes settings(80);
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = uint8_t(0x10 + i);
    const Bytes names = {'g', 'w', '-', 'a', 0, 'g', 'w', '-', 'b'};
    EXPECT_EQ(RecordWrite(3, 0x200B, settings), 0u);
    EXPECT_EQ(RecordWrite(3, 0x200C, names), 0u);
    const size_t before = m_runtime->Io().LinkedObject().EntryWrites().size();
    PrmEndAndReady();
    ASSERT_FALSE(HasFailure());
    std::vector<std::pair<uint32_t, Bytes>> writes;
    const auto all = m_runtime->Io().LinkedObject().EntryWrites();
    for (size_t i = before; i < all.size(); ++i) {
        if (all[i].module != 2) continue;
        EXPECT_EQ(all[i].access, 3u);
        writes.emplace_back(all[i].index, all[i].data);
    }
    auto padded = [](Bytes b, size_t n) {
        b.resize(n, 0);
        return b;
    };
    Bytes summary(28, 0);
    StoreLe16(&summary[0], 2);
    StoreLe16(&summary[2], 2);
    StoreLe32(&summary[4], kGatewaySubmodule);
    StoreLe32(&summary[8], kGatewayModule);
    StoreLe16(&summary[12], 8);
    StoreLe16(&summary[14], 8);
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {0x10F2, padded(settings, 400)},
        {0xF800, summary},
        {0xF820, {8, 0, 8, 0, 0x00, 0x16, 0x00, 0x1A, 0, 0}},
        {0x8000, padded(names, 324)},
        {0x1600, {1, 0x40, 0x01, 0x00, 0x60}},  // the received data: 0x6000:1, 64 bits
        {0x1A00, {1, 0x40, 0x01, 0x00, 0x70}},  // the sent data: 0x7000:1, 64 bits
        {0x1C12, {1, 0, 0x00, 0x16}},
        {0x1C13, {1, 0, 0x00, 0x1A}},
        {0x1C14, {0, 0}},
        {0x1C15, {0, 0}},
    };
    EXPECT_EQ(writes, expected);
    Control(m_script->Release(), 0x8114, "Release");
}

// The cross link of slots 1 and 5: once the terminal image is laid out after PrmEnd, the linked object
// gets the cross table (request 77): the link's number, direction 1 (slot 1 sends, slot 5 receives),
// slot 1's input data and slot 5's output data in the image.
TEST_F(TerminalCouplerBus, CrossLinkTableGoesToTheLinkedObject)
{
    ConnectToDataExchange();
    std::vector<Bytes> tables;
    for (const auto& r : m_runtime->Io().LinkedObject().Requests())
        if (r.code == 77 && !r.data.empty()) tables.push_back(r.data);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), 24u);
    sim::CSimDataArea& image = m_runtime->Io().ProcessImageObject();
    const host::TerminalScenario& one = m_scenario.components[0].terminals[0];
    const host::TerminalScenario& five = m_scenario.components[0].terminals[4];
    EXPECT_EQ(LoadLe32(&tables[0][0]), kCrossLink);
    EXPECT_EQ(LoadLe32(&tables[0][4]), 1u);
    EXPECT_EQ(LoadLe64(&tables[0][8]), reinterpret_cast<uintptr_t>(image.Area(1) + one.inputOffset));
    EXPECT_EQ(LoadLe64(&tables[0][16]), reinterpret_cast<uintptr_t>(image.Area(0) + five.outputOffset));
    Control(m_script->Release(), 0x8114, "Release");
}

// A device of the first hardware model family (hardware id 0x00100100) whose port runs PTCP (the
// adapter's hardware-port capability): its answer to a delay request names the family's local delays
// (440 ns receive, 240 ns transmit), not the default model's (160 and 120 ns).
class DeviceModelFamily : public DeviceArLifecycle {
protected:
    void Adjust(host::ComponentScenario& c) override
    {
        if (c.ports.empty()) c.ports.emplace_back();
        c.ports[0].capabilities = 0x100;
        c.led = host::ComponentScenario::LedAreas{0, 0x00100100};
    }
};

TEST_F(DeviceModelFamily, DelayResponseCarriesTheModelsDelays)
{
    Bytes request = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    request.insert(request.end(), kControllerMac.begin(), kControllerMac.end());
    request.insert(request.end(), {0x88, 0x92, 0xFF, 0x40});
    Bytes header(20, 0);
    StoreBe16(&header[12], 0x1234);  // SequenceID
    request.insert(request.end(), header.begin(), header.end());
    request.insert(request.end(), {0x0C, 0x06});  // delay parameter TLV: the requester's MAC
    request.insert(request.end(), kControllerMac.begin(), kControllerMac.end());
    request.insert(request.end(), {0x00, 0x00});
    request.resize(60, 0);
    m_peer->AddMulticastAddress(request.data());  // the answer goes to the same group address
    Send(request);
    ASSERT_TRUE(RunUntil(
        [&] {
            for (const auto& f : m_ptcp)
                if ((f.frameId == 0xFF43 || f.frameId == 0xFF41) && LoadBe16(&f.pdu[12]) == 0x1234) return true;
            return false;
        },
        200))
        << "no delay response";
    const RtFrame* res = nullptr;
    for (const auto& f : m_ptcp)
        if ((f.frameId == 0xFF43 || f.frameId == 0xFF41) && LoadBe16(&f.pdu[12]) == 0x1234) res = &f;
    ASSERT_TRUE(res);
    // TLVs behind the 20-byte header: the port parameter TLV (type 5) holds RxDelayLocal, TxDelayLocal.
    bool found = false;
    for (size_t at = 20; at + 2 <= res->pdu.size();) {
        const uint16_t word = LoadBe16(&res->pdu[at]);
        const uint16_t type = word >> 9, length = word & 0x1FF;
        if (type == 0 || at + 2 + length > res->pdu.size()) break;
        if (type == 5 && length >= 10) {
            found = true;
            EXPECT_EQ(LoadBe32(&res->pdu[at + 4]), 440u) << "RxDelayLocal";
            EXPECT_EQ(LoadBe32(&res->pdu[at + 8]), 240u) << "TxDelayLocal";
        }
        at += 2 + length;
    }
    EXPECT_TRUE(found) << "no port parameter TLV";
}

}  // namespace

}  // namespace device_ar_lifecycle_test
