// RSI transport: a device answering a controller over RSI frames from Connect to Release (frames
// checked field by field and by tshark), the endpoint engine's receive checks and fragment boundaries
// as tables, sequence numbers across the 15-bit wrap, the finders and the answers for frames no
// endpoint takes, the partner's ERR, timeouts, overflow buffers under allocation failure, and an
// initiator of a second stack driving the device's responders in process.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStackFrames.h"
#include "component/PnStationTransports.h"
#include "component/PnStationTypes.h"
#include "sim/MemoryView.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/cm/ConnectBuilder.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/PcapCheck.h"
#include "tests/support/RsiWire.h"
#include "tests/support/RsiWorld.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_rsi_endpoint_test {

namespace {

using namespace rxtest;
using namespace rsiwire;
using namespace pnrsi;
using rsiwire::Bytes;
using namespace rsiworld;

// The one answer of a request (an FRSP or ERR), after the ACK it asked for.
const Bytes* Answer(const std::vector<Bytes>& out)
{
    // Sent frames are scanned in order, and whatever is neither 0x26 (FRSP) nor 0x24 (ERR) is
    // skipped, so an ACK in front does not hide the answer. The returned pointer points into the
    // caller's vector: it dangles once that vector is reassigned, changed or destroyed.
    for (const Bytes& f : out)
        if (Sent(f).Type() == 0x26 || Sent(f).Type() == 0x24) return &f;
    // Null means that neither a response nor an error went out; an ACK may still have been sent.
    return nullptr;
}

// Each test gets a fresh device world, and every test doubles as a leak check: the count of live
// allocations taken before the world is built must be reached again once it is gone. Locals of a
// test body are already destroyed when TearDown runs, so they do not disturb the count.
class RsiDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the world is created, or the world's own allocations would be part of
        // the baseline and the comparison in TearDown could not balance.
        m_live = sim::LiveAllocations();
        w = std::make_unique<RsiDeviceWorld>();
    }
    void TearDown() override
    {
        // The world has to go first; whatever it still held would otherwise be counted as leaked.
        w.reset();
        EXPECT_EQ(sim::LiveAllocations(), m_live);
    }
    std::unique_ptr<RsiDeviceWorld> w;
    uint64_t m_live = 0;
};

TEST_F(RsiDeviceTest, ConnectBindsAFreeResponderAndIsAnsweredFromByteFour)
{
    // The Connect yields two frames in a fixed order: first the bare ACK, then the FRSP. Both are
    // addressed back with the reference the request named as its source, while their own source is
    // the reference of the responder that took the call.
    const std::vector<Bytes> out = w->Connect();
    ASSERT_EQ(out.size(), 2u);
    // The ACK asked for: addressed from the request, AddFlags echoed in their low bits.
    const Sent ack(out[0]);
    EXPECT_EQ(ack.Type(), 0x23);
    EXPECT_EQ(ack.AddFlags(), 0x02);
    EXPECT_EQ(ack.Dst(), kPeerRef);
    EXPECT_EQ(ack.Src(), 0x1000) << "the first responder is kept for frames nobody takes";
    EXPECT_EQ(ack.SendSeq(), 0xFFFE);
    EXPECT_EQ(ack.AckSeq(), 10);
    EXPECT_EQ(out[0].size(), kAckFrameSize);

    const Sent rsp(out[1]);
    ASSERT_EQ(rsp.Type(), 0x26);
    EXPECT_EQ(rsp.AddFlags(), 0x02);
    EXPECT_EQ(LoadBe16(&out[1][14]), 0x4000) << "priority 2, VLAN 0";
    EXPECT_EQ(rsp.SendSeq(), 10) << "the responder's first number is the request's";
    EXPECT_EQ(rsp.AckSeq(), 10);
    EXPECT_EQ(rsp.Word(), RsiWord(0, 0, 0));
    // Status, then ARBlockRes, two IOCRBlockRes and AlarmCRBlockRes with the endpoint's reference.
    const uint8_t* d = rsp.Data();
    EXPECT_EQ(LoadBe32(d), 0u);
    ASSERT_EQ(LoadBe16(d + 4), 0x8101);
    // Walks the blocks behind the four status bytes. A block is a 2-byte type, a 2-byte length and
    // as many bytes as the length says, so the step is 4 + length: a length of 60 moves on by 64.
    // The loop condition keeps the header read inside the data.
    uint32_t at = 4;
    std::vector<uint16_t> types;
    uint16_t alarmRef = 0;
    while (at + 4 <= rsp.DataLength()) {
        types.push_back(LoadBe16(d + at));
        // In the AlarmCRBlockRes the local alarm reference lies 8 bytes in: 2 type, 2 length, 2
        // version, 2 AlarmCRType. It has to equal the source reference of the responder, 0x1000.
        if (types.back() == 0x8103) alarmRef = LoadBe16(d + at + 8);
        at += 4 + LoadBe16(d + at + 2);
    }
    // Ending exactly on the data length shows that no block overruns the PDU and that no stray
    // bytes follow the last one.
    EXPECT_EQ(at, rsp.DataLength());
    EXPECT_EQ(types, (std::vector<uint16_t>{0x8101, 0x8102, 0x8102, 0x8103}));
    EXPECT_EQ(alarmRef, 0x1000);

    ArEntry& ar = w->Ar();
    EXPECT_EQ(ar.m_nARStatus, kArStatusConnected);
    EXPECT_TRUE(ar.m_dwFlags & kArFlagRsi);
    EXPECT_EQ(ar.m_wTransportRef, 0x1000);
    // Responder 1 carries reference 0x1000 and responder 2 carries 0x1001; index 0 is the one kept
    // back. State 1 is a responder bound to a partner and ready for its next request.
    CPnRsiResponder* r = w->Responder(1);
    EXPECT_EQ(r->m_nState, 1);
    EXPECT_TRUE(r->HasArUuid(cmtest::kArUuid));
    EXPECT_EQ(r->m_wRemoteRef, kPeerRef);
    EXPECT_TRUE(w->Responder(2)->IsFree());

    // tshark reads the request and both answers as RSI.
    std::vector<Bytes> frames = {Frame(StationMac(0).data(), kPeerMac.data(), Pdu{})};
    frames.insert(frames.end(), out.begin(), out.end());
    const int rc = pcapcheck::LintFrames(::testing::TempDir() + "rsi_connect_" + std::to_string(getpid()) + ".pcap", out);
    if (rc == -1) KOLVARIS_TOOL_MISSING() << "no tshark";
    EXPECT_EQ(rc, 0);
}

