// Receive classifier for IPv4 and ARP: which station a datagram is for, the per-class limits of the
// services the stack answers itself or hands to its stations, and the general ring.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationTransports.h"
#include "net/PnDhcpClient.h"
#include "platform/ResultCodes.h"

using namespace pnframe;

namespace {

constexpr uint32_t kIcmpLimit = 32;
constexpr uint32_t kSnmpLimit = 32;
constexpr uint32_t kRpcLimit = 50;
constexpr uint32_t kManyStations = 25;

uint32_t LoadAddress(const uint8_t* p)
{
    uint32_t a;
    std::memcpy(&a, p, 4);
    return a;
}

bool OwnsRpcPort(CPnStation* pStation, const uint8_t* wirePort)
{
    uint16_t port;
    std::memcpy(&port, wirePort, 2);
    for (uint16_t i = 0; pStation->m_ppRpcActivities && i < pStation->m_nRpcActivities; ++i) {
        const CPnRpcActivity* a = pStation->m_ppRpcActivities[i];
        if (a && a->m_wOwnUdpPort == port) return true;
    }
    return false;
}

}  // namespace

bool pnframe::IsDhcpClientDatagram(const uint8_t* frame, uint32_t length)
{
    if (length < kEthHeader + kIpHeader + kUdpHeader) return false;
    const uint8_t* ip = frame + kEthHeader;
    return ip[0] == kIpv4VersionIhl && ip[kIpProtocol] == kIpProtoUdp &&
           LoadBe16(ip + kIpHeader + kUdpDestinationPort) == kUdpPortDhcpClient;
}

// The station of an IPv4 frame and the address that must be its IP: in the controller role the station
// of the source MAC (the source address), else that of the destination MAC (the destination address);
// in the device role that of the destination MAC. The frame holds at least the IP header.
CPnStation* CPnStack::FindIpStation(const uint8_t* frame, uint32_t* pAddress, bool* pbByDestination)
{
    *pbByDestination = false;
    if (GetRole() == kPnRoleController) {
        CPnStation* station = FindSupervisorByMac(frame + kEthSrc);
        if (!station) station = FindStationByMac(frame + kEthSrc);
        if (station) {
            *pAddress = LoadAddress(frame + kEthHeader + kIpSource);
            return station;
        }
        *pbByDestination = true;
    }
    *pAddress = LoadAddress(frame + kEthHeader + kIpDestination);
    return FindStationByMac(frame + kEthDst);
}

