// The adapter port over simulated adapters: receive path into the stack's classifier, link changes
// into the port, the send paths onto the wire, the provider frame and the adapter's send-clock timer.
#include "net/PnAdapterPort.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/SyncClock.h"
#include "tests/net/NetTestHost.h"
#include "tests/support/PcapCheck.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_adapter_port_test {

namespace {

using namespace nettest;
using namespace pcapcheck;

// Runs a CPnAdapterPort against sim adapters and checks what comes out on the wire, in the stack's
// classifier and in the port's counters and state. Receive tests attach the receiver and poll it,
// while most send tests poll the link first, because ordinary sends are dropped until the link is
// known. Stack flags and sync state are set directly to choose the mode under test. Tests that
// hand local objects to the station, the host or the object server take them back before they
// return, since TearDown runs when those locals are gone.
class AdapterPortTest : public NetFixture {};

TEST_F(AdapterPortTest, FramesOfEachAdapterReachTheClassifierWithTheirPortIndex)
{
    CPnAdapterPort* p0 = AddPort();
    CPnAdapterPort* p1 = AddPort();
    ASSERT_EQ(p0->AttachReceiver(), 0u);
    ASSERT_EQ(p1->AttachReceiver(), 0u);
    auto toB = MakeFrame(kMacB, 0x8892, 64);
    auto toA = MakeFrame(kMacA, 0x0800, 100);
    peer->SendFrameCopy(toB.data(), uint32_t(toB.size()), 0);
    peer->SendFrameCopy(toA.data(), uint32_t(toA.size()), 0);
    clock.Advance(1000);
    ASSERT_EQ(p0->PollReceive(), 0u);
    ASSERT_EQ(p1->PollReceive(), 0u);
    // The frame for B was sent first, yet A's stands first here: the order follows the polls, port
    // 0 before port 1. Each adapter passes up just the frame with its own address.
    ASSERT_EQ(stack->classified.size(), 2u);
    EXPECT_EQ(stack->classified[0].port, 0u);
    EXPECT_EQ(stack->classified[0].frame, toA);
    EXPECT_EQ(stack->classified[1].port, 1u);
    EXPECT_EQ(stack->classified[1].frame, toB);
    EXPECT_EQ(p0->Port().m_aFrameCounters[0].dwFramesReceived, 1u);
    // The whole frame counts, header included: the 100 bytes of toA, without the 64 of toB.
    EXPECT_EQ(p0->Port().m_aFrameCounters[0].dwBytesReceived, 100u);
    EXPECT_EQ(p0->DetachReceiver(), 0u);
    EXPECT_EQ(p1->DetachReceiver(), 0u);
    EXPECT_FALSE(adapters[0]->HasReceiver());
}

TEST_F(AdapterPortTest, ClassifierResultsAreMappedAndCounted)
{
    CPnAdapterPort* port = AddPort();
    CPnStation* station = AddStation();
    // The station takes the address the frame is sent to, so all six frames below count as frames
    // to the station, whatever the classifier answers.
    std::memcpy(station->m_abMac, kMacA.data(), 6);
    const auto frame = MakeFrame(kMacA, 0x8892);
    struct Case {
        uint32_t classified;
        uint32_t answer;
    } cases[] = {
        {0, 0}, {1, 1}, {0x9811070A, 0x9811070A}, {0x9811070C, 1}, {0x9811071B, 0}, {0x80004005, 0x80004005},
    };
    // Two of the codes are translated, 0x9811070C to 1 and 0x9811071B to 0; the other four come
    // back unchanged. Over the six rounds the drop counter and the unknown-protocol counter each
    // rise by exactly one.
    for (const Case& c : cases) {
        stack->answer = c.classified;
        EXPECT_EQ(port->ReceiveFrame(frame.data(), uint32_t(frame.size()), 0, 7), c.answer) << std::hex << c.classified;
    }
    EXPECT_EQ(port->Port().m_dwReceiveDrops, 1u);
    EXPECT_EQ(port->Port().m_IfCounters.dwInUnknownProtos, 1u);
    EXPECT_EQ(port->Port().m_dwFramesToStation, 6u);
    EXPECT_EQ(stack->classified.back().stamp, 7u);
    // Shorter than an Ethernet header or longer than the largest frame: not taken, not classified.
    stack->classified.clear();
    EXPECT_EQ(port->ReceiveFrame(frame.data(), 13, 0, 0), 1u);
    // Null data with a usable length gets the same answer 1 as the two bad lengths, 13 being one
    // byte short of the 14-byte header.
    EXPECT_EQ(port->ReceiveFrame(nullptr, 60, 0, 0), 1u);
    std::vector<uint8_t> big(QV_ETH_MAX_FRAME + 1, 0);
    EXPECT_EQ(port->ReceiveFrame(big.data(), uint32_t(big.size()), 0, 0), 1u);
    EXPECT_TRUE(stack->classified.empty());
}

// Link changes on the wire reach the port with speed, duplex and MAU type as the adapter reports them.
TEST_F(AdapterPortTest, LinkDownAndUpOnTheWireReachThePort)
{
    // Link setting, expected MAU type and bit rate in bits per second. Full and half duplex give
    // different types at each speed up to 1000. 2500 has no type and expects 0, but its rate is
    // still reported; 2500000000 needs the full unsigned 32-bit range.
    struct Case {
        sim::SimLinkSettings link;
        uint16_t mau;
        uint32_t rate;
    } cases[] = {
        {{100, true}, 16, 100000000},   {{100, false}, 15, 100000000},  {{10, true}, 11, 10000000},
        {{10, false}, 10, 10000000},    {{1000, true}, 30, 1000000000}, {{1000, false}, 29, 1000000000},
        {{2500, true}, 0, 2500000000u},
    };
    CPnAdapterPort* port = AddPort();
    // Set before the first poll, so that the port takes speed and duplex from the adapter's
    // parameters. Without this flag duplex stays unknown, as
    // AdapterWithoutLinkParametersGivesItsSpeed shows.
    stack->m_dwModeFlags |= kPnModeAdapterSpeedParams;
    ASSERT_EQ(port->AttachReceiver(), 0u);
    ASSERT_EQ(port->PollLinkState(), 0u);
    CPnPortEx& p = port->Port();
    EXPECT_EQ(p.m_bLinkState, kPnLinkUp);
    EXPECT_EQ(p.m_wOperationalMauType, 16);
    EXPECT_FALSE(p.IsLinkUp());  // settling for a second
    // Link up in m_bLinkState is not enough for IsLinkUp: the settle time has to run out first,
    // and one tick of its full length does that.
    p.TickLinkSettle(kPnLinkSettleUs);
    EXPECT_TRUE(p.IsLinkUp());

    for (const Case& c : cases) {
        // Cleared in each round, so the bit checked after the link drops comes from this round's
        // drop and not from the link-up before it.
        p.m_bLinkChanged = 0;
        wire.SetLinkUp(false);
        // The change arrives through the receive poll; PollLinkState is not called again after the
        // start of the test.
        port->PollReceive();
        EXPECT_EQ(p.m_bLinkState, kPnLinkDown);
        EXPECT_EQ(p.GetLinkState(), kPnLinkDown);
        EXPECT_EQ(p.m_wOperationalMauType, 0);
        EXPECT_EQ(p.m_adwLinkBitRate[0], 0u);
        EXPECT_EQ(p.m_awIfOperStatus[0], 2);
        EXPECT_FALSE(p.IsLinkUp());
        EXPECT_EQ(p.m_bLinkChanged & 1, 1);

        // Changed while the link is down, so the port meets the new speed and duplex when the link
        // comes up.
        adapters[0]->SetLinkSettings(c.link);
        wire.SetLinkUp(true);
        port->PollReceive();
        EXPECT_EQ(p.m_bLinkState, kPnLinkUp);
        EXPECT_EQ(p.m_wOperationalMauType, c.mau) << c.link.speedMbps << (c.link.fullDuplex ? " full" : " half");
        EXPECT_EQ(p.m_adwLinkBitRate[0], c.rate);
        EXPECT_EQ(p.m_awIfOperStatus[0], 1);
        EXPECT_EQ(p.Is100Mbit(), c.rate == 100000000);
        // No MAU type: the per-cycle supervision asks again after half a second.
        EXPECT_EQ(port->m_nLinkPollCountdown, c.mau == 0 ? 500000 : 0);
    }
    // A repeated report of the state the port has is ignored.
    p.m_bLinkChanged = 0;
    // Argument 0 reports link up, the state the last round left; 1 would report a loss. The result
    // is 0 and the changed flag stays clear.
    EXPECT_EQ(port->OnLinkChange(0), 0u);
    EXPECT_EQ(p.m_bLinkChanged, 0);
}

TEST_F(AdapterPortTest, AdapterWithoutLinkParametersGivesItsSpeed)
{
    sim::CSimAdapter::Options options;
    // Half duplex is set here, yet the expected type is 30, the full-duplex type for 1000 in the
    // link test, where half duplex gives 29. So the setting has no influence on this path.
    options.link = {1000, false};
    CPnAdapterPort* port = AddPort(options);
    // No speed settings, no PHY registers: the adapter's link speed decides, and duplex is not known.
    ASSERT_EQ(port->PollLinkState(), 0u);
    EXPECT_EQ(port->Port().m_wOperationalMauType, 30);
    EXPECT_EQ(port->Port().m_adwLinkBitRate[0], 1000000000u);
    EXPECT_EQ(port->Port().m_bAutonegStatus & 0x2, 0x2);
}

TEST_F(AdapterPortTest, LinkLossReleasesTheArsOfThePortUnlessMrpKeepsTheRing)
{
    AddPort();
    AddPort();
    CPnStation* station = AddStation();
    CPnCm cm(stack.get(), station, nullptr, 0, nullptr);
    ArEntry ars[2] = {};
    for (uint16_t i = 0; i < 2; ++i) {
        ars[i].m_pCm = &cm;
        // A non-zero first UUID byte marks the AR as in use. Releasing an AR clears it, which is
        // how the checks below tell which ARs ended.
        ars[i].m_ARUUID[0] = uint8_t(i + 1);
        ars[i].m_nPortIndex = i;
    }
    cm.m_pArs = ars;
    cm.m_nArCount = 2;
    CPnCm* list[1] = {&cm};
    station->m_ppCm = list;
    station->m_nCm = 1;
    // The ports have to know their link as up first, so that the losses reported below are
    // changes; a report that repeats the known state is ignored.
    for (CPnAdapterPort* p : host.ports) ASSERT_EQ(p->PollLinkState(), 0u);

    // MRP ring over ports 0 and 1: the station moves to port 1, no AR ends.
    stack->m_nMrpRole = 1;
    stack->m_anMrpRingPort[0] = 0;
    stack->m_anMrpRingPort[1] = 1;
    host.ports[0]->OnLinkChange(1);
    EXPECT_EQ(station->m_nSendPort, 1);
    EXPECT_NE(ars[0].m_ARUUID[0], 0);
    EXPECT_NE(ars[1].m_ARUUID[0], 0);

    // Without MRP the ARs over the port end; the others stay.
    stack->m_nMrpRole = 0;
    // Only port 1's loss is handled now. The AR on port 0 survived its own loss under MRP and
    // stays, although the MRP role is 0 by this time.
    host.ports[1]->OnLinkChange(1);
    EXPECT_NE(ars[0].m_ARUUID[0], 0);
    EXPECT_EQ(ars[1].m_ARUUID[0], 0);

    // The CM and the station point into local arrays. The CM is destroyed after ars, and TearDown
    // deletes the station later still, so both must let go here or their destructors could reach
    // dead memory.
    cm.m_pArs = nullptr;
    cm.m_nArCount = 0;
    station->m_ppCm = nullptr;
    station->m_nCm = 0;
}

TEST_F(AdapterPortTest, FramesAreSentOnlyWithLink)
{
    CPnAdapterPort* port = AddPort();
    const auto frame = MakeFrame(kMacPeer, 0x88CC, 80);
    // Before the link is known, and while it is down, nothing goes out and nothing is counted.
    EXPECT_EQ(port->SendFrame(frame.data(), uint32_t(frame.size())), 0u);
    EXPECT_EQ(port->SendPreparedFrame(frame.data(), uint32_t(frame.size()), 0, 0), 0u);
    EXPECT_TRUE(sent[0].empty());
    ASSERT_EQ(port->PollLinkState(), 0u);

    EXPECT_EQ(port->SendFrame(frame.data(), uint32_t(frame.size())), 0u);
    EXPECT_EQ(port->Port().SendFrame(frame.data(), uint32_t(frame.size()), 0), 0u);  // the port's upcall
    EXPECT_EQ(port->SendPreparedFrame(frame.data(), uint32_t(frame.size()), 5000, 0), 0u);
    ASSERT_EQ(sent[0].size(), 3u);
    for (const auto& f : sent[0]) EXPECT_EQ(f, frame);
    EXPECT_EQ(port->Port().m_aFrameCounters[0].dwFramesSent, 3u);
    // Three sends of 80 bytes, one by each path, give 240; all three paths share the counter.
    EXPECT_EQ(port->Port().m_aFrameCounters[0].dwBytesSent, 240u);
    // The buffers the sends took from the adapter have all been given back.
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);

