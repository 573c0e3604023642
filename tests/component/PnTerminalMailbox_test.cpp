// The two mailboxes of a terminal image area as one table of steps: frames the stack posts, the IO
// task's service and the terminal's acknowledgements, each step with the mailbox it leaves.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "component/PnTerminalMailbox.h"
#include "framework/ByteOrder.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_terminal_mailbox_test {

namespace {

// An area with output and input mailboxes of the given sizes and a queue of the output size.
struct Area {
    std::vector<uint8_t> out, in, queue;
    TerminalImageArea a;
    Area(uint32_t cbOut = 128, uint32_t cbIn = 128) : out(cbOut), in(cbIn), queue(cbOut)
    {
        a.cbOutput = cbOut;
        a.cbInput = cbIn;
        a.pOutput = out.data();
        a.pInput = in.data();
        a.pQueue = queue.data();
    }
    uint16_t Out(uint32_t at) const { return LoadLe16(out.data() + at); }
    // The terminal's input mailbox: its sequence, the send sequence it took, a message.
    void Terminal(uint16_t sequence, uint16_t acknowledge, uint16_t port = 0, uint16_t length = 0, uint8_t fill = 0)
    {
        StoreLe16(in.data() + kPnMailboxSequence, sequence);
        StoreLe16(in.data() + kPnMailboxAcknowledge, acknowledge);
        StoreLe16(in.data() + kPnMailboxPort, port);
        StoreLe16(in.data() + kPnMailboxLength, length);
        if (length && kPnMailboxHeader + length <= in.size()) std::memset(in.data() + kPnMailboxHeader, fill, length);
    }
    // The IO task's cycle: input first (cyclic send), then the output service (timers).
    uint32_t Cycle(std::vector<uint8_t>* message = nullptr, uint16_t* port = nullptr)
    {
        std::vector<uint8_t> m(kPnMailboxMessageMax);
        uint16_t p = 0;
        const uint32_t n = PnTakeInputMailbox(a, m.data(), &p);
        if (message) message->assign(m.begin(), m.begin() + n);
        if (port) *port = p;
        PnServiceOutputMailbox(a);
        return n;
    }
};

std::vector<uint8_t> Frame(uint32_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(TerminalMailbox, SequenceAcknowledgeAndQueue)
{
    // Each step: the terminal's acknowledge word (applied by a cycle first when >= 0), a frame posted
    // (fill byte, 0 for none), the expected answer, then the output mailbox's sequence and the fill of
    // its frame, and whether a frame still waits.
    struct Step {
        int acknowledge;
        uint8_t fill;
        PnMailboxPost expected;
        uint16_t sequence;
        uint8_t shownFill;
        bool pending;
    };
    const Step steps[] = {
        {0x0010, 0xA1, PnMailboxPost::kWritten, 0x0011, 0xA1, false},  // the first frame: acknowledge + 1
        {-1, 0xA2, PnMailboxPost::kQueued, 0x0011, 0xA1, true},         // not yet taken: one waits
        {-1, 0xA3, PnMailboxPost::kDropped, 0x0011, 0xA1, true},        // a third is dropped
        {0x0010, 0, PnMailboxPost::kWritten, 0x0011, 0xA1, true},       // an old acknowledge changes nothing
        {0x0011, 0, PnMailboxPost::kWritten, 0x0012, 0xA2, false},      // taken: the queued one follows
        {0x0012, 0xA4, PnMailboxPost::kWritten, 0x0013, 0xA4, false},   // taken again: straight in
    };
    Area t;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "fill " << int(s.fill) << " ack " << s.acknowledge);
        if (s.acknowledge >= 0) {
            t.Terminal(0, uint16_t(s.acknowledge));
            t.Cycle();
        }
        if (s.fill) {
            const std::vector<uint8_t> f = Frame(60, s.fill);
            EXPECT_EQ(PnPostToMailbox(t.a, 2, f.data(), uint32_t(f.size())), s.expected);
        }
        EXPECT_EQ(t.Out(kPnMailboxSequence), s.sequence);
        EXPECT_EQ(t.Out(kPnMailboxPort), 2);
        EXPECT_EQ(t.Out(kPnMailboxLength), 60);
        EXPECT_EQ(t.out[kPnMailboxHeader], s.shownFill);
        EXPECT_EQ(t.a.cbPending.load() != 0, s.pending);
    }
    EXPECT_EQ(t.a.nFramesDropped, 1u);
}

