// The ZEM server component on the simulated router: who owns each message, the answers to the internal
// requester, messages that pretend to come from it, and log messages to the logger.
#include "framework/ZemServerComponent.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ClassFactoryBase.h"
#include "framework/LogPrintf.h"
#include "framework/ZemTypes.h"
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"
#include "sim/Logger.h"
#include "sim/MessageRouter.h"

// Its own namespace: the folder's sources may be compiled together.
namespace zem_server_component_test {

namespace {

constexpr uint16_t kServerPort = 0x6000;
constexpr uint16_t kClientPort = 0x7000;
constexpr uint32_t kServedGroup = 0x1234;
const HuxAddr kInternal{kZemInternalNetId, 0};

class CTestServer : public CZemServerComponent {
public:
    CTestServer() : CZemServerComponent(kServerPort, "srv", 1) {}

    QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t group, uint32_t offset,
                        uint32_t length) override
    {
        ++indications;
        if (group != kServedGroup) return CZemServerComponent::ZemReadInd(source, invokeId, group, offset, length);
        return ZemReadRes(source, invokeId, 0, 5, "hello");
    }
    QvResult ZemReadCon(const HuxAddr&, uint32_t, uint32_t result, uint32_t length, const void*) override
    {
        ++confirmations;
        return 0;
    }
    const char* GetLogSourceName() override { return "TestSrv"; }

    int indications = 0;
    int confirmations = 0;
};

class CRawHandler : public IHuxRawHandler {
public:
    uint32_t HandleRawMessage(HuxHeader* pMsg) override
    {
        ++calls;
        if (answer == 0) owner->FreeMessage(pMsg);  // taken: the handler owns it
        return answer;
    }
    CTestServer* owner = nullptr;
    uint32_t answer = 0;
    int calls = 0;
};

struct Received {
    HuxHeader header;
    std::vector<uint8_t> data;
    uint32_t Result() const { return data.size() >= 4 ? LoadLe32(data.data()) : 0xFFFFFFFF; }
};

uint64_t LiveBlocks()
{
    OsMemStats stats{};
    OsSimGetMemStats(&stats);
    return stats.liveBlocks;
}

class ZemServerComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        router.RegisterLocalPort(kClientPort, [this](HuxHeader* m) {
            const auto* p = reinterpret_cast<const uint8_t*>(m + 1);
            received.push_back({*m, std::vector<uint8_t>(p, p + m->cbData)});
        });
        ASSERT_NE(server.Attach(&router), 0u);
        ASSERT_TRUE(server.IsConnected());
        raw.owner = &server;
    }
    void TearDown() override
    {
        server.Disconnect();
        EXPECT_EQ(router.GetStats().badFrees, 0u);
        EXPECT_EQ(router.LiveMessages(), 0u);
    }

    HuxAddr Client() const { return router.LocalAddr(kClientPort); }
    HuxAddr Server() const { return router.LocalAddr(kServerPort); }

    // A message from the client (or another source) to the server.
    void Send(uint16_t command, uint16_t flags, const std::vector<uint8_t>& data, uint32_t error = 0,
              const HuxAddr* source = nullptr, uint32_t invokeId = 77)
    {
        router.Send(Server(), source ? *source : Client(), command, flags, invokeId, data.data(), uint32_t(data.size()),
                    error);
    }

    static std::vector<uint8_t> ReadRequest(uint32_t group, uint32_t length = 16)
    {
        std::vector<uint8_t> d(12);
        StoreLe32(d.data(), group);
        StoreLe32(d.data() + 8, length);
        return d;
    }

    sim::CSimMessageRouter router;
    CTestServer server;
    CRawHandler raw;
    std::vector<Received> received;
};

