// The connectionless RPC engine behind the stack's receive path: fragment reassembly in any order,
// fragmented responses paced by FACKs and the repeat timer, ping, reject, fault and cancel answers, the
// endpoint mapper's lookups (dissected by tshark), big-endian peers (built by scapy) and the frame builder.
#include "cm/PnRpcActivity.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnioStatus.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/ReferenceRunner.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_rpc_activity_test {

namespace {

using namespace rxtest;
using namespace pnrpc;
using namespace pcapcheck;

constexpr uint16_t kServerPort = 0xC001;
constexpr uint16_t kClientPort = 0xC002;
constexpr uint16_t kPeerPort = 50000;

// UUIDs in the converted layout (first three fields little-endian): the station's PNIO object
// (instance 1, device 0x0101, vendor 0x0042) and the peer's activity.
const uint8_t kObjectUuid[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                 0x82, 0x71, 0x00, 0x01, 0x01, 0x01, 0x00, 0x42};
const uint8_t kPeerActivity[16] = {0xA4, 0xA3, 0xA2, 0xA1, 0xB2, 0xB1, 0xC2, 0xC1,
                                   0xD1, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};

// A PDU as a peer sends it.
struct Pdu {
    uint8_t type = kRequest;
    uint8_t flags = kIdempotent;
    uint16_t opnum = 3;
    uint32_t sequence = 7;
    uint16_t fragment = 0;
    uint16_t serial = 0;
    bool bigEndian = false;
    uint8_t version = kRpcVersion;
    uint32_t interfaceVersion = kPnioInterfaceVersion;
    uint32_t bootTime = 0;
    uint8_t auth = 0;
    const uint8_t* object = kObjectUuid;
    const uint8_t* interfaceUuid = kUuidPnioDeviceInterface;
    const uint8_t* activity = kPeerActivity;
    Bytes body;
    int32_t claimExtra = 0;  // the header's fragment length minus the body's
    uint16_t sourcePort = kPeerPort;
    uint16_t destinationPort = kWellKnownPort;
};

Bytes RpcPayload(const Pdu& p)
{
    Bytes b(kHeaderSize + p.body.size(), 0);
    uint8_t* h = b.data();
    h[kVersion] = p.version;
    h[kPacketType] = p.type;
    h[kFlags1] = p.flags;
    h[kDrep] = p.bigEndian ? 0x00 : kDrepLittleEndian;
    auto u32 = [&](uint32_t at, uint32_t v) { p.bigEndian ? StoreBe32(h + at, v) : StoreLe32(h + at, v); };
    auto u16 = [&](uint32_t at, uint16_t v) { p.bigEndian ? StoreBe16(h + at, v) : StoreLe16(h + at, v); };
    auto uuid = [&](uint32_t at, const uint8_t* u) {
        std::memcpy(h + at, u, 16);
        u32(at, LoadLe32(u));
        u16(at + 4, LoadLe16(u + 4));
        u16(at + 6, LoadLe16(u + 6));
    };
    uuid(kObject, p.object);
    uuid(kInterface, p.interfaceUuid);
    uuid(kActivity, p.activity);
    u32(kBootTime, p.bootTime);
    u32(kInterfaceVersion, p.interfaceVersion);
    u32(kSequence, p.sequence);
    u16(kOpnum, p.opnum);
    u16(kInterfaceHint, 0xFFFF);
    u16(kActivityHint, 0xFFFF);
    u16(kFragmentLength, uint16_t(int32_t(p.body.size()) + p.claimExtra));
    u16(kFragmentNumber, p.fragment);
    h[kAuthProtocol] = p.auth;
    h[kSerialHigh] = uint8_t(p.serial >> 8);
    h[kSerialLow] = uint8_t(p.serial);
    if (!p.body.empty()) std::memcpy(h + kHeaderSize, p.body.data(), p.body.size());
    return b;
}

Bytes RpcFrame(const Pdu& p)
{
    return UdpFrame(StationMac(0), StationIp(0), p.sourcePort, p.destinationPort, RpcPayload(p));
}

// A frame as the engine reads it: with room for a tag, so that the RPC header lies at its fixed offset.
Bytes EngineLayout(const Bytes& frame)
{
    Bytes layout(frame.size() + 4);
    std::memcpy(layout.data(), frame.data(), 12);
    StoreBe16(&layout[12], 0x8100);
    std::memcpy(&layout[16], &frame[12], frame.size() - 12);
    return layout;
}

// A PNIO body: NDR header (ArgsMaximum, ArgsLength, MaximumCount, Offset, ActualCount) and n bytes.
Bytes PnioBody(uint32_t n, uint8_t seed = 1)
{
    Bytes b(kNdrHeaderSize + n);
    StoreLe32(&b[0], 0x10000);
    StoreLe32(&b[4], n);
    StoreLe32(&b[8], 0x10000);
    StoreLe32(&b[12], 0);
    StoreLe32(&b[16], n);
    for (uint32_t i = 0; i < n; ++i) b[kNdrHeaderSize + i] = uint8_t(i * 7 + seed + (i >> 8));
    return b;
}

// An RPC frame the stack sent, as the peer reads it (untagged unless the frame carries the tag).
struct Sent {
    Bytes frame;
    bool tagged = false;
    uint8_t type = 0, flags = 0;
    uint16_t fragment = 0, opnum = 0, serial = 0, sourcePort = 0, destinationPort = 0;
    uint32_t sequence = 0, bootTime = 0, interfaceVersion = 0;
    uint8_t activity[16] = {}, object[16] = {}, interfaceUuid[16] = {};
    Bytes body;
    uint32_t Status() const { return body.size() >= 4 ? LoadLe32(body.data()) : 0xFFFFFFFFu; }
};

std::vector<Sent> ParseSent(const std::vector<Bytes>& frames)
{
    std::vector<Sent> out;
    for (const Bytes& f : frames) {
        const bool tagged = f.size() > 16 && LoadBe16(&f[12]) == 0x8100;
        const size_t ip = tagged ? 18 : 14;
        if (f.size() < ip + 28 + kHeaderSize || LoadBe16(&f[ip - 2]) != 0x0800 || f[ip + 9] != 17) continue;
        const uint8_t* h = &f[ip + 28];
        Sent s;
        s.frame = f;
        s.tagged = tagged;
        s.type = h[kPacketType];
        s.flags = h[kFlags1];
        s.fragment = LoadLe16(h + kFragmentNumber);
        s.opnum = LoadLe16(h + kOpnum);
        s.serial = uint16_t(h[kSerialHigh] << 8 | h[kSerialLow]);
        s.sourcePort = LoadBe16(&f[ip + 20]);
        s.destinationPort = LoadBe16(&f[ip + 22]);
        s.sequence = LoadLe32(h + kSequence);
        s.bootTime = LoadLe32(h + kBootTime);
        s.interfaceVersion = LoadLe32(h + kInterfaceVersion);
        std::memcpy(s.activity, h + kActivity, 16);
        std::memcpy(s.object, h + kObject, 16);
        std::memcpy(s.interfaceUuid, h + kInterface, 16);
        const uint16_t n = LoadLe16(h + kFragmentLength);
        EXPECT_EQ(f.size(), ip + 28 + kHeaderSize + n) << "frame length and fragment length disagree";
        s.body.assign(h + kHeaderSize, h + kHeaderSize + n);
        out.push_back(s);
    }
    return out;
}

// One device station with an endpoint mapper, a CM server, a CM client and an implicit-read server.
class RpcWorld {
public:
    CReceiveHarness h;
    CPnStation* st = nullptr;
    CPnCm* cm = nullptr;
    CPnRpcActivity* epm = nullptr;
    CPnRpcActivity* server = nullptr;
    CPnRpcActivity* client = nullptr;
    CPnRpcActivity* implicit = nullptr;
    std::vector<Bytes> wire;  // every frame fed and sent, for the capture