// Runs one AR through its whole life over a single responder. Each step depends on the AR status
// the previous one left behind: Connected, ReadyDue after the end of parameterisation, ReadySent
// after the notification, DataExchange after the read, and 0 after the release. The order of the
// requests can therefore not be changed.
TEST_F(RsiDeviceTest, ParameterEndNotificationE041ReadAndRelease)
{
    w->Connect();
    ArEntry& ar = w->Ar();
    // Operation 9 ends the parameterisation: answered, then the IO data are activated.
    const Bytes write = RecordHeader(0x0008, cmtest::kArUuid, 0, 1, 0xE040, 0);
    const Bytes* answer = nullptr;
    // The four bytes in front are the big-endian allocation length, 0x0000FC00 = 64,512. It
    // includes the 4 status bytes of the answer, which leaves 64,508 for blocks.
    std::vector<Bytes> out = w->Request(9, Concat({0, 0, 0xFC, 0x00}, write), 0x1000);
    answer = Answer(out);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Sent(*answer).Type(), 0x26);
    // The type of a response block is that of the request with the top bit set: 0x0008 becomes
    // 0x8008 here, and 0x0114 becomes 0x8114 at the release.
    EXPECT_EQ(LoadBe16(Sent(*answer).Data() + 4), 0x8008);
    EXPECT_EQ(ar.m_nARStatus, kArStatusReadyDue);

    // About 200 ms later the responder's ACK with notification takes ApplicationReady's place.
    std::vector<Bytes> notes;
    // Runs one cycle at a time and stops at the first cycle that sends an ACK. The bound of 400 is
    // twice the expected wait, so a missing notification fails the size check below instead of
    // hanging the test.
    for (int ms = 0; ms < 400 && notes.empty(); ++ms) {
        w->Cycle();
        for (const Bytes& f : w->Out())
            if (Sent(f).Type() == 0x23) notes.push_back(f);
    }
    ASSERT_EQ(notes.size(), 1u);
    // 0x42 is the notification bit 0x40 on top of the 0x02 that plain ACKs carry here as well.
    EXPECT_EQ(Sent(notes[0]).AddFlags(), 0x42);
    EXPECT_EQ(Sent(notes[0]).Src(), 0x1000);
    EXPECT_EQ(Sent(notes[0]).Dst(), kPeerRef);
    EXPECT_EQ(ar.m_nARStatus, kArStatusReadySent);

    // The controller's read of 0xE041 (operation 7) puts the AR into data exchange.
    const Bytes read = RecordHeader(0x0009, cmtest::kArUuid, 0, 1, 0xE041, 4096);
    // The answer to this read is what moves the AR on; until then it stays in ReadySent.
    out = w->Request(7, Concat({0, 0, 0xFC, 0x00}, read), 0x1000);
    ASSERT_NE(Answer(out), nullptr);
    EXPECT_EQ(ar.m_nARStatus, kArStatusDataExchange);

    // Release: answered 0x8114, the AR ends and the responder is free again.
    out = w->Request(1, Concat({0, 0, 0xFC, 0x00}, ControlBlock(0x0114, 0x0005, kControlCommandRelease)), 0x1000);
    answer = Answer(out);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(Sent(*answer).Type(), 0x26);
    EXPECT_EQ(LoadBe32(Sent(*answer).Data()), 0u);
    EXPECT_EQ(LoadBe16(Sent(*answer).Data() + 4), 0x8114);
    EXPECT_EQ(ar.m_nARStatus, 0);
    EXPECT_TRUE(w->Responder(1)->IsFree());

    // The process id in the file name keeps test processes running side by side from overwriting
    // each other's capture. A result of -1 means tshark is not installed; the check is then left
    // out and does not fail the test.
    const int rc = pcapcheck::LintFrames(::testing::TempDir() + "rsi_lifecycle_" + std::to_string(getpid()) + ".pcap", w->all);
    if (rc != -1) {
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(RsiDeviceTest, RepeatedRequestIsAcknowledgedAgainAndServedOnce)
{
    w->Connect();
    ASSERT_EQ(w->Ar().m_nARStatus, kArStatusConnected);
    // The same Connect again, as if our ACK had been lost: only the ACK comes back.
    w->nextSeq = 10;
    w->callSeq = 0;
    const std::vector<Bytes> out = w->Connect();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Sent(out[0]).Type(), 0x23);
    EXPECT_EQ(Sent(out[0]).AckSeq(), 10);
    EXPECT_EQ(w->Ar().m_nARStatus, kArStatusConnected) << "a second run would end the AR as ARUUID in use";
    // The repeat is counted on the responder already bound, and the second responder stays free: a
    // repeated Connect must not bind another one.
    EXPECT_EQ(w->Responder(1)->m_nRepeats, 1u);
    EXPECT_TRUE(w->Responder(2)->IsFree());
}

