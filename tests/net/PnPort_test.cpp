// The port object on its own: its frame pool and re-initialisation, MAC, frame times, MAU support,
// neighbour checks and the diagnosis bits that follow the link.
#include "net/PnPort.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "framework/ByteOrder.h"
#include "net/PnDhcpClient.h"
#include "tests/net/NetTestHost.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_port_test {

namespace {

using namespace nettest;

TEST(PortPool, ConstructionFillsThePoolAndReinitReplacesItWithoutLoss)
{
    const uint64_t before = sim::LiveAllocations();
    {
        CPnPort port(2);
        ASSERT_NE(port.m_pFreeRing, nullptr);
        ASSERT_NE(port.m_pSendQueue, nullptr);
        EXPECT_EQ(port.m_pFreeRing->Count(), kPnPortRingCapacity);
        EXPECT_EQ(port.m_pSendQueue->Count(), 0);
        const uint64_t owned = sim::LiveAllocations() - before;
        EXPECT_EQ(owned, 2u + 2u * kPnPortRingCapacity);

        // Frames queued while cyclic traffic ran are part of the pool too.
        PnPortFrameHolder* holder = nullptr;
        ASSERT_TRUE(port.m_pFreeRing->Get(&holder));
        ASSERT_TRUE(port.m_pSendQueue->Put(holder));
        port.m_wPortFlags |= 0x8000;
        port.m_nLinkMode = 2;
        port.Reinit(3);
        EXPECT_EQ(sim::LiveAllocations() - before, owned);
        EXPECT_EQ(port.m_pFreeRing->Count(), kPnPortRingCapacity);
        EXPECT_EQ(port.m_pSendQueue->Count(), 0);
        EXPECT_EQ(port.m_nPortIndex, 3);
        EXPECT_EQ(port.m_abIdentity[0], 4);
        EXPECT_EQ(port.m_abPortMac[5], 4);
        EXPECT_EQ(port.m_wPortFlags, kPnPortFlagNoSyncPhaseCheck);
        EXPECT_EQ(port.m_nLinkMode, 0);
        EXPECT_EQ(port.m_nLldpState, kPnLldpOff);
    }
    EXPECT_EQ(sim::LiveAllocations(), before);
}

TEST(PortPool, FailedAllocationsLeaveASmallerPoolAndNoLeak)
{
    const uint64_t before = sim::LiveAllocations();
    for (uint64_t n = 1; n <= 2 + 2 * kPnPortRingCapacity; ++n) {
        {
            sim::CFailNthAllocation fail(n);
            CPnPort port;
            ASSERT_TRUE(fail.Fired());
            const int32_t pooled = port.m_pFreeRing ? port.m_pFreeRing->Count() : 0;
            EXPECT_EQ(pooled, n == 2 ? 0 : kPnPortRingCapacity - (n > 2 ? 1 : 0)) << "allocation " << n;
            EXPECT_EQ(port.m_pSendQueue == nullptr, n == 1);
        }
        ASSERT_EQ(sim::LiveAllocations(), before) << "allocation " << n;
    }
}

TEST(PortValues, MacFrameTimeAndMauSupport)
{
    CPnPort port(2);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    port.SetPortMac(mac);
    const uint8_t expected[6] = {0x02, 0x03, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(port.m_abPortMac, expected, 6), 0);
    EXPECT_EQ(std::memcmp(port.m_abIfMac, expected, 6), 0);
    EXPECT_EQ(std::memcmp(port.m_Statistics.abMac, expected, 6), 0);
    port.SetPortMac(nullptr);
    EXPECT_EQ(port.m_abPortMac[0], 0x02);
    EXPECT_EQ(port.m_abPortMac[4], 0x00);
    EXPECT_EQ(port.m_abPortMac[5], 0x03);

    struct FrameTime {
        uint32_t rate, length, us;
    } times[] = {{100000000, 20, 6}, {100000000, 1514, 123}, {1000000000, 20, 0}, {10000000, 60, 67}, {0, 60, 6}};
    for (const FrameTime& t : times) {
        port.SetLinkSpeed(t.rate);
        EXPECT_EQ(port.GetFrameTime(t.length), t.us) << t.rate << " " << t.length;
    }

    port.SetAutonegAdvertisedCap(0x0001);
    EXPECT_TRUE(port.IsMauTypeSupported(30));
    EXPECT_FALSE(port.IsMauTypeSupported(29));
    port.SetAutonegAdvertisedCap(0xFFFF);
    EXPECT_TRUE(port.IsMauTypeSupported(16));
    EXPECT_FALSE(port.IsMauTypeSupported(21));
}

// A neighbour record with chassis ID and port ID pointing at test-owned texts (the port has no
// stack, so it never frees them).
void SetNeighbour(CPnPort& port, int i, std::string& chassis, std::string& portId)
{
    PnPortNeighbour& n = port.m_aNeighbours[i];
    n.SetU16(PnPortNeighbour::kSlot, uint16_t(i + 1));
    n.SetPointer(PnPortNeighbour::kChassisId, reinterpret_cast<uint8_t*>(chassis.data()));
    n.SetU16(PnPortNeighbour::kChassisIdLength, uint16_t(chassis.size()));
    n.SetPointer(PnPortNeighbour::kPortId, reinterpret_cast<uint8_t*>(portId.data()));
    n.SetU16(PnPortNeighbour::kPortIdLength, uint16_t(portId.size()));
    const size_t dot = portId.find('.');
    n.SetU16(PnPortNeighbour::kDotPosition, dot == std::string::npos || portId.size() <= 8 ? 0 : uint16_t(dot));
}

TEST(PortNeighbours, ChecksByKind)
{
    CPnPort port;
    for (uint32_t kind : {1u, 2u, 3u, 8u, 9u})
        EXPECT_EQ(port.CheckNeighbour(kind), 1u) << "no neighbour, kind " << kind;

    std::string chassis = "ignored", portId = "port-001.dev1";
    SetNeighbour(port, 1, chassis, portId);
    // Nothing expected: the name checks pass.
    EXPECT_EQ(port.CheckNeighbour(1), 0u);
    EXPECT_EQ(port.CheckNeighbour(2), 0u);
    EXPECT_EQ(port.CheckNeighbour(8), 0u);

    std::string station = "dev1", peerPort = "port-001";
    port.m_pExpectedPeerStation = reinterpret_cast<uint8_t*>(station.data());
    port.m_cbExpectedPeerStation = uint16_t(station.size());
    port.m_pExpectedPeerPort = reinterpret_cast<uint8_t*>(peerPort.data());
    port.m_cbExpectedPeerPort = uint16_t(peerPort.size());
    EXPECT_EQ(port.CheckNeighbour(1), 0u);
    EXPECT_EQ(port.CheckNeighbour(0x102), 0u);  // only the low byte is the kind

    station = "dev2";
    EXPECT_EQ(port.CheckNeighbour(1), 1u);
    // A port ID that ends in its dot names no station.
    station = "dev1";
    portId = "port-001.";
    SetNeighbour(port, 1, chassis, portId);
    EXPECT_EQ(port.CheckNeighbour(1), 1u);
    // Without a dot the chassis ID is the station name and the whole port ID the port name.
    chassis = "dev1";
    portId = "port-001";
    SetNeighbour(port, 1, chassis, portId);
    EXPECT_EQ(port.CheckNeighbour(1), 0u);
    EXPECT_EQ(port.CheckNeighbour(2), 0u);
    port.SelectNeighbour();
    EXPECT_EQ(port.m_nSelectedNeighbour, 1);

    // Cable delay within 50 ns; line delay against the configured limit.
    port.m_dwCableDelay = 400;
    port.m_aNeighbourTlvs[1].dwCableDelay = 450;
    EXPECT_EQ(port.CheckNeighbour(5), 0u);
    port.m_aNeighbourTlvs[1].dwCableDelay = 451;
    EXPECT_EQ(port.CheckNeighbour(5), 1u);
    port.m_dwCheckLineDelay = 399;
    EXPECT_EQ(port.CheckNeighbour(6), 1u);
    port.m_dwCheckLineDelay = 400;
    EXPECT_EQ(port.CheckNeighbour(6), 0u);

    port.RemoveNeighbour(1);
    EXPECT_EQ(port.CheckNeighbour(8), 1u);
    port.m_pExpectedPeerStation = port.m_pExpectedPeerPort = nullptr;
}

class PortDiagnosisTest : public NetFixture {};

TEST_F(PortDiagnosisTest, LinkChangesRaiseTheLinkStateAndNeighbourBits)
{
    CPnAdapterPort* adapterPort = AddPort();
    CPnPortEx& port = adapterPort->Port();
    CPnStation* station = AddStation();
    CPnCm cm(stack.get(), station, nullptr, 0, nullptr);
    SubmoduleEntry portSubmodule{};
    portSubmodule.m_wSlot = 0;
    portSubmodule.m_wSubslot = 0x8001;
    ArEntry ar{};
    ar.m_pCm = &cm;
    ar.m_ARUUID[0] = 1;
    ar.m_nPortIndex = 1;  // another port: the AR stays
    ar.m_pExpectedSubmodules = &portSubmodule;
    ar.m_nExpectedCount = 1;
    cm.m_pArs = &ar;
    cm.m_nArCount = 1;
    CPnCm* list[1] = {&cm};
    station->m_ppCm = list;
    station->m_nCm = 1;

    SubmoduleEntry diagnosis{};
    port.m_pDiagnosisRecord = &diagnosis;
    port.m_wCheckFlags = kPnCheckPeers | kPnCheckLinkState;
    port.SetCheckLinkState(kPnLinkUp);

    ASSERT_EQ(adapterPort->AttachReceiver(), 0u);
    // Up without any LLDP frame seen: no neighbour.
    ASSERT_EQ(adapterPort->PollLinkState(), 0u);
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrNoNeighbour);
    EXPECT_EQ(port.m_wPendingChanges, kPnPortChangeNoNeighbour);
    EXPECT_EQ(ar.m_wPendingPortChanges, kPnPortChangeNoNeighbour);

