// MRP manager and client transitions on two ring ports: states, forwarding masks, parameter
// 0x03010069, frames and timers; hostile and foreign-domain frames change nothing.
#include <gtest/gtest.h>
#include <algorithm>
#include "net/PnMrpFrame.h"
#include "tests/net/MrpTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_mrp_state_machines_test {

namespace {

constexpr uint8_t kTest = mrp::kTlvTest;
constexpr uint8_t kTopology = mrp::kTlvTopologyChange;
constexpr uint8_t kLinkDown = mrp::kTlvLinkDown;
constexpr uint8_t kLinkUp = mrp::kTlvLinkUp;
using Types = std::vector<uint8_t>;

class MrpStateTest : public mrptest::MrpFixture {
protected:
    void SetUp() override
    {
        MrpFixture::SetUp();
        for (uint32_t i = 0; i < 2; ++i) Port(i).TickLinkSettle(2000000);
        uuid = stack->GetMrpDomain(1)->abUuid;
    }
    // The own test frame arriving on a port, as sent by the other ring port.
    void OwnTestArrives(uint32_t port)
    {
        const auto pdu = Pdu(kTest, uuid, 18);
        stack->MrpManagerReceive(pdu.data(), mrp::kMacTest, Port(1 - port).m_abPortMac, uint32_t(pdu.size()), port);
    }
    void ControlArrives(uint8_t type, uint32_t port, const uint8_t* domain = nullptr, uint8_t cb = 14)
    {
        const auto pdu = Pdu(type, domain ? domain : uuid, cb);
        if (stack->m_nMrpRole == kMrpRoleManager)
            stack->MrpManagerReceive(pdu.data(), mrp::kMacControl, nettest::kMacPeer.data(), uint32_t(pdu.size()),
                                     port);
        else
            stack->MrpClientReceive(pdu.data(), uint32_t(pdu.size()), port);
    }
    void ExpireTimer(uint32_t i) { stack->m_anMrpTimers[i] = 0; }
    const uint8_t* uuid = nullptr;
};

// Masks and the blocking parameter as each ring port changes (ports 0 and 1).
TEST_F(MrpStateTest, RingPortStateMasks)
{
    struct Case {
        uint32_t port;
        uint32_t forward;
        uint16_t mask0, mask1;
        uint8_t param69;  // of the port changed
    } cases[] = {
        {0, 0, 0x0000, 0x0000, 1},  // both blocked
        {0, 1, 0xFFFD, 0x0000, 1},  // 0 forwards, its partner 1 blocked
        {1, 1, 0xFFFF, 0xFFFF, 0},  // both forward, each towards the other
        {0, 0, 0x0000, 0xFFFE, 1},  // 0 blocked, 1 still forwards but not towards 0
        {0, 1, 0xFFFF, 0xFFFF, 0},  // forwarding again: the partner forwards towards it too
        {1, 0, 0xFFFD, 0x0000, 1},
    };
    for (const Case& c : cases) {
        stack->MrpSetRingPortState(c.port, c.forward);
        EXPECT_EQ(Port(c.port).m_wMrpRingState, c.forward);
        EXPECT_EQ(Mask(0), c.mask0) << c.port << c.forward;
        EXPECT_EQ(Mask(1), c.mask1) << c.port << c.forward;
        EXPECT_EQ(adapters[c.port]->Parameter69(), c.param69);
    }
}

TEST_F(MrpStateTest, ManagerClosesOpensAndClosesTheRing)
{
    // 1 -> 2: both ring ports blocked, partners known.
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 2);
    EXPECT_EQ(Mask(0), 0);
    EXPECT_EQ(Mask(1), 0);
    EXPECT_EQ(std::memcmp(Port(0).m_abMrpPartnerMac, Port(1).m_abPortMac, 6), 0);
    EXPECT_EQ(stack->m_wMrpFlags, kMrpFlagLinkReact | kMrpFlagLinkOpen);
    // 2 -> 3: the primary forwards, a test on both ports.
    adapters[1]->SetLinkUp(false);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 3);
    EXPECT_EQ(Port(0).m_wMrpRingState, 1);
    EXPECT_EQ(TakeSent(0), Types{kTest});
    EXPECT_EQ(stack->m_anMrpTimers[0], 20000);
    // 3 -> 6 with the secondary up, 6 -> 5 when the own test comes round; the secondary stays blocked.
    adapters[1]->SetLinkUp(true);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 6);
    EXPECT_EQ(stack->m_nMrpTransitions, 1);
    OwnTestArrives(1);
    EXPECT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    EXPECT_EQ(Mask(0), 0xFFFD);
    // Closed: missed tests are counted up to test count - 1, then the ring opens.
    OwnTestArrives(1);
    EXPECT_EQ(stack->m_wMrpFlags & kMrpFlagNoTopologyChange, 0);
    TakeSent(0);
    TakeSent(1);
    for (int i = 0; i < 2; ++i) {
        ExpireTimer(0);
        stack->MrpManagerCycle();
        EXPECT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    }
    EXPECT_EQ(TakeSent(1), (Types{kTest, kTest}));
    ExpireTimer(0);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 4);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    EXPECT_EQ(Mask(0), 0xFFFF);
    EXPECT_EQ(Mask(1), 0xFFFF);
    EXPECT_EQ(TakeSent(1), (Types{kTopology, kTest}));
    EXPECT_EQ(stack->m_anMrpTimers[1], 10000);
    // 4 -> 5: the own test is back; the secondary blocks, a topology change at interval 0.
    TakeSent(0);
    OwnTestArrives(1);
    EXPECT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    EXPECT_EQ(Mask(1), 0);
    EXPECT_EQ(TakeSent(0), (Types{kTest, kTopology}));
    EXPECT_EQ(stack->m_nMrpTransitions, 2);
}

