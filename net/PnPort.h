// What the stack knows about one Ethernet port: index and MAC, link state and speed, the PDPort
// values, the neighbours seen, the port diagnosis bits, statistics and the frame buffers used while
// cyclic traffic runs. Every port is the port part of a CPnAdapterPort, which it reaches only through
// the upcall slots 0-13; slots 14-79 are its own.
#pragma once
#include <cstdint>
#include <cstring>
#include "component/PnPortUpcall.h"
#include "component/SpinLockRing.h"
#include "framework/ByteOrder.h"
#include "net/PnIrTables.h"
#include "net/PnProviderRules.h"

class CPnStack;
class CPnStation;
namespace lldp {
struct Tlv;
}
struct SubmoduleEntry;
struct IocrEntry;
struct PnStackStationState;
struct PnKeptProviderFrame;
class CBoundedWriter;

// An LLDP neighbour record of a port (432 bytes). The host writes whole records (hardware LLDP), so
// the layout is fixed: fields are read and written at their offsets.
struct PnPortNeighbour {
    uint32_t dwId;  // sort key of the station's neighbour table; 0 = no id
    uint8_t abData[428];

    static constexpr uint32_t kChassisSubtype = 4;
    static constexpr uint32_t kPortSubtype = 5;
    static constexpr uint32_t kChassisId = 8;  // heap pointers from here on
    static constexpr uint32_t kPortId = 16;
    static constexpr uint32_t kPortDescription = 24;
    static constexpr uint32_t kSystemName = 32;
    static constexpr uint32_t kSystemDescription = 40;
    static constexpr uint32_t kCapabilities = 48;
    static constexpr uint32_t kEnabledCapabilities = 50;
    static constexpr uint32_t kChassisIdLength = 52;
    static constexpr uint32_t kPortIdLength = 54;
    static constexpr uint32_t kPortDescriptionLength = 56;
    static constexpr uint32_t kSystemNameLength = 58;
    static constexpr uint32_t kSystemDescriptionLength = 60;
    static constexpr uint32_t kDotPosition = 62;
    static constexpr uint32_t kMauType = 64;  // wire order
    static constexpr uint32_t kAutoneg = 66;
    static constexpr uint32_t kAdvertisedCap = 68;  // wire order
    static constexpr uint32_t kChassisMac = 70;
    static constexpr uint32_t kSourceMac = 76;
    static constexpr uint32_t kTtl = 84;      // i32, µs: a host-written record's; the port counts its own apart
    static constexpr uint32_t kSlot = 88;     // 1-4; 0 = record free
    static constexpr uint32_t kPortIndex = 90;
    static constexpr uint32_t kManagement = 92;  // two 168-byte management addresses
    // Inside a management address.
    static constexpr uint32_t kMgmtSize = 168;
    static constexpr uint32_t kMgmtAddressLength = 0;  // the TLV's address string length - 1
    static constexpr uint32_t kMgmtSubtype = 1;
    static constexpr uint32_t kMgmtAddress = 2;
    static constexpr uint32_t kMgmtAddressMax = 31;
    static constexpr uint32_t kMgmtIfSubtype = 33;
    static constexpr uint32_t kMgmtIfNumber = 34;  // wire order
    static constexpr uint32_t kMgmtOidLength = 38;
    static constexpr uint32_t kMgmtOid = 39;
    static constexpr uint32_t kMgmtOidMax = 128;  // the field holds 129 bytes
    // The five texts: pointer and length offsets.
    struct Text {
        uint32_t pointer;
        uint32_t length;
    };
    static constexpr Text kTexts[5] = {{kChassisId, kChassisIdLength},
                                       {kPortId, kPortIdLength},
                                       {kPortDescription, kPortDescriptionLength},
                                       {kSystemName, kSystemNameLength},
                                       {kSystemDescription, kSystemDescriptionLength}};

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    // Inline: the IO cycle ages every record through them.
    uint16_t U16(uint32_t offset) const { return LoadLe16(Bytes() + offset); }
    void SetU16(uint32_t offset, uint16_t value) { StoreLe16(Bytes() + offset, value); }
    uint8_t* Pointer(uint32_t offset) const
    {
        uint8_t* p;
        std::memcpy(&p, Bytes() + offset, sizeof p);
        return p;
    }
    void SetPointer(uint32_t offset, uint8_t* p) { std::memcpy(Bytes() + offset, &p, sizeof p); }
    bool InUse() const { return U16(kSlot) != 0; }
    bool HasId(uint32_t which) const { return Pointer(which) != nullptr; }
};
static_assert(sizeof(PnPortNeighbour) == 432);
constexpr uint32_t kPnNeighbourSlotOffset = PnPortNeighbour::kSlot;

// The PROFINET TLV values kept beside each neighbour record (120 bytes).
struct PnNeighbourTlvValues {
    uint32_t dwCableDelay;  // ns, host order
    uint32_t dwTxDelay;
    uint32_t dwRxDelay;
    uint16_t wRtClass2Status;  // wire order
    uint16_t wRtClass3Status;  // wire order
    uint8_t* pAlias;
    uint8_t abMrpDomainUuid[16];
    uint8_t abPtcpMaster[6];
    uint8_t abPtcpSubdomainUuid[16];
    uint8_t abIrDataUuid[16];
    uint16_t wZero;
    uint32_t dwLengthOfPeriod;
    uint8_t bLengthOfPeriodValid;
    uint32_t dwRedPeriodBegin;
    uint8_t bRedPeriodValid;
    uint32_t dwOrangePeriodBegin;
    uint8_t bOrangePeriodValid;
    uint32_t dwGreenPeriodBegin;
    uint8_t bGreenPeriodValid;
    uint16_t wAliasLength;
    uint8_t abReserved[8];
};
static_assert(sizeof(PnNeighbourTlvValues) == 120);

