// The IPv4, UDP and Ethernet part of every connectionless RPC frame a station sends.
#include <cstring>
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

using namespace pnrpc;

namespace {

constexpr uint8_t kIpTtl = 128;
constexpr uint8_t kIpProtocolUdp = 17;
constexpr uint16_t kTpid = 0x8100;
constexpr uint16_t kTagPriority2 = 0x4000;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint32_t kTagSize = 4;
constexpr uint32_t kMacPairSize = 12;

}  // namespace

// Completes the headers around a payload of udpLength bytes already in the frame, then sends it.
// The destination MAC, destination address and UDP ports are not written here, so the caller fills
// them in first. Returns 1 if refused, else SendFrame's result.
uint32_t CPnStation::BuildRpcIpUdpHeader(uint8_t* frame, uint32_t udpLength, uint16_t portIndex)
{
    if (!frame || !m_pStack || udpLength + kIpUdpHeaderSize > 0xFFFF) return 1;
    CPnStack* stack = m_pStack;
    uint8_t* ip = frame + kFrameIp;
    ip[0] = 0x45;
    ip[1] = 0;
    StoreBe16(ip + 2, uint16_t(udpLength + kIpUdpHeaderSize));
    PnStationReceiveState* rx = stack->GetReceiveState(this);
    // Each frame takes the next identification; without a receive state it is 0.
    StoreBe16(ip + 4, rx ? rx->wIpIdentification++ : 0);
    StoreBe16(ip + 6, 0);
    ip[8] = kIpTtl;
    ip[9] = kIpProtocolUdp;
    StoreBe16(ip + 10, 0);
    StoreBe16(frame + kFrameUdpLength, uint16_t(udpLength + kUdpHeaderSize));
    StoreBe16(frame + kFrameUdpChecksum, 0);

    // A controller's device stations speak with the controller interface's address.
    const CPnStation* source = this;
    if (stack->GetRole() != kPnRoleDevice && m_nStationIndex != 0) {
        const CPnStation* station0 = stack->GetStation(0);
        if (station0) source = station0;
    }
    // Copied without a byte swap, so the address must already be in network order.
    const uint32_t address = source->GetIpAddress();
    std::memcpy(frame + kFrameIpSource, &address, 4);
    std::memcpy(frame + kFrameSrcMac, source->m_abMac, 6);
    StoreBe16(frame + kFrameTag, kTpid);
    // Priority 2 sits in the top three bits (2 << 13 = 0x4000), leaving VLAN ID 0.
    StoreBe16(frame + kFrameTag + 2, kTagPriority2);
    StoreBe16(frame + kFrameEtherType, kEtherTypeIpv4);

    uint32_t length = udpLength + kFrameHeader;
    // The IP header checksum covers the source address, so this must follow its copy.
    if (!stack->UpdateIpChecksums(frame, length, 1, 1)) return 1;
    uint8_t* start = frame;
    if (!(stack->m_dwModeFlags & kPnModeRpcKeepsVlanTag) && !stack->HasTerminalNameService()) {
        // Untagged, the 12 MAC bytes slide over the tag and the frame starts 4 bytes later. This
        // overwrites part of the destination MAC at the old start, so reusing the buffer means
        // writing it again.
        std::memmove(frame + kTagSize, frame, kMacPairSize);
        start = frame + kTagSize;
        length -= kTagSize;
    }
    const uint32_t result = stack->SendFrame(start, length, portIndex);
    stack->CountPortFrame(portIndex);
    return result;
}
