// The ZEM layer between two ports of the simulated router: every command and its response, the
// default indications, the minimum-size table, buffer shortages and message ownership.
#include "framework/ZemPort.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "framework/HuxRouterPort.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"
#include "sim/Runtime.h"

// Its own namespace: the folder's sources may be compiled together.
namespace zem_port_test {

namespace {

// Two digits for each byte, leading zero included, so 0x0A prints as "0a"; the third char of b is
// for the terminator. Empty input gives "-", which keeps it apart from the "(null)" that the
// confirmations print for a missing pointer.
std::string Hex(const void* p, uint32_t n)
{
    std::string s;
    char b[3];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
        s += b;
    }
    return s.empty() ? "-" : s;
}

// The attribute has the compiler check the arguments against the format: argument 1 is the format,
// the values start at argument 2.
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so text beyond 511 characters is cut off without an error.
std::string Fmt(const char* f, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// A ZEM node on a router port: sends through the port, feeds received messages to the ZEM layer as
// the server component does, and records every confirmation.
class CZemNode : public CZemPort {
public:
    // Passes incoming messages on to the node that owns it. Both entry points end in OnHuxMessage,
    // which also frees the message, so neither may free it again.
    class CPort final : public CHuxRouterPort {
    public:
        CPort(CZemNode* owner, uint16_t port) : CHuxRouterPort(port, "zem", 4, 1), m_pOwner(owner) {}
        uint32_t ReceiveMessage(HuxHeader* pMsg) override
        {
            OnMessage(pMsg);
            return 0;
        }
        void OnMessage(HuxHeader* pMsg) override { m_pOwner->OnHuxMessage(pMsg); }

    private:
        CZemNode* m_pOwner;
    };

    // The node is still under construction when it hands out this; CPort just stores the pointer
    // and does not call through it yet.
    explicit CZemNode(uint16_t port) : m_Port(this, port) {}
    // Disconnects while the node's members still exist. events is declared after m_Port and is
    // destroyed before it, so a message delivered later would be recorded into a dead vector.
    ~CZemNode() override { m_Port.Disconnect(); }

    HuxAddr Addr()
    {
        HuxAddr a;
        m_Port.GetAddress(&a);
        return a;
    }

    QvResult SendRequest(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* data) override
    {
        return Send(target, nullptr, invokeId, command, length, data, HUX_STATE_ZEMCMD);
    }
    // The given source replaces the port's own address in the header, and the receiver answers to
    // that address.
    QvResult SendRequestEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint16_t command,
                           uint32_t length, const void* data) override
    {
        return Send(target, &source, invokeId, command, length, data, HUX_STATE_ZEMCMD);
    }
    QvResult SendResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* data) override
    {
        if (failResponses) return qv::ZEMERR_NOMEMORY;
        return Send(target, nullptr, invokeId, command, length, data, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    }

    // Sorts a message by its flags. Without the ZEM flag it gets the unknown-command reply,
    // without the response flag it is a request, and a response is dispatched only after its size
    // check. Data pointers passed to the callbacks point into the message, so they hold until the
    // callback returns. The single FreeMessage at the end serves every branch.
    void OnHuxMessage(HuxHeader* pMsg)
    {
        HuxAddr source{pMsg->sourceNetId, pMsg->sourcePort};
        if (!(pMsg->stateFlags & HUX_STATE_ZEMCMD))
            m_Port.ReplyUnknownCommand(pMsg);
        else if (!(pMsg->stateFlags & HUX_STATE_RESPONSE))
            HandleRequest(source, pMsg->invokeId, pMsg->cmdId, pMsg->cbData, pMsg + 1);
        else if (IsValidResponse(pMsg->cmdId, pMsg->errorCode, pMsg->cbData, pMsg + 1))
            DispatchConfirmation(source, pMsg->invokeId, pMsg->cmdId, pMsg->errorCode, pMsg->cbData, pMsg + 1);
        else
            events.push_back("dropped response");
        m_Port.FreeMessage(pMsg);
    }

    // The name is null when the request failed below the ZEM layer. Passing null to %s is
    // undefined, so a visible text stands in for it.
    QvResult ZemReadDeviceInfoCon(const HuxAddr&, uint32_t inv, uint32_t result, const char* name,
                                  uint32_t version) override
    {
        return Record(
            Fmt("DeviceInfoCon %u result=%x name=%s version=%x", inv, result, name ? name : "(null)", version));
    }
    QvResult ZemWriteControlCon(const HuxAddr&, uint32_t inv, uint32_t result) override
    {
        return Record(Fmt("WriteControlCon %u result=%x", inv, result));
    }
    QvResult ZemReadStateCon(const HuxAddr&, uint32_t inv, uint32_t result, uint16_t zs, uint16_t ds) override
    {
        return Record(Fmt("ReadStateCon %u result=%x state=%u/%x", inv, result, zs, ds));
    }
    QvResult ZemWriteCon(const HuxAddr&, uint32_t inv, uint32_t result) override
    {
        return Record(Fmt("WriteCon %u result=%x", inv, result));
    }
    // Keeps two cases apart: "(null)" means that no data pointer came, "-" means a pointer with
    // length 0. The string from Hex lives until Fmt has returned, so its c_str() is valid there.
    QvResult ZemReadCon(const HuxAddr&, uint32_t inv, uint32_t result, uint32_t len, const void* data) override
    {
        return Record(Fmt("ReadCon %u result=%x data=%s", inv, result, data ? Hex(data, len).c_str() : "(null)"));
    }
    QvResult ZemReadWriteCon(const HuxAddr&, uint32_t inv, uint32_t result, uint32_t len, const void* data) override
    {
        return Record(Fmt("ReadWriteCon %u result=%x data=%s", inv, result, data ? Hex(data, len).c_str() : "(null)"));
    }
    QvResult ZemAddDeviceNotificationCon(const HuxAddr&, uint32_t inv, uint32_t result, uint32_t handle) override
    {
        return Record(Fmt("AddNotificationCon %u result=%x handle=%x", inv, result, handle));
    }
    QvResult ZemDeleteDeviceNotificationCon(const HuxAddr&, uint32_t inv, uint32_t result) override
    {
        return Record(Fmt("DeleteNotificationCon %u result=%x", inv, result));
    }
    QvResult ZemDeviceNotificationCon(const HuxAddr&, uint32_t inv, uint32_t result) override
    {
        return Record(Fmt("DeviceNotificationCon %u result=%x", inv, result));
    }

    CPort m_Port;
    std::vector<std::string> events;
    bool failResponses = false;

protected:
    // Returns 0 so that a callback can record and report success in one statement.
    QvResult Record(const std::string& e)
    {
        events.push_back(e);
        return 0;
    }

private:
    // Common path of the three senders. A null source leaves the address that the header was
    // filled with. A failed allocation is reported as ZEMERR_NOMEMORY, a failed send as the port's
    // last error.
    QvResult Send(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command, uint32_t length,
                  const void* data, uint16_t flags)
    {
        HuxHeader* m = m_Port.AllocMessage(length + kHuxHeaderSize);
        if (!m) return qv::ZEMERR_NOMEMORY;
        m_Port.FillHeaderNetId(m, command, length, target.netId, target.port, invokeId, 0, flags);
        // Has to follow FillHeaderNetId, which would otherwise overwrite the replaced source.
        if (source) {
            m->sourceNetId = source->netId;
            m->sourcePort = source->port;
        }
        // Length 0 may come with a null pointer, which memcpy does not allow.
        if (length) std::memcpy(m + 1, data, length);
        // SendMessage returns nonzero for success, the reverse of the result codes here, hence the
        // translation. The message is not touched after this call.
        return m_Port.SendMessage(m) ? 0 : m_Port.GetLastError();
    }
};

// A server that serves every command with recognisable values and records what it was asked.
class CServingNode final : public CZemNode {
public:
    using CZemNode::CZemNode;