// A frame buffer of the port's send queue and free ring (24-byte holder).
struct PnPortFrameHolder {
    uint8_t* pBuffer;
    uint32_t cbFrame;
    uint32_t dwReserved;
    uint64_t qwReserved;
};
static_assert(sizeof(PnPortFrameHolder) == 24);
constexpr int32_t kPnPortRingCapacity = 50;
constexpr uint32_t kPnPortFrameSize = 1536;
using CPnPortFrameRing = CSpinLockRing<PnPortFrameHolder, kPnPortRingCapacity>;

// The port statistics block that the stack's ZEM read returns whole (152 bytes, host order).
struct PnPortStatistics {
    uint8_t abMac[6];
    uint16_t wOperStatus;
    uint32_t dwLinkRecord0;
    uint32_t dwLinkRecord4;
    uint32_t dwSendFailures;  // the link record's u32 at 16 while the port has that record
    uint32_t dwLinkRecord20;
    uint32_t dwCableDelay;
    uint32_t dwLldpSent;
    uint32_t dwLldpReceived;
    uint32_t dwDelayReqSent;
    uint32_t dwFollowUpsReceived;
    uint32_t dwDelayResWithFollowUpReceived;
    uint32_t dwDelayReqReceived;
    uint32_t dwDelayResSent;
    uint32_t dwFollowUpsSent;
    uint32_t dwSyncSent;
    uint32_t dwSyncTaken;
    uint32_t dwSyncCycleFactor;
    uint32_t adwHwCounters16[2];
    uint32_t adwHwCounters8[5];  // the link record's bytes 0-4
    uint32_t dwLinkBitRate;
    uint32_t adwLoad[2];
    uint32_t dwHwCounter41;
    uint8_t abZero[36];
};
static_assert(sizeof(PnPortStatistics) == 152);

// The interface counters that SNMP reads (44 bytes).
struct PnPortIfCounters {
    uint32_t dwInOctets;
    uint32_t dwInUcastPkts;
    uint32_t dwInDiscards;
    uint32_t dwInErrors;
    uint32_t dwInUnknownProtos;
    uint32_t dwOutOctets;
    uint32_t dwOutUcastPkts;
    uint32_t dwOutDiscards;
    uint32_t dwOutErrors;
    // Multicast and broadcast frames (ifInNUcastPkts, ifOutNUcastPkts).
    uint32_t dwInNUcastPkts;
    uint32_t dwOutNUcastPkts;
};
static_assert(sizeof(PnPortIfCounters) == 44);

// Frame counters of the adapter port: the first set while no image or linked object takes the
// frames, the second otherwise.
struct PnPortFrameCounters {
    uint32_t dwFramesReceived;
    uint32_t dwBytesReceived;
    uint32_t dwFramesSent;
    uint32_t dwBytesSent;
};

// Port flags.
constexpr uint16_t kPnPortFlagNoSyncPhaseCheck = 0x0001;
constexpr uint16_t kPnPortFlagHardwareLldp = 0x0010;
constexpr uint16_t kPnPortFlagFollowUp = 0x0020;
constexpr uint16_t kPnPortFlagOwnCyclicSend = 0x0040;
constexpr uint16_t kPnPortFlagPhyRegister25 = 0x0100;
constexpr uint16_t kPnPortFlagPhySupported = 0x0200;
constexpr uint16_t kPnPortFlagLinkRequested = 0x0400;
constexpr uint16_t kPnPortFlagSkipControlWrite = 0x0800;

// Pending flush bits (what the transmit scheduler sends with the next cyclic flush).
constexpr uint8_t kPnFlushLldp = 0x01;
constexpr uint8_t kPnFlushDelayReq = 0x02;
constexpr uint8_t kPnFlushDelayRes = 0x04;
constexpr uint8_t kPnFlushQueued = 0x08;
constexpr uint8_t kPnFlushFollowUp = 0x40;

// LLDP states.
constexpr uint16_t kPnLldpSetUp = 0;
constexpr uint16_t kPnLldpBuild = 1;
constexpr uint16_t kPnLldpSending = 2;
constexpr uint16_t kPnLldpOff = 3;

// Link states.
constexpr uint8_t kPnLinkUp = 1;
constexpr uint8_t kPnLinkDown = 2;
constexpr int32_t kPnLinkSettleUs = 1000000;

// Port error bits and the change flags that report them.
constexpr uint32_t kPnPortErrNoNeighbour = 0x00000001;
constexpr uint32_t kPnPortErrPeerPort = 0x00000002;
constexpr uint32_t kPnPortErrPeerStation = 0x00000004;
constexpr uint32_t kPnPortErrCableDelay = 0x00000080;
constexpr uint32_t kPnPortErrRtClass3 = 0x00000100;
constexpr uint32_t kPnPortErrMrpDomain = 0x00000400;
constexpr uint32_t kPnPortErrPtcp = 0x00000800;
constexpr uint32_t kPnPortErr4000 = 0x00004000;
constexpr uint32_t kPnPortErrLinkState = 0x00008000;
constexpr uint32_t kPnPortErrMauType = 0x00010000;
constexpr uint32_t kPnPortErrLineDelay = 0x00020000;
constexpr uint16_t kPnPortChangeNoNeighbour = 0x0001;
constexpr uint16_t kPnPortChangePeerPort = 0x0002;
constexpr uint16_t kPnPortChangePeerStation = 0x0004;
constexpr uint16_t kPnPortChangeCableDelay = 0x0020;
constexpr uint16_t kPnPortChangeRtClass3 = 0x0040;
constexpr uint16_t kPnPortChangeMrpDomain = 0x0080;
constexpr uint16_t kPnPortChangePtcp = 0x0100;
constexpr uint16_t kPnPortChangeLinkState = 0x0400;
constexpr uint16_t kPnPortChangeMauType = 0x0800;
constexpr uint16_t kPnPortChangeLineDelay = 0x1000;