// WriteMultiple above 1,432 bytes: the request in fragments of 1,428 with an ACK for each, the answer
// fragmented as well and sent on as the partner acknowledges.
TEST_F(RsiDeviceTest, FragmentedWriteMultipleBothWays)
{
    w->Connect();
    const uint32_t records = 24;
    // The outer header is 64 bytes and each of the 24 records adds a 64-byte header and 4 data
    // bytes. With the allocation length the message has 4 + 64 + 24 × 68 = 1,700 bytes and goes
    // out as fragments of 1,428 and 272.
    Bytes body = RecordHeader(0x0008, cmtest::kArUuid, 0, 0, 0xE040, records * 68);
    for (uint32_t i = 0; i < records; ++i)
        body = Concat(Concat(body, RecordHeader(0x0008, cmtest::kArUuid, 0, 1, 0xE040, 4)), Bytes(4, 0xAB));
    const Bytes message = Concat({0, 0, 0xFC, 0x00}, body);
    ASSERT_GT(message.size(), kSinglePduData);
    uint32_t offset = 0;
    uint16_t seq = w->nextSeq;
    std::vector<Bytes> acks;
    while (offset < message.size()) {
        // The limit tested is 1,432 but a fragment carries 1,428. A rest of up to 1,432 bytes goes
        // out as one last PDU; a longer one is cut at 1,428.
        const uint32_t n = offset + kSinglePduData < message.size() ? kFragmentData : uint32_t(message.size() - offset);
        Pdu p;
        p.dst = 0x1000;
        p.src = kPeerRef;
        p.sendSeq = seq;
        // The acknowledge number and the call number stay the same for all fragments of the
        // request; the send number and the offset are what move on.
        p.ackSeq = w->lastAnswerSeq;
        p.callSeq = w->callSeq;
        p.opnum = 3;
        p.offset = offset;
        p.addFlags = offset + n < message.size() ? kAddMore : kAddLast;
        p.data.assign(message.begin() + offset, message.begin() + offset + n);
        w->Send(p);
        w->Cycle();
        offset += n;
        // The cycle that completes the request sends the first fragment of the answer too. It
        // lands in the same list behind the ACKs, which is why the last entry is read as the
        // answer below.
        for (const Bytes& f : w->Out()) {
            if (Sent(f).Type() == 0x23) {
                EXPECT_EQ(Sent(f).AckSeq(), seq);
                acks.push_back(f);
            } else {
                acks.push_back(f);
            }
        }
        // A request takes a new number for each fragment, in contrast to a response.
        seq = SeqAdd(seq, 1);
    }
    ASSERT_GE(acks.size(), 2u);
    EXPECT_EQ(Sent(acks[0]).Type(), 0x23);
    // The answer: 64 + 24 × 64 bytes behind the status, first fragment 1,428 bytes asking for an ACK.
    const Bytes& first = acks.back();
    ASSERT_EQ(Sent(first).Type(), 0x26);
    EXPECT_EQ(Sent(first).AddFlags(), kAddMore);
    EXPECT_EQ(Sent(first).DataLength(), kFragmentData);
    EXPECT_EQ(RsiOffset(Sent(first).Word()), 0u);
    Bytes answer(Sent(first).Data(), Sent(first).Data() + kFragmentData);
    // An acknowledgement swaps the two numbers of the frame it answers: its AckSeq is the
    // fragment's SendSeq and its SendSeq is the fragment's AckSeq. The responder holds the next
    // fragment until this arrives.
    Pdu ack;
    ack.type = 0x23;
    ack.dst = 0x1000;
    ack.src = kPeerRef;
    ack.sendSeq = Sent(first).AckSeq();
    ack.ackSeq = Sent(first).SendSeq();
    w->Send(ack);
    w->Cycle();
    const std::vector<Bytes> rest = w->Out();
    // What remains of the 1,604 bytes of answer is 1,604 - 1,428 = 176, so one more PDU is enough.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(Sent(rest[0]).AddFlags(), kAddLast);
    EXPECT_EQ(RsiOffset(Sent(rest[0]).Word()), kFragmentData);
    EXPECT_EQ(Sent(rest[0]).SendSeq(), Sent(first).SendSeq()) << "a response keeps its number for all fragments";
    answer.insert(answer.end(), Sent(rest[0]).Data(), Sent(rest[0]).Data() + Sent(rest[0]).DataLength());
    w->Cycle();
    // Has to be an ASSERT: the loop below reads block headers up to offset 4 + 64 × 24 and would
    // run past the end of a shorter answer.
    ASSERT_EQ(answer.size(), 4u + 64u + records * 64u);
    EXPECT_EQ(LoadBe32(&answer[0]), 0u);
    // The bound is inclusive because there are 25 response headers: one for the WriteMultiple
    // itself and one for each of its 24 records.
    for (uint32_t i = 0; i <= records; ++i) EXPECT_EQ(LoadBe16(&answer[4 + 64 * i]), 0x8008) << i;
    EXPECT_EQ(w->Responder(1)->m_nState, 1);
    const int rc = pcapcheck::LintFrames(::testing::TempDir() + "rsi_fragments_" + std::to_string(getpid()) + ".pcap", w->all);
    if (rc != -1) {
        EXPECT_EQ(rc, 0);
    }
}

// Frames that no responder takes are answered CF 81 50 03 by the first responder; a connectionless read
// to any reference is served by a free responder that is free again afterwards.
TEST_F(RsiDeviceTest, FindersAndTheAnswerForFramesNobodyTakes)
{
    w->Connect();
    struct Case {
        const char* name;
        uint16_t dst;
        Mac from;
        uint8_t type;
        bool answered5003;
    } cases[] = {
        {"unknown reference (the classifier drops it)", 0x1005, kPeerMac, 0x25, false},
        {"the bound responder's reference from another MAC", 0x1000, Mac{0x02, 0, 0, 0, 0, 0x55}, 0x25, false},
        {"a free responder's reference", 0x1001, kPeerMac, 0x23, true},
        {"a Connect while no responder is free", kNoEndpoint, kPeerMac, 0x25, true},
        {"an ERR is not answered", kNoEndpoint, kPeerMac, 0x24, false},
    };
    for (const Case& c : cases) {
        // The last free responder is busy with another partner.
        w->Responder(2)->m_nState = c.dst == kNoEndpoint ? 1 : 0;
        Pdu p;
        p.dst = c.dst;
        p.type = c.type;
        // Two different numbers make the swap in the reply visible: the ERR must send 66 and
        // acknowledge 77.
        p.sendSeq = 77;
        p.ackSeq = 66;
        p.opnum = 2;
        p.status = 0xCF81FD11;
        p.data = Bytes(8, 0);
        w->Send(p, c.from);
        w->Cycle();
        const std::vector<Bytes> out = w->Out();
        // Exactly one frame or none: a frame nobody takes does not get an ACK in addition to its
        // ERR.
        ASSERT_EQ(out.size(), c.answered5003 ? 1u : 0u) << c.name;
        if (!c.answered5003) continue;
        const Sent e(out[0]);
        EXPECT_EQ(e.Type(), 0x24) << c.name;
        EXPECT_EQ(e.Status(), 0xCF815003u) << c.name;
        // The source is the reserved reference 0x7FFF and not that of a bound responder, so the
        // partner cannot mistake the ERR for one on its running AR.
        EXPECT_EQ(e.Src(), 0x7FFF) << c.name;
        EXPECT_EQ(e.Dst(), kPeerRef) << c.name;
        EXPECT_EQ(e.SendSeq(), 66) << c.name;
        EXPECT_EQ(e.AckSeq(), 77) << c.name;
        EXPECT_EQ(std::memcmp(&out[0][0], c.from.data(), 6), 0) << c.name;
    }
    EXPECT_EQ(w->Ar().m_nARStatus, kArStatusConnected) << "a foreign MAC's ERR must not end the AR";

    // Responder 1 belongs to the AR, so responder 2 must be released here for the connectionless
    // read to find a free one.
    w->Responder(2)->m_nState = 0;
    // Connectionless implicit read of I&M0 (opnum 5) to a reference nobody has.
    const Bytes read = RecordHeader(0x0009, nullptr, 0, 1, 0xAFF0, 1024);
    const std::vector<Bytes> out =
        w->Request(kOpReadImplicit, Concat(TargetHeader(4096, kVendor, kDevice, w->cm->m_wInstance, 1), read), 0x2222);
    const Bytes* answer = Answer(out);
    ASSERT_NE(answer, nullptr);
    // The reference 0x2222 in the request plays no part in the choice; the reply names the
    // responder that served it, 0x1001.
    EXPECT_EQ(Sent(*answer).Src(), 0x1001);
    ASSERT_EQ(Sent(*answer).Type(), 0x26) << std::hex << Sent(*answer).Status();
    EXPECT_EQ(LoadBe16(Sent(*answer).Data() + 4), 0x8009) << "the answer starts at byte 4";
    EXPECT_TRUE(w->Responder(2)->IsFree());
}

