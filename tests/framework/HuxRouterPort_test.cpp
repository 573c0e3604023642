// A router port against the simulated router: connect, attach, companion route, transport channel,
// sending, receiving and message ownership.
#include "framework/HuxRouterPort.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ClassFactoryBase.h"
#include "framework/HuxAddress.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"
#include "sim/Runtime.h"

// Its own namespace: the folder's sources may be compiled together.
namespace hux_router_port_test {

namespace {

// Records each received message (header and data) and frees it.
class CRecordingPort : public CHuxRouterPort {
public:
    CRecordingPort(uint16_t port, const char* name) : CHuxRouterPort(port, name, 4, 1) {}
    // Disconnecting here, not in the base destructor, matters: while this body runs, the overrides
    // of this class and its list of received messages still exist. Later, virtual calls would no
    // longer reach them.
    ~CRecordingPort() { Disconnect(); }

    uint32_t ReceiveMessage(HuxHeader* pMsg) override
    {
        auto* p = reinterpret_cast<const uint8_t*>(pMsg);
        // Copies the header and cbData bytes before the message is freed. This relies on Deliver
        // having refused any size that does not hold the data.
        received.emplace_back(p, p + kHuxHeaderSize + pMsg->cbData);
        FreeMessage(pMsg);
        return 0;
    }
    // Null unless a test sets companion. The pointer leads to the member itself, not to a copy.
    HuxNetId* GetCompanionNetId() override { return companion ? &companionNetId : nullptr; }

    HuxHeader* NewMessage(const HuxAddr& target, uint32_t cbData, uint16_t flags = HUX_STATE_ZEMCMD)
    {
        HuxHeader* m = AllocMessage(cbData + kHuxHeaderSize);
        // Without a bound allocator and without a router, AllocMessage returns null, and
        // FillHeader must not be reached.
        if (!m) return nullptr;
        FillHeader(m, 2, cbData, target, 7, 0, flags);
        std::memset(m + 1, 0x5A, cbData);
        return m;
    }
    // Needs at least one received message, since back() on an empty vector is undefined.
    const HuxHeader& Last() const { return *reinterpret_cast<const HuxHeader*>(received.back().data()); }

    std::vector<std::vector<uint8_t>> received;
    bool companion = false;
    HuxNetId companionNetId{};
};

// A port that answers everything with the default unknown-command reply.
class CDefaultPort : public CHuxRouterPort {
public:
    CDefaultPort(uint16_t port) : CHuxRouterPort(port, "default", 4, 1) {}
    ~CDefaultPort() { Disconnect(); }
    uint32_t ReceiveMessage(HuxHeader* pMsg) override
    {
        // Ownership passes to OnMessage along with the message. Nothing is freed here, and a
        // message left over would show up in the LiveMessages check of TearDown.
        OnMessage(pMsg);
        return 0;
    }
};

class HuxRouterPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime already holds router references and ports of its own, so the tests compare
        // with these starting values instead of with 0.
        baseRefs = router().RefCount();
        basePorts = router().PortCount();
    }
    void TearDown() override
    {
        // The ports are locals of the test body and have been destroyed, and so disconnected, by
        // now. A message still alive at this point has been leaked.
        EXPECT_EQ(router().LiveMessages(), 0u);
        EXPECT_EQ(router().GetStats().badFrees, 0u);
    }
    sim::CSimMessageRouter& router() { return runtime.Router(); }
    IObjectServer* server() { return &runtime.ObjectServer(); }

    sim::CSimRuntime runtime;
    uint32_t baseRefs = 0;
    size_t basePorts = 0; // the runtime's own services
};

TEST_F(HuxRouterPortTest, ConnectRegistersWithAFreePortAndDisconnectUndoesIt)
{
    // Port 0 lets the router choose the number, and GetPort returns the chosen one after Connect.
    CRecordingPort port(0, "Kolvaris");
    ASSERT_EQ(port.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);
    EXPECT_NE(port.IsConnected(), 0u);
    EXPECT_EQ(port.GetPort(), sim::CSimMessageRouter::kFirstFreePort);
    HuxNetId netId;
    port.GetNetId(&netId);
    EXPECT_TRUE(HuxNetIdEqual(netId, router().LocalNetId()));

    auto info = router().GetPortInfo(port.GetPort());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->reg.kind, 1u);
    EXPECT_EQ(info->reg.fixed80, 80);
    EXPECT_EQ(info->reg.paramA, 4u);
    // The 1 is the last constructor argument; the registered bit is added to it during Connect.
    EXPECT_EQ(info->reg.paramB, 1u | kHuxRegBitRegistered);
    EXPECT_STREQ(info->reg.name, "Kolvaris");
    EXPECT_EQ(router().RefCount(), baseRefs + 1);

    EXPECT_EQ(port.Disconnect(), 0u);
    EXPECT_EQ(port.IsConnected(), 0u);
    EXPECT_FALSE(router().IsPortRegistered(port.GetPort()));
    EXPECT_EQ(router().RefCount(), baseRefs);
}

