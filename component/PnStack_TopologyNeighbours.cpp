// Port submodules supplied by the host (mode flag 0x80000): their neighbour is not learnt over LLDP
// but written from the configuration, as the peer's LLDP frame would announce it. A port submodule
// whose word names no peer is linked to the stack port it stands for.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnPort.h"

namespace {

constexpr uint32_t kUnassignedHigh = 0xFFFF;
constexpr uint8_t kLinkUp = 1;
constexpr uint8_t kLinkDown = 2;
constexpr uint8_t kChassisSubtypeMac = 4;
constexpr uint8_t kIdSubtypeLocal = 7;
constexpr uint8_t kMgmtSubtypeIpv4 = 1;
constexpr uint8_t kMgmtIfSubtypeIndex = 2;
constexpr uint8_t kMgmtOid[8] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x6E};  // 1.3.6.1.4.1.24686
constexpr uint32_t kNeighbourIdBase = 101;
constexpr uint32_t kIdCapacity = 512;

CPnPortSubmodule* PortSubmodule(const CPnStation* s, uint32_t i)
{
    return s && s->m_ppPortSubmodules && i < s->m_nPortSubmodules ? s->m_ppPortSubmodules[i] : nullptr;
}

uint8_t* Copy(CPnStack& stack, const void* p, uint32_t cb)
{
    if (cb == 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(stack.AllocMessage(cb));
    if (copy) std::memcpy(copy, p, cb);
    return copy;
}

void SetText(CPnStack& stack, PnPortNeighbour& n, const PnPortNeighbour::Text& t, const void* p, uint32_t cb)
{
    uint8_t* copy = Copy(stack, p, cb);
    n.SetPointer(t.pointer, copy);
    n.SetU16(t.length, copy ? uint16_t(cb) : 0);
}

// The first management address of a neighbour record: the peer's IPv4 address as its LLDP frame gives it.
void PutManagementAddress(PnPortNeighbour& n, const CPnStation& peer)
{
    uint8_t* m = n.Bytes() + PnPortNeighbour::kManagement;
    m[PnPortNeighbour::kMgmtAddressLength] = 4;
    m[PnPortNeighbour::kMgmtSubtype] = kMgmtSubtypeIpv4;
    std::memcpy(m + PnPortNeighbour::kMgmtAddress, peer.m_IpSuite + 4, 4);
    m[PnPortNeighbour::kMgmtIfSubtype] = kMgmtIfSubtypeIndex;
    std::memset(m + PnPortNeighbour::kMgmtIfNumber, 0, 4);
    m[PnPortNeighbour::kMgmtIfNumber + 3] = 1;
    m[PnPortNeighbour::kMgmtOidLength] = sizeof kMgmtOid;
    std::memcpy(m + PnPortNeighbour::kMgmtOid, kMgmtOid, sizeof kMgmtOid);
}

// The port submodule's neighbour 0 as the peer's LLDP frame would announce it.
void WritePeer(CPnStack& stack, CPnPortSubmodule& sub, CPnStation& peer, const CPnPortSubmodule& peerPort)
{
    PnPortNeighbour& n = sub.m_aNeighbours[0];
    if (n.dwId && sub.m_pStation) sub.m_pStation->RemoveSortedId(&n.dwId);
    sub.ClearNeighbour(0);
    const bool nameOfDevice = PnLldpNameOfDeviceMode(&stack);
    const char* name = peer.m_Texts.szNameOfStation;
    const uint32_t cbName = uint32_t(strnlen(name, sizeof peer.m_Texts.szNameOfStation));

    uint8_t chassis[kIdCapacity];
    uint32_t cbChassis = 0;
    n.Bytes()[PnPortNeighbour::kChassisSubtype] = kIdSubtypeLocal;
    if (nameOfDevice) {
        PnIdentityRecord identity;
        peer.FillIdentityRecord(&identity);
        std::memcpy(chassis, &identity, sizeof identity);
        cbChassis = sizeof identity;
    } else if (cbName) {
        std::memcpy(chassis, name, cbName);
        cbChassis = cbName;
    } else {
        n.Bytes()[PnPortNeighbour::kChassisSubtype] = kChassisSubtypeMac;
        std::memcpy(chassis, peer.m_abMac, 6);
        cbChassis = 6;
    }
    SetText(stack, n, PnPortNeighbour::kTexts[0], chassis, cbChassis);

    uint8_t port[kIdCapacity];
    uint32_t cbPort = peerPort.m_cbPortName < sizeof peerPort.m_szPortName ? peerPort.m_cbPortName : 0;
    std::memcpy(port, peerPort.m_szPortName, cbPort);
    n.Bytes()[PnPortNeighbour::kPortSubtype] = kIdSubtypeLocal;
    if (nameOfDevice && cbPort + 1 + cbName <= sizeof port) {
        n.SetU16(PnPortNeighbour::kDotPosition, uint16_t(cbPort));
        port[cbPort++] = '.';
        std::memcpy(port + cbPort, name, cbName);
        cbPort += cbName;
    }
    SetText(stack, n, PnPortNeighbour::kTexts[1], port, cbPort);

    const char* sysName = nullptr;
    size_t cbSysName = 0;
    PnLldpSystemName(peer, &sysName, &cbSysName);
    SetText(stack, n, PnPortNeighbour::kTexts[3], sysName, uint32_t(cbSysName));

    PutManagementAddress(n, peer);

    // The alias: the port ID, a dot and the chassis ID.
    if (cbPort + 1 + cbChassis <= 2 * kIdCapacity) {
        uint8_t alias[2 * kIdCapacity + 1];
        std::memcpy(alias, port, cbPort);
        alias[cbPort] = '.';
        std::memcpy(alias + cbPort + 1, chassis, cbChassis);
        PnNeighbourTlvValues& v = sub.m_aNeighbourTlvs[0];
        v.pAlias = Copy(stack, alias, cbPort + 1 + cbChassis);
        v.wAliasLength = v.pAlias ? uint16_t(cbPort + 1 + cbChassis) : 0;
    }
    std::memcpy(n.Bytes() + PnPortNeighbour::kChassisMac, peer.m_abMac, 6);
    sub.m_byLinkState = kLinkUp;
    n.SetU16(PnPortNeighbour::kSlot, 1);
    n.dwId = stack.m_nUptime10ms + kNeighbourIdBase;
    if (sub.m_pStation) sub.m_pStation->InsertSortedId(&n.dwId);
    sub.EvaluatePeerChecks();
}

// A port submodule without a peer: its link is down, and an unassigned one stands for a stack port,
// which takes its name, description and port number.
void LinkStackPort(CPnStack& stack, CPnPortSubmodule& sub, uint32_t index, uint32_t word)
{
    sub.m_byLinkState = kLinkDown;
    PnPortNeighbour& n = sub.m_aNeighbours[0];
    if (n.dwId && sub.m_pStation) sub.m_pStation->RemoveSortedId(&n.dwId);
    n.dwId = 0;
    n.SetU16(PnPortNeighbour::kSlot, 0);
    sub.EvaluatePeerChecks();
    if ((word >> 16) != kUnassignedHigh) return;
    const uint32_t ports = stack.GetAdapterPortCount();
    const uint32_t number = word & 0xFFFF;
    CPnPort* port = stack.GetAdapterPort(number >= 1 && number <= ports ? number - 1 : 0);
    if (!port) return;
    sub.m_pPort = port;
    uint32_t cb = port->m_cbPortName;
    if (stack.ReplaceBlob(sub.m_szPortName, sub.m_cbPortName, &port->m_pPortName, &cb)) port->m_cbPortName = uint16_t(cb);
    cb = port->m_cbPortDescription;
    if (stack.ReplaceBlob(sub.m_szPortDescription, sub.m_cbPortDescription, &port->m_pPortDescription, &cb))
        port->m_cbPortDescription = uint16_t(cb);
    port->m_abPortMac[5] = uint8_t(index + 1);
}

// Calls f(sub, peerPort) for each port submodule of a station other than peer whose configured peer
// word names peer (high half its index + 1, low half a port number); peerPort is peer's port submodule of
// that number, null when it has none.
template <class F>
void ForEachPortSubmoduleNaming(CPnStack& stack, const CPnStation& peer, F&& f)
{
    if (!(stack.m_dwModeFlags & kPnModePortSubmodules)) return;
    const uint32_t stations = stack.GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack.GetStation(s);
        if (!station || station == &peer) continue;
        for (uint16_t i = 0; i < station->m_nPortSubmodules; ++i) {
            CPnPortSubmodule* sub = PortSubmodule(station, i);
            if (!sub || !sub->m_pSubmodule) continue;
            const uint32_t word = sub->m_pSubmodule->m_nPortValue;
            const uint32_t number = word & 0xFFFF;
            if ((word >> 16) != uint32_t(peer.m_nStationIndex) + 1 || number == 0) continue;
            f(*sub, PortSubmodule(&peer, number - 1));
        }
    }
}

}  // namespace

