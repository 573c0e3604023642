// A ring of four two-port instances on point-to-point wires in virtual time (1-ms steps): one
// manager and three clients with the 200-ms recovery values. Each instance's two-port switch follows
// the forwarding masks its module writes. A probe stream (one broadcast per ms from instance 2)
// measures the recovery after a pulled link and after silently lost frames.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>
#include "net/PnMrpFrame.h"
#include "sim/SimPortSwitch.h"
#include "tests/net/MrpTestFixture.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_mrp_ring_test {

using namespace nettest;

namespace {

constexpr uint32_t kNodes = 4;
constexpr uint16_t kEtherTypeProbe = 0x88B5;
// Adapter ids run on from this base as base + n * 2 + i, so port 1 of instance 2 is 0x03010305.
// TearDown unregisters the same eight ids.
constexpr uint32_t kAdapterIds = 0x03010300;

// One instance of the ring. The host, ports and station refer to each other by raw pointer; the
// ports and the station are created with new in SetUp and deleted in TearDown, while the other
// parts belong to their smart pointers.
struct Node {
    CNetHost host;
    std::unique_ptr<CRecordingStack> stack;
    std::unique_ptr<sim::CSimAdapter> adapters[2];
    CPnAdapterPort* ports[2] = {};
    CPnStation* station = nullptr;
    std::unique_ptr<sim::CSimPortSwitch> bridge;
    std::map<uint32_t, uint32_t> probesSeen;  // probe number -> copies delivered
};

// SetUp builds the instances and wires them into a ring, Step moves everything on by one
// millisecond, and ProbeGap and ExpectBroadcastOnce measure what the instances receive. No real
// time passes, so the results are in virtual milliseconds.
class MrpRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the first instance exists, so that TearDown can compare against it.
        liveBefore = sim::LiveAllocations();
        const MrpDomainRecord domain = mrptest::RingDomain();
        for (uint32_t n = 0; n < kNodes; ++n) {
            auto node = std::make_unique<Node>();
            node->stack = std::make_unique<CRecordingStack>();
            node->stack->SetOwner(&node->host);
            node->host.stack = node->stack.get();
            node->host.role = kPnRoleController;
            node->station = new CPnStation();
            node->station->m_pStack = node->stack.get();
            // A different last byte for each station: 0x10 for instance 0 up to 0x40 for instance
            // 3.
            node->station->m_abMac[5] = uint8_t(0x10 * (n + 1));
            node->host.stations.push_back(node->station);
            const uint16_t role = n == 0 ? kMrpRoleManager : kMrpRoleClient;
            for (uint32_t i = 0; i < 2; ++i) {
                const sim::MacAddress mac = {0x00, 0x0A, 0x0B, 0x01, uint8_t(n), uint8_t(i)};
                node->adapters[i] = std::make_unique<sim::CSimAdapter>(clock, mac);
                const uint32_t id = kAdapterIds + n * 2 + i;
                server.RegisterObject(id, static_cast<IEthernetAdapter*>(node->adapters[i].get()));
                auto* port = new CPnAdapterPort(&node->host, uint16_t(i));
                node->host.ports.push_back(port);
                node->ports[i] = port;
                ASSERT_EQ(port->BindAdapter(&server, id), 0u);
                // The port takes its adapter's address. The manager tells its own test frames from
                // another manager's by the source address, so the two ring ports need addresses
                // found nowhere else in the ring.
                std::memcpy(port->Port().m_abPortMac, mac.data(), 6);
                port->Port().m_pStation = node->station;
            }
            node->stack->SetMrpDomainTable(&domain, 1);
            // The first byte is the role, the fifth a bit mask of the ring ports: 3 has bits 0 and
            // 1 set and selects ports 0 and 1.
            const uint8_t part[6] = {uint8_t(role), 0, 1, 0, 3, 0};
            node->stack->SetMrpRole(part, 1);
            node->stack->m_dwModeFlags |= kPnModeStartUpCompleted;
            // 1000 us is the same millisecond that Step advances the clock by, so the stack's
            // cycle and the wires keep the same time.
            node->stack->m_nCycleTimeUs = 1000;
            for (CPnAdapterPort* p : node->ports) {
                ASSERT_EQ(p->SetProtocolFilters(role, 0), 0u);
                ASSERT_EQ(p->AttachReceiver(), 0u);
                ASSERT_EQ(p->PollLinkState(), 0u);
                p->Port().TickLinkSettle(2000000);
            }
            node->bridge = std::make_unique<sim::CSimPortSwitch>(*node->adapters[0], *node->adapters[1]);
            nodes.push_back(std::move(node));
        }
        // Segment n joins port 1 of instance n with port 0 of the next.
        for (uint32_t n = 0; n < kNodes; ++n) {
            wires.push_back(std::make_unique<sim::CSimWire>(clock, n + 1));
            wires[n]->Attach(*nodes[n]->adapters[1]);
            // The modulo closes the ring: wire 3 joins port 1 of instance 3 to port 0 of instance
            // 0. Wire 2, which the tests break, lies between two clients, so the manager's own
            // links stay up.
            wires[n]->Attach(*nodes[(n + 1) % kNodes]->adapters[0]);
        }
    }
    void TearDown() override
    {
        // Each wire is detached from each adapter, attached or not, before an adapter goes away.
        for (auto& w : wires)
            for (auto& node : nodes)
                for (auto& a : node->adapters) w->Detach(*a);
        for (auto& node : nodes) {
            // The bridge works on the two adapters and goes first; the stack goes last, after the
            // ports and the station that point to it.
            node->bridge.reset();
            for (CPnAdapterPort* p : node->ports) {
                p->Port().FreeBuffers();
                delete p;
            }
            // The pointers in this list were deleted just above.
            node->host.ports.clear();
            delete node->station;
            node->stack.reset();
        }
        for (uint32_t id = kAdapterIds; id < kAdapterIds + 2 * kNodes; ++id) server.UnregisterObject(id);
        nodes.clear();
        EXPECT_EQ(sim::LiveAllocations(), liveBefore);
    }

    // The switches pass frames on hop by hop until none is left; the hops it took.
    uint32_t Settle()
    {
        // Counts the rounds in which a frame moved; the idle round that ends the loop is left out,
        // so 0 means nothing was waiting. The limit of 64 ends the loop when copies circle without
        // end, and the callers' bound of kNodes + 1 then fails.
        uint32_t hops = 0;
        for (; hops < 64; ++hops) {
            uint32_t moved = 0;
            for (auto& node : nodes) moved += node->bridge->Forward();
            if (moved == 0) break;
        }
        maxHops = std::max(maxHops, hops);
        return hops;
    }
    // A broadcast from instance n's own port, flooded by its switch onto both ring ports.
    void SendProbe(uint32_t n, uint32_t number)
    {
        // 60 bytes is the shortest Ethernet frame without its checksum. The header takes 14, the
        // probe number the next 4, and the rest stays zero.
        std::vector<uint8_t> f(60, 0);
        std::fill(f.begin(), f.begin() + 6, 0xFF);
        std::copy(nodes[n]->adapters[0]->Mac().begin(), nodes[n]->adapters[0]->Mac().end(), f.begin() + 6);
        f[12] = uint8_t(kEtherTypeProbe >> 8);
        f[13] = uint8_t(kEtherTypeProbe);
        StoreBe32(&f[14], number);
        // A mask of 0 means a blocked port, which must not carry the instance's own broadcast
        // either. A mask such as 0xFFFD, with only the partner blocked, still sends.
        for (uint32_t i = 0; i < 2; ++i)
            if (nodes[n]->bridge->ForwardMask(i) != 0) nodes[n]->adapters[i]->Relay(f);
    }
    // One millisecond: frames passed on, received and handed to MRP, timers, the acyclic cycle.
    void Step()
    {
        // The clock moves first and the switches run before the ports are polled, so a frame that
        // crosses the ring is received in the same step. Frames sent by the cycle below are passed
        // on by the next step.
        clock.Advance(1000000);
        ++nowMs;
        Settle();
        for (auto& node : nodes) {
            for (CPnAdapterPort* p : node->ports) {
                // Emptied before each poll, or the frames of port 0 would be delivered a second
                // time with those of port 1.
                node->stack->classified.clear();
                p->PollReceive();
                for (const ClassifiedFrame& c : node->stack->classified) Deliver(*node, c);
            }
            // Timers tick before the cycle, so one that runs out now is acted on in this
            // millisecond.
            node->stack->TickTimers();
            node->stack->RunAcyclicCycle(1);
        }
    }
    void Deliver(Node& node, const ClassifiedFrame& c)
    {
        const uint8_t* f = c.frame.data();
        const uint32_t cb = uint32_t(c.frame.size());
        // 14 bytes of header and 4 of probe number: below 18 the reads at offsets 12 and 14 would
        // run past the frame.
        if (cb < 18) return;
        // MRP frames are sent with a VLAN tag at offset 12, yet the type is read there: this
        // relies on the recorded frames coming without the tag.
        const uint16_t type = LoadBe16(f + 12);
        if (type == 0x88E3) {
            // The manager also gets the destination and source addresses, which it needs to
            // recognise its own tests; the client works from the PDU alone.
            if (node.stack->m_nMrpRole == kMrpRoleManager)
                node.stack->MrpManagerReceive(f + 14, f, f + 6, cb - 14, c.port);
            else
                node.stack->MrpClientReceive(f + 14, cb - 14, c.port);
        } else if (type == kEtherTypeProbe) {
            // Counted rather than flagged, so that a duplicate shows up as 2.
            ++node.probesSeen[LoadBe32(f + 14)];
        }
    }
    void RunMs(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) Step();
    }
    bool Closed()
    {
        if (nodes[0]->stack->m_nMrpState != kMrpManagerClosed) return false;
        for (uint32_t n = 1; n < kNodes; ++n)
            if (nodes[n]->stack->m_nMrpState != kMrpClientForwarding) return false;
        return true;
    }
    // One broadcast from instance n: every other instance's module gets it exactly once, and its
    // copies die out within a few hops.
    void ExpectBroadcastOnce(uint32_t n)
    {
        // Numbers above 1000000 keep these broadcasts apart from ProbeGap's, which are numbered by
        // the millisecond; the first is 1000001.
        const uint32_t number = 1000000 + ++broadcasts;
        SendProbe(n, number);
        EXPECT_LT(Settle(), uint32_t(kNodes + 1));
        for (auto& node : nodes) {
            for (CPnAdapterPort* p : node->ports) {
                // Polled here without Step: neither the clock nor the timers move, so the check
                // costs the ring no time.
                node->stack->classified.clear();
                p->PollReceive();
                for (const ClassifiedFrame& c : node->stack->classified) Deliver(*node, c);
            }
        }
        // The sender must count 0: a copy that came back round to it would be a loop.
        for (uint32_t k = 0; k < kNodes; ++k)
            EXPECT_EQ(nodes[k]->probesSeen[number], k == n ? 0u : 1u) << "instance " << k;
    }
    // Probes from instance 2 every ms for ms milliseconds, break applied after breakAtMs; the longest
    // gap at the manager in ms.
    uint32_t ProbeGap(uint32_t ms, uint32_t breakAtMs, const std::function<void()>& breakRing)
    {
        // A probe's number is the millisecond it was sent in, so the gap is the difference between
        // neighbouring numbers that arrived. If 219 is followed by 250 the gap is 31, with 30
        // probes lost; an undisturbed stream gives 1.
        uint32_t last = nowMs, longest = 0;
        const uint32_t start = nowMs;
        for (uint32_t i = 0; i < ms; ++i) {
            // Applied before this millisecond's probe is sent, so that probe already meets the
            // broken ring.
            if (i == breakAtMs) breakRing();
            SendProbe(2, nowMs);
            Step();
            // The map is sorted by number, so several probes arriving in one step are still taken
            // in order. Numbers from before this call and those of ExpectBroadcastOnce are passed
            // over.
            for (const auto& [number, copies] : nodes[0]->probesSeen) {
                if (number < start || number > 1000000) continue;
                if (number > last) {
                    longest = std::max(longest, number - last);
                    last = number;
                }
            }
        }
        return longest;
    }

    // Declared before the nodes and wires built on it, so it is destroyed after them.
    sim::CSimClock clock;
    sim::CSimObjectServer server;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<sim::CSimWire>> wires;
    uint32_t nowMs = 0;
    uint32_t maxHops = 0;
    uint32_t broadcasts = 0;
    uint64_t liveBefore = 0;
};

