// HUX headers and ZEM request and response data against an independent reference encoder
// (tests/framework/zem_codec.py, written from the layout tables): the module must build exactly the
// reference bytes, and unpack the reference bytes into the same field values.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "framework/ClassFactoryBase.h"
#include "framework/HuxAddress.h"
#include "framework/HuxRouterPort.h"
#include "framework/ZemPort.h"
#include "sim/MemoryView.h"
#include "sim/MessageRouter.h"

#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace zem_port_codec_test {

namespace {

// Writes the high half of each byte first, so 0xA5 becomes "a5". Empty input becomes "-", the mark
// that Unhex turns back into no bytes.
std::string Hex(const void* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "-" : s;
}

// Reads two digits at a time, so "0a07" gives 0x0a and 0x07; a lone last digit is ignored. Text
// that is not hexadecimal makes std::stoul throw.
std::vector<uint8_t> Unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    if (s == "-") return out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Splits at the dots and takes at most six decimal parts. Parts that are absent stay zero, because
// id starts zeroed.
HuxNetId ParseNetId(const std::string& text)
{
    HuxNetId id{};
    std::istringstream in(text);
    std::string part;
    for (int i = 0; i < 6 && std::getline(in, part, '.'); ++i) id.b[i] = uint8_t(std::stoul(part));
    return id;
}

// One line of reference output. The map finds a value by name but sorts its keys, so keys holds
// the order of the line, which Fields needs to build text comparable with CCodecNode::last.
struct Case {
    std::string kind;
    uint16_t cmd = 0;
    uint32_t invoke = 0;
    HuxAddr target{};
    std::vector<std::string> keys;
    std::map<std::string, std::string> f;
    std::vector<uint8_t> msg;

    // Values are decimal. A missing key makes at() throw, so a gap in the reference shows up as a
    // failure and not as a zero.
    uint32_t U(const std::string& k) const { return uint32_t(std::stoul(f.at(k))); }
    std::vector<uint8_t> B(const std::string& k) const { return Unhex(f.at(k)); }
    std::string Fields() const
    {
        std::string s;
        for (auto& k : keys) s += (s.empty() ? "" : " ") + k + "=" + f.at(k);
        return s;
    }
};

// The first five words have fixed places: kind, command, invoke id, net id and port. The rest are
// key=value pairs in which msg is the whole expected message and the others are its fields, kept
// as text.
Case Parse(const std::string& line)
{
    Case c;
    std::istringstream in(line);
    std::string net;
    uint32_t port = 0;
    in >> c.kind >> c.cmd >> c.invoke >> net >> port;
    c.target = HuxAddrMake(ParseNetId(net), uint16_t(port));
    std::string tok;
    while (in >> tok) {
        auto eq = tok.find('=');
        std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
        if (k == "msg") {
            c.msg = Unhex(v);
        } else {
            c.keys.push_back(k);
            c.f[k] = v;
        }
    }
    return c;
}

// Builds messages through a router port whose send captures them.
class CCapturePort final : public CHuxRouterPort {
public:
    CCapturePort() : CHuxRouterPort(0, "codec", 4, 1) {}
    // A received message belongs to the receiver, so it has to be freed here even though its
    // content is ignored.
    uint32_t ReceiveMessage(HuxHeader* pMsg) override
    {
        FreeMessage(pMsg);
        return 0;
    }
    // Takes over the message as a real send would. Header and data are copied out first, because
    // the memory is gone after FreeMessage. The size comes from cbData, so the header must be
    // filled in before the call. Returns 1 for success.
    uint32_t SendMessage(HuxHeader* pMsg) override
    {
        auto* p = reinterpret_cast<const uint8_t*>(pMsg);
        sent.emplace_back(p, p + kHuxHeaderSize + pMsg->cbData);
        FreeMessage(pMsg);
        return 1;
    }
    std::vector<std::vector<uint8_t>> sent;
};

// Sends through the capture port and renders every indication and confirmation as the reference's fields.
class CCodecNode final : public CZemPort {
public:
    CCapturePort port;
    std::string last;