// Check flags (PDPortDataCheck).
constexpr uint16_t kPnCheckPeers = 0x01;
constexpr uint16_t kPnCheckMauType = 0x02;
constexpr uint16_t kPnCheckMauTypeDifference = 0x04;
constexpr uint16_t kPnCheckLinkState = 0x08;
constexpr uint16_t kPnCheckLineDelay = 0x10;
constexpr uint16_t kPnCheckSyncCableDelay = 0x20;
constexpr uint16_t kPnCheckSyncMaster = 0x40;
// Adjust flags (PDPortDataAdjust and PDPortMrpDataAdjust).
constexpr uint16_t kPnAdjustMrp = 0x01;
constexpr uint16_t kPnAdjustMauType = 0x02;
constexpr uint16_t kPnAdjustPeerToPeerBoundary = 0x04;
constexpr uint16_t kPnAdjustDcpBoundary = 0x08;
constexpr uint16_t kPnAdjustDomainBoundary = 0x10;

// Stations whose IRT frames one port carries, and phases of a port's phase table.
constexpr uint16_t kPnPortIrtStations = 50;
constexpr uint16_t kPnPortPhases = 16;

// Subslot of port 0's submodule; port i is kPnPortSubslotBase + i.
constexpr uint16_t kPnPortSubslotBase = 0x8001;

// The peer name checks of a neighbour (kind 1 station, kind 2 port): the names from a PROFINET port id
// "port.station" or, without a dot, the chassis id and the whole port id. An empty expected name passes.
// The system name LLDP sends (sysName, else the name stem), and whether the chassis and port ids are
// sent in the name-of-device (alias) form.
void PnLldpSystemName(const CPnStation& s, const char** pText, size_t* pcb);
bool PnLldpNameOfDeviceMode(const CPnStack* pStack);
bool PnPeerNameMatches(const PnPortNeighbour& n, uint32_t kind, const uint8_t* expected, uint32_t cbExpected);

// Offset of the domain UUID in an MRP domain record.
constexpr uint32_t kPnMrpRecordUuidOffset = 244;

// Owner word of a port that no single station holds.
constexpr uint32_t kPnPortUnassigned = 0xFFFF0000;

// The synchronisation values of a port as its timing unit takes them: sync domain, IR data, the send
// clock period in ns (big-endian, top bit inverted) and two receive limits (big-endian, top bit set).
struct PnPortSyncRecord {
    uint8_t abSubdomainUuid[16];
    uint8_t abIrDataUuid[16];
    uint8_t abSendClockPeriod[4];
    uint8_t abLimits[2][4];
};
static_assert(sizeof(PnPortSyncRecord) == 44);

// The resettable state of a port: every member with its construction value, so that Reinit can set
// them all again at once.
struct PnPortState {
    // Identity.
    uint32_t m_dwOwnerWord = kPnPortUnassigned;
    uint8_t m_abPortMac[6] = {};
    uint8_t m_abIfMac[6] = {};  // the copies for the interface tables (SNMP, adapter)
    uint16_t m_wIfMacTail = 0;
    uint8_t m_abAdapterMac[6] = {};
    uint16_t m_wAdapterMacTail = 0;
    uint8_t m_abIdentity[32] = {};
    uint8_t* m_pPortName = nullptr;  // stack allocator
    uint16_t m_cbPortName = 0;
    uint8_t* m_pPortDescription = nullptr;  // stack allocator
    uint16_t m_cbPortDescription = 0;

    // Link.
    uint8_t m_bLinkChanged = 0;
    uint32_t m_dwLastLinkChange = 0;  // stack up-time, 10-ms units
    uint16_t m_awIfOperStatus[2] = {};
    uint32_t m_adwLinkBitRate[2] = {};
    uint8_t* m_pAdapterStatus = nullptr;  // adapter status memory (its u64 at 0 is the adapter time)
    uint16_t m_wLastChangeCount = 0;
    uint32_t m_dwChangeLatch = 0;

    // PDPort values.
    uint16_t m_wAdjustMauType = 0;
    uint16_t m_wCheckMauType = 0;
    uint16_t m_wCheckMauTypeDifference = 0;
    uint32_t m_dwDomainBoundaryIngress = 0;
    uint32_t m_dwDomainBoundaryEgress = 0;
    uint32_t m_dwDcpBoundary = 0;
    uint16_t m_wCheckLinkState = 0;
    uint32_t m_dwCheckLineDelay = 0;
    uint16_t m_wAdjustFlags = 0;
    uint16_t m_wCheckFlags = 0;
    uint8_t m_bLinkLostMark = 0;  // the port went back to auto-negotiation: its link is to be taken again
    uint16_t m_wAutonegAdvertisedCap = 0;
    uint8_t m_bAutonegStatus = 0;
    uint16_t m_wRtClass3PortStatus = 0;  // wire order
    uint8_t m_abMrpDomainUuid[16] = {};
    // The host's port record (HandleStationRequest kind 9), its first two words the PDev slot and subslot.
    uint8_t m_abPortRecord[144] = {};  // also the port's time-sync area
    uint8_t* m_pExpectedPeerStation = nullptr;  // stack allocator
    uint16_t m_cbExpectedPeerStation = 0;
    uint8_t* m_pExpectedPeerPort = nullptr;  // stack allocator
    uint16_t m_cbExpectedPeerPort = 0;
    // Time synchronisation of the port (record 0x80F2): time-domain number and time-sync value.
    uint16_t m_wTimeDomainNumber = 0;
    uint8_t m_bTimeSyncValue = 0;