    port.m_wPendingChanges = ar.m_wPendingPortChanges = 0;
    wire.SetLinkUp(false);
    adapterPort->PollReceive();
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrNoNeighbour | kPnPortErrLinkState);
    EXPECT_EQ(port.m_wPendingChanges, kPnPortChangeLinkState);
    EXPECT_EQ(ar.m_wPendingPortChanges, kPnPortChangeLinkState);
    EXPECT_NE(ar.m_ARUUID[0], 0);

    port.m_wPendingChanges = ar.m_wPendingPortChanges = 0;
    wire.SetLinkUp(true);
    adapterPort->PollReceive();
    EXPECT_EQ(diagnosis.m_dwState, kPnPortErrNoNeighbour);
    EXPECT_EQ(port.m_wPendingChanges, kPnPortChangeLinkState);
    EXPECT_EQ(ar.m_wPendingPortChanges, kPnPortChangeLinkState);

    // The controller keeps the bits in the port and raises no change.
    host.role = kPnRoleController;
    port.m_wPendingChanges = ar.m_wPendingPortChanges = 0;
    wire.SetLinkUp(false);
    adapterPort->PollReceive();
    EXPECT_EQ(port.m_dwPortErrorBits, kPnPortErrNoNeighbour | kPnPortErrLinkState);
    EXPECT_EQ(port.m_wPendingChanges, 0);
    EXPECT_EQ(ar.m_wPendingPortChanges, 0);

    cm.m_pArs = nullptr;
    cm.m_nArCount = 0;
    station->m_ppCm = nullptr;
    station->m_nCm = 0;
}

