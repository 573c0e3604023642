// Adapters joined by a SimWire or SimSwitch: delivery by address and filter, VLAN handling,
// injected faults, link changes, send buffers and adapter parameters.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "platform/InterfaceIds.h"
#include "sim/SimSwitch.h"
#include "tests/sim/SimReceiver.h"

// Its own namespace: the folder's sources may be compiled together.
namespace sim_wire_test {

namespace {

using simtest::CReceiver;
using simtest::EthFrame;
using simtest::Send;
using simtest::Tagged;

const sim::MacAddress kMacA = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0A};
const sim::MacAddress kMacB = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0B};
const sim::MacAddress kMacC = {0x00, 0x01, 0x05, 0x00, 0x00, 0x0C};
const sim::MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const sim::MacAddress kLldp = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
const sim::MacAddress kDcpIdentify = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
const sim::MacAddress kDcpHello = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};

std::vector<uint8_t> Payload(uint8_t tag)
{
    return std::vector<uint8_t>(46, tag);
}

// Three adapters with receivers attached; the medium is a wire or a switch.
template <class Medium>
struct Segment {
    sim::CSimClock clock;
    Medium medium{clock};
    sim::CSimAdapter a{clock, kMacA}, b{clock, kMacB}, c{clock, kMacC};
    CReceiver ra, rb, rc;
    Segment()
    {
        for (auto* x : {&a, &b, &c}) medium.Attach(*x);
        a.AttachReceiver(&ra, nullptr);
        b.AttachReceiver(&rb, nullptr);
        c.AttachReceiver(&rc, nullptr);
    }
    void PollAll()
    {
        a.PollReceive(&ra);
        b.PollReceive(&rb);
        c.PollReceive(&rc);
    }
    // Payload tags each receiver got since the last call.
    std::string Got(CReceiver& r)
    {
        std::string s;
        for (auto& f : r.frames) s += char(f.bytes[14]);
        r.frames.clear();
        return s;
    }
};

TEST(SimWireTest, DeliversUnicastToItsAddresseeAndMulticastByEachAdaptersFilter)
{
    Segment<sim::CSimWire> s;
    ASSERT_EQ(s.b.AddMulticastAddress(kLldp.data()), 0u);  // IEthernetAdapter slot 24
    IEthernetMulticastFilter* filter = nullptr;
    ASSERT_EQ(s.c.QueryInterface(qv::IID_IEthernetMulticastFilter, reinterpret_cast<void**>(&filter)), 0u);
    ASSERT_EQ(filter->SetMulticastFilter(kLldp.data(), 0), 0u);  // kept, but disabled
    ASSERT_EQ(filter->SetMulticastFilter(kDcpIdentify.data(), 1), 0u);
    filter->Release();

    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('u')));
    Send(s.a, EthFrame(kBroadcast, kMacA, 0x88B5, Payload('b')));
    Send(s.a, EthFrame(kLldp, kMacA, 0x88CC, Payload('l')));
    Send(s.a, EthFrame(kDcpIdentify, kMacA, 0x8892, Payload('d')));
    Send(s.a, EthFrame(kDcpHello, kMacA, 0x8892, Payload('h')));
    Send(s.a, EthFrame({0x00, 0x01, 0x05, 0, 0, 0x7F}, kMacA, 0x88B5, Payload('x')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.ra), "");  // no loopback to the sender
    EXPECT_EQ(s.Got(s.rb), "ubl");
    EXPECT_EQ(s.Got(s.rc), "bd");

    // Removing a filter (slot 6) stops the group; removing an absent one is no error.
    EXPECT_EQ(s.b.RemoveMulticastAddress(kLldp.data()), 0u);
    EXPECT_EQ(s.b.RemoveMulticastAddress(kDcpHello.data()), 0u);
    Send(s.a, EthFrame(kLldp, kMacA, 0x88CC, Payload('l')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "");
    EXPECT_EQ(s.b.GetStats().droppedFilter, 4u);  // d, h, x and the last l
}

