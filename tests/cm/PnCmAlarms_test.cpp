// The alarm transport of a running AR driven on CPnCm directly: notifications built from queued events
// (lengths by identifier, sequence numbers, specifier), the transport and alarm acknowledgements, the
// retransmission and its end, the receive side's answers as a table, the diagnosis entries, and what an
// allocation failure leaves. Frames are checked by tshark where it is installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "cm/PnCmStatistics.h"
#include "cm/PnRtaFrame.h"
#include "component/PnStationPortSubmodule.h"
#include "sim/LinkedObject.h"
#include "sim/MemoryView.h"
#include "tests/cm/CmStationFixture.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/ConnectedAr.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_alarms_test {

namespace {

using namespace rxtest;

constexpr uint16_t kRetries = 3;
constexpr uint16_t kTimeoutFactor = 1;  // 100 ms
constexpr uint16_t kOwnRef = 0x0001;
constexpr uint16_t kPeerRef = 0x0301;

// A device entry with two submodules (slots 1 and 2, subslot 1) and one AR slot.
Bytes DeviceEntry()
{
    Bytes b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[2], 0xEE48);
    StoreLe16(&b[4], 0xEA60);
    StoreLe16(&b[6], 2);
    StoreLe16(&b[10], 1);
    StoreLe16(&b[12], 2);
    b.insert(b.end(), 16u, 0);
    for (uint16_t slot = 1; slot <= 2; ++slot) {
        Bytes e(76, 0);
        StoreLe32(&e[4], 0x100 + slot);
        StoreLe32(&e[8], 0x200 + slot);
        StoreLe16(&e[26], slot);
        StoreLe16(&e[30], 1);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

struct Pdu {
    uint16_t frameId, dst, src;
    uint8_t type, flags;
    uint16_t sendSeq, ackSeq;
    Bytes var;
};

class AlarmTest : public cmtest::CCmStationTest {
protected:
    void SetUp() override
    {
        StartHarness();
        ASSERT_TRUE(AttachCm(DeviceEntry()));
        Establish();
    }

    // The AR in data exchange with both alarm CRs idle (again, after a release).
    void Establish()
    {
        if (ar && ar->m_nARStatus != kArStatusFree) cm->ReleaseAr(ar);
        h.Sent(0).clear();
        ar = &cm->m_pArs[0];
        ar->m_ARUUID[0] = 0xA1;
        ar->m_wARType = Swap16(kArTypeIocar);
        std::memcpy(ar->m_abPeerMac, kPeerMac.data(), 6);
        std::snprintf(ar->m_szStationName, sizeof ar->m_szStationName, "plc");
        ar->m_nPortIndex = 0;
        ASSERT_TRUE(pnsupport::ExpectRealSubmodules(cm, *ar, *h.stack));
        ar->m_dwFlags = 0;
        for (AlarmCrEntry* cr : {ar->m_pAlarmCrLow, ar->m_pAlarmCrHigh}) {
            cr->m_wRemoteAlarmRef = Swap16(kPeerRef);
            cr->m_wLocalAlarmRef = Swap16(kOwnRef);
            cr->m_wLt = Swap16(0x8892);
            cr->m_wTag = Swap16(cr == ar->m_pAlarmCrHigh ? 0xC000 : 0xA000);
            cr->m_nAlarmState = cr->m_nSendState = cr->m_nReceiveState = 1;
            cr->m_wNextSendSeq = cr->m_wNextRecvSeq = kRtaSeqInitialSend;
            cr->m_wLastAckSeq = cr->m_wLastRecvSeq = kRtaSeqInitialAck;
            cr->m_nTimeout = kTimeoutFactor * 100000u;
            cr->m_nRetries = cr->m_nRetriesLeft = kRetries;
            h.stack->m_nAlarmLimit = uint8_t(h.stack->m_nAlarmLimit + 4);
        }
        ar->m_nARStatus = kArStatusDataExchange;
    }

    SubmoduleEntry& Expected(uint16_t slot) { return ar->m_pExpectedSubmodules[slot - 1]; }

    // Port 0, its submodule (subslot 0x8001) expected by the AR in place of slot 1, with a diagnosis
    // record that says no peer.
    CPnPort* PortWithoutPeer()
    {
        Expected(1).m_wSlot = 0;
        Expected(1).m_wSubslot = 0x8001;
        m_portRecord = {};
        m_portRecord.m_wSubslot = 0x8001;
        m_portRecord.m_dwState = 0x0001;  // no peer
        CPnPort* port = h.host.ports[0];
        port->m_pDiagnosisRecord = &m_portRecord;
        return port;
    }
    // The one frame sent: the port data change alarm of the port submodule.
    void ExpectPortDataChangeAlarm(CPnPort* port)
    {
        port->m_pDiagnosisRecord = nullptr;
        const std::vector<Pdu> out = Taken();
        ASSERT_EQ(out.size(), 1u);
        const Bytes& n = out[0].var;
        ASSERT_GE(n.size(), 36u);
        EXPECT_EQ(LoadBe16(&n[6]), kSubmoduleEventPortDataChange);
        EXPECT_EQ(LoadBe16(&n[14]), 0x8001);
        EXPECT_EQ(LoadBe16(&n[34]), 0x8005) << "no peer detected";
    }

    void Step(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            h.stack->TickTimers();
            cm->RunArCycle();
        }
    }

    // The RTA frames port 0 sent since the last call.
    std::vector<Pdu> Taken()
    {
        std::vector<Pdu> out;
        for (const Bytes& f : h.Sent(0)) {
            if (f.size() < 32 || LoadBe16(&f[12]) != 0x8100 || LoadBe16(&f[16]) != 0x8892) continue;
            const uint16_t fid = LoadBe16(&f[18]);
            if (fid != 0xFC01 && fid != 0xFE01) continue;
            const uint16_t len = LoadBe16(&f[30]);
            EXPECT_EQ(f.size(), 32u + len) << "frame length and VarPartLen";
            Pdu p{fid, LoadBe16(&f[20]), LoadBe16(&f[22]), f[24], f[25], LoadBe16(&f[26]), LoadBe16(&f[28]),
                  Bytes(f.begin() + 32, f.end())};
            out.push_back(p);
            m_frames.push_back(f);
        }
        h.Sent(0).clear();
        return out;
    }

    // A PDU from the peer, from AlarmDstEndpoint on, handed to the AR as the dispatch hands it.
    Bytes PeerPdu(uint8_t type, uint16_t sendSeq, uint16_t ackSeq, const Bytes& var = {}, uint8_t flags = 0)
    {
        Bytes p(12, 0);
        Put16(p, 0, kOwnRef);
        Put16(p, 2, kPeerRef);
        p[4] = type;
        p[5] = flags ? flags : (type == 0x11 ? 0x11 : 0x01);
        Put16(p, 6, sendSeq);
        Put16(p, 8, ackSeq);
        Put16(p, 10, uint16_t(var.size()));
        p.insert(p.end(), var.begin(), var.end());
        return p;
    }
    void Receive(const Bytes& pdu, uint32_t high = 0)
    {
        const AlarmCrEntry* cr = high ? ar->m_pAlarmCrHigh : ar->m_pAlarmCrLow;
        const bool ack = pdu.size() >= 5 && (pdu[4] & 0x0F) == 3 && cr->m_nAlarmState == 2;
        h.stack->HandleAlarmPdu(ar, pdu.data(), uint32_t(pdu.size()), high, ack ? 1 : 0);
    }
    // The alarm acknowledgement block a controller answers a notification with.
    static Bytes AckBlock(const Bytes& n, uint16_t type = 0x8002)
    {
        Bytes b(22, 0);
        Put16(b, 0, type);
        Put16(b, 2, 18);
        b[4] = 1;
        std::memcpy(&b[6], &n[6], 10);
        std::memcpy(&b[16], &n[24], 2);
        return b;
    }
    static Bytes Notification(uint16_t alarmType, uint16_t slot, const Bytes& user = {}, uint16_t type = 0x0002)
    {
        Bytes b(26, 0);
        Put16(b, 0, type);
        Put16(b, 2, uint16_t(22 + user.size()));
        b[4] = 1;
        Put16(b, 6, alarmType);
        Put16(b, 12, slot);
        Put16(b, 14, 1);
        b.insert(b.end(), user.begin(), user.end());
        return b;
    }

    void Lint(const char* name)
    {
        const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
        const int rc = pcapcheck::LintFrames(path, m_frames);
        EXPECT_TRUE(rc <= 0) << path;
    }

    ArEntry* ar = nullptr;
    std::vector<Bytes> m_frames;
    SubmoduleEntry m_portRecord = {};
};

// Lengths by UserStructureIdentifier, the sequence numbers and the specifier of the first notification.
TEST_F(AlarmTest, NotificationsByIdentifier)
{
    struct Case {
        uint16_t kind, usi;
        uint32_t bit, appearing;
        size_t length;
        uint16_t specifier;  // without the sequence number
    };
    const Case cases[] = {
        {kSubmoduleEventPull, 0, 0, 0, 58, 0},
        {kSubmoduleEventDiagnosis, 0x8000, kDiagHostErrorType, 1, 66, 0xA800},
        {kSubmoduleEventPortDataChange, 0x8002, 0x0001, 1, 72, 0xA800},
        {kSubmoduleEventPortDataChange, 0x8002, 0x0001, 0, 72, 0},
        {kSubmoduleEventSyncDataChanged, 0x8003, 0x0020, 1, 76, 0xA800},
        {kSubmoduleEventStatus, 0x8310, 0, 0, 67, 0},
        {kSubmoduleEventDiagnosis, 0x0123, 0x0004, 1, 72, 0x1000},
    };
    Expected(1).m_wHostErrorType = 0x0102;
    uint16_t seq = 0xFFFF, alarmSeq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usi);
        ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 1, 1, c.kind, c.usi, c.bit, c.appearing));
        Step(1);
        std::vector<Pdu> out = Taken();
        ASSERT_EQ(out.size(), 1u);
        const Pdu& p = out[0];
        EXPECT_EQ(p.frameId, 0xFE01);
        EXPECT_EQ(p.type, 0x11);
        EXPECT_EQ(p.flags, 0x11);
        EXPECT_EQ(p.sendSeq, seq);
        EXPECT_EQ(p.ackSeq, ar->m_pAlarmCrLow->m_wLastRecvSeq);
        EXPECT_EQ(p.dst, kPeerRef);
        EXPECT_EQ(p.src, kOwnRef);
        ASSERT_EQ(p.var.size() + 32, c.length);
        EXPECT_EQ(LoadBe16(&p.var[0]), 0x0002);
        EXPECT_EQ(LoadBe16(&p.var[2]), p.var.size() - 4);
        EXPECT_EQ(LoadBe16(&p.var[6]), c.kind);
        EXPECT_EQ(LoadBe16(&p.var[12]), 1);
        EXPECT_EQ(LoadBe32(&p.var[16]), 0x101u);
        EXPECT_EQ(LoadBe32(&p.var[20]), 0x201u);
        EXPECT_EQ(LoadBe16(&p.var[24]), c.specifier | alarmSeq);
        if (c.usi == 0x8000) {
            EXPECT_EQ(LoadBe16(&p.var[26]), 0x8000);
            EXPECT_EQ(Bytes(p.var.begin() + 28, p.var.end()), (Bytes{0x80, 0x00, 0x08, 0x00, 0x01, 0x02}));
        }
        // Nothing more goes out until both acknowledgements came.
        ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 2, 1, kSubmoduleEventPull, 0, 0, 0));
        Step(2);
        EXPECT_TRUE(Taken().empty());
        Receive(PeerPdu(0x13, 0xFFFE, seq));
        EXPECT_EQ(ar->m_pAlarmCrLow->m_nSendState, 1);
        Step(2);
        EXPECT_TRUE(Taken().empty()) << "the alarm acknowledgement is still due";
        const uint16_t peerSeq = ar->m_pAlarmCrLow->m_wNextRecvSeq;
        Receive(PeerPdu(0x11, peerSeq, seq, AckBlock(p.var)));
        std::vector<Pdu> ack = Taken();
        ASSERT_EQ(ack.size(), 1u);
        EXPECT_EQ(ack[0].type, 0x13);
        EXPECT_EQ(ack[0].ackSeq, peerSeq);
        EXPECT_EQ(ar->m_pAlarmCrLow->m_nAlarmState, 1);
        // The pull queued meanwhile goes next; it is acknowledged and dropped from the count.
        Step(1);
        std::vector<Pdu> pull = Taken();
        ASSERT_EQ(pull.size(), 1u);
        seq = pnrta::NextSeq(seq);
        EXPECT_EQ(pull[0].sendSeq, seq);
        Receive(PeerPdu(0x13, peerSeq, seq));
        Receive(PeerPdu(0x11, pnrta::NextSeq(peerSeq), seq, AckBlock(pull[0].var)));
        Taken();
        seq = pnrta::NextSeq(seq);
        alarmSeq = uint16_t(alarmSeq + 2);
    }
    EXPECT_EQ(PnCmCounterValue(station, kCmCountAlarmsSent), 2u * std::size(cases));
    Lint("alarm_notifications.pcap");
}