    // The name has 19 characters on purpose: the client is expected to see the first 15,
    // "AVeryLongDevice".
    QvResult ZemReadDeviceInfoInd(const HuxAddr& src, uint32_t inv) override
    {
        return ZemReadDeviceInfoRes(src, inv, 0, "AVeryLongDeviceName", 0x030100A5);
    }
    QvResult ZemWriteControlInd(const HuxAddr& src, uint32_t inv, uint16_t zs, uint16_t ds, uint32_t len,
                                const void* data) override
    {
        Record(Fmt("WriteControlInd %u/%x data=%s", zs, ds, Hex(data, len).c_str()));
        return ZemWriteControlRes(src, inv, 0);
    }
    QvResult ZemReadStateInd(const HuxAddr& src, uint32_t inv) override
    {
        return ZemReadStateRes(src, inv, 0, 5, 0x1234);
    }
    QvResult ZemWriteInd(const HuxAddr& src, uint32_t inv, uint32_t ig, uint32_t io, uint32_t len,
                         const void* data) override
    {
        Record(Fmt("WriteInd %x/%x data=%s", ig, io, Hex(data, len).c_str()));
        return ZemWriteRes(src, inv, 0);
    }
    // Answers with a counting pattern from 0xC0, so a length of 4 gives c0c1c2c3. The client can
    // tell from the bytes that order and length survived the trip.
    QvResult ZemReadInd(const HuxAddr& src, uint32_t inv, uint32_t ig, uint32_t io, uint32_t len) override
    {
        Record(Fmt("ReadInd %x/%x len=%u", ig, io, len));
        std::vector<uint8_t> data(len);
        for (uint32_t i = 0; i < len; ++i) data[i] = uint8_t(0xC0 + i);
        return ZemReadRes(src, inv, 0, len, data.data());
    }
    // Returns the written bytes reversed, so an answer cannot be mistaken for an echo of the
    // request. Its length is wlen, not rlen: with rlen 64 and five bytes written, five bytes come
    // back.
    QvResult ZemReadWriteInd(const HuxAddr& src, uint32_t inv, uint32_t ig, uint32_t io, uint32_t rlen, uint32_t wlen,
                             const void* data) override
    {
        Record(Fmt("ReadWriteInd %x/%x rlen=%u data=%s", ig, io, rlen, Hex(data, wlen).c_str()));
        std::vector<uint8_t> out(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + wlen);
        std::reverse(out.begin(), out.end());
        return ZemReadWriteRes(src, inv, 0, wlen, out.data());
    }
    // The handle 0x77 is a fixed value that the test expects in the confirmation and then uses in
    // its delete request.
    QvResult ZemAddDeviceNotificationInd(const HuxAddr& src, uint32_t inv, uint32_t ig, uint32_t io,
                                         const void* attrib) override
    {
        Record(Fmt("AddNotificationInd %x/%x attrib=%s", ig, io, Hex(attrib, 32).c_str()));
        return ZemAddDeviceNotificationRes(src, inv, 0, 0x77);
    }
    QvResult ZemDeleteDeviceNotificationInd(const HuxAddr& src, uint32_t inv, uint32_t handle) override
    {
        Record(Fmt("DeleteNotificationInd %x", handle));
        return ZemDeleteDeviceNotificationRes(src, inv, 0);
    }
    // Answers through SendResponse directly, with the bare four-byte result word. Zero is success,
    // and four bytes are enough to pass the response size check.
    QvResult ZemDeviceNotificationInd(const HuxAddr& src, uint32_t inv, uint32_t len, const void* stream) override
    {
        Record(Fmt("DeviceNotificationInd data=%s", Hex(stream, len).c_str()));
        uint8_t result[4] = {};
        return SendResponse(src, inv, ZemCmdDeviceNotification, 4, result);
    }
};

// Three nodes on one simulated router: client asks, server overrides the indications, and plain
// keeps the defaults. TearDown checks after each test that no message or allocation is left over.
class ZemPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken after the members are built but before the ports connect, so what connecting or
        // the test itself leaves allocated shows up in TearDown.
        liveBefore = sim::LiveAllocations();
        ASSERT_EQ(client.m_Port.Connect(&runtime.ObjectServer(), kHuxKeep, kHuxKeep, false), 0u);
        ASSERT_EQ(server.m_Port.Connect(&runtime.ObjectServer(), kHuxKeep, kHuxKeep, false), 0u);
        ASSERT_EQ(plain.m_Port.Connect(&runtime.ObjectServer(), kHuxKeep, kHuxKeep, false), 0u);
    }
    void TearDown() override
    {
        // Every path frees each message exactly once.
        EXPECT_EQ(runtime.Router().LiveMessages(), 0u);
        EXPECT_EQ(runtime.Router().GetStats().badFrees, 0u);
        EXPECT_EQ(sim::LiveAllocations(), liveBefore);
    }
    // Hands over the events and empties the list, so the next call returns just what came later.
    // The clear is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> Take(CZemNode& n)
    {
        auto e = std::move(n.events);
        n.events.clear();
        return e;
    }

    // Declared before the nodes and therefore destroyed after them: their destructors still
    // disconnect from a living runtime.
    sim::CSimRuntime runtime;
    CZemNode client{1001};
    CServingNode server{1002};
    CZemNode plain{1003};  // defaults only
    uint64_t liveBefore = 0;
};

