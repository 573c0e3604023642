// A line of point-to-point cables through a two-port device's bridge: a frame sent at a planned time
// reaches the far end after each cable and the bridge delay, link-local frames and frames for the
// bridge's own ports stay on their cable, and each cable's capture stamps a frame in ns with the
// time it left.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include "sim/SimPortSwitch.h"
#include "sim/SimWire.h"
#include "tests/sim/SimReceiver.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_line_test {

namespace {

namespace fs = std::filesystem;
using simtest::CReceiver;
using simtest::EthFrame;

const sim::MacAddress kMacA = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0A};
const sim::MacAddress kMacB0 = {0x00, 0x01, 0x05, 0x00, 0x00, 0xB0};
const sim::MacAddress kMacB1 = {0x00, 0x01, 0x05, 0x00, 0x00, 0xB1};
const sim::MacAddress kMacC = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0C};
const sim::MacAddress kRtClass3 = {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x00};
const sim::MacAddress kLldp = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

constexpr uint32_t kCable1Ns = 100;
constexpr uint32_t kCable2Ns = 250;
constexpr uint32_t kBridgeNs = 400;
constexpr uint32_t kRxDelayNs = 40;

sim::CSimAdapter::Options WithRxDelay()
{
    sim::CSimAdapter::Options o;
    o.rxDelayNs = kRxDelayNs;
    return o;
}

// A -- cable 1 -- [B0 bridge B1] -- cable 2 -- C, every adapter with a receiver.
struct Line {
    sim::CSimClock clock;
    sim::CSimWire cable1{clock}, cable2{clock};
    sim::CSimAdapter a{clock, kMacA}, b0{clock, kMacB0}, b1{clock, kMacB1}, c{clock, kMacC, WithRxDelay()};
    sim::CSimPortSwitch bridge{b0, b1, {false, kBridgeNs, {kCable1Ns, kCable2Ns}}};
    CReceiver ra, rb0, rb1, rc;
    Line()
    {
        cable1.Attach(a);
        cable1.Attach(b0);
        cable2.Attach(b1);
        cable2.Attach(c);
        for (auto* w : {&cable1, &cable2}) {
            sim::SimImpairment i;
            i.cableDelayNs = w == &cable1 ? kCable1Ns : kCable2Ns;
            w->SetImpairment(i);
        }
        a.AttachReceiver(&ra, nullptr);
        b0.AttachReceiver(&rb0, nullptr);
        b1.AttachReceiver(&rb1, nullptr);
        c.AttachReceiver(&rc, nullptr);
    }
    // Time moves on a millisecond; the bridge passes on what reached it.
    void Run()
    {
        clock.Advance(1000000);
        b0.PollReceive(&rb0);
        b1.PollReceive(&rb1);
        bridge.Forward();
        clock.Advance(1000000);
        c.PollReceive(&rc);
        a.PollReceive(&ra);
    }
};

TEST(SimLineTest, FrameCrossesTheBridgeWithItsDelaysAndLinkLocalFramesStay)
{
    Line line;
    line.b0.AddMulticastAddress(kLldp.data());
    line.c.AddMulticastAddress(kRtClass3.data());
    line.c.AddMulticastAddress(kLldp.data());
    const uint64_t start = line.clock.NowNs();
    // An RT class 3 frame planned 5 us into the cycle, an LLDP frame and one for the bridge's port.
    line.cable1.CarryAt(line.a, EthFrame(kRtClass3, kMacA, 0x8892, std::vector<uint8_t>(46, 0x31)), start + 5000);
    line.cable1.Carry(line.a, EthFrame(kLldp, kMacA, 0x88CC, std::vector<uint8_t>(46, 0x32)));
    line.cable1.Carry(line.a, EthFrame(kMacB0, kMacA, 0x88B5, std::vector<uint8_t>(46, 0x33)));
    line.Run();

    // Only the class 3 frame goes on, and reaches C's stamp 5,000 + 100 + 400 + 250 + 40 ns on.
    ASSERT_EQ(line.rc.frames.size(), 1u);
    EXPECT_EQ(line.rc.frames[0].bytes[14], 0x31);
    EXPECT_EQ(line.rc.frames[0].stamp, uint32_t(start + 5000 + kCable1Ns + kBridgeNs + kCable2Ns + kRxDelayNs));
    // The bridge's own port still gets what its filter takes: LLDP and the unicast frame.
    std::string got;
    for (const auto& f : line.rb0.frames) got += char(f.bytes[14]);
    EXPECT_EQ(got, "23");

    // The other way: C's frame to A passes too, after the same delays less C's receive delay.
    line.cable2.CarryAt(line.c, EthFrame(kMacA, kMacC, 0x8892, std::vector<uint8_t>(46, 0x34)),
                        line.clock.NowNs() + 7000);
    const uint64_t sent = line.clock.NowNs() + 7000;
    line.Run();
    ASSERT_EQ(line.ra.frames.size(), 1u);
    EXPECT_EQ(line.ra.frames[0].stamp, uint32_t(sent + kCable2Ns + kBridgeNs + kCable1Ns));
}

