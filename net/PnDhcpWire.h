// Layout of the DHCP frames the client sends and reads: untagged Ethernet, a 20-byte IPv4 header, UDP
// and the BOOTP message with its magic cookie.
#pragma once
#include <cstdint>
#include "component/PnStackFrames.h"

namespace pndhcp {

constexpr uint32_t kIp = pnframe::kEthHeader;
constexpr uint32_t kUdp = kIp + pnframe::kIpHeader;
constexpr uint32_t kBootp = kUdp + pnframe::kUdpHeader;
// BOOTP fields (from the BOOTP message).
constexpr uint32_t kOp = 0;
constexpr uint32_t kHtype = 1;
constexpr uint32_t kHlen = 2;
constexpr uint32_t kXid = 4;
constexpr uint32_t kSecs = 8;
constexpr uint32_t kFlags = 10;
constexpr uint32_t kCiaddr = 12;
constexpr uint32_t kYiaddr = 16;
constexpr uint32_t kChaddr = 28;
constexpr uint32_t kCookie = 236;
constexpr uint32_t kFixed = 240;
constexpr uint32_t kOptions = kBootp + kFixed;  // from the frame's start
constexpr uint32_t kMagicCookie = 0x63825363;
constexpr uint16_t kServerPort = 67;
constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kBootReply = 2;

// Message types (option 53).
constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kDecline = 4;
constexpr uint8_t kAck = 5;
constexpr uint8_t kNak = 6;
constexpr uint8_t kRelease = 7;

// Options.
constexpr uint8_t kOptSubnetMask = 1;
constexpr uint8_t kOptRouter = 3;
constexpr uint8_t kOptDns = 6;
constexpr uint8_t kOptRequestedAddress = 50;
constexpr uint8_t kOptLeaseTime = 51;
constexpr uint8_t kOptMessageType = 53;
constexpr uint8_t kOptServerId = 54;
constexpr uint8_t kOptParameterList = 55;
constexpr uint8_t kOptMaxMessageSize = 57;
constexpr uint8_t kOptClientId = 61;
constexpr uint8_t kOptEnd = 255;
constexpr uint16_t kMaxMessageSize = 548;

// Where the UDP datagram of a checked frame (IP total length and UDP length fit the frame) ends.
inline uint32_t DatagramEnd(const uint8_t* frame, uint32_t length)
{
    const uint32_t udp = LoadBe16(frame + kUdp + pnframe::kUdpLength);
    const uint32_t end = kUdp + udp;
    return end <= length ? end : length;
}

}  // namespace pndhcp