// A DATA nobody acknowledges goes out retries + 1 times, one timeout apart, then ERR 0x08 ends the AR.
TEST_F(AlarmTest, UnacknowledgedDataIsRepeatedThenTheArEnds)
{
    ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 1, 1, kSubmoduleEventPull, 0, 0, 0));
    std::vector<uint32_t> at;
    Bytes first;
    for (uint32_t ms = 0; ms < 1000 && ar->m_nARStatus != kArStatusFree; ++ms) {
        Step(1);
        for (const Pdu& p : Taken()) {
            if (p.type == 0x11) {
                at.push_back(ms);
                if (first.empty()) first = p.var;
                EXPECT_EQ(p.var, first) << "a repeat is the same DATA";
                EXPECT_EQ(p.sendSeq, 0xFFFF);
            } else {
                ASSERT_EQ(p.type, 0x14);
                EXPECT_EQ(p.var, (Bytes{0xCF, 0x81, 0xFD, 0x08}));
                EXPECT_EQ(ms - at.back(), kTimeoutFactor * 100u);
            }
        }
    }
    ASSERT_EQ(at.size(), kRetries + 1u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], kTimeoutFactor * 100u);
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
    EXPECT_EQ(PnCmLastStatusValue(station, kCmLastRtaErrSent).bErrorCode2, 0x08);
    Lint("alarm_retries.pcap");
}

// The receive side: (alarm state, PDU, sequence relation) -> what goes out and what stays.
TEST_F(AlarmTest, ReceiveTable)
{
    enum Rel { kNext, kRepeat, kOther };
    struct Case {
        const char* name;
        uint16_t alarmState;
        uint8_t type;
        uint8_t flags;
        Rel rel;
        uint16_t block;  // 0: an empty VarPart
        uint8_t sent;    // PDU type answered (0 none); ERR carries code2
        uint8_t code2;
        bool released;
        uint16_t alarmStateAfter;
    };
    const Case cases[] = {
        {"notification in sequence", 1, 0x11, 0x11, kNext, 0x0002, 0x13, 0, false, 1},
        {"ack block in sequence", 2, 0x11, 0x11, kNext, 0x8002, 0x13, 0, false, 1},
        {"unknown block", 1, 0x11, 0x11, kNext, 0x0104, 0x14, 0x0B, true, 0},
        {"repeat, idle", 1, 0x11, 0x11, kRepeat, 0x0002, 0x13, 0, false, 1},
        {"repeat, notification out", 2, 0x11, 0x11, kRepeat, 0x0002, 0x14, 0x09, false, 2},
        {"out of sequence, idle", 1, 0x11, 0x11, kOther, 0x0002, 0x12, 0, false, 1},
        {"out of sequence, notification out", 2, 0x11, 0x11, kOther, 0x0002, 0x14, 0x09, false, 2},
        {"ACK with notification out (the transport ack)", 2, 0x13, 0x01, kNext, 0, 0, 0, false, 2},
        {"NACK", 1, 0x12, 0x01, kNext, 0, 0, 0, false, 1},
        {"DATA without immediate ack", 1, 0x11, 0x01, kNext, 0x0002, 0, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Establish();
        AlarmCrEntry* cr = ar->m_pAlarmCrLow;
        // Two PDUs were received before: the last 0x0001, next expected 0x0002.
        cr->m_wLastRecvSeq = 0x0001;
        cr->m_wNextRecvSeq = 0x0002;
        cr->m_nAlarmState = c.alarmState;
        const uint16_t seq = c.rel == kNext ? 0x0002 : c.rel == kRepeat ? 0x0001 : 0x0005;
        Bytes var;
        if (c.block == 0x0002) var = Notification(1, 1);
        if (c.block == 0x8002) var = AckBlock(Notification(1, 1));
        if (c.block == 0x0104) var = Notification(1, 1, {}, 0x0104);
        Receive(PeerPdu(c.type, seq, 0x7FF0, var, c.flags));
        std::vector<Pdu> out = Taken();
        if (c.sent == 0) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_GE(out.size(), 1u);
            EXPECT_EQ(out[0].type, c.sent);
            if (c.sent == 0x14) {
                EXPECT_EQ(out[0].var, (Bytes{0xCF, 0x81, 0xFD, c.code2}));
                EXPECT_EQ(out[0].frameId, 0xFE01);
                EXPECT_EQ(out[0].sendSeq, 0x7FF0) << "the received AckSeqNum";
                EXPECT_EQ(out[0].ackSeq, 0x0001);
            } else if (c.sent == 0x12) {
                EXPECT_EQ(out[0].sendSeq, 0xFFFE);
                EXPECT_EQ(out[0].ackSeq, 0x0001);
            } else if (c.rel == kRepeat) {
                EXPECT_EQ(out[0].sendSeq, 0x7FF0);
                EXPECT_EQ(out[0].ackSeq, 0x0001);
            } else {
                EXPECT_EQ(out[0].ackSeq, 0x0002) << "the accepted number";
            }
        }
        if (c.released) {
            EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
        } else {
            EXPECT_EQ(ar->m_nARStatus, kArStatusDataExchange);
            EXPECT_EQ(cr->m_nAlarmState, c.alarmStateAfter);
        }
        // An accepted notification is acknowledged as an alarm too (a DATA with block 0x8002).
        if (c.block == 0x0002 && c.rel == kNext && c.sent == 0x13) {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[1].type, 0x11);
            EXPECT_EQ(LoadBe16(&out[1].var[0]), 0x8002);
            EXPECT_EQ(out[1].var.size(), 22u);
        }
    }
    Lint("alarm_receive.pcap");
}