TEST_F(HuxRouterPortTest, ConnectFailures)
{
    // The port number is taken: the router accepts no registration.
    ASSERT_TRUE(router().RegisterLocalPort(851, [](HuxHeader*) {}));
    CRecordingPort taken(851, "taken");
    // A failed attach must also give back the router it had already found, so GetRouter is null
    // and the reference count is back at its start.
    EXPECT_EQ(taken.Connect(server(), kHuxKeep, kHuxKeep, false), qv::QV_E_NOTINIT);
    EXPECT_EQ(taken.IsConnected(), 0u);
    EXPECT_EQ(taken.GetRouter(), nullptr);
    EXPECT_EQ(router().RefCount(), baseRefs);

    // No router object: the object server's code comes back unchanged.
    sim::CSimObjectServer empty;
    CRecordingPort lost(852, "lost");
    EXPECT_EQ(lost.Connect(&empty, kHuxKeep, kHuxKeep, false), qv::QV_E_NOTFOUND);

    // noAttach: router held, port not registered; the forwarders have no channel.
    CRecordingPort held(853, "held");
    EXPECT_EQ(held.Connect(server(), kHuxKeep, 9, true), 0u);
    EXPECT_NE(held.GetRouter(), nullptr);
    EXPECT_FALSE(router().IsPortRegistered(853));
    // Holding the router is not enough for the forwarders: they need a transport channel, and a
    // plain Connect opens none.
    EXPECT_EQ(held.TransportOp2(1, 2), qv::QV_E_NOTINIT);
    EXPECT_EQ(held.TransportOp10(1), qv::QV_E_NOTINIT);
    // Also needed for a port that was never registered, because the router reference is held all
    // the same.
    held.Disconnect();
    EXPECT_EQ(router().RefCount(), baseRefs);
}

TEST_F(HuxRouterPortTest, ReconnectDoesNotLeaveTheOldRegistrationBehind)
{
    CRecordingPort port(860, "again");
    ASSERT_EQ(port.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);
    // Connecting again has to undo the first connection, both the registration of 860 and its
    // router reference. Otherwise the single Disconnect below would leave one of each behind.
    ASSERT_EQ(port.Connect(server(), 861, kHuxKeep, false), 0u);
    EXPECT_FALSE(router().IsPortRegistered(860));
    EXPECT_TRUE(router().IsPortRegistered(861));
    port.Disconnect();
    EXPECT_EQ(router().PortCount(), basePorts);
    EXPECT_EQ(router().RefCount(), baseRefs);
}

TEST_F(HuxRouterPortTest, CompanionRouteNamesAndLifetime)
{
    // The suffix "_TP" is kept whole and the name gives way: 28 characters are cut to 26, which
    // makes 29 with the suffix.
    struct Case {
        std::string name;
        std::string route;
    } cases[] = {
        {"Device", "Device_TP"},
        {std::string(28, 'q'), std::string(26, 'q') + "_TP"},
    };
    for (auto& c : cases) {
        CRecordingPort port(870, c.name.c_str());
        port.companion = true;
        port.companionNetId = HuxNetId{{0, 0, 0, 0, 2, 3}};  // completed from the own net id
        ASSERT_EQ(port.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);
        // Bytes 0-3 are the router's local net id, while the sub bytes 2 and 3 set by the
        // companion id are kept.
        HuxNetId expected = router().LocalNetId();
        expected.b[4] = 2;
        expected.b[5] = 3;
        auto route = router().GetRoute(expected);
        ASSERT_TRUE(route) << c.name;
        EXPECT_EQ(std::string(route->reg.name), c.route);
        EXPECT_EQ(route->reg.port, 870);
        EXPECT_EQ(route->reg.kind, 0u);
        EXPECT_EQ(route->reg.paramA, kHuxRouteParamA);
        EXPECT_EQ(route->reg.paramB, kHuxRouteParamB);
        // Takes the companion route away together with the port, and frees number 870 for the next
        // case.
        port.Disconnect();
        EXPECT_EQ(router().RouteCount(), 0u);
    }
}

TEST_F(HuxRouterPortTest, SendWithoutRouterFreesTheMessage)
{
    CRecordingPort port(880, "alone");
    {
        // Allocation goes through the bound message allocator when there is one.
        g_pMessageAllocator = router().GetAllocator();
        HuxHeader* m = port.NewMessage(HuxAddr{router().LocalNetId(), 881}, 16);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(router().LiveMessages(), 1u);
        // The message is consumed even when the send fails with 0, so the caller must not free it
        // afterwards.
        EXPECT_EQ(port.SendMessage(m), 0u);
        EXPECT_EQ(router().LiveMessages(), 0u);
        // The pointer is global and would outlive this test's router. It also has to be null for
        // the last check below.
        g_pMessageAllocator = nullptr;
    }
    // Without allocator and router there is no memory at all.
    EXPECT_EQ(port.AllocMessage(64), nullptr);
}