TEST_F(RsiDeviceTest, PartnerErrEndsTheArWithTheResponderAnswer)
{
    w->Connect();
    Pdu err;
    err.type = 0x24;
    err.dst = 0x1000;
    err.src = kPeerRef;
    err.sendSeq = 20;
    err.status = 0xCF81FD11;
    w->Send(err);
    w->Cycle();
    const std::vector<Bytes> out = w->Out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Sent(out[0]).Type(), 0x24);
    // The partner's status is not echoed: it sent CF 81 FD 11 and gets CF 81 FD 0D back. The same
    // call ends the AR and frees its responder.
    EXPECT_EQ(Sent(out[0]).Status(), 0xCF81FD0Du);
    EXPECT_EQ(w->Ar().m_nARStatus, 0);
    EXPECT_TRUE(w->Responder(1)->IsFree());
}

// A new NameOfStation ends an AR over RSI: its partner gets an RSI ERR with CF 81 FD 1F on the AR's
// responder, and the AR and the responder are free again.
TEST_F(RsiDeviceTest, NewNameEndsTheArWithAnRsiErr)
{
    class CAcceptingRegistry : public CPnStationHost {
    public:
        // Returning 0 reports the write as successful, so the name change is not refused for want
        // of a host that stores it.
        QvResult WriteRegistryParameter(uint32_t, const void*, uint32_t) override { return 0; }
    } registry;
    w->station->SetOwner(&registry);
    w->Connect();
    // Discards frames still waiting from the Connect, so an ERR found later can only stem from the
    // name change.
    w->Out();
    ASSERT_NE(w->Ar().m_nARStatus, 0);
    ASSERT_EQ(w->station->SetNameOfStation("device-2", 8, 0, 0x1F), 0u);
    // No cycle runs between the name change and this line, so the ERR must be sent from within
    // SetNameOfStation itself.
    const std::vector<Bytes> out = w->Out();
    const Bytes* err = nullptr;
    for (const Bytes& f : out)
        if (Sent(f).Type() == 0x24) err = &f;
    ASSERT_NE(err, nullptr);
    // The last byte of the status is the 0x1F that was handed to SetNameOfStation as its last
    // argument.
    EXPECT_EQ(Sent(*err).Status(), 0xCF81FD1Fu);
    EXPECT_EQ(Sent(*err).Src(), 0x1000);
    EXPECT_EQ(Sent(*err).Dst(), kPeerRef);
    EXPECT_EQ(w->Ar().m_nARStatus, 0);
    // The registry is a local of this test while the station lives on until TearDown; the pointer
    // must be withdrawn before the local goes out of scope.
    w->station->SetOwner(nullptr);
}

TEST_F(RsiDeviceTest, PartnerErrWithoutArResetsTheResponder)
{
    // A responder bound by a request's first fragment, no AR behind it.
    Pdu p;
    // Bit 0x20 says that more fragments follow; without bit 0x10 no ACK is asked for. The
    // responder is bound and waits in state 2 for the rest.
    p.addFlags = 0x22;
    p.data = Bytes(100, 1);
    w->Send(p);
    w->Cycle();
    ASSERT_EQ(w->Responder(1)->m_nState, 2);
    Pdu err;
    err.type = 0x24;
    err.dst = 0x1000;
    err.src = kPeerRef;
    err.status = 0xCF81FD02;
    w->Send(err);
    w->Cycle();
    const std::vector<Bytes> out = w->Out();
    ASSERT_EQ(out.size(), 1u);
    // Without an AR the status differs from the one an ended AR gives: DC 81 40 05 instead of CF
    // 81 FD 0D.
    EXPECT_EQ(Sent(out[0]).Status(), 0xDC814005u);
    EXPECT_TRUE(w->Responder(1)->IsFree());
}

TEST_F(RsiDeviceTest, RequestThatStopsArrivingIsAnsweredTimeout)
{
    Pdu p;
    p.addFlags = 0x22;  // more follow
    p.data = Bytes(kFragmentData, 1);
    w->Send(p);
    // After 1,990 cycles of silence the responder still waits, and 20 more are enough to end it,
    // so the limit lies between 1,990 and 2,010 cycles after the fragment. The empty output also
    // shows that the fragment itself drew no ACK.
    w->Cycle(1990);
    ASSERT_TRUE(w->Out().empty());
    EXPECT_EQ(w->Responder(1)->m_nState, 2);
    w->Cycle(20);
    const std::vector<Bytes> out = w->Out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Sent(out[0]).Status(), 0xCF815001u);
    EXPECT_TRUE(w->Responder(1)->IsFree());
}

TEST_F(RsiDeviceTest, ConnectForAnotherDeviceIsNotAnsweredAndFreesTheResponder)
{
    cmtest::ConnectBuilder b;
    b.Make();
    // Only the device ID in the target header is wrong; vendor, instance and the Connect blocks
    // are the usual ones, so the ID alone decides the outcome.
    w->Request(kOpConnect, Concat(TargetHeader(64500, kVendor, 0x0999, w->cm->m_wInstance, 0), b.Blocks()),
               kNoEndpoint);
    w->Cycle();
    EXPECT_EQ(Answer(w->Out()), nullptr);
    EXPECT_EQ(w->Ar().m_nARStatus, 0);
    EXPECT_TRUE(w->Responder(1)->IsFree());
}

