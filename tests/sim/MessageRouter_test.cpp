// The simulated message router: ports, routing, companion routes, error answers, the allocator
// and delivery order.
#include "sim/MessageRouter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"

// Its own namespace: the folder's sources may be compiled together.
namespace message_router_test {

namespace {

// The tests send messages between ports of one router and check what the receiving callbacks saw,
// which error answers came back and what the router counted. The fixture's listeners copy each
// message into a record, as the message itself does not outlast its delivery. Deliveries are
// finished when the outermost Send returns, so a test can check its records right after it without
// waiting. After each test the fixture checks that no message or allocation is left over.
struct Seen {
    uint16_t cmd;
    uint16_t targetPort;
    uint16_t sourcePort;
    uint32_t error;
    uint16_t flags;
    std::string data;
};

class MessageRouterTest : public ::testing::Test {
protected:
    // SetUp runs after the router is constructed, so whatever the router allocates for itself is
    // already part of this baseline.
    void SetUp() override { liveBefore = sim::LiveAllocations(); }
    // This runs before the members are destroyed, so the router's destructor cannot hide a message
    // that was never freed.
    void TearDown() override
    {
        EXPECT_EQ(router.LiveMessages(), 0u);
        EXPECT_EQ(sim::LiveAllocations(), liveBefore);
    }
    // A local port that records what reaches it.
    void Listen(uint16_t port)
    {
        ASSERT_TRUE(router.RegisterLocalPort(port, [this, port](HuxHeader* m) {
            // The data starts directly behind the header and is copied by its length, so it may be
            // empty or hold zero bytes.
            seen[port].push_back({m->cmdId, m->targetPort, m->sourcePort, m->errorCode, m->stateFlags,
                                  std::string(reinterpret_cast<const char*>(m + 1), m->cbData)});
        }));
    }
    HuxAddr At(uint16_t port) { return router.LocalAddr(port); }

