// Records and flag words shared by the stack core, its host component, the stations and the ports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/HuxTypes.h"

class CPnStack;
class CPnStation;
class CPnPort;
class CPnCm;
class CPnDhcpClient;
struct MrpDomainRecord;

// The host option word (m_dwHostOption): the host's image is byte-swapped, and its image mode.
constexpr uint32_t kHostOptionSwapped = 0x2;
constexpr uint32_t kHostOptionImageMask = 0x1C;
// The image copy table (m_awImageCopy): an area the host released has no bit but 0x2.
constexpr uint16_t kImageCopyIgnored = 0xFFFD;
constexpr uint32_t kImageIndexes = 10;

// m_dwModeFlags of the stack: shared by the component and every part of the stack.
constexpr uint32_t kPnModeMrpTopologyChange = 0x1;
// MRP roles, the states the ring reports as closed, and the MRP flag word.
constexpr uint16_t kMrpRoleClient = 1;
constexpr uint16_t kMrpRoleManager = 2;
constexpr uint16_t kMrpManagerClosed = 5;
constexpr uint16_t kMrpClientForwarding = 9;
constexpr uint16_t kMrpFlagFastTest = 0x01;
constexpr uint16_t kMrpFlagNoTopologyChange = 0x02;
constexpr uint16_t kMrpFlagLinkReact = 0x08;
constexpr uint16_t kMrpFlagLinkOpen = 0x10;
constexpr uint32_t kPnModeStatusWordsMapped = 0x2;
constexpr uint32_t kPnModeHardwarePorts = 0x4;  // cyclic frames sent at planned times by the adapter
constexpr uint32_t kPnModeStartUpCompleted = 0x8;
constexpr uint32_t kPnModeDhcpRunning = 0x10;
constexpr uint32_t kPnModeIrtPlanning = 0x20;
constexpr uint32_t kPnModeSyncPhaseLost = 0x40;
constexpr uint32_t kPnModeFrameShared = 0x80;
constexpr uint32_t kPnModeSyncClockTicking = 0x100;
constexpr uint32_t kPnModeRestoreSyncMode = 0x200;
constexpr uint32_t kPnModeRoleOptionA = 0x400;
constexpr uint32_t kPnModeRoleOptionB = 0x800;
constexpr uint32_t kPnModeHardware = 0x2000;
constexpr uint32_t kPnModeTerminal = 0x4000;
constexpr uint32_t kPnModeAdapterSpeedParams = 0x8000;
constexpr uint32_t kPnModeIrtPlanSupported = 0x10000;
constexpr uint32_t kPnModeSynchronised = 0x20000;
constexpr uint32_t kPnModeAdapterLimits = 0x40000;
constexpr uint32_t kPnModePortSubmodules = 0x80000;
constexpr uint32_t kPnModeRpcKeepsVlanTag = 0x100000;
constexpr uint32_t kPnModeRebuildLldp = 0x200000;
constexpr uint32_t kPnModeFullImageLayout = 0x400000;
constexpr uint32_t kPnModeSecondImage = 0x800000;
constexpr uint32_t kPnModeOperating = 0x1000000;
constexpr uint32_t kPnModeControllerMode3 = 0x2000000;
constexpr uint32_t kPnModeRetryParameterSave = 0x4000000;
constexpr uint32_t kPnModeNoPhyRegisters = 0x8000000;
constexpr uint32_t kPnModeCycleTimeChange = 0x10000000;
constexpr uint32_t kPnModeMauTypesA = 0x20000000;
constexpr uint32_t kPnModeMauTypesB = 0x40000000;
constexpr uint32_t kPnModeDeviceMode4 = 0x80000000;

// m_dwExtraFlags of the stack.
constexpr uint32_t kPnExtraNoLldp = 0x4;
// m_dwPersistedOptions of the stack: the host's image holds IO data in its own byte order, so received
// data are swapped by each submodule's conversion list.
constexpr uint32_t kPnPersistedSwapped = 0x2;

// Roles as CPnStackUpcall::GetRole answers them.
constexpr uint32_t kPnRoleDevice = 1;
constexpr uint32_t kPnRoleController = 2;