    // A frame longer than the adapter takes is refused before a buffer is taken.
    std::vector<uint8_t> big(QV_ETH_MAX_FRAME + 1, 0);
    EXPECT_EQ(port->SendPreparedFrame(big.data(), uint32_t(big.size()), 0, 0), qv::QV_E_INVALIDSIZE);
    // The same oversized frame that the prepared send refuses with an error is dropped here with
    // result 0. Neither reaches the wire.
    EXPECT_EQ(port->SendFrame(big.data(), uint32_t(big.size())), 0u);
    EXPECT_EQ(sent[0].size(), 3u);

    sent[0].clear();
    wire.SetLinkUp(false);
    port->PollLinkState();
    EXPECT_EQ(port->SendFrame(frame.data(), uint32_t(frame.size())), 0u);
    EXPECT_TRUE(sent[0].empty());
    EXPECT_EQ(port->Port().m_aFrameCounters[0].dwFramesSent, 3u);
}

TEST_F(AdapterPortTest, TimeStampedSendTakesTheSendTimeBase)
{
    sim::CSimAdapter::Options options;
    options.timestampSend = true;
    CPnAdapterPort* port = AddPort(options);
    ASSERT_EQ(port->PollLinkState(), 0u);
    // 77 is a marker. The time-stamped send must overwrite it with the adapter's time base, so a
    // send that skipped this step would leave 77 for the check below.
    port->Port().m_qwSendTimeBase = 77;
    const auto frame = MakeFrame(kMacPeer, 0x8892, 60);
    EXPECT_EQ(port->SendPreparedFrame(frame.data(), uint32_t(frame.size()), 1000, 1), 0u);
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(port->Port().m_qwSendTimeBase, 0u);  // the sim's time base
    uint64_t base = 1;
    EXPECT_EQ(port->Port().GetSendTimeBase(&base), 0u);
}