    explicit RpcWorld(uint32_t role = kPnRoleDevice)
    {
        h.Setup(role, 1, 1, false);
        st = h.Station(0);
        st->m_wDeviceId = 0x0101;
        st->m_wVendorId = 0x0042;
        st->m_nFirstInstance = 1;
        std::strcpy(st->m_Texts.szDeviceType, "KLV-DEV");
        std::strcpy(st->m_Texts.szOrderId, "6ES7 000-0AA00-0AA0");
        std::strcpy(st->m_Texts.szHwRevision, "    3");
        std::strcpy(st->m_Texts.szSwRevision, "V  2.  1.  7");
        cm = new (std::nothrow) CPnCm(h.stack.get(), st, nullptr, 0, &st->m_wNextFrameId);
        cm->m_wServerUdpPort = kServerPort;
        cm->m_wInstance = 1;
        st->m_ppCm = new CPnCm* [1] { cm };
        st->m_nCm = 1;
        epm = new CPnRpcActivity(nullptr, kRpcKindServer, kRpcEpmServerPort, kRpcRoleEndpointMapper, 0,
                                 kUuidEpmInterface, kUuidNil, st);
        server = new CPnRpcActivity(cm, kRpcKindServer, kServerPort, kRpcRoleCmServer, 1, kUuidPnioDeviceInterface,
                                    kObjectUuid, st);
        client = new CPnRpcActivity(cm, kRpcKindClient, kClientPort, kRpcRoleCmClient, 2, kUuidNil, kUuidNil, st);
        implicit = new CPnRpcActivity(cm, kRpcKindServer, kServerPort, kRpcRoleImplicitRead, 3,
                                      kUuidPnioDeviceInterface, kObjectUuid, st);
        st->m_ppRpcActivities = new CPnRpcActivity* [4] { epm, server, client, implicit };
        st->m_nRpcActivities = 4;
        h.stack->m_nImplicitReadActivities = 1;
    }

    // One frame through the classifier and one acyclic cycle; the RPC frames the stack sent meanwhile.
    std::vector<Sent> Feed(const Bytes& frame)
    {
        h.Sent(0).clear();
        wire.push_back(frame);
        EXPECT_EQ(Classify(*h.stack, frame), 0u);
        h.stack->RunAcyclicCycle();
        return Collect();
    }
    std::vector<Sent> Feed(const Pdu& p) { return Feed(RpcFrame(p)); }
    // What the stack sent since the last look.
    std::vector<Sent> Collect()
    {
        for (const Bytes& f : h.Sent(0)) wire.push_back(f);
        auto out = ParseSent(h.Sent(0));
        h.Sent(0).clear();
        return out;
    }
    const uint8_t* Body(CPnRpcActivity* a) { return a->GetRxBuffer(0, 0); }
    // One more CM server activity, before the implicit-read one at the list's end.
    CPnRpcActivity* AddServer()
    {
        const uint16_t n = st->m_nRpcActivities;
        auto* a = new CPnRpcActivity(cm, kRpcKindServer, kServerPort, kRpcRoleCmServer, n, kUuidPnioDeviceInterface,
                                     kObjectUuid, st);
        auto** list = new CPnRpcActivity*[n + 1];
        for (uint16_t i = 0; i + 1 < n; ++i) list[i] = st->m_ppRpcActivities[i];
        list[n - 1] = a;
        list[n] = st->m_ppRpcActivities[n - 1];
        delete[] st->m_ppRpcActivities;
        st->m_ppRpcActivities = list;
        st->m_nRpcActivities = uint16_t(n + 1);
        return a;
    }
};

// Fragments of a body as a peer sends them: number i carries bytes [i*size, ...).
std::vector<Pdu> Fragments(const Bytes& body, uint32_t size, uint32_t sequence = 7)
{
    std::vector<Pdu> out;
    const uint32_t n = uint32_t((body.size() + size - 1) / size);
    for (uint32_t i = 0; i < n; ++i) {
        Pdu p;
        p.sequence = sequence;
        p.fragment = uint16_t(i);
        p.serial = uint16_t(i);
        p.flags = kIdempotent | kFragment | (i + 1 == n ? kLastFragment : 0);
        const size_t from = size_t(i) * size;
        const size_t to = std::min(body.size(), from + size);
        p.body.assign(body.begin() + long(from), body.begin() + long(to));
        out.push_back(p);
    }
    return out;
}

// --- reassembly ---

struct OrderCase {
    const char* name;
    std::vector<uint32_t> order;  // fragment indexes as they arrive
    int completeAt;               // index into order of the PDU that completes the call, -1 never
};

// 3000 body bytes in three fragments arrive in each order; the call completes exactly once all three
// are there, a repeated fragment is stored once, and every fragment is acknowledged with its number.
TEST(RpcReassembly, FragmentOrders)
{
    const std::vector<OrderCase> cases = {
        {"in order", {0, 1, 2}, 2},       {"reversed", {2, 1, 0}, 2},        {"last before middle", {0, 2, 1}, 2},
        {"repeated", {0, 0, 1, 1, 2}, 4}, {"missing middle", {0, 2, 2}, -1},
    };
    const Bytes body = PnioBody(3000 - kNdrHeaderSize);
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcWorld w;
        const std::vector<Pdu> fragments = Fragments(body, 1200);
        for (size_t k = 0; k < c.order.size(); ++k) {
            const Pdu& p = fragments[c.order[k]];
            const auto sent = w.Feed(p);
            ASSERT_EQ(sent.size(), 1u) << "one FACK per fragment";
            EXPECT_EQ(sent[0].type, kFack);
            EXPECT_EQ(sent[0].fragment, p.fragment);
            EXPECT_EQ(sent[0].sequence, 7u);
            EXPECT_EQ(w.server->IsBusy(nullptr), c.completeAt >= 0 && k >= size_t(c.completeAt) ? 1u : 0u) << k;
        }
        if (c.completeAt < 0) {
            EXPECT_EQ(w.server->m_dwInProgress, 1u);
            continue;
        }
        EXPECT_EQ(w.server->m_cbReceivedBody, body.size());
        EXPECT_EQ(0, std::memcmp(w.Body(w.server), body.data(), body.size()));
        EXPECT_EQ(w.server->m_dwInProgress, 0u);
    }
}

// Virtual time: per cycle the IO task's timers, then the acyclic cycle.
void Advance(RpcWorld& w, uint32_t us)
{
    const uint32_t cycle = w.h.stack->m_nCycleTimeUs ? w.h.stack->m_nCycleTimeUs : 1000;
    for (uint32_t t = 0; t < us; t += cycle) {
        w.h.stack->TickTimers();
        w.h.stack->RunAcyclicCycle();
    }
}

// A fragmented call whose other fragments never come gives its activity back once no fragment came for
// the stall time (an activity of an AR keeps its AR); a new call is then served by it.
TEST(RpcReassembly, StalledReceiveGivesItsActivityBack)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> fragments;
        bool arBound;
    };
    const Case cases[] = {{"first only", {0}, false},
                          {"last only", {2}, false},
                          {"middle, then first again", {1, 0, 0}, false},
                          {"first only, the AR's activity", {0}, true}};
    const uint8_t arUuid[16] = {0xAA, 0xBB};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcWorld w;
        if (c.arBound) w.server->SetArUuid(arUuid);
        const std::vector<Pdu> fragments = Fragments(PnioBody(3000 - kNdrHeaderSize), 1200);
        for (uint32_t i : c.fragments) w.Feed(fragments[i]);
        ASSERT_EQ(w.server->m_dwInProgress, 1u);
        Advance(w, kReceiveStallUs - 100000);
        EXPECT_EQ(w.server->m_dwInProgress, 1u) << "still within the stall time";
        Advance(w, 200000);
        EXPECT_EQ(w.server->m_dwInProgress, 0u);
        EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
        EXPECT_EQ(w.server->m_dwReceivedTotal, 0u);
        EXPECT_EQ(PnIsNilUuid(w.server->m_abActivityUuid), !c.arBound);
        EXPECT_EQ(w.server->HasArUuid(arUuid), c.arBound);
        EXPECT_TRUE(w.Collect().empty()) << "the stalled call ends without a word";

        // The next call (another activity, or the same one for the AR's) is served.
        static const uint8_t kOther[16] = {0x0F, 0x0E, 0x0D};
        Pdu next;
        next.sequence = 9;
        next.activity = c.arBound ? kPeerActivity : kOther;
        next.body = PnioBody(40);
        w.Feed(next);
        EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
        EXPECT_EQ(w.server->m_cbReceivedBody, next.body.size());
    }
}

