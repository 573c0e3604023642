// A stack with two bare ring ports (no adapters: frames are built and counted, not carried) and one
// MRP domain, for the MRP fuzz harness and benchmark.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnMrpFrame.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/net/MrpPdu.h"
#include "tests/net/TwoPortHost.h"

namespace mrpworld {

using CHost = nettest::CTwoPortHost;

struct World {
    CHost host;
    CPnStackEx stack;
    CPnPort ports[2] = {CPnPort(0), CPnPort(1)};
    CPnStationEx station;
    uint8_t uuid[16];

    World()
    {
        stack.SetOwner(&host);
        host.station = &station;
        station.m_pStack = &stack;
        for (uint32_t i = 0; i < 2; ++i) {
            host.ports[i] = &ports[i];
            ports[i].m_pStack = &stack;
            ports[i].m_pStation = &station;
            ports[i].m_bLinkState = kPnLinkUp;
            ports[i].m_abPortMac[5] = uint8_t(i + 1);
            ports[i].TickLinkSettle(2000000);
        }
        MrpDomainRecord d{};
        d.wIndex = 1;
        std::strcpy(d.szName, "ring");
        for (uint8_t i = 0; i < 16; ++i) d.abUuid[i] = uint8_t(0xA0 + i);
        std::memcpy(uuid, d.abUuid, 16);
        d.wTestInterval = 20;
        d.wShortTestInterval = 10;
        d.wTopologyChangeInterval = 1;
        d.wLinkDownInterval = d.wLinkUpInterval = 20;
        d.wTestCount = 3;
        d.wTopologyChangeCount = 3;
        d.wLinkChangeCount = 4;
        stack.SetMrpDomainTable(&d, 1);
        stack.m_dwModeFlags |= kPnModeStartUpCompleted;
    }
    void SetRole(uint16_t role)
    {
        const uint8_t part[6] = {uint8_t(role), 0, 1, 0, 3, 0};
        stack.SetMrpRole(part, 0);
    }
    // The PDU of a test frame sent by the other ring port.
    std::vector<uint8_t> TestPdu() const { return mrptest::Pdu(mrp::kTlvTest, uuid, 18); }
};

}  // namespace mrpworld
