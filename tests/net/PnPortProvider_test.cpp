// Provider frames of an IOCR (built in an adapter buffer or updated in the IOCR's own buffer), the
// per-cycle send that picks the due IOCRs and their send times, and the update intervals after a
// cycle-time change. Frames go over simulated adapters onto a wire; the pcap of one exchange is
// dissected by tshark.
#include <gtest/gtest.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include "framework/ByteOrder.h"
#include "tests/net/NetTestHost.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_port_provider_test {

namespace {

using namespace nettest;
using namespace pcapcheck;

constexpr uint32_t kHeader = 20;
constexpr uint32_t kData = 40;
constexpr uint32_t kFrame = kHeader + kData + 4;
constexpr uint32_t kCounter = kHeader + kData;  // offsets of the trailer in the frame
constexpr uint32_t kDataStatus = kCounter + 2;
constexpr uint32_t kTransferStatus = kCounter + 3;

// A device's input CR in data exchange: the access point (IOPS only), an input submodule of 4 bytes,
// a second one of 2 bytes and the IOCS of an output submodule, with their data in a test image.
class ProviderTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        port = AddPort();
        port->Port().m_bLinkState = kPnLinkUp;
        station = AddStation();
        station->m_bConfigured = 1;

        dap.m_wSubslot = 1;
        dap.m_wInputOffset = 0;
        dap.m_bIops = 0x80;
        in4.m_wSlot = 1;
        in4.m_wSubslot = 1;
        in4.m_wInputOffset = 1;
        in4.m_dwInputLength = 4;
        in4.m_bIops = 0x80;
        in2.m_wSlot = 2;
        in2.m_wSubslot = 1;
        in2.m_wInputOffset = 6;
        in2.m_dwInputLength = 2;
        in2.m_bIops = 0x80;
        out.m_wSlot = 3;
        out.m_wSubslot = 1;
        out.m_wInputIocsOffset = 9;
        out.m_bIocs = 0x80;
        objects[0] = &dap;
        objects[1] = &in4;
        objects[2] = &in2;
        iocs[0] = &out;

        ar.m_wARType = Swap16(kArTypeIocar);
        ar.m_nPortIndex = 0;
        ar.m_nARStatus = 1;
        cr.m_pAr = &ar;
        cr.m_ppDataObjects = objects;
        cr.m_nDataObjectCount = 3;
        cr.m_ppIocsObjects = iocs;
        cr.m_nIocsCount = 1;
        cr.m_wFrameId = Swap16(0x8001);
        cr.m_wDataLength = kData;
        cr.m_nHeaderLength = kHeader;
        cr.m_nFrameLength = kFrame;
        cr.m_wSendCycle = 32;  // send clock factor 32, reduction ratio 1
        cr.m_nUpdateInterval = 1;
        cr.m_nPhase = 1;
        cr.m_nState = 2;
        const uint8_t header[kHeader] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x99, 0x00, 0x0A, 0x0B, 0x00,
                                         0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01};
        std::memcpy(cr.m_abFrameHeader, header, kHeader);
        providers[0] = &cr;
        station->m_ppProviderIocrs = providers;
        station->m_nProviderIocrs = 1;

        // The image: the station state's submodule table points into a test buffer.
        ASSERT_TRUE(stack->PrepareStationStates());
        state = stack->GetStationState(station);
        ASSERT_NE(state, nullptr);
        state->pSubmodules = static_cast<PnSubmoduleImage*>(QvMemAllocate(2 * sizeof(PnSubmoduleImage), this, 0));
        ASSERT_NE(state->pSubmodules, nullptr);
        std::memset(state->pSubmodules, 0, 2 * sizeof(PnSubmoduleImage));
        state->nSubmodules = 2;
        const uint8_t values[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22};
        std::memcpy(image, values, sizeof values);
        state->pSubmodules[0].pEntry = &in4;
        state->pSubmodules[0].Input = PnImageSpan{image, 4, 0};
        state->pSubmodules[1].pEntry = &in2;
        state->pSubmodules[1].Input = PnImageSpan{image + 4, 2, 0};
    }
    void TearDown() override
    {
        station->m_ppProviderIocrs = nullptr;
        NetFixture::TearDown();
    }
    const std::vector<uint8_t>& LastSent() { return sent[0].back(); }

    CPnAdapterPort* port = nullptr;
    CPnStation* station = nullptr;
    PnStackStationState* state = nullptr;
    SubmoduleEntry dap{}, in4{}, in2{}, out{};
    SubmoduleEntry* objects[3] = {};
    SubmoduleEntry* iocs[1] = {};
    ArEntry ar{};
    IocrEntry cr{};
    IocrEntry* providers[1] = {};
    uint8_t image[8] = {};
};