// A user record written to the host: the answer waits and goes out of the responder's buffer when the
// wait ends, after which the responder takes the next request.
TEST_F(RsiDeviceTest, HeldAnswerOfAHostRecordGoesOutWhenItsWaitEnds)
{
    w->Connect();
    const Bytes write = Concat(RecordHeader(0x0008, cmtest::kArUuid, 1, 1, 0x0100, 4), Bytes(4, 0x5A));
    std::vector<Bytes> out = w->Request(3, Concat({0, 0, 0xFC, 0x00}, write), 0x1000);
    ASSERT_EQ(Answer(out), nullptr) << "the write waits for the host";
    // State 3 is a request taken in full whose answer is still outstanding. The responder stays
    // there for as long as the write waits for the host.
    EXPECT_EQ(w->Responder(1)->m_nState, 3);
    const Bytes* answer = nullptr;
    // The vector is declared outside the loop because the answer found points into it. It must
    // stay untouched until the checks on that answer are done; the next request overwrites it.
    for (int ms = 0; ms < 20000 && !answer; ++ms) {
        w->Cycle();
        out = w->Out();
        answer = Answer(out);
    }
    ASSERT_NE(answer, nullptr) << "the held answer never went out";
    const Sent a(*answer);
    EXPECT_EQ(a.Src(), 0x1000);
    EXPECT_EQ(a.Dst(), kPeerRef);
    // Either outcome of the wait is accepted, a write response or an error with 0xDF in its top
    // byte. What counts is that a held answer leaves through the right responder to the right
    // partner.
    if (a.Type() == 0x26) {
        EXPECT_EQ(LoadBe16(a.Data() + 4), 0x8008);
    } else {
        EXPECT_EQ(a.Status() >> 24, 0xDFu) << "a write's error";
    }
    w->Cycle();
    EXPECT_EQ(w->Responder(1)->m_nState, 1);
    // A further read on the same responder shows that the delayed answer left nothing behind that
    // would block the next request.
    out = w->Request(2, Concat({0, 0, 0xFC, 0x00}, RecordHeader(0x0009, cmtest::kArUuid, 0, 1, 0xAFF0, 1024)), 0x1000);
    ASSERT_NE(Answer(out), nullptr);
    EXPECT_EQ(Sent(*Answer(out)).Type(), 0x26);
}

// A read answer longer than the allocation length is refused with DE 81 50 05 and the status alone:
// nothing longer than the initiator takes goes out; with room for it the whole record comes.
TEST_F(RsiDeviceTest, ReadBeyondTheAllocationLengthIsRefused)
{
    w->Connect();
    // The record length asked for here is 10, yet the full 60 bytes of the record are returned
    // below. What limits the answer is the allocation length, not this field.
    const Bytes read = RecordHeader(0x0009, cmtest::kArUuid, 0, 1, 0xAFF0, 10);
    std::vector<Bytes> out = w->Request(2, Concat({0, 0, 0, 80}, read), 0x1000);  // room for 76 bytes
    ASSERT_NE(Answer(out), nullptr);
    const Sent a(*Answer(out));
    EXPECT_NE(a.Type(), 0x26) << "no answer with data";
    EXPECT_EQ(a.Status(), 0xDE815005u);
    // The answer needs 4 status bytes, a 64-byte header and 60 bytes of record, together 128, so
    // this is the smallest allocation length that lets it through.
    out = w->Request(2, Concat({0, 0, 0, 128}, read), 0x1000);  // room for the 124 bytes
    ASSERT_NE(Answer(out), nullptr);
    const Sent b(*Answer(out));
    ASSERT_EQ(b.Type(), 0x26);
    EXPECT_EQ(LoadBe32(b.Data()), 0u);
    EXPECT_EQ(LoadBe16(b.Data() + 4), 0x8009);
    // The record length sits 36 bytes into the response header: 6 block header, 2 sequence number,
    // 16 ARUUID, 4 API, 2 slot, 2 subslot, 2 padding, 2 index.
    EXPECT_EQ(LoadBe32(b.Data() + 4 + 36), 60u);
}

// --- the engine on its own ---

class RsiEngineTest : public RsiDeviceTest {};

// A responder bound by a first fragment of 1,428 bytes, then the PDUs of the case, each as dispatched.
TEST_F(RsiEngineTest, HostileDataPdusAreDroppedOrTakenAsRepeats)
{
    // One PDU sent after the first fragment. A varPartLength of -1 marks a step whose length field
    // is not forged; other values go into the frame in place of the true length.
    struct Step {
        uint16_t seq;
        uint32_t offset;
        uint32_t data;
        int varPartLength;
        uint8_t addFlags;
    };
    // The expected counters cover the steps alone. The payload starts at the 1,428 bytes of the
    // first fragment and grows only by data accepted in order: 1,428 + 100 = 1,528. An offset of
    // 2,000 would leave a gap of 572 bytes and must change nothing.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t dropped, repeats, acks;
        bool complete;
        uint32_t payload;
    } cases[] = {
        {"in order", {{11, 1428, 100, -1, 0x02}}, 0, 0, 0, true, 1528},
        {"VarPartLen below 4", {{11, 1428, 0, 2, 0x02}}, 1, 0, 0, false, 1428},
        {"VarPartLen past the frame", {{11, 1428, 100, 900, 0x02}}, 1, 0, 0, false, 1428},
        {"offset past the bytes received", {{11, 2000, 100, -1, 0x02}}, 1, 0, 0, false, 1428},
        {"offset 16 MB", {{11, 0xFFFFF0, 100, -1, 0x02}}, 1, 0, 0, false, 1428},
        {"first fragment repeated", {{10, 0, 1428, -1, 0x32}}, 0, 1, 1, false, 1428},
        {"repeat after completion", {{11, 1428, 100, -1, 0x02}, {11, 1428, 100, -1, 0x12}}, 0, 1, 1, true, 1528},
    };
    for (const Case& c : cases) {
        // A responder of its own for each case, outside the station's list, so counters and
        // buffers start fresh and no cycle interferes.
        CPnRsiResponder r(w->station, 0x1000);
        Pdu first;
        first.addFlags = 0x22;
        first.data = Bytes(kFragmentData, 0x11);
        Bytes f = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), first));
        // Binding comes first: it takes the partner from the frame, which the receive checks then
        // compare against.
        r.BindPeer(f.data());
        ASSERT_TRUE(r.ReceiveRequestPdu(f.data(), uint32_t(f.size()), 0)) << c.name;
        // Clears what the first fragment caused, so that the frames counted below are answers to
        // the steps only. Steps with bit 0x10 in their flags ask for an ACK; a repeat is
        // acknowledged again but not stored again.
        w->h.Sent(0).clear();
        for (const Step& s : c.steps) {
            Pdu p;
            p.dst = 0x1000;
            p.sendSeq = s.seq;
            p.offset = s.offset;
            p.addFlags = s.addFlags;
            p.data = Bytes(s.data, 0x22);
            p.varPartLength = s.varPartLength;
            Bytes g = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), p));
            r.ReceiveRequestPdu(g.data(), uint32_t(g.size()), 0);
        }
        EXPECT_EQ(r.m_nDropped, c.dropped) << c.name;
        EXPECT_EQ(r.m_nRepeats, c.repeats) << c.name;
        EXPECT_EQ(w->h.Sent(0).size(), c.acks) << c.name;
        EXPECT_EQ((r.m_dwFlags & kFlagComplete) != 0, c.complete) << c.name;
        EXPECT_EQ(r.GetRxPayloadLength(), c.payload) << c.name;
        if (c.complete) {
            const uint8_t* m = r.GetRxBuffer(0, 0);
            // The byte values tell the two fragments apart: 0x11 fills the first 1,428 bytes and
            // 0x22 starts right behind them, so the fragments were joined without gap or overlap.
            EXPECT_EQ(m[0], 0x11);
            EXPECT_EQ(m[1428], 0x22);
        }
    }
}

