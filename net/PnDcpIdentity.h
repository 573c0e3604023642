// Pure rules of the DCP device side: the OEM device id, the name multicast address, the Identify answer
// delay and the destinations an Identify request may have.
#pragma once
#include <cstdint>

// The maker's PROFINET vendor id.
constexpr uint16_t kPnDcpMakerVendorId = 0x0279;
// The maker's device ids of the OEMDeviceID block.
constexpr uint16_t kPnOemDevicePc = 0x0E01;
constexpr uint16_t kPnOemDeviceTerminal = 0x0E02;
constexpr uint16_t kPnOemDeviceHardware = 0x0E03;
constexpr uint16_t kPnOemControllerPc = 0x0F01;
constexpr uint16_t kPnOemControllerHardware = 0x0F02;
constexpr uint16_t kPnOemControllerHardwareB = 0x0F03;

// Identify answer delay bounds (µs) and its step.
constexpr uint32_t kPnDcpDelayStepUs = 10000;
constexpr uint32_t kPnDcpDelayMaxUs = 64000000;

// role 1 device, 2 controller; mode flags and hardware id of the stack.
uint16_t PnDcpOemDeviceId(uint8_t role, uint32_t modeFlags, uint32_t hardwareId, uint16_t ownDeviceId);
// ((MAC[4] * 256 + MAC[5]) mod factor) × 10 ms, 10 ms for factor 0, held within 10 ms and 64 s.
uint32_t PnDcpIdentifyDelayUs(const uint8_t* mac, uint16_t factor);
// 01-0E-CF-00-00-xx with xx = 0x20 + (last MD5 byte of the name & 0x1F).
void PnDcpNameMulticast(const uint8_t* md5Digest, uint8_t* pOut6);
// 01-0E-CF-00-00-xx (xx any).
bool PnDcpIsIdentifyMulticast(const uint8_t* mac);
bool PnDcpIsBroadcast(const uint8_t* mac);
