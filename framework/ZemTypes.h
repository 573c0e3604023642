// ZEM command ids and the sizes of their request and response data (all fields little-endian, packed).
#pragma once
#include <cstdint>

enum ZemCommand : uint16_t {
    ZemCmdReadDeviceInfo = 1,
    ZemCmdRead = 2,
    ZemCmdWrite = 3,
    ZemCmdReadState = 4,
    ZemCmdWriteControl = 5,
    ZemCmdAddDeviceNotification = 6,
    ZemCmdDeleteDeviceNotification = 7,
    ZemCmdDeviceNotification = 8,
    ZemCmdReadWrite = 9,
};

// Size of the notification attribute block of an add-notification request; passed through unchanged.
constexpr uint32_t kZemNotificationAttribSize = 32;
// Length of the device name in a read-device-info response (15 characters and a NUL).
constexpr uint32_t kZemDeviceNameSize = 16;

// Fixed part of each request's data (variable data follows where the command has any).
constexpr uint32_t kZemReadReqSize = 12;                // group, offset, length
constexpr uint32_t kZemWriteReqHeadSize = 12;           // group, offset, length, data...
constexpr uint32_t kZemWriteControlReqHeadSize = 8;     // u16 ZEM state, u16 device state, length, data...
constexpr uint32_t kZemAddNotificationReqSize = 40;     // group, offset, attribute block
constexpr uint32_t kZemAddNotificationReqMinSize = 24;  // shorter blocks are padded with zeros to 40
constexpr uint32_t kZemDeleteNotificationReqSize = 4;   // handle
constexpr uint32_t kZemDeviceNotificationHeadSize = 4;  // length, stream...
constexpr uint32_t kZemReadWriteReqHeadSize = 16;       // group, offset, read length, write length, data...

// Response data.
constexpr uint32_t kZemReadDeviceInfoResSize = 24;  // result, version, name[16]
constexpr uint32_t kZemResultResSize = 4;           // result
constexpr uint32_t kZemReadStateResSize = 8;        // result, u16 ZEM state, u16 device state
constexpr uint32_t kZemReadResHeadSize = 8;         // result, length, data...
constexpr uint32_t kZemAddNotificationResSize = 8;  // result, handle

// ZEM states the default write-control indication accepts.
constexpr uint16_t kZemStateRun = 5;
constexpr uint16_t kZemStateStop = 6;
constexpr uint16_t kZemStateReconfig = 15;

// Name the default read-device-info indication answers with.
constexpr const char* kZemNoNameDevice = "NO_NAME_DEVICE";