Bytes ReadRequestBody();

// Fragmented calls that never finish hold the activities only until a new call needs one: it takes the
// activity whose receive stalled longest (an AR's own activity keeps its call), served at once.
TEST(RpcReassembly, NewCallTakesTheActivityOfTheLongestStalledReceive)
{
    static const uint8_t kStalled[3][16] = {{0x51}, {0x52}, {0x53}};
    static const uint8_t kFresh[16] = {0x0F, 0x0E, 0x0D};
    const std::vector<Pdu> fragments = Fragments(PnioBody(3000 - kNdrHeaderSize), 1200);
    for (const bool arBound : {false, true}) {
        SCOPED_TRACE(arBound ? "the older one is an AR's" : "no AR");
        RpcWorld w;
        CPnRpcActivity* second = w.AddServer();
        const uint8_t arUuid[16] = {0xAA, 0xBB};
        // Three calls stall, one on each server (the implicit-read one takes other calls too).
        for (int i = 0; i < 3; ++i) {
            Pdu first = fragments[0];
            first.activity = kStalled[i];
            w.Feed(first);
            Advance(w, 300000);
        }
        ASSERT_EQ(w.server->m_dwInProgress, 1u);
        ASSERT_EQ(second->m_dwInProgress, 1u);
        ASSERT_EQ(w.implicit->m_dwInProgress, 1u);
        if (arBound) w.server->SetArUuid(arUuid);
        Pdu next;
        next.activity = kFresh;
        next.sequence = 3;
        next.body = PnioBody(40);
        const auto sent = w.Feed(next);
        for (const Sent& x : sent) EXPECT_NE(x.type, kFault) << std::hex << x.Status();
        CPnRpcActivity* taken = arBound ? second : w.server;
        CPnRpcActivity* kept = arBound ? w.server : second;
        EXPECT_EQ(taken->IsBusy(nullptr), 1u);
        EXPECT_EQ(taken->m_cbReceivedBody, next.body.size());
        EXPECT_EQ(std::memcmp(taken->m_abActivityUuid, kFresh, 16), 0);
        EXPECT_EQ(kept->m_dwInProgress, 1u) << "the other stalled call waits out its time";
        // The dropped call's next fragment does not complete it in the taken activity.
        Pdu late = fragments[1];
        late.activity = kStalled[arBound ? 1 : 0];
        w.Feed(late);
        EXPECT_EQ(taken->m_cbReceivedBody, next.body.size());
    }
    // Implicit reads: a new one takes the implicit-read activity from a stalled one.
    RpcWorld w;
    Pdu stalled = fragments[0];
    stalled.opnum = kOpnumReadImplicit;
    stalled.activity = kStalled[0];
    w.Feed(stalled);
    ASSERT_EQ(w.implicit->m_dwInProgress, 1u);
    Pdu read;
    read.opnum = kOpnumReadImplicit;
    read.activity = kFresh;
    read.body = ReadRequestBody();
    for (const Sent& x : w.Feed(read)) EXPECT_NE(x.type, kFault);
    EXPECT_EQ(std::memcmp(w.implicit->m_abActivityUuid, kFresh, 16), 0);
    EXPECT_EQ(w.implicit->m_dwInProgress, 0u);
}

// A fragment that comes again after its call was complete (while the call is held, and after it was
// answered) is acknowledged and dropped: the activity serves the next call of its controller.
TEST(RpcReassembly, FragmentRepeatedAfterTheCallIsAcknowledgedAndDropped)
{
    RpcWorld w;
    const Bytes body = PnioBody(3000 - kNdrHeaderSize);
    const std::vector<Pdu> fragments = Fragments(body, 1200);
    for (uint32_t i : {2u, 0u, 1u}) w.Feed(fragments[i]);
    ASSERT_EQ(w.server->IsBusy(nullptr), 1u);
    for (int answered = 0; answered < 2; ++answered) {
        SCOPED_TRACE(answered ? "after the answer" : "while the call is held");
        const auto sent = w.Feed(fragments[1]);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kFack);
        EXPECT_EQ(sent[0].fragment, 1);
        EXPECT_EQ(w.server->m_dwInProgress, 0u);
        if (!answered) {
            EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
            EXPECT_EQ(0, std::memcmp(w.Body(w.server), body.data(), body.size())) << "the held call is untouched";
            w.server->SendResponse(0, 1);
            w.Collect();
        } else {
            EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
        }
    }
    // The controller's next call (PrmEnd, opnum 4) is taken, not refused for its opnum.
    Pdu next;
    next.sequence = 8;
    next.opnum = 4;
    next.body = PnioBody(32);
    const auto sent = w.Feed(next);
    for (const Sent& s : sent) EXPECT_NE(s.type, kReject) << std::hex << s.Status();
    EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
    EXPECT_EQ(w.server->m_nOpnum, 4);
}

// A call larger than the inline buffer moves to the overflow buffer while its fragments arrive and
// keeps every byte received before the move.
TEST(RpcReassembly, LargeCallMovesToTheOverflowBufferWhole)
{
    RpcWorld w;
    const Bytes body = PnioBody(72000);
    const auto fragments = Fragments(body, 1400);
    for (const Pdu& p : fragments) w.Feed(p);
    ASSERT_EQ(w.server->IsBusy(nullptr), 1u);
    EXPECT_NE(w.server->m_pRxOverflow, nullptr);
    EXPECT_EQ(w.server->m_cbReceivedBody, body.size());
    EXPECT_EQ(w.Body(w.server), w.server->m_pRxOverflow + kFrameBody);
    EXPECT_EQ(0, std::memcmp(w.Body(w.server), body.data(), body.size()));
    // The response is built and sent; the call's buffers go back.
    w.server->SendResponse(0, 1);
    EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
    EXPECT_EQ(w.server->m_pRxOverflow, nullptr);

    // A station torn down while a call holds an overflow buffer gives it back (its CM goes first).
    RpcWorld held;
    for (size_t i = 0; i + 1 < fragments.size(); ++i) held.Feed(fragments[i]);
    EXPECT_NE(held.server->m_pRxOverflow, nullptr);
}