// A notification that crosses the own one ends the AR with 0x12; a VarPartLen past the frame is dropped,
// a block shorter than its fixed part is an unknown block.
TEST_F(AlarmTest, BrokenExchanges)
{
    ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 1, 1, kSubmoduleEventPull, 0, 0, 0));
    Step(1);
    ASSERT_EQ(Taken().size(), 1u);
    Bytes pdu = PeerPdu(0x11, 0xFFFF, 0xFFFE, Notification(1, 1));
    Bytes cut = pdu;
    Put16(cut, 10, uint16_t(cut.size() - 12 + 1));
    Receive(cut);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(ar->m_pAlarmCrLow->m_wNextRecvSeq, 0xFFFF);
    Receive(pdu);
    std::vector<Pdu> out = Taken();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, 0x13);
    EXPECT_EQ(out[1].var, (Bytes{0xCF, 0x81, 0xFD, 0x12}));
    EXPECT_EQ(ar->m_nARStatus, kArStatusFree);

    Establish();
    Bytes shortBlock = Notification(1, 1);
    Put16(shortBlock, 2, 18);  // 22 bytes: shorter than a notification's fixed part
    shortBlock.resize(22);
    Receive(PeerPdu(0x11, 0xFFFF, 0xFFFE, shortBlock));
    out = Taken();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].var, (Bytes{0xCF, 0x81, 0xFD, 0x0B}));
}

// Sequence numbers wrap at 0x7FFF, the AlarmSpecifier's at 2047.
TEST_F(AlarmTest, SequenceNumbersWrap)
{
    AlarmCrEntry* cr = ar->m_pAlarmCrLow;
    cr->m_wNextSendSeq = 0x7FFF;
    cr->m_wAlarmSeq = 2047;
    for (uint16_t expect : {uint16_t(0x7FFF), uint16_t(0)}) {
        ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 1, 1, kSubmoduleEventPull, 0, 0, 0));
        Step(1);
        std::vector<Pdu> out = Taken();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].sendSeq, expect);
        EXPECT_EQ(LoadBe16(&out[0].var[24]) & 0x7FF, expect == 0 ? 0 : 2047);
        Receive(PeerPdu(0x13, 0xFFFE, expect));
        Receive(PeerPdu(0x11, cr->m_wNextRecvSeq, expect, AckBlock(out[0].var)));
        Taken();
    }
    EXPECT_EQ(cr->m_wNextSendSeq, 1);
}

// Without memory the event stays queued and the submodule as it was; it goes out once memory is back.
TEST_F(AlarmTest, AllocationFailuresKeepTheEvent)
{
    Expected(1).m_wHostErrorType = 0x0010;
    ASSERT_TRUE(cm->QueueSubmoduleEvent(ar, 1, 1, kSubmoduleEventDiagnosis, 0x8000, kDiagHostErrorType, 1));
    for (uint64_t n = 1; n <= 3; ++n) {
        {
            sim::CFailNthAllocation fail(n);
            Step(1);
        }
        std::vector<Pdu> out = Taken();
        if (!out.empty()) break;
        EXPECT_FALSE(Expected(1).m_dwState & kDiagHostErrorType) << "bookkeeping before the alarm went out";
    }
    Step(1);
    std::vector<Pdu> all = Taken();
    // Exactly one notification in all.
    EXPECT_TRUE(Expected(1).m_dwState & kDiagHostErrorType);
    EXPECT_EQ(ar->m_pAlarmCrLow->m_nSendState, 2);

    // A received PDU without a frame for the answer changes nothing: the peer repeats it.
    Establish();
    const Bytes pdu = PeerPdu(0x11, 0xFFFF, 0xFFFE, Notification(1, 1));
    {
        sim::CFailNthAllocation fail(1);
        Receive(pdu);
    }
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(ar->m_pAlarmCrLow->m_wNextRecvSeq, 0xFFFF);
    Receive(pdu);
    EXPECT_EQ(Taken().size(), 2u);
}

// Received notifications become diagnosis entries in the station's ring; sent ones only in the history.
TEST_F(AlarmTest, DiagnosisEntries)
{
    const Bytes maintenance = {0x81, 0x00, 0x0F, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00};
    const Bytes ext = {0x80, 0x02, 0x00, 0x07, 0x08, 0x00, 0x80, 0x01, 0x80, 0x05, 0, 0, 0, 0};
    Bytes user = maintenance;
    user.insert(user.end(), ext.begin(), ext.end());
    Receive(PeerPdu(0x11, 0xFFFF, 0xFFFE, Notification(1, 1, user)));
    EXPECT_EQ(station->m_nDiagnosisCount, 1u);
    EXPECT_TRUE(station->m_wStateFlags & kStationStateNewEvents);
    const uint8_t* e = station->m_abDiagnosis;
    EXPECT_EQ(LoadLe16(e + 12), 1);
    EXPECT_EQ(LoadLe16(e + 16), 1);
    EXPECT_EQ(LoadBe16(e + 20), 0x8002);
    EXPECT_EQ(LoadLe16(e + 22), 7);
    EXPECT_EQ(LoadLe16(e + 24), 0x8001);
    EXPECT_EQ(LoadLe16(e + 26), 0x8005);
    EXPECT_EQ(LoadLe16(e + 28), 0x0800);

    // Hostile lengths: a prefix item longer than the block, a channel item cut short.
    const Bytes hostile[] = {{0x81, 0x00, 0x0F, 0x00, 0xFF, 0xFF, 0x01}, {0x80, 0x02, 0x00, 0x07, 0x08}};
    for (const Bytes& u : hostile) {
        Bytes n = Notification(1, 2, u);
        cm->DecodeAlarmDiagnosis(n.data(), uint32_t(n.size()), ar, 1, 0);
        Bytes lying = n;
        Put16(lying, 2, 0xFFF0);
        cm->DecodeAlarmDiagnosis(lying.data(), uint32_t(lying.size()), ar, 1, 0);
    }
    // A length field shorter than the fixed part: no entry, no read past the block.
    Bytes cut = Notification(1, 2);
    Put16(cut, 2, 1);
    cm->DecodeAlarmDiagnosis(cut.data(), uint32_t(cut.size()), ar, 1, 0);
    EXPECT_EQ(station->m_nDiagnosisCount, 5u);
    // The ring keeps the last 25.
    for (int i = 0; i < 25; ++i) {
        Bytes n = Notification(1, uint16_t(100 + i));
        cm->DecodeAlarmDiagnosis(n.data(), uint32_t(n.size()), ar, 1, 0);
    }
    EXPECT_EQ(station->m_nDiagnosisCount, 25u);
    EXPECT_EQ(LoadLe16(station->m_abDiagnosis + 5 * 48 + 12), 100);
    EXPECT_EQ(LoadLe16(station->m_abDiagnosis + 4 * 48 + 12), 124);
    const uint16_t before = station->m_nDiagnosisCount;
    const uint8_t write = station->m_byDiagnosisWrite;
    Bytes n = Notification(1, 3);
    cm->DecodeAlarmDiagnosis(n.data(), uint32_t(n.size()), ar, 0, 1);
    EXPECT_EQ(station->m_byDiagnosisWrite, write) << "a sent alarm stays out of the ring";
    EXPECT_EQ(station->m_nDiagnosisCount, before);
    EXPECT_EQ(PnCmCounterValue(station, kCmCountAlarmsReceived), 30u);
    // The statistics keep the last AlarmType each way, inside the part 0xF84E reads.
    Bytes plug = Notification(kSubmoduleEventPlug, 4);
    cm->DecodeAlarmDiagnosis(plug.data(), uint32_t(plug.size()), ar, 1, 0);
    Bytes pull = Notification(kSubmoduleEventPull, 4);
    cm->DecodeAlarmDiagnosis(pull.data(), uint32_t(pull.size()), ar, 0, 1);
    EXPECT_EQ(PnCmLastAlarmType(station, false), kSubmoduleEventPlug);
    EXPECT_EQ(PnCmLastAlarmType(station, true), kSubmoduleEventPull);
    EXPECT_EQ(LoadLe16(station->m_abStatistics + kCmLastAlarmTypesAt), kSubmoduleEventPlug);
    static_assert(kCmLastAlarmTypesAt + 4 <= 352);
}

