// What the receive path knows of the frames it classifies and dispatches: Ethernet, IPv4, UDP, ICMP,
// ARP and PROFINET RT offsets, FrameID ranges, the bounds of the ring buffers, the per-station state of
// the receive path and the stack's counters of frames it could not hand on.
#pragma once
#include <cstdint>
#include <cstring>
#include "component/PnStackTypes.h"
#include "framework/ByteOrder.h"

// Frame layout constants live in their own namespace: the names are short and other files keep
// local ones of the same name.
namespace pnframe {

// Ethernet.
constexpr uint32_t kEthDst = 0;
constexpr uint32_t kEthSrc = 6;
constexpr uint32_t kEthType = 12;
constexpr uint32_t kEthHeader = 14;
constexpr uint32_t kVlanTagSize = 4;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kEtherTypeRarp = 0x0807;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypePnio = 0x8892;
constexpr uint16_t kEtherTypeLldp = 0x88CC;
constexpr uint16_t kEtherTypeMrp = 0x88E3;
constexpr uint16_t kEtherTypeLoopback = 0x9000;

// IPv4 behind the Ethernet header (offsets from the IP header).
constexpr uint8_t kIpv4VersionIhl = 0x45;
constexpr uint32_t kIpHeader = 20;
constexpr uint32_t kIpTotalLength = 2;
constexpr uint32_t kIpIdentification = 4;
constexpr uint32_t kIpFlagsFragment = 6;
constexpr uint32_t kIpProtocol = 9;
constexpr uint32_t kIpChecksum = 10;
constexpr uint32_t kIpSource = 12;
constexpr uint32_t kIpDestination = 16;
constexpr uint16_t kIpFragmentMask = 0xFF3F;  // more-fragments and offset, in wire order
constexpr uint8_t kIpProtoIcmp = 1;
constexpr uint8_t kIpProtoTcp = 6;
constexpr uint8_t kIpProtoUdp = 17;
// UDP and ICMP (offsets from their headers).
constexpr uint32_t kUdpHeader = 8;
constexpr uint32_t kUdpSourcePort = 0;
constexpr uint32_t kUdpDestinationPort = 2;
constexpr uint32_t kUdpLength = 4;
constexpr uint32_t kUdpChecksum = 6;
constexpr uint32_t kIcmpHeader = 8;
constexpr uint32_t kIcmpChecksum = 2;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint16_t kUdpPortSnmp = 161;
constexpr uint16_t kUdpPortDhcpClient = 68;
constexpr uint16_t kUdpPortDropped = 2000;
constexpr uint16_t kUdpPortRtUdpFirst = 34962;
constexpr uint16_t kUdpPortRtUdpLast = 34963;
constexpr uint16_t kUdpPortEpm = 34964;

// ARP for IPv4 over Ethernet (offsets from the ARP header) and the frame length of an answer.
constexpr uint32_t kArpHeader = 28;
constexpr uint32_t kArpOperation = 6;
constexpr uint32_t kArpSenderMac = 8;
constexpr uint32_t kArpSenderIp = 14;
constexpr uint32_t kArpTargetMac = 18;
constexpr uint32_t kArpTargetIp = 24;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;
constexpr uint32_t kArpFrameLength = 42;

// PROFINET RT: FrameID behind the EtherType; cyclic frames end in CycleCounter, DataStatus and
// TransferStatus; RTA PDUs carry their endpoint references behind the FrameID.
constexpr uint32_t kRtFrameId = 14;
constexpr uint32_t kRtData = 16;
constexpr uint32_t kRtCyclicOverhead = 20;  // header up to the data, and the three status fields
constexpr uint32_t kRtaDstEndpoint = 16;
constexpr uint32_t kRtaSrcEndpoint = 18;
constexpr uint32_t kRtaPduType = 20;
constexpr uint32_t kRtaVarPartLength = 26;
constexpr uint32_t kRtaVarPart = 28;
constexpr uint32_t kRtaHeader = 12;
constexpr uint32_t kRtaSecondaryShift = 8;  // 0xFC41/0xFE41 carry their RTA header eight bytes later
constexpr uint32_t kRsiOpnumByte = 28;
constexpr uint16_t kRtaNoEndpoint = 0xFFFF;

constexpr uint16_t kFrameIdAlarmHigh = 0xFC01;
constexpr uint16_t kFrameIdAlarmHigh2 = 0xFC41;
constexpr uint16_t kFrameIdAlarmLow = 0xFE01;
constexpr uint16_t kFrameIdAlarmLow2 = 0xFE41;
constexpr uint16_t kFrameIdRsi = 0xFE02;
constexpr uint16_t kFrameIdRtaV3 = 0xFE03;
constexpr uint16_t kFrameIdRsi2 = 0xFE42;
constexpr uint16_t kFrameIdRtaV3Other = 0xFE43;
constexpr uint16_t kFrameIdDropped = 0xFEFC;
constexpr uint16_t kFrameIdDcpGetSet = 0xFEFD;
constexpr uint16_t kFrameIdDcpIdentify = 0xFEFE;
constexpr uint16_t kFrameIdDcpIdentifyResponse = 0xFEFF;
constexpr uint16_t kFrameIdPtcpDelayReq = 0xFF40;
constexpr uint16_t kFrameIdPtcpDelayRes = 0xFF41;
constexpr uint16_t kFrameIdPtcpDelayFollowUpRes = 0xFF43;

// Rate limiter step: counts a frame while its class is below the limit; at the limit counts the drop
// and answers true (drop it).
template <class T>
inline bool PnLimitExceeded(T* pCounter, uint32_t limit, uint32_t* pnDrops)
{
    if (*pCounter >= limit) {
        ++*pnDrops;
        return true;
    }
    ++*pCounter;
    return false;
}

inline bool PnIsZeroMac(const uint8_t* mac)
{
    uint32_t a4;
    uint16_t a2;
    std::memcpy(&a4, mac, 4);
    std::memcpy(&a2, mac + 4, 2);
    return (a4 | a2) == 0;
}

inline bool PnIsRtc3FrameId(uint16_t f)
{
    return f >= 0x0100 && f <= 0x0FFF;
}
inline bool PnIsRtc12FrameId(uint16_t f)
{
    return (f >= 0xC000 && f <= 0xF7FF) || (f >= 0x8000 && f <= 0xBBFF);
}
inline bool PnIsCyclicFrameId(uint16_t f)
{
    return PnIsRtc12FrameId(f) || PnIsRtc3FrameId(f);
}
inline bool PnIsAlarmFrameId(uint16_t f)
{
    return f == kFrameIdAlarmHigh || f == kFrameIdAlarmHigh2 || f == kFrameIdAlarmLow || f == kFrameIdAlarmLow2;
}
inline bool PnIsDcpFrameId(uint16_t f)
{
    return f >= kFrameIdDcpGetSet && f <= kFrameIdDcpIdentifyResponse;
}
inline bool PnIsPtcpSyncFrameId(uint16_t f)
{
    return f == 0x0020 || f == 0x0021 || f == 0x0080 || f == 0x0081;
}
inline bool PnIsPtcpFollowUpFrameId(uint16_t f)
{
    return f == 0xFF20 || f == 0xFF21;
}
inline bool PnIsPtcpDelayFrameId(uint16_t f)
{
    return f >= 0xFF40 && f <= 0xFF43;
}
inline bool PnIsPtcpFrameId(uint16_t f)
{
    return PnIsPtcpSyncFrameId(f) || PnIsPtcpFollowUpFrameId(f) || PnIsPtcpDelayFrameId(f);
}

// DCP header (untagged frame).
constexpr uint32_t kDcpServiceId = 16;
constexpr uint32_t kDcpServiceType = 17;
constexpr uint32_t kDcpDataLength = 24;
constexpr uint32_t kDcpHeaderEnd = 26;
constexpr uint8_t kDcpServiceGet = 3;
constexpr uint8_t kDcpServiceSet = 4;
constexpr uint8_t kDcpServiceIdentify = 5;
constexpr uint8_t kDcpRequest = 0;
constexpr uint8_t kDcpResponse = 1;

// Receive buffers: header (PnRxFrameHeader), then the frame. A small buffer takes frames below 500
// bytes; a general buffer keeps four bytes behind the frame for the RPC layout, which moves an untagged
// frame four bytes up.
constexpr uint32_t kPnSmallFrameLimit = 500;
constexpr uint32_t kPnRpcLayoutShift = 4;
constexpr uint32_t kPnGeneralFrameMax = kPnLargeFrameSize - kPnRxFrameDataOffset - kPnRpcLayoutShift;
constexpr uint32_t kPnDcpFrameMax = kPnLargeFrameSize - kPnRxFrameDataOffset;
static_assert(kPnSmallFrameLimit + kPnRxFrameDataOffset <= kPnSmallFrameSize);

// Classifier answers.
constexpr uint32_t kPnClassifyTaken = 0;  // taken, or dropped by the limiter or a rule
constexpr uint32_t kPnClassifyNotTaken = 1;

inline bool PnIsMulticastMac(const uint8_t* mac)
{
    return (mac[0] & 0x01) != 0;
}
// An untagged IPv4 frame with a 20-byte header carrying UDP to the DHCP client port.
bool IsDhcpClientDatagram(const uint8_t* frame, uint32_t length);

inline bool PnIsBroadcastMac(const uint8_t* mac)
{
    return (mac[0] & mac[1] & mac[2] & mac[3] & mac[4] & mac[5]) == 0xFF;
}

}  // namespace pnframe