// Identity of the module hardware that I&M5 and the asset-management record report (kept as stored).
struct PnModuleIdentity {
    uint8_t abAnnotation[64];
    uint8_t abOrderId[64];
    uint8_t abSerialNumber[16];
    uint8_t abUniqueIdentifier[16];  // IM_UniqueIdentifier
};

// Role record handed to CPnStack::Init (little-endian words at fixed offsets). The stack keeps the
// first kKeptBytes; the controller reads its own station part from kStationPartOffset.
struct PnStackInitParams {
    static constexpr size_t kKeptBytes = 92;
    static constexpr size_t kStationPartOffset = 140;
    static constexpr size_t kSize = 464;
    uint8_t ab[kSize];

    const uint8_t* ZemAddress() const { return ab; }  // 6-byte net id + u16 port
    const char* LogSourceName() const { return reinterpret_cast<const char*>(ab + 8); }
    uint16_t ZemPort() const { return LoadLe16(ab + 40); }
    uint16_t LimitA() const { return LoadLe16(ab + 42); }
    uint16_t LimitB() const { return LoadLe16(ab + 44); }
    uint16_t StationCount() const { return LoadLe16(ab + 46); }
    uint32_t CycleTime100ns() const { return LoadLe32(ab + 48); }
    uint32_t IpAddress() const { return LoadLe32(ab + 54); }
    uint16_t InitWord() const { return LoadLe16(ab + 60); }
    int16_t InitFlags() const { return int16_t(LoadLe16(ab + 62)); }
    const uint8_t* MrpPart() const { return ab + 92; }
    const uint8_t* StationPart() const { return ab + kStationPartOffset; }
};
static_assert(sizeof(PnStackInitParams) == PnStackInitParams::kSize);

// Init flags (i16 at offset 62 of the role record).
constexpr int16_t kPnInitSyncDomainKey = 0x2000;
constexpr int16_t kPnInitSingleStation = 0x4000;
constexpr int16_t kPnInitImageSizeCheck = 0x20;

// Device-role configuration exchanged through the station-access interface (368 bytes).
struct PnDeviceConfig {
    uint16_t wCallerWord;       // 0: not applied, not compared
    uint16_t wMode;             // 2: 0-4
    char szNameOfStation[240];  // 4
    uint16_t wDeviceId;         // 244
    uint16_t wVendorId;         // 246
    uint16_t wEntryValue1;      // 248
    uint16_t wEntryValue2;      // 250
    uint32_t dwIpAddress;       // 252 (network order)
    uint32_t dwSubnetMask;      // 256
    uint32_t dwGateway;         // 260
    uint32_t dwCallerValue;     // 264: not applied, not compared
    uint16_t wCallerValue;      // 268: not applied, not compared
    uint16_t wStationValue;     // 270
    uint16_t wInitWord;         // 272
    uint16_t wFlags;            // 274
    uint16_t wStationsMinus2;   // 276
    uint16_t wReserved;         // 278
    uint16_t wMrpRole;          // 280
    uint16_t wMrpDomain;        // 282
    uint16_t wMrpRingPorts;     // 284
    uint8_t abZero[82];         // 286-367
};
static_assert(sizeof(PnDeviceConfig) == 368);
static_assert(offsetof(PnDeviceConfig, wDeviceId) == 244);
static_assert(offsetof(PnDeviceConfig, dwIpAddress) == 252);
static_assert(offsetof(PnDeviceConfig, wFlags) == 274);
static_assert(offsetof(PnDeviceConfig, wMrpRole) == 280);

constexpr uint16_t kPnDevCfgStationFlag2000 = 0x02;
constexpr uint16_t kPnDevCfgStationFlag8000 = 0x04;
constexpr uint16_t kPnDevCfgRpcVlanTag = 0x08;
constexpr uint16_t kPnDevCfgNoLldp = 0x10;

// Controller-role configuration (28 bytes).
struct PnControllerConfig {
    uint16_t wCallerWord;    // 0
    uint16_t wMode;          // 2: 0 none, 3 controller mode 3
    uint16_t wStationCount;  // 4
    uint16_t wCaller6;       // 6
    uint16_t wCaller8;       // 8
    uint16_t wZero;          // 10
    uint32_t dwCaller12;     // 12
    uint16_t wCaller16;      // 16
    uint16_t wZemPort;       // 18
    uint32_t dwCaller20;     // 20
    uint16_t wCaller24;      // 24
    uint16_t wInitWord;      // 26
};
static_assert(sizeof(PnControllerConfig) == 28);