    // Neighbours.
    PnPortNeighbour m_aNeighbours[4] = {};
    PnNeighbourTlvValues m_aNeighbourTlvs[4] = {};
    uint16_t m_nSelectedNeighbour = 0;

    // Diagnosis.
    uint32_t m_dwPortErrorBits = 0;  // controller role; the device role keeps them in the diagnosis record
    uint16_t m_wPendingChanges = 0;

    // LLDP.
    uint16_t m_cbLldpFrame = 0;
    // TLVs the frame carries (0x01 delay, 0x02 port status, 0x04 alias, 0x08 MRP, 0x10 PTCP status) and
    // the offsets of the fields that others patch in place (0: not in the frame).
    uint16_t m_wLldpTlvSet = 0;
    uint16_t m_nLldpMgmtAddressAt = 0;
    uint16_t m_nLldpDelayAt = 0;  // PortRxDelayLocal; CableDelayLocal lies 16 bytes behind it
    uint16_t m_nLldpPortStatusAt = 0;
    uint16_t m_nLldpMrpAt = 0;
    uint16_t m_nLldpPtcpAt = 0;
    uint64_t m_qwLastLldpSendTime = 0;  // kept while the deferred PTCP update is armed
    // Deferred PTCP update: armed by a sync reset; its deadline is the send time of the port's next
    // LLDP frame, after which a master change marked pending goes into the LLDP PTCP status.
    uint8_t m_bDeferredPtcpArmed = 0;
    uint8_t m_bDeferredPtcpPending = 0;
    uint64_t m_qwDeferredPtcpDeadline = 0;
    uint32_t m_nLldpReceived = 0;  // LLDP frames taken since the last link-up
    uint32_t m_nLldpAgeouts = 0;   // neighbours removed because their time to live ran out
    uint8_t m_byLldpGoodbye = 0;   // neighbour slots whose last frame said TTL 0 (the peer shut down)

    // PTCP delay measurement and sync.
    uint8_t* m_apDelayTemplates[3] = {};  // request, response, follow-up; stack allocator
    uint8_t* m_pSyncTemplate = nullptr;   // stack allocator
    uint16_t m_nLineDelayState = 0;
    uint32_t m_dwCableDelay = 0;  // ns
    uint32_t m_dwReportedCableDelay = 0;
    uint32_t m_dwBestDelaySample = 0;
    uint16_t m_nDelaySamples = 0;
    uint16_t m_nDelayRetries = 0;
    uint64_t m_qwDelayAccumulator = 0;
    float m_fRateRatio = 1.0f;
    uint16_t m_nDelayResponderState = 0;
    uint8_t m_bFirstSync = 1;
    uint16_t m_nSyncInterval = 1;
    uint16_t m_nMinCrInterval = 512;
    uint32_t m_dwSyncReceiveStamp = 0;  // low 32 bits of the adapter time of the last sync frame
    uint64_t m_qwSyncMasterTime = 0;    // master time of the last sync frame
    uint32_t m_nSyncFramesSeen = 0;
    uint8_t m_bSyncFrameSeen = 0;  // a sync frame has come in over this port
    uint8_t m_bSyncReceived = 0;
    // Set by the topology set-up when a device of operating kind 5-7 is configured.
    uint8_t m_bOperatingKindFlag = 0;
    uint32_t m_dwRxDelayLocal = 0;
    uint32_t m_dwTxDelayLocal = 0;
    // Requester and responder of the delay exchange (their countdowns lie with the per-period fields):
    // SequenceIDs, the requester's MAC and the time stamps in adapter ns (T1 request sent, T2 request
    // received by the peer, T3 the peer's response sent, T4 response received).
    uint16_t m_wRequestSequenceId = 0;
    uint16_t m_wAnsweredSequenceId = 0;
    uint8_t m_abRequesterMac[6] = {};
    uint32_t m_dwT1 = 0;
    uint32_t m_dwT2 = 0;
    uint32_t m_dwPrevT1 = 0;
    uint32_t m_dwPrevT2 = 0;
    uint32_t m_dwT3 = 0;
    uint32_t m_dwT4 = 0;
    uint32_t m_dwPeerRequestReceived = 0;
    uint32_t m_dwResponseSent = 0;
    uint8_t m_bRequestPending = 0;
    uint8_t m_bResponsePending = 0;
    uint8_t m_bResponderReady = 0;
    uint16_t m_nResponsesAnswered = 0;
    uint32_t m_nDelayReports = 0;
    // Sync: accumulated delay of the frame being taken, its time and whether one was taken.
    uint64_t m_qwAccumulatedDelay = 0;
    uint64_t m_qwLastSyncTime = 0;
    uint32_t m_dwFirstSyncCycle = 0;
    uint32_t m_dwSyncIntervalNs = 0;
    uint32_t m_dwMinCrIntervalNs = 0;
    // IR period begins (red, orange, green; ns) and which of them are set (0x1, 0x2, 0x4); the largest
    // receive delay of the port's IR data.
    uint32_t m_adwIrPeriodBegin[3] = {};
    uint8_t m_bIrPeriodFlags = 0;
    uint32_t m_dwMaxPortRxDelay = 0;
    uint8_t m_bHasIrData = 0;
    // IR data of the port (PDIRData): delays, the begin/end assignments (TX red-orange, orange and green
    // begin, then the same for RX) and the phases (TX and RX phase assignment: three 4-bit indices into
    // the assignments each).
    uint32_t m_dwMaxPortTxDelay = 0;
    uint32_t m_dwMaxLineRxDelay = 0;
    uint32_t m_dwYellowTime = 0;
    PnPortBeginEnd m_aBeginEnd[kPnPortBeginEndMax] = {};
    uint16_t m_nBeginEnd = 0;
    PnPortPhase m_aPhases[kPnPortBeginEndMax] = {};
    uint16_t m_nPhases = 0;
    // Phase limits of the AR's frames: input CRs (earliest red, latest orange, latest green begin), then
    // output CRs.
    uint32_t m_adwInputLimits[3] = {};
    uint32_t m_adwOutputLimits[3] = {};
    // The port's synchronisation record and whether it changed since it was last taken.
    PnPortSyncRecord m_SyncRecord = {};
    uint8_t m_bSyncRecordChanged = 0;