TEST_F(HuxRouterPortTest, MessagesTravelBetweenPortsAndUnknownCommandsAreAnswered)
{
    CRecordingPort a(890, "a");
    CDefaultPort b(891);
    ASSERT_EQ(a.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);
    ASSERT_EQ(b.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);

    HuxHeader* m = a.NewMessage(HuxAddr{router().LocalNetId(), 891}, 10, 0);
    EXPECT_EQ(a.SendMessage(m), 1u);
    // Delivery runs inside SendMessage: b has received the request and a its answer before the
    // call returns, so no waiting is needed.
    ASSERT_EQ(a.received.size(), 1u);
    const HuxHeader& reply = a.Last();
    EXPECT_EQ(reply.errorCode, qv::HUXERR_UNKNOWNCMD);
    EXPECT_EQ(reply.stateFlags & HUX_STATE_RESPONSE, HUX_STATE_RESPONSE);
    EXPECT_EQ(reply.sourcePort, 891);
    EXPECT_EQ(reply.cbData, 0u);
}

TEST_F(HuxRouterPortTest, TransportChannelCarriesMessagesExceptRawOnes)
{
    CRecordingPort a(900, "a");
    CRecordingPort b(901, "b");
    ASSERT_EQ(a.ConnectTransport(server(), kHuxKeep, false), 0u);
    ASSERT_EQ(b.ConnectTransport(server(), kHuxKeep, false), 0u);
    EXPECT_NE(a.GetTransportChannel(), nullptr);
    EXPECT_EQ(router().ChannelCount(), 2u);
    auto info = router().GetPortInfo(900);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->reg.paramA, kHuxTransportParamA);
    EXPECT_EQ(info->reg.paramB, 1u | kHuxRegBitTransport | kHuxRegBitRegistered);

    HuxAddr toB{router().LocalNetId(), 901};
    a.SendMessage(a.NewMessage(toB, 8));
    EXPECT_EQ(router().GetStats().channelDeliveries, 1u);
    // A raw message still reaches b, as the two received messages below show, but it leaves the
    // channel counter at 1.
    a.SendMessage(a.NewMessage(toB, 8, HUX_STATE_RAW));
    EXPECT_EQ(router().GetStats().channelDeliveries, 1u);  // raw: through the router
    EXPECT_EQ(b.received.size(), 2u);

    // A delivery whose size does not hold the data is refused; the transport keeps and frees it.
    uint16_t route = 0;
    ASSERT_EQ(a.GetTransportChannel()->LookupRoute(&toB, kHuxTransportSelector, &route), 0u);
    // The message needs 32 + 8 = 40 bytes, so 39 is one too few.
    EXPECT_EQ(a.GetTransportChannel()->Send(route, a.NewMessage(toB, 8), 39), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(b.received.size(), 2u);

    // The raw-handler interface reaches the port.
    HuxAddr addr{};
    a.GetRawPortInterface()->GetAddress(&addr);
    EXPECT_EQ(addr.port, 900);

    // Forwarders reach the channel (the sim serves none of these operations).
    EXPECT_EQ(a.TransportOp5(1, 2), qv::ZemToResult(qv::ZEMERR_UNKNOWNCODE));

    // Both ports must be disconnected before the counts are compared, as each holds a channel and
    // a router reference.
    a.Disconnect();
    b.Disconnect();
    EXPECT_EQ(router().ChannelCount(), 0u);
    EXPECT_EQ(a.GetTransportChannel(), nullptr);
    EXPECT_EQ(router().RefCount(), baseRefs);
}

TEST_F(HuxRouterPortTest, DeliveryRefusesSizesThatDoNotHoldTheData)
{
    CRecordingPort port(910, "recv");
    ASSERT_EQ(port.Connect(server(), kHuxKeep, kHuxKeep, false), 0u);
    IHuxReceiver* receiver = port.GetReceiverInterface();
    EXPECT_EQ(receiver->AddRef(5), 5u);

    // The size must cover 32 header bytes plus cbData: with 16 data bytes, 48 is accepted and 47
    // is not. For cbData 0xFFFFFFFF a 32-bit sum would wrap to 31 and seem to fit into 64, so this
    // case proves that the check does not wrap.
    struct Case {
        uint32_t cbData;
        uint32_t size;
        QvResult expected;
    } cases[] = {
        {0, 31, qv::QV_E_INVALIDSIZE},
        {0, 0, qv::QV_E_INVALIDSIZE},
        {16, 47, qv::QV_E_INVALIDSIZE},  // header fits, data does not
        {16, 32, qv::QV_E_INVALIDSIZE},
        {0xFFFFFFFFu, 64, qv::QV_E_INVALIDSIZE},
        {16, 48, 0},
        {0, 32, 0},
    };
    for (auto& c : cases) {
        // The block has room for 16 data bytes, enough for both accepted cases. The refused ones
        // may claim more than it holds, because they are turned away before the port reads any
        // data.
        HuxHeader* m = router().AllocMessage(16);
        m->cbData = c.cbData;
        size_t before = port.received.size();
        EXPECT_EQ(receiver->Deliver(m, c.size), c.expected) << c.cbData << "/" << c.size;
        if (c.expected == 0) {
            EXPECT_EQ(port.received.size(), before + 1);  // taken and freed by the port
        } else {
            EXPECT_EQ(port.received.size(), before);
            router().FreeMessage(m);  // still the transport's
        }
    }
}

}  // namespace

}  // namespace hux_router_port_test