// The filter table (IEthernetMulticastFilter) takes a unicast address too, as a NIC's perfect filter
// does: frames to it are delivered while its entry is enabled. The adapter's own AddMulticastAddress
// and an all-zero address still refuse.
TEST(SimWireTest, FilterTableTakesUnicastAddresses)
{
    Segment<sim::CSimWire> s;
    const sim::MacAddress second = {0x02, 0x00, 0x5E, 0x30, 0x00, 0x01};
    const sim::MacAddress none = {};
    IEthernetMulticastFilter* filter = nullptr;
    ASSERT_EQ(s.c.QueryInterface(qv::IID_IEthernetMulticastFilter, reinterpret_cast<void**>(&filter)), 0u);
    EXPECT_EQ(filter->SetMulticastFilter(none.data(), 1), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(s.c.AddMulticastAddress(second.data()), qv::QV_E_INVALIDPARM);
    ASSERT_EQ(filter->SetMulticastFilter(second.data(), 1), 0u);
    Send(s.a, EthFrame(second, kMacA, 0x88B5, Payload('s')));
    Send(s.a, EthFrame(kMacC, kMacA, 0x88B5, Payload('c')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.rc), "sc");
    EXPECT_EQ(s.Got(s.rb), "");  // b has no such entry

    ASSERT_EQ(filter->SetMulticastFilter(second.data(), 0), 0u);  // kept, but disabled
    Send(s.a, EthFrame(second, kMacA, 0x88B5, Payload('d')));
    ASSERT_EQ(filter->SetMulticastFilter(second.data(), 1), 0u);
    ASSERT_EQ(filter->DeleteMulticastFilter(second.data()), 0u);
    Send(s.a, EthFrame(second, kMacA, 0x88B5, Payload('r')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.rc), "");
    EXPECT_EQ(s.c.GetStats().droppedFilter, 2u);
    filter->Release();
}

// The wire hands a frame only to the adapters that take it; the others count it as refused by their
// filter, as they would had it been offered: also across a link down (counted as no link), duplicates,
// and once the adapter has left the wire.
TEST(SimWireTest, FramesPassedByCountAsFilterDrops)
{
    Segment<sim::CSimWire> s;
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('1')));
    Send(s.b, EthFrame(kMacA, kMacB, 0x88B5, Payload('2')));
    EXPECT_EQ(s.c.GetStats().droppedFilter, 2u);
    EXPECT_EQ(s.a.GetStats().droppedFilter, 0u);

    s.c.SetLinkUp(false);
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('3')));
    EXPECT_EQ(s.c.GetStats().droppedNoLink, 1u);
    EXPECT_EQ(s.c.GetStats().droppedFilter, 2u);
    s.c.SetLinkUp(true);

    s.medium.DuplicateNext(1);
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('4')));
    EXPECT_EQ(s.c.GetStats().droppedFilter, 4u);
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "1344");
    EXPECT_EQ(s.Got(s.ra), "2");
    EXPECT_EQ(s.Got(s.rc), "");

    s.medium.Detach(s.c);
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('5')));
    EXPECT_EQ(s.c.GetStats().droppedFilter, 4u);
    EXPECT_EQ(s.b.GetStats().droppedFilter, 0u);
}

