/*
 * Turns persisted station parameters into the byte requests that a registry service reads and
 * writes. A builder takes a key's row from the constant table, lets a shared helper write the key
 * path and value name, and the write builders then append type and data. Output goes through a
 * bounded writer, and a step that fails makes the builder return 0, so a caller must test the
 * length before sending. Beyond the constant table no state is kept between calls.
 */
#include "component/PnStationRegistry.h"
#include <cstdio>
#include <cstring>
#include "framework/BoundedBuffer.h"

namespace {

// The rows need not follow the order of the ids (0x1240 stands last), but a row's position
// matters: PnRegistryKeyIndex returns it and the station server's counters of outstanding reads
// are indexed by it. The value names are part of the stored path, so changing a spelling, even "IP
// Adress", would address a different value. Framefilter is the one row that leaves the MAC out of
// its path.
const PnRegistryKey kKeys[] = {
    {kRegKeyIpAddress, "IP Adress", 240, kRegistryTypeText, false},
    {kRegKeySubnetMask, "SubNetMask", 240, kRegistryTypeText, false},
    {kRegKeyGateway, "Gateway", 240, kRegistryTypeText, false},
    {kRegKeyStationName, "StationName", 241, kRegistryTypeText, false},
    {kRegKeyImFunction, "Function (I&M1)", 33, kRegistryTypeText, false},
    {kRegKeyImLocation, "Location (I&M1)", 23, kRegistryTypeText, false},
    {kRegKeyImSignature, "Signature (I&M4)", 55, kRegistryTypeText, false},
    {kRegKeyImDate, "Date (I&M2)", 17, kRegistryTypeText, false},
    {kRegKeyImDescriptor, "Description (I&M3)", 55, kRegistryTypeText, false},
    {kRegKeySysContact, "SysContact (MIB-II)", 256, kRegistryTypeText, false},
    {kRegKeySysName, "SysName (MIB-II)", 256, kRegistryTypeText, false},
    {kRegKeySysLocation, "SysLocation (MIB-II)", 256, kRegistryTypeText, false},
    {kRegKeySyncDomain, "SyncDomainName", 20, kRegistryTypeText, false},
    {kRegKeySerialNumber, "SerialNr (I&M0)", 17, kRegistryTypeText, false},
    {kRegKeySwVersion, "SWVersion (I&M0)", 20, kRegistryTypeText, false},
    {kRegKeyHwVersion, "HWVersion (I&M0)", 5, kRegistryTypeBinary, false},
    {kRegKeyOrderId, "OrderId", 240, kRegistryTypeText, false},
    {kRegKeyDeviceType, "DeviceType", 240, kRegistryTypeText, false},
    {kRegKeyDefaultName, "DefaultDNSName", 240, kRegistryTypeText, false},
    {kRegKeyFrameFilter, "Framefilter", 4, kRegistryTypeBinary, true},
    {kRegKeyAdapterFlags, "AdapterFlags", 5, kRegistryTypeBinary, false},
    {kRegKeySnmpCommunityRO, "SnmpCommunityNameRO", 241, kRegistryTypeText, false},
    {kRegKeySnmpCommunityRW, "SnmpCommunityNameRW", 241, kRegistryTypeText, false},
    {kRegKeySnmpMode, "SnmpMode", 4, kRegistryTypeBinary, false},
};

// Both paths end in a backslash because the MAC digits are appended to them directly.
const char kControllerPath[] = "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Controller\\";
const char kDevicePath[] = "Software\\Norwende\\Orbalix3\\Io\\Profinet\\Device\\";

// Key path and value name, each with its terminator.
bool WriteKeyAndName(CBoundedWriter& w, const PnRegistryKey& k, bool controller, const uint8_t* mac)
{
    const char* base = controller ? kControllerPath : kDevicePath;
    if (!w.Bytes(base, std::strlen(base))) return false;
    // MAC 02 4B 56 00 00 01 adds the subkey "024b56000001". A null MAC gives twelve zeros, so
    // callers that pass none share one subkey.
    if (!k.bWithoutMac) {
        static const uint8_t kZeroMac[6] = {};
        const uint8_t* m = mac ? mac : kZeroMac;
        char hex[13];
        std::snprintf(hex, sizeof hex, "%.2x%.2x%.2x%.2x%.2x%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
        if (!w.Bytes(hex, 12)) return false;
    }
    // Only 12 of the 13 bytes in hex were written, so this terminator closes the path with and
    // without a MAC.
    if (!w.U8(0)) return false;
    return w.Bytes(k.pszValueName, std::strlen(k.pszValueName) + 1);
}

// Relies on the IP address, subnet mask and gateway ids being consecutive, 0x1231 to 0x1233.
bool IsAddressKey(uint16_t key) { return key >= kRegKeyIpAddress && key <= kRegKeyGateway; }

} // namespace

// A row added without raising kRegistryKeyCount fails to compile; the count also sizes the station
// server's array of outstanding reads.
static_assert(sizeof kKeys / sizeof kKeys[0] == kRegistryKeyCount);

int32_t PnRegistryKeyIndex(uint16_t key)
{
    for (uint32_t i = 0; i < kRegistryKeyCount; ++i)
        if (kKeys[i].wKey == key) return int32_t(i);
    return -1;
}

uint32_t PnBuildRegistryTestRequest(uint8_t* out, uint32_t cbOut, bool controller, const uint8_t* mac, const char* text,
                                    uint32_t cbText)
{
    // Key 0 marks a row of its own outside kKeys, so the test value has no id that
    // PnFindRegistryKey could return.
    static const PnRegistryKey kTest = {0, "Test", 0, kRegistryTypeText, false};
    // A null text is accepted only with length 0. The length excludes the terminator, which is
    // added below.
    if (!text && cbText) return 0;
    CBoundedWriter w(out, cbOut);
    if (!WriteKeyAndName(w, kTest, controller, mac) || !w.Le32(kRegistryTypeText) || !w.Bytes(text, cbText) || !w.U8(0))
        return 0;
    return uint32_t(w.Offset());
}

const PnRegistryKey* PnFindRegistryKey(uint16_t key)
{
    for (const auto& k : kKeys)
        if (k.wKey == key) return &k;
    return nullptr;
}

// The request holds just path and name; the row's cbRead is not part of it.
uint32_t PnBuildRegistryReadRequest(uint8_t* out, uint32_t cbOut, uint16_t key, bool controller, const uint8_t* mac)
{
    const PnRegistryKey* k = PnFindRegistryKey(key);
    if (!k) return 0;
    CBoundedWriter w(out, cbOut);
    if (!WriteKeyAndName(w, *k, controller, mac)) return 0;
    return uint32_t(w.Offset());
}

uint32_t PnBuildRegistryWriteRequest(uint8_t* out, uint32_t cbOut, uint16_t key, bool controller, const uint8_t* mac,
                                     const void* value, uint32_t cbValue)
{
    const PnRegistryKey* k = PnFindRegistryKey(key);
    if (!k || (cbValue && !value)) return 0;
    CBoundedWriter w(out, cbOut);
    if (!WriteKeyAndName(w, *k, controller, mac) || !w.Le32(k->byWriteType)) return 0;
    // Binary values go out as given, without a terminator, and their length is not compared with
    // cbRead.
    if (k->byWriteType == kRegistryTypeBinary) {
        if (!w.Bytes(value, cbValue)) return 0;
    } else if (IsAddressKey(key)) {
        // Addresses are passed as 4 raw bytes but stored as hex text: C0 A8 00 01 becomes
        // "0xc0a80001". Bytes beyond the fourth are ignored.
        if (cbValue < 4) return 0;
        const uint8_t* a = static_cast<const uint8_t*>(value);
        char text[11];
        std::snprintf(text, sizeof text, "0x%.2x%.2x%.2x%.2x", a[0], a[1], a[2], a[3]);
        if (!w.Bytes(text, 10)) return 0;
    } else {
        if (!w.Bytes(value, cbValue) || !w.U8(0)) return 0;
    }
    return uint32_t(w.Offset());
}
