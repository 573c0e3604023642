// Records and constants of a PROFINET station: the log book entry of sent RTA errors, the AR report
// posted to the host, the text form of the I&M0 identity, and the flag bits of the station's
// configuration words.
#pragma once
#include <cstdint>

// One log book entry (LogBookData): the last 16 RTA errors a station sent. Status first, then
// the detail word.
struct RtaErrorRecord {
    uint8_t abTimeStamp[8]; // port 0's time value, big-endian; 0 without one
    uint8_t abArUuid[16];   // ARUUID of the aborted AR
    uint8_t abPnioStatus[4];
    uint8_t abDetail[4];    // entry detail, big-endian
};
static_assert(sizeof(RtaErrorRecord) == 32);
constexpr uint16_t kRtaErrorRingSize = 16;

// Report of an AR's cyclic connection, posted to the host's terminal services.
struct ArReport {
    uint8_t abStackMac[6];       // 0
    uint8_t byStationIndex;      // 6
    uint8_t byArIndex;           // 7
    uint8_t abDestinationMac[6]; // 8
    uint8_t abUpdateInterval[2]; // 14, host order
    uint8_t abPhase[2];          // 16
    uint8_t abSendCycle[2];      // 18
    uint8_t abClassCode[2];      // 20
    uint8_t byKindCode;          // 22
    uint8_t byReserved;          // 23
    uint8_t abImageOffset[4];    // 24
    uint8_t abReserved[36];      // 28
};
static_assert(sizeof(ArReport) == 64);

// The station's system identification as SNMP, LLDP and the endpoint mapper show it: 80 characters,
// blank-padded, no terminator.
struct PnIdentityRecord {
    char szText[80];
};
static_assert(sizeof(PnIdentityRecord) == 80);
constexpr uint32_t kIdentityDeviceTypeAt = 0;
constexpr uint32_t kIdentityOrderIdAt = 26;
constexpr uint32_t kIdentitySerialAt = 47;
constexpr uint32_t kIdentityHwRevisionAt = 64;
constexpr uint32_t kIdentitySwPrefixAt = 70;

// --- Flag words of the station configuration ---
// The three words arrive in the configuration image and are compared back by CompareConfigImage, so
// they stay 16-bit words. Where more than one place of the stack gives a bit a meaning, the comment
// says which meaning holds for the bit as configured.

// m_wStationFlags (station part offset 28).
// 0x0001: mirrored into stack mode flag 0x100000 (RPC frames keep their 802.1Q tag), station 0 only.
constexpr uint16_t kStationFlagKeepRpcTag = 0x0001;
// Run-time bits of a controller's device station (name assignment): 0x2 address conflict logged, 0x4
// OPERATION-mode refusal logged, 0x8 alias round under way. Station 0's 0x8000 allows alias rounds.
constexpr uint16_t kStationFlagConflictLogged = 0x0002;
constexpr uint16_t kStationFlagRefusalLogged = 0x0004;
constexpr uint16_t kStationFlagAliasRound = 0x0008;
constexpr uint16_t kStationFlagAliasAllowed = 0x8000;
// 0x0004: NameOfStation given by the host: name-lock words set, configured name not taken.
constexpr uint16_t kStationFlagHostName = 0x0004;
// 0x0020: read by the controller's record route of the device start-up (CM flag 0xA0000).
constexpr uint16_t kStationFlagStartupRoute = 0x0020;
// 0x0100: the real submodule adopts the expected idents when the data lengths agree (submodule
// comparison).
constexpr uint16_t kStationFlagAdoptIdents = 0x0100;
// 0x0200: as configured, event history times come from the stack's clock (station 0). The controller's
// name assignment sets and clears the same bit on device stations at run time (a device of the maker's
// vendor id without DeviceInstance); that run-time use is confined to device stations, which keep no
// event history of their own, so both meanings hold side by side.
constexpr uint16_t kStationFlagStackClockTimes = 0x0200;
// 0x0400: NameOfStation neither read from the registry nor settable.
constexpr uint16_t kStationFlagNameFixed = 0x0400;
// 0x0800: IP suite not read from the registry; in the image compare the station's own suite is echoed.
constexpr uint16_t kStationFlagIpFixed = 0x0800;
// 0x2000, 0x8000: device configuration flags 0x02 and 0x04 (the device configuration record); 0x2000
// also keeps IRT planning off when the ports stop.
constexpr uint16_t kStationFlagDevCfg2 = 0x2000;
constexpr uint16_t kStationFlagDevCfg4 = 0x8000;