TEST(SimWireTest, ShortFramesArePaddedAndReceivedFramesCarryTheirArrivalTime)
{
    Segment<sim::CSimWire> s;
    s.clock.Advance(123456789);
    Send(s.a, EthFrame(kMacB, kMacA, 0x0806, std::vector<uint8_t>(28, 0x11)));
    s.PollAll();
    ASSERT_EQ(s.rb.frames.size(), 1u);
    EXPECT_EQ(s.rb.frames[0].bytes.size(), QV_ETH_MIN_FRAME);
    EXPECT_EQ(s.rb.frames[0].bytes[59], 0);
    EXPECT_EQ(s.rb.frames[0].stamp, uint32_t(s.clock.NowNs()));
    uint64_t t;
    std::memcpy(&t, s.b.StatusMemory() + qv::ETHSTAT_TIME, 8);
    EXPECT_EQ(t, s.clock.NowNs());
    EXPECT_EQ(Send(s.a, std::vector<uint8_t>(13, 0)), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(Send(s.a, std::vector<uint8_t>(QV_ETH_MAX_FRAME + 1, 0)), qv::QV_E_INVALIDSIZE);
}

// Adapters with their own clocks: one frame on the wire is stamped on each adapter's clock, which is the
// wire's time plus the offset plus the drift gained since the start; a send time on that clock is met
// on the wire's time, and a stamped send reports its stamp on the sender's clock.
TEST(SimWireTest, AdapterClocksWithOffsetAndDriftStampOnTheirOwnTime)
{
    sim::CSimClock clock;
    sim::CSimWire wire{clock};
    sim::CSimAdapter::Options fast, slow;
    fast.timestampSend = slow.timestampSend = true;
    fast.clockOffsetNs = 5000000123;
    fast.clockDriftPpb = 100000;  // 100 ppm
    slow.clockOffsetNs = -7000;
    slow.clockDriftPpb = -50000;
    sim::CSimAdapter a{clock, kMacA, fast}, b{clock, kMacB, slow}, c{clock, kMacC};
    CReceiver ra, rb, rc;
    for (auto* x : {&a, &b, &c}) wire.Attach(*x);
    a.AttachReceiver(&ra, nullptr);
    b.AttachReceiver(&rb, nullptr);
    c.AttachReceiver(&rc, nullptr);

    clock.AdvanceTo(10000000000);
    const uint64_t t = clock.NowNs();  // 10 s on the wire
    Send(c, EthFrame(kBroadcast, kMacC, 0x88B5, Payload('s')));
    a.PollReceive(&ra);
    b.PollReceive(&rb);
    ASSERT_EQ(ra.frames.size(), 1u);
    ASSERT_EQ(rb.frames.size(), 1u);
    EXPECT_EQ(ra.frames[0].stamp, uint32_t(t + 5000000123 + 1000000));  // + 100 ppm of 10 s
    EXPECT_EQ(rb.frames[0].stamp, uint32_t(t - 7000 - 500000));
    uint64_t status;
    std::memcpy(&status, a.StatusMemory() + qv::ETHSTAT_TIME, 8);
    EXPECT_EQ(status, t + 5000000123 + 1000000);

    // A stamped send at a time on a's clock 2 ms ahead leaves then (c has no offset) and reports it.
    IEthernetTimestampSend* stamped = nullptr;
    ASSERT_EQ(a.QueryInterface(qv::IID_IEthernetTimestampSend, reinterpret_cast<void**>(&stamped)), 0u);
    void* buffer = nullptr;
    const auto f = EthFrame(kMacC, kMacA, 0x88B5, Payload('t'));
    ASSERT_EQ(a.AllocSendBuffer(uint32_t(f.size()), 0, &buffer), 0u);
    std::memcpy(buffer, f.data(), f.size());
    const uint64_t sendAt = status + 2000000;
    ASSERT_EQ(stamped->SendStampedFrame(buffer, uint32_t(f.size()), sendAt, 0, 0, 0), 0u);
    uint64_t base = 0;
    ASSERT_EQ(stamped->GetSendTimeBase(&base), 0u);
    EXPECT_LE(base > sendAt ? base - sendAt : sendAt - base, 1u);
    clock.Advance(1999000);  // 2 ms on a's clock is a little less on the wire's (100 ppm fast)
    c.PollReceive(&rc);
    EXPECT_TRUE(rc.frames.empty());
    clock.Advance(1000);
    c.PollReceive(&rc);
    EXPECT_EQ(rc.frames.size(), 1u);
    stamped->Release();
}

// A frame leaves at its send time or at once when that has passed or there is none, and the adapter's
// transmit delay comes on top of either.
TEST(SimWireTest, SendTimeAndTransmitDelayDecideTheDeparture)
{
    struct Case {
        uint32_t txDelayNs;
        int64_t sendIn;  // ns from now; 0: no send time
        uint64_t departsIn;
    } cases[] = {{0, 0, 0}, {0, -4000, 0}, {0, 5000, 5000}, {3000, 0, 3000}, {3000, -4000, 3000}, {3000, 5000, 8000}};
    for (const Case& c : cases) {
        sim::CSimClock clock;
        sim::CSimWire wire{clock};
        sim::CSimAdapter::Options options;
        options.txDelayNs = c.txDelayNs;
        sim::CSimAdapter a{clock, kMacA, options}, b{clock, kMacB};
        CReceiver rb;
        wire.Attach(a);
        wire.Attach(b);
        b.AttachReceiver(&rb, nullptr);
        clock.AdvanceTo(1000000);
        const uint64_t now = clock.NowNs();
        const auto f = EthFrame(kMacB, kMacA, 0x8892, Payload('d'));
        void* buffer = nullptr;
        ASSERT_EQ(a.AllocSendBuffer(uint32_t(f.size()), 0, &buffer), 0u);
        std::memcpy(buffer, f.data(), f.size());
        ASSERT_EQ(a.SendRtFrame(buffer, uint32_t(f.size()), c.sendIn ? uint64_t(int64_t(now) + c.sendIn) : 0, 0), 0u);
        if (c.departsIn != 0) {
            clock.AdvanceTo(now + c.departsIn - 1);
            b.PollReceive(&rb);
            EXPECT_TRUE(rb.frames.empty()) << c.txDelayNs << " " << c.sendIn;
            clock.AdvanceTo(now + c.departsIn);
        }
        b.PollReceive(&rb);
        ASSERT_EQ(rb.frames.size(), 1u) << c.txDelayNs << " " << c.sendIn;
        EXPECT_EQ(rb.frames[0].stamp, uint32_t(now + c.departsIn)) << c.txDelayNs << " " << c.sendIn;
    }
}

TEST(SimWireTest, PriorityTagIsRemovedAndOtherVlansAreDropped)
{
    struct Case {
        uint8_t prio;
        uint16_t vid;
        bool delivered;
    } cases[] = {{6, 0, true}, {0, 0, true}, {6, 5, false}, {0, 0xFFF, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.vid);
        Segment<sim::CSimWire> s;
        std::vector<uint8_t> plain = EthFrame(kMacB, kMacA, 0x8892, Payload('v'));
        std::vector<uint8_t> sent;
        s.a.onSend = [&](const std::vector<uint8_t>& f) { sent = f; };
        Send(s.a, Tagged(plain, c.prio, c.vid));
        s.PollAll();
        EXPECT_EQ(sent, Tagged(plain, c.prio, c.vid));  // the wire sees the tag
        if (c.delivered) {
            ASSERT_EQ(s.rb.frames.size(), 1u);
            EXPECT_EQ(s.rb.frames[0].bytes, plain);
        } else {
            EXPECT_TRUE(s.rb.frames.empty());
            EXPECT_EQ(s.b.GetStats().droppedVlan, 1u);
        }
    }
}

TEST(SimWireTest, InjectedLossDuplicationAndDelay)
{
    Segment<sim::CSimWire> s;
    auto frame = EthFrame(kMacB, kMacA, 0x88B5, Payload('f'));
    s.medium.DropNext(1);
    Send(s.a, frame);
    Send(s.a, frame);
    s.medium.DuplicateNext(1);
    Send(s.a, frame);
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "fff");
    EXPECT_EQ(s.medium.GetStats().lost, 1u);
    EXPECT_EQ(s.medium.GetStats().duplicated, 1u);

    s.medium.SetImpairment({0, 0, 500});
    Send(s.a, frame);
    s.clock.Advance(499000);
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "");
    s.clock.Advance(1000);
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "f");

    // Rates draw from the seeded generator: the same run gives the same count.
    auto lossCount = [&](double rate) {
        Segment<sim::CSimWire> t;
        t.medium.SetImpairment({rate, 0, 0});
        for (int i = 0; i < 1000; ++i) Send(t.a, frame);
        t.PollAll();
        return 1000 - int(t.rb.frames.size());
    };
    int lost = lossCount(0.3);
    EXPECT_EQ(lost, lossCount(0.3));
    EXPECT_GT(lost, 200);
    EXPECT_LT(lost, 400);
    EXPECT_EQ(lossCount(1.0), 1000);
}