// The receive path's state of one station (kept in the stack's per-station state).
struct PnStationReceiveState {
    uint16_t wIpIdentification;  // IP identification of the next echo reply
    uint32_t nRtaErrReceived;    // RTA ERR PDUs received
    uint8_t abLastRtaErr[4];     // PNIO status of the last one, wire order
    uint32_t nArpReplies;        // ARP requests answered
    uint32_t nForeignArps;       // ARP requests for no own address (station 0)
    uint32_t nCyclicTimed;       // cyclic frames of ARs on the port's timed send
    uint32_t nCyclicRtc3;        // other cyclic frames, FrameIDs 0x0100-0x0FFF
    uint32_t nCyclicOther;       // and the rest
};

// Frames the stack took but could not hand on, and frames refused for their form. Read by tests and
// the statistics.
struct PnReceiveCounters {
    uint32_t nOversize;        // longer than a ring buffer takes
    uint32_t nMalformedIp;     // IP or UDP length fields that do not fit what was received
    uint32_t nChecksumFailed;  // IP, UDP or ICMP checksum wrong
    uint32_t nRefusedDcp;      // unicast DCP request while another requester holds the lock
    uint32_t nDcpHeld;         // DCP frames discarded while the hold timer ran
    uint32_t nDcpIgnored;      // DCP frames no station takes, or too short
    uint32_t nNoStation;       // queued frame whose station is gone
    // Frames a protocol did not take (its handler answered 0).
    uint32_t nDcpUnhandled;
    uint32_t nAlarmUnhandled;
    uint32_t nRsiUnhandled;
    uint32_t nRpcUnhandled;
    uint32_t nSnmpUnhandled;
    uint32_t nArpCheckUnhandled;
    uint32_t nRtaV3Dropped;
    uint32_t nRtaErr;  // RTA ERR PDUs taken
    uint32_t nDhcpDropped;  // UDP to the DHCP client port that reached the dispatch
};

// Lays an RTA version 2 header (16 bytes) into host order in place: four 16-bit fields, the type and
// flag bytes as they stand, the variable-part length, and the 32-bit word behind it.
inline void PnSwapRtaV2Header(uint8_t* h)
{
    const uint32_t pairs[] = {0, 2, 6, 8, 10};
    for (uint32_t at : pairs) {
        uint8_t b = h[at];
        h[at] = h[at + 1];
        h[at + 1] = b;
    }
    uint8_t b12 = h[12], b13 = h[13];
    h[12] = h[15];
    h[13] = h[14];
    h[14] = b13;
    h[15] = b12;
}