    // Receive-time synchronisation of the adapter port.
    uint32_t m_adwSyncOffsets[50] = {};
    uint16_t m_nSyncOffsetPos = 0;
    uint16_t m_nSyncOffsetCount = 0;
    uint64_t m_qwPrevMasterTime = 0;
    uint64_t m_qwPrevReceiveTime = 0;
    uint64_t m_qwSendTimeBase = 0;

    // MRP frame, ring port state (1 forwarding, 0 blocked) and the MAC of the other ring port.
    uint8_t m_abMrpFrame[1518] = {};
    uint16_t m_wMrpRingState = 0;
    uint8_t m_abMrpPartnerMac[6] = {};

    // Sending.
    uint8_t m_bPendingFlush = 0;
    uint8_t m_bPendingFlush2 = 0;  // 0x20 sync frame, 0x10
    uint8_t m_bFirstFrame = 1;
    uint32_t m_anSendCounters[2] = {};
    uint32_t m_nSendCursor = 0;
    uint32_t m_nSendBudget = 0;
    uint32_t m_adwQueueWords[2] = {};
    uint32_t m_nHoldWord = 0;
    uint8_t* m_pSendBuffer = nullptr;
    uint8_t* m_pSendBufferEnd = nullptr;
    uint32_t m_anStopCounters[2] = {};
    char m_szText[64] = {};
    uint32_t m_dwCycleValue = 0;
    // Cyclic send: the per-cycle sent flag, and what the sync and the IRT planning give it: the sync
    // frame modulus (cycles) and running flag, the stations whose frames go over the port, the lead of
    // the acyclic window (ns; m_nSendBudget is its length) and the per-phase leads.
    uint8_t m_bSentThisCycle = 0;
    uint8_t m_bSyncRunning = 0;
    uint16_t m_nSyncCycleModulus = 0;
    uint16_t m_nIrtStations = 0;
    uint16_t m_anIrtStations[kPnPortIrtStations] = {};
    uint32_t m_nWindowLeadNs = 0;
    uint16_t m_nPhaseCount = 0;
    uint32_t m_adwPhaseLeadNs[kPnPortPhases] = {};

    // Statistics.
    uint16_t m_awLastHwCounters16[2] = {};  // the 16-bit counters of port 0's record this port reads
    uint32_t m_nProviderFrames = 0;
    uint32_t m_nLineDelayClamps = 0;
    uint32_t m_nLastClampDifference = 0;
    uint32_t m_dwReceiveDrops = 0;
    uint8_t m_bReceiveDrops = 0;
    uint32_t m_dwBuildAttempts = 0;
    uint32_t m_dwBuildFailures = 0;
    uint32_t m_dwSendFailures = 0;
    uint32_t m_dwQueueDrops = 0;  // frames dropped while cyclic traffic runs (no free buffer)

    // Timed start (per-cycle hooks) and pointers into the device image area.
    uint64_t m_qwPlannedSendTime = 0;
    uint8_t m_bTimedStarted = 0;
    uint8_t m_bDriftCheck = 0;
    uint8_t m_bCyclicSendMark = 0;
    uint64_t* m_pImageStartTime = nullptr;
    uint32_t* m_pImageStartFlag = nullptr;
    // The hardware's receive-delay compensation of the port (RT class 3 run, PDIRData, sync samples).
    uint32_t* m_pImageRxDelay = nullptr;
    // The word shared by the ports whose bit (0x2 port 0, 0x1 the others) says a compensation is set.
    uint32_t* m_pImageRtc3Flags = nullptr;
    // The port's run word: 0xFFFF once its IR frame table is programmed, 1 in RT class 3 run, else 0.
    uint16_t* m_pImageRunWord = nullptr;
    // The hardware's receive-delay word of the port: the neighbour's transmit delay, RxDelayLocal and
    // the cable delay.
    uint32_t* m_pHostRxDelay = nullptr;
    // The port's phase table in the device image area (two words per phase), its phase count and the
    // word that enables it.
    uint32_t* m_pImagePhaseTable = nullptr;
    uint16_t* m_pImagePhaseCount = nullptr;
    uint32_t* m_pImageTableEnable = nullptr;
    // Two further words of the hardware layout that no rule of the module reads or writes.
    uint32_t* m_pImageTimingWord = nullptr;
    uint32_t* m_pImageBlockWord = nullptr;