// A ring that is open when the manager's second port comes up: its own tests never come round, so
// after the test count the secondary forwards, or the stations behind it stay cut off.
TEST_F(MrpStateTest, ManagerOpensARingThatNeverClosed)
{
    stack->MrpManagerCycle();
    adapters[1]->SetLinkUp(false);
    stack->MrpManagerCycle();
    adapters[1]->SetLinkUp(true);
    stack->MrpManagerCycle();
    ASSERT_EQ(stack->m_nMrpState, 6);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    TakeSent(0);
    TakeSent(1);
    for (int i = 0; i < 2; ++i) {
        ExpireTimer(0);
        stack->MrpManagerCycle();
        EXPECT_EQ(stack->m_nMrpState, 6);
        EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    }
    EXPECT_EQ(TakeSent(1), (Types{kTest, kTest}));
    ExpireTimer(0);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 4);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    EXPECT_EQ(Mask(0), 0xFFFF);
    EXPECT_EQ(Mask(1), 0xFFFF);
    // The ring was never closed: no topology changed, so none is announced.
    EXPECT_EQ(TakeSent(1), Types{kTest});
    // The cable mended: the own test comes round and the ring closes.
    OwnTestArrives(1);
    EXPECT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    // Another manager's tests in the ring: it blocks a port of its own, so this one stays blocked too
    // rather than close a loop through both; once they stop, the ring opens as above.
    stack->m_nMrpState = 6;
    stack->m_nMrpMissedCount = 0;
    const auto rival = Pdu(kTest, uuid, 18);
    for (int i = 0; i < 5; ++i) {
        stack->MrpManagerReceive(rival.data(), mrp::kMacTest, nettest::kMacPeer.data(), uint32_t(rival.size()), i % 2);
        ExpireTimer(0);
        stack->MrpManagerCycle();
        EXPECT_EQ(stack->m_nMrpState, 6);
        EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    }
    for (int i = 0; i < 3; ++i) {
        ExpireTimer(0);
        stack->MrpManagerCycle();
    }
    EXPECT_EQ(stack->m_nMrpState, 4);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    // Its secondary's link lost before then: blocked again, primary up.
    stack->m_nMrpState = 6;
    adapters[1]->SetLinkUp(false);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 3);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
}

TEST_F(MrpStateTest, ManagerReactsOnLinkChangesAndItsOwnLinks)
{
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    TakeSent(0);
    TakeSent(1);
    // A client's link down opens the ring at once.
    ControlArrives(kLinkDown, 0);
    EXPECT_EQ(stack->m_nMrpState, 4);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    EXPECT_EQ(TakeSent(0), Types{kTopology});
    // Its link up asks for a fast test.
    ControlArrives(kLinkUp, 0);
    EXPECT_NE(stack->m_wMrpFlags & kMrpFlagFastTest, 0);
    EXPECT_EQ(stack->m_anMrpTimers[0], 10000);
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    // The primary's own link goes: the ports swap, the change is announced, stations follow.
    station->m_nSendPort = 0;
    host.role = kPnRoleController;
    TakeSent(0);
    TakeSent(1);
    adapters[0]->SetLinkUp(false);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 3);
    EXPECT_EQ(stack->m_nMrpPrimary, 1);
    EXPECT_EQ(stack->m_nMrpSecondary, 0);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    EXPECT_EQ(Port(0).m_wMrpRingState, 0);
    EXPECT_EQ(TakeSent(1), (Types{kTest, kTopology}));
    EXPECT_EQ(station->m_nSendPort, 1);
}