// The bytes of the frames of one exchange, and the same frames as tshark's PROFINET RT dissector
// reads them: cycle counter moving by the send clock, DataStatus, TransferStatus, IOPS and IOCS.
TEST_F(ProviderTest, BuiltFrameCarriesDataStatusAndCounterOnTheWire)
{
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("provider-frames-" + std::to_string(getpid()) + ".pcap");
    ASSERT_TRUE(wire.OpenTap(capture.string()));

    // The stack does not run: every IOPS and IOCS without its good bit, provider state stop.
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    ASSERT_EQ(sent[0].size(), 1u);
    const auto stopped = LastSent();
    ASSERT_EQ(stopped.size(), kFrame);
    EXPECT_EQ(std::memcmp(stopped.data(), cr.m_abFrameHeader, kHeader), 0);
    EXPECT_EQ(stopped[kHeader + 0], 0x00);  // the access point's IOPS
    EXPECT_EQ(std::vector<uint8_t>(&stopped[kHeader + 1], &stopped[kHeader + 5]),
              (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(stopped[kHeader + 5], 0x00);
    EXPECT_EQ(stopped[kHeader + 9], 0x00);  // IOCS
    EXPECT_EQ(LoadBe16(&stopped[kCounter]), 32);
    EXPECT_EQ(stopped[kDataStatus], 0x05);
    EXPECT_EQ(stopped[kTransferStatus], 0x00);

    // Running: good bits kept, run and no problem. A bad IOPS sends zeros for its data.
    stack->m_dwModeFlags |= kPnModeOperating;
    in2.m_bIops = 0x00;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    const auto running = LastSent();
    EXPECT_EQ(running[kHeader + 0], 0x80);
    EXPECT_EQ(running[kHeader + 5], 0x80);
    EXPECT_EQ(running[kHeader + 6], 0x00);
    EXPECT_EQ(running[kHeader + 7], 0x00);
    EXPECT_EQ(running[kHeader + 8], 0x00);
    EXPECT_EQ(running[kHeader + 9], 0x80);
    EXPECT_EQ(LoadBe16(&running[kCounter]), 64);
    EXPECT_EQ(running[kDataStatus], 0x35);
    EXPECT_EQ(cr.m_bDataStatus, 0x35);

    // The same IOCR again on another port in this cycle keeps its counter; a diagnosis clears the
    // station problem indicator.
    out.m_dwState = 0x1;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 1), 0u);
    EXPECT_EQ(LoadBe16(&LastSent()[kCounter]), 64);
    EXPECT_EQ(LastSent()[kDataStatus], 0x15);
    // In the controller role the problem indicator stays set.
    host.role = kPnRoleController;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(LastSent()[kDataStatus], 0x35);
    EXPECT_EQ(LoadBe16(&LastSent()[kCounter]), 96);
    wire.CloseTap();

    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);  // every copy send gave its buffer back
    EXPECT_EQ(port->Port().m_nProviderFrames, 4u);
    EXPECT_EQ(state->nProviderOther, 4u);
    EXPECT_EQ(port->Port().m_anSendCounters[1], 4u);
    EXPECT_EQ(port->Port().m_anSendCounters[0], 4 * ((kFrame * 8 + 192) / 100));

    if (system("command -v tshark >/dev/null 2>&1") == 0 && !PcapLint().empty()) {
        int status = -1;
        const std::string lint = RunCommand("bash '" + PcapLint() + "' '" + capture.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << lint;
        const std::string fields =
            RunCommand("tshark -r '" + capture.string() +
                           "' -T fields -e pn_rt.frame_id -e pn_rt.cycle_counter -e pn_rt.ds -e pn_rt.ds_ok "
                           "-e pn_rt.ds_operate -e pn_rt.transfer_status 2>/dev/null",
                       &status);
        EXPECT_EQ(fields,
                  "32769\t32\t0x05\t0x00\t0x00\t0\n"
                  "32769\t64\t0x35\t0x01\t0x01\t0\n"
                  "32769\t64\t0x15\t0x00\t0x01\t0\n"
                  "32769\t96\t0x35\t0x01\t0x01\t0\n");
    } else {
        GTEST_LOG_(INFO) << "tshark or pcap-lint missing: the capture was not dissected";
    }
    std::filesystem::remove(capture);
}