// The RTSync frames a bridge passes on carry the delay of the cable they came in on and of the bridge
// in their Delay1ns (PTCP header bytes 16-19), whichever way they go; a priority tag is allowed.
TEST(SimLineTest, BridgeAddsCableAndBridgeDelayToSyncFrames)
{
    struct Case {
        uint16_t frameId;
        bool fromA;
        bool tagged;
        uint32_t added;
    };
    const Case cases[] = {{0x0080, true, false, kCable1Ns + kBridgeNs},
                          {0x0081, false, false, kCable2Ns + kBridgeNs},
                          {0x0080, true, true, kCable1Ns + kBridgeNs},
                          {0x0020, true, false, 0},  // with a follow-up: the follow-up carries the delay
                          {0x8000, true, false, 0}};
    for (const Case& c : cases) {
        Line line;
        line.a.AddMulticastAddress(kRtClass3.data());
        line.c.AddMulticastAddress(kRtClass3.data());
        std::vector<uint8_t> payload(46, 0);
        size_t at = 0;
        if (c.tagged) {
            payload[0] = 0xA0;  // priority 5, VLAN 0, then the PN EtherType
            payload[2] = 0x88;
            payload[3] = 0x92;
            at = 4;
        }
        payload[at] = uint8_t(c.frameId >> 8);
        payload[at + 1] = uint8_t(c.frameId);
        payload[at + 2 + 16 + 3] = 0x10;  // Delay1ns 16
        payload[at + 2 + 16 + 2] = 0x01;  // + 256
        const uint16_t type = c.tagged ? 0x8100 : 0x8892;
        if (c.fromA)
            line.cable1.Carry(line.a, EthFrame(kRtClass3, kMacA, type, payload));
        else
            line.cable2.Carry(line.c, EthFrame(kRtClass3, kMacC, type, payload));
        line.Run();
        const auto& got = c.fromA ? line.rc.frames : line.ra.frames;
        ASSERT_EQ(got.size(), 1u) << c.frameId;
        // The receiver takes a priority tag off.
        const auto& b = got[0].bytes;
        ASSERT_GE(b.size(), 14u + 2 + 20);
        const uint32_t delay = uint32_t(b[32]) << 24 | uint32_t(b[33]) << 16 | uint32_t(b[34]) << 8 | b[35];
        EXPECT_EQ(delay, 0x110u + c.added) << std::hex << c.frameId << " tagged " << c.tagged;
    }
}

TEST(SimLineTest, CaptureStampsEachFrameInNanosecondsWhenItLeaves)
{
    if (!pcapcheck::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark or pcap-lint missing";
    const fs::path file = fs::temp_directory_path() / ("simline-" + std::to_string(getpid()) + ".pcap");
    Line line;
    ASSERT_TRUE(line.cable2.OpenTap(file.string()));
    line.cable1.CarryAt(line.a, EthFrame(kRtClass3, kMacA, 0x8892, std::vector<uint8_t>(46, 0x31)),
                        line.clock.NowNs() + 5000);
    line.Run();
    line.cable2.CloseTap();
    int status = -1;
    // 1704067200 is the clock's start; the frame leaves the bridge 5,000 + 100 + 400 ns after it.
    const std::string out = pcapcheck::RunCommand(
        "tshark -r '" + file.string() + "' -T fields -e frame.time_epoch -e eth.src 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "1704067200.000005500\t00:01:05:00:00:0a\n");
    fs::remove(file);
}

}  // namespace

}  // namespace sim_line_test