TEST(SimWireTest, LinkDownAndUpReachTheReceiverAndTheStatusMemory)
{
    Segment<sim::CSimWire> s;
    auto frame = EthFrame(kMacB, kMacA, 0x88B5, Payload('f'));
    const uint8_t* link = s.b.StatusMemory() + qv::ETHSTAT_LINK_RECORD;
    auto changes = [&] {
        uint16_t n;
        std::memcpy(&n, link + qv::ETHLINK_CHANGE_COUNT, 2);
        return n;
    };
    EXPECT_EQ(s.b.GetLinkState(), 0u);
    EXPECT_EQ(link[qv::ETHLINK_LINK_BYTE] & 1, 1);
    s.medium.SetImpairment({0, 0, 100});
    Send(s.a, frame);  // in flight when the cable is pulled
    s.medium.SetLinkUp(false);
    EXPECT_NE(s.b.GetLinkState(), 0u);
    EXPECT_EQ(link[qv::ETHLINK_LINK_BYTE] & 1, 0);
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(Send(s.a, frame), 0u);  // taken and lost, as on a dead link
    s.clock.Advance(1000000);
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "");
    EXPECT_EQ(s.rb.linkEvents, std::vector<uint32_t>{1});
    uint32_t mbps = 0;
    EXPECT_NE(s.b.GetLinkSpeed(&mbps, 0), 0u);

    s.medium.SetLinkUp(true);
    Send(s.a, frame);
    s.clock.Advance(100000);
    s.PollAll();
    EXPECT_EQ(s.rb.linkEvents, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(s.Got(s.rb), "f");
    EXPECT_EQ(changes(), 2);
    EXPECT_EQ(s.b.GetLinkSpeed(&mbps, 0), 0u);
    EXPECT_EQ(mbps, 100u);
}