// The events queued for the AR, in order, as (kind, error bit, appearing); the ring is emptied.
std::vector<std::array<uint32_t, 3>> Drain(ArEntry* ar)
{
    std::vector<std::array<uint32_t, 3>> out;
    SubmoduleEvent* e = nullptr;
    while (ar->m_pEventPending->Get(&e)) {
        out.push_back({e->m_nKind, e->m_dwErrorBit, e->m_dwAppearing});
        EXPECT_EQ(e->m_wUsi, 0x8002);
        ar->m_pEventFree->Put(e);
    }
    return out;
}

using Events = std::vector<std::array<uint32_t, 3>>;

// Port data changes in their precedence: a missing peer hides the remote mismatches, a link down the
// MAU type and line delay mismatches.
TEST_F(AlarmTest, PortDataChangesInTheirPrecedence)
{
    struct Case {
        const char* name;
        uint32_t state, errors, changes;
        Events events;
        uint16_t diagnosisWord;
    };
    const Case cases[] = {
        {"peer lost", 0x4 | 0x2, 0x1, 0x1, {{14, 0x4, 0}, {14, 0x2, 0}, {14, 0x1, 1}}, 0x800},
        {"peer back with a wrong name", 0x1, 0x4, 0x1 | 0x4, {{14, 0x1, 0}, {14, 0x4, 1}}, 0x800},
        {"mismatch while no peer", 0x1, 0x1 | 0x2, 0x2, {}, 0x800},
        {"sync always", 0x1, 0x1 | 0x800, 0x100, {{14, 0x800, 1}}, 0x800},
        {"link down", 0x4000 | 0x20000, 0x8000, 0x400 | 0x200 | 0x1000,
         {{14, 0x4000, 0}, {14, 0x20000, 0}, {14, 0x8000, 1}}, 0x800},
        {"line delay while down", 0x8000, 0x8000 | 0x20000, 0x1000, {}, 0x800},
        {"link back", 0x8000, 0x20000, 0x400 | 0x1000, {{14, 0x8000, 0}, {14, 0x20000, 1}}, 0x800},
        {"all gone", 0x2, 0, 0x2, {{14, 0x2, 0}}, 0},
    };
    const SubmoduleEntry* port = &cm->m_pSubmodules[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expected(1).m_dwState = c.state;
        Expected(1).m_wDiffCode = c.state ? 0x800 : 0;
        cm->RaisePortDataChangeAlarms(ar, port, c.changes, c.errors);
        EXPECT_EQ(Drain(ar), c.events);
        EXPECT_EQ(Expected(1).m_wDiffCode, c.diagnosisWord);
    }
}

// The change detector compares each expected submodule's state with what was reported.
TEST_F(AlarmTest, DetectSubmoduleChangesReportsTheDifferences)
{
    struct Case {
        uint32_t reported, now;
        Events events;
    };
    const Case cases[] = {
        {0x4 | 0x2, 0x4 | 0x2 | 0x1, {{14, 0x4, 0}, {14, 0x2, 0}, {14, 0x1, 1}}},
        {0x1, 0x100, {{14, 0x1, 0}, {14, 0x100, 1}}},
        {0x4000, 0x8000, {{14, 0x4000, 0}, {14, 0x8000, 1}}},
        {0, 0x20 | 0x800, {{14, 0x800, 1}, {15, 0x20, 1}}},
        {0x40, 0, {{15, 0x40, 0}}},
    };
    for (const Case& c : cases) {
        Expected(1).m_dwReportedState = c.reported;
        Expected(1).m_dwState = c.now;
        cm->DetectSubmoduleChanges(ar);
        EXPECT_EQ(Drain(ar), c.events) << c.reported << " -> " << c.now;
        EXPECT_EQ(Expected(1).m_dwReportedState, c.now);
        EXPECT_EQ(Expected(1).m_wDiffCode, c.now ? 0x800 : 0);
    }
}

// Two toggles of the interface's synchronisation: appearing, then disappearing.
TEST_F(AlarmTest, InterfaceSyncToggles)
{
    Expected(2).m_wSlot = 0;
    Expected(2).m_wSubslot = 0x8000;
    for (uint32_t appearing : {1u, 0u}) {
        ar->m_wPendingPortChanges = kArInterfaceSyncA;
        cm->ToggleInterfaceDiagnosis(ar);
        EXPECT_EQ(Drain(ar), (Events{{15, 0x20, appearing}}));
        EXPECT_EQ(ar->m_wPendingPortChanges, 0);
        EXPECT_EQ(Expected(2).m_wDiffCode, appearing ? 0x800 : 0);
    }
}

// The device's sync supervision to the wire: the master falls silent (the sync countdown runs out) and
// the AR that wrote the sync record reports the interface's sync loss (kind 15, USI 0x8002, error bit
// 0x20); when the device is in timed operation again the loss disappears. Read by tshark.
TEST_F(AlarmTest, SyncLossReachesTheWire)
{
    Expected(2).m_wSlot = 0;
    Expected(2).m_wSubslot = 0x8000;
    std::memcpy(h.stack->m_abSyncArUuid, ar->m_ARUUID, 16);
    h.stack->m_nSyncTimeoutReload = 100000;
    struct Phase {
        uint16_t syncState;
        uint16_t properties;  // ChannelProperties: appears or disappears
    };
    uint16_t peerSeq = kRtaSeqInitialSend;
    for (const Phase p : {Phase{7, 0x0800}, Phase{5, 0x1000}}) {
        h.stack->m_nDeviceSyncState = p.syncState;
        h.stack->m_nSyncTimeout = 0;
        h.stack->RunRestartSequence();
        Step(1);
        std::vector<Pdu> out = Taken();
        ASSERT_EQ(out.size(), 1u) << "sync state " << p.syncState;
        const Bytes& n = out[0].var;
        ASSERT_EQ(n.size(), 26u + 2 + 12);
        EXPECT_EQ(LoadBe16(&n[6]), kSubmoduleEventSyncDataChanged);
        EXPECT_EQ(LoadBe16(&n[12]), 0);
        EXPECT_EQ(LoadBe16(&n[14]), 0x8000);
        EXPECT_EQ(LoadBe16(&n[26]), 0x8002);
        EXPECT_EQ(LoadBe16(&n[30]) & 0x1800, p.properties);
        EXPECT_EQ(LoadBe16(&n[32]), 0x8003) << "sync mismatch";
        EXPECT_EQ(LoadBe16(&n[34]), 0x8000) << "no sync";
        Receive(PeerPdu(0x13, 0xFFFE, out[0].sendSeq));
        Receive(PeerPdu(0x11, peerSeq, out[0].sendSeq, AckBlock(n)));
        Taken();
        peerSeq = pnrta::NextSeq(peerSeq);
    }
    EXPECT_EQ(Expected(2).m_dwState & 0x20, 0u);
    Lint("sync_loss.pcap");
    if (!pcapcheck::HaveTshark()) return;
    const std::string path = ::testing::TempDir() + "sync_loss_fields_" + std::to_string(getpid()) + ".pcap";
    pcapcheck::WritePcap(path, m_frames);
    const auto lines = pcapcheck::RunLines("tshark -r '" + path +
                                           "' -Y 'pn_io.block_type == 0x0002' -T fields -E separator=, -e pn_io.alarm_type "
                                           "-e pn_io.subslot_nr -e pn_io.user_structure_identifier 2>/dev/null");
    std::filesystem::remove(path);
    EXPECT_EQ(lines, (std::vector<std::string>(2, "0x000f,0x8000,0x8002")));
}