TEST_F(AdapterPortTest, WhileCyclicTrafficRunsFramesWaitInThePool)
{
    CPnAdapterPort* port = AddPort();
    ASSERT_EQ(port->PollLinkState(), 0u);
    // The sync state that SyncReceiveTime reaches after enough close samples is set directly here.
    // With it IsCyclicActive answers true, and frames are queued instead of sent.
    stack->m_nDeviceSyncState = 5;  // device role, timed cyclic operation
    CPnPortEx& p = port->Port();
    ASSERT_TRUE(p.IsCyclicActive(0));
    const auto frame = MakeFrame(kMacPeer, 0x0800, 90);
    // One frame more than the ring holds. Each queued frame moves a holder from the free ring to
    // the send queue, so the last one finds the free ring empty and is counted as the single drop.
    for (int i = 0; i < kPnPortRingCapacity + 1; ++i) port->SendFrame(frame.data(), uint32_t(frame.size()));
    EXPECT_TRUE(sent[0].empty());
    EXPECT_EQ(p.m_bPendingFlush & kPnFlushQueued, kPnFlushQueued);
    EXPECT_EQ(p.m_pSendQueue->Count(), kPnPortRingCapacity);
    EXPECT_EQ(p.m_pFreeRing->Count(), 0);
    EXPECT_EQ(p.m_dwQueueDrops, 1u);
    PnPortFrameHolder* holder = nullptr;
    ASSERT_TRUE(p.m_pSendQueue->Get(&holder));
    EXPECT_EQ(holder->cbFrame, 90u);
    EXPECT_EQ(std::memcmp(holder->pBuffer, frame.data(), 90), 0);
    // The holder taken out for inspection has to go back to the free ring by hand.
    // ReturnQueuedFrames moves only what is still queued, and the count below would otherwise be
    // one short.
    ASSERT_TRUE(p.m_pFreeRing->Put(holder));
    p.ReturnQueuedFrames();
    EXPECT_EQ(p.m_pFreeRing->Count(), kPnPortRingCapacity);
    EXPECT_EQ(p.m_pSendQueue->Count(), 0);
}

