// Acyclic dispatch of the general ring: IPv4 (ICMP echo answered here; UDP to SNMP and RPC), ARP
// (requests answered here; replies to the address check), RSI, RTA v3, LLDP and MRP.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationRpcFrame.h"

using namespace pnframe;

namespace {

constexpr uint32_t kRpcHeaderAt = kEthHeader + kVlanTagSize + kIpHeader + kUdpHeader;  // 46 in RPC layout

uint32_t LoadAddress(const uint8_t* p)
{
    uint32_t a;
    std::memcpy(&a, p, 4);
    return a;
}

}  // namespace

void CPnStack::DispatchGeneralFrame(uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind,
                                    const uint8_t* tag)
{
    if (length < kEthHeader) return;
    switch (LoadBe16(frame + kEthType)) {
        case kEtherTypeIpv4:
            DispatchIpv4(frame, length, port, cbBehind, tag);
            return;
        case kEtherTypeArp:
            DispatchArp(frame, length, port);
            return;
        case kEtherTypeLldp:
            DispatchLldp(frame, length, port);
            return;
        case kEtherTypeMrp:
            if (port < GetAdapterPortCount()) {
                if (m_nMrpRole == kMrpRoleManager)
                    MrpManagerReceive(frame + kEthHeader, frame, frame + 6, length - kEthHeader, port);
                else
                    MrpClientReceive(frame + kEthHeader, length - kEthHeader, port);
            }
            return;
        case kEtherTypePnio:
            break;
        default:
            return;
    }
    if (length < kRtData) return;
    const uint16_t f = LoadBe16(frame + kRtFrameId);
    if (f == kFrameIdRsi) {
        DispatchRsi(frame, length, port);
    } else if (f == kFrameIdRtaV3) {
        // No connections are kept for RTA v3: the station learns the port, the frame ends here.
        if (CPnStation* station = FindRtaStation(frame)) station->m_nSendPort = port;
        ++m_RxCounters.nRtaV3Dropped;
    }
}

void CPnStack::DispatchIpv4(uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind, const uint8_t* tag)
{
    if (length < kEthHeader + kIpHeader) {
        ++m_RxCounters.nMalformedIp;
        return;
    }
    uint32_t address = 0;
    bool byDestination = false;
    CPnStation* station = FindIpStation(frame, &address, &byDestination);
    if (!station) {
        ++m_RxCounters.nNoStation;
        return;
    }
    // Checks the header form and every length against what was received before summing.
    if (!UpdateIpChecksums(frame, length, 0, 0)) {
        ++m_RxCounters.nMalformedIp;
        return;
    }
    uint8_t* ip = frame + kEthHeader;
    if (address == 0 || address != station->GetIpAddress()) return;
    if (LoadBe16(ip + kIpChecksum) != 0) {
        ++m_RxCounters.nChecksumFailed;
        return;
    }
    const uint32_t total = LoadBe16(ip + kIpTotalLength);
    uint8_t* l4 = ip + kIpHeader;
    if (ip[kIpProtocol] == kIpProtoIcmp) {
        if (l4[0] != kIcmpEchoRequest) return;
        if (LoadBe16(l4 + kIcmpChecksum) != 0) {
            ++m_RxCounters.nChecksumFailed;
            return;
        }
        // The answer leaves from the station the request was sent to. In the controller role a frame
        // found by its source belongs to a device station: only a request to station 0 is ours.
        CPnStation* responder = station;
        if (GetRole() == kPnRoleController && !byDestination) {
            CPnStation* station0 = GetStation(0);
            if (!station0 || !station0->IsOwnMac(frame + kEthDst) ||
                LoadAddress(ip + kIpDestination) != station0->GetIpAddress())
                return;
            responder = station0;
        }
        AnswerEcho(responder, frame, length, port);
        return;
    }
    if (ip[kIpProtocol] != kIpProtoUdp) return;
    if (LoadBe16(l4 + kUdpLength) + kIpHeader != total) {
        ++m_RxCounters.nMalformedIp;
        return;
    }
    if (LoadBe16(l4 + kUdpChecksum) != 0) {
        ++m_RxCounters.nChecksumFailed;
        return;
    }
    station->m_nSendPort = port;
    const uint16_t source = LoadBe16(l4 + kUdpSourcePort);
    const uint16_t destination = LoadBe16(l4 + kUdpDestinationPort);
    // An answer from an agent is for the station's SNMP manager, when it asked.
    if (source == kUdpPortSnmp && destination != kUdpPortSnmp && HandleSnmpFrame(station, frame, length, port, 1) == 1)
        return;
    if (destination == kUdpPortRtUdpFirst || destination == kUdpPortRtUdpLast) return;
    // The DHCP client takes its replies in the classifier; none belongs to the RPC path.
    if (destination == kUdpPortDhcpClient) {
        ++m_RxCounters.nDhcpDropped;
        return;
    }
    if (destination == kUdpPortSnmp) {
        if (HandleSnmpFrame(station, frame, length, port, 0) != 1) ++m_RxCounters.nSnmpUnhandled;
        return;
    }
    DispatchRpc(station, frame, length, port, cbBehind, tag);
}