// A link change reaches the stack's link-change listener (its DHCP client, whose link mask follows the
// ports) and station 0's port-down mask, port by port, whether the wire or the adapter reports it.
TEST_F(PortDiagnosisTest, LinkChangesReachTheListenerAndThePortDownMask)
{
    CPnAdapterPort* a = AddPort();
    CPnAdapterPort* b = AddPort();
    CPnStation* station0 = AddStation();
    stack->m_pDhcpClient = new (std::nothrow) CPnDhcpClient(stack.get());
    ASSERT_NE(stack->m_pDhcpClient, nullptr);
    ASSERT_EQ(a->AttachReceiver(), 0u);
    ASSERT_EQ(b->AttachReceiver(), 0u);
    ASSERT_EQ(a->PollLinkState(), 0u);
    ASSERT_EQ(b->PollLinkState(), 0u);
    EXPECT_EQ(stack->m_pDhcpClient->m_dwLinkMask, 0x3u);
    EXPECT_EQ(station0->m_dwPortDownMask, 0u);

    struct Step {
        CPnAdapterPort* port;
        uint32_t down;
        uint32_t portDown;  // station 0's mask after it
    } steps[] = {{b, 1, 0x2}, {a, 1, 0x3}, {a, 0, 0x2}, {b, 0, 0x0}};
    for (const Step& step : steps) {
        ASSERT_EQ(step.port->OnLinkChange(step.down), 0u);
        EXPECT_EQ(station0->m_dwPortDownMask, step.portDown);
        EXPECT_EQ(stack->m_pDhcpClient->m_dwLinkMask, ~step.portDown & 0x3u);
    }
    // The wire's loss reaches both ports.
    wire.SetLinkUp(false);
    a->PollReceive();
    b->PollReceive();
    EXPECT_EQ(station0->m_dwPortDownMask, 0x3u);
    EXPECT_EQ(stack->m_pDhcpClient->m_dwLinkMask, 0u);
}