    // What the port's steps of every period and its receive read (the timers, LLDP, the counters and
    // statistics), gathered at the end, beside the port's links: spread over the state they lay on a
    // dozen lines.
    uint8_t* m_pLinkRecord = nullptr;   // the link-status record inside the adapter status memory
    uint8_t* m_pDeviceImage = nullptr;  // the port's block of the device image area
    uint8_t* m_pLldpFrame = nullptr;    // stack allocator
    uint8_t m_bLinkState = 0;
    uint16_t m_nLinkMode = 0;  // 0 no supervision, 1 until the first report, 2 afterwards
    uint16_t m_wOperationalMauType = 0;
    uint16_t m_wPortFlags = kPnPortFlagNoSyncPhaseCheck;
    uint16_t m_nLldpState = kPnLldpOff;
    int32_t m_nLldpCountdown = 0;
    // The neighbours' times to live (µs), counted down here rather than inside the records: the IO
    // cycle ages them every period, and the four records lie on many lines. Bit i of the mask: record i
    // was written (it ages out once its time is up); RemoveNeighbour clears it.
    int32_t m_anNeighbourTtl[4] = {};
    uint8_t m_byNeighbourWritten = 0;
    uint32_t m_dwPeerToPeerBoundary = 0;
    // PTCP delay requester and responder countdowns (µs).
    int32_t m_nResponseCountdown = 0;
    int32_t m_nRetryCountdown = 0;
    uint8_t m_abLastHwCounters[6] = {};
    uint64_t m_qwOctetsIn = 0;
    uint64_t m_qwOctetsOut = 0;
    uint16_t m_nPortIndex = 0;
    uint32_t m_dwFramesToStation = 0;
    PnPortFrameCounters m_aFrameCounters[2] = {};
    PnPortIfCounters m_IfCounters = {};
    PnPortStatistics m_Statistics = {};

    // Every pointer into the device image area, for the area's unmapping.
    void ClearDeviceImagePointers()
    {
        m_pDeviceImage = nullptr;
        m_pImageStartTime = nullptr;
        m_pImageStartFlag = nullptr;
        m_pImageRxDelay = nullptr;
        m_pImageRtc3Flags = nullptr;
        m_pImageRunWord = nullptr;
        m_pHostRxDelay = nullptr;
        m_pImagePhaseTable = nullptr;
        m_pImagePhaseCount = nullptr;
        m_pImageTableEnable = nullptr;
        m_pImageTimingWord = nullptr;
        m_pImageBlockWord = nullptr;
    }
};

class CPnPort : public CPnPortUpcall, public PnPortState {
public:
    explicit CPnPort(uint16_t index = 0);
    ~CPnPort() override;

