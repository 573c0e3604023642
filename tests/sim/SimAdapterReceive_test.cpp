// The adapter's receive ring: frames wait in arrival order up to the queue capacity, are handed over in
// place by PollReceive, and frames that arrive while a poll hands over (from the receiver's handler,
// or a nested poll) are queued and handed over in order; a detach or a link loss drops only the queue.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "tests/sim/SimReceiver.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_adapter_receive_test {

namespace {

using simtest::EthFrame;
using simtest::Tagged;

const sim::MacAddress kOwn = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0A};
const sim::MacAddress kPeer = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0B};

std::vector<uint8_t> Frame(char tag, size_t payload = 46)
{
    return EthFrame(kOwn, kPeer, 0x8892, std::vector<uint8_t>(payload, uint8_t(tag)));
}

// Keeps each frame's tag (its first payload byte) and lets a step run inside the handler.
class CTagReceiver final : public IEthernetReceiver {
public:
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::QV_E_NOINTERFACE; }
    QvResult ReceiveFrame(const uint8_t* p, uint32_t cb, uint32_t, uint32_t) override
    {
        got += char(p[14]);
        lengths.push_back(cb);
        if (onFrame) {
            auto step = std::move(onFrame);
            onFrame = nullptr;
            step(char(p[14]));
        }
        return 0;
    }
    QvResult OnLinkChange(uint32_t) override { return 0; }
    std::string got;
    std::vector<uint32_t> lengths;
    std::function<void(char)> onFrame;  // once, at the next frame
};

struct Port {
    sim::CSimClock clock;
    sim::CSimAdapter adapter;
    CTagReceiver rx;
    explicit Port(uint32_t capacity) : adapter(clock, kOwn, Options(capacity)) { adapter.AttachReceiver(&rx, nullptr); }
    static sim::CSimAdapter::Options Options(uint32_t capacity)
    {
        sim::CSimAdapter::Options o;
        o.receiveQueueCapacity = capacity;
        return o;
    }
    void Arrive(const std::string& tags)
    {
        for (char t : tags) {
            const auto f = Frame(t);
            adapter.Inject(f.data(), f.size());
        }
    }
    // A frame from the medium, due at dueNs.
    void ArriveAt(char tag, uint64_t dueNs)
    {
        const auto f = Frame(tag);
        adapter.Arrive(f.data(), f.size(), dueNs);
    }
    std::string Poll()
    {
        rx.got.clear();
        adapter.PollReceive(&rx);
        return rx.got;
    }
};

TEST(SimAdapterReceive, QueueHoldsItsCapacityInArrivalOrder)
{
    Port p(4);
    p.Arrive("abcdef");
    EXPECT_EQ(p.adapter.GetStats().droppedQueueFull, 2u);
    EXPECT_EQ(p.Poll(), "abcd");
    EXPECT_EQ(p.Poll(), "");
    // The buffers given back serve the next frames, many times over the capacity.
    for (int round = 0; round < 100; ++round) {
        p.Arrive("wxyz");
        ASSERT_EQ(p.Poll(), "wxyz") << round;
    }
    // A priority tag is taken off in the buffer; another VLAN and a short tagged frame are dropped.
    const auto tagged = Tagged(Frame('t'), 6, 0);
    const auto other = Tagged(Frame('v'), 0, 5);
    p.adapter.Inject(tagged.data(), tagged.size());
    p.adapter.Inject(other.data(), other.size());
    p.rx.lengths.clear();
    EXPECT_EQ(p.Poll(), "t");
    EXPECT_EQ(p.rx.lengths, std::vector<uint32_t>{60});
    EXPECT_EQ(p.adapter.GetStats().droppedVlan, 1u);
    EXPECT_EQ(p.adapter.GetStats().framesDelivered, 405u);
}

TEST(SimAdapterReceive, FramesArrivingWhileAPollHandsOverAreQueuedInOrder)
{
    struct Case {
        const char* what;
        std::function<void(Port&)> inHandler;  // at the first frame handed over
        const char* first;                     // what the poll hands over
        const char* second;                    // and the next one
        uint64_t queueFull;
    };
    const std::vector<Case> cases = {
        {"arrivals: the frames handed over do not count against the queue", [](Port& p) { p.Arrive("xyz"); }, "ab",
         "xy", 1},
        {"a nested poll hands over what arrived, then the outer goes on",
         [](Port& p) {
             p.Arrive("xy");
             p.adapter.PollReceive(&p.rx);
         },
         "axyb", "", 0},
        {"a detach drops the queue, the frames handed over still come",
         [](Port& p) {
             p.Arrive("xy");
             p.adapter.DetachReceiver(&p.rx);
         },
         "ab", "", 0},
        {"a link loss drops the queue",
         [](Port& p) {
             p.Arrive("xy");
             p.adapter.SetLinkUp(false);
             p.adapter.SetLinkUp(true);
         },
         "ab", "", 0},
    };
    for (const Case& c : cases) {
        Port p(2);
        p.Arrive("ab");
        p.rx.onFrame = [&p, &c](char) { c.inHandler(p); };
        EXPECT_EQ(p.Poll(), c.first) << c.what;
        if (!p.adapter.HasReceiver()) p.adapter.AttachReceiver(&p.rx, nullptr);
        EXPECT_EQ(p.Poll(), c.second) << c.what;
        EXPECT_EQ(p.adapter.GetStats().droppedQueueFull, c.queueFull) << c.what;
        // Whatever happened, the ring takes and hands over frames as before.
        p.Arrive("mn");
        EXPECT_EQ(p.Poll(), "mn") << c.what;
    }
}

TEST(SimAdapterReceive, AFrameNotYetDueWaitsWithTheFramesBehindIt)
{
    Port p(8);
    const uint64_t now = p.clock.NowNs();
    p.ArriveAt('e', now);
    p.ArriveAt('l', now + 5000);
    p.ArriveAt('n', now);
    EXPECT_EQ(p.Poll(), "e");
    p.clock.Advance(5000);
    EXPECT_EQ(p.Poll(), "ln");
}

TEST(SimAdapterReceive, FramesAcrossTheRingsEndComeInOrderAndTheirBuffersServeAgain)
{
    Port p(2);  // a ring of four descriptors
    const uint64_t now = p.clock.NowNs();
    p.ArriveAt('a', now);
    p.ArriveAt('l', now + 5000);
    EXPECT_EQ(p.Poll(), "a");
    p.ArriveAt('b', now);
    p.clock.Advance(5000);
    // While "lb" are handed over, c takes the ring's last descriptor and d its first.
    p.rx.onFrame = [&p](char) { p.Arrive("cd"); };
    EXPECT_EQ(p.Poll(), "lb");
    EXPECT_EQ(p.Poll(), "cd");
    // Each buffer given back from either end carries a frame of its own again.
    for (int round = 0; round < 8; ++round) {
        p.Arrive("xy");
        ASSERT_EQ(p.Poll(), "xy") << round;
    }
    EXPECT_EQ(p.adapter.GetStats().droppedQueueFull, 0u);
}

}  // namespace

}  // namespace sim_adapter_receive_test
