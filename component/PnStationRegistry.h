// Registry requests of the persisted station parameters: the key table, the key path and the request
// data of the system service's registry access (index group 200).
#pragma once
#include <cstdint>

constexpr uint32_t kRegistryIndexGroup = 200;
constexpr uint32_t kIpHelperIndexGroup = 701;

// Registry value types.
constexpr uint32_t kRegistryTypeText = 1;
constexpr uint32_t kRegistryTypeBinary = 4;

// Persisted parameter keys (the high half of the request's invoke id).
enum PnRegistryKeyId : uint16_t {
    kRegKeyIpAddress = 0x1231,
    kRegKeySubnetMask = 0x1232,
    kRegKeyGateway = 0x1233,
    kRegKeyStationName = 0x1234,
    kRegKeyImFunction = 0x1235,
    kRegKeyImLocation = 0x1236,
    kRegKeyImSignature = 0x1237,
    kRegKeyImDate = 0x123B,
    kRegKeyImDescriptor = 0x123C,
    kRegKeySysContact = 0x1241,
    kRegKeySysName = 0x1242,
    kRegKeySysLocation = 0x1243,
    kRegKeySyncDomain = 0x1244,
    kRegKeySerialNumber = 0x1245,
    kRegKeySwVersion = 0x1246,
    kRegKeyHwVersion = 0x1247,
    kRegKeyOrderId = 0x1248,
    kRegKeyDeviceType = 0x1249,
    kRegKeyDefaultName = 0x124A,
    kRegKeyFrameFilter = 0x124D,
    kRegKeySnmpMode = 0x1240,  // the stack's SNMP mode word (a 32-bit number; read by station 0 only)
    kRegKeyAdapterFlags = 0x1251,
    kRegKeySnmpCommunityRO = 0x1252,
    kRegKeySnmpCommunityRW = 0x1253,
};

struct PnRegistryKey {
    uint16_t wKey;
    const char* pszValueName;
    uint16_t cbRead;
    uint8_t byWriteType;
    bool bWithoutMac;
};

// The table entry of a key; null for a key that is not persisted.
const PnRegistryKey* PnFindRegistryKey(uint16_t key);
// Number of persisted keys and a key's position in the table (-1 for a key that is not persisted).
constexpr uint32_t kRegistryKeyCount = 24;
int32_t PnRegistryKeyIndex(uint16_t key);

// Largest request any key builds (path, name, type and the longest value with its terminator).
constexpr uint32_t kRegistryRequestMax = 640;

// Read request data (path, 0, value name, 0). Returns its length, 0 for an unknown key or a short buffer.
uint32_t PnBuildRegistryReadRequest(uint8_t* out, uint32_t cbOut, uint16_t key, bool controller, const uint8_t* mac);
// The test value of a station's key: path, 0, "Test", 0, type 1, the text and its terminator.
uint32_t PnBuildRegistryTestRequest(uint8_t* out, uint32_t cbOut, bool controller, const uint8_t* mac, const char* text,
                                    uint32_t cbText);
// Invoke id of the test value's write.
constexpr uint32_t kRegistryTestInvokeId = 0x12300000;
// Write request data (path, 0, value name, 0, u32 type, value). Returns its length, 0 when nothing is to
// be sent (unknown key, an address value shorter than 4 bytes, a short buffer).
uint32_t PnBuildRegistryWriteRequest(uint8_t* out, uint32_t cbOut, uint16_t key, bool controller, const uint8_t* mac,
                                     const void* value, uint32_t cbValue);
