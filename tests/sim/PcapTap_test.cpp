// The wire's tap writes a capture that tshark reads back as sent: checked by pcap-lint and by the
// fields tshark dissects.
#include <gtest/gtest.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "sim/SimWire.h"
#include "tests/sim/SimReceiver.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pcap_tap_test {

namespace {

namespace fs = std::filesystem;
using simtest::EthFrame;
using simtest::Send;
using simtest::Tagged;
using namespace pcapcheck;

const sim::MacAddress kMacA = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0A};
const sim::MacAddress kMacB = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0B};
const sim::MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ARP over Ethernet/IPv4 (RFC 826) between two documentation addresses.
std::vector<uint8_t> Arp(uint16_t op, const sim::MacAddress& sha, uint8_t spa, const sim::MacAddress& tha, uint8_t tpa)
{
    std::vector<uint8_t> p = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, uint8_t(op)};
    p.insert(p.end(), sha.begin(), sha.end());
    p.insert(p.end(), {192, 0, 2, spa});
    p.insert(p.end(), tha.begin(), tha.end());
    p.insert(p.end(), {192, 0, 2, tpa});
    return p;
}

TEST(PcapTapTest, CaptureOfTheWireReadsBackInTshark)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) KOLVARIS_TOOL_MISSING() << "tshark is not installed";
    std::string lint = PcapLint();
    ASSERT_FALSE(lint.empty()) << "pcap-lint not found";
    fs::path file = fs::temp_directory_path() / ("simwire-" + std::to_string(getpid()) + ".pcap");

    sim::CSimClock clock;
    sim::CSimWire wire(clock);
    sim::CSimAdapter a(clock, kMacA), b(clock, kMacB);
    wire.Attach(a);
    wire.Attach(b);
    ASSERT_TRUE(wire.OpenTap(file.string()));
    clock.Advance(1500000);  // 1.5 ms after the sim's start
    Send(a, EthFrame(kBroadcast, kMacA, 0x0806, Arp(1, kMacA, 1, {}, 2)));
    Send(b, EthFrame(kMacA, kMacB, 0x0806, Arp(2, kMacB, 2, kMacA, 1)));
    Send(a, Tagged(EthFrame(kMacB, kMacA, 0x0806, Arp(1, kMacA, 1, kMacB, 2)), 6, 0));
    std::vector<uint8_t> raw(100);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i);
    Send(a, EthFrame(kMacB, kMacA, 0x88B5, raw));  // local experimental EtherType
    wire.CloseTap();

    int status = -1;
    std::string lintOut = RunCommand("bash '" + lint + "' '" + file.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lintOut;

    std::string fields =
        RunCommand("tshark -r '" + file.string() +
                       "' -T fields -E 'separator=;' -e frame.time_epoch -e frame.len -e eth.dst -e eth.type"
                       " -e vlan.priority -e vlan.id -e arp.opcode 2>/dev/null",
                   &status);
    EXPECT_EQ(status, 0);
    // 1704067200 = 2024-01-01T00:00:00Z, the sim clock's start; ARP frames
    // padded to 60 bytes, the tag kept as sent.
    EXPECT_EQ(fields,
              "1704067200.001500000;60;ff:ff:ff:ff:ff:ff;0x0806;;;1\n"
              "1704067200.001500000;60;00:01:05:00:00:0a;0x0806;;;2\n"
              "1704067200.001500000;60;00:01:05:00:00:0b;0x8100;6;0;1\n"
              "1704067200.001500000;114;00:01:05:00:00:0b;0x88b5;;;\n");
    fs::remove(file);
}

TEST(PcapTapTest, OpenFailsCleanlyForAnUnwritablePath)
{
    sim::CSimPcapTap tap;
    EXPECT_FALSE(tap.Open("/nonexistent-dir/x.pcap"));
    EXPECT_FALSE(tap.Error().empty());
    EXPECT_FALSE(tap.IsOpen());
    tap.Record(nullptr, 0, 0);  // ignored
    EXPECT_EQ(tap.Frames(), 0u);
}

}  // namespace

}  // namespace pcap_tap_test