// Lengths that do not fit what arrived: the fragment length is what the datagram holds, a call above
// the largest buffer is refused, and ArgsLength must lie within the body before the CM sees the call.
TEST(RpcReassembly, LengthsAreBoundedByWhatArrived)
{
    for (const int32_t extra : {1, 140 - 100, 65535 - 100}) {
        SCOPED_TRACE("fragment length beyond the datagram by " + std::to_string(extra));
        RpcWorld w;
        for (const bool fragment : {false, true}) {
            Pdu p;
            p.body = PnioBody(80);
            p.claimExtra = extra;
            if (fragment) p.flags = kIdempotent | kFragment;
            const auto sent = w.Feed(p);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, kReject);
            EXPECT_EQ(sent[0].Status(), kRpcStatusProtocolError);
            EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
            EXPECT_EQ(w.server->m_dwInProgress, 0u);
        }
    }
    {
        SCOPED_TRACE("ArgsLength beyond the body");
        RpcWorld w;
        Pdu p;
        p.body = PnioBody(80);
        StoreLe32(&p.body[4], 81);
        const auto sent = w.Feed(p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kFault);
        EXPECT_EQ(sent[0].Status(), kRpcStatusFaultInvalidBound);
        EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
        // Short of an NDR header.
        Pdu q;
        q.sequence = 8;
        q.body = Bytes(12, 0);
        EXPECT_EQ(w.Feed(q).at(0).Status(), kRpcStatusFaultInvalidBound);
        EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
    }
    {
        SCOPED_TRACE("call above the largest buffer");
        RpcWorld w;
        const Bytes body = PnioBody(140000);
        const auto fragments = Fragments(body, 1400);
        bool refused = false;
        for (const Pdu& p : fragments) {
            const auto sent = w.Feed(p);
            if (!sent.empty() && sent[0].type == kReject) {
                EXPECT_EQ(sent[0].Status(), kRpcStatusUnspecReject);
                EXPECT_GT(size_t(p.fragment + 1) * 1404, kMaxBufferSize - kFrameBody - 1404);
                refused = true;
                break;
            }
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
        EXPECT_EQ(w.server->m_dwInProgress, 0u);
        EXPECT_EQ(w.server->m_pRxOverflow, nullptr);
        EXPECT_EQ(w.server->m_dwReceivedTotal, 0u);
    }
}

// --- sending ---

// A record read request (I&M0 of slot 0, subslot 1): NDR header and IODReadReqHeader.
Bytes ReadRequestBody()
{
    Bytes b = PnioBody(64);
    uint8_t* r = &b[kNdrHeaderSize];
    std::memset(r, 0, 64);
    StoreBe16(r, 0x0009);          // IODReadReqHeader
    StoreBe16(r + 2, 60);          // block length
    r[4] = 1;                      // version 1.0
    StoreBe16(r + 6, 1);           // sequence number
    std::memset(r + 8, 0x5A, 16);  // ARUUID
    StoreBe16(r + 30, 1);          // subslot
    StoreBe16(r + 34, 0xAFF0);     // index
    StoreBe32(r + 36, 100);        // record data length
    return b;
}

// A complete single-PDU request on the CM server (a read, opnum 2).
void CompleteRequest(RpcWorld& w, uint32_t sequence = 9)
{
    Pdu p;
    p.opnum = 2;
    p.sequence = sequence;
    p.body = ReadRequestBody();
    EXPECT_TRUE(w.Feed(p).empty());
    ASSERT_EQ(w.server->IsBusy(nullptr), 1u);
}

Pdu Fack(uint16_t fragment, uint32_t sequence = 9, uint16_t serial = 0)
{
    Pdu p;
    p.type = kFack;
    p.flags = 0;
    p.opnum = 2;
    p.sequence = sequence;
    p.fragment = fragment;
    p.serial = serial;
    return p;
}

// 2768 bytes go out as two fragments of 1384; only the FACK of the fragment that is out releases the
// next; the last fragment ends the call.
TEST(RpcSend, FragmentedResponseFollowsMatchingFacks)
{
    RpcWorld w;
    CompleteRequest(w);
    uint8_t* out = w.server->GetTxBuffer(kFrameBody + 2768, 0);
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < 2768; ++i) out[i] = uint8_t(i * 13 + (i >> 8));
    const Bytes expected(out, out + 2768);
    EXPECT_EQ(w.server->SendResponse(2768, 0), 2768u);
    auto sent = w.Collect();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kResponse);
    EXPECT_EQ(sent[0].flags, kFlagsFragment);
    EXPECT_EQ(sent[0].fragment, 0u);
    EXPECT_EQ(sent[0].sequence, 9u);
    EXPECT_EQ(sent[0].opnum, 2u);
    EXPECT_EQ(sent[0].destinationPort, kPeerPort);
    EXPECT_EQ(sent[0].sourcePort, kServerPort);
    EXPECT_EQ(0, std::memcmp(sent[0].activity, kPeerActivity, 16));
    Bytes joined = sent[0].body;

    // A FACK for a fragment that is not out does not move the send on.
    EXPECT_TRUE(w.Feed(Fack(1)).empty());
    EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
    sent = w.Feed(Fack(0));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, kFlagsLastFragment);
    EXPECT_EQ(sent[0].fragment, 1u);
    EXPECT_EQ(sent[0].serial, 1u);
    joined.insert(joined.end(), sent[0].body.begin(), sent[0].body.end());
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
    // A late repeat of the FACK finds nothing to send.
    EXPECT_TRUE(w.Feed(Fack(0)).empty());
}

// Ten seconds of half-second cycles; each RPC frame sent is handed on with its cycle. Repeats are
// 2,000,000 us apart, so they fall in every fourth cycle.
template <class F>
void EveryHalfSecond(RpcWorld& w, F onSent)
{
    w.h.stack->m_nCycleTimeUs = 500000;
    for (int cycle = 0; cycle < 20; ++cycle) {
        w.h.stack->TickTimers();
        w.h.stack->RunAcyclicCycle();
        for (const Sent& s : w.Collect()) {
            EXPECT_EQ(cycle % 4, 3) << "every 2,000,000 us";
            onSent(cycle, s);
        }
    }
}

// Without a FACK the fragment that is out is sent again three times, 2 s apart, then the call ends.
TEST(RpcSend, UnacknowledgedFragmentRepeatsThreeTimes)
{
    RpcWorld w;
    CompleteRequest(w);
    w.server->GetTxBuffer(kFrameBody + 3000, 0);
    w.server->SendResponse(3000, 0);
    ASSERT_EQ(w.Collect().size(), 1u);
    std::vector<uint16_t> serials;
    EveryHalfSecond(w, [&](int, const Sent& s) {
        EXPECT_EQ(s.fragment, 0u);
        serials.push_back(s.serial);
    });
    EXPECT_EQ(serials, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(w.server->IsBusy(nullptr), 0u);
    EXPECT_EQ(w.server->m_dwWaitingForFack, 0u);
}

// The client's call with the peer at its well-known port, received on port 0.
void BindClient(RpcWorld& w)
{
    uint8_t serverMac[6];
    std::memcpy(serverMac, kPeerMac.data(), 6);
    uint32_t serverIp;
    std::memcpy(&serverIp, kPeerIp.data(), 4);
    w.client->SetupCall(serverMac, serverIp, kWellKnownPort, nullptr, kUuidPnioDeviceInterface, kObjectUuid);
    w.client->m_nPortIndex = 0;
}

// The server's answer (40 body bytes, opnum 0) to the client's call, from the server's own port.
Pdu ResponseTo(const uint8_t* activity, uint32_t sequence)
{
    Pdu response;
    response.type = kResponse;
    response.flags = kFlagsResponse;
    response.opnum = 0;
    response.sequence = sequence;
    response.activity = activity;
    response.body = PnioBody(40);
    response.sourcePort = 0xD000;
    response.destinationPort = kClientPort;
    return response;
}

// A client's request goes to the server's well-known port; the answer from the server's own port
// completes it and ends the repeats of the request's last fragment.
TEST(RpcSend, ClientRequestAndItsResponse)
{
    RpcWorld w;
    BindClient(w);
    uint8_t activity[16];
    std::memcpy(activity, w.client->m_abActivityUuid, 16);
    EXPECT_FALSE(PnIsNilUuid(activity));
    uint8_t* out = w.client->GetTxBuffer(kCmRpcResponseBuffer, 0);
    ASSERT_NE(out, nullptr);
    const Bytes request = PnioBody(1500);
    std::memcpy(out, request.data(), request.size());
    EXPECT_EQ(w.client->SendRequest(0x0100, uint32_t(request.size())), 0u);
    auto sent = w.Collect();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kRequest);
    EXPECT_EQ(sent[0].flags, kFlagsFragment);
    EXPECT_EQ(sent[0].opnum, 0u);
    EXPECT_EQ(sent[0].destinationPort, kWellKnownPort);
    EXPECT_EQ(sent[0].sourcePort, kClientPort);
    // The server acknowledges fragment 0 from its own port; the last fragment follows.
    Pdu fack = Fack(0, 0);
    fack.opnum = 0;
    fack.activity = activity;
    fack.sourcePort = 0xD000;
    fack.destinationPort = kClientPort;
    fack.bootTime = 77;
    sent = w.Feed(fack);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, kFlagsLastFragment);
    EXPECT_EQ(sent[0].destinationPort, 0xD000);
    EXPECT_EQ(sent[0].bootTime, 77u);
    EXPECT_EQ(Bytes(sent[0].body.begin(), sent[0].body.end()), Bytes(request.begin() + 1384, request.end()));
    EXPECT_EQ(w.client->m_dwWaitingForFack, 1u);

    // The response (given to the engine directly: handing it to the CM is the cycle's business).
    Pdu response = ResponseTo(activity, 0);
    response.bootTime = 77;
    Bytes layout = EngineLayout(RpcFrame(response));
    w.client->ReceivePdu(layout.data(), uint32_t(layout.size()));
    EXPECT_EQ(w.client->IsBusy(nullptr), 1u);
    EXPECT_EQ(w.client->m_dwWaitingForFack, 0u);
    EXPECT_EQ(0, std::memcmp(w.client->GetRxBuffer(0, 0), response.body.data(), response.body.size()));
}