// A port change marks the ARs that hold the port's submodule. One that comes while the AR is not yet in
// data exchange stays pending with the port and the AR, and goes out as the port data change alarm of
// the AR's cycle once the AR runs.
TEST_F(AlarmTest, PortChangeBeforeDataExchangeGoesOutOnceTheArRuns)
{
    CPnPort* port = PortWithoutPeer();
    ar->m_nARStatus = kArStatusConnected;
    ar->SetTimer(10000000);
    port->MarkPortChange(kPnPortChangeNoNeighbour);
    EXPECT_EQ(ar->m_wPendingPortChanges, kPnPortChangeNoNeighbour);
    Step(1);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(port->m_wPendingChanges, kPnPortChangeNoNeighbour);
    EXPECT_EQ(ar->m_wPendingPortChanges, kPnPortChangeNoNeighbour);

    ar->m_nARStatus = kArStatusDataExchange;
    Step(1);
    ExpectPortDataChangeAlarm(port);
    EXPECT_EQ(port->m_wPendingChanges, 0);
    EXPECT_EQ(ar->m_wPendingPortChanges, 0);
    Lint("port_change.pcap");
}

// The station walk reads no event queue while the station's mark says they are empty. An event the AR
// cycle queues itself (the port data change of a pending port change) sets the mark, and its alarm goes
// out in that same cycle, as it did with the queue read every cycle.
TEST_F(AlarmTest, EventQueuedByTheWalksArCycleGoesOutInThatCycle)
{
    CPnPort* port = PortWithoutPeer();
    ar->m_pStation = station;
    h.stack->RunAcyclicCycle(1);
    EXPECT_TRUE(Taken().empty());
    ASSERT_EQ(station->m_bEventsQueued, 0) << "the walk found the queues empty";

    port->MarkPortChange(kPnPortChangeNoNeighbour);
    h.stack->RunAcyclicCycle(1);
    ExpectPortDataChangeAlarm(port);  // in the cycle that queued its event
}

// The primary/backup switch of a system-redundancy AR as a state table.
TEST_F(AlarmTest, SystemRedundancyStates)
{
    ASSERT_NE(ar->m_pOutputCrs, nullptr);
    ASSERT_GE(ar->m_nOutputCrCount, 1);
    ar->m_wARType = Swap16(kArTypeSystemRedundancy);
    ar->m_dwFlags |= kArFlagSystemRedundancy;
    ar->m_wSrDataHoldFactor = 200;  // 200 ms
    struct Row {
        uint16_t state;
        bool requested;
        uint8_t flagsBefore;
        uint32_t holdBefore;
        uint16_t next;
        uint8_t flagsAfter;
        uint32_t holdAfter;
        bool aborted;
    };
    const uint8_t P = kRedundancyPrimary, W = kRedundancyPartnerWasPrimary, S = kRedundancyStarted;
    const Row rows[] = {
        {0, false, P | W, 0, 1, S, 0, false},
        {1, false, S, 0, 1, S, 0, false},
        {1, true, S | W, 0, 3, S | P, 200000, false},
        {3, true, S | P, 5, 3, S | P, 200000, false},
        {3, false, S | P, 5, 5, S, 5, false},
        {5, false, S, 5, 2, S | W, 5, false},
        {2, false, S | W, 5, 2, S | W, 5, false},
        {2, true, S | W, 5, 1, S | W, 5, false},
        {2, false, S, 0, 1, S, 0, false},
        {4, false, S | P, 0, 5, S, 0, false},
        {2, false, S | W, 0, 2, 0, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state * 100 + r.requested);
        ar->m_nRedundancyState = r.state;
        ar->m_bRedundancyFlags = r.flagsBefore;
        cm->m_nDataHoldTimer = r.holdBefore;
        ar->m_pOutputCrs[0].m_nDataStatus = r.requested ? 0x35 : 0x34;
        cm->RunSystemRedundancy(ar);
        if (r.aborted) {
            EXPECT_EQ(ar->m_nARStatus, kArStatusFree);
            std::vector<Pdu> out = Taken();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].var, (Bytes{0xCF, 0x81, 0xFD, 0x26}));
            continue;
        }
        EXPECT_EQ(ar->m_nRedundancyState, r.next);
        EXPECT_EQ(ar->m_bRedundancyFlags, r.flagsAfter);
        EXPECT_EQ(cm->m_nDataHoldTimer, r.holdAfter);
        EXPECT_EQ((ar->m_dwFlags & kArFlagPrimary) != 0, (r.flagsAfter & P) != 0);
    }
}

// An AR that becomes primary takes the interface's sync changes and the port's data changes pending
// at that moment; nothing stays pending for a later primary.
TEST_F(AlarmTest, NewPrimaryTakesThePendingChanges)
{
    ar->m_wARType = Swap16(kArTypeSystemRedundancy);
    ar->m_dwFlags |= kArFlagSystemRedundancy;
    ar->m_nRedundancyState = 1;
    ar->m_bRedundancyFlags = kRedundancyStarted;
    ar->m_pOutputCrs[0].m_nDataStatus = 0x35;
    Expected(1).m_wSlot = 0;
    Expected(1).m_wSubslot = 0x8001;
    Expected(2).m_wSlot = 0;
    Expected(2).m_wSubslot = 0x8000;
    SubmoduleEntry portRecord = {};
    portRecord.m_wSubslot = 0x8001;
    portRecord.m_dwState = 0x0001;  // no peer
    CPnPort* port = h.host.ports[0];
    port->m_pDiagnosisRecord = &portRecord;
    port->m_wPendingChanges = 0x1;
    ar->m_wPendingPortChanges = kArInterfaceSyncA;
    cm->RunSystemRedundancy(ar);
    port->m_pDiagnosisRecord = nullptr;
    EXPECT_TRUE(ar->m_dwFlags & kArFlagPrimary);
    EXPECT_EQ(port->m_wPendingChanges, 0);
    EXPECT_EQ(ar->m_wPendingPortChanges, 0);
    EXPECT_EQ(Drain(ar), (Events{{15, 0x20, 1}, {14, 0x1, 1}}));
}

// A port submodule without port object (its neighbour written from the configuration) checks its peer
// itself: a mismatch of the written check data appears, and goes with the right names.
TEST_F(AlarmTest, PortSubmoduleWithoutPortRaisesItsPeerMismatch)
{
    Expected(1).m_wSlot = 0;
    Expected(1).m_wSubslot = 0x8001;
    SubmoduleEntry portRecord = {};
    portRecord.m_wSubslot = 0x8001;
    CPnPortSubmodule sub(station, h.stack.get(), 0);
    sub.m_pSubmodule = &portRecord;
    CPnPortSubmodule* list[1] = {&sub};
    station->m_ppPortSubmodules = list;
    station->m_nPortSubmodules = 1;
    PnPortNeighbour& n = sub.m_aNeighbours[0];
    auto text = [&](uint32_t pointer, uint32_t length, const char* t) {
        auto* b = static_cast<uint8_t*>(h.stack->AllocMessage(uint32_t(std::strlen(t))));
        std::memcpy(b, t, std::strlen(t));
        n.SetPointer(pointer, b);
        n.SetU16(length, uint16_t(std::strlen(t)));
    };
    text(PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength, "port-002");
    text(PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength, "dev-b");
    n.SetU16(PnPortNeighbour::kSlot, 1);
    ASSERT_TRUE(sub.SetExpectedPeerPort(reinterpret_cast<const uint8_t*>("port-003"), 8));
    ASSERT_TRUE(sub.SetExpectedPeerStation(reinterpret_cast<const uint8_t*>("dev-b"), 5));
    sub.m_wCheckFlags = kPnCheckPeers;
    sub.EvaluatePeerChecks();
    cm->ToggleInterfaceDiagnosis(ar);
    EXPECT_EQ(Drain(ar), (Events{{14, 0x2, 1}}));
    EXPECT_EQ(sub.m_wPendingChanges, 0);
    cm->ToggleInterfaceDiagnosis(ar);
    EXPECT_EQ(Drain(ar), Events{}) << "reported once";
    ASSERT_TRUE(sub.SetExpectedPeerPort(reinterpret_cast<const uint8_t*>("port-002"), 8));
    sub.EvaluatePeerChecks();
    cm->ToggleInterfaceDiagnosis(ar);
    EXPECT_EQ(Drain(ar), (Events{{14, 0x2, 0}}));
    station->m_ppPortSubmodules = nullptr;
    station->m_nPortSubmodules = 0;
    sub.FreeBuffers();
}