TEST_F(AdapterPortTest, TerminalServiceTakesFramesWithTheirVlanPriority)
{
    CPnAdapterPort* port = AddPort();
    AddPort();
    ASSERT_EQ(host.ports[1]->PollLinkState(), 0u);
    host.terminalService = true;
    auto frame = MakeFrame(kMacPeer, 0x8100, 64);
    // First byte of the VLAN tag; the priority is its top three bits, so 0xC0 >> 5 gives the 6
    // expected below.
    frame[14] = 0xC0;
    host.ports[1]->SendFrame(frame.data(), uint32_t(frame.size()));
    // Now EtherType 0x0800. Byte 14 still holds 0xC0 but is payload, not a tag, so the priority
    // must come out as 0.
    frame[12] = 0x08;
    frame[13] = 0x00;
    host.ports[1]->SendFrame(frame.data(), uint32_t(frame.size()));
    ASSERT_EQ(host.terminalSends.size(), 2u);
    EXPECT_EQ(host.terminalSends[0].priority, 6u);
    EXPECT_EQ(host.terminalSends[0].port, 1u);
    EXPECT_EQ(host.terminalSends[1].priority, 0u);
    // The host service takes the frames in place of the adapter, even though this port's link is
    // up.
    EXPECT_TRUE(sent[1].empty());
    (void)port;
}

TEST_F(AdapterPortTest, ProtocolAndRtClassMulticastFilters)
{
    CPnAdapterPort* port = AddPort();
    sim::CSimAdapter& a = *adapters[0];
    auto mac = [](const uint8_t* m) { return sim::MacAddress{m[0], m[1], m[2], m[3], m[4], m[5]}; };
    const sim::MacAddress rtClass = {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x20};
    const sim::MacAddress rtClass2 = {0x01, 0x0E, 0xCF, 0x00, 0x01, 0x01};
    // Two addresses are put in by hand so that the filter calls have something to remove: the MRP
    // control address for the first protocol filter call, rtClass2 for the RT class call.
    a.AddMulticastAddress(kPnMacMrpControl);
    a.AddMulticastAddress(rtClass2.data());

    ASSERT_EQ(port->SetProtocolFilters(1, 0x4), 0u);
    EXPECT_TRUE(a.IsMulticastAccepted(mac(kPnMacLldp)));
    EXPECT_FALSE(a.IsMulticastAccepted(mac(kPnMacMrpTest)));
    EXPECT_FALSE(a.IsMulticastAccepted(mac(kPnMacMrpControl)));
    EXPECT_TRUE(a.IsMulticastAccepted(mac(kPnMacDcpIdentify)));
    EXPECT_FALSE(a.IsMulticastAccepted(mac(kPnMacDcpHello)));
    // A call replaces the earlier choice instead of adding to it: DCP identify, accepted after
    // 0x4, is gone after 0x8, and hello takes its place. The first argument decides the MRP test
    // address, off with 1 and on with 2.
    ASSERT_EQ(port->SetProtocolFilters(2, 0x8), 0u);
    EXPECT_TRUE(a.IsMulticastAccepted(mac(kPnMacMrpTest)));
    EXPECT_FALSE(a.IsMulticastAccepted(mac(kPnMacDcpIdentify)));
    EXPECT_TRUE(a.IsMulticastAccepted(mac(kPnMacDcpHello)));

    // 0x2 brings rtClass in and throws rtClass2 out; 0x1 below changes nothing, and 0x0 removes
    // rtClass again.
    ASSERT_EQ(port->SetRtClassFilters(0x2), 0u);
    EXPECT_TRUE(a.IsMulticastAccepted(rtClass));
    EXPECT_FALSE(a.IsMulticastAccepted(rtClass2));
    ASSERT_EQ(port->SetRtClassFilters(0x1), 0u);  // left as they are
    EXPECT_TRUE(a.IsMulticastAccepted(rtClass));
    ASSERT_EQ(port->SetRtClassFilters(0x0), 0u);
    EXPECT_FALSE(a.IsMulticastAccepted(rtClass));

    // The port's own upcall: through the adapter's filter table, with enable flags.
    EXPECT_EQ(port->Port().SetMulticastFilter(rtClass.data(), 0, 1), 0u);
    EXPECT_TRUE(a.IsMulticastAccepted(rtClass));
    // The last two arguments swap roles: 0, 1 let the address in, and 1, 0 take it out.
    EXPECT_EQ(port->Port().SetMulticastFilter(rtClass.data(), 1, 0), 0u);
    EXPECT_FALSE(a.IsMulticastAccepted(rtClass));
}