// The bound client's unfragmented request of opnum 0.
bool SendClientRequest(RpcWorld& w, const Bytes& request)
{
    BindClient(w);
    uint8_t* out = w.client->GetTxBuffer(kCmRpcResponseBuffer, 0);
    if (!out) return false;
    std::memcpy(out, request.data(), request.size());
    return w.client->SendRequest(0, uint32_t(request.size())) == 0;
}

// An unfragmented request without an answer goes out again (same call, new serial) three times, 2 s
// apart, then the call ends; an answer after the first repeat stops them.
TEST(RpcSend, UnansweredRequestRepeatsUntilAnswered)
{
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered after the first repeat" : "never answered");
        RpcWorld w;
        const Bytes request = PnioBody(200);
        ASSERT_TRUE(SendClientRequest(w, request));
        std::vector<Sent> sent = w.Collect();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, kIdempotent);
        EXPECT_EQ(sent[0].serial, 0u);
        const uint32_t sequence = sent[0].sequence;
        std::vector<uint16_t> serials;
        EveryHalfSecond(w, [&](int, const Sent& s) {
            EXPECT_EQ(s.type, kRequest);
            EXPECT_EQ(s.flags, kIdempotent);
            EXPECT_EQ(s.sequence, sequence);
            EXPECT_EQ(s.body, request);
            serials.push_back(s.serial);
            if (!answered || serials.size() != 1) return;
            Bytes layout = EngineLayout(RpcFrame(ResponseTo(w.client->m_abActivityUuid, sequence)));
            w.client->ReceivePdu(layout.data(), uint32_t(layout.size()));
            EXPECT_EQ(w.client->IsBusy(nullptr), 1u);
        });
        const std::vector<uint16_t> expected = answered ? std::vector<uint16_t>{1} : std::vector<uint16_t>{1, 2, 3};
        EXPECT_EQ(serials, expected);
        EXPECT_EQ(w.client->m_dwWaitingForFack, 0u);
    }
}

// A server slower than the repeat: it answers the repeated request WORKING, so the client asks with
// PING every 2 s from then on, beyond the three repeats, until the response comes. A NOCALL to a ping
// (the server lost the call) sends the request again at once, and its repeats start anew.
TEST(RpcSend, WorkingServerIsPingedUntilItAnswers)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "NOCALL to the third ping" : "answered after five pings");
        RpcWorld w;
        const Bytes request = PnioBody(200);
        ASSERT_TRUE(SendClientRequest(w, request));
        const uint32_t sequence = w.Collect().at(0).sequence;
        auto answer = [&](uint8_t type) {
            Pdu p = ResponseTo(w.client->m_abActivityUuid, sequence);
            p.type = type;
            p.flags = 0;
            if (type != kResponse) p.body.clear();
            Bytes layout = EngineLayout(RpcFrame(p));
            w.client->ReceivePdu(layout.data(), uint32_t(layout.size()));
        };
        std::vector<uint8_t> types;
        w.h.stack->m_nCycleTimeUs = 500000;
        for (int cycle = 0; cycle < 32 && !w.client->IsBusy(nullptr); ++cycle) {
            w.h.stack->TickTimers();
            w.h.stack->RunAcyclicCycle();
            for (const Sent& s : w.Collect()) {
                EXPECT_EQ(s.sequence, sequence);
                types.push_back(s.type);
                EXPECT_EQ(s.body, s.type == kRequest ? request : Bytes()) << int(s.type);
            }
            if (cycle % 4 != 3) continue;
            const size_t pings = std::count(types.begin(), types.end(), kPing);
            if (lost && pings == 3 && types.back() == kPing) {
                answer(kNocall);
                const auto again = w.Collect();
                ASSERT_EQ(again.size(), 1u);
                EXPECT_EQ(again[0].type, kRequest);
                EXPECT_EQ(again[0].body, request);
                types.push_back(again[0].type);
            } else {
                answer(pings == 5 ? kResponse : kWorking);
            }
        }
        const std::vector<uint8_t> expected =
            // After the NOCALL the request is repeated as at first, and pings follow its WORKING.
            lost ? std::vector<uint8_t>{kRequest, kPing, kPing, kPing, kRequest, kRequest, kPing, kPing}
                 : std::vector<uint8_t>{kRequest, kPing, kPing, kPing, kPing, kPing};
        EXPECT_EQ(types, expected);
        EXPECT_EQ(w.client->IsBusy(nullptr), 1u) << "the response was taken";
        EXPECT_EQ(w.client->m_dwWaitingForFack, 0u);
    }
}

// --- answers ---

// Ping: working while the call waits to be handled, nocall otherwise.
TEST(RpcAnswers, PingDuringAndAfterACall)
{
    RpcWorld w;
    CompleteRequest(w);
    Pdu ping;
    ping.type = kPing;
    ping.flags = kIdempotent;
    ping.opnum = 2;
    ping.sequence = 9;
    ping.serial = 4;
    auto sent = w.Feed(ping);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kWorking);
    EXPECT_EQ(sent[0].serial, 4u);
    EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
    w.server->SendResponse(0, 1);
    w.Collect();
    ping.sequence = 10;
    ping.serial = 5;
    sent = w.Feed(ping);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kNocall);
}

// The held call's request repeated by a client that found no answer in time is worked on (WORKING),
// not refused as a second call; the call stays held.
TEST(RpcAnswers, RepeatOfTheHeldRequestIsWorkedOn)
{
    RpcWorld w;
    CompleteRequest(w);
    Pdu repeat;
    repeat.opnum = 2;
    repeat.sequence = 9;
    repeat.serial = 1;
    repeat.body = ReadRequestBody();
    const auto sent = w.Feed(repeat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kWorking);
    EXPECT_EQ(sent[0].sequence, 9u);
    EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
}

struct RejectCase {
    const char* name;
    void (*change)(Pdu&);
    uint32_t status;
    bool unbinds;
};