// Every path a received message can take ends with exactly one free (or one hand-over to the router):
// no message stays live, none is freed twice.
TEST_F(ZemServerComponentTest, EveryReceivePathFreesTheMessageOnce)
{
    const HuxAddr internal{kZemInternalNetId, 5};
    struct Case {
        const char* name;
        std::function<void()> send;
        size_t answers;        // messages back at the client
        uint32_t answerError;  // HUX error of the answer
        int indications, confirmations, rawCalls;
    } cases[] = {
        {"request, default indication", [&] { Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(0x9999)); }, 1, 0, 1, 0,
         0},
        {"request, served", [&] { Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(kServedGroup)); }, 1, 0, 1, 0, 0},
        {"request too short",
         [&] {
             Send(ZemCmdRead, HUX_STATE_ZEMCMD, {1, 2, 3, 4, 5, 6, 7, 8});
         },
         0, 0, 0, 0, 0},
        {"unknown command", [&] { Send(42, HUX_STATE_ZEMCMD, {}); }, 0, 0, 0, 0, 0},
        {"response",
         [&] {
             Send(ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, {0, 0, 0, 0, 0, 0, 0, 0});
         },
         0, 0, 0, 1, 0},
        {"response too short",
         [&] {
             Send(ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, {0, 0, 0, 0});
         },
         0, 0, 0, 0, 0},
        {"response with HUX error", [&] { Send(ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, {}, 7); }, 0, 0, 0, 1,
         0},
        {"not ZEM",
         [&] {
             Send(3, 0, {1, 2});
         },
         1, qv::HUXERR_UNKNOWNCMD, 0, 0, 0},
        {"not ZEM, already error 11", [&] { Send(3, 0, {}, qv::HUXERR_UNKNOWNCMD); }, 0, 0, 0, 0, 0},
        {"raw, no handler", [&] { Send(3, HUX_STATE_RAW, {9}); }, 1, qv::HUXERR_UNKNOWNCMD, 0, 0, 0},
        {"raw response, no handler", [&] { Send(3, HUX_STATE_RAW | HUX_STATE_RESPONSE, {9}); }, 0, 0, 0, 0, 0},
        {"raw, handler takes it",
         [&] {
             raw.answer = 0;
             server.GetRawPortInterface()->SetRawHandler(&raw);
             Send(3, HUX_STATE_RAW, {9});
         },
         0, 0, 0, 0, 1},
        {"raw, handler refuses",
         [&] {
             raw.answer = 0x55;
             server.GetRawPortInterface()->SetRawHandler(&raw);
             Send(3, HUX_STATE_RAW, {9});
         },
         1, 0x55, 0, 0, 1},
        {"request from the internal net id",
         [&] { Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(kServedGroup), 0, &internal); }, 0, 0, 0, 0, 0},
        {"response from the internal net id",
         [&] {
             Send(ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, {0, 0, 0, 0, 0, 0, 0, 0}, 0, &internal);
         },
         0, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        server.indications = server.confirmations = raw.calls = 0;
        server.GetRawPortInterface()->ClearRawHandler();
        const uint64_t before = LiveBlocks();
        c.send();
        EXPECT_EQ(LiveBlocks(), before);
        EXPECT_EQ(router.LiveMessages(), 0u);
        EXPECT_EQ(router.GetStats().badFrees, 0u);
        ASSERT_EQ(received.size(), c.answers);
        if (c.answers) {
            EXPECT_EQ(received[0].header.errorCode, c.answerError);
            EXPECT_TRUE(received[0].header.stateFlags & HUX_STATE_RESPONSE);
            EXPECT_EQ(received[0].header.invokeId, 77u);
        }
        EXPECT_EQ(server.indications, c.indications);
        EXPECT_EQ(server.confirmations, c.confirmations);
        EXPECT_EQ(raw.calls, c.rawCalls);
    }
}

TEST_F(ZemServerComponentTest, ReadResponsesOnTheWire)
{
    Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(kServedGroup));
    ASSERT_EQ(received.size(), 1u);
    const Received& r = received[0];
    EXPECT_EQ(r.header.cmdId, ZemCmdRead);
    EXPECT_EQ(r.header.stateFlags, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    EXPECT_EQ(r.header.sourcePort, kServerPort);
    ASSERT_EQ(r.data.size(), 13u);
    EXPECT_EQ(r.Result(), 0u);
    EXPECT_EQ(LoadLe32(r.data.data() + 4), 5u);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), "hello");

    // Without message memory the requester still gets {0x70A, 0}.
    received.clear();
    OsSimFailAllocation(1);
    EXPECT_EQ(server.ZemReadWriteRes(Client(), 9, 0, 4, "data"), qv::ZEMERR_NOMEMORY);
    OsSimFailAllocation(0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.cmdId, ZemCmdReadWrite);
    ASSERT_EQ(received[0].data.size(), 8u);
    EXPECT_EQ(received[0].Result(), qv::ZEMERR_NOMEMORY);
    EXPECT_EQ(LoadLe32(received[0].data.data() + 4), 0u);

    // A response block: a failed one carries no data.
    received.clear();
    HuxHeader* block = server.AllocResponseBlock(6, 0x70C);
    ASSERT_NE(block, nullptr);
    std::memcpy(reinterpret_cast<uint8_t*>(block + 1) + 8, "abcdef", 6);
    EXPECT_EQ(server.SendResponseBlock(true, Client(), 10, block), 0u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.cmdId, ZemCmdReadWrite);
    EXPECT_EQ(received[0].header.cbData, 8u);
    EXPECT_EQ(received[0].Result(), 0x70Cu);
}