// An IOCR with its own frame buffer keeps what is not written there; objects and lengths that do not
// fit the frame are left out rather than written past it. A device's connect gives the objects of
// such an IOCR frame offsets (the header included).
TEST_F(ProviderTest, InPlaceFrameAndLengthsThatDoNotFit)
{
    std::vector<uint8_t> own(kFrame, 0xAA);
    std::memcpy(own.data(), cr.m_abFrameHeader, kHeader);
    cr.m_pFrame = own.data();
    for (SubmoduleEntry* e : {&dap, &in4, &in2}) e->m_wInputOffset = uint16_t(e->m_wInputOffset + kHeader);
    out.m_wInputIocsOffset = uint16_t(out.m_wInputIocsOffset + kHeader);
    stack->m_dwModeFlags |= kPnModeOperating;
    in2.m_bIops = 0x00;         // bad: its old bytes stay
    out.m_dwFlagWord = 0x2000;  // no IOCS of its own: written as 0
    EXPECT_EQ(port->Port().UpdateProviderFrame(&cr, nullptr, 0, 0), 1u);
    ASSERT_EQ(port->Port().UpdateProviderFrame(&cr, station, 1234, 0), 0u);
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(LastSent(), own);
    EXPECT_EQ(own[kHeader + 1], 0xDE);
    EXPECT_EQ(own[kHeader + 6], 0xAA);
    EXPECT_EQ(own[kHeader + 8], 0x00);  // IOPS of the bad object
    EXPECT_EQ(own[kHeader + 9], 0x00);
    EXPECT_EQ(own[kDataStatus], 0x35);
    EXPECT_EQ(state->qwLastSendTime, 1234u);
    // Bad by slot with mode word 2: zeros.
    in2.m_bIops = 0x40;
    StoreLe16(station->m_abStatistics, 2);
    ASSERT_EQ(port->Port().UpdateProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(own[kHeader + 6], 0x00);
    EXPECT_EQ(own[kHeader + 7], 0x00);

    // An own buffer shorter than header, C_SDU and trailer is not written.
    cr.m_nFrameLength = kFrame - 1;
    own.assign(kFrame, 0x55);
    EXPECT_EQ(port->Port().UpdateProviderFrame(&cr, station, 0, 0), 1u);
    EXPECT_EQ(own, std::vector<uint8_t>(kFrame, 0x55));
    cr.m_pFrame = nullptr;
    for (SubmoduleEntry* e : {&dap, &in4, &in2}) e->m_wInputOffset = uint16_t(e->m_wInputOffset - kHeader);
    out.m_wInputIocsOffset = uint16_t(out.m_wInputIocsOffset - kHeader);

    // A frame length too short for the trailer: the built frame is as long as it needs.
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(LastSent().size(), kFrame);
    // Objects reaching past the C_SDU are left out; the rest of the frame is still built.
    in4.m_wInputOffset = kData - 4;  // 4 bytes and the IOPS need 5
    out.m_wInputIocsOffset = kData;
    out.m_dwFlagWord = 0;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(&LastSent()[kHeader + kData - 4], &LastSent()[kCounter]),
              std::vector<uint8_t>(4, 0));
    EXPECT_EQ(LastSent()[kDataStatus], 0x35);
    // Lengths that cannot form a frame take no buffer.
    const size_t before = sent[0].size();
    struct Lengths {
        uint16_t header;
        uint16_t data;
    } bad[] = {{21, kData}, {10, kData}, {kHeader, 1500}};
    for (const Lengths& b : bad) {
        IocrEntry copy = cr;
        copy.m_nHeaderLength = b.header;
        copy.m_wDataLength = b.data;
        EXPECT_EQ(port->Port().BuildProviderFrame(&copy, station, 0, 0), 1u) << b.header << " " << b.data;
    }
    EXPECT_EQ(sent[0].size(), before);
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);
}

