// The maker's codes the module sends or compares: its enterprise number (SNMP sysObjectID) and the OUI
// of its MAC addresses (the SNMP manager asks such devices with SNMPv2c).
#pragma once
#include <cstdint>

constexpr uint32_t kPnMakerEnterprise = 20055;
constexpr uint8_t kPnMakerOui[3] = {0x02, 0x4B, 0x56};
// The maker's PROFINET vendor id.
constexpr uint16_t kPnMakerVendorId = 0x0279;

// Hardware types of the maker (the stack's m_dwHardwareId): two whose PHYs advertise no 1000BASE-T
// abilities, and the LED layouts of the status word.
constexpr uint32_t kPnHardwareNoGigabitA = 0x0101;
constexpr uint32_t kPnHardwareNoGigabitB = 0x0102;
// Hardware types whose status word is not read, and two whose address switch is read inverted at byte
// 18 with its ten bits in reverse order.
constexpr uint32_t kPnHardwareNoStatusWord = 0x0201;
constexpr uint32_t kPnHardwareInvertedSwitchA = 0x0202;
constexpr uint32_t kPnHardwareInvertedSwitchB = 0x0203;
// The maker's PROFINET terminal modules on an EtherCAT bus: one module ident alone, two module idents
// with one submodule ident each. The default terminal port table's MACs take the OUI above.
constexpr uint32_t kPnTerminalModuleA = 0x0C7E3052;
constexpr uint32_t kPnTerminalModuleB = 0x0C803052;
constexpr uint32_t kPnTerminalSubmoduleB = 0x00000001;
constexpr uint32_t kPnTerminalModuleC = 0x0C813052;
constexpr uint32_t kPnTerminalSubmoduleC = 0x00000002;
// The maker's coupler whose ports offer no 1000BASE-T once its terminals ran up (its DeviceID).
constexpr uint16_t kPnDeviceIdCouplerNoGigabit = 0x0031;
// The adapter hardware (the stack's m_dwHardwareId) whose port 0 status record carries three 16-bit
// counters of its ports (CPnPort::UpdatePortStatistics).
constexpr uint32_t kPnHardwarePortCounters16 = 24;
