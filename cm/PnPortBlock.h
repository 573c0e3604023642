// The configured data of a port submodule (the device entry's 28-byte port block, controller role),
// little-endian as the rest of the configuration: what the controller writes to the device's port as
// its expected peer, adjust values and IR delays.
#pragma once
#include <cstdint>

namespace portblock {

constexpr uint32_t kSize = 28;
constexpr uint32_t kPeerWord = 0;        // u32: high half the peer station index + 1, low half its port number
constexpr uint32_t kMaxPortRxDelay = 4;  // u16 ns
constexpr uint32_t kMaxPortTxDelay = 6;  // u16 ns
constexpr uint32_t kMauType = 8;         // u16, AdjustMAUType's value
constexpr uint32_t kFlags = 10;          // u8
constexpr uint32_t kTopologyValue = 20;  // u8, taken over by the topology set-up

constexpr uint8_t kFlagDomainBoundaryEgress = 0x10;
constexpr uint8_t kFlagAdjustMauType = 0x80;

}  // namespace portblock

// The interface's configured data (first interface block), little-endian.
namespace interfaceblock {

constexpr uint32_t kOptionWord = 0;      // u16
constexpr uint32_t kMaxBridgeDelay = 2;  // u16 ns

// Option word bits of the IR data: only the AR's own frames, and FrameDataProperties reported.
constexpr uint16_t kOptionIrFrameFilter = 0x01;
constexpr uint16_t kOptionIrFrameProperties = 0x04;

}  // namespace interfaceblock