    virtual void HandleLinkChange(uint32_t down);  // 14
    virtual void FreeBuffers();                    // 15
    virtual void Reinit(uint16_t index);           // 16
    // LLDP.
    virtual void BuildLldpFrame();                                                          // 17
    virtual void CompareLldpNeighbour(const uint8_t* frame, uint32_t length);               // 18
    virtual void RunLldp();                                                                 // 19
    virtual void RemoveNeighbour(uint16_t index, uint32_t recheck = 0);                     // 20
    virtual QvResult ReceiveLldp(const uint8_t* payload, uint32_t length, uint32_t index);  // 21
    // PTCP.
    virtual QvResult BuildPtcpSyncFrame();                                                // 22
    virtual QvResult BuildPtcpDelayReqFrame();                                            // 23
    virtual QvResult BuildPtcpDelayResFrame();                                            // 24
    virtual void RunLineDelayMeasurement();                                               // 25
    virtual void StepLineDelay();                                                         // 26
    virtual void UpdateRtClass3PortStatus();                                              // 27
    // Send times in adapter ns (0 for a request: one cycle from now).
    virtual QvResult SendPtcpSync(uint64_t sendTime);            // 28
    virtual QvResult SendPtcpDelayReq(uint64_t sendTime);        // 29
    virtual QvResult SendPtcpDelayRes(uint64_t sendTime);        // 30
    virtual QvResult SendPtcpDelayFollowUp(uint64_t sendTime);   // 31
    // header: the PTCP header behind the FrameID; length from there on; stamp: receive time (low 32 bits).
    virtual QvResult ReceivePtcp(const uint8_t* header, uint32_t length, uint16_t frameId, uint32_t stamp);  // 32
    virtual bool IsSyncPhaseOff(uint64_t accumulatedDelay, uint32_t receiveStamp, uint16_t sequenceId);  // 33
    virtual void MarkPortChange(uint16_t changeFlags);                                    // 34
    virtual void UpdatePortStatistics();                                                  // 35
    virtual uint32_t GetCableDelay() { return m_dwCableDelay; }                           // 36
    virtual uint32_t GetRxDelayLocal() { return m_dwRxDelayLocal; }                       // 37
    virtual uint32_t GetTxDelayLocal() { return m_dwTxDelayLocal; }                       // 38
    virtual void SetRxDelayLocal(uint32_t ns) { m_dwRxDelayLocal = ns; }                  // 39
    virtual void SetTxDelayLocal(uint32_t ns) { m_dwTxDelayLocal = ns; }                  // 40
    virtual bool IsCyclicActive(uint32_t any);                                            // 41
    virtual void SetSyncReceived(uint32_t on) { m_bSyncReceived = on ? 1 : 0; }           // 42
    // PDPort values.
    virtual uint16_t GetCheckMauType() { return m_wCheckMauType; }                         // 43
    virtual uint16_t GetAdjustMauType() { return m_wAdjustMauType; }                       // 44
    virtual uint16_t GetCheckMauTypeDifference() { return m_wCheckMauTypeDifference; }     // 45
    virtual void SetCheckMauType(uint16_t v) { m_wCheckMauType = v; }                      // 46
    virtual void SetAdjustMauType(uint16_t v) { m_wAdjustMauType = v; }                    // 47
    virtual void SetCheckMauTypeDifference(uint16_t v) { m_wCheckMauTypeDifference = v; }  // 48
    virtual bool IsMauTypeSupported(uint16_t mauType);                                     // 49
    virtual uint32_t GetPeerToPeerBoundary() { return m_dwPeerToPeerBoundary; }            // 50
    virtual void SetPeerToPeerBoundary(uint32_t value);                                    // 51
    virtual uint32_t GetDomainBoundaryIngress() { return m_dwDomainBoundaryIngress; }      // 52
    virtual void SetDomainBoundaryIngress(uint32_t v) { m_dwDomainBoundaryIngress = v; }   // 53
    virtual uint32_t GetDomainBoundaryEgress() { return m_dwDomainBoundaryEgress; }        // 54
    virtual void SetDomainBoundaryEgress(uint32_t v) { m_dwDomainBoundaryEgress = v; }     // 55
    virtual uint32_t GetDcpBoundary() { return m_dwDcpBoundary; }                          // 56
    virtual void SetDcpBoundary(uint32_t v) { m_dwDcpBoundary = v; }                       // 57
    virtual uint16_t GetCheckLinkState() { return m_wCheckLinkState; }                     // 58
    virtual void SetCheckLinkState(uint16_t v) { m_wCheckLinkState = v; }                  // 59
    virtual uint32_t GetCheckLineDelay() { return m_dwCheckLineDelay; }                    // 60
    virtual void SetCheckLineDelay(uint32_t v) { m_dwCheckLineDelay = v; }                 // 61
    virtual uint16_t GetRtClass3PortStatus() { return m_wRtClass3PortStatus; }             // 62
    virtual uint32_t GetRxDelayCompensation(uint64_t receiveTime);                         // 63
    virtual uint32_t CheckNeighbour(uint32_t kind);                                        // 64
    virtual void SelectNeighbour();                                                        // 65
    virtual void SetLinkSpeed(uint32_t bitsPerSecond);                                     // 66
    virtual bool Is100Mbit() { return m_adwLinkBitRate[0] == 100000000; }                  // 67
    virtual void SetOperationalMauType(uint16_t v) { m_wOperationalMauType = v; }          // 68
    virtual void SetAutonegAdvertisedCap(uint16_t v) { m_wAutonegAdvertisedCap = v; }      // 69
    virtual QvResult SendMrpFrame(uint32_t kind, uint32_t interval);                       // 70
    virtual void PollLinkChange();                                                         // 71
    virtual void SetPortMac(const uint8_t* pMac);                                          // 72
    virtual QvResult UpdateProviderFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendTime,
                                         uint32_t repeat);  // 73
    virtual QvResult BuildProviderFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendTime,
                                        uint32_t repeat);  // 74
    virtual uint32_t GetFrameTime(uint32_t length);        // 75
    virtual CPnPort* GetPort() { return this; }            // 76
    virtual uint8_t GetLinkState();                        // 77
    virtual void UpdatePortStateBits();                    // 78
    virtual bool IsLinkUp();                               // 79

    // The MRP domain UUID the port speaks for: the stack's current domain record's, else its own.
    const uint8_t* MrpDomainUuid() const;
    // Writes the PROFINET time-domain TLV of the port's time domain, when that one is in use.
    void PutTimeDomain(CBoundedWriter& w) const;
    // Sends the LLDP frame now (time-stamped on hardware ports) and restarts the 5-s countdown.
    void SendLldpFrame();
    // The station's new IPv4 address (network order) into the built LLDP frame, sent at the next step.
    void UpdateLldpManagementAddress(const uint8_t* address);
    // The stack's subdomain and IRData UUIDs into the LLDP PTCP status TLV; a change is sent at once.
    void PatchLldpSyncDomain();
    // Removes, with recheck, every neighbour whose time to live has run out.
    void RemoveAgedNeighbours();
    // A neighbour's time to live (µs) as the port counts it down; a writer of record index sets it.
    int32_t NeighbourTtl(uint16_t index) const { return index < 4 ? m_anNeighbourTtl[index] : 0; }
    void SetNeighbourTtl(uint16_t index, int32_t us)
    {
        if (index < 4) m_anNeighbourTtl[index] = us;
    }
    // Record index was written: it ages from now on, with the time to live given.
    void NoteNeighbourWritten(uint16_t index, int32_t ttlUs)
    {
        if (index >= 4) return;
        m_anNeighbourTtl[index] = ttlUs;
        m_byNeighbourWritten |= uint8_t(1u << index);
    }
    // One peer check's verdict on an error bit, written where the role keeps the bits; a clear only
    // while mayClear. The device raises the change flag.
    void ApplyPeerCheck(uint32_t bit, uint16_t change, bool fail, bool mayClear);
    // PTCP runs on the port: hardware port mode at 100 Mbit/s.
    bool IsPtcpEnabled();
    // Counted down by the stack's timers.
    void TickPtcp(uint32_t us);
    // Heap texts of the port (name and description), through the stack's allocator; kept when present.
    void BuildPortTexts();
    // The adapter's status memory (null: none); the link-status record lies inside it.
    void SetAdapterStatus(uint8_t* pStatus);
    // Returns the port's send state to its start: used when the stack stops its ports.
    void ResetSendState(bool bDeviceRole);
    // Moves every buffer of the send queue back to the free ring.
    void ReturnQueuedFrames();
    // Error bits as the role keeps them (the diagnosis record's word in the device role).
    uint32_t GetErrorBits() const;
    void SetErrorBits(uint32_t bits);
    int32_t LinkSettleCountdown() const { return m_nLinkSettleCountdown; }
    // Counted down by the stack's timers.
    void TickLinkSettle(uint32_t us)
    {
        m_nLinkSettleCountdown = m_nLinkSettleCountdown > int32_t(us) ? m_nLinkSettleCountdown - int32_t(us) : 0;
    }

    // Links (kept by Reinit).
    CPnStack* m_pStack = nullptr;
    CPnStation* m_pStation = nullptr;
    SubmoduleEntry* m_pDiagnosisRecord = nullptr;
    // Frame rings: exist from construction to destruction.
    CPnPortFrameRing* m_pSendQueue = nullptr;
    CPnPortFrameRing* m_pFreeRing = nullptr;

    // Counter step of a provider IOCR in send-clock units; never 0.
    static uint32_t ProviderCounterStep(const IocrEntry& cr);

    // --- the stack's per-cycle provider send ---
    // What BuildProviderFrame asks the stack for each frame, answered once by a caller that sends many:
    // the station's state and the IOCR's kept frame (null: none), the role and the terminal frame service.
    struct ProviderSend {
        PnStackStationState* pState;
        PnKeptProviderFrame* pKept;
        CPnStation* pStation;  // the sending station (its provider rules)
        bool bController;
        bool bTerminal;
    };
    // BuildProviderFrame with those answers; the frame and every counter come out the same.
    QvResult BuildProviderFrameWith(IocrEntry* pIocr, const ProviderSend& send, uint64_t sendTime, uint32_t repeat);
    // What a cycle's planned sends are checked against: the plan generations it read, the IOPS and
    // IOCS mask of the stack's run word and the stack's provider-run word.
    struct PlannedSendCycle {
        uint32_t dwLayoutGeneration;
        uint32_t dwSourceGeneration;
        PnProviderRules Rules;  // the cycle's rules without a station (PnStationlessProviderRules), copied a frame
        uint8_t bRulesKey;      // Rules.PlanRulesKey()
    };
    // BuildProviderFrameWith's common case, checked before the first write: the IOCR's kept frame laid
    // out as its lengths and header give it, its plan holding, a copy send (no time-stamped or terminal
    // send). pStation: the state's station. False, with nothing done, for any other case. The caller
    // has found the kept frame planned for cr under the cycle's generations (the provider walk's PlanHeld).
    bool SendPlannedProviderFrame(IocrEntry& cr, PnStackStationState& state, PnKeptProviderFrame& kept,
                                  const PlannedSendCycle& cycle, CPnStation* pStation, QvResult* pResult);