// m_byImageFlags, the flag byte of the station's hardware image.
// 0x10: the host writes the in-place provider data itself.
constexpr uint8_t kStationImageHostWrites = 0x10;
// 0x04: 0x10 stays when the first application AR of hardware mode is released.
constexpr uint8_t kStationImageKeepHostWrites = 0x04;

// m_wStationFlags2 (station part offset 312).
// 0x0002: station 0 takes the configured MAC in place of the stack's.
constexpr uint16_t kStationFlags2ConfiguredMac = 0x0002;
// 0x0004: device role, station 0: keeps the stack's mode word bit 0x4 clear; read back as device
// configuration flag 0x10.
constexpr uint16_t kStationFlags2NoPortMode = 0x0004;
// 0x0010: the MAC goes into every port's multicast filter and the image compare echoes the station's MAC.
constexpr uint16_t kStationFlags2MacFilter = 0x0010;
// 0x0020: the station owns RSI endpoints (station configuration). DCP (suboption 2/10) and the name
// assignment read the same bit as "the device speaks RSI", which is the same fact seen from the peer.
constexpr uint16_t kStationFlags2Rsi = 0x0020;
// 0x0200: always set by the station.
constexpr uint16_t kStationFlags2Always = 0x0200;
// 0x0400, 0x0800: IP suites read or set are handed to the host's IP helper. 0x0800 alone also selects
// index offset 12 of the IP helper and, in the controller role, the withdraw form of the request.
constexpr uint16_t kStationFlags2IpHelperA = 0x0400;
constexpr uint16_t kStationFlags2IpHelperB = 0x0800;
constexpr uint16_t kStationFlags2IpHelper = 0x0C00;
// 0x1000: name assignment runs the ARP phase also for other vendors' devices.
constexpr uint16_t kStationFlags2ArpPhase = 0x1000;
// 0x4000: no SNMP neighbour query for this device station.
constexpr uint16_t kStationFlags2NoSnmpQuery = 0x4000;
// 0x8000: a 32-byte extension record follows each device entry.
constexpr uint16_t kStationFlags2Extension = 0x8000;

// m_wStationFlags3 (station part offset 314); both bits are cleared at configuration.
// 0x0001: the station counts as addressed for its DCP state.
constexpr uint16_t kStationFlags3Addressed = 0x0001;
// 0x0002: used by the IP-helper answers.
constexpr uint16_t kStationFlags3IpHelperAnswer = 0x0002;

// Run-time station flag word (not configured, not compared).
constexpr uint16_t kStationStateNameMulticast = 0x0020; // last Identify came to the name multicast address
constexpr uint16_t kStationStateMauTypes = 0x0040;      // the ports' MAU types are to be applied again
constexpr uint16_t kStationStateIoScan = 0x0080;        // IO-object scan wanted
constexpr uint16_t kStationStateNewEvents = 0x0100;     // a diagnosis entry or alarm notification waits
constexpr uint16_t kStationStateConnectWithoutRsi = 0x0200; // the device takes its Connect over RPC only
constexpr uint16_t kStationStateForwarding = 0x0400;    // event forwarding pending
constexpr uint16_t kStationStateHostRequest = 0x0800;   // a 0x1257 request to the host is out
// 0x0001, 0x0002, 0x0004: the host's event bits; each rising one is passed to the linked object once
// by the device's primary AR in data exchange.
constexpr uint16_t kStationStateHostEvents[3] = {0x0001, 0x0002, 0x0004};