// Events queued for the AR as (slot, kind, identifier); the ring is emptied.
Events DrainSlots(ArEntry* ar)
{
    Events out;
    SubmoduleEvent* e = nullptr;
    while (ar->m_pEventPending->Get(&e)) {
        out.push_back({ar->m_pExpectedSubmodules[e->m_nSubmoduleIndex].m_wSlot, e->m_nKind, e->m_wUsi});
        ar->m_pEventFree->Put(e);
    }
    return out;
}

// The host's state changes by key (station slots 21 and 22) over the provider CR's IO data objects:
// slot 1 carries key 7, slot 2 key 9.
class StateByKeyTest : public AlarmTest {
protected:
    void SetUp() override
    {
        AlarmTest::SetUp();
        cm->m_pSubmodules[0].m_wHostKey = 7;
        cm->m_pSubmodules[1].m_wHostKey = 9;
        IocrEntry* cr = ar->m_pInputCrs;
        ASSERT_NE(cr, nullptr);
        cr->m_ppDataObjects.Set(static_cast<SubmoduleEntry**>(h.stack->AllocMessage(2 * sizeof(SubmoduleEntry*))));
        ASSERT_NE(cr->m_ppDataObjects, nullptr);
        cr->m_ppDataObjects[0] = &Expected(1);
        cr->m_ppDataObjects[1] = &Expected(2);
        cr->m_nDataObjectCount.Set(2);
        m_providers = new IocrEntry* [1] { cr };
        station->m_ppProviderIocrs = m_providers;
        station->m_nProviderIocrs = 1;
        for (uint16_t slot : {1, 2}) Expected(slot).m_bIops = Expected(slot).m_bIocs = 0x80;
    }
    void TearDown() override
    {
        station->m_ppProviderIocrs = nullptr;
        station->m_nProviderIocrs = 0;
        delete[] m_providers;
        AlarmTest::TearDown();
    }
    IocrEntry** m_providers = nullptr;
};

// A module diagnosis without force is the pending one that a record write clears; with force it is
// plain diagnosis, and its end after a forced bad state also returns the submodule.
TEST_F(StateByKeyTest, ModuleDiagnosisByKey)
{
    station->SetSubmoduleStateByKey(7, 1, 0, 0);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 1, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0x2800);
    EXPECT_TRUE(cm->m_pSubmodules[0].m_dwState & 0x10);
    EXPECT_FALSE(cm->m_pSubmodules[1].m_dwState & 0x10);
    station->SetSubmoduleStateByKey(7, 1, 0, 0);
    EXPECT_TRUE(DrainSlots(ar).empty()) << "raised once";
    cm->ClearPendingPortDiagnosis();
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 12, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
    EXPECT_FALSE(cm->m_pSubmodules[0].m_dwState & 0x10);
    cm->ClearPendingPortDiagnosis();
    EXPECT_TRUE(DrainSlots(ar).empty()) << "forgotten once cleared";

    station->SetSubmoduleStateByKey(7, 1, 0, 1);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 1, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0x800);
    EXPECT_EQ(Expected(1).m_bIops, 0x40);
    EXPECT_EQ(Expected(2).m_bIops, 0x80);
    cm->ClearPendingPortDiagnosis();
    EXPECT_TRUE(DrainSlots(ar).empty()) << "a forced diagnosis is not the pending one";
    station->SetSubmoduleStateByKey(7, 12, 0x33, 0);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 11, 0x33}, {1, 12, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
    EXPECT_FALSE(cm->m_pSubmodules[0].m_dwState & 0x10);
}

// Pull and plug carry the host's value; an AR that does not run gets no events and its pairs go good.
TEST_F(StateByKeyTest, PullPlugAndArsThatDoNotRun)
{
    Expected(2).m_dwState = 0x10;
    station->SetSubmoduleStateByKey(9, 3, 0x55, 0);
    station->SetSubmoduleStateByKey(9, 4, 0x56, 0);
    EXPECT_EQ(DrainSlots(ar), (Events{{2, 3, 0x55}, {2, 4, 0x56}}));
    EXPECT_FALSE(Expected(2).m_dwState & 0x10);

    ar->m_nARStatus = kArStatusConnected;
    Expected(1).m_bIops = Expected(1).m_bIocs = 0x40;
    Expected(2).m_bIops = Expected(2).m_bIocs = 0x40;
    Expected(2).m_wDiffFlags = 0x40;
    for (uint16_t key : {7, 9}) station->SetSubmoduleStateByKey(key, 1, 0, 0);
    EXPECT_EQ(Expected(1).m_bIops, 0x80);
    EXPECT_EQ(Expected(1).m_bIocs, 0x80);
    EXPECT_EQ(Expected(2).m_bIops, 0x40) << "a submodule controlled by a supervisor stays bad";
    ar->m_nARStatus = kArStatusDataExchange;
    EXPECT_TRUE(DrainSlots(ar).empty());
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
}

// Slot 22: the pairs of one key, or of every object for key 0.
TEST_F(StateByKeyTest, IoxsChangesByKey)
{
    station->ChangeSubmoduleStateByKey(9, 0xFF00);
    EXPECT_EQ(Expected(1).m_bIops, 0x80);
    EXPECT_EQ(Expected(2).m_bIops, 0x40);
    EXPECT_EQ(Expected(2).m_bIocs, 0x40);
    station->ChangeSubmoduleStateByKey(9, 0xFF01);
    EXPECT_EQ(DrainSlots(ar), (Events{{2, 11, 0}})) << "the device reports the return";
    station->ChangeSubmoduleStateByKey(0, 0xFF00);
    EXPECT_EQ(Expected(1).m_bIops, 0x40);
    EXPECT_EQ(Expected(2).m_bIops, 0x40);
}

// The host asks for its IO objects' state records: object 1's record raises and clears the diagnosis
// of the submodule bound to it (slot 2), with the error type at byte 42; short or empty records and
// objects nothing is bound to change nothing.
TEST_F(AlarmTest, IoObjectDiagnosisPoll)
{
    pntest::CIoObject objects[2];
    h.host.ioObjects = {&objects[0], &objects[1]};
    cm->m_pSubmodules[1].m_wKind |= kSubmoduleKindTerminal;
    cm->m_pSubmodules[1].m_nPortIndex = 1;
    auto record = [](uint32_t flags, uint16_t value, size_t size = 48) {
        Bytes r(size, 0);
        if (size >= 4) StoreLe32(&r[0], flags);
        if (size >= 44) StoreLe16(&r[42], value);
        return r;
    };
    auto poll = [&] {
        station->m_wStateFlags |= kStationStateIoScan;
        h.stack->RunAcyclicCycle(1);
        EXPECT_FALSE(station->m_wStateFlags & kStationStateIoScan);
        return DrainSlots(ar);
    };
    ar->m_pAlarmCrLow->m_nAlarmState = 2;  // keep the AR cycle from sending what was queued
    objects[0].stateRecord = record(1, 0x0100);
    objects[1].stateRecord = record(1, 0x0123, 43);
    EXPECT_TRUE(poll().empty()) << "a short record";
    objects[1].stateRecord = Bytes(48, 0);
    EXPECT_TRUE(poll().empty()) << "an empty record";
    objects[1].stateRecord = record(1, 0x0123);
    EXPECT_EQ(poll(), (Events{{2, 1, 0x8000}}));
    EXPECT_EQ(Expected(2).m_wHostErrorType, 0x0123);
    EXPECT_TRUE(cm->m_pSubmodules[1].m_dwState & kDiagHostErrorType);
    EXPECT_FALSE(cm->m_pSubmodules[0].m_dwState & kDiagHostErrorType);
    Expected(2).m_dwState |= kDiagHostErrorType;  // as the sent alarm leaves it
    EXPECT_TRUE(poll().empty()) << "raised once";
    objects[1].stateRecord = record(2, 0);
    EXPECT_EQ(poll(), (Events{{2, 12, 0x8000}}));
    EXPECT_FALSE(cm->m_pSubmodules[1].m_dwState & kDiagHostErrorType);
    ar->m_pAlarmCrLow->m_nAlarmState = 1;
}