// Invoke ids 1 to 9 tie each confirmation to its request. Both sides are compared as whole lists,
// so a missing, doubled or reordered event fails as well.
TEST_F(ZemPortTest, EveryCommandAndItsResponse)
{
    HuxAddr to = server.Addr();
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    uint8_t attrib[32];
    for (int i = 0; i < 32; ++i) attrib[i] = uint8_t(i);

    EXPECT_EQ(client.ZemReadDeviceInfoReq(to, 1), 0u);
    // Three of the five payload bytes are sent, so the server must see 010203 and nothing of the
    // rest.
    EXPECT_EQ(client.ZemWriteControlReq(to, 2, 6, 0xBEEF, 3, payload), 0u);
    EXPECT_EQ(client.ZemReadStateReq(to, 3), 0u);
    EXPECT_EQ(client.ZemWriteReq(to, 4, 0xF800, 0x10, 5, payload), 0u);
    EXPECT_EQ(client.ZemReadReq(to, 5, 0xFA80, 0x20, 4), 0u);
    EXPECT_EQ(client.ZemReadWriteReq(to, 6, 0xF823, 0x30, 64, 5, payload), 0u);
    EXPECT_EQ(client.ZemAddDeviceNotificationReq(to, 7, 0xF005, 0x40, attrib), 0u);
    EXPECT_EQ(client.ZemDeleteDeviceNotificationReq(to, 8, 0x77), 0u);
    EXPECT_EQ(client.ZemDeviceNotificationReq(to, 9, 2, payload), 0u);

    // Numbers are printed with %x and lose leading zeros: version 0x030100A5 appears as 30100a5.
    std::vector<std::string> want = {
        "DeviceInfoCon 1 result=0 name=AVeryLongDevice version=30100a5",
        "WriteControlCon 2 result=0",
        "ReadStateCon 3 result=0 state=5/1234",
        "WriteCon 4 result=0",
        "ReadCon 5 result=0 data=c0c1c2c3",
        "ReadWriteCon 6 result=0 data=0504030201",
        "AddNotificationCon 7 result=0 handle=77",
        "DeleteNotificationCon 8 result=0",
        "DeviceNotificationCon 9 result=0",
    };
    EXPECT_EQ(Take(client), want);
    // Seven entries for nine requests, because the device info and state handlers answer without
    // recording.
    std::vector<std::string> asked = {
        "WriteControlInd 6/beef data=010203",
        "WriteInd f800/10 data=0102030405",
        "ReadInd fa80/20 len=4",
        "ReadWriteInd f823/30 rlen=64 data=0102030405",
        "AddNotificationInd f005/40 attrib=" + Hex(attrib, 32),
        "DeleteNotificationInd 77",
        "DeviceNotificationInd data=0102",
    };
    EXPECT_EQ(Take(server), asked);
}

