// What a complete name assignment leaves in a device station every cycle: its DCP state (named and
// addressed) and, in the low half of the status word, the result code the device status in the high
// half gives (0 complete; 13 AR fault, 14 redundant exchange, 15 input IOCR, 16 output IOCR bits).
#pragma once
#include <cstdint>

constexpr uint8_t kPnDcpStateNameAndAddress = 6;

constexpr uint16_t PnAssignmentCompleteCode(uint16_t deviceStatus)
{
    if (!(deviceStatus & 0x770C)) return 0;  // the common case in one test
    if (deviceStatus & 0x4) return 13;
    if (deviceStatus & 0x8) return 14;
    if (deviceStatus & 0x700) return 15;
    if (deviceStatus & 0x7000) return 16;
    return 0;
}
