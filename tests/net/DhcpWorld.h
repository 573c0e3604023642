// A stack with one device station, one port and a DHCP client whose sessions are set up in place: the
// last probes an offered address, the first holds the station's lease (unless it is the only one), any
// others are stopped.
// Frames the client is offered: a DHCP ACK to the bound session, an ARP reply to the probing one and a
// foreign UDP datagram. Used by the DHCP fuzz harness and benchmark.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/net/DhcpTestServer.h"
#include "tests/support/OneStationHost.h"

namespace dhcpworld {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kStationMac[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
inline const uint8_t kProbeMac[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x02};
inline const uint8_t kHolderMac[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x99};
constexpr uint32_t kBoundXid = 0x4B565801;
constexpr uint32_t kProbeXid = 0x4B565802;
// Addresses in host order.
constexpr uint32_t kLease = 0xC0A80A32;   // 192.168.10.50
constexpr uint32_t kProbed = 0xC0A80A33;  // 192.168.10.51
constexpr uint32_t kMask = 0xFFFFFF00;
constexpr uint32_t kRouter = 0xC0A80A01;

inline uint32_t Net(uint32_t hostOrder)
{
    uint32_t v;
    uint8_t b[4];
    StoreBe32(b, hostOrder);
    std::memcpy(&v, b, 4);
    return v;
}

struct World {
    pnsupport::COneStationHost host;
    CPnStackEx stack;
    CPnPort port{0};
    CPnStationEx station;
    CPnDhcpClient client{&stack};

    explicit World(uint32_t sessions = 2)
    {
        stack.SetOwner(&host);
        host.station = &station;
        host.port = &port;
        station.m_pStack = &stack;
        port.m_pStack = &stack;
        port.m_pStation = &station;
        port.m_bLinkState = kPnLinkUp;
        std::memcpy(station.m_abMac, kStationMac, 6);
        client.SetSessionCount(sessions);
        Arrange();
    }

    // Puts every session back where the world starts: probing, bound, the rest stopped.
    void Arrange()
    {
        const uint32_t n = client.GetSessionCount();
        for (uint32_t i = 0; i < n; ++i) {
            CPnDhcpSession* s = client.GetSession(i);
            if (!s) continue;
            s->m_pStation = nullptr;
            s->m_bActive = s->m_bBound = false;
            s->SetProbing(false);
            s->m_wState = kDhcpStateStopped;
            s->m_dwAddress = s->m_dwMask = s->m_dwRouter = 0;
        }
        // The last session probes, so that a frame for it passes every other one first.
        if (CPnDhcpSession* p = client.GetSession(n - 1)) {
            std::memcpy(p->m_abMac, kProbeMac, 6);
            p->m_dwXid = kProbeXid;
            p->m_dwAddress = Net(kProbed);
            p->m_dwMask = Net(kMask);
            p->m_bActive = true;
            p->SetProbing(true);
            p->m_wState = kDhcpStateWaiting;
            p->m_wSavedState = kDhcpStateProbe;
            p->m_qwWaitUs = 2000000;
            p->m_nConflicts = 0;
        }
        if (CPnDhcpSession* b = n > 1 ? client.GetSession(0) : nullptr) {
            b->m_pStation = &station;
            std::memcpy(b->m_abMac, kStationMac, 6);
            b->m_dwXid = kBoundXid;
            b->m_dwLease = 3600;
            b->m_dwAddress = Net(kLease);
            b->m_dwMask = Net(kMask);
            b->m_dwRouter = Net(kRouter);
            b->m_dwServer = Net(kRouter);
            b->m_bActive = b->m_bBound = true;
            b->m_wState = kDhcpStateWaiting;
            b->m_wSavedState = kDhcpStateBound;
            b->m_qwWaitUs = 1800ull * 1000000;
            b->m_bWaitForever = false;
            std::memcpy(station.m_IpSuite + 4, &b->m_dwAddress, 4);
            std::memcpy(station.m_IpSuite + 8, &b->m_dwMask, 4);
            std::memcpy(station.m_IpSuite + 12, &b->m_dwRouter, 4);
        }
        client.m_bRunning = true;
        client.NoteCountdownSet();  // the sessions' waits were written directly
    }
};

// The server's ACK to the bound session's renewal.
inline Bytes Ack(uint32_t xid = kBoundXid)
{
    dhcptest::CScriptedServer server;
    server.ip = kRouter;
    server.offer = kLease;
    dhcptest::Reply r;
    r.type = 5;
    r.xid = xid;
    r.chaddr.assign(kStationMac, kStationMac + 6);
    r.yiaddr = kLease;
    r.dstMac = r.chaddr;
    r.options = server.StandardOptions(5);
    return server.Build(r);
}

// An ARP reply from the holder of the probed address.
inline Bytes ArpReply()
{
    Bytes f(42, 0);
    std::memcpy(f.data(), kProbeMac, 6);
    std::memcpy(f.data() + 6, kHolderMac, 6);
    StoreBe16(f.data() + 12, 0x0806);
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 2};
    std::memcpy(f.data() + 14, head, 8);
    std::memcpy(f.data() + 22, kHolderMac, 6);
    StoreBe32(f.data() + 28, kProbed);
    std::memcpy(f.data() + 32, kProbeMac, 6);
    return f;
}

// A UDP datagram to another port (SNMP) at the station's address.
inline Bytes ForeignUdp()
{
    Bytes f = Ack();
    f.resize(14 + 20 + 8 + 32);
    StoreBe16(f.data() + 16, 20 + 8 + 32);
    StoreBe16(f.data() + 36, 161);
    StoreBe16(f.data() + 38, 8 + 32);
    return f;
}

}  // namespace dhcpworld
