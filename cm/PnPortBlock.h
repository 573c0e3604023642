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
constexpr uint32_t kCableLength = 12;    // u16 m, the IRT plan's cable to the peer (0: as measured)
constexpr uint32_t kTopologyValue = 20;  // u8, taken over by the topology set-up

constexpr uint8_t kFlagDomainBoundaryEgress = 0x10;
constexpr uint8_t kFlagAdjustMauType = 0x80;

}  // namespace portblock

// The interface's configured data (first interface block), little-endian.
namespace interfaceblock {

constexpr uint32_t kOptionWord = 0;      // u16
constexpr uint32_t kMaxBridgeDelay = 2;  // u16 ns
// What the IRT plan takes of the device's sync and IR data.
constexpr uint32_t kSyncFlags = 4;        // u16: 0x1 100 ns more per hop, 0x4 the device takes part
constexpr uint32_t kForwardingDelay = 6;  // u16 ns
constexpr uint32_t kGapA = 8;             // u16 ns, frame gaps
constexpr uint32_t kGapB = 10;            // u16 ns
// The MRP instances the interface is configured with (u16): from 2 on, the MRP records take their
// several-instance form.
constexpr uint32_t kMrpInstances = 12;

// Option word bits of the IR data: only the AR's own frames, and FrameDataProperties reported.
constexpr uint16_t kOptionIrFrameFilter = 0x01;
constexpr uint16_t kOptionIrFrameProperties = 0x04;

}  // namespace interfaceblock

// The isochronous parameters of an IO submodule (the device entry's 28-byte extra block of a submodule
// of kind 0x8 or 0x10), little-endian: what IsochronousModeData (0x8030) is computed from.
namespace isoblock {

constexpr uint32_t kSize = 28;
constexpr uint32_t kFactorA = 0;      // u16, with B the data cycle in 31.25-µs units
constexpr uint32_t kFactorB = 2;      // u16
constexpr uint32_t kTimeBase = 4;     // u32 ns, T
constexpr uint32_t kInputCount = 8;   // u32, TimeIOInput in units of T
constexpr uint32_t kOutputCount = 12; // u32, TimeIOOutput in units of T
constexpr uint32_t kInputOffset = 20; // u16 µs
constexpr uint32_t kOutputOffset = 22; // u16 µs

}  // namespace isoblock