TEST_F(AdapterPortTest, IdentityAndInterfaces)
{
    CPnAdapterPort* port = AddPort();
    void* p = nullptr;
    ASSERT_EQ(port->QueryInterface(qv::IID_IEthernetReceiver, &p), 0u);
    EXPECT_EQ(p, static_cast<IEthernetReceiver*>(port));
    // These three share the IPnAdapterPort base, so the pointers match. The receiver is another
    // base of the same object and needs its own cast.
    for (const QvGuid& iid : {qv::IID_IObjectBase, qv::IID_IClassIdProvider, qv::IID_IComponentObject}) {
        ASSERT_EQ(port->QueryInterface(iid, &p), 0u);
        EXPECT_EQ(p, static_cast<IPnAdapterPort*>(port));
    }
    EXPECT_EQ(port->QueryInterface(qv::IID_IEthernetAdapter, &p), qv::QV_E_NOINTERFACE);
    // Four queries above succeeded and one was refused; one release leaves 4 - 1 = 3. The fixture
    // deletes the port directly, so the rest need not be released.
    EXPECT_EQ(port->Release(), 3u);
    QvGuid cls{};
    ASSERT_EQ(port->ClassId(&cls), 0u);
    EXPECT_TRUE(cls == qv::CLSID_PnAdapterPort);
    uint32_t cb = 4;
    void* data = &cb;
    EXPECT_EQ(port->GetParameter(0x03010060, &cb, &data, 0), 0x98110703u);
    EXPECT_EQ(port->SetParameter(0x03010060, 4, &cb, 0), 0x98110703u);
    EXPECT_STREQ(port->ObjectName(), "");
    ASSERT_EQ(port->SetObjectName("Port 1"), 0u);
    char name[4];
    port->GetObjectName(name, sizeof name);
    // The 4-byte buffer holds three characters and the terminator, so "Port 1" is cut to "Por".
    EXPECT_STREQ(name, "Por");
    int32_t state = 0;
    port->GetObjectState(&state);
    EXPECT_EQ(state, QV_STATE_INIT);
    // The port's texts come from the stack's allocator.
    ASSERT_NE(port->Port().m_pPortName, nullptr);
    // Compared over exactly 8 bytes, without counting on a terminator. The number in the text is
    // one above the port index, 001 for port 0.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(port->Port().m_pPortName), 8), "port-001");
    EXPECT_EQ(port->Port().m_cbPortDescription, 68);
}

// The provider frame of an IOCR: layout, masked status bytes, and a refused send that gives the
// buffer back to the adapter.
// The sim adapter behind a front whose real-time send can refuse frames (the buffer then stays
// with the sender, as the adapter interface says).
class CRefusingAdapter : public IEthernetAdapter, public IEthernetRtSend {
public:
    explicit CRefusingAdapter(sim::CSimAdapter& a) : m(a) {}
    // Zero lets real-time sends through; any other value is returned instead of sending.
    QvResult refuse = 0;
    uint32_t copies = 0;  // frames sent as copies through this front
    // Counting has no effect because the object is a local of the test. The test therefore has to
    // make the port let go of it, and unregister it, before it goes out of scope.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override
    {
        // The front has to answer for these two interfaces itself; otherwise the port would get
        // the sim adapter's real-time send and go past refuse. Other interfaces come from the sim
        // adapter.
        if (iid == qv::IID_IEthernetAdapter)
            *ppv = static_cast<IEthernetAdapter*>(this);
        else if (iid == qv::IID_IEthernetRtSend)
            *ppv = static_cast<IEthernetRtSend*>(this);
        else
            return m.QueryInterface(iid, ppv);
        return 0;
    }
    QvResult AttachReceiver(IEthernetReceiver* r, void* c) override { return m.AttachReceiver(r, c); }
    QvResult DetachReceiver(IEthernetReceiver* r) override { return m.DetachReceiver(r); }
    QvResult GetMacAddress(uint8_t* p) override { return m.GetMacAddress(p); }
    QvResult RemoveMulticastAddress(const uint8_t* p) override { return m.RemoveMulticastAddress(p); }
    QvResult GetLinkState() override { return m.GetLinkState(); }
    QvResult GetLinkSpeed(uint32_t* p, uint32_t f) override { return m.GetLinkSpeed(p, f); }
    QvResult PollReceive(IEthernetReceiver* r) override { return m.PollReceive(r); }
    QvResult AdapterReserved10() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved11() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved12() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved13() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved14() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved15() override { return qv::E_NOTIMPL; }
    // Buffers come from the sim adapter, so its OutstandingBuffers also counts those taken through
    // this front.
    QvResult AllocSendBuffer(uint32_t cb, uint64_t t, void** pp) override { return m.AllocSendBuffer(cb, t, pp); }
    QvResult FreeSendBuffer(void* p) override { return m.FreeSendBuffer(p); }
    QvResult SendFrameCopy(const void* p, uint32_t cb, uint32_t f) override
    {
        ++copies;
        return m.SendFrameCopy(p, cb, f);
    }
    QvResult SendBuffer(void* p, uint32_t cb, uint32_t f) override { return m.SendBuffer(p, cb, f); }
    QvResult FlushSendQueue(uint32_t f) override { return m.FlushSendQueue(f); }
    QvResult GetSendQueueState(uint32_t* p) override { return m.GetSendQueueState(p); }
    QvResult AdapterReserved22() override { return qv::E_NOTIMPL; }
    QvResult AdapterReserved23() override { return qv::E_NOTIMPL; }
    QvResult AddMulticastAddress(const uint8_t* p) override { return m.AddMulticastAddress(p); }
    QvResult SendRtFrame(void* f, uint32_t cb, uint64_t t, uint32_t o) override
    {
        return refuse ? refuse : m.SendRtFrame(f, cb, t, o);
    }
    QvResult GetStatusMemory(void** pp) override { return m.GetStatusMemory(pp); }

private:
    sim::CSimAdapter& m;
};