// RT class 3 with time-stamped sends: the counter follows the send time in send-clock steps, a step
// of 0 counts as 1, and the transfer status reports a link change seen by the adapter.
TEST_F(ProviderTest, TimedCounterFollowsTheSendTime)
{
    ar.m_wARType = Swap16(kArTypeIocarRtc3);
    stack->m_dwModeFlags |= kPnModeHardwarePorts;
    stack->m_nDeviceSyncState = 5;
    struct Case {
        uint16_t step;
        uint64_t sendTime;
        uint16_t counter;
    } cases[] = {
        {32, 0, 0}, {32, 31250 * 31, 0}, {32, 31250 * 32, 32}, {32, 31250 * 100, 96}, {0, 31250 * 7 + 1, 7},
    };
    for (const Case& c : cases) {
        cr.m_wSendCycle = c.step;
        ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, c.sendTime, 0), 0u);
        EXPECT_EQ(LoadBe16(&LastSent()[kCounter]), c.counter) << c.step << " " << c.sendTime;
        EXPECT_EQ(LastSent()[kTransferStatus], 0x00);
    }
    port->Port().m_dwChangeLatch = 1;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(LastSent()[kTransferStatus], 0x08);
    EXPECT_EQ(cr.m_bTransferStatus, 0x08);
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);
}

