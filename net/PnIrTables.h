// The IR begin/end tables of a port (PDIRBeginEndData), as a port and a station's port submodule keep
// them.
#pragma once
#include <cstdint>

// One assignment: TX RedOrangePeriodBegin, OrangePeriodBegin, GreenPeriodBegin, then the same for RX.
struct PnPortBeginEnd {
    uint32_t adwValues[6];
};
// One phase: two 16-bit values (transmit and receive assignment), each three 4-bit assignment indices.
struct PnPortPhase {
    uint16_t awAssignments[2];
};
constexpr uint16_t kPnPortBeginEndMax = 16;