// The client sends, but the headers name plain as the source. The server's answers therefore
// arrive at plain, and the client's list stays empty.
TEST_F(ZemPortTest, ExFormsAnswerTheGivenSource)
{
    HuxAddr to = server.Addr();
    HuxAddr replyTo = plain.Addr();  // plain records confirmations too
    EXPECT_EQ(client.ZemReadReqEx(to, replyTo, 11, 1, 2, 3), 0u);
    EXPECT_EQ(client.ZemReadStateReqEx(to, replyTo, 12), 0u);
    const uint8_t w[] = {9};
    EXPECT_EQ(client.ZemWriteReqEx(to, replyTo, 13, 1, 2, 1, w), 0u);
    EXPECT_TRUE(Take(client).empty());
    EXPECT_EQ(Take(plain), (std::vector<std::string>{"ReadCon 11 result=0 data=c0c1c2",
                                                     "ReadStateCon 12 result=0 state=5/1234", "WriteCon 13 result=0"}));
    // Drops what the server recorded; the test is about where the confirmations go.
    Take(server);
}

// The plain node overrides no indication, so these answers come from CZemPort itself. They still
// carry a full response: the refused reads print "-", a valid pointer with length 0, and the
// device info has a placeholder name.
TEST_F(ZemPortTest, DefaultIndicationsAnswer701)
{
    HuxAddr to = plain.Addr();
    uint8_t attrib[32] = {};
    client.ZemReadReq(to, 1, 0x1234, 0, 16);
    client.ZemReadDeviceInfoReq(to, 2);
    // A null pointer is accepted as long as the length is 0.
    client.ZemWriteReq(to, 3, 0x1234, 0, 0, nullptr);
    client.ZemReadWriteReq(to, 4, 0x1234, 0, 8, 0, nullptr);
    client.ZemAddDeviceNotificationReq(to, 5, 0x1234, 0, attrib);
    client.ZemDeleteDeviceNotificationReq(to, 6, 9);
    client.ZemDeviceNotificationReq(to, 7, 0, nullptr);   // no answer
    client.ZemWriteControlReq(to, 8, 15, 0, 0, nullptr);  // accepted
    client.ZemReadStateReq(to, 9);
    // State 7 is answered with 701, and the read that follows must still report 15 from the
    // earlier request.
    client.ZemWriteControlReq(to, 10, 7, 0, 0, nullptr);  // refused, state kept
    client.ZemReadStateReq(to, 11);
    EXPECT_EQ(Take(client), (std::vector<std::string>{
                                "ReadCon 1 result=701 data=-",
                                "DeviceInfoCon 2 result=701 name=NO_NAME_DEVICE version=0",
                                "WriteCon 3 result=701",
                                "ReadWriteCon 4 result=701 data=-",
                                "AddNotificationCon 5 result=701 handle=0",
                                "DeleteNotificationCon 6 result=701",
                                "WriteControlCon 8 result=0",
                                "ReadStateCon 9 result=0 state=15/0",
                                "WriteControlCon 10 result=701",
                                "ReadStateCon 11 result=0 state=15/0",
                            }));
    // The node's own state agrees with what it reported over the router.
    EXPECT_EQ(plain.GetZemState(), 15);
}

