// Register writes of a speed setting, by speed code and role; the vendor sequences for the supported
// PHY kind follow the standard registers.
#include "component/PnPhyWrites.h"

namespace {
void AddAll(PnPhyWriteList& out, const PnPhyWrite* list, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) out.Add(list[i].reg, list[i].value);
}

constexpr PnPhyWrite kVendor10[] = {{24, 0x0C00}, {23, 0x0FF0}, {21, 0x2000}, {24, 0x0400},
                                    {23, 0x0FFB}, {21, 0x0000}, {24, 0xF3C7}};
constexpr PnPhyWrite kVendor100Device[] = {{23, 0x0FFB}, {21, 0x7000}, {24, 0x0C00}, {23, 0x0018}, {21, 0x8007},
                                           {23, 0x0019}, {21, 0x1000}, {23, 0x0019}, {21, 0x0000}, {23, 0x0018},
                                           {21, 0x0000}, {24, 0x0400}, {24, 0xF3C7}};
constexpr PnPhyWrite kVendor1000[] = {{24, 0xF1D7}, {28, 0x900C}, {23, 0x0FFB}, {21, 0x0000}};
}  // namespace

// Codes 10, 100 and 1000 select the full variant, and the code one lower shares the case with the
// other values. The longest list, 100 in the device role with vendor and LED writes, has 3 + 13 +
// 1 = 17 entries and so fits the capacity of 32, past which Add drops writes silently.
void PnPreparePhyWrites(const PnPhyWriteInput& in, PnPhyWriteList& out)
{
    // The caller may reuse a list; entries of an earlier call are dropped here.
    out.count = 0;
    const uint32_t code = in.speedCode;
    const bool full = code == 10 || code == 100 || code == 1000;
    switch (code) {
        case 9:
        case 10:
            out.Add(4, full ? 0x0041 : 0x0021);
            out.Add(9, 0);
            out.Add(0, full ? 0x0100 : 0x0000);
            if (in.supportedPhy) AddAll(out, kVendor10, sizeof kVendor10 / sizeof kVendor10[0]);
            break;
        case 99:
        case 100:
            out.Add(4, full ? 0x0101 : 0x0081);
            out.Add(9, 0);
            // Without the device role the sequence ends with register 0: no vendor writes follow,
            // even for a supported PHY.
            if (!in.deviceRole) {
                out.Add(0, full ? 0x3300 : 0x3200);
                break;
            }
            out.Add(0, full ? 0x2100 : 0x2000);
            if (in.supportedPhy) AddAll(out, kVendor100Device, sizeof kVendor100Device / sizeof kVendor100Device[0]);
            break;
        case 999:
        case 1000:
            out.Add(4, 0x0001);
            out.Add(9, full ? 0x0200 : 0x0100);
            if (in.supportedPhy) AddAll(out, kVendor1000, sizeof kVendor1000 / sizeof kVendor1000[0]);
            // Here and in the default case register 0 comes after the vendor registers, whereas 10
            // and 100 write it before them. Only these two cases honour skipControlWrite.
            if (!in.skipControlWrite) out.Add(0, full ? 0x1300 : 0x1200);
            break;
        default:
            out.Add(4, 0x01E1);
            out.Add(9, in.noGigabit ? 0 : 0x0300);
            if (in.supportedPhy) AddAll(out, kVendor1000, sizeof kVendor1000 / sizeof kVendor1000[0]);
            if (!in.skipControlWrite) out.Add(0, 0x1300);
            break;
    }
    // Appended after every case, so it is the last write to register 24 and overrides a vendor
    // value there.
    if (in.ledWrite) out.Add(24, 0x04C2);
}