TEST(TerminalMailbox, SequenceWrapsAfter0x7FFF)
{
    Area t;
    t.Terminal(0, 0x7FFE);
    t.Cycle();
    const std::vector<uint8_t> f = Frame(40, 1);
    ASSERT_EQ(PnPostToMailbox(t.a, 0, f.data(), 40), PnMailboxPost::kWritten);
    EXPECT_EQ(t.Out(kPnMailboxSequence), 0x7FFF);
    t.Terminal(0, 0x7FFF);
    t.Cycle();
    ASSERT_EQ(PnPostToMailbox(t.a, 0, f.data(), 40), PnMailboxPost::kWritten);
    EXPECT_EQ(t.Out(kPnMailboxSequence), 0);
}

TEST(TerminalMailbox, FrameMustLeaveTenBytesOfTheOutputArea)
{
    Area t(100);
    const std::vector<uint8_t> f = Frame(91, 1);
    EXPECT_EQ(PnPostToMailbox(t.a, 0, f.data(), 91), PnMailboxPost::kNoRoom);
    EXPECT_EQ(t.Out(kPnMailboxSequence), 0);  // nothing written
    EXPECT_EQ(PnPostToMailbox(t.a, 0, f.data(), 90), PnMailboxPost::kWritten);
}

TEST(TerminalMailbox, AcknowledgementOfTheTerminalsMessagesIsWrittenEachCycle)
{
    Area t;
    t.Terminal(0x0005, 0, 1, 64, 0x5A);
    std::vector<uint8_t> message;
    uint16_t port = 0;
    EXPECT_EQ(t.Cycle(&message, &port), 64u);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(message, Frame(64, 0x5A));
    EXPECT_EQ(t.Out(kPnMailboxAcknowledge), 0x0005);
    // The same sequence again is not a new message.
    EXPECT_EQ(t.Cycle(), 0u);
}

TEST(TerminalMailbox, InputMessageLengthIsBounded)
{
    // Input area 128: at most 120 bytes of message; at least 40. Out of bounds: dropped and counted, the
    // sequence taken all the same.
    struct Case {
        uint16_t length;
        uint32_t taken;
    };
    const Case cases[] = {{39, 0}, {40, 40}, {120, 120}, {121, 0}, {0xFFFF, 0}};
    Area t;
    uint16_t sequence = 1;
    uint32_t drops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        t.Terminal(sequence, 0, 0, 0);
        StoreLe16(t.in.data() + kPnMailboxLength, c.length);
        EXPECT_EQ(t.Cycle(), c.taken);
        if (!c.taken) ++drops;
        EXPECT_EQ(t.a.nMessagesDropped, drops);
        EXPECT_EQ(t.Out(kPnMailboxAcknowledge), sequence);
        ++sequence;
    }
    // A large area still bounds a message by what a port sends.
    Area big(128, 2000);
    big.Terminal(1, 0, 0, 1537);
    EXPECT_EQ(big.Cycle(), 0u);
    big.Terminal(2, 0, 0, 1536);
    EXPECT_EQ(big.Cycle(), 1536u);
}

TEST(TerminalMailbox, MissingOrTinyAreasAreLeftAlone)
{
    TerminalImageArea a;
    uint8_t out[kPnMailboxMessageMax];
    uint16_t port = 0;
    const uint8_t f[40] = {};
    EXPECT_EQ(PnPostToMailbox(a, 0, f, 40), PnMailboxPost::kNoRoom);
    EXPECT_EQ(PnTakeInputMailbox(a, out, &port), 0u);
    PnServiceOutputMailbox(a);
    uint8_t small[6] = {};
    a.pInput = small;
    a.cbInput = sizeof small;
    EXPECT_EQ(PnTakeInputMailbox(a, out, &port), 0u);
}

}  // namespace

}  // namespace pn_terminal_mailbox_test
