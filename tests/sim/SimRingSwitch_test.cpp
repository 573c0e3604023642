// A ring node's two-port switch: a frame for the node itself is taken on the port it entered,
// whichever port's adapter owns the address, and not passed round the ring; others pass on while the
// port forwards, and a blocked port drops them.
#include <gtest/gtest.h>
#include <cstring>
#include "platform/EthernetAdapter.h"
#include "sim/SimPortSwitch.h"
#include "sim/SimWire.h"
#include "tests/sim/SimReceiver.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_ring_switch_test {

namespace {

using simtest::CReceiver;
using simtest::EthFrame;

const sim::MacAddress kMacA = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0A};
const sim::MacAddress kMacB0 = {0x00, 0x01, 0x05, 0x00, 0x00, 0xB0};
const sim::MacAddress kMacB1 = {0x00, 0x01, 0x05, 0x00, 0x00, 0xB1};
const sim::MacAddress kMacC = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0C};

// A -- cable 1 -- [B0 ring switch B1] -- cable 2 -- C.
struct Ring {
    sim::CSimClock clock;
    sim::CSimWire cable1{clock}, cable2{clock};
    sim::CSimAdapter a{clock, kMacA}, b0{clock, kMacB0}, b1{clock, kMacB1}, c{clock, kMacC};
    sim::CSimPortSwitch node{b0, b1};
    CReceiver ra, rb0, rb1, rc;
    Ring()
    {
        cable1.Attach(a);
        cable1.Attach(b0);
        cable2.Attach(b1);
        cable2.Attach(c);
        a.AttachReceiver(&ra, nullptr);
        b0.AttachReceiver(&rb0, nullptr);
        b1.AttachReceiver(&rb1, nullptr);
        c.AttachReceiver(&rc, nullptr);
    }
    // The forwarding masks as the module writes them into each adapter's link record.
    void Masks(uint16_t m0, uint16_t m1)
    {
        for (auto [adapter, mask] : {std::pair{&b0, m0}, std::pair{&b1, m1}}) {
            void* status = nullptr;
            ASSERT_EQ(adapter->GetStatusMemory(&status), 0u);
            std::memcpy(static_cast<uint8_t*>(status) + qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_FORWARD_MASK, &mask, 2);
        }
    }
    void Run()
    {
        clock.Advance(1000000);
        b0.PollReceive(&rb0);
        b1.PollReceive(&rb1);
        node.Forward();
        clock.Advance(1000000);
        a.PollReceive(&ra);
        c.PollReceive(&rc);
    }
};

}  // namespace

TEST(SimRingSwitchTest, FramesForTheNodeAreTakenOnTheirPortAndNotPassedOn)
{
    struct Case {
        const char* what;
        uint16_t mask;        // of both ports
        sim::MacAddress dst;  // C sends to it into port B1
        size_t takenB1, passedToA;
    } cases[] = {
        {"for port 0's address, in at port 1", 0xFFFF, kMacB0, 1, 0},
        {"for port 1's own address", 0xFFFF, kMacB1, 1, 0},
        {"for A, passed on", 0xFFFF, kMacA, 0, 1},
        {"for the node, port blocked", 0x0000, kMacB0, 0, 0},
        {"for A, port blocked", 0x0000, kMacA, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ring ring;
        ring.Masks(k.mask, k.mask);
        ring.cable2.Carry(ring.c, EthFrame(k.dst, kMacC, 0x88B5, std::vector<uint8_t>(46, 0x5A)));
        ring.Run();
        EXPECT_EQ(ring.rb1.frames.size(), k.takenB1);
        EXPECT_EQ(ring.ra.frames.size(), k.passedToA);
        EXPECT_TRUE(ring.rb0.frames.empty());
    }
}

// A line device's bridge takes a frame for the node on either port as well: a device wired the other
// way round (its second port towards the controller) gets its unicast frames.
TEST(SimRingSwitchTest, LineBridgeTakesTheNodesFramesOnEitherPort)
{
    sim::CSimClock clock;
    sim::CSimWire cable1{clock}, cable2{clock};
    sim::CSimAdapter a{clock, kMacA}, b0{clock, kMacB0}, b1{clock, kMacB1}, c{clock, kMacC};
    sim::CSimPortSwitch bridge{b0, b1, {false, 0, {0, 0}}};
    CReceiver ra, rb0, rb1, rc;
    cable1.Attach(a);
    cable1.Attach(b0);
    cable2.Attach(b1);
    cable2.Attach(c);
    for (auto [adapter, receiver] : {std::pair{&a, &ra}, {&b0, &rb0}, {&b1, &rb1}, {&c, &rc}})
        adapter->AttachReceiver(receiver, nullptr);
    cable2.Carry(c, EthFrame(kMacB0, kMacC, 0x88B5, std::vector<uint8_t>(46, 0x5B)));
    clock.Advance(1000000);
    b0.PollReceive(&rb0);
    b1.PollReceive(&rb1);
    bridge.Forward();
    clock.Advance(1000000);
    a.PollReceive(&ra);
    ASSERT_EQ(rb1.frames.size(), 1u);
    EXPECT_EQ(rb1.frames[0].bytes[14], 0x5B);
    EXPECT_TRUE(ra.frames.empty());
    EXPECT_TRUE(rb0.frames.empty());
}

}  // namespace sim_ring_switch_test