TEST_F(AdapterPortTest, ProviderFrameOnTheWireAndARefusedSendFreesItsBuffer)
{
    CPnAdapterPort* port = AddPort();
    CRefusingAdapter rt(*adapters[0]);
    server.RegisterObject(0x0301F000, static_cast<IEthernetAdapter*>(&rt));
    // Replaces the binding AddPort made, so the provider frames go through the front. The link is
    // not polled in this test, and the frames are expected on the wire all the same.
    ASSERT_EQ(port->BindAdapter(&server, 0x0301F000), 0u);
    CPnStation* station = AddStation();

    SubmoduleEntry inputs{}, outputs{};
    // Four data bytes at offset 0 put their IOPS at offset 4; the IOCS of outputs follows at 5.
    // Behind the 20-byte header these are frame bytes 24 and 25.
    inputs.m_wInputOffset = 0;
    inputs.m_dwInputLength = 4;
    inputs.m_bIops = 0x80;
    outputs.m_wInputIocsOffset = 5;
    outputs.m_bIocs = 0x80;
    // The count below is 2 although the second entry is null, so the build has to skip empty
    // entries.
    SubmoduleEntry* dataObjects[2] = {&inputs, nullptr};
    SubmoduleEntry* iocsObjects[1] = {&outputs};
    ArEntry ar{};
    ar.m_wARType = Swap16(kArTypeIocar);
    IocrEntry cr{};
    cr.m_pAr = &ar;
    cr.m_ppDataObjects.Set(dataObjects);
    cr.m_nDataObjectCount.Set(2);
    cr.m_ppIocsObjects.Set(iocsObjects);
    cr.m_nIocsCount.Set(1);
    // 20 header bytes, 40 data bytes and 4 trailer bytes make the 64-byte frame. The trailer
    // starts at byte 60 with the cycle counter, followed by data status at 62 and transfer status
    // at 63.
    cr.m_wDataLength.Set(40);
    cr.m_nHeaderLength.Set(20);
    cr.m_nCycleCounter = 0x1234;
    // Destination and source address, a VLAN tag of priority 6, EtherType 0x8892 and frame id
    // 0x8001.
    const uint8_t header[20] = {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x20, 0x00, 0x0A, 0x0B, 0x00,
                                0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01};
    std::memcpy(cr.m_abFrameHeader.Write(), header, 20);

    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("provider-" + std::to_string(getpid()) + ".pcap");
    ASSERT_TRUE(wire.OpenTap(capture.string()));
    ASSERT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), 0u);
    ASSERT_EQ(sent[0].size(), 1u);
    const auto& f = sent[0][0];
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(std::memcmp(f.data(), header, 20), 0);
    EXPECT_EQ(f[20 + 4], 0x00);  // IOPS: the stack does not run, the good bit is cleared
    EXPECT_EQ(f[20 + 5], 0x00);  // IOCS likewise
    EXPECT_EQ(LoadBe16(&f[60]), 0x1234);
    EXPECT_EQ(f[62], 0x05);  // primary, data valid
    EXPECT_EQ(f[63], 0x00);

    // The only change between the two frames. The status bytes now pass with their good bit, and
    // the data status gains 0x30, going from 0x05 to 0x35.
    stack->m_dwModeFlags |= kPnModeOperating;
    ASSERT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), 0u);
    ASSERT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(sent[0][1][20 + 4], 0x80);
    EXPECT_EQ(sent[0][1][20 + 5], 0x80);
    EXPECT_EQ(sent[0][1][62], 0x35);  // run, no problem
    EXPECT_EQ(cr.m_bDataStatus, 0x35);
    // Closed before tshark opens the capture, so that the file is complete.
    wire.CloseTap();
    // Both frames as tshark dissects them: PROFINET RT, the cycle counter and the data status.
    if (system("command -v tshark >/dev/null 2>&1") == 0 && !PcapLint().empty()) {
        int status = -1;
        std::string lint = RunCommand("bash '" + PcapLint() + "' '" + capture.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << lint;
        std::string fields =
            RunCommand("tshark -r '" + capture.string() +
                           "' -T fields -e pn_rt.frame_id -e pn_rt.cycle_counter -e pn_rt.ds 2>/dev/null",
                       &status);
        // 32769 is frame id 0x8001 and 4660 is 0x1234. Both frames carry the same counter, as
        // building a frame does not advance it.
        EXPECT_EQ(fields, "32769\t4660\t0x05\n32769\t4660\t0x35\n");
    }
    std::filesystem::remove(capture);

    rt.refuse = qv::QV_E_INVALIDSIZE;
    // The repeats show a buffer kept by mistake: each refusal has to free its own, leaving none
    // outstanding, three failures counted and still two frames sent.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), qv::QV_E_INVALIDSIZE);
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);
    EXPECT_EQ(port->Port().m_dwSendFailures, 3u);
    EXPECT_EQ(sent[0].size(), 2u);

    // A data object beyond the C_SDU is not written (a write would leave the adapter's buffer).
    rt.refuse = 0;
    inputs.m_wInputOffset = 1000;
    // The C_SDU has offsets 0 to 39, so 40 is the first one outside. Written there, the IOCS would
    // land on frame byte 60 and replace the 0x12 of the cycle counter, which the check below would
    // show.
    outputs.m_wInputIocsOffset = 40;
    ASSERT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), 0u);
    EXPECT_EQ(LoadBe16(&sent[0].back()[60]), 0x1234);
    // A header template longer than the IOCR holds is refused without taking a buffer.
    cr.m_nHeaderLength.Set(21);
    EXPECT_EQ(port->BuildCyclicOutputFrame(&cr, station, 0), 1u);
    EXPECT_EQ(adapters[0]->OutstandingBuffers(), 0u);
    // The port must drop the front, and the server forget it, while rt still exists.
    port->ReleaseAdapter();
    server.UnregisterObject(0x0301F000);
}

