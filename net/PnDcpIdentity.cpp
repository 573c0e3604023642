/*
 * Derives a station's OEM device id, Identify answer delay and name multicast address from values
 * passed in, and tests destination MACs, keeping no state between calls.
 */
#include "net/PnDcpIdentity.h"
#include <cstring>
#include "component/PnStackTypes.h"

namespace {

constexpr uint32_t kHardwareFlagB = 0x100;
const uint8_t kIdentifyPrefix[5] = {0x01, 0x0E, 0xCF, 0x00, 0x00};

}  // namespace

uint16_t PnDcpOemDeviceId(uint8_t role, uint32_t modeFlags, uint32_t hardwareId, uint16_t ownDeviceId)
{
    // A controller tests terminal mode before hardware, a device tests hardware mode first.
    if (role == kPnRoleController) {
        if (modeFlags & kPnModeTerminal) return ownDeviceId;
        if (hardwareId & kHardwareFlagB) return kPnOemControllerHardwareB;
        return hardwareId ? kPnOemControllerHardware : kPnOemControllerPc;
    }
    if (modeFlags & kPnModeHardware) return ownDeviceId;
    if (modeFlags & kPnModeTerminal) return kPnOemDeviceTerminal;
    return hardwareId ? kPnOemDeviceHardware : kPnOemDevicePc;
}

uint32_t PnDcpIdentifyDelayUs(const uint8_t* mac, uint16_t factor)
{
    uint64_t us = kPnDcpDelayStepUs;
    // With a MAC ending in 01-02 and factor 100, 258 mod 100 is 58, so 580000 µs; a remainder of 0
    // is raised to one step below.
    if (factor != 0) us = uint64_t((uint32_t(mac[4]) << 8 | mac[5]) % factor) * kPnDcpDelayStepUs;
    if (us < kPnDcpDelayStepUs) us = kPnDcpDelayStepUs;
    if (us > kPnDcpDelayMaxUs) us = kPnDcpDelayMaxUs;
    return uint32_t(us);
}

void PnDcpNameMulticast(const uint8_t* md5Digest, uint8_t* pOut6)
{
    std::memcpy(pOut6, kIdentifyPrefix, 5);
    // The mask keeps five bits, so the byte stays within 0x20 to 0x3F: 0xA7 gives 0x27.
    pOut6[5] = uint8_t(0x20 + (md5Digest[15] & 0x1F));
}

bool PnDcpIsIdentifyMulticast(const uint8_t* mac)
{
    return std::memcmp(mac, kIdentifyPrefix, 5) == 0;
}

bool PnDcpIsBroadcast(const uint8_t* mac)
{
    static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(mac, kAll, 6) == 0;
}