// The per-cycle send hands each IOCR the kept frame at its place in the station's provider table, and
// the ports, role and terminal service asked once for the cycle. Each of them changes between cycles
// here; every frame the cycle sends must be the one built whole in a fresh buffer from the IOCR as it was.
// In the controller role the kept frames take plans: each event that must make a plan stale comes by,
// a writer of IOPS, IOCS or layout stepping its generation as the module's writers do.
TEST_F(ProviderTest, CycleSendSameAsTheFrameBuiltWhole)
{
    CPnAdapterPort* port1 = AddPort();
    port1->Port().m_bLinkState = kPnLinkUp;
    stack->m_dwModeFlags |= kPnModeOperating;
    IocrEntry other = cr;  // another IOCR of the AR: its own FrameID and a header without VLAN tag
    other.m_wFrameId = Swap16(0x8002);
    other.m_nHeaderLength = 16;
    other.m_nFrameLength = 16 + kData + 4;
    std::memcpy(other.m_abFrameHeader + 12, "\x88\x92\x80\x02", 4);
    IocrEntry* two[2] = {&other, &cr};
    const auto table = [&](IocrEntry** list, uint16_t n) {
        station->m_ppProviderIocrs = list;
        station->m_nProviderIocrs = n;
        ASSERT_TRUE(stack->PrepareStationStates());
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"data exchange", [] {}},
        {"IO data and a bad IOPS", [&] { image[0] ^= 0xFF, in2.m_bIops = 0, PnProviderSourcesChanged(); }},
        {"controller role with a diagnosis", [&] { host.role = kPnRoleController, out.m_dwState = 1; }},
        {"IO data", [&] { image[1] ^= 0x5A, image[5] ^= 0xA5; }},
        {"good IOPS, a bad IOPS and IOCS",
         [&] { in2.m_bIops = 0x80, in4.m_bIops = 0, out.m_bIocs = 0, PnProviderSourcesChanged(); }},
        {"good again", [&] { in4.m_bIops = out.m_bIocs = 0x80, PnProviderSourcesChanged(); }},
        {"image location elsewhere",
         [&] { state->pSubmodules[1].Input = PnImageSpan{image + 6, 2, 0}, stack->ImageTableChanged(state); }},
        {"no status byte", [&] { in2.m_dwFlagWord = 0x2000, PnSubmoduleLayoutChanged(); }},
        {"stack stopped", [&] { stack->m_dwModeFlags &= ~kPnModeOperating; }},
        {"another IOCR in the first place", [&] { table(two, 2); }},
        {"AR on port 1", [&] { ar.m_nPortIndex = 1; }},
        {"objects moved", [&] { in4.m_wInputOffset = 12, out.m_wInputIocsOffset = 20, PnSubmoduleLayoutChanged(); }},
        {"longer C_SDU", [&] { cr.m_wDataLength = kData + 8, cr.m_nFrameLength = kFrame + 8; }},
        {"running", [&] { stack->m_dwModeFlags |= kPnModeOperating; }},
        {"image locations cleared", [&] { stack->ClearImagePointers(); }},
        {"device role", [&] { host.role = kPnRoleDevice; }},
        {"one IOCR again", [&] { table(providers, 1); }},
        {"AR back on port 0", [&] { ar.m_nPortIndex = 0; }},
    };
    // The counters the sends of port 0 move: the cycle's and the whole builds' must move them alike.
    const auto counters = [&] {
        const CPnPortEx& p = port->Port();
        const PnPortFrameCounters& set = p.m_aFrameCounters[1];
        return std::vector<uint64_t>{p.m_nProviderFrames, p.m_anSendCounters[0], p.m_anSendCounters[1],
                                     set.dwFramesSent, set.dwBytesSent, p.m_qwOctetsOut,
                                     p.m_aFrameCounters[0].dwFramesSent, state->nProviderOther};
    };
    const auto minus = [](std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
        for (size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
        return a;
    };
    for (const Step& step : steps) {
        step.change();
        for (int cycle = 0; cycle < 2; ++cycle) {
            std::vector<IocrEntry> whole;
            for (uint16_t i = 0; i < station->m_nProviderIocrs; ++i) whole.push_back(*station->m_ppProviderIocrs[i]);
            const auto& onPort = sent[ar.m_nPortIndex];
            const size_t before = onPort.size();
            std::vector<uint64_t> start = counters();
            stack->SendCyclicFrames();
            start[1] = start[2] = 0;  // the cycle starts the port's send sums afresh
            const std::vector<uint64_t> afterCycle = counters();
            const std::vector<uint64_t> byCycle = minus(afterCycle, start);
            ASSERT_EQ(onPort.size(), before + whole.size()) << step.name;
            const std::vector<std::vector<uint8_t>> cycleFrames(onPort.begin() + long(before), onPort.end());
            for (size_t k = 0; k < whole.size(); ++k) {
                ASSERT_EQ(port->Port().BuildProviderFrame(&whole[k], station, 0, 0), 0u);
                EXPECT_EQ(cycleFrames[k], sent[0].back()) << step.name << ", IOCR " << k << ", cycle " << cycle;
                // A controller's kept frames end each cycle planned.
                EXPECT_EQ(state->pProviders[k].nRanges == kPnKeptFramePlanned, host.role == kPnRoleController)
                    << step.name << ", IOCR " << k;
            }
            if (ar.m_nPortIndex == 0) {
                EXPECT_EQ(minus(counters(), afterCycle), byCycle) << step.name << ", cycle " << cycle;
            }
        }
    }
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);
    table(providers, 1);
}