// An initiator waiting for its response (send sequence 10): which PDUs it takes.
TEST_F(RsiEngineTest, ResponseAcceptance)
{
    // Each row changes one field against the accepted response, so a refusal can be traced to that
    // field. The acknowledge number has a window: 10 and 8 pass, 7 does not.
    struct Case {
        const char* name;
        uint8_t type;
        uint16_t ackSeq;
        uint8_t callSeq, opnum;
        uint32_t status;
        uint8_t addFlags;
        bool taken;
    } cases[] = {
        {"FRSP acknowledging our number", 0x26, 10, 0, 5, 0, 0x02, true},
        {"FRSP acknowledging two before", 0x26, 8, 0, 5, 0, 0x02, true},
        {"FRSP acknowledging three before", 0x26, 7, 0, 5, 0, 0x02, false},
        {"FRSP of another call", 0x26, 10, 1, 5, 0, 0x02, false},
        {"FRSP of another opnum", 0x26, 10, 0, 3, 0, 0x02, false},
        {"version 1", 0x16, 10, 0, 5, 0, 0x02, false},
        {"ERR with zero status", 0x24, 10, 0, 0, 0, 0x02, false},
        {"ERR no endpoint", 0x24, 10, 0, 0, 0xCF815003, 0x02, true},
        {"ERR refusing the call", 0x24, 10, 0, 0, 0xDE80B00A, 0x02, true},
        {"notification ACK", 0x23, 10, 0, 0, 0, 0x42, true},
        {"FREQ", 0x25, 10, 0, 5, 0, 0x02, false},
    };
    for (const Case& c : cases) {
        CPnRsiEndpoint e(w->station, 0x1000);
        // The partner's reference is not known yet, as before a first connect. It is learned from
        // the source field of the first PDU accepted, so it doubles below as proof that a PDU was
        // taken or ignored.
        e.SetPeer(kPeerMac.data(), kNoEndpoint, kPurposeArTraffic);
        ASSERT_EQ(e.SendRequest(kOpReadImplicit, 100), 0u);
        ASSERT_EQ(e.m_wSendSeq, 10) << "0xFFFF + 11 modulo 0x8000";
        ASSERT_EQ(e.m_byCallSeq, 0) << "after 7 comes 0";
        e.RunInitiator();
        // State 4 is the wait for a response with all of the request sent.
        ASSERT_EQ(e.m_nState, 4);
        Pdu p;
        p.type = c.type;
        p.dst = 0x1000;
        p.src = 0x3333;
        p.sendSeq = 500;
        p.ackSeq = c.ackSeq;
        p.callSeq = c.callSeq;
        p.opnum = c.opnum;
        p.status = c.status;
        p.addFlags = c.addFlags;
        p.data = Bytes(20, 0);
        Bytes f = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), p));
        EXPECT_EQ(e.ReceiveResponsePdu(f.data(), uint32_t(f.size())), c.taken) << c.name;
        EXPECT_EQ(e.HasRemoteRef(), c.taken) << c.name;
        if (c.type == 0x26 && c.taken) {
            EXPECT_TRUE(e.m_dwFlags & kFlagComplete) << c.name;
        }
        if (c.type == 0x23) {
            EXPECT_TRUE(e.m_dwFlags & kFlagNotified) << c.name;
        }
        if (c.type == 0x24 && c.taken) {
            // Taking an ERR does not change the state by itself; the PDU is recorded and the
            // endpoint still waits in state 4.
            EXPECT_EQ(e.m_nState, 4) << c.name;
            EXPECT_EQ(e.m_wLastRecvSeq, 500);
            // A transport status is only noted; the CM's refusal is the call's answer, its status alone.
            const bool answer = (c.status >> 24) != 0xCF;
            EXPECT_EQ((e.m_dwFlags & kFlagComplete) != 0, answer) << c.name;
            if (answer) {
                ASSERT_EQ(e.GetRxPayloadLength(), 4u);
                EXPECT_EQ(LoadBe32(e.GetRxBuffer(0, 0)), c.status);
            }
        }
    }
}

TEST_F(RsiEngineTest, SequenceNumbersAcrossTheWrap)
{
    CPnRsiEndpoint e(w->station, 0x1000);
    e.SetPeer(kPeerMac.data(), 0x3333, kPurposeArTraffic);
    e.RunInitiator();
    // State and number are set by hand to place the endpoint directly before the wrap: 0x7FFF + 1
    // = 0x8000, which is 0 in 15 bits.
    e.m_nState = 2;
    e.m_wSendSeq = 0x7FFF;
    ASSERT_EQ(e.SendRequest(2, 10), 0u);
    EXPECT_EQ(e.m_wSendSeq, 0) << "advanced modulo 0x8000";
    e.RunInitiator();
    // An FRSP acknowledging 0x7FFF (one before 0 across the wrap) is taken.
    Pdu p;
    p.type = 0x26;
    p.dst = 0x1000;
    p.src = 0x3333;
    p.ackSeq = 0x7FFF;
    // Call number and opnum match the pending call, so the acknowledge number across the wrap is
    // the only thing this PDU can fail on.
    p.callSeq = e.m_byCallSeq;
    p.opnum = 2;
    p.data = Bytes(8, 0);
    Bytes f = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), p));
    EXPECT_TRUE(e.ReceiveResponsePdu(f.data(), uint32_t(f.size())));

    // A responder at 0x7FFF answers its next request with 0.
    CPnRsiResponder r(w->station, 0x1001);
    Pdu q;
    q.sendSeq = 0x7FFE;
    Bytes g = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), q));
    r.BindPeer(g.data());
    // Puts the responder in the state of a request awaiting its answer; the number is set after
    // the binding so that the binding cannot replace it.
    r.m_nState = 3;
    r.m_wSendSeq = 0x7FFF;
    w->h.Sent(0).clear();
    EXPECT_EQ(r.SendResponse(8, 0, 1), 0u);
    ASSERT_EQ(w->h.Sent(0).size(), 1u);
    EXPECT_EQ(Sent(w->h.Sent(0)[0]).SendSeq(), 0);
    EXPECT_EQ(r.m_nState, 1);
}