    // The three senders differ in the state flags alone: a response carries HUX_STATE_RESPONSE on
    // top of HUX_STATE_ZEMCMD. The Ex form ignores its source address here.
    QvResult SendRequest(const HuxAddr& t, uint32_t inv, uint16_t cmd, uint32_t len, const void* d) override
    {
        return Send(t, inv, cmd, len, d, HUX_STATE_ZEMCMD);
    }
    QvResult SendRequestEx(const HuxAddr& t, const HuxAddr&, uint32_t inv, uint16_t cmd, uint32_t len,
                           const void* d) override
    {
        return Send(t, inv, cmd, len, d, HUX_STATE_ZEMCMD);
    }
    QvResult SendResponse(const HuxAddr& t, uint32_t inv, uint16_t cmd, uint32_t len, const void* d) override
    {
        return Send(t, inv, cmd, len, d, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
    }

    // Requests without fields record an empty text, which equals Case::Fields() for a line without
    // keys.
    QvResult ZemReadDeviceInfoInd(const HuxAddr&, uint32_t) override { return Set(""); }
    QvResult ZemReadStateInd(const HuxAddr&, uint32_t) override { return Set(""); }
    QvResult ZemReadInd(const HuxAddr&, uint32_t, uint32_t ig, uint32_t io, uint32_t len) override
    {
        return Set("ig=" + S(ig) + " io=" + S(io) + " len=" + S(len));
    }
    QvResult ZemWriteInd(const HuxAddr&, uint32_t, uint32_t ig, uint32_t io, uint32_t len, const void* d) override
    {
        return Set("ig=" + S(ig) + " io=" + S(io) + " data=" + Hex(d, len));
    }
    QvResult ZemWriteControlInd(const HuxAddr&, uint32_t, uint16_t zs, uint16_t ds, uint32_t len,
                                const void* d) override
    {
        return Set("zs=" + S(zs) + " ds=" + S(ds) + " data=" + Hex(d, len));
    }
    // No length comes with the attributes, so 32 bytes are read whatever the request held; the
    // caller must provide that many.
    QvResult ZemAddDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t ig, uint32_t io, const void* a) override
    {
        return Set("ig=" + S(ig) + " io=" + S(io) + " attrib=" + Hex(a, 32));
    }
    QvResult ZemDeleteDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t h) override
    {
        return Set("handle=" + S(h));
    }
    QvResult ZemDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t len, const void* d) override
    {
        return Set("data=" + Hex(d, len));
    }
    // Two lengths arrive: wlen counts the bytes behind d, while rlen is just the size asked for
    // and must not be used to read d.
    QvResult ZemReadWriteInd(const HuxAddr&, uint32_t, uint32_t ig, uint32_t io, uint32_t rlen, uint32_t wlen,
                             const void* d) override
    {
        return Set("ig=" + S(ig) + " io=" + S(io) + " rlen=" + S(rlen) + " data=" + Hex(d, wlen));
    }

    // The name is measured with strlen, so it has to arrive non-null and terminated.
    QvResult ZemReadDeviceInfoCon(const HuxAddr&, uint32_t, uint32_t r, const char* name, uint32_t v) override
    {
        return Set("result=" + S(r) + " version=" + S(v) + " name=" + Hex(name, std::strlen(name)));
    }
    QvResult ZemReadCon(const HuxAddr&, uint32_t, uint32_t r, uint32_t len, const void* d) override
    {
        return Set("result=" + S(r) + " data=" + Hex(d, len));
    }
    QvResult ZemReadWriteCon(const HuxAddr& a, uint32_t i, uint32_t r, uint32_t len, const void* d) override
    {
        return ZemReadCon(a, i, r, len, d);
    }
    QvResult ZemWriteCon(const HuxAddr&, uint32_t, uint32_t r) override { return Set("result=" + S(r)); }
    QvResult ZemWriteControlCon(const HuxAddr&, uint32_t, uint32_t r) override { return Set("result=" + S(r)); }
    QvResult ZemDeleteDeviceNotificationCon(const HuxAddr&, uint32_t, uint32_t r) override
    {
        return Set("result=" + S(r));
    }
    QvResult ZemReadStateCon(const HuxAddr&, uint32_t, uint32_t r, uint16_t zs, uint16_t ds) override
    {
        return Set("result=" + S(r) + " zs=" + S(zs) + " ds=" + S(ds));
    }
    QvResult ZemAddDeviceNotificationCon(const HuxAddr&, uint32_t, uint32_t r, uint32_t h) override
    {
        return Set("result=" + S(r) + " handle=" + S(h));
    }

