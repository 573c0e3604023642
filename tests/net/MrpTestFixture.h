// MRP test helpers: one named domain with the 200-ms recovery values, and a two-port stack (a
// manager on ports 0 and 1 of domain 1 unless a test changes it) on the net fixture.
#pragma once
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "platform/EthernetAdapter.h"
#include "cm/PnCmTypes.h"
#include "tests/net/NetTestHost.h"

namespace mrptest {

inline MrpDomainRecord RingDomain(uint16_t index = 1, const char* name = "ring-a")
{
    MrpDomainRecord r{};
    r.wIndex = index;
    std::strncpy(r.szName, name, sizeof r.szName - 1);
    for (int i = 0; i < 16; ++i) r.abUuid[i] = uint8_t(0xA0 + i);
    r.abPrio[0] = 0x80;
    r.wTestInterval = 20;
    r.wShortTestInterval = 10;
    r.wTopologyChangeInterval = 1;
    r.wLinkDownInterval = 20;
    r.wLinkUpInterval = 20;
    r.wTestCount = 3;
    r.wTopologyChangeCount = 3;
    r.wLinkChangeCount = 4;
    return r;
}

inline const uint8_t kStationMac[6] = {0x00, 0x0A, 0x0B, 0x00, 0x00, 0x10};
inline const uint8_t kRolePart[6] = {2, 0, 1, 0, 3, 0};  // manager, domain 1, ports 0 and 1

class MrpFixture : public nettest::NetFixture {
protected:
    void SetUp() override
    {
        nettest::NetFixture::SetUp();
        AddPort();
        AddPort();
        station = AddStation();
        std::memcpy(station->m_abMac, kStationMac, 6);
        for (uint32_t i = 0; i < 2; ++i) {
            CPnPort& p = host.ports[i]->Port();
            p.m_pStation = station;
            p.m_bLinkState = kPnLinkUp;
            std::memcpy(p.m_abPortMac, i == 0 ? nettest::kMacA.data() : nettest::kMacB.data(), 6);
        }
        const MrpDomainRecord domain = RingDomain();
        stack->SetMrpDomainTable(&domain, 1);
        stack->SetMrpRole(kRolePart, 0);
        stack->m_nMrpPrimary = 0;
        stack->m_nMrpSecondary = 1;
    }
    CPnPort& Port(uint32_t i) { return host.ports[i]->Port(); }
    // A link change as the port sees it: the link byte and the changed flag.
    void SetLink(uint32_t i, bool up)
    {
        adapters[i]->SetLinkUp(up);
        Port(i).m_bLinkChanged = 1;
    }
    uint16_t Mask(uint32_t i) { return LoadLe16(Port(i).m_pLinkRecord + qv::ETHLINK_FORWARD_MASK); }
    // The first TLV type of each frame port i sent since the last call.
    std::vector<uint8_t> TakeSent(uint32_t i)
    {
        std::vector<uint8_t> types;
        for (const auto& f : sent[i])
            if (f.size() > 20) types.push_back(f[20]);
        sent[i].clear();
        return types;
    }
    // An MRP PDU (from its version on): one first TLV, then MRP_Common of the given domain, MRP_End.
    static std::vector<uint8_t> Pdu(uint8_t type, const uint8_t* uuid, uint8_t cbValue = 0)
    {
        std::vector<uint8_t> p = {0x00, 0x01};
        if (type) {
            p.push_back(type);
            p.push_back(cbValue);
            p.resize(p.size() + cbValue, 0);
        }
        p.push_back(0x01);
        p.push_back(18);
        p.push_back(0);
        p.push_back(1);
        p.insert(p.end(), uuid, uuid + 16);
        p.push_back(0);
        p.push_back(0);
        return p;
    }
    CPnStation* station = nullptr;
};

}  // namespace mrptest
