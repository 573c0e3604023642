// The simulated terminals as the module meets them: the linked object's terminal slots, each slot's
// data in the process image, the mailbox hand-over of a PROFINET terminal seen from the stack's side
// (words written as the stack writes them), and the raw-frame and port-settings services at the
// slaves' net id.
#include "sim/SimTerminals.h"
#include <gtest/gtest.h>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "sim/DataArea.h"
#include "sim/MessageRouter.h"
#include "sim/SimClock.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_terminals_test {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kClientPort = 0x7201;

class SimTerminalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Slot 1: 4 input and 2 output bytes; slot 2: a PROFINET terminal with 64-byte mailboxes;
        // slot 3 keeps its image itself.
        linked.SetTerminalSlots({{0x100, 0x1, 32, 16, true, 10, 20},
                                 {0x200, 0x2, 512, 512, true, 100, 200},
                                 {0x300, 0x3, 8, 8, false, 0, 0}});
        terminals.SetMailboxes(2);
    }
    uint8_t* Out(uint32_t at) { return image.Area(0) + at; }
    uint8_t* In(uint32_t at) { return image.Area(1) + at; }
    // The stack puts a frame into its output mailbox of slot 2.
    void StackSends(uint16_t sequence, uint16_t port, const Bytes& frame)
    {
        StoreLe16(Out(200 + 4), port);
        StoreLe16(Out(200 + 6), uint16_t(frame.size()));
        std::copy(frame.begin(), frame.end(), Out(200 + 8));
        StoreLe16(Out(200), sequence);
    }

    sim::CSimClock clock;
    sim::CSimLinkedObject linked{clock, nullptr};
    sim::CSimDataArea image{{1024, 1024}};
    sim::CSimTerminals terminals{image, linked};
};

TEST_F(SimTerminalsTest, LinkedObjectReportsTheSlots)
{
    uint32_t n = 0, a = 0, b = 0;
    ASSERT_EQ(linked.GetSlotCount(&n), 0u);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(linked.GetSlotIdents(2, &a, &b), 0u);
    EXPECT_EQ(a, 0x200u);
    EXPECT_EQ(b, 0x2u);
    ASSERT_EQ(linked.GetSlotSizes(1, &a, &b, 0), 0u);
    EXPECT_EQ(a, 32u);
    EXPECT_EQ(b, 16u);
    ASSERT_EQ(linked.GetSlotOffsets(1, &a, &b, 0), 0u);
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 20u);
    EXPECT_NE(linked.GetSlotOffsets(3, &a, &b, 0), 0u) << "a slot that keeps its own image";
    EXPECT_NE(linked.GetSlotIdents(0, &a, &b), 0u);
    EXPECT_NE(linked.GetSlotSizes(4, &a, &b, 0), 0u);

    const Bytes entry = {1, 2, 3};
    ASSERT_EQ(linked.WriteEntry(1, 0x1C12, 0, entry.data(), 3, 3), 0u);
    ASSERT_EQ(linked.EntryWrites().size(), 1u);
    EXPECT_EQ(linked.EntryWrites()[0].index, 0x1C12u);
    EXPECT_EQ(linked.EntryWrites()[0].data, entry);
}