// Here the error sits in the message header and not in the ZEM data. The node's size check lets
// such a response through, and the confirmation gets the error as its result, with null pointers
// and zero values in place of data.
TEST_F(ZemPortTest, HuxErrorsReachTheConfirmationWithoutData)
{
    HuxAddr nowhere{runtime.Router().LocalNetId(), 4444};  // unknown port: router answers 6
    client.ZemReadReq(nowhere, 1, 1, 2, 3);
    client.ZemReadDeviceInfoReq(nowhere, 2);
    HuxAddr foreign{{{10, 9, 8, 7, 1, 1}}, 851};  // unknown net id: router answers 7
    // A null attribute block does not stop the request: it still reaches the router, which answers
    // with error 7.
    client.ZemAddDeviceNotificationReq(foreign, 3, 1, 2, nullptr);
    client.ZemReadStateReq(foreign, 4);
    EXPECT_EQ(Take(client), (std::vector<std::string>{
                                "ReadCon 1 result=6 data=(null)",
                                "DeviceInfoCon 2 result=6 name=(null) version=0",
                                "AddNotificationCon 3 result=7 handle=0",
                                "ReadStateCon 4 result=7 state=0/0",
                            }));
}

// Records indications and the responses they send, without a port.
class CCaptureNode final : public CZemPort {
public:
    // The simulated failure comes before the recording, so a request that fails leaves no trace in
    // sent.
    QvResult SendRequest(const HuxAddr&, uint32_t, uint16_t command, uint32_t length, const void* data) override
    {
        if (failSends) return qv::ZEMERR_NOMEMORY;
        sent.push_back(Fmt("req %u %s", command, Hex(data, length).c_str()));
        return 0;
    }
    QvResult SendRequestEx(const HuxAddr& t, const HuxAddr&, uint32_t i, uint16_t c, uint32_t l, const void* d) override
    {
        return SendRequest(t, i, c, l, d);
    }
    // Records first and fails afterwards, so a failed response is still listed. With
    // failResponseSends at 1 the first call returns ZEMERR_NOMEMORY and the next one succeeds; the
    // counter may drop below zero, which also means success.
    QvResult SendResponse(const HuxAddr&, uint32_t, uint16_t command, uint32_t length, const void* data) override
    {
        sent.push_back(Fmt("res %u %s", command, Hex(data, length).c_str()));
        return failResponseSends-- > 0 ? qv::ZEMERR_NOMEMORY : 0;
    }
    QvResult ZemWriteInd(const HuxAddr&, uint32_t, uint32_t, uint32_t, uint32_t len, const void* data) override
    {
        sent.push_back(Fmt("write %s", Hex(data, len).c_str()));
        return 0;
    }
    // Reads 32 attribute bytes even for a shorter request, so the layer has to supply a padded
    // block.
    QvResult ZemAddDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t ig, uint32_t io,
                                         const void* attrib) override
    {
        sent.push_back(Fmt("add %x/%x %s", ig, io, Hex(attrib, 32).c_str()));
        return 0;
    }
    QvResult ZemDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t len, const void* stream) override
    {
        sent.push_back(Fmt("notify %s", Hex(stream, len).c_str()));
        return 0;
    }
    std::vector<std::string> sent;
    bool failSends = false;
    int failResponseSends = 0;
};

