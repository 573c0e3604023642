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
#include "net/PnProviderRules.h"
#include "tests/cm/CmDeviceEntry.h"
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
        cr.m_ppDataObjects.Set(objects);
        cr.m_nDataObjectCount.Set(3);
        cr.m_ppIocsObjects.Set(iocs);
        cr.m_nIocsCount.Set(1);
        cr.m_wFrameId = Swap16(0x8001);
        cr.m_wDataLength.Set(kData);
        cr.m_nHeaderLength.Set(kHeader);
        cr.m_nFrameLength.Set(kFrame);
        cr.m_wSendCycle = 32;  // send clock factor 32, reduction ratio 1
        cr.m_nUpdateInterval = 1;
        cr.m_nPhase = 1;
        cr.m_nState = 2;
        const uint8_t header[kHeader] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x99, 0x00, 0x0A, 0x0B, 0x00,
                                         0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01};
        std::memcpy(cr.m_abFrameHeader.Write(), header, kHeader);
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

    // A provider rule as a case: what it sets up after ResetRules, the C_SDU's first ten bytes (access
    // point IOPS; 4 bytes and IOPS; 2 bytes and IOPS; an IOCS) and the DataStatus.
    struct RuleCase {
        const char* name;
        std::function<void()> setup;
        std::array<uint8_t, 10> sdu;
        uint8_t dataStatus;
    };
    static constexpr std::array<uint8_t, 10> kPlainSdu = {0x80, 0xDE, 0xAD, 0xBE, 0xEF, 0x80, 0x11, 0x22, 0x80, 0x80};
    // A running device in data exchange, no station rule in force.
    void ResetRules()
    {
        host.role = kPnRoleDevice;
        stack->m_dwModeFlags = kPnModeOperating;
        stack->m_nRunWord = 1;
        stack->m_dwHostOption = 0;
        station->m_bTerminalImage = 0;
        station->m_wImageKind = 0;
        station->m_wOperatingState = 0;
        station->m_byImageFlags = 0;
        std::memset(station->m_abHostStatus, 0, sizeof station->m_abHostStatus);
        StoreLe16(station->m_abStatistics, 0);
        ar.m_wARType = Swap16(kArTypeIocar);
        ar.m_byArMode = 0;
        ar.m_dwFlags = 0;
        ar.m_bOverrideStatusOn = 0;
        in2.m_byBitCount = in2.m_byBitOffset = 0;
        cr.m_pFrame = nullptr;
        cr.m_wFrameId = Swap16(0x8001);
        const uint8_t values[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0, 0};
        std::memcpy(image, values, sizeof values);
        state->pSubmodules[0].Input = PnImageSpan{image, 4, 0};
        state->pSubmodules[1].Input = PnImageSpan{image + 4, 2, 0};
        stack->ImageTableChanged(state);
    }
    // The rules that a frame built whole follows alike from either builder (the port's, the adapter
    // port's cyclic output frame).
    std::vector<RuleCase> WholeFrameRuleCases()
    {
        return {
            {"data exchange", [] {}, kPlainSdu, 0x35},
            {"IOPS from the image (kind 3)",
             [&] {
                 station->m_bTerminalImage = 1, station->m_wImageKind = 3;
                 const uint8_t values[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x60, 0x11, 0x22, 0x40};
                 std::memcpy(image, values, sizeof values);
                 state->pSubmodules[0].Input = PnImageSpan{image, 5, 0};
                 state->pSubmodules[1].Input = PnImageSpan{image + 5, 3, 0};
                 stack->ImageTableChanged(state);
             },
             {0x80, 0xDE, 0xAD, 0xBE, 0xEF, 0x60, 0x11, 0x22, 0x40, 0x80},
             0x35},
            {"terminal providers stopped: zeros outside slot 0",
             [&] { station->m_bTerminalImage = 1, stack->m_nRunWord = 0; },
             {0x80, 0, 0, 0, 0, 0x80, 0, 0, 0x80, 0x80},
             0x35},
            {"terminal providers stopped, controller: zeros, no run",
             [&] { station->m_bTerminalImage = 1, stack->m_nRunWord = 0, host.role = kPnRoleController; },
             {0x80, 0, 0, 0, 0, 0x80, 0, 0, 0x80, 0x80},
             0x05},
            {"hold: providers stopped with mode word 1",
             [&] { stack->m_nRunWord = 0, StoreLe16(station->m_abStatistics, 1); },
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
             0x35},
            {"hold of a terminal controller: run without station state",
             [&] {
                 station->m_bTerminalImage = 1, stack->m_nRunWord = 0, host.role = kPnRoleController;
                 StoreLe16(station->m_abStatistics, 1);
             },
             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
             0x15},
            {"stack stopped",
             [&] { stack->m_dwModeFlags = 0, stack->m_nRunWord = 0; },
             {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x00, 0x00},
             0x05},
            {"system-redundancy AR: its own status byte as the base",
             [&] { ar.m_wARType = Swap16(kArTypeSystemRedundancy), ar.m_byArMode = 0x04; }, kPlainSdu, 0x34},
        };
    }
    // The frames' DataStatus as tshark reads it, one line per case.
    void ExpectDissectedDataStatus(const std::string& name, const std::vector<std::vector<uint8_t>>& frames,
                                   const std::vector<RuleCase>& cases)
    {
        const std::string path = ::testing::TempDir() + "/" + name + "-" + std::to_string(getpid()) + ".pcap";
        WritePcap(path, frames);
        int status = -1;
        const std::string lint = RunCommand("bash '" + PcapLint() + "' '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << lint;
        const std::vector<std::string> lines =
            RunLines("tshark -r '" + path + "' -T fields -e pn_rt.frame_id -e pn_rt.ds 2>/dev/null");
        ASSERT_EQ(lines.size(), cases.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            char want[32];
            std::snprintf(want, sizeof want, "32769\t0x%02x", cases[i].dataStatus);
            EXPECT_EQ(lines[i], want) << cases[i].name;
        }
        std::filesystem::remove(path);
    }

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

// Each provider rule as a golden frame, built whole or updated in the IOCR's own buffer, then dissected
// by tshark: the C_SDU (access point IOPS; 4 bytes and IOPS; 2 bytes and IOPS; an IOCS) and the
// DataStatus.
TEST_F(ProviderTest, ProviderRulesGoldenFrames)
{
    const std::vector<uint8_t> entry = cmtest::DeviceEntry(1);
    uint16_t frameId = 0xC000;
    auto* cm = new (std::nothrow) CPnCm(stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
    ASSERT_NE(cm, nullptr);
    station->m_ppCm = new CPnCm* [1] { cm };
    station->m_nCm = 1;
    // The real submodule of slot 1 (the 4-byte input) converts its data as one 32-bit field.
    const uint8_t swapList[4] = {0, 0, 3, 0};
    ASSERT_GE(cm->m_nSubmoduleCount, 2);
    ASSERT_EQ(cm->m_pSubmodules[1].m_wSlot, 1);
    cm->m_pSubmodules[1].m_pSwapList = swapList;
    cm->m_pSubmodules[1].m_nSwapEntries = 1;

    std::vector<uint8_t> own(kFrame);
    const auto inPlace = [&] {
        own.assign(kFrame, 0xAA);
        std::memcpy(own.data(), cr.m_abFrameHeader, kHeader);
        cr.m_pFrame = own.data();
    };
    // Beside the whole frame's rules: the override, the host's check and the rules of a frame updated in
    // the IOCR's own buffer.
    std::vector<RuleCase> cases = WholeFrameRuleCases();
    const std::vector<RuleCase> more = {
        {"override data status", [&] { ar.m_bOverrideStatusOn = 1, ar.m_byOverrideStatus = 0x44; }, kPlainSdu, 0x44},
        {"host checks the station (operating state 45)",
         [&] { station->m_wOperatingState = 45, StoreLe16(station->m_abHostStatus + 4, 0x0400); }, kPlainSdu, 0x15},
        {"in place, byte-swapped image",
         [&] { host.role = kPnRoleController, inPlace(), stack->m_dwHostOption = 0x2; },
         {0x80, 0xEF, 0xBE, 0xAD, 0xDE, 0x80, 0x11, 0x22, 0x80, 0x80},
         0x35},
        {"in place, bit-packed submodule",
         [&] {
             host.role = kPnRoleController, inPlace(), in2.m_byBitCount = 3, in2.m_byBitOffset = 2, image[4] = 0x05;
         },
         {0x80, 0xDE, 0xAD, 0xBE, 0xEF, 0x80, 0xB6, 0xAA, 0x80, 0x80},
         0x35},
        {"in place, the host writes the data",
         [&] { host.role = kPnRoleController, inPlace(), station->m_byImageFlags = 0x10; },
         {0x80, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0xAA, 0xAA, 0x80, 0x80},
         0x35},
        {"in place, hold skips objects outside slot 0",
         [&] {
             host.role = kPnRoleController, inPlace(), stack->m_nRunWord = 0, StoreLe16(station->m_abStatistics, 1);
         },
         {0x80, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x80},
         0x35},
        {"in place, terminal providers stopped in hardware mode",
         [&] {
             host.role = kPnRoleController, inPlace(), stack->m_dwModeFlags |= kPnModeHardware;
             station->m_bTerminalImage = 1, stack->m_nRunWord = 0;
         },
         {0x80, 0, 0, 0, 0, 0x80, 0, 0, 0x80, 0x80},
         0x25},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    std::vector<std::vector<uint8_t>> frames;
    for (const RuleCase& c : cases) {
        ResetRules();
        c.setup();
        ASSERT_EQ(cr.m_pFrame ? port->Port().UpdateProviderFrame(&cr, station, 0x0102030405060708ull, 0)
                              : port->Port().BuildProviderFrame(&cr, station, 0, 0),
                  0u)
            << c.name;
        const std::vector<uint8_t>& f = LastSent();
        ASSERT_EQ(f.size(), kFrame) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + kHeader, f.begin() + kHeader + 10),
                  std::vector<uint8_t>(c.sdu.begin(), c.sdu.end()))
            << c.name;
        EXPECT_EQ(f[kDataStatus], c.dataStatus) << c.name;
        if (cr.m_pFrame) {
            EXPECT_EQ(own, f) << c.name << ": the IOCR's own frame went out";
        }
        frames.push_back(f);
    }
    // The host's image is byte-swapped: the last send time too.
    ResetRules();
    host.role = kPnRoleController;
    inPlace();
    stack->m_dwHostOption = 0x2;
    ASSERT_EQ(port->Port().UpdateProviderFrame(&cr, station, 0x0102030405060708ull, 0), 0u);
    EXPECT_EQ(state->qwLastSendTime, 0x0807060504030201ull);
    // The host status record's bit 0x10 marks the station's new events once and ends its forwarding.
    ResetRules();
    station->m_wOperatingState = 45;
    StoreLe16(station->m_abHostStatus + 4, 0x0010);
    station->m_wStateFlags = kStationStateForwarding;
    ASSERT_EQ(port->Port().BuildProviderFrame(&cr, station, 0, 0), 0u);
    EXPECT_EQ(LastSent()[kDataStatus], 0x35);
    EXPECT_EQ(station->m_wStateFlags, kStationStateNewEvents);
    ResetRules();

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark or pcap-lint missing: the frames were not dissected";
    ExpectDissectedDataStatus("provider-rules", frames, cases);
}

// The adapter port's cyclic output frame by the same rules (the whole frame's; an override switch does
// not reach it), and the station provider counter each frame is counted in. The frames go to tshark as
// well.
TEST_F(ProviderTest, CyclicOutputFrameFollowsTheProviderRules)
{
    std::vector<RuleCase> cases = WholeFrameRuleCases();
    enum Counter : uint32_t { kOther, kRtc3, kReported };
    std::vector<Counter> counted(cases.size(), kOther);
    const std::vector<RuleCase> more = {
        {"an override switch does not reach this frame",
         [&] { ar.m_bOverrideStatusOn = 1, ar.m_byOverrideStatus = 0x44; }, kPlainSdu, 0x35},
        {"an RT class 3 FrameID", [&] { cr.m_wFrameId = Swap16(0x0100); }, kPlainSdu, 0x35},
        {"an AR whose input CR is reported to the host",
         [&] { cr.m_wFrameId = Swap16(0x0100), ar.m_dwFlags = kArFlagReportInputCr; }, kPlainSdu, 0x35},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    counted.insert(counted.end(), {kOther, kRtc3, kReported});
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < cases.size(); ++i) {
        const RuleCase& c = cases[i];
        ResetRules();
        c.setup();
        const uint32_t before[3] = {state->nProviderOther, state->nProviderRtc3, state->nProviderReported};
        ASSERT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), 0u) << c.name;
        const std::vector<uint8_t>& f = LastSent();
        ASSERT_EQ(f.size(), kFrame) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + kHeader, f.begin() + kHeader + 10),
                  std::vector<uint8_t>(c.sdu.begin(), c.sdu.end()))
            << c.name;
        EXPECT_EQ(f[kDataStatus], c.dataStatus) << c.name;
        EXPECT_EQ(cr.m_bDataStatus, c.dataStatus) << c.name;
        const uint32_t after[3] = {state->nProviderOther, state->nProviderRtc3, state->nProviderReported};
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(after[k] - before[k], k == counted[i] ? 1u : 0u) << c.name << ", counter " << k;
        frames.push_back(f);
    }
    ResetRules();
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark or pcap-lint missing: the frames were not dissected";
    ExpectDissectedDataStatus("cyclic-output-rules", frames, cases);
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
    cr.m_nFrameLength.Set(kFrame - 1);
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
        copy.m_nHeaderLength.Set(b.header);
        copy.m_wDataLength.Set(b.data);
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
// The kept frames take plans: each event that must make a plan stale comes by, a writer of IOPS, IOCS
// or layout stepping its generation as the module's writers do; the device's problem indicator follows
// the objects' diagnosis words under a plan too.
TEST_F(ProviderTest, CycleSendSameAsTheFrameBuiltWhole)
{
    CPnAdapterPort* port1 = AddPort();
    port1->Port().m_bLinkState = kPnLinkUp;
    stack->m_dwModeFlags |= kPnModeOperating;
    IocrEntry other = cr;  // another IOCR of the AR: its own FrameID and a header without VLAN tag
    other.m_wFrameId = Swap16(0x8002);
    other.m_nHeaderLength.Set(16);
    other.m_nFrameLength.Set(16 + kData + 4);
    std::memcpy(other.m_abFrameHeader.Write() + 12, "\x88\x92\x80\x02", 4);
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
        {"override data status", [&] { ar.m_bOverrideStatusOn = 1, ar.m_byOverrideStatus = 0x84; }},
        {"override off", [&] { ar.m_bOverrideStatusOn = 0; }},
        {"system-redundancy AR", [&] { ar.m_wARType = Swap16(kArTypeSystemRedundancy), ar.m_byArMode = 0x04; }},
        {"its status byte changed", [&] { ar.m_byArMode = 0x05; }},
        {"an IOCAR again", [&] { ar.m_wARType = Swap16(kArTypeIocar); }},
        {"terminal station, providers stopped", [&] { station->m_bTerminalImage = 1, stack->m_nRunWord = 0; }},
        {"mode word 1 holds the objects", [&] { StoreLe16(station->m_abStatistics, 1); }},
        {"providers run", [&] { stack->m_nRunWord = 1; }},
        {"IOPS from the image (kind 4)",
         [&] {
             station->m_wImageKind = 4, image[4] = 0x60, image[7] = 0x40;
             state->pSubmodules[0].Input = PnImageSpan{image, 5, 0};
             state->pSubmodules[1].Input = PnImageSpan{image + 5, 3, 0};
             stack->ImageTableChanged(state);
         }},
        {"IOPS from the image changed", [&] { image[4] = 0x61, image[7] = 0x00; }},
        {"no terminal station",
         [&] {
             station->m_bTerminalImage = 0, station->m_wImageKind = 0, StoreLe16(station->m_abStatistics, 0);
             stack->m_nRunWord = 0;
         }},
        {"image location elsewhere",
         [&] {
             state->pSubmodules[1].Input = PnImageSpan{image + 6, 2, 0}, stack->ImageTableChanged(state);
         }},
        {"no status byte", [&] { in2.m_dwFlagWord = 0x2000, PnSubmoduleLayoutChanged(); }},
        {"stack stopped", [&] { stack->m_dwModeFlags &= ~kPnModeOperating; }},
        {"another IOCR in the first place", [&] { table(two, 2); }},
        {"AR on port 1", [&] { ar.m_nPortIndex = 1; }},
        {"objects moved", [&] { in4.m_wInputOffset = 12, out.m_wInputIocsOffset = 20, PnSubmoduleLayoutChanged(); }},
        {"longer C_SDU", [&] { cr.m_wDataLength.Set(kData + 8), cr.m_nFrameLength.Set(kFrame + 8); }},
        // The planned send takes the kept frame's header and extent: these writers step its generation.
        {"another VLAN priority", [&] { cr.m_abFrameHeader.Write()[14] = 0xA0; }},
        {"a header without VLAN tag",
         [&] {
             std::memcpy(cr.m_abFrameHeader.Write() + 12, "\x88\x92\x80\x01", 4);
             cr.m_nHeaderLength.Set(16), cr.m_nFrameLength.Set(16 + kData + 8 + 4);
         }},
        {"the VLAN tag again",
         [&] {
             std::memcpy(cr.m_abFrameHeader.Write() + 12, "\x81\x00\xC0\x00\x88\x92\x80\x01", 8);
             cr.m_nHeaderLength.Set(kHeader), cr.m_nFrameLength.Set(kFrame + 8);
         }},
        {"running", [&] { stack->m_dwModeFlags |= kPnModeOperating; }},
        {"image locations cleared", [&] { stack->ClearImagePointers(); }},
        {"device role", [&] { host.role = kPnRoleDevice; }},
        {"the IOCS entry's diagnosis gone", [&] { out.m_dwState = 0; }},
        {"a data object's diagnosis", [&] { in2.m_dwState = 1; }},
        {"the IOCS entry's diagnosis instead", [&] { in2.m_dwState = 0, out.m_dwState = 0x10; }},
        {"no diagnosis", [&] { out.m_dwState = 0; }},
        {"the host checks the station (operating state 45)",
         [&] { station->m_wOperatingState = 45, StoreLe16(station->m_abHostStatus + 4, 0x0400); }},
        {"the host's check ends", [&] { StoreLe16(station->m_abHostStatus + 4, 0), station->m_wOperatingState = 0; }},
        {"device hold: providers stopped with mode word 1",
         [&] { stack->m_nRunWord = 0, StoreLe16(station->m_abStatistics, 1); }},
        {"device hold ends", [&] { stack->m_nRunWord = 1, StoreLe16(station->m_abStatistics, 0); }},
        {"one IOCR again", [&] { table(providers, 1); }},
        {"AR back on port 0", [&] { ar.m_nPortIndex = 0; }},
    };
    // The counters the sends of port 0 move: the cycle's and the whole builds' must move them alike.
    const auto counters = [&] {
        const CPnPortEx& p = port->Port();
        const PnPortFrameCounters& set = p.m_aFrameCounters[1];
        return std::vector<uint64_t>{p.m_nProviderFrames,
                                     p.m_anSendCounters[0],
                                     p.m_anSendCounters[1],
                                     set.dwFramesSent,
                                     set.dwBytesSent,
                                     p.m_qwOctetsOut,
                                     p.m_aFrameCounters[0].dwFramesSent,
                                     state->nProviderOther};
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
                // The kept frames end each cycle planned, unless their IOPS come from the image.
                const bool fromImage = station->m_bTerminalImage && station->m_wImageKind == 4;
                EXPECT_EQ(state->pProviders[k].nRanges == kPnKeptFramePlanned, !fromImage)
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