private:
    static std::string S(uint32_t v) { return std::to_string(v); }
    // Overwrites the previous text, so last describes the latest callback. The texts must use the
    // key names and the key order of the reference lines, since the two are compared as whole
    // strings.
    QvResult Set(const std::string& s)
    {
        last = s;
        return 0;
    }
    // Builds header and data in one block, with the data directly behind the header at m + 1. The
    // copy is skipped for length 0, where d may be null. After SendMessage the block is already
    // freed, so m must not be used again.
    QvResult Send(const HuxAddr& t, uint32_t inv, uint16_t cmd, uint32_t len, const void* d, uint16_t flags)
    {
        HuxHeader* m = port.AllocMessage(len + kHuxHeaderSize);
        if (!m) return 0x70A;
        port.FillHeaderNetId(m, cmd, len, t.netId, t.port, inv, 0, flags);
        if (len) std::memcpy(m + 1, d, len);
        port.SendMessage(m);
        return 0;
    }
};

// Picks the module call for a reference line by kind and command number. There is no response
// sender for command 8, so such a line ends in the failure at the bottom. Data vectors are named
// locals in order to outlive the call that reads them.
QvResult Encode(CCodecNode& n, const Case& c)
{
    const HuxAddr& t = c.target;
    if (c.kind == "req") {
        switch (c.cmd) {
            case 1:
                return n.ZemReadDeviceInfoReq(t, c.invoke);
            case 2:
                return n.ZemReadReq(t, c.invoke, c.U("ig"), c.U("io"), c.U("len"));
            case 3: {
                auto d = c.B("data");
                return n.ZemWriteReq(t, c.invoke, c.U("ig"), c.U("io"), uint32_t(d.size()), d.data());
            }
            case 4:
                return n.ZemReadStateReq(t, c.invoke);
            case 5: {
                auto d = c.B("data");
                return n.ZemWriteControlReq(t, c.invoke, uint16_t(c.U("zs")), uint16_t(c.U("ds")), uint32_t(d.size()),
                                            d.data());
            }
            case 6:
                // The temporary vector lives until the end of the full expression, so its pointer
                // holds for the duration of the call.
                return n.ZemAddDeviceNotificationReq(t, c.invoke, c.U("ig"), c.U("io"), c.B("attrib").data());
            case 7:
                return n.ZemDeleteDeviceNotificationReq(t, c.invoke, c.U("handle"));
            case 8: {
                auto d = c.B("data");
                return n.ZemDeviceNotificationReq(t, c.invoke, uint32_t(d.size()), d.data());
            }
            case 9: {
                auto d = c.B("data");
                return n.ZemReadWriteReq(t, c.invoke, c.U("ig"), c.U("io"), c.U("rlen"), uint32_t(d.size()), d.data());
            }
        }
    } else {
        switch (c.cmd) {
            case 1: {
                auto name = c.B("name");
                // The decoded name has no terminator; the string adds the one that c_str() needs.
                std::string s(name.begin(), name.end());
                return n.ZemReadDeviceInfoRes(t, c.invoke, c.U("result"), s.c_str(), c.U("version"));
            }
            case 2: {
                auto d = c.B("data");
                return n.ZemReadRes(t, c.invoke, c.U("result"), uint32_t(d.size()), d.data());
            }
            case 3:
                return n.ZemWriteRes(t, c.invoke, c.U("result"));
            case 4:
                return n.ZemReadStateRes(t, c.invoke, c.U("result"), uint16_t(c.U("zs")), uint16_t(c.U("ds")));
            case 5:
                return n.ZemWriteControlRes(t, c.invoke, c.U("result"));
            case 6:
                return n.ZemAddDeviceNotificationRes(t, c.invoke, c.U("result"), c.U("handle"));
            case 7:
                return n.ZemDeleteDeviceNotificationRes(t, c.invoke, c.U("result"));
            case 9: {
                auto d = c.B("data");
                return n.ZemReadWriteRes(t, c.invoke, c.U("result"), uint32_t(d.size()), d.data());
            }
        }
    }
    // Reports the unmatched line, and the nonzero return then stops the test at its check of
    // Encode.
    ADD_FAILURE() << "no sender for " << c.kind << " " << c.cmd;
    return 1;
}