TEST(ZemPortSizes, RequestsBelowTheirMinimumAreDroppedSilently)
{
    // One request and the expected return of HandleRequest: true once the size check is passed,
    // even if the command is then found to be unknown.
    struct Case {
        uint16_t command;
        std::vector<uint8_t> data;
        bool dispatched;
    };
    // Builds request data from little-endian words plus extra filler bytes. For example, le({1,
    // 2}, 3) has 8 + 3 = 11 bytes, one short of the 12 that a read needs.
    auto le = [](std::initializer_list<uint32_t> words, size_t extra) {
        std::vector<uint8_t> v;
        for (uint32_t w : words) {
            uint8_t b[4];
            StoreLe32(b, w);
            v.insert(v.end(), b, b + 4);
        }
        v.resize(v.size() + extra, 0xEE);
        return v;
    };
    // Most entries come in pairs around a limit. A read-write has four words, so a write length of
    // 6 needs 16 + 6 = 22 bytes: 21 fail and 22 pass. Length 0xFFFFFFFF tests the sum itself: 12 +
    // 0xFFFFFFFF wraps to 11 in 32 bits, which would wrongly fit into the 16 bytes given.
    std::vector<Case> cases = {
        {ZemCmdRead, le({1, 2}, 3), false},
        {ZemCmdRead, le({1, 2, 3}, 0), true},
        {ZemCmdWrite, le({1, 2, 5}, 4), false},  // length field beyond the data
        {ZemCmdWrite, le({1, 2, 5}, 5), true},
        {ZemCmdWrite, le({1, 2, 5}, 9), true},  // longer data than the field is fine
        {ZemCmdWrite, le({1, 2, 0xFFFFFFFF}, 4), false},
        {ZemCmdWrite, le({1, 2}, 0), false},
        {ZemCmdWriteControl, le({5, 2}, 1), false},
        {ZemCmdWriteControl, le({5, 2}, 2), true},
        {ZemCmdWriteControl, le({5}, 3), false},
        {ZemCmdAddDeviceNotification, le({1}, 19), false},
        {ZemCmdAddDeviceNotification, le({1}, 20), true},
        {ZemCmdAddDeviceNotification, le({1}, 36), true},
        {ZemCmdDeleteDeviceNotification, le({}, 3), false},
        {ZemCmdDeleteDeviceNotification, le({1}, 0), true},
        {ZemCmdDeviceNotification, le({4}, 3), false},
        {ZemCmdDeviceNotification, le({4}, 4), true},
        {ZemCmdDeviceNotification, le({}, 3), false},
        {ZemCmdReadWrite, le({1, 2, 3, 6}, 5), false},
        {ZemCmdReadWrite, le({1, 2, 3, 6}, 6), true},
        {ZemCmdReadWrite, le({1, 2, 3}, 3), false},
        {ZemCmdReadDeviceInfo, {}, true},
        {ZemCmdReadState, {}, true},
        {77, {}, true},  // dispatched, then dropped as unknown
    };
    HuxAddr src{};
    for (auto& c : cases) {
        CCaptureNode node;
        std::vector<uint8_t> buf = c.data;
        buf.push_back(0);  // a valid pointer even for empty data
        // The size passed is that of c.data, so the added byte stays outside the request.
        EXPECT_EQ(node.HandleRequest(src, 1, c.command, uint32_t(c.data.size()), buf.data()), c.dispatched)
            << "command " << c.command << " size " << c.data.size();
        // A refused request must neither reach an indication nor cause a response; both would show
        // in sent.
        if (!c.dispatched) {
            EXPECT_TRUE(node.sent.empty()) << "command " << c.command;
        }
    }
    CCaptureNode node;
    // A null data pointer is refused even for a command that needs no data. The same command with
    // a valid pointer and size 0 is accepted in the table above.
    EXPECT_FALSE(node.HandleRequest(src, 1, ZemCmdReadState, 0, nullptr));
    EXPECT_TRUE(node.sent.empty());
    node.HandleRequest(src, 1, 77, 0, "");
    EXPECT_TRUE(node.sent.empty());  // unknown commands get no answer
}

// Covers both directions of a size mismatch: attributes that are too short are filled up, and
// write data longer than its length field is cut.
TEST(ZemPortSizes, ShortAddNotificationIsPaddedAndDataStopsAtItsLength)
{
    CCaptureNode node;
    HuxAddr src{};
    // 30 bytes are 8 for group and offset and 22 of attributes, which lies between the short form
    // of 16 and the full 32. The 6 bytes beyond the short form are not used.
    uint8_t req[30];
    // No byte is zero, so copied bytes cannot be confused with the padding.
    for (int i = 0; i < 30; ++i) req[i] = uint8_t(0x10 + i);
    ASSERT_TRUE(node.HandleRequest(src, 1, ZemCmdAddDeviceNotification, 30, req));
    // Group, offset, then the first 16 attribute bytes; the last 16 read as zero.
    std::string attrib = Hex(req + 8, 16) + std::string(32, '0');
    // The words are read little-endian: bytes 10 11 12 13 give the group 0x13121110.
    EXPECT_EQ(node.sent.back(), Fmt("add %x/%x %s", LoadLe32(req), LoadLe32(req + 4), attrib.c_str()));

    // Group 1, offset 2, length 2, then three data bytes. The length field decides, so 0xCC must
    // not reach the indication.
    uint8_t write[] = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(node.HandleRequest(src, 1, ZemCmdWrite, sizeof write, write));
    EXPECT_EQ(node.sent.back(), "write aabb");
}

