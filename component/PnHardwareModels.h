// The maker's hardware models as a station's identity knows them: the rows of the device-identity table
// (order id, device type and default name stem by role, DeviceID and hardware family), the DeviceIDs of
// its revision defaults, the model text of a hardware type, the texts of its terminals and the asset
// identifier of the module. Every text and code of the maker's hardware that the identity uses lies here,
// and nowhere else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "component/PnMakerCodes.h"
#include "component/PnStackTypes.h"

// One row of the device-identity table. A row of the embedded-PC DeviceID also names the family (bits
// 8-11 of the hardware type the host's hardware-id area gives) and the suffix (bit 0x10000000 of it).
struct PnHardwareIdentityRow {
    uint32_t dwRole;  // kPnRoleDevice or kPnRoleController
    uint16_t wDeviceId;
    bool bCoupler;              // a bus coupler: matched before the terminal-mode test
    int8_t nFamily;             // -1: any hardware type
    int8_t nSuffix;             // -1: either; else bit 0x10000000 of the hardware type
    const char* pszOrderId;     // at most 20 characters
    const char* pszDeviceType;  // at most 25
    const char* pszNameStem;    // at most 30, a valid NameOfStation label
};

constexpr uint16_t kPnDeviceIdCouplerGigabit = 0x0032;
constexpr uint16_t kPnDeviceIdEmbeddedPc = 0x0C10;  // the one DeviceID whose rows go by hardware family
constexpr uint32_t kPnHardwareFamilyShift = 8;
constexpr uint32_t kPnHardwareFamilyMask = 0xF;
constexpr uint32_t kPnHardwareSuffixBit = 0x10000000;

// Revision defaults outside the hardware variant: two device DeviceIDs of hardware revisions 2 and 3,
// one whose version source text is "V2.1.0"; two controller DeviceIDs of hardware revision 3, the second
// with its own sync-domain name.
constexpr uint16_t kPnDeviceIdRevision2 = 0x0C01;
constexpr uint16_t kPnDeviceIdRevision3 = 0x0C02;
constexpr uint16_t kPnDeviceIdVersion210 = 0x0C03;
constexpr uint16_t kPnControllerIdRevision3 = 0x0D01;
constexpr uint16_t kPnControllerIdIrtDomain = 0x0D02;

constexpr PnHardwareIdentityRow kPnHardwareIdentityRows[17] = {
    // Device role: the two bus couplers, also in terminal mode.
    {kPnRoleDevice, kPnDeviceIdCouplerNoGigabit, true, -1, -1, "NK9310-0000", "NK9310 PN Bus Coupler", "nk9310"},
    {kPnRoleDevice, kPnDeviceIdCouplerGigabit, true, -1, -1, "NK9320-0000", "NK9320 PN Bus Coupler", "nk9320"},
    // The embedded PCs: three families, each with two suffixes.
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 1, 0, "NC5110-0010", "NC5110 Embedded PC", "nc5110"},
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 1, 1, "NC5110-0020", "NC5110 Embedded PC", "nc5110"},
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 2, 0, "NC5210-0010", "NC5210 Embedded PC", "nc5210"},
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 2, 1, "NC5210-0020", "NC5210 Embedded PC", "nc5210"},
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 3, 0, "NC5310-0010", "NC5310 Embedded PC", "nc5310"},
    {kPnRoleDevice, kPnDeviceIdEmbeddedPc, false, 3, 1, "NC5310-0020", "NC5310 Embedded PC", "nc5310"},
    // The other device hardware.
    {kPnRoleDevice, kPnDeviceIdRevision2, false, -1, -1, "NP6601-0001", "NP6601 Panel PC", "np6601"},
    {kPnRoleDevice, kPnDeviceIdRevision3, false, -1, -1, "NP6702-0001", "NP6702 Panel PC", "np6702"},
    {kPnRoleDevice, kPnDeviceIdVersion210, false, -1, -1, "NI2100-0000", "NI2100 PN Gateway", "ni2100"},
    {kPnRoleDevice, 0x0C04, false, -1, -1, "NC6015-0010", "NC6015 Industrial PC", "nc6015"},
    {kPnRoleDevice, 0x0C05, false, -1, -1, "NC6030-0010", "NC6030 Industrial PC", "nc6030"},
    {kPnRoleDevice, 0x0C06, false, -1, -1, "NX8100-0000", "NX8100 Cabinet PC", "nx8100"},
    {kPnRoleDevice, 0x0C07, false, -1, -1, "NE1100-0010", "NE1100 PN Device Card", "ne1100"},
    // Controller role.
    {kPnRoleController, kPnControllerIdRevision3, false, -1, -1, "NC7100-0020", "NC7100 PN Controller",
     "nc7100-controller"},
    {kPnRoleController, kPnControllerIdIrtDomain, false, -1, -1, "NC7200-0020", "NC7200 IRT Controller",
     "nc7200-controller"},
};

// The maker's own devices (the maker's vendor id) whose ModuleDiffBlock a controller takes without
// parsing it at ApplicationReady: the two bus couplers (their real submodules follow the terminals the
// connect names) and the PN gateway.
constexpr uint16_t kPnModuleDiffUnparsedDeviceIds[3] = {kPnDeviceIdCouplerNoGigabit, kPnDeviceIdCouplerGigabit,
                                                        kPnDeviceIdVersion210};

inline bool PnSkipsModuleDiffParsing(uint16_t vendorId, uint16_t deviceId)
{
    if (vendorId != kPnMakerVendorId) return false;
    for (uint16_t id : kPnModuleDiffUnparsedDeviceIds)
        if (id == deviceId) return true;
    return false;
}

// The row of a station, or null: the couplers only when asked for them (before the terminal-mode
// test), the others only when not.
inline const PnHardwareIdentityRow* PnFindHardwareIdentity(uint32_t role, uint16_t deviceId, uint32_t hardwareType,
                                                           bool couplers)
{
    const int family = int((hardwareType >> kPnHardwareFamilyShift) & kPnHardwareFamilyMask);
    const int suffix = (hardwareType & kPnHardwareSuffixBit) ? 1 : 0;
    for (const PnHardwareIdentityRow& row : kPnHardwareIdentityRows) {
        if (row.dwRole != role || row.wDeviceId != deviceId || row.bCoupler != couplers) continue;
        if (row.nFamily >= 0 && row.nFamily != family) continue;
        if (row.nSuffix >= 0 && row.nSuffix != suffix) continue;
        return &row;
    }
    return nullptr;
}

// The maker's terminals: their family text (followed by " Device" or " Controller") and the sync-domain
// name a controller in terminal mode takes by default.
constexpr const char* kPnTerminalFamilyText = "Norwende EP";
constexpr const char* kPnTerminalSyncDomain = "ep-syncdomain";

// The model text of a hardware type of the host, for the module identity's hardware text.
inline void PnFormatHardwareModel(char* out, size_t cbOut, uint32_t hardwareType)
{
    std::snprintf(out, cbOut, "Norwende NH-%08X", unsigned(hardwareType));
}

// The module's IM_UniqueIdentifier (asset management and I&M5): one fixed UUID of the maker's product.
constexpr uint8_t kPnModuleAssetId[16] = {0x6e, 0x77, 0x6f, 0x72, 0x62, 0x61, 0x4b, 0x11,
                                          0x9e, 0x3d, 0x02, 0x4b, 0x56, 0x00, 0x31, 0x01};