TEST(ZemCodec, MessagesMatchTheReferenceEncoderBothWays)
{
    sim::CSimMessageRouter router;
    // The global points at an allocator of the local router, so it is set before the first node
    // sends and cleared again before the router goes out of scope.
    g_pMessageAllocator = router.GetAllocator();
    const HuxAddr source = HuxAddrMake(HuxNetId{{192, 168, 7, 9, 1, 1}}, 1001);
    // The last two arguments repeat the source address above. Both must change together, because
    // the header bytes are compared too.
    std::vector<std::string> lines = testref::RunReference("framework/zem_codec.py 1104 300 192.168.7.9.1.1 1001");
    ASSERT_GT(lines.size(), 300u);

    for (auto& line : lines) {
        Case c = Parse(line);
        SCOPED_TRACE(line.substr(0, 160));
        // A new node for each line starts with empty sent and last, so the count of one message
        // below belongs to this line.
        CCodecNode node;
        node.port.SetAddress(source);

        // Encode: the module's bytes are the reference bytes.
        ASSERT_EQ(Encode(node, c), 0u);
        ASSERT_EQ(node.port.sent.size(), 1u);
        EXPECT_EQ(Hex(node.port.sent[0].data(), node.port.sent[0].size()), Hex(c.msg.data(), c.msg.size()));

        // Decode: the reference bytes give the reference fields.
        ASSERT_GE(c.msg.size(), kHuxHeaderSize);
        HuxHeader h;
        // Copied, not cast: the byte vector is no HuxHeader object and promises no suitable
        // alignment.
        std::memcpy(&h, c.msg.data(), sizeof h);
        // Must hold before cbData is used as a range below; a larger value would read past the end
        // of msg.
        ASSERT_EQ(h.cbData, c.msg.size() - kHuxHeaderSize);
        const uint8_t* data = c.msg.data() + kHuxHeaderSize;
        // An exact-size copy, so that a read past the data shows under the sanitizers.
        std::vector<uint8_t> exact(data, data + h.cbData);
        exact.push_back(0);  // a valid pointer for empty data; not counted in the length
        std::string want = c.Fields();
        if (c.kind == "req") {
            ASSERT_TRUE(node.HandleRequest(source, h.invokeId, h.cmdId, h.cbData, exact.data()));
        } else {
            // The size check comes before the dispatch, the same order in which a receiving node
            // handles a response.
            ASSERT_TRUE(CZemPort::IsValidResponse(h.cmdId, h.errorCode, h.cbData, exact.data()));
            node.DispatchConfirmation(source, h.invokeId, h.cmdId, h.errorCode, h.cbData, exact.data());
            if (c.cmd == 1) {
                auto name = c.B("name");
                // The confirmation delivers at most 15 characters of the name, so a 19-byte name
                // is expected as its first 15. The minimum keeps shorter names from being padded.
                // Just the expected text changes; the encoded bytes were already compared in full.
                name.resize(std::min<size_t>(name.size(), 15));
                c.f["name"] = Hex(name.data(), name.size());
                want = c.Fields();
            }
        }
        EXPECT_EQ(node.last, want);
    }
    g_pMessageAllocator = nullptr;
    // Captured and received messages were all handed back to the allocator.
    EXPECT_EQ(router.LiveMessages(), 0u);
}

}  // namespace

}  // namespace zem_port_codec_test