// The fragments of messages of various sizes as an initiator sends them, each acknowledged.
TEST_F(RsiEngineTest, FragmentBoundaries)
{
    // The sizes sit on the edges of the cutting rule: 1,432 still fits one PDU, 1,433 is cut into
    // 1,428 + 5, and 2,861 into 1,428 + 1,428 + 5. For 70,000 it is 49 × 1,428 = 69,972 and a rest
    // of 28.
    struct Case {
        uint32_t length;
        uint32_t fragments;
        uint32_t last;
    } cases[] = {
        {1432, 1, 1432}, {1433, 2, 5}, {2856, 2, 1428}, {2861, 3, 5}, {64464, 46, 204}, {70000, 50, 28},
    };
    for (const Case& c : cases) {
        CPnRsiEndpoint e(w->station, 0x1000);
        e.SetPeer(kPeerMac.data(), 0x3333, kPurposeArTraffic);
        e.RunInitiator();
        // The size asked for includes room for the frame image ahead of the message. If the sum
        // exceeds the service buffer, an overflow buffer is allocated, which the last check of the
        // loop confirms.
        uint8_t* m = e.GetTxBuffer(kFrameImage + c.length, 0);
        ASSERT_NE(m, nullptr) << c.length;
        // The pattern does not line up with the fragment size, so a fragment put in the wrong
        // place shows: byte 0 is 0, while byte 1,428 is 1,428 × 7 + 5 = 10,001, which is 17 in
        // eight bits.
        for (uint32_t i = 0; i < c.length; ++i) m[i] = uint8_t(i * 7 + i / 251);
        Bytes want(m, m + c.length);
        w->h.Sent(0).clear();
        ASSERT_EQ(e.SendRequest(kOpConnect, c.length), 0u);
        Bytes got;
        std::vector<uint16_t> seqs;
        // The longest case needs 50 fragments; the bound of 100 ends the loop if the endpoint
        // never leaves state 3, in which it still has fragments to send.
        for (uint32_t guard = 0; guard < 100; ++guard) {
            // Works on a copy and empties the list first, so that frames sent while an ACK is
            // being handled are neither lost nor added to a vector under iteration.
            std::vector<Bytes> sent = w->h.Sent(0);
            w->h.Sent(0).clear();
            for (const Bytes& f : sent) {
                const Sent s(f);
                // The offset must equal the bytes collected so far, which rules out gaps, overlaps
                // and repeated fragments.
                EXPECT_EQ(RsiOffset(s.Word()), got.size());
                got.insert(got.end(), s.Data(), s.Data() + s.DataLength());
                seqs.push_back(s.SendSeq());
                if (s.AddFlags() == kAddMore) {
                    Pdu a;
                    a.type = 0x23;
                    a.dst = 0x1000;
                    a.src = 0x3333;
                    a.sendSeq = s.AckSeq();
                    a.ackSeq = s.SendSeq();
                    Bytes af = Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), a));
                    EXPECT_TRUE(e.ReceiveResponsePdu(af.data(), uint32_t(af.size())));
                } else {
                    EXPECT_EQ(s.AddFlags(), kAddLast);
                    EXPECT_EQ(s.DataLength(), c.last) << c.length;
                }
            }
            if (e.m_nState != 3) break;
            e.RunInitiator();
        }
        EXPECT_EQ(seqs.size(), c.fragments) << c.length;
        for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], SeqAdd(seqs[i - 1], 1));
        EXPECT_EQ(got, want) << c.length;
        EXPECT_EQ(e.m_nState, 4) << c.length;
        EXPECT_EQ(e.m_pTxOverflow != nullptr, c.length + kFrameImage > kServiceBufferSize) << c.length;
    }
}

// Every allocation of a message above 64,500 bytes may fail: nothing is stored, nothing leaks, and the
// message comes through once memory is there.
TEST_F(RsiEngineTest, OverflowBuffersUnderAllocationFailure)
{
    const uint32_t total = 70000;
    // The frames are built before any failure is armed: only the endpoint allocates while it is.
    std::vector<Bytes> frames;
    // The first fragment goes to no particular endpoint, as a Connect does, and the later ones to
    // the bound reference. Each fragment is filled with its own index, 0 to 49.
    for (uint32_t offset = 0, seq = 10; offset < total; ++seq) {
        const uint32_t n = offset + kSinglePduData < total ? kFragmentData : total - offset;
        Pdu p;
        p.dst = offset ? 0x1000 : kNoEndpoint;
        p.sendSeq = uint16_t(seq);
        p.offset = offset;
        p.addFlags = offset + n < total ? 0x22 : 0x02;
        p.data = Bytes(n, uint8_t(offset / kFragmentData));
        frames.push_back(Dispatched(Frame(StationMac(0).data(), kPeerMac.data(), p)));
        offset += n;
    }
    // Feeds all frames even when one is refused, and reports only whether the message was
    // completed. The single results do not matter, because after a failed allocation the remaining
    // frames are expected to be turned away.
    auto feed = [&](CPnRsiResponder& r) {
        r.BindPeer(frames[0].data());
        for (Bytes& f : frames) r.ReceiveRequestPdu(f.data(), uint32_t(f.size()), 0);
        return (r.m_dwFlags & kFlagComplete) != 0;
    };
    for (uint64_t n = 1; n <= 2; ++n) {
        CPnRsiResponder r(w->station, 0x1000);
        {
            // The failure is armed for this scope only, so it is lifted before the responder is
            // destroyed and before the next round begins.
            sim::CFailNthAllocation fail(n);
            const bool complete = feed(r);
            if (n == 1) {
                EXPECT_TRUE(fail.Fired());
                EXPECT_FALSE(complete);
                EXPECT_EQ(r.m_pRxOverflow, nullptr);
                // Without the overflow buffer the responder keeps what fitted into its service
                // buffer, whose usable part is smaller by the frame image, and never claims more.
                EXPECT_LE(r.GetRxPayloadLength(), kServiceBufferSize - kFrameImage);
            } else {
                // With the second allocation set to fail the message still completes, so the first
                // one is all it depends on.
                EXPECT_TRUE(complete);
            }
        }
    }
    CPnRsiResponder r(w->station, 0x1000);
    ASSERT_TRUE(feed(r));
    EXPECT_EQ(r.GetRxPayloadLength(), total);
    // The last byte belongs to fragment 69,999 / 1,428 = 49, so the tail of the message was stored
    // at its proper place in the overflow buffer.
    EXPECT_EQ(r.GetRxBuffer(0, 0)[total - 1], uint8_t((total - 1) / kFragmentData));
    // Reset gives the overflow buffer back at once and does not leave that to the destructor.
    r.Reset();
    EXPECT_EQ(r.m_pRxOverflow, nullptr);
}