TEST(SimSwitchTest, ForwardsLearnedUnicastFloodsTheRestAndKeepsLinkLocalFrames)
{
    Segment<sim::CSimSwitch> s;
    s.b.AddMulticastAddress(kLldp.data());
    s.c.AddMulticastAddress(kLldp.data());
    s.b.SetMulticastFilter(kDcpIdentify.data(), 1);
    s.c.SetMulticastFilter(kDcpIdentify.data(), 1);
    // Unknown unicast is flooded; the adapters' own filters drop what is not theirs.
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('1')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.rb), "1");
    EXPECT_EQ(s.c.GetStats().droppedFilter, 1u);
    // B has spoken now: a frame to it goes to its port only.
    Send(s.b, EthFrame(kMacA, kMacB, 0x88B5, Payload('2')));
    Send(s.a, EthFrame(kMacB, kMacA, 0x88B5, Payload('3')));
    Send(s.a, EthFrame(kDcpIdentify, kMacA, 0x8892, Payload('4')));
    Send(s.a, EthFrame(kLldp, kMacA, 0x88CC, Payload('5')));
    s.PollAll();
    EXPECT_EQ(s.Got(s.ra), "2");
    EXPECT_EQ(s.Got(s.rb), "34");
    EXPECT_EQ(s.Got(s.rc), "4");
    EXPECT_EQ(s.c.GetStats().droppedFilter, 1u);
    EXPECT_EQ(s.medium.LearnedAddresses(), 2u);
    s.medium.SetPortLinkUp(s.c, false);
    EXPECT_NE(s.c.GetLinkState(), 0u);
    EXPECT_EQ(s.a.GetLinkState(), 0u);
}