// PDUs for the bound call that fail a check get a reject with the check's status; the three statuses
// that name a wrong peer unbind the activity.
TEST(RpcAnswers, RejectsOfTheChecks)
{
    const std::vector<RejectCase> cases = {
        {"second request while the first is held", [](Pdu& p) { p.sequence = 10; }, kRpcStatusServerTooBusy, false},
        {"version 5", [](Pdu& p) { p.version = 5; }, kRpcStatusVersionMismatch, false},
        {"interface version 2", [](Pdu& p) { p.interfaceVersion = 2; }, kRpcStatusUnknownInterface, true},
        {"server boot time", [](Pdu& p) { p.bootTime = 5; }, kRpcStatusWrongBootTime, false},
        {"opnum 7", [](Pdu& p) { p.opnum = 7; }, kRpcStatusOpnumRange, false},
        {"packet type 11", [](Pdu& p) { p.type = 11; }, kRpcStatusUnsupportedType, false},
        {"authentication", [](Pdu& p) { p.auth = 1; }, kRpcStatusUnsupportedAuthn, false},
        {"opnum changes",
         [](Pdu& p) {
             p.opnum = 3;
             p.type = kCancel;
             p.serial = 1;
             p.bootTime = 1;
         },
         kRpcStatusProtocolError, false},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcWorld w;
        CompleteRequest(w);
        if (std::string(c.name) == "opnum changes") w.server->m_dwComplete = 0;  // the check spares held calls
        Pdu p;
        p.opnum = 2;
        p.sequence = 9;
        p.body = PnioBody(60);
        c.change(p);
        const auto sent = w.Feed(p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kReject);
        EXPECT_EQ(sent[0].Status(), c.status);
        EXPECT_EQ(sent[0].sequence, p.sequence);
        EXPECT_EQ(PnIsNilUuid(w.server->m_abActivityUuid), c.unbinds);
    }
}

// A PDU of a new activity that the checks refuse leaves the server it was given to unbound: refused
// PDUs of ever new activities do not keep every server from the next caller.
TEST(RpcAnswers, RefusedFirstPduLeavesTheServerFree)
{
    static const uint8_t kActivities[3][16] = {{0x61}, {0x62}, {0x63}};
    RpcWorld w;
    for (int i = 0; i < 2; ++i) {
        Pdu bad;
        bad.activity = kActivities[i];
        bad.opnum = 2;
        bad.body = PnioBody(40);
        if (i == 0)
            bad.version = 5;
        else
            bad.claimExtra = 200;
        const auto sent = w.Feed(bad);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kReject);
        EXPECT_TRUE(PnIsNilUuid(w.server->m_abActivityUuid)) << i;
    }
    Pdu good;
    good.activity = kActivities[2];
    good.opnum = 2;
    good.body = PnioBody(40);
    for (const Sent& x : w.Feed(good)) EXPECT_NE(x.type, kFault);
    EXPECT_EQ(w.server->IsBusy(nullptr), 1u);
    EXPECT_EQ(std::memcmp(w.server->m_abActivityUuid, kActivities[2], 16), 0);
}

// A request no activity takes is answered with fault 0x1C000024 through the endpoint mapper, whose
// own call of the same cycle still gets its answer; the fault names the call's object and interface
// (not the endpoint mapper's), so that the caller takes it as its answer, and is recorded as event 14.
TEST(RpcAnswers, FaultForACallNoActivityTakes)
{
    RpcWorld w;
    static const uint8_t kOtherInterface[16] = {0x09, 0x00, 0xA0, 0xDE};
    Pdu stray;
    stray.interfaceUuid = kOtherInterface;
    stray.body = PnioBody(40);
    Bytes lookup;  // an ept_lookup arriving in the same cycle
    {
        Pdu p;
        p.opnum = kOpnumEptLookup;
        p.interfaceUuid = kUuidEpmInterface;
        p.interfaceVersion = kEpmInterfaceVersion;
        p.object = kUuidNil;
        p.body = Bytes(76, 0);
        StoreLe32(&p.body[4], 1);
        StoreLe32(&p.body[24], 2);
        StoreLe32(&p.body[72], 1);
        static const uint8_t act[16] = {0x55, 0x44};
        p.activity = act;
        lookup = RpcFrame(p);
    }
    EXPECT_EQ(Classify(*w.h.stack, lookup), 0u);
    w.wire.push_back(lookup);
    const uint32_t events = w.h.stack->m_nEventCount;
    const auto sent = w.Feed(stray);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, kFault);
    EXPECT_EQ(sent[0].Status(), kRpcStatusObjectNotFound);
    EXPECT_EQ(sent[0].sourcePort, kWellKnownPort);
    EXPECT_EQ(sent[0].sequence, 7u);
    EXPECT_EQ(std::memcmp(sent[0].object, kObjectUuid, 16), 0);
    EXPECT_EQ(std::memcmp(sent[0].interfaceUuid, kOtherInterface, 16), 0);
    EXPECT_EQ(sent[0].interfaceVersion, kPnioInterfaceVersion);
    EXPECT_EQ(sent[1].type, kResponse) << "the endpoint mapper's own call is answered";
    EXPECT_EQ(std::memcmp(sent[1].object, kUuidNil, 16), 0);
    EXPECT_EQ(sent[1].opnum, kOpnumEptLookup);
    ASSERT_EQ(w.h.stack->m_nEventCount, events + 1);
    EXPECT_EQ(w.h.stack->m_aEventHistory[events].wCode, kEventRpcFaultSent);
}

// A response PDU is an answer to a client's call: a server activity never serves it (a Read Implicit
// of I&M0 sent as a response is not read), and one that no client call takes gets no fault either.
TEST(RpcAnswers, ResponsesReachOnlyAClientCall)
{
    static const uint8_t kOtherInterface[16] = {0x09, 0x00, 0xA0, 0xDE};
    struct Case {
        const char* name;
        uint16_t opnum;
        const uint8_t* interfaceUuid;
    } cases[] = {{"read implicit", kOpnumReadImplicit, kUuidPnioDeviceInterface},
                 {"read", 2, kUuidPnioDeviceInterface},
                 {"connect", 0, kUuidPnioDeviceInterface},
                 {"unknown interface", 2, kOtherInterface}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcWorld w;
        Pdu p;
        p.type = kResponse;
        p.flags = kFlagsResponse;
        p.opnum = c.opnum;
        p.interfaceUuid = c.interfaceUuid;
        p.body = ReadRequestBody();
        const uint32_t events = w.h.stack->m_nEventCount;
        EXPECT_TRUE(w.Feed(p).empty());
        Advance(w, 10000);
        EXPECT_TRUE(w.Collect().empty());
        for (CPnRpcActivity* a : {w.server, w.implicit, w.client}) {
            EXPECT_EQ(a->IsBusy(nullptr), 0u);
            EXPECT_TRUE(PnIsNilUuid(a->m_abActivityUuid));
        }
        EXPECT_EQ(w.h.stack->m_nEventCount, events);
    }
    // The same read as a request is served.
    RpcWorld w;
    Pdu p;
    p.opnum = kOpnumReadImplicit;
    p.body = ReadRequestBody();
    w.Feed(p);
    EXPECT_EQ(std::memcmp(w.implicit->m_abActivityUuid, kPeerActivity, 16), 0);
}

// Cancel: with a held call a cancel_ack carrying the cancel's version and id; without, a reject.
TEST(RpcAnswers, Cancel)
{
    RpcWorld w;
    CompleteRequest(w);
    Pdu cancel;
    cancel.type = kCancel;
    cancel.opnum = 2;
    cancel.sequence = 9;
    cancel.body = Bytes(8, 0);
    StoreLe32(&cancel.body[4], 5);
    auto sent = w.Feed(cancel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kCancelAck);
    EXPECT_EQ(sent[0].body, (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 0}));
    EXPECT_EQ(sent[0].sequence, 9u);
    w.server->SendResponse(0, 1);
    w.Collect();
    cancel.sequence = 10;
    sent = w.Feed(cancel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kReject);
    EXPECT_EQ(sent[0].Status(), kRpcStatusCancelWithoutCall);
}