TEST_F(MrpRingTest, ClosesOpensOnALinkPulledAndRecovers)
{
    RunMs(200);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(nodes[0]->stack->m_nMrpPrimary, 0);
    EXPECT_EQ(nodes[0]->ports[1]->Port().m_wMrpRingState, 0);  // the secondary blocks
    for (uint32_t n = 0; n < kNodes; ++n) ExpectBroadcastOnce(n);

    // The link between instances 2 and 3 is pulled: LinkDown, the manager forwards its secondary.
    const uint32_t gap = ProbeGap(300, 20, [&] { wires[2]->SetLinkUp(false); });
    // State 4 is the open ring, in which the secondary forwards as well. The LinkDown reports get
    // the manager there at once, without waiting for missed tests.
    EXPECT_EQ(nodes[0]->stack->m_nMrpState, 4);
    EXPECT_EQ(nodes[0]->ports[1]->Port().m_wMrpRingState, 1);
    RecordProperty("recovery_ms_link_pulled", int(gap));
    std::printf("MRP recovery, link pulled: %u ms of probes lost\n", gap);
    EXPECT_LT(gap, 200u);
    for (uint32_t n = 0; n < kNodes; ++n) ExpectBroadcastOnce(n);

    // Restored: closed again, each broadcast once.
    wires[2]->SetLinkUp(true);
    // The settling step of SetUp again, for the ports whose link has just come back.
    for (auto& node : nodes)
        for (CPnAdapterPort* p : node->ports) p->Port().TickLinkSettle(2000000);
    RunMs(300);
    EXPECT_TRUE(Closed());
    for (uint32_t n = 0; n < kNodes; ++n) ExpectBroadcastOnce(n);
    EXPECT_LT(maxHops, uint32_t(kNodes + 1));  // no copies circling
}