void CPnStack::UpdatePeerManagementAddress(const CPnStation& peer)
{
    ForEachPortSubmoduleNaming(*this, peer, [&](CPnPortSubmodule& sub, CPnPortSubmodule*) {
        PnPortNeighbour& n = sub.m_aNeighbours[0];
        if (n.InUse()) PutManagementAddress(n, peer);
    });
}

void CPnStack::RebuildPeerIdentification(CPnStation& peer)
{
    ForEachPortSubmoduleNaming(*this, peer, [&](CPnPortSubmodule& sub, CPnPortSubmodule* peerPort) {
        if (peerPort) WritePeer(*this, sub, peer, *peerPort);
    });
}

void CPnStack::ConfigurePortSubmoduleNeighbours()
{
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        for (uint16_t i = 0; station && i < station->m_nPortSubmodules; ++i) {
            CPnPortSubmodule* sub = PortSubmodule(station, i);
            if (!sub || !sub->m_pSubmodule) continue;
            const uint32_t word = sub->m_pSubmodule->m_nPortValue;
            if (word == 0 || (word >> 16) == kUnassignedHigh) {
                LinkStackPort(*this, *sub, i, word);
                continue;
            }
            // A word whose station or port names nothing configured leaves the neighbour as it is.
            CPnStation* peer = (word >> 16) - 1 < stations ? GetStation((word >> 16) - 1) : nullptr;
            const uint32_t number = word & 0xFFFF;
            CPnPortSubmodule* peerPort = number ? PortSubmodule(peer, number - 1) : nullptr;
            if (peer && peerPort) WritePeer(*this, *sub, *peer, *peerPort);
        }
    }
}