// --- an initiator of a controller stack against the device's responders, in process ---

class CRecordingInitiator : public CPnRsiEndpoint {
public:
    using CPnRsiEndpoint::CPnRsiEndpoint;
    struct Response {
        uint8_t opnum;
        Bytes message;
    };
    std::vector<Response> responses;

protected:
    // Copies the message out, because the pointer refers to memory of the endpoint; the test looks
    // at the responses long after the call has returned.
    void DeliverResponse(uint8_t opnum, uint8_t* message, uint32_t length) override
    {
        responses.push_back({opnum, Bytes(message, message + length)});
    }
};

TEST_F(RsiEngineTest, InitiatorOfASecondStackDrivesTheDeviceResponders)
{
    // A second, complete stack in the controller role. It shares nothing with the device but the
    // frames that the pump below carries across.
    RsiDeviceWorld controller(kPnRoleController);
    CPnStation* own = controller.station;
    const Mac controllerMac = {0x02, 0, 0, 0, 0x07, 0x01};
    // The controller needs a MAC of its own, since the device's responder binds to the source
    // address of the request.
    std::memcpy(own->m_abMac, controllerMac.data(), 6);
    // The test does not delete the initiator or its array; the allocation count in TearDown
    // balances only if the station frees them. The count set below must match the array.
    auto* initiator = new CRecordingInitiator(own, 0x1000);
    own->m_ppRsiInitiators = new CPnRsiEndpoint* [1] { initiator };
    own->m_nRsiInitiators = 1;
    controller.h.stack->PrepareStationStates();

    // Frames cross the wire untagged, as the adapters hand them on.
    auto pump = [&](uint32_t cycles) {
        // One turn carries the controller's frames to the device, runs the device, carries its
        // frames back and runs the controller. Classify feeds the opposite stack, whose own output
        // goes to its own list, so the list being walked does not grow.
        for (uint32_t i = 0; i < cycles; ++i) {
            for (Bytes& f : controller.h.Sent(0)) Classify(*w->h.stack, Untag(f));
            controller.h.Sent(0).clear();
            w->Cycle();
            for (Bytes& f : w->h.Sent(0)) Classify(*controller.h.stack, Untag(f));
            w->h.Sent(0).clear();
            controller.Cycle();
        }
    };
    // One turn before first use brings the initiator to its idle state, which the assertion below
    // requires before a partner is set.
    pump(1);
    ASSERT_TRUE(initiator->IsIdleInitiator());
    initiator->SetPeer(StationMac(0).data(), kNoEndpoint, kPurposeArTraffic);

    cmtest::ConnectBuilder b;
    b.Make();
    const Bytes connect = Concat(TargetHeader(64500, kVendor, kDevice, w->cm->m_wInstance, 0), b.Blocks());
    // The buffer must be fetched for the full size, frame image included, before the message is
    // written into it; SendRequest then needs only the length.
    std::memcpy(initiator->GetTxBuffer(kFrameImage + uint32_t(connect.size()), 0), connect.data(), connect.size());
    ASSERT_EQ(initiator->SendRequest(kOpConnect, uint32_t(connect.size())), 0u);
    pump(3);
    ASSERT_EQ(initiator->responses.size(), 1u);
    EXPECT_EQ(initiator->responses[0].opnum, kOpConnect);
    EXPECT_EQ(LoadBe16(&initiator->responses[0].message[4]), 0x8101);
    EXPECT_EQ(initiator->m_nState, 2);
    // The partner was set without a reference, so 0x1000 can only have been learned from the
    // device's answer. State 2 is an initiator that keeps its partner and is ready for a further
    // request.
    EXPECT_EQ(initiator->m_wRemoteRef, 0x1000);
    EXPECT_EQ(w->Ar().m_nARStatus, kArStatusConnected);

    // A WriteMultiple above 1,432 bytes both ways.
    const uint32_t records = 30;
    Bytes body = RecordHeader(0x0008, cmtest::kArUuid, 0, 0, 0xE040, records * 68);
    for (uint32_t i = 0; i < records; ++i)
        body = Concat(Concat(body, RecordHeader(0x0008, cmtest::kArUuid, 0, 1, 0xE040, 4)), Bytes(4, 0xAB));
    const Bytes write = Concat({0, 0, 0xFC, 0x00}, body);
    std::memcpy(initiator->GetTxBuffer(kFrameImage + uint32_t(write.size()), 0), write.data(), write.size());
    ASSERT_EQ(initiator->SendRequest(3, uint32_t(write.size())), 0u);
    // More turns than for the Connect, because each side holds its second fragment until the ACK
    // for the first has crossed.
    pump(8);
    ASSERT_EQ(initiator->responses.size(), 2u);
    EXPECT_EQ(initiator->responses[1].message.size(), 4u + 64u * (records + 1));
    EXPECT_EQ(initiator->m_nState, 2);
    EXPECT_EQ(w->Responder(1)->m_nState, 1);

    // EndCall frees the initiator for the next connect.
    initiator->EndCall();
    EXPECT_TRUE(initiator->IsIdleInitiator());
    // The send number is back at its initial value, so the next connect starts its numbering
    // afresh and does not continue that of the ended call.
    EXPECT_EQ(initiator->m_wSendSeq, kSeqInitialSend);
}

}  // namespace

}  // namespace pn_rsi_endpoint_test