// Immediate sends: an IOCR goes out in the cycles whose station counter modulo the update interval
// is its phase - 1; phase 0 never.
TEST_F(ProviderTest, DueCyclesByUpdateIntervalAndPhase)
{
    struct Case {
        uint16_t interval;
        uint16_t phase;
        std::vector<uint32_t> due;
    } cases[] = {
        {8, 3, {2, 10}}, {1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {1, 2, {}},      {1, 0, {}},
        {4, 0, {}},      {0, 1, {}},
        {16, 16, {15}},
    };
    for (const Case& c : cases) {
        cr.m_nUpdateInterval = c.interval;
        cr.m_nPhase = c.phase;
        std::vector<uint32_t> due;
        for (uint32_t counter = 0; counter < 16; ++counter) {
            state->nCycleCounter = counter;
            const size_t before = sent[0].size();
            stack->SendCyclicFrames();
            if (sent[0].size() != before) due.push_back(counter);
        }
        EXPECT_EQ(due, c.due) << c.interval << "/" << c.phase;
    }
    // Not running, or an AR on a port that does not exist: nothing.
    cr.m_nUpdateInterval = 1;
    cr.m_nPhase = 1;
    const size_t before = sent[0].size();
    cr.m_nState = 1;
    stack->SendCyclicFrames();
    cr.m_nState = 2;
    ar.m_nPortIndex = 5;
    stack->SendCyclicFrames();
    EXPECT_EQ(sent[0].size(), before);
}

// A controller AR without a single port (MRP) goes out on every port with link; its counter moves on
// once per cycle even when port 0 has no link.
TEST_F(ProviderTest, ControllerWithMrpSendsOnEveryPortWithLink)
{
    CPnAdapterPort* port1 = AddPort();
    port1->Port().m_bLinkState = kPnLinkUp;
    host.role = kPnRoleController;
    stack->m_nMrpRole = 1;
    ar.m_nPortIndex = 0xFFFF;
    port->Port().m_bLinkState = kPnLinkUp;
    stack->SendCyclicFrames();
    ASSERT_EQ(sent[0].size(), 1u);
    ASSERT_EQ(sent[1].size(), 1u);
    EXPECT_EQ(LoadBe16(&sent[0][0][kCounter]), 32);
    EXPECT_EQ(LoadBe16(&sent[1][0][kCounter]), 32);

    port->Port().m_bLinkState = kPnLinkDown;
    // The port's link comes from the adapter's record: take the sim adapter's link away too.
    adapters[0]->SetLinkUp(false);
    stack->SendCyclicFrames();
    stack->SendCyclicFrames();
    ASSERT_EQ(sent[1].size(), 3u);
    EXPECT_EQ(LoadBe16(&sent[1][1][kCounter]), 64);
    EXPECT_EQ(LoadBe16(&sent[1][2][kCounter]), 96);
    EXPECT_EQ(sent[0].size(), 1u);
}

// A device station on planned sends: its frames are due by the cycle boundary after the adapter's
// time, and carry that boundary plus the frame send offset as their send time (seen in the RT class 3
// counter). Without a send clock the window of the pending frames is one cycle.
TEST_F(ProviderTest, PlannedSendsOfADeviceStation)
{
    stack->m_nCycleTimeUs = 1000;
    stack->m_dwModeFlags |= kPnModeHardwarePorts;
    stack->m_nDeviceSyncState = 5;
    station->m_nOperatingKind = 2;
    ar.m_wARType = Swap16(kArTypeIocarRtc3);
    cr.m_wSendCycle = 1;
    cr.m_nUpdateInterval = 2;
    cr.m_nPhase = 2;
    cr.m_dwFrameSendOffset = 62500;
    port->Port().m_nPhaseCount = 2;  // a phase table with a send clock of 0 must not divide by it
    stack->m_nSendClockCycles = 0;

    // No send clock: T stays 0, and only phase 1 would be due.
    stack->SendCyclicFrames();
    EXPECT_TRUE(sent[0].empty());

    stack->m_nSendClockCycles = 1;
    struct Case {
        uint64_t now;
        bool due;
        uint16_t counter;
    } cases[] = {
        {1234567, false, 0},  // T = 2,000,000: phase 2 of interval 2 is due at odd milliseconds
        {2345678, true, 98},  // T = 3,000,000; sent at 3,062,500 ns = 98 send-clock units
        {2000000, true, 98},  // a time on a boundary moves on to the next one
        {3500000, false, 0}, {4000001, true, 162},
    };
    for (const Case& c : cases) {
        adapters[0]->UpdateStatus(c.now);
        const size_t before = sent[0].size();
        stack->SendCyclicFrames();
        ASSERT_EQ(sent[0].size(), before + (c.due ? 1 : 0)) << c.now;
        if (c.due) {
            EXPECT_EQ(LoadBe16(&LastSent()[kCounter]), c.counter) << c.now;
        }
    }

    // A frame queued while cyclic traffic runs goes out with the flush of the ports' pending frames.
    const auto frame = MakeFrame(kMacPeer, 0x0800, 60);
    ASSERT_EQ(port->SendFrame(frame.data(), uint32_t(frame.size())), 0u);
    EXPECT_TRUE(port->Port().m_bPendingFlush & kPnFlushQueued);
    stack->m_nSendClockCycles = 0;
    const size_t before = sent[0].size();
    stack->SendCyclicFrames();
    EXPECT_EQ(sent[0].size(), before + 1);
    EXPECT_FALSE(port->Port().m_bPendingFlush & kPnFlushQueued);
}

// After a cycle-time change the hardware variant recomputes the update interval of every IOCR of an
// AR with a status from its send cycle (31.25 us units); a send cycle shorter than the task cycle keeps it.
TEST_F(ProviderTest, UpdateIntervalsFollowTheCycleTime)
{
    CPnCm cm(stack.get(), station, nullptr, 0, nullptr);
    IocrEntry output{};
    ar.m_pCm = &cm;
    ar.m_pInputCrs = &cr;
    ar.m_nInputCrCount = 1;
    ar.m_pOutputCrs = &output;
    ar.m_nOutputCrCount = 1;
    cm.m_pArs = &ar;
    cm.m_nArCount = 1;
    CPnCm* list[1] = {&cm};
    station->m_ppCm = list;
    station->m_nCm = 1;

    stack->m_nCycleTimeUs = 0;
    EXPECT_EQ(stack->UpdateCrIntervals(), 1u);
    stack->m_nCycleTimeUs = 1000;
    cr.m_nUpdateInterval = 7;
    EXPECT_EQ(stack->UpdateCrIntervals(), 0u);  // not the hardware variant: nothing changes
    EXPECT_EQ(cr.m_nUpdateInterval, 7);

    stack->m_dwModeFlags |= kPnModeHardware;
    struct Case {
        uint16_t sendCycle;
        uint32_t cycleUs;
        uint8_t arStatus;
        uint16_t interval;
    } cases[] = {
        {32, 1000, 1, 1}, {128, 1000, 1, 4}, {32, 2000, 1, 7}, {64, 250, 1, 8}, {128, 1000, 0, 7}, {4096, 31, 1, 4129},
    };
    for (const Case& c : cases) {
        cr.m_nUpdateInterval = output.m_nUpdateInterval = 7;
        cr.m_wSendCycle = output.m_wSendCycle = c.sendCycle;
        ar.m_nARStatus = c.arStatus;
        stack->m_nCycleTimeUs = c.cycleUs;
        EXPECT_EQ(stack->UpdateCrIntervals(), 0u);
        EXPECT_EQ(cr.m_nUpdateInterval, c.interval) << c.sendCycle << " " << c.cycleUs;
        EXPECT_EQ(output.m_nUpdateInterval, c.interval);
    }
    cm.m_pArs = nullptr;
    cm.m_nArCount = 0;
    station->m_ppCm = nullptr;
    station->m_nCm = 0;
}

}  // namespace

}  // namespace pn_port_provider_test