// Entering data exchange the device asks the runtime's linked object for each slot's module state
// (request 44, the slot as argument, 1 pre-set): a state other than 8 raises the module diagnosis once, 8
// clears it; a slot whose request fails is skipped, and a pulled submodule gets no diagnosis.
TEST_F(AlarmTest, ModuleStateDiagnosisFromTheLinkedObject)
{
    sim::CSimClock clock;
    sim::CSimLinkedObject linked(clock, nullptr);
    h.host.linked = &linked;
    auto state = [&](uint16_t slot, uint32_t value, QvResult result = 0) {
        Bytes b(4, 0);
        StoreLe32(b.data(), value);
        linked.SetAnswer(44, slot, {result, b});
    };
    state(1, 7);
    state(2, 7, 1);
    cm->RaiseModuleStateDiagnosis(ar);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 1, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0x800);
    EXPECT_TRUE(cm->m_pSubmodules[0].m_dwState & 0x10) << "mirrored into the real submodule";
    EXPECT_FALSE(cm->m_pSubmodules[1].m_dwState & 0x10);
    const auto requests = linked.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].code, 44u);
        EXPECT_EQ(requests[i].argument, i + 1);
        EXPECT_EQ(requests[i].data, (Bytes{1, 0, 0, 0}));
    }
    cm->RaiseModuleStateDiagnosis(ar);
    EXPECT_TRUE(DrainSlots(ar).empty()) << "raised once";

    state(1, 8);
    Expected(2).m_dwFlagWord |= 0x100;
    state(2, 7);
    cm->RaiseModuleStateDiagnosis(ar);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 12, 0}}));
    EXPECT_EQ(Expected(1).m_wDiffCode, 0);
    EXPECT_FALSE(cm->m_pSubmodules[0].m_dwState & 0x10);
    EXPECT_FALSE(Expected(2).m_dwState & 0x10) << "pulled";
    Expected(2).m_dwFlagWord &= ~0x100u;
    h.host.linked = nullptr;
}

