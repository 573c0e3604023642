// HUX address functions and the message operations of the port base.
#include "framework/HuxPort.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "framework/HuxAddress.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"

// Its own namespace: the folder's sources may be compiled together.
namespace hux_port_test {

namespace {

// Tests the net id helpers, the address and registration builders, and the message operations of
// CHuxPort, all without a router. The test port allocates from the OS heap and stores sent
// messages in a list, where a test can inspect a reply after the call that produced it. A sent
// message belongs to the port and is freed by its destructor; one that was not sent must be freed
// by the test. Live allocation counts show that refused sizes allocate nothing and that copies are
// given back.
HuxNetId Net(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f)
{
    return HuxNetId{{a, b, c, d, e, f}};
}

std::string Text(const HuxNetId& id)
{
    std::string s;
    // The dot goes in front of each byte but the first, so there is none at either end.
    for (int i = 0; i < 6; ++i) s += (i ? "." : "") + std::to_string(id.b[i]);
    return s;
}

TEST(HuxNetId, CompareClearAndSubBytes)
{
    HuxNetId a = Net(10, 1, 2, 3, 1, 1);
    EXPECT_TRUE(HuxNetIdEqual(a, Net(10, 1, 2, 3, 1, 1)));
    EXPECT_TRUE(HuxNetIdDiffer(a, Net(10, 1, 2, 3, 1, 2)));  // the u16 part counts
    EXPECT_TRUE(HuxNetIdDiffer(a, Net(11, 1, 2, 3, 1, 1)));  // the u32 part counts
    EXPECT_TRUE(HuxNetIdHasSubBytes(a));
    EXPECT_FALSE(HuxNetIdHasSubBytes(Net(1, 2, 3, 4, 0, 1)));
    EXPECT_FALSE(HuxNetIdHasSubBytes(Net(1, 2, 3, 4, 1, 0)));
    HuxNetIdClear(a);
    EXPECT_EQ(Text(a), "0.0.0.0.0.0");
}

TEST(HuxNetId, CompleteAndSetSubIndex)
{
    struct Case {
        HuxNetId in;
        const char* completed;
    } cases[] = {
        {Net(0, 0, 0, 0, 1, 1), "5.6.7.8.1.1"}, {Net(0, 0, 0, 0, 0, 1), "0.0.0.0.0.1"},  // both sub bytes must be set
        {Net(0, 0, 0, 0, 1, 0), "0.0.0.0.1.0"}, {Net(0, 0, 0, 9, 1, 1), "0.0.0.9.1.1"},  // not all of bytes 0-3 zero
        {Net(0, 0, 0, 0, 3, 4), "5.6.7.8.3.4"},
    };
    for (auto& c : cases) {
        HuxNetId id = c.in;
        // Bytes 0-3 come from the second id while the sub bytes stay the id's own: 0.0.0.0.3.4
        // completed with 5.6.7.8.1.1 gives 5.6.7.8.3.4.
        HuxNetIdComplete(id, Net(5, 6, 7, 8, 1, 1));
        EXPECT_EQ(Text(id), c.completed);
    }

    HuxNetId id = Net(127, 254, 3, 5, 1, 1);
    // The index replaces the two low bits of byte 3: 5 is binary 101, clearing them leaves 4, and
    // index 2 makes it 6. Index 7 is reduced to 3 further down and gives 7.
    EXPECT_EQ(HuxNetIdSetSubIndex(id, 2), 1u);
    EXPECT_EQ(Text(id), "127.254.3.6.1.1");
    EXPECT_EQ(HuxNetIdSetSubIndex(id, 7), 1u);  // only the two low bits of value
    EXPECT_EQ(Text(id), "127.254.3.7.1.1");
    EXPECT_EQ(HuxNetIdSetSubIndex(id, -1), 0u);
    EXPECT_EQ(Text(id), "127.254.3.7.1.1");
    // Differs from the first id only in its second byte, 0 instead of 254. That is enough for the
    // call to return 0 and leave the id as it was.
    HuxNetId other = Net(127, 0, 3, 5, 1, 1);
    EXPECT_EQ(HuxNetIdSetSubIndex(other, 2), 0u);
    EXPECT_EQ(Text(other), "127.0.3.5.1.1");
}

TEST(HuxAddr, MakeCompareAndRecords)
{
    HuxAddr a = HuxAddrMake(Net(1, 2, 3, 4, 1, 1), 851);
    EXPECT_TRUE(HuxAddrEqual(a, HuxAddrMake(Net(1, 2, 3, 4, 1, 1), 851)));
    EXPECT_FALSE(HuxAddrEqual(a, HuxAddrMake(Net(1, 2, 3, 4, 1, 1), 852)));
    HuxAddrClear(a);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(Text(a.netId), "0.0.0.0.0.0");

    std::string longName(40, 'x');
    // The name field has 32 bytes, so 40 characters are cut to 31 and the closing 0 lands at index
    // 31.
    HuxPortRegistration reg = MakeHuxPortRegistration(300, longName.c_str(), 1, 80, 4, 3);
    EXPECT_EQ(std::strlen(reg.name), 31u);
    EXPECT_EQ(reg.name[31], 0);
    HuxRouteRegistration route = MakeHuxRouteRegistration(300, Net(9, 9, 9, 9, 1, 1), "r", 0, 0, 80, 5, 2);
    EXPECT_EQ(route.reg.kind, 0u);
    EXPECT_EQ(route.reg.paramA, 5u);
    EXPECT_EQ(route.padding, 0);
    EXPECT_EQ(Text(route.targetNetId), "9.9.9.9.1.1");
}

// A port on the OS heap that records what it sends instead of routing it.
class CTestPort final : public CHuxPort {
public:
    CTestPort(const char* name = "port") : CHuxPort(301, name, 4, 1) {}
    ~CTestPort()
    {
        // A test must not free a message it has sent through this port, or it would be freed
        // twice.
        for (auto* m : sent) FreeMessage(m);
    }