// The stations follow the ring: over either port while it is open, over the primary again once it
// closes (the blocked secondary takes nothing in, so answers to frames sent there never came back).
TEST_F(MrpStateTest, StationsGoBackToThePrimaryWhenTheRingCloses)
{
    host.role = kPnRoleController;
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    station->m_nSendPort = 0;
    for (int i = 0; i < 3; ++i) {
        ExpireTimer(0);
        stack->MrpManagerCycle();
    }
    ASSERT_EQ(stack->m_nMrpState, 4);
    EXPECT_EQ(station->m_nSendPort, 0xFFFF);
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    EXPECT_EQ(station->m_nSendPort, 0);
    // A secondary that was blocked already moves nothing (its link lost in the closed ring).
    station->m_nSendPort = 7;
    adapters[1]->SetLinkUp(false);
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 3);
    EXPECT_EQ(station->m_nSendPort, 7);
}

// Frames of another domain, without MRP_Common, of another version or cut short, and test frames
// that are not the own, change nothing.
TEST_F(MrpStateTest, HostileAndForeignFramesChangeNothing)
{
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    const uint8_t other[16] = {1};
    ControlArrives(kLinkDown, 0, other);
    auto noCommon = std::vector<uint8_t>{0x00, 0x01, kLinkDown, 14};
    noCommon.resize(noCommon.size() + 14 + 2, 0);
    auto badVersion = Pdu(kLinkDown, uuid, 14);
    badVersion[1] = 2;
    auto overlong = Pdu(kLinkDown, uuid, 14);
    overlong[3] = 200;  // runs past the PDU
    auto cut = Pdu(kLinkDown, uuid, 14);
    cut.resize(cut.size() - 12);  // MRP_Common cut inside its UUID
    for (const auto* pdu : {&noCommon, &badVersion, &overlong, &cut}) {
        stack->MrpManagerReceive(pdu->data(), mrp::kMacControl, nettest::kMacPeer.data(), uint32_t(pdu->size()), 0);
        EXPECT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    }
    stack->MrpManagerReceive(nullptr, mrp::kMacControl, nettest::kMacPeer.data(), 100, 0);
    // Another manager's test frame is no sign of the ring.
    ExpireTimer(0);
    stack->MrpManagerCycle();
    const auto test = Pdu(kTest, uuid, 18);
    stack->MrpManagerReceive(test.data(), mrp::kMacTest, nettest::kMacPeer.data(), uint32_t(test.size()), 1);
    EXPECT_EQ(stack->m_nMrpMissedCount, 1);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
}

// Without a test interval (the device's default record) the manager stays in state 1; counts of
// 0 do not wrap.
TEST_F(MrpStateTest, ManagerWithoutIntervalsOrCounts)
{
    MrpDomainRecord* d = stack->GetMrpDomain(1);
    d->wTestInterval = 0;
    for (int i = 0; i < 3; ++i) stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpState, 1);
    EXPECT_TRUE(sent[0].empty());
    d->wTestInterval = 20;
    d->wTestCount = 0;
    d->wTopologyChangeCount = 0;
    stack->MrpManagerCycle();
    EXPECT_EQ(stack->m_nMrpMissedLimit, 0);
    EXPECT_EQ(stack->m_nMrpTopologyRepeats, 0);
    stack->MrpManagerCycle();
    stack->MrpManagerCycle();
    OwnTestArrives(1);
    ASSERT_EQ(stack->m_nMrpState, kMrpManagerClosed);
    ExpireTimer(0);
    stack->MrpManagerCycle();  // one missed test opens it
    EXPECT_EQ(stack->m_nMrpState, 4);
}