// The port's copy send (the provider frames' way past the upcalls) goes to the adapter the adapter
// port holds at the time: a new binding's, and none once it is released.
TEST_F(AdapterPortTest, CopySendFollowsTheBoundAdapter)
{
    CPnAdapterPort* port = AddPort();
    ASSERT_EQ(port->PollLinkState(), 0u);
    auto frame = MakeFrame(kMacPeer, 0x8892, 64);
    const uint32_t cb = uint32_t(frame.size());
    EXPECT_EQ(port->Port().SendFrameCopy(frame.data(), cb), 0u);
    EXPECT_EQ(sent[0].size(), 1u);

    CRefusingAdapter front(*adapters[0]);
    server.RegisterObject(0x0301F001, static_cast<IEthernetAdapter*>(&front));
    ASSERT_EQ(port->BindAdapter(&server, 0x0301F001), 0u);
    EXPECT_EQ(port->Port().SendFrameCopy(frame.data(), cb), 0u);
    // This count proves the new binding is used. The front forwards to the same sim adapter, so
    // sent would grow even if the port had kept the old pointer.
    EXPECT_EQ(front.copies, 1u);
    EXPECT_EQ(sent[0].size(), 2u);

    port->ReleaseAdapter();
    // With no adapter bound both sends answer 1, unlike the missing link, which SendFrame answers
    // with 0.
    EXPECT_EQ(port->Port().SendFrameCopy(frame.data(), cb), 1u);
    EXPECT_EQ(port->Port().SendFrameDirect(frame.data(), cb, 0), 1u);
    EXPECT_EQ(front.copies, 1u);
    EXPECT_EQ(sent[0].size(), 2u);
    server.UnregisterObject(0x0301F001);
}

TEST_F(AdapterPortTest, SendClockTimerInTheAdapterStatusMemory)
{
    CPnAdapterPort* port = AddPort();
    const uint8_t* status = adapters[0]->StatusMemory();
    // A send clock factor counts units of 31.25 us. In the armed rows the period is the larger of
    // that and the cycle time, in ns: factor 8 gives 250 us, below the 1000 us cycle, so 1000000;
    // factor 64 gives 2000 us, above 250 us, so 2000000. A zero in either leaves the timer off.
    struct Case {
        uint16_t factor;
        uint32_t cycleUs;
        uint64_t period;  // 0: not armed
    } cases[] = {
        {32, 1000, 1000000}, {8, 1000, 1000000}, {64, 250, 2000000}, {32, 0, 0}, {0, 1000, 0},
    };
    for (const Case& c : cases) {
        uint8_t* hw = const_cast<uint8_t*>(status);
        // Clears the timer fields up to the end of the status memory, so a row that must not arm
        // the timer reads zeros and not the row before.
        std::memset(hw + qv::ETHSTAT_TIMER_FLAGS, 0, qv::ETHSTAT_SIZE - qv::ETHSTAT_TIMER_FLAGS);
        stack->m_wSendClockFactor = c.factor;
        stack->m_nCycleTimeUs = c.cycleUs;
        EXPECT_EQ(port->SetupSendClockTimer(), 0u);
        EXPECT_EQ(LoadLe64(status + qv::ETHSTAT_TIMER_PERIOD), c.period) << c.factor << " " << c.cycleUs;
        EXPECT_EQ(LoadLe32(status + qv::ETHSTAT_TIMER_FLAGS) & 1, c.period ? 1u : 0u);
        if (c.period) {
            const uint64_t next = LoadLe64(status + qv::ETHSTAT_TIMER_NEXT);
            // The next expiry is a multiple of the period, after now and at most one period away:
            // at time 2300000 with period 1000000 it is 3000000.
            EXPECT_EQ(next % c.period, 0u);
            EXPECT_GT(next, port->GetAdapterTime());
            EXPECT_LE(next - port->GetAdapterTime(), c.period);
        }
    }
}