TEST(ZemPortSizes, ResponseSizeTable)
{
    // One response for IsValidResponse: command, header error, data length, and the value placed
    // in the length word inside the data. A read response starts with 8 bytes, so a field of 4
    // needs 12 and 11 are refused. With 0xFFFFFFFF the sum wraps to 7 in 32 bits, which must not
    // pass as fitting into 8.
    struct Case {
        uint16_t command;
        uint32_t error;
        uint32_t length;
        uint32_t lengthField;
        bool valid;
    } cases[] = {
        {ZemCmdReadDeviceInfo, 0, 23, 0, false},
        {ZemCmdReadDeviceInfo, 0, 24, 0, true},
        {ZemCmdRead, 0, 7, 0, false},
        {ZemCmdRead, 0, 8, 0, true},
        {ZemCmdRead, 0, 11, 4, false},
        {ZemCmdRead, 0, 12, 4, true},
        {ZemCmdReadWrite, 0, 12, 5, false},
        {ZemCmdReadWrite, 0, 8, 0xFFFFFFFF, false},
        {ZemCmdReadState, 0, 7, 0, false},
        {ZemCmdReadState, 0, 8, 0, true},
        {ZemCmdAddDeviceNotification, 0, 7, 0, false},
        {ZemCmdAddDeviceNotification, 0, 8, 0, true},
        {ZemCmdWrite, 0, 3, 0, false},
        {ZemCmdWrite, 0, 4, 0, true},
        {ZemCmdDeviceNotification, 0, 3, 0, false},
        {ZemCmdDeleteDeviceNotification, 0, 4, 0, true},
        {ZemCmdRead, 6, 0, 0, true},  // a HUX error: data is not read
        {42, 0, 0, 0, true},          // not a ZEM command of this layer
    };
    for (auto& c : cases) {
        // Eight spare bytes keep the pointer valid for length 0 and give room beyond the stated
        // length.
        std::vector<uint8_t> data(c.length + 8, 0);
        // The length word sits at offset 4, behind the result, so it is written only if the stated
        // length covers it.
        if (c.length >= 8) StoreLe32(data.data() + 4, c.lengthField);
        EXPECT_EQ(CZemPort::IsValidResponse(c.command, c.error, c.length, data.data()), c.valid)
            << c.command << "/" << c.length;
    }
}

// The refusals have to come before anything is built or sent: sent stays empty and the allocation
// count ends where it began. A read response with a length but no data also just returns its
// error, without a substitute answer.
TEST(ZemPortSend, LengthsWithoutDataOrBeyondAMessageAreRefused)
{
    CCaptureNode node;
    HuxAddr t{};
    uint64_t live = sim::LiveAllocations();
    EXPECT_EQ(node.ZemWriteReq(t, 1, 1, 2, 4, nullptr), qv::ZEMERR_NODATA);
    EXPECT_EQ(node.ZemWriteControlReq(t, 1, 5, 0, 4, nullptr), qv::ZEMERR_NODATA);
    EXPECT_EQ(node.ZemReadWriteReq(t, 1, 1, 2, 0, 4, nullptr), qv::ZEMERR_NODATA);
    EXPECT_EQ(node.ZemDeviceNotificationReq(t, 1, 4, nullptr), qv::ZEMERR_NODATA);
    EXPECT_EQ(node.ZemReadRes(t, 1, 0, 4, nullptr), qv::ZEMERR_NODATA);
    EXPECT_EQ(node.ZemReadWriteRes(t, 1, 0, 4, nullptr), qv::ZEMERR_NODATA);
    // 12 + length (and the 32-byte header after it) would wrap.
    const uint8_t big = 0;
    // 12 + 0xFFFFFFF8 is 4 in 32 bits, so an unchecked sum would allocate a tiny buffer for a huge
    // copy. The single byte big is enough, because the call must return before reading data.
    EXPECT_EQ(node.ZemWriteReq(t, 1, 1, 2, 0xFFFFFFF8u, &big), qv::ZEMERR_INVALIDSIZE);
    // The header of this request is one word: 4 + 0xFFFFFFFE wraps to 2.
    EXPECT_EQ(node.ZemDeviceNotificationReq(t, 1, 0xFFFFFFFEu, &big), qv::ZEMERR_INVALIDSIZE);
    EXPECT_TRUE(node.sent.empty());
    EXPECT_EQ(sim::LiveAllocations(), live);
}