void CPnStack::AnswerEcho(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port)
{
    uint8_t* ip = frame + kEthHeader;
    uint8_t* icmp = ip + kIpHeader;
    const uint32_t total = LoadBe16(ip + kIpTotalLength);  // checked against the frame by the caller
    uint8_t address[4];
    std::memcpy(address, ip + kIpSource, 4);
    std::memcpy(ip + kIpSource, ip + kIpDestination, 4);
    std::memcpy(ip + kIpDestination, address, 4);
    icmp[0] = kIcmpEchoReply;
    PnStationReceiveState* rx = GetReceiveState(pStation);
    StoreBe16(ip + kIpIdentification, rx ? rx->wIpIdentification++ : 0);
    std::memcpy(frame + kEthDst, frame + kEthSrc, 6);
    std::memcpy(frame + kEthSrc, pStation->m_abMac, 6);
    StoreBe16(ip + kIpChecksum, 0);
    StoreBe16(icmp + kIcmpChecksum, 0);
    if (!UpdateIpChecksums(frame, length, 1, 0)) return;
    SendFrame(frame, total + kEthHeader, port);
}

void CPnStack::DispatchArp(uint8_t* frame, uint32_t length, uint16_t port)
{
    if (length < kEthHeader + kArpHeader) return;
    uint8_t* arp = frame + kEthHeader;
    const uint16_t operation = LoadBe16(arp + kArpOperation);
    if (operation == kArpRequest) {
        CPnStation* station = FindStationByIp(LoadAddress(arp + kArpTargetIp), kPnFindIpStation0);
        if (!station) return;
        uint8_t senderMac[6], senderIp[4];
        std::memcpy(senderMac, arp + kArpSenderMac, 6);
        std::memcpy(senderIp, arp + kArpSenderIp, 4);
        std::memcpy(frame + kEthDst, frame + kEthSrc, 6);
        std::memcpy(frame + kEthSrc, station->m_abMac, 6);
        StoreBe16(arp + kArpOperation, kArpReply);
        std::memcpy(arp + kArpTargetMac, senderMac, 6);
        std::memcpy(arp + kArpTargetIp, senderIp, 4);
        std::memcpy(arp + kArpSenderMac, station->m_abMac, 6);
        const uint32_t own = station->GetIpAddress();
        std::memcpy(arp + kArpSenderIp, &own, 4);
        SendFrame(frame, kArpFrameLength, port);
        if (PnStationReceiveState* rx = GetReceiveState(station)) ++rx->nArpReplies;
        return;
    }
    if (operation != kArpReply) return;
    const uint32_t sender = LoadAddress(arp + kArpSenderIp);
    bool taken = false;
    const uint32_t stations = GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = GetStation(s);
        if (!station || !station->m_bConfigured || !station->m_bArpProbePending) continue;
        if (sender != 0 && station->GetIpAddress() == sender && HandleArpReply(station, arp + kArpSenderMac) == 1)
            taken = true;
    }
    if (!taken) ++m_RxCounters.nArpCheckUnhandled;
}

// Lays the frame out as the RPC engine reads it, with four bytes at offset 12 (the received tag put
// back, or a VLAN-0 tag made room for), converts the RPC header and hands the frame on.
void CPnStack::DispatchRpc(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind,
                           const uint8_t* tag)
{
    uint8_t* start = frame;
    if (tag) {
        start = frame - kVlanTagSize;
        std::memmove(start, frame, kEthType);
        std::memcpy(start + kEthType, tag, kVlanTagSize);
    } else {
        if (cbBehind < kVlanTagSize) {
            ++m_RxCounters.nOversize;
            return;
        }
        std::memmove(frame + kEthType + kVlanTagSize, frame + kEthType, length - kEthType);
        StoreBe16(frame + kEthType, kEtherTypeVlan);
        StoreBe16(frame + kEthType + 2, 0);
    }
    const uint32_t cb = length + kVlanTagSize;
    if (cb < kRpcHeaderAt + kRpcHeaderSize) {
        ++m_RxCounters.nRpcUnhandled;
        return;
    }
    SwapRpcHeader(start + kRpcHeaderAt, cb - kRpcHeaderAt);
    if (HandleRpcFrame(pStation, start, cb, port) != 1) ++m_RxCounters.nRpcUnhandled;
}
