// The DataStatus bits, and the base of a provider frame's DataStatus (the AR's override, else its own status byte for a
// system-redundancy AR, else primary and valid), inline for the provider send's every frame.
#pragma once
#include <cstdint>
#include "cm/PnCmTypes.h"
#include "framework/ByteOrder.h"

constexpr uint8_t kPnDataStatusDefault = 0x05;  // primary, data valid
constexpr uint8_t kPnDataStatusValid = 0x04;
constexpr uint8_t kPnDataStatusRun = 0x10;
constexpr uint8_t kPnDataStatusNoProblem = 0x20;

inline bool PnDataStatusOverridden(const ArEntry* ar)
{
    return ar && ar->m_bOverrideStatusOn;
}

inline uint8_t PnBaseDataStatus(const ArEntry* ar)
{
    return (ar && ar->m_wARType == Swap16(kArTypeSystemRedundancy)) ? ar->m_byArMode : kPnDataStatusDefault;
}

// PnBuiltDataStatus of a controller's frame whose station has no terminal image (its mode word and the
// problem indicator then decide nothing).
inline uint8_t PnControllerBuiltDataStatus(bool runs, const ArEntry* ar)
{
    if (PnDataStatusOverridden(ar)) return ar->m_byOverrideStatus;
    const uint8_t base = PnBaseDataStatus(ar);
    return runs ? uint8_t(base | kPnDataStatusRun | kPnDataStatusNoProblem) : base;
}