// Requests and responses differ when memory runs out. A request reports the error to its caller
// and sends nothing; for a read response the other side is waiting, so a short error answer goes
// out as well.
TEST(ZemPortSend, NoMemory)
{
    CCaptureNode node;
    HuxAddr t{};
    const uint8_t data[] = {1, 2, 3, 4};
    uint64_t live = sim::LiveAllocations();
    {
        // Makes the first allocation within this block fail. The block limits the effect, so the
        // checks after it run with normal allocation.
        sim::CFailNthAllocation fail(1);
        EXPECT_EQ(node.ZemWriteReq(t, 1, 1, 2, 4, data), qv::ZEMERR_NOMEMORY);
    }
    EXPECT_TRUE(node.sent.empty());
    {
        // A read response without a buffer still answers, with 0x70A and no data.
        sim::CFailNthAllocation fail(1);
        EXPECT_EQ(node.ZemReadRes(t, 1, 0, 4, data), qv::ZEMERR_NOMEMORY);
        // Proves that the failure was really triggered; otherwise the result could have come from
        // another path.
        EXPECT_TRUE(fail.Fired());
    }
    // Command 2 with eight bytes: 0a070000 is 0x70A in little-endian order, followed by a data
    // length of 0.
    EXPECT_EQ(node.sent, (std::vector<std::string>{"res 2 0a07000000000000"}));
    node.sent.clear();
    // The send itself answers 0x70A: the short answer follows.
    node.failResponseSends = 1;
    // The caller gets the error of the first send, although the short answer after it succeeds.
    EXPECT_EQ(node.ZemReadWriteRes(t, 1, 0, 4, data), qv::ZEMERR_NOMEMORY);
    // The first entry is the full answer: result 0, length 4, four data bytes. The second is the
    // short one with 0x70A and length 0.
    EXPECT_EQ(node.sent, (std::vector<std::string>{"res 9 000000000400000001020304", "res 9 0a07000000000000"}));
    EXPECT_EQ(sim::LiveAllocations(), live);
}

// The length goes out as a little-endian word in front of the stream, so 3 becomes 03000000. Three
// of the six bytes follow in the first call and all six in the second. The Ex form must produce
// the same layout.
TEST(ZemPortSend, DeviceNotificationSendsTheLengthWordAndTheStream)
{
    CCaptureNode node;
    HuxAddr t{};
    const uint8_t stream[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    EXPECT_EQ(node.ZemDeviceNotificationReq(t, 1, 3, stream), 0u);
    EXPECT_EQ(node.ZemDeviceNotificationReqEx(t, t, 1, 6, stream), 0u);
    EXPECT_EQ(node.sent, (std::vector<std::string>{"req 8 03000000a1a2a3", "req 8 06000000a1a2a3a4a5a6"}));
}

// Requests come from a bare router port and not from a ZEM node, which allows malformed messages.
// Its callback notes the error code of each answer. The fixture's TearDown then checks that the
// dropped messages were freed.
TEST_F(ZemPortTest, DroppedRequestsAndResponsesAreFreedWithoutAnAnswer)
{
    auto& router = runtime.Router();
    HuxAddr self = router.LocalAddr(2000);
    std::vector<uint32_t> answers;
    ASSERT_TRUE(router.RegisterLocalPort(2000, [&](HuxHeader* m) { answers.push_back(m->errorCode); }));
    // The length field says 9, but one data byte follows: 13 bytes where 12 + 9 = 21 are needed.
    uint8_t shortWrite[] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1};
    router.Send(plain.Addr(), self, ZemCmdWrite, HUX_STATE_ZEMCMD, 1, shortWrite, sizeof shortWrite);
    router.Send(plain.Addr(), self, 99, HUX_STATE_ZEMCMD, 2, nullptr, 0);
    // A read response of 4 bytes is below the minimum of 8, so the node records it as dropped
    // instead of confirming it.
    router.Send(plain.Addr(), self, ZemCmdRead, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE, 3, shortWrite, 4);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(Take(plain), std::vector<std::string>{"dropped response"});
    // A message that is not ZEM gets the unknown-command reply.
    router.Send(plain.Addr(), self, 1, 0, 4, nullptr, 0);
    // One entry in total: the three ZEM messages before it left the list empty.
    EXPECT_EQ(answers, std::vector<uint32_t>{qv::HUXERR_UNKNOWNCMD});
}

}  // namespace

}  // namespace zem_port_test