TEST_F(AdapterPortTest, ReleasedAdapterLeavesNothingHeld)
{
    CPnAdapterPort* port = AddPort();
    ASSERT_EQ(port->AttachReceiver(), 0u);
    // Read while the port is bound and attached, so the lower count after the release shows that
    // references were given back.
    const uint32_t refs = adapters[0]->References();
    EXPECT_NE(port->GetAdapterTime(), 0u);
    // Detached while the port still has its adapter; once released, there is none left to detach
    // from.
    ASSERT_EQ(port->DetachReceiver(), 0u);
    port->ReleaseAdapter();
    EXPECT_EQ(port->Adapter(), nullptr);
    // Without an adapter the time reads as 0, so 0 stands for no time available; the check before
    // the release relies on the same meaning.
    EXPECT_EQ(port->GetAdapterTime(), 0u);
    EXPECT_LT(adapters[0]->References(), refs);
    EXPECT_EQ(port->AttachReceiver(), qv::E_POINTER);
    EXPECT_EQ(port->BindAdapter(&server, 0x7777), qv::QV_E_NOTFOUND);
}

TEST_F(AdapterPortTest, ReceiveTimesSynchroniseTheClockAfterFiftyCloseSamples)
{
    CPnAdapterPort* port = AddPort();
    sim::CSimSyncClock syncClock(clock);
    host.syncClock = &syncClock;
    CPnPortEx& p = port->Port();
    // Moves the clock off zero and refreshes the adapter's status memory, so that GetAdapterTime
    // has a non-zero time to give.
    clock.Advance(5000000);
    adapters[0]->UpdateStatus(clock.NowNs());
    const uint64_t now = port->GetAdapterTime();
    ASSERT_NE(now, 0u);
    p.m_dwSyncReceiveStamp = uint32_t(now) - 1000;
    // The stamp holds only the low 32 bits. The full receive time takes the high half from now,
    // which is right as long as the low half has not wrapped in the 1000 ns between them.
    const uint64_t R = (now & ~0xFFFFFFFFull) | p.m_dwSyncReceiveStamp;

    ASSERT_EQ(syncClock.Open(), 0u);
    // Asks for a resync, which sets the flag, then feeds one sample. That sample answers 0xFFFE
    // instead of an offset and clears the flag, so it does not count towards the fifty.
    auto resync = [&] {
        EXPECT_EQ(port->SyncReceiveTime(1), 0u);
        EXPECT_EQ(p.m_wPortFlags & kPnPortFlagNoSyncPhaseCheck, kPnPortFlagNoSyncPhaseCheck);
        // The first sample after a resync ends it.
        EXPECT_EQ(port->SyncReceiveTime(0), 0xFFFEu);
        EXPECT_EQ(p.m_wPortFlags & kPnPortFlagNoSyncPhaseCheck, 0);
    };
    p.m_qwSyncMasterTime = R - 10;  // the master behind: the distance counts
    resync();
    EXPECT_TRUE(syncClock.IsRunning());
    // 49 samples at distance 10 leave the state at 1; the fiftieth, below, brings it to 5.
    for (int i = 0; i < 49; ++i) EXPECT_EQ(port->SyncReceiveTime(0), 10u);
    EXPECT_EQ(stack->m_nDeviceSyncState, 1);
    EXPECT_EQ(port->SyncReceiveTime(0), 10u);
    EXPECT_EQ(stack->m_nDeviceSyncState, 5);
    const auto samples = syncClock.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().localNs, R);
    EXPECT_EQ(samples.back().masterNs, R - 10);
    // What the host reports of it: one reset, now, and the 51 samples since.
    auto resets = syncClock.ResetSummary();
    EXPECT_EQ(resets.count, 1u);
    EXPECT_EQ(resets.lastNs, clock.NowNs());
    EXPECT_EQ(resets.samplesSince, 51u);

    // Fifty offsets of 40 ns are too far apart.
    stack->m_nDeviceSyncState = 1;
    p.m_qwSyncMasterTime = R + 40;
    resync();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(port->SyncReceiveTime(0), 40u);
    EXPECT_EQ(stack->m_nDeviceSyncState, 1);
    resets = syncClock.ResetSummary();
    EXPECT_EQ(resets.count, 2u);
    // Counted from the latest reset only: the one sample that ended the resync plus the fifty
    // after it.
    EXPECT_EQ(resets.samplesSince, 51u);
    // The sync clock is a local, while the host lives on into TearDown, so its pointer is cleared
    // here.
    host.syncClock = nullptr;
}

}  // namespace

}  // namespace pn_adapter_port_test