// An implicit read goes to the implicit-read activity at the end of the list, not to the CM server
// whose UUIDs and port it shares.
TEST(RpcAnswers, ImplicitReadTakesItsOwnActivity)
{
    RpcWorld w;
    Pdu p;
    p.opnum = kOpnumReadImplicit;
    p.body = ReadRequestBody();
    w.Feed(p);
    EXPECT_EQ(0, std::memcmp(w.implicit->m_abActivityUuid, kPeerActivity, 16));
    EXPECT_TRUE(PnIsNilUuid(w.server->m_abActivityUuid));
}

// --- endpoint mapper ---

Pdu Lookup(uint32_t sequence, const uint8_t* handle, const uint8_t* interfaceUuid, uint32_t inquiry = 0)
{
    static const uint8_t kLookupActivity[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
    Pdu p;
    p.opnum = kOpnumEptLookup;
    p.interfaceUuid = kUuidEpmInterface;
    p.interfaceVersion = kEpmInterfaceVersion;
    p.object = kUuidNil;
    p.activity = kLookupActivity;
    p.sequence = sequence;
    p.body = Bytes(76, 0);
    StoreLe32(&p.body[0], inquiry);
    StoreLe32(&p.body[4], 1);   // object pointer, nil object
    StoreLe32(&p.body[24], 2);  // interface pointer
    if (interfaceUuid) std::memcpy(&p.body[28], interfaceUuid, 16);
    StoreLe16(&p.body[44], 1);
    StoreLe32(&p.body[48], 1);  // version option
    if (handle) std::memcpy(&p.body[56], handle, 16);
    StoreLe32(&p.body[72], 1);
    return p;
}

// A client enumerating with the handles it gets back sees the endpoint mapper's own entry, the PNIO
// entry, then "no more entries"; a lookup of another inquiry type gets no answer and does not keep
// the endpoint mapper from the next one. tshark dissects every answer.
TEST(RpcEndpointMapper, LookupSequenceAsTsharkReadsIt)
{
    RpcWorld w;
    auto first = w.Feed(Lookup(1, nullptr, nullptr));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].type, kResponse);
    EXPECT_EQ(first[0].interfaceVersion, kEpmInterfaceVersion);
    ASSERT_EQ(first[0].body.size(), 140u + 76u);
    EXPECT_TRUE(PnIsNilUuid(&first[0].body[36])) << "own entry: nil object";
    const uint32_t floor1Uuid = 136 + 2 + 2 + 1;  // floor count, left-hand length, protocol
    EXPECT_EQ(0, std::memcmp(&first[0].body[floor1Uuid], kUuidEpmInterface, 16));
    const Bytes handle(first[0].body.begin() + 4, first[0].body.begin() + 20);
    EXPECT_FALSE(PnIsNilUuid(handle.data()));
    EXPECT_EQ(handle[7] & 0xF0, 0x10) << "time-based UUID";

    auto second = w.Feed(Lookup(2, handle.data(), nullptr));
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].body.size(), 140u + 76u);
    EXPECT_EQ(0, std::memcmp(&second[0].body[36], kObjectUuid, 16));
    EXPECT_EQ(0, std::memcmp(&second[0].body[floor1Uuid], kUuidPnioDeviceInterface, 16));
    const Bytes annotation(second[0].body.begin() + 64, second[0].body.begin() + 128);
    const std::string text(annotation.begin(), annotation.end() - 1);
    // Device type at 0, order id at 26, hardware revision at 47, software revision at 53.
    std::string want(63, ' ');
    want.replace(0, 7, "KLV-DEV");
    want.replace(26, 19, "6ES7 000-0AA00-0AA0");
    want.replace(47, 5, "    3");
    want.replace(53, 10, "V  2  1  7");
    EXPECT_EQ(text, want);
    EXPECT_EQ(annotation.back(), 0);

    auto third = w.Feed(Lookup(3, second[0].body.data() + 4, nullptr));
    ASSERT_EQ(third.size(), 1u);
    ASSERT_EQ(third[0].body.size(), 40u);
    EXPECT_EQ(LoadLe32(&third[0].body[36]), kRpcStatusEptNotRegistered);

    EXPECT_TRUE(w.Feed(Lookup(4, nullptr, nullptr, 1)).empty()) << "inquiry type 1: no answer";
    auto again = w.Feed(Lookup(5, nullptr, kUuidPnioDeviceInterface));
    ASSERT_EQ(again.size(), 1u) << "the endpoint mapper is free again";
    EXPECT_EQ(0, std::memcmp(&again[0].body[36], kObjectUuid, 16)) << "asked for PNIO: the PNIO entry";

    Pdu free = Lookup(6, handle.data(), nullptr);
    free.opnum = kOpnumEptLookupHandleFree;
    free.body.resize(20);
    auto freed = w.Feed(free);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].body, Bytes(24, 0));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string path = ::testing::TempDir() + "/rpc_epm_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, w.wire);
    EXPECT_EQ(std::system((PcapLint() + " " + path + " >/dev/null").c_str()), 0) << path;
    const auto entries = RunLines("tshark -r " + path +
                                  " -Y 'dcerpc.pkt_type == 2 && epm.num_ents > 0' -T fields -e epm.proto.udp_port "
                                  "-e epm.proto.ip -e epm.object -e epm.uuid 2>/dev/null");
    const std::string ndr = ",8a885d04-1ceb-11c9-9fe8-08002b104860";
    const std::string pnio =
        "49153\t192.168.10.10\tdea00000-6c97-11d1-8271-000101010042\tdea00001-6c97-11d1-8271-00a02442df7d";
    EXPECT_EQ(
        entries,
        (std::vector<std::string>{
            "49153\t192.168.10.10\t00000000-0000-0000-0000-000000000000\te1af8308-5d1f-11c9-91a4-08002b14a0fa" + ndr,
            pnio + ndr,
            pnio + ndr,
        }));
    const auto rc = RunLines("tshark -r " + path +
                             " -Y 'dcerpc.pkt_type == 2 && epm.num_ents == 0' -T fields -e epm.rc "
                             "2>/dev/null");
    EXPECT_EQ(rc, (std::vector<std::string>{"0x16c9a0d6"}));
    if (!HasFailure()) std::filesystem::remove(path);
}

// ept_lookup with NDR null pointers for the object and the interface: a null pointer has no referent,
// so the later fields move up. A null interface asks for any and is answered as a nil one.
Pdu LookupWithPointers(uint32_t sequence, const uint8_t* object, const uint8_t* interfaceUuid, size_t cut = 0)
{
    Pdu p = Lookup(sequence, nullptr, nullptr);
    Bytes b(4, 0);  // inquiry type 0
    auto le32 = [&b](uint32_t v) {
        b.resize(b.size() + 4);
        StoreLe32(&b[b.size() - 4], v);
    };
    le32(object ? 1 : 0);
    if (object) b.insert(b.end(), object, object + 16);
    le32(interfaceUuid ? 2 : 0);
    if (interfaceUuid) {
        b.insert(b.end(), interfaceUuid, interfaceUuid + 16);
        b.insert(b.end(), {1, 0, 0, 0});  // major 1, minor 0
    }
    le32(1);                   // version option
    b.insert(b.end(), 20, 0);  // entry handle: attributes and nil UUID
    le32(1);                   // maximum entries
    b.resize(b.size() - cut);
    p.body = b;
    return p;
}

