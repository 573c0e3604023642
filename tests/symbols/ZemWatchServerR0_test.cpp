// The symbol server's own responses: the internal requester is answered through the pending table,
// everyone else through the ZEM port's ordinary responses.
#include "symbols/ZemWatchServerR0.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/ZemServerComponent.h"
#include "framework/ZemTypes.h"
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"

// Its own namespace: the folder's sources may be compiled together.
namespace zem_watch_server_r0_test {

namespace {

class CServer : public CZemWatchServerR0 {
public:
    QvResult GetCurrentTime(uint64_t* pTime) override
    {
        *pTime = 1;
        return 0;
    }
    QvResult SendHuxMessage(HuxHeader*) override { return 0; }
    void GetOwnHuxAddress(HuxAddr* pOut) override { *pOut = HuxAddr{}; }
    QvResult SendRequest(const HuxAddr&, uint32_t, uint16_t, uint32_t, const void*) override { return 0; }
    QvResult SendRequestEx(const HuxAddr&, const HuxAddr&, uint32_t, uint16_t, uint32_t, const void*) override
    {
        return 0;
    }
    QvResult SendResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* data) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.push_back({command, std::vector<uint8_t>(p, p + length)});
        return 0;
    }
    struct Sent {
        uint16_t command;
        std::vector<uint8_t> data;
    };
    std::vector<Sent> sent;
};

TEST(ZemWatchServerR0, ResponsesToTheInternalRequesterAndToOthers)
{
    CServer server;
    uint8_t replyData[8] = {};
    ZemPendingReply reply{0, 8, replyData};
    const uint32_t id = server.NextInternalInvokeId();
    EXPECT_EQ(server.NextInternalInvokeId(), id + 1);
    server.PendingResponses().Add(id, {&reply, nullptr});
    const HuxAddr internal{kZemInternalNetId, 0};
    const HuxAddr other{{{10, 0, 0, 1, 1, 1}}, 851};

    EXPECT_EQ(server.ZemReadRes(internal, id, 0, 4, "abcd"), 0u);
    EXPECT_EQ(std::memcmp(replyData, "abcd", 4), 0);
    EXPECT_EQ(server.ZemReadWriteRes(internal, id, 0, 9, "123456789"), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(server.ZemWriteRes(internal, id + 5, 0), 0u);  // no failure reported back
    EXPECT_EQ(server.ZemWriteRes(internal, id, 0x70C), 0u);
    EXPECT_EQ(reply.dwResult, 0x70Cu);
    EXPECT_TRUE(server.sent.empty());

    // A response block of the server's own buffers: sent through the ordinary response, then freed.
    OsMemStats before{}, after{};
    OsSimGetMemStats(&before);
    HuxHeader* block = server.AllocResponseBlock(3, 0);
    ASSERT_NE(block, nullptr);
    std::memcpy(reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead, "xyz", 3);
    EXPECT_EQ(server.SendResponseBlock(true, other, 1, block), 0u);
    block = server.AllocResponseBlock(3, 0x706);
    EXPECT_EQ(server.SendResponseBlock(false, internal, id, block), 0u);
    EXPECT_EQ(reply.dwResult, 0x706u);
    OsSimGetMemStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    server.ZemWriteRes(other, 2, 0);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].command, ZemCmdReadWrite);
    EXPECT_EQ(server.sent[0].data, (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 'z'}));
    EXPECT_EQ(server.sent[1].command, ZemCmdWrite);
    server.PendingResponses().Remove(id);
}

// "MinZemWatchSize": missing, unreadable, 100 and 4096 keep the floor of 4096; 4097 is taken.
TEST(ZemWatchServerR0, MinWatchSizeFromTheRegistry)
{
    struct Value {
        bool present;
        uint32_t cb;
        uint32_t value;
    };
    static Value current;
    auto hook = [](void*, const char* key, const char* name, uint32_t* pType, void* pData, uint32_t* pcb) -> QvResult {
        if (!current.present || std::strcmp(key, "SOFTWARE\\Norwende\\Orbalix3\\System") != 0 ||
            std::strcmp(name, "MinZemWatchSize") != 0)
            return qv::QV_E_NOTFOUND;
        *pcb = current.cb;
        StoreLe32(pData, current.value);
        return 0;
    };
    const struct {
        Value v;
        uint32_t expected;
    } cases[] = {{{false, 4, 0}, 4096}, {{true, 2, 9000}, 4096}, {{true, 4, 100}, 4096},
                 {{true, 4, 4096}, 4096}, {{true, 4, 4097}, 4097}};
    OsSimSetRegistryHook(hook, nullptr);
    for (const auto& c : cases) {
        current = c.v;
        CServer server;
        EXPECT_EQ(server.GetMinWatchSize(), c.expected) << c.v.value;
    }
    OsSimSetRegistryHook(nullptr, nullptr);
}

// The table slot of a virtual operation: the compiler's member pointer holds 1 + its byte offset in
// the table (the C++ ABI of this platform), and the destructor takes two slots there.
template <class F>
uint32_t SlotOf(F pmf)
{
    static_assert(sizeof pmf == 16);
    uint64_t cell;
    std::memcpy(&cell, &pmf, sizeof cell);
    return cell & 1 ? uint32_t((cell - 1) / sizeof(void*)) : UINT32_MAX;
}

// The server's 157 operations follow the ZEM port's 52 (one destructor, two slots here), so its table
// has 209 operations, and the server component's three follow at once.
TEST(ZemWatchServerR0, TableOf209OperationsWithTheComponentsBehind)
{
    const uint32_t first = SlotOf(&CZemWatchServerR0::AddNotification);
    EXPECT_EQ(first, 52u + 1);
    EXPECT_EQ(SlotOf(&CZemWatchServerR0::ReadValue), first + 2);
    EXPECT_EQ(SlotOf(&CZemWatchServerR0::GetSnapshotSize), first + 113);
    EXPECT_EQ(SlotOf(&CZemWatchServerR0::GetSymbolAddress), first + 156);
    EXPECT_EQ(SlotOf(&CZemServerComponent::GetLogTimeStamp), first + 157);
    EXPECT_EQ(SlotOf(&CZemServerComponent::StorePendingResult), first + 159);
}

}  // namespace

}  // namespace zem_watch_server_r0_test