TEST_F(MrpRingTest, FramesLostSilentlyOpenTheRingAfterTheMissedTests)
{
    RunMs(200);
    ASSERT_TRUE(Closed());
    sim::SimImpairment lost;
    // Every frame on the wire is dropped while both ends still see their link up. No client
    // reports anything, so only the manager's own tests staying away can open the ring. With tests
    // 20 ms apart, the 200 ms below span ten intervals.
    lost.lossRate = 1.0;
    const uint32_t gap = ProbeGap(300, 20, [&] { wires[2]->SetImpairment(lost); });
    EXPECT_EQ(nodes[0]->stack->m_nMrpState, 4);
    RecordProperty("recovery_ms_frames_lost", int(gap));
    std::printf("MRP recovery, frames lost: %u ms of probes lost\n", gap);
    EXPECT_LT(gap, 200u);
    // The link never went down, so no settling step is needed before the ring closes again.
    wires[2]->SetImpairment({});
    RunMs(200);
    EXPECT_TRUE(Closed());
    for (uint32_t n = 0; n < kNodes; ++n) ExpectBroadcastOnce(n);
}

TEST_F(MrpRingTest, EverySegmentCaptureIsClean)
{
    if (!pcapcheck::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    std::vector<std::string> paths;
    for (uint32_t n = 0; n < kNodes; ++n) {
        // The process id and segment number keep parallel runs and the four wires from writing to
        // the same file.
        paths.push_back((std::filesystem::temp_directory_path() /
                         ("mrp-ring-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".pcap"))
                            .string());
        ASSERT_TRUE(wires[n]->OpenTap(paths.back()));
    }
    // Closing, a break between instances 1 and 2, and closing again, so that the captures hold
    // more than the steady exchange of tests.
    RunMs(150);
    wires[1]->SetLinkUp(false);
    RunMs(100);
    wires[1]->SetLinkUp(true);
    RunMs(150);
    // Closed before tshark reads the files.
    for (auto& w : wires) w->CloseTap();
    std::string files;
    for (const std::string& path : paths) files += " '" + path + "'";
    int status = -1;
    const std::string lint = pcapcheck::RunCommand("bash '" + pcapcheck::PcapLint() + "'" + files + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    // Segment 0 is on the manager's port 1, its secondary at the start, where topology changes go
    // out once that port forwards. A count of "0" would mean the break never got the manager to
    // announce one there.
    EXPECT_NE(pcapcheck::RunCommand("tshark -r '" + paths[0] + "' -Y pn_mrp.type==0x03 2>/dev/null | wc -l"), "0\n");
    for (const std::string& path : paths) std::filesystem::remove(path);
}

}  // namespace

}  // namespace pn_mrp_ring_test