private:
    void StartDelayRound(int32_t responseUs);
    void FailDelayRound();
    void ComputeDelaySample(const uint8_t* header);
    void StoreCableDelay(uint32_t average);
    void PatchLldpCableDelay();
    void StartControllerIrt();
    void TakeSubdomainMaster(const uint8_t* master, uint16_t frameId);
    void StepDeviceSync();
    bool SendTemplate(uint8_t* frame, uint32_t cb, uint64_t sendTime, uint32_t stamped);
    void WriteProviderTrailer(IocrEntry& cr, uint8_t* trailer, uint64_t sendTime, uint32_t repeat,
                              uint8_t dataStatus);
    // A frame the port sent (or failed to send) of cbFrame octets, in the port's totals.
    void CountSentFrame(QvResult result, uint32_t cbFrame);
    // pState: the sending station's state (null: none), whose provider counters take the frame.
    void CountProviderFrame(const IocrEntry& cr, PnStackStationState* pState, QvResult result, uint32_t cbFrame,
                            bool countOctets);
    void CreateRings();
    void DestroyRings();
    void FreeStackBuffer(uint8_t** pp);
    uint8_t* CopyToStack(const uint8_t* p, uint32_t cb);
    bool StoreManagementAddress(PnPortNeighbour& n, uint32_t which, const lldp::Tlv& tlv);
    int32_t FindNeighbourByIds(const uint8_t* payload, uint32_t length);
    static void StorePtcpStatus(PnNeighbourTlvValues& v, const uint8_t* p);
    void RecheckNeighbours();
    bool IsDeviceRole() const;
    void ReleaseArsOnPort();

    int32_t m_nLinkSettleCountdown = kPnLinkSettleUs;
};

// A port as the adapter port embeds it: its own destructor slot and a forwarder in slot 14.
class CPnPortEx : public CPnPort {
public:
    explicit CPnPortEx(uint16_t index = 0) : CPnPort(index) {}
    ~CPnPortEx() override = default;
    void HandleLinkChange(uint32_t down) override { CPnPort::HandleLinkChange(down); }
};

// MAU types (IEEE 802.3) and their bit rates.
uint32_t PnMauTypeBitRate(uint16_t mauType);