TEST_F(MrpStateTest, ClientForwardsReportsAndWaitsForTheManager)
{
    const uint8_t client[6] = {1, 0, 1, 0, 3, 0};
    stack->SetMrpRole(client, 0);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 2);
    EXPECT_EQ(stack->m_wMrpFlags & kMrpFlagLinkReact, kMrpFlagLinkReact);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 7);
    EXPECT_EQ(Port(0).m_wMrpRingState, 1);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    // Checking: without a topology change, the secondary forwards after the link-change repeats.
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 9);
    EXPECT_EQ(Mask(0), 0xFFFF);
    EXPECT_EQ(Mask(1), 0xFFFF);
    // The secondary's link goes: blocked, LinkDown reported on the primary, repeated, then state 6.
    SetLink(1, false);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 8);
    EXPECT_EQ(Port(1).m_wMrpRingState, 0);
    EXPECT_EQ(TakeSent(0), Types{kLinkDown});
    EXPECT_EQ(stack->m_anMrpTimers[2], 20000);
    for (int i = 0; i < 4; ++i) {
        ExpireTimer(2);
        stack->MrpClientCycle();
    }
    EXPECT_EQ(TakeSent(0), (Types{kLinkDown, kLinkDown, kLinkDown, kLinkDown}));
    ExpireTimer(2);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 6);
    // Back up: LinkUp, checking until the manager's topology change lets the secondary forward.
    SetLink(1, true);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpState, 7);
    EXPECT_EQ(TakeSent(0), Types{kLinkUp});
    ControlArrives(kTopology, 0, nullptr, 10);
    EXPECT_EQ(stack->m_nMrpState, 9);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    // The primary's link goes: the secondary takes over and reports.
    SetLink(0, false);
    stack->MrpClientCycle();
    EXPECT_EQ(stack->m_nMrpPrimary, 1);
    EXPECT_EQ(Port(1).m_wMrpRingState, 1);
    EXPECT_EQ(Port(0).m_wMrpRingState, 0);
    EXPECT_EQ(stack->m_nMrpState, 8);
    // A topology change of another domain is ignored; this domain's ends the reporting.
    const uint8_t other[16] = {1};
    ControlArrives(kTopology, 1, other, 10);
    EXPECT_EQ(stack->m_nMrpState, 8);
    ControlArrives(kTopology, 1, nullptr, 10);
    EXPECT_EQ(stack->m_nMrpState, 6);
}

// The topology change repeats after its interval until the domain's count is sent, then reloads.
TEST_F(MrpStateTest, TopologyChangeRepeats)
{
    stack->m_dwModeFlags |= kPnModeStartUpCompleted;
    stack->m_nCycleTimeUs = 1000;
    stack->GetMrpDomain(1)->wTestInterval = 200;
    stack->MrpManagerCycle();  // state 1: repeats = count - 1
    Port(0).m_wMrpRingState = Port(1).m_wMrpRingState = 1;
    stack->MrpSendFrame(mrp::kKindTopologyChange, 1);
    TakeSent(1);
    for (int i = 0; i < 60; ++i) {
        stack->TickTimers();
        stack->RunAcyclicCycle(1);
    }
    const Types types = TakeSent(1);
    EXPECT_EQ(std::count(types.begin(), types.end(), kTopology), 2);
    EXPECT_EQ(stack->m_nMrpTopologyRepeats, 2);
}

// MRP switched off (a role of 0 written by a controller or the host) leaves no ring port blocked:
// nothing would ever forward it again, and the line behind the device would stay cut off.
TEST_F(MrpStateTest, RoleOffForwardsBothRingPorts)
{
    struct Case {
        const char* what;
        uint8_t role;
        bool secondaryDown;
    } cases[] = {
        {"client, secondary lost", 1, true},
        {"client, checking", 1, false},
        {"manager, ring closed", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLink(1, true);
        const uint8_t role[6] = {c.role, 0, 1, 0, 3, 0};
        stack->SetMrpRole(role, 1);
        if (c.role == 1) {
            stack->MrpClientCycle();
            stack->MrpClientCycle();  // both up: checking, the secondary still blocked
            if (c.secondaryDown) {
                SetLink(1, false);
                stack->MrpClientCycle();
                EXPECT_EQ(stack->m_nMrpState, 8);
            }
        } else {
            stack->MrpManagerCycle();
            stack->MrpManagerCycle();
            stack->MrpManagerCycle();
            OwnTestArrives(1);
            EXPECT_EQ(stack->m_nMrpState, 5);
        }
        EXPECT_EQ(Port(1).m_wMrpRingState, 0);

        const uint8_t off[6] = {0, 0, 1, 0, 3, 0};
        stack->SetMrpRole(off, 1);
        EXPECT_EQ(stack->m_nMrpState, 0);
        EXPECT_EQ(Port(0).m_wMrpRingState, 1);
        EXPECT_EQ(Port(1).m_wMrpRingState, 1);
        EXPECT_EQ(Mask(0), 0xFFFF);
        EXPECT_EQ(Mask(1), 0xFFFF);
        EXPECT_EQ(adapters[0]->Parameter69(), 0);
        EXPECT_EQ(adapters[1]->Parameter69(), 0);
    }
}

}  // namespace

}  // namespace pn_mrp_state_machines_test