    uint32_t SendMessage(HuxHeader* pMsg) override
    {
        sent.push_back(pMsg);
        // Tests see this 1 again as the result of SendErrorReply, which passes the send result on.
        return 1;
    }
    uint32_t ReceiveMessage(HuxHeader* pMsg) override
    {
        FreeMessage(pMsg);
        return 0;
    }
    HuxHeader* AllocMessage(uint32_t size) override
    {
        return static_cast<HuxHeader*>(QvMemAllocate(size, this, __LINE__));
    }
    void FreeMessage(HuxHeader* pMsg) override { QvMemFree(pMsg, this, __LINE__); }

    HuxHeader* NewMessage(uint32_t cbData, uint8_t fill)
    {
        // 32 is the header size, so m + 1 below points at the first data byte. The header is
        // zeroed before FillHeader, so a field it does not set reads as 0.
        HuxHeader* m = AllocMessage(cbData + 32);
        std::memset(m, 0, 32);
        std::memset(m + 1, fill, cbData);
        FillHeader(m, 2, cbData, HuxAddrMake(Net(7, 7, 7, 7, 1, 1), 500), 99, 0, HUX_STATE_ZEMCMD);
        return m;
    }

    std::vector<HuxHeader*> sent;
};

TEST(HuxPort, NamesAreCutAndDotted)
{
    std::string name31(31, 'n');
    // A port name holds 30 characters at most, one less than the 31 given here.
    CTestPort cut(name31.c_str());
    EXPECT_EQ(std::string(cut.GetName()), std::string(30, 'n'));

    CTestPort empty(nullptr);
    EXPECT_STREQ(empty.GetName(), "");
    EXPECT_STREQ(empty.AppendName("first"), "first");

    CTestPort one("a");
    EXPECT_STREQ(one.AppendName("b"), "a.b");
    EXPECT_EQ(one.AppendName(nullptr), nullptr);

    std::string name29(29, 'm');
    // With 29 characters the dot would take the last place and leave none for the appended text,
    // so the name stays unchanged instead of ending in a dot.
    CTestPort full(name29.c_str());
    EXPECT_EQ(std::string(full.AppendName("x")), name29);

    std::string name27(27, 'k');
    CTestPort nearly(name27.c_str());
    EXPECT_EQ(std::string(nearly.AppendName("xyz")), name27 + ".xy");  // 30 characters at most

    EXPECT_EQ(one.SetName(nullptr), nullptr);
    EXPECT_STREQ(one.SetName("renamed"), "renamed");
}

TEST(HuxPort, CloneCopiesAtMostSizeAndRefusesSizesBelowHeader)
{
    CTestPort port;
    uint64_t before = sim::LiveAllocations();
    HuxHeader* m = port.NewMessage(20, 0xAB);

    // The size counts the header: 40 - 32 leaves 8 data bytes, so index 7 is the last one copied.
    HuxHeader* small = port.CloneMessage(m, 40);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->cbData, 8u);
    EXPECT_EQ(std::memcmp(small, m, 20), 0);  // header fields before cbData kept
    EXPECT_EQ(reinterpret_cast<uint8_t*>(small + 1)[7], 0xAB);

