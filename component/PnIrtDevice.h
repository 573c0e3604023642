// What the IRT plan reads of a controller's device station. The sync and IR values come from the
// configured data of the device's interface submodule, the port delays and cable lengths from the
// configured data of its port submodules; a port without a configured cable length takes the cable
// delay its device reported for that port (the discovered neighbour).
#pragma once
#include <cstdint>

class CPnStation;
class CPnPortSubmodule;
struct PnIrFrameEntry;

namespace irtplan {

constexpr uint16_t kSyncAdd100ns = 0x1;       // 100 ns more per hop through the device
constexpr uint16_t kSyncSupportsPlan = 0x4;   // the device takes part in the plan
constexpr uint32_t kExtraHopNs = 100;
constexpr uint32_t kNsPerCableMetre = 5;
constexpr uint32_t kNsPerByte = 80;           // 100 Mbit/s
constexpr uint32_t kMinFrameLength = 40;

struct Device {
    uint32_t bridgeDelay = 0;  // MaxBridgeDelay (ns)
    uint32_t forwarding = 0;   // forwarding delay (ns)
    uint16_t syncFlags = 0;
    bool hasIrRecord = false;  // the interface has configured data
    uint32_t gapA = 0;         // frame gaps (ns)
    uint32_t gapB = 0;
};

struct Port {
    uint32_t value = 0;      // the port's transmit delay (ns)
    uint32_t lineDelay = 0;  // the port's receive delay (ns)
    uint32_t cable = 0;      // cable length (m)
};

Device ReadDevice(const CPnStation& s);
Port ReadPort(const CPnPortSubmodule* sub);
// The port submodule with port number n (1-based), or null.
CPnPortSubmodule* PortByNumber(const CPnStation& s, uint32_t n);
// The C_SDU length of the device's output (controller to device) or input frame, at least 40.
uint32_t FrameLength(const CPnStation& s, bool output);
// When the device's input frames may start in the cycle.
uint32_t InputStart(const Device& d);
// The gap G that the end of a receive period leaves.
uint32_t ReceiveGap(const Device& d);

// Appends e to a table of capacity entries; false when it is full.
bool Append(PnIrFrameEntry* table, uint16_t* pCount, uint32_t capacity, const PnIrFrameEntry& e);

}  // namespace irtplan