TEST(SimAdapterTest, SendBuffersBelongToTheCallerUntilSent)
{
    sim::CSimClock clock;
    sim::CSimAdapter::Options options;
    options.sendBufferLimit = 2;
    sim::CSimAdapter a(clock, kMacA, options);
    std::vector<std::vector<uint8_t>> sent;
    a.onSend = [&](const std::vector<uint8_t>& f) { sent.push_back(f); };
    void* p = nullptr;
    void* q = nullptr;
    EXPECT_EQ(a.AllocSendBuffer(QV_ETH_MAX_FRAME + 1, 0, &p), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(a.AllocSendBuffer(0, 0, &p), qv::QV_E_INVALIDSIZE);
    ASSERT_EQ(a.AllocSendBuffer(64, 0, &p), 0u);
    ASSERT_EQ(a.AllocSendBuffer(64, 0, &q), 0u);
    void* r = nullptr;
    EXPECT_EQ(a.AllocSendBuffer(64, 0, &r), qv::QV_E_NOMEMORY);
    auto f = EthFrame(kMacB, kMacA, 0x88B5, Payload('p'));
    std::memcpy(p, f.data(), f.size());
    // A length beyond the buffer is refused and leaves the buffer with the caller.
    EXPECT_EQ(a.SendRtFrame(p, 65, 0, 0x10000), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(a.OutstandingBuffers(), 2u);
    EXPECT_EQ(a.SendRtFrame(p, 60, 0, 0x10000), 0u);
    EXPECT_EQ(a.OutstandingBuffers(), 1u);
    EXPECT_EQ(a.SendBuffer(p, 60, 0), qv::QV_E_INVALIDPARM);  // already the adapter's
    EXPECT_EQ(a.FreeSendBuffer(q), 0u);
    EXPECT_EQ(a.FreeSendBuffer(q), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(a.OutstandingBuffers(), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], f);
}

// A medium that records how each frame came: in place (CarryNow) or as a vector (Carry, CarryAt).
class CRecordingMedium final : public sim::CSimMedium {
public:
    explicit CRecordingMedium(bool inPlace) : m_inPlace(inPlace) {}
    void Carry(sim::CSimAdapter&, const std::vector<uint8_t>& frame) override { Note("vector", frame.data(), frame.size()); }
    void CarryNow(sim::CSimAdapter& from, const uint8_t* frame, size_t cb) override
    {
        if (!m_inPlace) return sim::CSimMedium::CarryNow(from, frame, cb);
        Note("in place", frame, cb);
        at = frame;
    }
    void Detach(sim::CSimAdapter&) override {}
    void Note(const char* how, const uint8_t* frame, size_t cb)
    {
        ways.push_back(how);
        frames.emplace_back(frame, frame + cb);
    }
    std::vector<std::string> ways;
    std::vector<std::vector<uint8_t>> frames;
    const uint8_t* at = nullptr;

private:
    bool m_inPlace;
};

// A frame that departs now, unpadded and unobserved, reaches a medium that takes it in place as the
// caller's bytes; every other frame (short, timed, delayed, observed) comes as a padded vector. A medium
// without the in-place form gets the same bytes as a vector.
TEST(SimAdapterTest, MediumTakesAFrameDepartingNowInPlace)
{
    struct Case {
        const char* name;
        size_t payload;
        uint32_t txDelayNs;
        uint64_t sendIn;
        bool observed;
        const char* way;
    } cases[] = {
        {"plain", 46, 0, 0, false, "in place"},   {"short", 20, 0, 0, false, "vector"},
        {"timed", 46, 0, 5000, false, "vector"},  {"delayed", 46, 3000, 0, false, "vector"},
        {"observed", 46, 0, 0, true, "vector"},
    };
    for (const Case& c : cases) {
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", vectors only"));
            sim::CSimClock clock;
            sim::CSimAdapter::Options options;
            options.txDelayNs = c.txDelayNs;
            sim::CSimAdapter a{clock, kMacA, options};
            CRecordingMedium medium(inPlace);
            a.SetMedium(&medium);
            std::vector<std::vector<uint8_t>> observed;
            if (c.observed) a.onSend = [&](const std::vector<uint8_t>& f) { observed.push_back(f); };
            std::vector<uint8_t> f = EthFrame(kMacB, kMacA, 0x8892, std::vector<uint8_t>(c.payload, 0x5A));
            const uint8_t* sent = f.data();
            if (c.sendIn) {
                void* buffer = nullptr;
                ASSERT_EQ(a.AllocSendBuffer(uint32_t(f.size()), 0, &buffer), 0u);
                std::memcpy(buffer, f.data(), f.size());
                sent = static_cast<const uint8_t*>(buffer);
                ASSERT_EQ(a.SendRtFrame(buffer, uint32_t(f.size()), clock.NowNs() + c.sendIn, 0), 0u);
            } else {
                ASSERT_EQ(a.SendFrameCopy(f.data(), uint32_t(f.size()), 0), 0u);
            }
            ASSERT_EQ(medium.frames.size(), 1u);
            EXPECT_EQ(medium.ways[0], inPlace ? c.way : "vector");
            EXPECT_EQ(medium.at, inPlace && std::string(c.way) == "in place" ? sent : nullptr);
            std::vector<uint8_t> padded = f;
            if (padded.size() < QV_ETH_MIN_FRAME) padded.resize(QV_ETH_MIN_FRAME, 0);
            EXPECT_EQ(medium.frames[0], padded);
            EXPECT_EQ(observed.size(), c.observed ? 1u : 0u);
            for (const auto& o : observed) EXPECT_EQ(o, padded);
            a.SetMedium(nullptr);
        }
    }
}