// Hardware mode, queuing a pull or a plug: a pull clears the slot's module ident and counts the pulled
// module (not beyond the slot list); a plug asks the linked object (75 with the slot's hardware slot
// word, then the idents in the slot): the expected module, or the other one of an equivalent pair,
// plugs back and the slot's data lengths go to the terminal (raised for the compact terminals that want
// it); another module, or an own terminal of another class, is a wrong submodule (10) whose idents the
// real subslot 1 takes; an own terminal of the expected class fits and keeps its own lengths. An RT
// class 3 AR whose port runs no
// cyclic traffic hears of nothing but its port data changes.
TEST_F(AlarmTest, HardwareModePullAndPlug)
{
    sim::CSimClock clock;
    sim::CSimLinkedObject linked(clock, nullptr);
    h.host.linked = &linked;
    h.stack->m_dwModeFlags |= kPnModeHardware;
    SubmoduleEntry& real = cm->m_pSubmodules[0];  // slot 1
    real.m_wHwOffset = Expected(1).m_wHwOffset = 5;  // the terminal's slot on the bus
    real.m_dwInputLength = 3;
    real.m_dwOutputLength = 1;
    linked.SetTerminalSlots(std::vector<sim::CSimLinkedObject::TerminalSlot>(5));
    struct Case {
        const char* what;
        uint16_t kind, slot;
        uint32_t expectedModule, plugged;
        Events queued;
        uint16_t pulled;
        uint32_t realModule;
        std::vector<std::string> lengths;  // SetSlotLengths operations
    };
    const Case cases[] = {
        {"pull", 3, 1, 0x101, 0, {{1, 3, 0}}, 1, 0, {}},
        {"pull of slot 2", 3, 2, 0x101, 0, {{2, 3, 0}}, 2, 0, {}},
        {"pull beyond the slot list", 3, 1, 0x101, 0, {{1, 3, 0}}, 2, 0, {}},
        {"the expected module plugged", 4, 1, 0x101, 0x101, {{1, 4, 0}}, 1, 0x101, {"SetSlotLengths(5,3,1)"}},
        {"another module", 4, 1, 0x101, 0x999, {{1, 10, 0}}, 0, 0x999, {}},
        {"plug with nothing pulled", 4, 1, 0x101, 0x101, {{1, 4, 0}}, 0, 0x101, {"SetSlotLengths(5,3,1)"}},
        {"the other module of a pair", 4, 1, 0xA0, 0xA1, {{1, 4, 0}}, 0, 0xA1, {"SetSlotLengths(5,3,1)"}},
        {"an own terminal of the class: it holds its lengths", 4, 1, 0x13ED3052, 0x141F3052, {{1, 4, 0}}, 0,
         0x141F3052, {}},
        {"a compact terminal, raised by 4", 4, 1, 0x141F3152, 0x141F3152, {{1, 4, 0}}, 0, 0x141F3152,
         {"SetSlotLengths(5,7,5)"}},
        {"an own terminal of another class", 4, 1, 0x13ED3052, 0x0FA03052, {{1, 10, 0}}, 0, 0x0FA03052, {}},
        {"a slot nobody expects", 4, 9, 0x101, 0x101, {}, 0, 0x0FA03052, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        linked.Clear();
        linked.SetSlotIdents(5, c.plugged, 0x77);
        Expected(1).m_dwModuleIdent = c.expectedModule;
        cm->QueueSubmoduleEvent(ar, c.slot, 1, c.kind, 0, 0, 0);
        EXPECT_EQ(DrainSlots(ar), c.queued);
        EXPECT_EQ(cm->m_nPulledCount, c.pulled);
        EXPECT_EQ(real.m_dwModuleIdent, c.realModule);
        std::vector<uint32_t> asked;
        for (const auto& r : linked.Requests()) asked.push_back(r.code == 75 ? r.argument : 0);
        const bool plugged = c.kind == 4 && c.slot == 1;
        EXPECT_EQ(asked, plugged ? std::vector<uint32_t>{5} : std::vector<uint32_t>{});
        std::vector<std::string> lengths;
        for (const auto& op : linked.Operations())
            if (op.rfind("SetSlotLengths(", 0) == 0) lengths.push_back(op);
        EXPECT_EQ(lengths, c.lengths);
        if (c.queued.size() == 1 && c.queued[0][1] == 10) {
            EXPECT_EQ(real.m_dwSubmoduleIdent, 0x77u);
        }
    }
    ar->m_wARType = Swap16(kArTypeIocarRtc3);
    cm->QueueSubmoduleEvent(ar, 1, 1, 3, 0, 0, 0);
    EXPECT_TRUE(DrainSlots(ar).empty()) << "RT class 3 without cyclic traffic on its port";
    // What its ports report still goes out: it tells why the line does not run.
    cm->QueueSubmoduleEvent(ar, 1, 1, 14, 0x8002, 0x4, 1);
    EXPECT_EQ(DrainSlots(ar), (Events{{1, 14, 0x8002}}));
    ar->m_wARType = Swap16(kArTypeIocar);
    h.stack->m_dwModeFlags &= ~kPnModeHardware;
    h.host.linked = nullptr;
}

// The stored connect request replayed: only for a primary or assigned AR; the marks of the last
// evaluation are cleared, and a stored block whose length runs past what was stored is not read.
TEST_F(AlarmTest, ReplayedConnectIsBoundByTheStoredLength)
{
    const Bytes stored = {0x01, 0x04, 0x00, 0x40, 0x01, 0x00};  // claims 64 bytes, holds 2
    cm->m_pStoredConnect = static_cast<uint8_t*>(h.stack->AllocMessage(uint32_t(stored.size())));
    ASSERT_NE(cm->m_pStoredConnect, nullptr);
    std::memcpy(cm->m_pStoredConnect, stored.data(), stored.size());
    cm->m_wStoredConnectLength = uint16_t(stored.size());
    Expected(1).m_wDiffFlags = 0x21;
    Expected(1).m_bIops = Expected(1).m_bIocs = 0x80;
    cm->m_nOutstandingReleases = 3;
    cm->ReplayExpectedSubmoduleBlocks(ar);
    EXPECT_EQ(Expected(1).m_wDiffFlags, 0x21) << "not a primary or assigned AR";
    EXPECT_EQ(cm->m_nOutstandingReleases, 3);
    ar->m_dwFlags |= kArFlagSrAssigned;
    cm->ReplayExpectedSubmoduleBlocks(ar);
    EXPECT_EQ(Expected(1).m_wDiffFlags, 0x01);
    EXPECT_EQ(cm->m_nOutstandingReleases, 0);
    EXPECT_TRUE(DrainSlots(ar).empty());
}

// The ModuleDiff list lookup: a slot without module names all its subslots, a wrong or proper module
// its own subslot only.
TEST_F(AlarmTest, SubmoduleListedInModuleDiff)
{
    struct Entry {
        uint16_t slot, subslot, state;
    };
    const Entry entries[] = {{1, 1, 0x0001}, {2, 5, 0x0000}, {3, 1, 0x0003}};
    ar->m_pModuleDiff = static_cast<uint8_t*>(h.stack->AllocMessage(3 * 24));
    ASSERT_NE(ar->m_pModuleDiff, nullptr);
    std::memset(ar->m_pModuleDiff, 0, 3 * 24);
    for (uint32_t i = 0; i < 3; ++i) {
        StoreLe16(ar->m_pModuleDiff + 24 * i + 16, entries[i].slot);
        StoreLe16(ar->m_pModuleDiff + 24 * i + 18, entries[i].subslot);
        StoreBe16(ar->m_pModuleDiff + 24 * i + 20, entries[i].state);
    }
    ar->m_nModuleDiffCount = 3;
    SubmoduleEntry s = {};
    const struct {
        uint16_t slot, subslot;
        bool listed;
    } cases[] = {{1, 1, true}, {1, 2, false}, {2, 9, true}, {3, 1, false}, {4, 1, false}};
    for (const auto& c : cases) {
        s.m_wSlot = c.slot;
        s.m_wSubslot = c.subslot;
        EXPECT_EQ(cm->IsSubmoduleListed(ar, &s), c.listed) << c.slot << "/" << c.subslot;
    }
    ar->m_nModuleDiffCount = 0;
    EXPECT_FALSE(cm->IsSubmoduleListed(ar, &s));
    h.stack->FreeMessage(ar->m_pModuleDiff);
    ar->m_pModuleDiff = nullptr;
}

// The gateway's partner events (answer of the 0xF82A read, invoke id 0x1254): whole entries of
// submodules marked for the partner become events; the answer counts only while the read is
// outstanding and from the partner's address.
TEST_F(AlarmTest, PartnerEventsImport)
{
    cm->m_RecordRoute = HuxAddr{{{1, 2, 3, 4, 5, 6}}, 0x321};
    const HuxAddr stranger = {{{1, 2, 3, 4, 5, 7}}, 0x321};
    cm->m_pSubmodules[1].m_dwFlagWord |= 0x80000000u;
    auto entry = [](uint16_t slot, uint16_t kind, uint16_t usi, uint16_t errorType, uint16_t props) {
        Bytes e(48, 0);
        StoreLe32(&e[0], 1);
        StoreLe16(&e[12], slot);
        StoreLe16(&e[14], 1);
        StoreLe16(&e[16], kind);
        StoreBe16(&e[20], usi);
        StoreLe16(&e[24], errorType);
        StoreLe16(&e[28], props);
        return e;
    };
    Bytes answer = entry(2, 1, 0x8000, 0x0100, 0x0800);
    for (const Bytes& more : {entry(1, 1, 0x8000, 0x0100, 0x0800), entry(2, 12, 0x8000, 0x0100, 0x1000)})
        answer.insert(answer.end(), more.begin(), more.end());
    const uint32_t invoke = 0x12540000;
    station->ZemReadCon(cm->m_RecordRoute, invoke, 0, uint32_t(answer.size()), answer.data());
    EXPECT_TRUE(DrainSlots(ar).empty()) << "no read outstanding";
    station->m_wStateFlags |= kStationStateForwarding;
    station->ZemReadCon(stranger, invoke, 0, uint32_t(answer.size()), answer.data());
    EXPECT_TRUE(DrainSlots(ar).empty()) << "not from the partner";
    station->ZemReadCon(cm->m_RecordRoute, invoke, 0, uint32_t(answer.size() - 1), answer.data());
    EXPECT_EQ(DrainSlots(ar), (Events{{2, 1, 0x8000}})) << "the last entry is cut";
    station->ZemReadCon(cm->m_RecordRoute, invoke, 0, uint32_t(answer.size()), answer.data());
    EXPECT_EQ(DrainSlots(ar), (Events{{2, 1, 0x8000}, {2, 12, 0x8000}}));
    station->ZemWriteCon(cm->m_RecordRoute, invoke, 0);
    EXPECT_FALSE(station->m_wStateFlags & kStationStateForwarding);
}

// PDRealData read from a device: the port's name and its peers (at most four, names by their length
// fields, each bounded by its block) go to the port submodule; a cut record keeps what was whole.
TEST_F(AlarmTest, PdRealDataPeers)
{
    CPnPortSubmodule port(station, h.stack.get(), 0);
    port.m_pSubmodule = &cm->m_pSubmodules[1];
    CPnPortSubmodule* ports[1] = {&port};
    station->m_ppPortSubmodules = ports;
    station->m_nPortSubmodules = 1;
    auto name = [](Bytes& b, const std::string& t) {
        b.push_back(uint8_t(t.size()));
        b.insert(b.end(), t.begin(), t.end());
    };
    auto align = [](Bytes& b) {
        while (b.size() % 4) b.push_back(0);
    };
    auto record = [&](uint32_t peers) {
        Bytes blk = {0x02, 0x0F, 0, 0, 1, 0, 0, 0, 0, 2, 0, 1};
        name(blk, "port-001");
        blk.push_back(uint8_t(peers));
        for (uint32_t i = 0; i < peers; ++i) {
            align(blk);
            name(blk, "port-00" + std::to_string(i + 2));
            name(blk, "peer-" + std::to_string(i));
            align(blk);
            const Bytes tail = {0, 0, 0, 10, 2, 0, 0, 0, 0, uint8_t(i), 0, 0};
            blk.insert(blk.end(), tail.begin(), tail.end());
        }
        StoreBe16(&blk[2], uint16_t(blk.size() - 4));
        Bytes r = {0x04, 0x00, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1};
        r.insert(r.end(), blk.begin(), blk.end());
        StoreBe16(&r[2], uint16_t(r.size() - 4));
        return r;
    };
    auto text = [&](uint32_t n, uint32_t which, uint32_t length) {
        const PnPortNeighbour& nb = port.m_aNeighbours[n];
        const uint8_t* p = nb.Pointer(which);
        return p ? std::string(reinterpret_cast<const char*>(p), nb.U16(length)) : std::string();
    };
    Bytes r = record(5);
    cm->EvaluatePdRealData(0x8001, r.data(), uint32_t(r.size()));
    EXPECT_EQ(port.m_pSnmpPortId, nullptr) << "another index";
    cm->EvaluatePdRealData(0xF841, r.data(), uint32_t(r.size()));
    ASSERT_EQ(port.m_cbSnmpPortId, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(port.m_pSnmpPortId), 8), "port-001");
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(text(n, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "port-00" + std::to_string(n + 2));
        EXPECT_EQ(text(n, PnPortNeighbour::kChassisId, PnPortNeighbour::kChassisIdLength), "peer-" + std::to_string(n));
        EXPECT_EQ(port.m_aNeighbours[n].Bytes()[PnPortNeighbour::kChassisMac + 5], n);
    }
    r = record(2);
    r.resize(r.size() - 7);
    StoreBe16(&r[2], uint16_t(r.size() - 4));
    StoreBe16(&r[18], uint16_t(r.size() - 20));
    cm->EvaluatePdRealData(0xF841, r.data(), uint32_t(r.size()));
    EXPECT_EQ(text(0, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "port-002");
    EXPECT_EQ(text(1, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "") << "a peer cut in its MAC";
    EXPECT_EQ(text(2, PnPortNeighbour::kPortId, PnPortNeighbour::kPortIdLength), "") << "cleared from before";
    station->m_ppPortSubmodules = nullptr;
    station->m_nPortSubmodules = 0;
    port.FreeBuffers();
}

}  // namespace

}  // namespace pn_cm_alarms_test