// One entry of the stack's event history (320 bytes).
struct PnEventRecord {
    uint8_t bClass;
    uint8_t nFields;
    uint16_t wCode;
    uint8_t abZero[4];
    uint64_t qwTime;  // 100-ns units since 1601
    uint8_t abFields[304];
};
static_assert(sizeof(PnEventRecord) == 320);

// Receive frame buffer of the rings: header, then the frame.
struct PnRxFrameHeader {
    uint32_t cbFrame;
    uint32_t dwTimeStamp;
    uint16_t wPort;
};
constexpr size_t kPnRxFrameDataOffset = 10;

// Queued PHY access of the host (the component runs the PHY state machine).
struct PnPhyRequest {
    bool bPending;          // a PHY operation runs
    uint8_t nOperation;     // 3 read, 4 write, 5 speed settings
    uint8_t nRegister;      // register selector
    uint16_t wPort;         // 0xFFFF = every port
    uint16_t nResultPorts;  // per-port results present
    uint8_t abData[32];
    uint16_t awResults[16];
};

// Receive limiter: counters of one task cycle (reset by the stack's timers each cycle).
struct PnLimiterCycleCounts {
    uint8_t nArp;
    uint8_t nAlarmHigh;
    uint8_t nAlarmLow;
    uint8_t nRepeat;  // frames of the last cyclic FrameID
    uint8_t nPtcpSync;
    uint8_t nPtcpFollowUp;
    uint8_t nPtcpDelay;
    uint8_t nMrp;
    uint32_t nRta;  // counted against the general limit, which may exceed 255
    uint16_t wLastCyclicFrameId;
    uint32_t nGeneral;     // IPv4 to own addresses
    uint32_t nOtherTypes;  // EtherTypes the stack does not handle: their own count, the same limit
};

// Receive limiter: counters lowered by the cycle step each cycle rather than reset.
struct PnLimiterDecayCounts {
    uint8_t nSnmp;
    uint8_t nIcmp;
    uint32_t nRpc;  // counted against 2 x station count, which may exceed 255
    uint8_t nLldp;
};

// Frames the limiter or the classifier dropped, per class (read out as statistics).
struct PnLimiterDrops {
    uint32_t nDcp;
    uint32_t nArp;
    uint32_t nAlarmHigh;
    uint32_t nAlarmLow;
    uint32_t nRepeat;
    uint32_t nPtcpSync;
    uint32_t nPtcpFollowUp;
    uint32_t nPtcpDelay;
    uint32_t nMrp;
    uint32_t nLldp;
    uint32_t nSnmp;
    uint32_t nIcmp;
    uint32_t nRpcActivity;
    uint32_t nRpcWellKnown;
    uint32_t nGeneral;
    uint32_t nRsi;
    uint32_t nRtaV3;
    uint32_t nStaleCyclic;
};

// Hold flags of the receive limiter.
constexpr uint8_t kPnHoldDcp = 0x1;
constexpr uint8_t kPnHoldLldp = 0x2;

// One process image of the process-image object: its input area (2i) and output area (2i + 1), each
// mapped whole, with the sizes the object reported.
struct PnImageAreaPair {
    uint8_t* pInput;
    uint32_t cbInput;
    uint8_t* pOutput;
    uint32_t cbOutput;
};

// Capacities of the stack's frame rings.
constexpr int32_t kPnSmallRingCapacity = 500;
constexpr int32_t kPnGeneralRingCapacity = 500;
constexpr int32_t kPnDcpRingCapacity = 100;
// The ready rings' marks in CPnStack::m_byRxQueued.
constexpr uint8_t kPnRxQueuedSmall = 0x1;
constexpr uint8_t kPnRxQueuedGeneral = 0x2;
constexpr uint8_t kPnRxQueuedDcp = 0x4;
constexpr uint32_t kPnSmallFrameSize = 512;
constexpr uint32_t kPnLargeFrameSize = 1548;
constexpr uint32_t kPnEventHistoryCapacity = 1000;
// The record the neighbour discovery reads from every device (PDRealData of its ports).
constexpr uint16_t kPnDiscoveryRecord = 0xF841;