TEST(RpcEndpointMapper, LookupWithNullPointersIsAnswered)
{
    RpcWorld w;
    struct Case {
        const char* name;
        const uint8_t* object;
        const uint8_t* interfaceUuid;
        bool pnio;  // the PNIO entry (else the endpoint mapper's own)
    };
    const Case cases[] = {
        {"both null", nullptr, nullptr, false},
        {"object null, PNIO interface", nullptr, kUuidPnioDeviceInterface, true},
        {"object given, interface null", kObjectUuid, nullptr, false},
        {"both given", kObjectUuid, kUuidPnioDeviceInterface, true},
    };
    uint32_t sequence = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pdu p = LookupWithPointers(sequence++, c.object, c.interfaceUuid);
        EXPECT_EQ(p.body.size(), 40u + (c.object ? 16 : 0) + (c.interfaceUuid ? 20 : 0));
        const auto sent = w.Feed(p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, kResponse);
        ASSERT_EQ(sent[0].body.size(), 140u + 76u);
        EXPECT_EQ(LoadLe32(&sent[0].body[20]), 1u) << "one entry";
        if (c.pnio)
            EXPECT_EQ(0, std::memcmp(&sent[0].body[36], kObjectUuid, 16));
        else
            EXPECT_TRUE(PnIsNilUuid(&sent[0].body[36]));
    }
    const std::vector<Bytes> dissected = w.wire;  // tshark reads every lookup and answer above
    // Cut short in the entry handle: no answer, and the endpoint mapper is free for the next lookup.
    EXPECT_TRUE(w.Feed(LookupWithPointers(sequence++, nullptr, nullptr, 12)).empty());
    EXPECT_EQ(w.Feed(LookupWithPointers(sequence++, nullptr, nullptr)).size(), 1u);

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string path = ::testing::TempDir() + "/rpc_epm_null_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, dissected);
    EXPECT_EQ(std::system((PcapLint() + " " + path + " >/dev/null").c_str()), 0) << path;
    if (!HasFailure()) std::filesystem::remove(path);
}

// --- byte order ---

// A big-endian Control request as scapy's codecs build it reaches the CM with its NDR header in
// little-endian order and its blocks as sent.
TEST(RpcByteOrder, BigEndianRequestFromScapy)
{
    const auto ref = testref::RunReference("cm/rpc_peer.py control-be");
    if (ref.empty()) KOLVARIS_TOOL_MISSING() << "scapy not available";
    ASSERT_EQ(ref.size(), 3u);
    const Bytes payload = testref::FromHex(ref[0]);
    uint32_t ndr[5];
    ASSERT_EQ(std::sscanf(ref[1].c_str(), "%u %u %u %u %u", &ndr[0], &ndr[1], &ndr[2], &ndr[3], &ndr[4]), 5);
    const Bytes block = testref::FromHex(ref[2]);

    RpcWorld w;
    w.Feed(UdpFrame(StationMac(0), StationIp(0), kPeerPort, kWellKnownPort, payload));
    ASSERT_EQ(w.server->IsBusy(nullptr), 1u);
    int16_t opnum = -1;
    w.server->IsBusy(&opnum);
    EXPECT_EQ(opnum, 4);
    const uint8_t* body = w.Body(w.server);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(LoadLe32(body + 4 * i), ndr[i]) << i;
    EXPECT_EQ(0, std::memcmp(body + kNdrHeaderSize, block.data(), block.size()));
    // The answer speaks little-endian and names the call as the peer did.
    w.server->SendResponse(0, 1);
    const auto sent = w.Collect();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sequence, 3u);
    EXPECT_EQ(sent[0].activity[0], 0xA4);
    EXPECT_EQ(sent[0].frame[42 + kDrep], kDrepLittleEndian);
}

// A fragmented big-endian call: the NDR header of the joined body is converted once.
TEST(RpcByteOrder, BigEndianFragmentsAreConvertedOnce)
{
    RpcWorld w;
    Bytes body = PnioBody(2000);
    Bytes wire = body;
    for (uint32_t at = 0; at < kNdrHeaderSize; at += 4) StoreBe32(&wire[at], LoadLe32(&body[at]));
    auto fragments = Fragments(wire, 900);
    for (Pdu& p : fragments) p.bigEndian = true;
    for (size_t i = fragments.size(); i-- > 0;) w.Feed(fragments[i]);
    ASSERT_EQ(w.server->IsBusy(nullptr), 1u);
    EXPECT_EQ(0, std::memcmp(w.Body(w.server), body.data(), body.size()));
}

// The header conversion: fields of a big-endian header to host order, into a copy or in place; the
// RTA header conversion of the dispatch.
TEST(RpcByteOrder, HeaderConversions)
{
    Pdu p;
    p.bigEndian = true;
    p.opnum = 0x0102;
    p.sequence = 0x01020304;
    p.bootTime = 0x0A0B0C0D;
    p.fragment = 0x0506;
    p.serial = 0x0708;
    p.body = Bytes(3, 0);
    Bytes be = RpcPayload(p);
    p.bigEndian = false;
    Bytes le = RpcPayload(p);
    Bytes copy(kHeaderSize);
    const Bytes before = be;
    PnSwapRpcHeader(be.data(), copy.data());
    EXPECT_EQ(be, before);
    le[kDrep] = 0;
    EXPECT_EQ(copy, Bytes(le.begin(), le.begin() + kHeaderSize));
    PnSwapRpcHeader(be.data(), nullptr);
    EXPECT_EQ(Bytes(be.begin(), be.begin() + kHeaderSize), copy);
    // Little-endian headers stay as they are.
    le[kDrep] = kDrepLittleEndian;
    const Bytes same = le;
    PnSwapRpcHeader(le.data(), nullptr);
    EXPECT_EQ(le, same);

    uint8_t rta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    PnSwapRtaV2Header(rta);
    const uint8_t want[16] = {2, 1, 4, 3, 5, 6, 8, 7, 10, 9, 12, 11, 16, 15, 14, 13};
    EXPECT_EQ(0, std::memcmp(rta, want, 16));
}

// --- frame builder ---

// Untagged unless the stack keeps the tag; the IP identification counts; tshark verifies checksums.
TEST(RpcFrameBuilder, TagAndLengths)
{
    RpcWorld w;
    // A read response with its NDR header and no blocks, as the CM would answer.
    auto respond = [&]() {
        uint8_t* body = w.server->GetRxBuffer(0, 0);
        std::memset(body, 0, kNdrHeaderSize);
        StoreLe32(body + 8, 0x100);
        return w.server->SendResponse(kNdrHeaderSize, 1);
    };
    CompleteRequest(w);
    respond();
    auto plain = w.Collect();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].tagged);
    EXPECT_EQ(plain[0].frame.size(), 20u + 80u + 42u);
    EXPECT_EQ(0, std::memcmp(&plain[0].frame[6], StationMac(0).data(), 6));
    const uint16_t id = LoadBe16(&plain[0].frame[18]);

    w.h.stack->m_dwModeFlags |= kPnModeRpcKeepsVlanTag;
    CompleteRequest(w, 10);
    respond();
    auto tagged = w.Collect();
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_TRUE(tagged[0].tagged);
    EXPECT_EQ(tagged[0].frame.size(), 20u + 80u + 46u);
    EXPECT_EQ(LoadBe16(&tagged[0].frame[14]), 0x4000);
    EXPECT_EQ(LoadBe16(&tagged[0].frame[22]), uint16_t(id + 1));
    EXPECT_EQ(tagged[0].frame[26], 128);

    // A controller's device station speaks with the controller interface's address.
    CReceiveHarness c;
    c.Setup(kPnRoleController, 2, 1, false);
    Bytes frame(kFrameBody + 4, 0);
    EXPECT_EQ(c.Station(1)->BuildRpcIpUdpHeader(frame.data(), kHeaderSize, 0), 0u);
    ASSERT_EQ(c.Sent(0).size(), 1u);
    EXPECT_EQ(0, std::memcmp(&c.Sent(0)[0][6], StationMac(0).data(), 6));
    EXPECT_EQ(0, std::memcmp(&c.Sent(0)[0][26], StationIp(0).data(), 4));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string path = ::testing::TempDir() + "/rpc_frames_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, w.wire);
    EXPECT_EQ(std::system((PcapLint() + " " + path + " >/dev/null").c_str()), 0) << path;
    if (!HasFailure()) std::filesystem::remove(path);
}

}  // namespace

}  // namespace pn_rpc_activity_test