    sim::CSimMessageRouter router;
    std::map<uint16_t, std::vector<Seen>> seen;
    uint64_t liveBefore = 0;
};

TEST_F(MessageRouterTest, PortsExchangeMessages)
{
    Listen(100);
    Listen(200);
    EXPECT_FALSE(router.RegisterLocalPort(100, [](HuxHeader*) {}));  // taken
    // Port 0 cannot be registered, even though nobody holds it.
    EXPECT_FALSE(router.RegisterLocalPort(0, [](HuxHeader*) {}));

    EXPECT_EQ(router.Send(At(200), At(100), 3, HUX_STATE_ZEMCMD, 1, "abc", 3), 0u);
    ASSERT_EQ(seen[200].size(), 1u);
    EXPECT_EQ(seen[200][0].data, "abc");
    EXPECT_EQ(seen[200][0].sourcePort, 100);
    // The loopback net id reaches this node too.
    router.Send(HuxAddr{{{127, 0, 0, 1, 1, 1}}, 200}, At(100), 3, HUX_STATE_ZEMCMD, 2, "", 0);
    EXPECT_EQ(seen[200].size(), 2u);
    EXPECT_EQ(router.GetStats().delivered, 2u);
}

TEST_F(MessageRouterTest, UnknownTargetsAreAnsweredAndResponsesAreNot)
{
    Listen(100);
    router.Send(At(4242), At(100), 2, HUX_STATE_ZEMCMD, 5, "xyz", 3);
    router.Send(HuxAddr{{{10, 0, 0, 1, 1, 1}}, 851}, At(100), 2, HUX_STATE_ZEMCMD, 6, "", 0);
    ASSERT_EQ(seen[100].size(), 2u);
    EXPECT_EQ(seen[100][0].error, qv::HUXERR_PORTNOTFOUND);
    // An error answer swaps the two addresses, so it appears to come from the port that does not
    // exist.
    EXPECT_EQ(seen[100][0].sourcePort, 4242);
    EXPECT_EQ(seen[100][0].flags, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    // The three bytes of the request are not sent back with the error.
    EXPECT_EQ(seen[100][0].data, "");
    EXPECT_EQ(seen[100][1].error, qv::HUXERR_NETIDNOTFOUND);

    // A response nobody takes is dropped, and an error answer whose sender is gone too.
    router.Send(At(4242), At(100), 2, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, 7, "", 0);
    router.Send(At(4242), At(4343), 2, HUX_STATE_ZEMCMD, 8, "", 0);
    EXPECT_EQ(seen[100].size(), 2u);
    // Messages 5, 6 and 8 each cause an error answer. Message 7 is itself a response and causes
    // none, so two undeliverable sides cannot answer each other for ever.
    EXPECT_EQ(router.GetStats().errorReplies, 3u);
    // The two drops are response 7 and the error answer to message 8, whose sender port 4343 does
    // not exist.
    EXPECT_EQ(router.GetStats().dropped, 2u);
}

TEST_F(MessageRouterTest, CompanionRouteTakesItsNetIdWhateverThePort)
{
    Listen(100);
    Listen(300);
    HuxRouteRegistration route{};
    route.reg.kind = 0;
    route.reg.port = 300;
    route.targetNetId = HuxNetId{{192, 168, 0, 1, 2, 3}};
    ASSERT_EQ(router.AddRoute(&route), 0u);
    EXPECT_NE(router.AddRoute(&route), 0u);  // one route per net id

    // Nobody has registered port 12345. The net id alone selects the route, and the route's own
    // port 300 receives the message.
    router.Send(HuxAddr{route.targetNetId, 12345}, At(100), 2, HUX_STATE_ZEMCMD, 1, "r", 1);
    ASSERT_EQ(seen[300].size(), 1u);
    EXPECT_EQ(seen[300][0].targetPort, 12345);  // the header is left as sent

    ASSERT_EQ(router.RemoveRoute(&route.targetNetId), 0u);
    router.Send(HuxAddr{route.targetNetId, 12345}, At(100), 2, HUX_STATE_ZEMCMD, 2, "", 0);
    ASSERT_EQ(seen[100].size(), 1u);
    EXPECT_EQ(seen[100][0].error, qv::HUXERR_NETIDNOTFOUND);

    // A route whose port has gone answers 6.
    route.reg.port = 301;
    // A route can be added while nobody listens on its port. The port is looked up when a message
    // arrives, so the error shows at the send.
    ASSERT_EQ(router.AddRoute(&route), 0u);
    router.Send(HuxAddr{route.targetNetId, 1}, At(100), 2, HUX_STATE_ZEMCMD, 3, "", 0);
    EXPECT_EQ(seen[100].back().error, qv::HUXERR_PORTNOTFOUND);
}

TEST_F(MessageRouterTest, AnswersInsideADeliveryArriveBeforeTheSendReturnsWithoutReentry)
{
    int depth = 0, maxDepth = 0;
    std::vector<std::string> order;
    ASSERT_TRUE(router.RegisterLocalPort(500, [&](HuxHeader* m) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        order.push_back("server " + std::to_string(m->invokeId));
        // Answer, then send a second message to ourselves: both wait until this call returns.
        router.Send(At(501), At(500), m->cmdId, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, m->invokeId, "", 0);
        // Only message 1 sends a follow-up. Without this condition the port would keep sending to
        // itself and the outer Send would not return.
        if (m->invokeId == 1) router.Send(At(500), At(501), 2, HUX_STATE_ZEMCMD, 2, "", 0);
        order.push_back("server done " + std::to_string(m->invokeId));
        --depth;
    }));
    ASSERT_TRUE(
        router.RegisterLocalPort(501, [&](HuxHeader* m) { order.push_back("client " + std::to_string(m->invokeId)); }));
    router.Send(At(500), At(501), 2, HUX_STATE_ZEMCMD, 1, "", 0);
    order.push_back("sent");
    EXPECT_EQ(maxDepth, 1);
    // Messages wait in one queue in the order they were sent. While message 1 is handled, its
    // answer and then message 2 are queued, so client 1 comes before server 2. The answer to
    // message 2 is queued last, and the outer Send returns once the queue is empty.
    EXPECT_EQ(order, (std::vector<std::string>{"server 1", "server done 1", "client 1", "server 2", "server done 2",
                                               "client 2", "sent"}));
}

TEST_F(MessageRouterTest, AllocatorCountsLiveMessagesAndRefusesUnsoundOnes)
{
    void* pv = nullptr;
    ASSERT_EQ(router.QueryInterface(qv::IID_IRouterMemory5, &pv), 0u);
    IMessageMemory* a5 = static_cast<IRouterMemory5*>(pv)->GetAllocator();
    ASSERT_EQ(router.QueryInterface(qv::IID_IRouterMemory3, &pv), 0u);
    // Both interface versions hand out the same allocator, so a message allocated through one can
    // be freed through the other.
    EXPECT_EQ(static_cast<IRouterMemory3*>(pv)->GetAllocator(), a5);
    EXPECT_EQ(router.RefCount(), 2u);
    // Each QueryInterface above took one reference. The router is a member of the fixture and
    // stays in use after these two calls bring its count back to 0.
    router.Release();
    router.Release();

    uint64_t live = sim::LiveAllocations();
    void* m = a5->Alloc(64);
    EXPECT_EQ(router.LiveMessages(), 1u);
    EXPECT_EQ(sim::LiveAllocations(), live + 1);
    a5->Free(m);
    a5->Free(m);  // a second free is counted, not done
    EXPECT_EQ(router.GetStats().badFrees, 1u);
    EXPECT_EQ(sim::LiveAllocations(), live);

    // A message whose data length runs past its buffer is never delivered.
    Listen(100);
    HuxHeader* bad = router.AllocMessage(8);
    bad->targetNetId = router.LocalNetId();
    bad->targetPort = 100;
    // The message was allocated with room for 8 bytes of data, so 9 is the smallest length that
    // runs past it.
    bad->cbData = 9;
    router.Send(bad);
    EXPECT_TRUE(seen[100].empty());
    EXPECT_EQ(router.GetStats().oversized, 1u);
    bad->cbData = 8;
    // A refused message still belongs to the sender. Without this call TearDown would find it
    // live.
    router.FreeMessage(bad);
}

TEST_F(MessageRouterTest, ModulePortsRegisterWithTheirRecordAndCallback)
{
    struct Sink {
        std::vector<uint32_t> invokes;
        uint32_t answer = 0;
    } sink;
    // The lambda captures nothing, so it converts to a plain function pointer. The sink reaches it
    // as the object pointer stored beside it.
    HuxReceiveCallback cb{&sink, [](void* obj, HuxHeader* m) -> uint32_t {
                              auto* s = static_cast<Sink*>(obj);
                              s->invokes.push_back(m->invokeId);
                              return s->answer;  // 0: taken, but this sink never frees
                          }};
    HuxPortRegistrationBlock block{};
    block.reg.kind = 1;
    block.reg.port = router.GetFreePort();
    block.reg.fixed80 = 80;
    std::strcpy(block.reg.name, "Module");
    block.pCallback = &cb;
    EXPECT_EQ(block.reg.port, sim::CSimMessageRouter::kFirstFreePort);
    // Here 0 means failure and any other value is a handle, the reverse of UnregisterPort, where 0
    // is success.
    uint32_t handle = router.RegisterPort(&block);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(router.RegisterPort(&block), 0u);  // once per port
    // Once registered, the port is no longer offered as free.
    EXPECT_NE(router.GetFreePort(), block.reg.port);

    // A callback that does not take the message leaves it to the router, which frees it.
    sink.answer = 1;
    router.Send(At(block.reg.port), At(1), 2, HUX_STATE_ZEMCMD, 9, "", 0);
    // The callback did run and saw the message. Its non-zero answer only decides who frees it.
    EXPECT_EQ(sink.invokes, std::vector<uint32_t>{9});
    EXPECT_EQ(router.GetStats().dropped, 1u);

    // The net id starts empty and is filled in by the router, while the caller supplies the port.
    HuxAddr addr{{}, block.reg.port};
    router.SetPortAddress(&addr);
    EXPECT_EQ(std::memcmp(&addr.netId, &sim::CSimMessageRouter::kDefaultNetId, 6), 0);
    EXPECT_EQ(router.UnregisterPort(block.reg.port), 0u);
    EXPECT_NE(router.UnregisterPort(block.reg.port), 0u);
}

}  // namespace

}  // namespace message_router_test