uint32_t CPnStack::ClassifyIpv4(uint32_t port, const uint8_t* frame, uint32_t length)
{
    if (length < kEthHeader + kIpHeader) return kPnClassifyNotTaken;
    // A DHCP reply may be broadcast or sent to the offered address, which no station holds yet: the
    // client sees it before the station lookup, and nothing else takes it.
    if (IsDhcpClientDatagram(frame, length)) {
        if (!m_pDhcpClient) return kPnClassifyNotTaken;
        const uint32_t r = m_pDhcpClient->FilterFrame(frame, length, port, 0);
        return r == 0 ? kPnClassifyTaken : r;
    }
    uint32_t address = 0;
    bool byDestination = false;
    CPnStation* station = FindIpStation(frame, &address, &byDestination);
    if (!station) {
        if (OfferToTerminal(frame, length, port) == 0) return kPnClassifyTaken;
        return kPnClassifyNotTaken;
    }
    const uint8_t* ip = frame + kEthHeader;
    if (ip[0] != kIpv4VersionIhl || address == 0) return kPnClassifyNotTaken;
    if (GetRole() == kPnRoleController && !byDestination && station == GetStation(0)) return kPnClassifyTaken;
    if (address != station->GetIpAddress()) return kPnClassifyNotTaken;
    const bool limiter = m_bLimiterMode != 0;
    if (limiter && PnLimitExceeded(&m_LimiterCounts.nGeneral, m_nGeneralLimit, &m_LimiterDrops.nGeneral))
        return kPnClassifyTaken;
    const uint32_t stations = GetStationCount();
    const uint32_t perClass = limiter && stations > kManyStations ? 2 * stations : kRpcLimit;
    const uint8_t* l4 = ip + kIpHeader;
    const uint32_t cbL4 = length - kEthHeader - kIpHeader;

    switch (ip[kIpProtocol]) {
        case kIpProtoIcmp: {
            if (cbL4 < kIcmpHeader) return kPnClassifyNotTaken;
            const uint8_t type = l4[0];
            uint16_t fragment;
            std::memcpy(&fragment, ip + kIpFlagsFragment, 2);
            if ((type == kIcmpEchoReply && GetRole() == kPnRoleController) || (fragment & kIpFragmentMask) ||
                type != kIcmpEchoRequest)
                return kPnClassifyNotTaken;
            if (limiter && PnLimitExceeded(&m_LimiterDecay.nIcmp, kIcmpLimit, &m_LimiterDrops.nIcmp)) return kPnClassifyTaken;
            break;
        }
        case kIpProtoTcp:
            return kPnClassifyNotTaken;
        case kIpProtoUdp: {
            if (cbL4 < kUdpHeader) return kPnClassifyNotTaken;
            const uint16_t source = LoadBe16(l4 + kUdpSourcePort);
            const uint16_t destination = LoadBe16(l4 + kUdpDestinationPort);
            if (source == kUdpPortSnmp || destination == kUdpPortSnmp) {
                if (m_wSnmpMode == 0) {
                    ++m_LimiterDrops.nSnmp;
                    return kPnClassifyTaken;
                }
                if (limiter && PnLimitExceeded(&m_LimiterDecay.nSnmp, kSnmpLimit, &m_LimiterDrops.nSnmp))
                    return kPnClassifyTaken;
            } else if (destination >= kUdpPortRtUdpFirst && destination <= kUdpPortEpm) {
                if (limiter && PnLimitExceeded(&m_LimiterDecay.nRpc, perClass, &m_LimiterDrops.nRpcWellKnown))
                    return kPnClassifyTaken;
            } else {
                if (!OwnsRpcPort(station, l4 + kUdpDestinationPort)) return kPnClassifyNotTaken;
                if (limiter && PnLimitExceeded(&m_LimiterDecay.nRpc, perClass, &m_LimiterDrops.nRpcActivity))
                    return kPnClassifyTaken;
            }
            break;
        }
        default:
            return kPnClassifyNotTaken;
    }
    return QueueGeneral(port, frame, length);
}

uint32_t CPnStack::ClassifyArp(uint32_t port, const uint8_t* frame, uint32_t length)
{
    if (length < kEthHeader + kArpHeader) return kPnClassifyNotTaken;
    const uint8_t* arp = frame + kEthHeader;
    if (LoadBe16(arp) != 1 || LoadBe16(arp + 2) != kEtherTypeIpv4 || arp[4] != 6 || arp[5] != 4)
        return kPnClassifyNotTaken;
    if (m_pDhcpClient && m_pDhcpClient->FilterFrame(frame, length, port, 0) == 0) return kPnClassifyTaken;
    const bool broadcast = PnIsBroadcastMac(frame + kEthDst);
    bool wanted = false;
    switch (LoadBe16(arp + kArpOperation)) {
        case kArpRequest: {
            // Broadcast, or unicast to the owner's MAC: a peer's kernel checks a cached entry that way.
            const CPnStation* owner = FindStationByIp(LoadAddress(arp + kArpTargetIp), kPnFindIpStation0);
            wanted = owner && (broadcast || std::memcmp(frame + kEthDst, owner->m_abMac, 6) == 0);
            if (!wanted)
                if (PnStationReceiveState* rx = GetReceiveState(GetStation(0))) ++rx->nForeignArps;
            break;
        }
        case kArpReply:
            wanted = FindStationByIp(LoadAddress(arp + kArpSenderIp), kPnFindIpOwnAddress) != nullptr;
            break;
        default:
            break;
    }
    uint32_t r = wanted ? QueueGeneral(port, frame, length) : kPnClassifyNotTaken;
    if (HasTerminalTable()) {
        const uint32_t t = OfferToTerminal(frame, length, port);
        if (!broadcast && !wanted && t == 0) r = kPnClassifyTaken;
    }
    if (!IsHardwareVariant() && (broadcast || !wanted)) m_dwModeFlags |= kPnModeFrameShared;
    return r;
}