TEST_F(SimTerminalsTest, InputsGoIntoTheImageAndOutputsAreReadFromIt)
{
    terminals.SetInputs(1, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    terminals.Service();
    EXPECT_EQ(Bytes(In(10), In(15)), Bytes({0xA1, 0xA2, 0xA3, 0xA4, 0})) << "cut to the slot's 4 bytes";
    Out(20)[0] = 0x55;
    Out(20)[1] = 0x66;
    EXPECT_EQ(terminals.Outputs(1), Bytes({0x55, 0x66}));
    EXPECT_TRUE(terminals.Outputs(3).empty());
}

TEST_F(SimTerminalsTest, MailboxesHandFramesOverBothWays)
{
    terminals.Service();
    EXPECT_EQ(LoadLe16(In(100 + 2)), 0u) << "nothing taken yet";
    // The stack's first frame carries the acknowledge + 1; it is taken once and acknowledged.
    StackSends(1, 1, Bytes(40, 0x11));
    terminals.Service();
    terminals.Service();
    ASSERT_EQ(terminals.Frames().size(), 1u);
    EXPECT_TRUE(terminals.Frames()[0].mailbox);
    EXPECT_EQ(terminals.Frames()[0].slot, 2u);
    EXPECT_EQ(terminals.Frames()[0].port, 1u);
    EXPECT_EQ(terminals.Frames()[0].bytes, Bytes(40, 0x11));
    EXPECT_EQ(LoadLe16(In(100 + 2)), 1u);
    // A length beyond the mailbox is taken (acknowledged) but not kept.
    StackSends(2, 0, {});
    StoreLe16(Out(200 + 6), 600);
    terminals.Service();
    EXPECT_EQ(terminals.Frames().size(), 1u);
    EXPECT_EQ(LoadLe16(In(100 + 2)), 2u);

    // Messages up: one at a time, the next after the stack's acknowledge; one too long is dropped.
    terminals.SendUp(2, 0, Bytes(44, 0x22));
    terminals.SendUp(2, 1, Bytes(60, 0x99));
    terminals.SendUp(2, 1, Bytes(42, 0x33));
    terminals.Service();
    EXPECT_EQ(LoadLe16(In(100)), 1u);
    EXPECT_EQ(LoadLe16(In(100 + 4)), 0u);
    EXPECT_EQ(LoadLe16(In(100 + 6)), 44u);
    EXPECT_EQ(In(100 + 8)[43], 0x22);
    terminals.Service();
    EXPECT_EQ(LoadLe16(In(100)), 1u) << "waits for the acknowledge";
    StoreLe16(Out(200 + 2), 1);
    terminals.Service();
    EXPECT_EQ(terminals.Acknowledged(2), 1u);
    EXPECT_EQ(LoadLe16(In(100)), 2u);
    EXPECT_EQ(LoadLe16(In(100 + 6)), 42u) << "the 60-byte message had no room";
}

// An ARP request that comes down is answered from the port whose settings record holds the address
// (the terminal's HUX port is 1000 + its slot); a request for another address is not.
TEST_F(SimTerminalsTest, PortAnswersArpForItsAddress)
{
    const Bytes portMac = {0x02, 0x00, 0x5E, 0x30, 0x00, 0x02};
    Bytes record = portMac;
    record.insert(record.end(), {4, 1, 192, 168, 0, 32});
    terminals.SetPortSettings(1002, 1, record);
    const Bytes asker = {0x02, 0x00, 0x5E, 0x20, 0x00, 0x01};
    const auto request = [&](uint8_t last) {
        Bytes f(6, 0xFF);
        f.insert(f.end(), asker.begin(), asker.end());
        f.insert(f.end(), {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1});
        f.insert(f.end(), asker.begin(), asker.end());
        f.insert(f.end(), {192, 168, 0, 1, 0, 0, 0, 0, 0, 0, 192, 168, 0, last});
        return f;
    };
    terminals.Service();
    StackSends(1, 0xFFFF, request(33));
    terminals.Service();
    EXPECT_EQ(LoadLe16(In(100)), 0u) << "no port holds .33";
    StackSends(2, 0xFFFF, request(32));
    terminals.Service();
    ASSERT_EQ(LoadLe16(In(100)), 1u);
    EXPECT_EQ(LoadLe16(In(100 + 4)), 1u) << "from port 1";
    ASSERT_EQ(LoadLe16(In(100 + 6)), 42u) << "as it goes on the bus; the adapter pads it on the wire";
    Bytes reply(asker);
    reply.insert(reply.end(), portMac.begin(), portMac.end());
    reply.insert(reply.end(), {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2});
    reply.insert(reply.end(), portMac.begin(), portMac.end());
    reply.insert(reply.end(), {192, 168, 0, 32});
    reply.insert(reply.end(), asker.begin(), asker.end());
    reply.insert(reply.end(), {192, 168, 0, 1});
    EXPECT_EQ(Bytes(In(100 + 8), In(100 + 50)), reply);
}

TEST_F(SimTerminalsTest, FramesAndSettingsAtTheSlavesNetId)
{
    sim::CSimMessageRouter router;
    sim::CSimEtherCatSlaves slaves(router, router.LocalNetId());
    terminals.ServeRequestsOf(slaves);
    ASSERT_TRUE(slaves.Start());
    std::vector<Bytes> answers;
    router.RegisterLocalPort(kClientPort, [&](HuxHeader* m) {
        const auto* p = reinterpret_cast<const uint8_t*>(m + 1);
        answers.emplace_back(p, p + m->cbData);
    });
    auto request = [&](uint16_t command, uint16_t port, uint32_t group, uint32_t offset, uint32_t length,
                       const Bytes& data) {
        Bytes body(12);
        StoreLe32(body.data(), group);
        StoreLe32(body.data() + 4, offset);
        StoreLe32(body.data() + 8, command == ZemCmdWrite ? uint32_t(data.size()) : length);
        body.insert(body.end(), data.begin(), data.end());
        answers.clear();
        router.Send(HuxAddr{slaves.NetId(), port}, router.LocalAddr(kClientPort), command, HUX_STATE_ZEMCMD, 7,
                    body.data(), uint32_t(body.size()));
        return answers.size() == 1 ? answers[0] : Bytes();
    };
    Bytes settings(40, 0);
    settings[0] = 0x02;
    terminals.SetPortSettings(1002, 1, settings);
    Bytes a = request(ZemCmdRead, 1002, 0xF604, 1, 40, {});
    ASSERT_EQ(a.size(), 48u);
    EXPECT_EQ(LoadLe32(a.data()), 0u);
    EXPECT_EQ(Bytes(a.begin() + 8, a.end()), settings);
    a = request(ZemCmdRead, 1002, 0xF604, 0, 40, {});
    ASSERT_EQ(a.size(), 48u);
    EXPECT_EQ(Bytes(a.begin() + 8, a.end()), Bytes(40, 0)) << "an unscripted port answers zeros";
    a = request(ZemCmdWrite, 1002, 0xF604, 0x10001, 0, Bytes(40, 0x7));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(LoadLe32(a.data()), 0u);
    ASSERT_EQ(terminals.SettingsWritten().size(), 1u);
    EXPECT_EQ(terminals.SettingsWritten()[0].offset, 0x10001u);
    a = request(ZemCmdWrite, 1002, 0xF603, 0xFFFF, 0, Bytes(60, 0x5));
    ASSERT_EQ(terminals.Frames().size(), 1u);
    EXPECT_FALSE(terminals.Frames()[0].mailbox);
    EXPECT_EQ(terminals.Frames()[0].hux, 1002u);
    EXPECT_EQ(terminals.Frames()[0].port, 0xFFFFu);
    a = request(ZemCmdWrite, 1002, 0xF605, 0, 0, {1});
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(LoadLe32(a.data()), uint32_t(qv::ZEMERR_INVALIDGRP)) << "another group is no terminal's";
    slaves.Stop();
    router.UnregisterLocalPort(kClientPort);
}

}  // namespace

}  // namespace sim_terminals_test