// On the adapter hardware with code 24 adapter port 0's status record carries 16-bit counters: while its
// link is up each port adds the difference of its own (port 0's or the other ports') to its first
// accumulator and that of the counter of all ports to its second; the differences wrap at 16 bits.
TEST_F(PortDiagnosisTest, HardwareCode24AccumulatesThe16BitCounters)
{
    CPnPortEx& p0 = AddPort()->Port();
    CPnPortEx& p1 = AddPort()->Port();
    uint8_t mem[2][qv::ETHSTAT_SIZE] = {};
    p0.SetAdapterStatus(mem[0]);
    p1.SetAdapterStatus(mem[1]);
    uint8_t* record = mem[0] + qv::ETHSTAT_LINK_RECORD;
    for (auto& m : mem) m[qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_LINK_BYTE] = 1;
    const auto counters = [&](uint16_t own0, uint16_t others, uint16_t all) {
        StoreLe16(record + qv::ETHLINK_HW16_PORT0, own0);
        StoreLe16(record + qv::ETHLINK_HW16_OTHERS, others);
        StoreLe16(record + qv::ETHLINK_HW16_ALL, all);
        p0.UpdatePortStatistics();
        p1.UpdatePortStatistics();
    };
    const auto acc = [](const CPnPortEx& p) {
        return std::pair<uint32_t, uint32_t>(p.m_Statistics.adwHwCounters16[0], p.m_Statistics.adwHwCounters16[1]);
    };
    counters(10, 20, 30);  // another hardware: nothing
    EXPECT_EQ(acc(p0), std::make_pair(0u, 0u));
    stack->m_dwHardwareId = 24;
    counters(10, 20, 0xFFF0);
    EXPECT_EQ(acc(p0), std::make_pair(10u, 0xFFF0u));
    EXPECT_EQ(acc(p1), std::make_pair(20u, 0xFFF0u));
    counters(15, 21, 0x0005);  // the counter of all ports wrapped
    EXPECT_EQ(acc(p0), std::make_pair(15u, 0x10005u));
    EXPECT_EQ(acc(p1), std::make_pair(21u, 0x10005u));
    // Without link the port counts nothing; the link record's byte says so.
    mem[1][qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_LINK_BYTE] = 0;
    counters(16, 25, 0x0006);
    EXPECT_EQ(acc(p0), std::make_pair(16u, 0x10006u));
    EXPECT_EQ(acc(p1), std::make_pair(21u, 0x10005u));
    p0.SetAdapterStatus(nullptr);
    p1.SetAdapterStatus(nullptr);
}

}  // namespace

}  // namespace pn_port_test
