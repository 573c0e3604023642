// MRP frames of a ring port as bytes and as tshark's MRP dissector reads them: the three kinds,
// the link change without its port, the sequence rising across kinds and ports, the timers armed.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "net/PnMrpFrame.h"
#include "tests/net/MrpTestFixture.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_mrp_frame_test {

using namespace nettest;
using namespace pcapcheck;

namespace {

using MrpFrameTest = mrptest::MrpFixture;

std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

TEST_F(MrpFrameTest, EachKindAsGoldenBytesAndUnderTshark)
{
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("mrp-frames-" + std::to_string(getpid()) + ".pcap");
    ASSERT_TRUE(wire.OpenTap(capture.string()));
    stack->m_nMrpState = kMrpManagerClosed;
    stack->m_nMrpTransitions = 2;
    stack->m_nUptime10ms = 150;
    stack->m_wMrpFlags = kMrpFlagLinkReact;

    ASSERT_EQ(Port(0).SendMrpFrame(mrp::kKindTest, 20), 0u);
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[0][0], Hex("01154E000001 000A0B000001 8100 E000 88E3 0001"
                              "0212 8000 000A0B000010 0000 0001 0002 000005DC"
                              "0112 0001 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 0000"
                              "0000"));
    EXPECT_EQ(stack->m_anMrpTimers[0], 20000);

    // The link change reports the secondary port's link: up, then down.
    ASSERT_EQ(Port(1).SendMrpFrame(mrp::kKindLinkChange, 20), 0u);
    EXPECT_EQ(sent[1].back(), Hex("01154E000002 000A0B000002 8100 E000 88E3 0001"
                                  "050E 000A0B000010 0000 0014 0001 0000"
                                  "0112 0002 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 0000"
                                  "000000000000"));
    EXPECT_EQ(stack->m_anMrpTimers[2], 20000);
    adapters[1]->SetLinkUp(false);
    ASSERT_EQ(Port(0).SendMrpFrame(mrp::kKindLinkChange, 20), 0u);
    EXPECT_EQ(sent[0].back()[20], mrp::kTlvLinkDown);
    adapters[1]->SetLinkUp(true);

    ASSERT_EQ(Port(0).SendMrpFrame(mrp::kKindTopologyChange, 1), 0u);
    EXPECT_EQ(sent[0].back(), Hex("01154E000002 000A0B000001 8100 E000 88E3 0001"
                                  "030A 8000 000A0B000010 000A"
                                  "0112 0004 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 0000"
                                  "00000000000000000000"));
    EXPECT_EQ(stack->m_anMrpTimers[1], 10000);

    // Without the reported port the link change has no first TLV: MRP_Common follows the version.
    stack->m_nMrpSecondary = 7;
    ASSERT_EQ(Port(0).SendMrpFrame(mrp::kKindLinkChange, 20), 0u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].back().begin() + 20, sent[0].back().begin() + 24), Hex("0112 0005"));
    stack->m_nMrpSecondary = 1;
    wire.CloseTap();

    for (const auto& f : sent[0]) EXPECT_EQ(f.size(), mrp::kFrameSize);
    EXPECT_EQ(Port(0).m_aFrameCounters[1].dwFramesSent, 4u);
    EXPECT_EQ(Port(0).m_aFrameCounters[1].dwBytesSent, 4 * mrp::kFrameSize);

    if (HaveTshark()) {
        int status = -1;
        const std::string lint = RunCommand("bash '" + PcapLint() + "' '" + capture.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << lint;
        const std::string fields = RunCommand("tshark -r '" + capture.string() +
                                              "' -T fields -E occurrence=f -e pn_mrp.type -e pn_mrp.sequence_id "
                                              "-e pn_mrp.ring_state -e pn_mrp.interval -e pn_mrp.blocked 2>/dev/null");
        EXPECT_EQ(fields,
                  "0x02\t0x0001\t0x0001\t\t\n"
                  "0x05\t0x0002\t\t20\t0x0001\n"
                  "0x04\t0x0003\t\t20\t0x0001\n"
                  "0x03\t0x0004\t\t10\t\n"
                  "0x01\t0x0005\t\t\t\n");
    } else {
        GTEST_LOG_(INFO) << "tshark or pcap-lint missing: the capture was not dissected";
    }
    std::filesystem::remove(capture);
}

TEST_F(MrpFrameTest, NothingWithoutDomainOrForOtherKinds)
{
    EXPECT_NE(Port(0).SendMrpFrame(0, 20), 0u);
    EXPECT_NE(Port(0).SendMrpFrame(4, 20), 0u);
    stack->m_nMrpDomain = 2;  // no record with that index
    EXPECT_NE(Port(0).SendMrpFrame(mrp::kKindTest, 20), 0u);
    EXPECT_TRUE(sent[0].empty());
    EXPECT_EQ(stack->m_wMrpSequence, 0);
}

// The stack sends test frames on both ring ports whatever their state, the others only where the
// ring port forwards; the terminal frame service takes them when the host offers it.
TEST_F(MrpFrameTest, StackSendsByRingPortState)
{
    Port(0).m_wMrpRingState = 1;
    Port(1).m_wMrpRingState = 0;
    stack->MrpSendFrame(mrp::kKindTest, 20);
    stack->MrpSendFrame(mrp::kKindTopologyChange, 1);
    EXPECT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(sent[1].size(), 1u);
    host.terminalService = true;
    stack->MrpSendFrame(mrp::kKindTest, 20);
    ASSERT_EQ(host.terminalSends.size(), 2u);
    EXPECT_EQ(host.terminalSends[1].port, 1u);
    EXPECT_EQ(host.terminalSends[1].frame.size(), mrp::kFrameSize);
    EXPECT_EQ(sent[0].size(), 2u);
}

}  // namespace

}  // namespace pn_mrp_frame_test