// Answers to the internal requester land in the pending table and never on the wire.
TEST_F(ZemServerComponentTest, InternalRequesterAnswersGoToThePendingTable)
{
    uint8_t replyData[16] = {};
    ZemPendingReply reply{0, 16, replyData};
    const uint32_t id = server.NextInternalInvokeId();
    server.PendingResponses().Add(id, {&reply, nullptr});
    const auto deliveredBefore = router.GetStats().delivered;
    const uint64_t before = LiveBlocks();

    // The server asks itself: its read indication answers through the table.
    reply.dwResult = 0x704;
    EXPECT_EQ(server.ZemReadInd(kInternal, id, kServedGroup, 0, 16), 0u);
    EXPECT_EQ(reply.dwResult, 0u);
    ASSERT_EQ(reply.cbData, 5u);
    EXPECT_EQ(std::memcmp(replyData, "hello", 5), 0);

    // A default indication's failure arrives with no data.
    EXPECT_EQ(server.ZemReadInd(kInternal, id, 0x9999, 0, 16), 0u);
    EXPECT_EQ(reply.dwResult, qv::ZEMERR_UNKNOWNCODE);
    EXPECT_EQ(reply.cbData, 0u);

    // Write and delete-notification responses carry only the result; add-notification stores the handle.
    server.ZemWriteRes(kInternal, id, 0x706);
    EXPECT_EQ(reply.dwResult, 0x706u);
    EXPECT_EQ(server.ZemDeleteDeviceNotificationRes(kInternal, id, 0), 0u);
    EXPECT_EQ(reply.dwResult, 0u);
    EXPECT_EQ(reply.cbData, 0u);
    EXPECT_EQ(server.ZemAddDeviceNotificationRes(kInternal, id, 0, 0x4711), 0u);
    EXPECT_EQ(reply.cbData, 0x4711u);

    // A response block is delivered and freed; one too long for the reply buffer gives 0x705 and is freed too.
    HuxHeader* block = server.AllocResponseBlock(3, 0);
    ASSERT_NE(block, nullptr);
    std::memcpy(reinterpret_cast<uint8_t*>(block + 1) + 8, "xyz", 3);
    EXPECT_EQ(server.SendResponseBlock(false, kInternal, id, block), 0u);
    EXPECT_EQ(std::memcmp(replyData, "xyz", 3), 0);
    block = server.AllocResponseBlock(17, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(server.SendResponseBlock(false, kInternal, id, block), qv::ZEMERR_INVALIDSIZE);

    // Unknown invoke ids.
    EXPECT_EQ(server.ZemReadRes(kInternal, id + 1, 0, 1, "a"), qv::ZEMERR_INVALIDCONTEXT);
    EXPECT_EQ(server.StorePendingResult(id + 1, 0, 1), qv::ZEMERR_INVALIDCONTEXT);

    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(router.GetStats().delivered, deliveredBefore);
    EXPECT_TRUE(received.empty());
    server.PendingResponses().Remove(id);
}

// A message from outside that carries the internal net id as its source must not reach an exchange
// that is waiting in the pending table.
TEST_F(ZemServerComponentTest, ForeignMessageWithTheInternalNetIdIsDropped)
{
    uint8_t replyData[16] = {};
    ZemPendingReply reply{0, 16, replyData};
    const uint32_t id = server.NextInternalInvokeId();
    server.PendingResponses().Add(id, {&reply, nullptr});
    reply.dwResult = 0x704;  // preset, as a waiting exchange has it

    const HuxAddr spoofed{kZemInternalNetId, kClientPort};
    Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(kServedGroup), 0, &spoofed, id);
    EXPECT_EQ(server.indications, 0);
    EXPECT_EQ(reply.dwResult, 0x704u);
    EXPECT_EQ(reply.cbData, 16u);  // still the size of the data area

    // The same request from a real address is served.
    Send(ZemCmdRead, HUX_STATE_ZEMCMD, ReadRequest(kServedGroup), 0, nullptr, id);
    EXPECT_EQ(server.indications, 1);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(reply.dwResult, 0x704u);
    server.PendingResponses().Remove(id);
}

TEST_F(ZemServerComponentTest, SendingWithoutARouter)
{
    CTestServer detached;
    // No router and no allocator: nothing can be built.
    EXPECT_EQ(detached.ZemReadReq(Server(), 1, 1, 2, 3), qv::ZEMERR_NOMEMORY);
    // With the host's allocator bound the request is built and the port frees it.
    g_pMessageAllocator = router.GetAllocator();
    const uint64_t before = LiveBlocks();
    EXPECT_EQ(detached.ZemWriteReq(Server(), 1, 1, 2, 4, "abcd"), 0u);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(server.indications, 0);
    g_pMessageAllocator = nullptr;
    // Logging needs a registered port.
    EXPECT_EQ(LogPrintf(detached.GetLogSource(), kLogLevelInfo, "not sent %d", 1), qv::ZEMERR_INVALIDSTATE);
}

TEST_F(ZemServerComponentTest, LogMessagesReachTheLogger)
{
    sim::CSimLogger logger(router);
    logger.SetEcho(nullptr);
    ASSERT_TRUE(logger.Start());
    EXPECT_EQ(
        LogPrintf(server.GetLogSource(), kLogLevelWarning, "%s: Profinet IO -> AR %d of \"%s\"", "Dev", 3, "station-a"),
        0u);
    EXPECT_EQ(LogPrintf(server.GetLogSource(), kLogLevelError, "failed, 0x%X", 0x70Au), 0u);
    const auto records = logger.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].flags, kLogLevelWarning);
    EXPECT_EQ(records[0].source, "TestSrv");
    EXPECT_EQ(records[0].text, "Dev: Profinet IO -> AR 3 of \"station-a\"");
    EXPECT_NE(records[0].time, 0u);
    const auto lines = logger.Lines();
    EXPECT_NE(lines[1].find(" error [TestSrv] failed, 0x70A"), std::string::npos) << lines[1];
    EXPECT_EQ(logger.Malformed(), 0u);
}

}  // namespace

}  // namespace zem_server_component_test
