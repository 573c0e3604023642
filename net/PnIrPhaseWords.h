// The two words a port's timing unit keeps per IR phase: when the phase's frames may start (from the
// green begin of the receive side, else of the transmit side, in 8-ns units with 8 added) and the
// part of the send clock left to them (in 8-ns units).
#pragma once
#include <cstdint>

namespace irphase {

constexpr uint32_t kFrameWordDefault = 2500;
constexpr uint32_t kDefaultCorrectionNs = 125000;
constexpr uint64_t kSendClockUnitNs = 31250;

inline uint32_t FrameWord(bool hasRx, uint32_t rxGreen, bool hasTx, uint32_t txGreen)
{
    if (hasRx && rxGreen > 8) return rxGreen / 8 + 8;
    if (hasTx && txGreen > 8) return txGreen / 8 + 8;
    return kFrameWordDefault;
}

// A correction of 0 stands for the default; a send clock shorter than the correction leaves nothing.
inline uint32_t CycleWord(uint16_t sendClockFactor, uint32_t correctionNs)
{
    const uint64_t clock = uint64_t(sendClockFactor) * kSendClockUnitNs;
    const uint64_t correction = correctionNs ? correctionNs : kDefaultCorrectionNs;
    return clock > correction ? uint32_t((clock - correction) >> 3) : 0;
}

}  // namespace irphase
