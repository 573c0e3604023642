// Layout of the station configuration (the 0xF800 block, the image of a free station's configuration and
// the station part inside the role record) and the bounded walk over its device entries. Every walk is
// bounded by the length that was written; an entry that is short or whose counts do not fit answers 0x705.
#pragma once
#include <cstdint>
#include "platform/QvTypes.h"

// Configuration header (block and image): 48 bytes.
constexpr uint32_t kPnConfigHeaderSize = 48;
constexpr uint32_t kPnConfigHeaderStationCount = 4; // u16
constexpr uint32_t kPnConfigHeaderWord = 6;         // u16, handed to ApplyConfiguration
constexpr uint32_t kPnConfigHeaderConfigWord = 8;   // u16, m_wConfigWord

// Station part (PnStationConfig): 324 bytes, little-endian words.
constexpr uint32_t kPnStationPartSize = 324;
constexpr uint32_t kPnStationMac = 0;           // 6 bytes
constexpr uint32_t kPnStationDeviceId = 6;      // u16
constexpr uint32_t kPnStationIpSuite = 8;       // 16 bytes: reserved, address, mask, gateway (network order)
constexpr uint32_t kPnStationIpAddress = 12;
constexpr uint32_t kPnStationVendorId = 24;     // u16
constexpr uint32_t kPnStationDeviceCount = 26;  // u16
constexpr uint32_t kPnStationFlags = 28;        // u16
constexpr uint32_t kPnStationConfigWordA = 32;  // u32
constexpr uint32_t kPnStationConfigWordB = 36;  // u32
constexpr uint32_t kPnStationName = 40;         // 241 bytes
constexpr uint32_t kPnStationSendClock = 284;   // u32
constexpr uint32_t kPnStationTimingA = 288;     // u16
constexpr uint32_t kPnStationTimingB = 290;     // u16
constexpr uint32_t kPnStationTimingC = 292;     // u16
constexpr uint32_t kPnStationTimingD = 294;     // u16
constexpr uint32_t kPnStationPortCount = 296;   // u16
constexpr uint32_t kPnStationZemPort = 300;     // u16
constexpr uint32_t kPnStationOperatingKind = 302; // u16
constexpr uint32_t kPnStationReduction = 304;   // u16
constexpr uint32_t kPnStationStatWord = 306;    // u16
constexpr uint32_t kPnStationLimit = 308;       // u32
constexpr uint32_t kPnStationFlags2 = 312;      // u16
constexpr uint32_t kPnStationFlags3 = 314;      // u16

constexpr uint32_t kPnNameOfStationSize = 241;

// Device entry (CmConfig): 52 bytes, then 16 per AR, submodule entries, port entries and the optional
// extension record.
constexpr uint32_t kPnDeviceEntrySize = 52;
constexpr uint32_t kPnDeviceInstance = 0;
constexpr uint32_t kPnDeviceServerPort = 2;
constexpr uint32_t kPnDeviceClientPort = 4;
constexpr uint32_t kPnDeviceSubmoduleCount = 6;
constexpr uint32_t kPnDeviceArCount = 10;
constexpr uint32_t kPnDevicePortEntryCount = 14;
constexpr uint32_t kPnDeviceArSize = 16;
constexpr uint32_t kPnDevicePortEntrySize = 32;
constexpr uint32_t kPnDeviceExtensionSize = 32;

// Submodule entry: 76 bytes grown by its kind (offset 34) and option bits (offset 38).
constexpr uint32_t kPnSubmoduleSize = 76;
constexpr uint32_t kPnSubmoduleRecordCount = 32;
constexpr uint32_t kPnSubmoduleKind = 34;
constexpr uint32_t kPnSubmoduleOptions = 38;
constexpr uint32_t kPnSubmoduleRecordHeader = 8;

// What the station reads of one device entry, and the entry's size as the walk found it.
struct PnDeviceEntryInfo {
    uint16_t wInstance;
    uint16_t wServerPort;
    uint16_t wClientPort;
    uint16_t nSubmodules;
    uint16_t nArs;
    uint16_t nPortEntries;
    uint32_t cbEntry;
};

// Walks one device entry at data (cb bytes available). 0, or 0x705 when the entry does not fit.
QvResult PnWalkDeviceEntry(const uint8_t* data, uint32_t cb, uint16_t wFlags2, PnDeviceEntryInfo* pInfo);
// Walks n device entries back to back; on success the total length is stored. 0 or 0x705.
QvResult PnWalkDeviceEntries(const uint8_t* data, uint32_t cb, uint16_t n, uint16_t wFlags2, uint32_t* pcbTotal);

// Checks the image given to a free station: header, station part and its device entries. 0 or 0x705.
QvResult PnCheckStationImage(const uint8_t* data, uint32_t cb);
