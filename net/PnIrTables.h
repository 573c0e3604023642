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

// One frame of the IR frame data (PDIRFrameData) as a CM object keeps it for its AR's CRs.
struct PnIrFrameEntry {
    uint32_t dwFrameSendOffset;
    uint16_t wDataLength;
    uint16_t wReductionRatio;
    uint16_t wPhase;
    uint16_t wFrameId;  // wire
    uint8_t bFrameDetails;
    uint8_t bRxPort;
    uint8_t bTxPortGroupArray;
    uint8_t bReserved;
};
static_assert(sizeof(PnIrFrameEntry) == 16);
constexpr uint32_t kPnIrFrameTableSize = 64;