TEST(SimAdapterTest, ParametersReportSpeedAndDuplexPerPortAndTakeSpeedSettings)
{
    sim::CSimClock clock;
    sim::CSimAdapter a(clock, kMacA), b(clock, kMacB);
    b.SetLinkSettings({10, false});
    a.SetPortGroup({&b});
    auto read = [&](uint32_t id, uint32_t cb, std::vector<uint32_t>& words) {
        std::vector<uint8_t> buf(cb);
        void* p = buf.data();
        QvResult r = a.GetParameter(id, &cb, &p, 0);
        words.assign(r == 0 ? cb / 4 : 0, 0);
        std::memcpy(words.data(), buf.data(), words.size() * 4);
        return r;
    };
    std::vector<uint32_t> w;
    ASSERT_EQ(read(qv::ETHPARAM_LINK_SPEED, 12, w), 0u);
    EXPECT_EQ(w, (std::vector<uint32_t>{100, 10, 0}));
    ASSERT_EQ(read(qv::ETHPARAM_LINK_DUPLEX, 12, w), 0u);
    EXPECT_EQ(w, (std::vector<uint32_t>{2, 1, 0}));
    ASSERT_EQ(read(qv::ETHPARAM_SPEED_SETTING, 12, w), 0u);
    EXPECT_EQ(w, (std::vector<uint32_t>{3, 100, 0}));

    uint32_t setting[2] = {0x2, 1000};
    ASSERT_EQ(a.SetParameter(qv::ETHPARAM_SPEED_SETTING, 8, setting, 0), 0u);
    uint32_t mbps = 0;
    EXPECT_EQ(b.GetLinkSpeed(&mbps, 0), 0u);
    EXPECT_EQ(mbps, 1000u);
    uint32_t to100[2] = {0x3, 0xFFFFFFFF};
    ASSERT_EQ(a.SetParameter(qv::ETHPARAM_SPEED_100, 8, to100, 0), 0u);
    b.SetLinkUp(false);
    ASSERT_EQ(read(qv::ETHPARAM_LINK_SPEED, 12, w), 0u);
    EXPECT_EQ(w, (std::vector<uint32_t>{100, 0, 0}));  // no link, no speed

    EXPECT_EQ(read(qv::ETHPARAM_LINK_SPEED, 8, w), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(read(qv::ETHPARAM_MII_REGISTER + 1, 4, w), qv::QV_E_INVALIDOFFSET);
    EXPECT_EQ(read(qv::ETHPARAM_ADAPTER_KIND, 2, w), qv::QV_E_INVALIDOFFSET);
    EXPECT_EQ(a.SetParameter(qv::ETHPARAM_SPEED_SETTING, 4, setting, 0), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(a.SetParameter(qv::ETHPARAM_PARAM_69, 1, setting, 1), qv::QV_E_INVALIDGRP);
}

TEST(SimAdapterTest, FullFilterTableAnswersNoMoreEntriesUntilAllMulticastIsOn)
{
    sim::CSimClock clock;
    sim::CSimAdapter::Options options;
    options.multicastCapacity = 2;
    sim::CSimAdapter a(clock, kMacA, options);
    EXPECT_EQ(a.AddMulticastAddress(kLldp.data()), 0u);
    EXPECT_EQ(a.AddMulticastAddress(kDcpIdentify.data()), 0u);
    EXPECT_EQ(a.AddMulticastAddress(kLldp.data()), 0u);  // already there
    EXPECT_EQ(a.AddMulticastAddress(kDcpHello.data()), 0x98110716u);
    EXPECT_EQ(a.AddMulticastAddress(kMacB.data()), qv::QV_E_INVALIDPARM);  // not a group address
    EXPECT_FALSE(a.IsMulticastAccepted(kDcpHello));
    uint8_t on = 1;
    ASSERT_EQ(a.SetParameter(qv::ETHPARAM_MULTICAST_ALL, 1, &on, 0), 0u);
    EXPECT_TRUE(a.IsMulticastAccepted(kDcpHello));
}

}  // namespace

}  // namespace sim_wire_test