    // A larger size raises cbData to 100 - 32 = 68, but the source supplies just 20 bytes. Index
    // 19 is the last of them; the content behind it is not checked.
    HuxHeader* big = port.CloneMessage(m, 100);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->cbData, 68u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(big + 1)[19], 0xAB);

    HuxHeader* dup = port.DuplicateMessage(m);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::memcmp(dup, m, 52), 0);

    // Takes over the header fields, such as invoke id 99, and sets cbData to 36 - 32 = 4.
    HuxHeader* headerOnly = port.AllocWithHeader(m, 36);
    ASSERT_NE(headerOnly, nullptr);
    EXPECT_EQ(headerOnly->cbData, 4u);
    EXPECT_EQ(headerOnly->invokeId, 99u);

    // Sizes below a header would wrap cbData; nothing is allocated.
    uint64_t live = sim::LiveAllocations();
    EXPECT_EQ(port.CloneMessage(m, 31), nullptr);
    EXPECT_EQ(port.AllocWithHeader(m, 0), nullptr);
    // Adding the 32 header bytes wraps in 32 bits: 0xFFFFFFF0 + 32 is 16, which is below a header
    // and therefore refused.
    m->cbData = 0xFFFFFFF0u;
    EXPECT_EQ(port.DuplicateMessage(m), nullptr);
    EXPECT_EQ(sim::LiveAllocations(), live);
    m->cbData = 20;

    for (HuxHeader* p : {m, small, big, dup, headerOnly}) port.FreeMessage(p);
    EXPECT_EQ(sim::LiveAllocations(), before);
}

TEST(HuxPort, ResponsesSwapAddressesAndKeepTheRest)
{
    CTestPort port;
    HuxAddr own = HuxAddrMake(Net(1, 1, 1, 1, 1, 1), 301);
    // Must come before NewMessage, because FillHeader writes the port's address into the message
    // as its source.
    port.SetAddress(own);
    HuxHeader* m = port.NewMessage(4, 0x11);
    // SendErrorReply rewrites the message in place, so the original addresses have to be copied
    // first.
    HuxHeader before = *m;

    HuxHeader* empty = port.AllocEmptyResponse(m);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->cbData, 0u);
    EXPECT_EQ(empty->targetPort, before.sourcePort);
    EXPECT_EQ(empty->sourcePort, before.targetPort);
    EXPECT_TRUE(port.IsResponse(empty));
    EXPECT_EQ(empty->invokeId, before.invokeId);
    EXPECT_EQ(empty->cmdId, before.cmdId);
    port.FreeMessage(empty);

    // Sends m itself, not a copy, so from here on the port owns it and the test does not free it.
    EXPECT_EQ(port.SendErrorReply(m, 0x745), 1u);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(m->errorCode, 0x745u);
    EXPECT_EQ(m->cbData, 4u);  // data stays
    EXPECT_TRUE(HuxNetIdEqual(m->targetNetId, own.netId));
    EXPECT_EQ(m->targetPort, 301);
    EXPECT_TRUE(HuxNetIdEqual(m->sourceNetId, before.targetNetId));
    EXPECT_EQ(m->sourcePort, before.targetPort);
    EXPECT_EQ(m->stateFlags, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
}

TEST(HuxPort, UnknownCommandReplyIsNeverAnsweredAgain)
{
    CTestPort port;
    HuxHeader* m = port.NewMessage(12, 0);
    // The answer is a newly allocated message. The request stays with the caller, which is why m
    // can be used again below and is freed at the end.
    port.ReplyUnknownCommand(m);
    ASSERT_EQ(port.sent.size(), 1u);
    HuxHeader* reply = port.sent[0];
    EXPECT_EQ(reply->errorCode, qv::HUXERR_UNKNOWNCMD);
    EXPECT_EQ(reply->cbData, 0u);
    EXPECT_TRUE(port.IsResponse(reply));
    EXPECT_EQ(reply->targetPort, m->sourcePort);

    // Without this rule two ports that both use the default reply could answer each other
    // endlessly.
    port.ReplyUnknownCommand(reply);  // an error-11 reply gets no answer
    EXPECT_EQ(port.sent.size(), 1u);

    {
        sim::CFailNthAllocation fail(1);
        port.ReplyUnknownCommand(m);  // without memory nothing is sent
        EXPECT_TRUE(fail.Fired());
    }
    EXPECT_EQ(port.sent.size(), 1u);
    port.FreeMessage(m);
}

}  // namespace

}  // namespace hux_port_test
