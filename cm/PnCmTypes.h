// Data model of context management: ARs, their IO and alarm CRs, submodules and submodule events.
// Identifiers copied from wire blocks (ARType, session key, FrameID, IOCRReference, alarm references)
// stay in wire order; fields marked host are in host order.
#pragma once
#include <cstddef>
#include <cstdint>
#include "cm/PnArWorkField.h"
#include "cm/PnCountdown.h"
#include "cm/PnLayoutField.h"
#include "component/SpinLockRing.h"
#include "framework/ByteOrder.h"
#include "net/PnIrTables.h"

class CPnCm;
class CPnStation;
struct ArEntry;
struct SubmoduleEntry;
struct PnSubmoduleImage;

// A queued plug, pull, diagnosis or status event of a submodule (16 bytes; kinds are AlarmTypes).
struct SubmoduleEvent {
    uint16_t m_nSubmoduleIndex;  // real table (controller) or the AR's expected table (device)
    uint16_t m_nKind;
    uint32_t m_dwErrorBit;
    uint16_t m_wUsi;  // wire
    uint16_t m_wReserved;
    uint32_t m_dwAppearing;
};
static_assert(sizeof(SubmoduleEvent) == 16);

// Two events report the same thing (index, kind, identifier, error bit and appearing flag).
inline bool PnSameSubmoduleEvent(const SubmoduleEvent& a, const SubmoduleEvent& b)
{
    return a.m_nSubmoduleIndex == b.m_nSubmoduleIndex && a.m_nKind == b.m_nKind && a.m_wUsi == b.m_wUsi &&
           a.m_dwErrorBit == b.m_dwErrorBit && a.m_dwAppearing == b.m_dwAppearing;
}

constexpr uint16_t kSubmoduleEventDiagnosis = 1;
constexpr uint16_t kSubmoduleEventPull = 3;
constexpr uint16_t kSubmoduleEventPlug = 4;
constexpr uint16_t kSubmoduleEventStatus = 5;
constexpr uint16_t kSubmoduleEventControlledBySupervisor = 8;
constexpr uint16_t kSubmoduleEventReleased = 9;
constexpr uint16_t kSubmoduleEventPlugWrong = 10;
constexpr uint16_t kSubmoduleEventReturn = 11;
constexpr uint16_t kSubmoduleEventDiagnosisDisappears = 12;
constexpr uint16_t kSubmoduleEventPortDataChange = 14;
constexpr uint16_t kSubmoduleEventSyncDataChanged = 15;

// Holder of the AR's notification and response rings (8 bytes): a payload buffer from the stack
// allocator, or a HUX message routed to the AR.
struct PnNotifyEntry {
    void* pPayload;
};
static_assert(sizeof(PnNotifyEntry) == 8);

constexpr int32_t kArEventRingCapacity = 50;
constexpr int32_t kArNotifyRingCapacity = 64;
using CSubmoduleEventRing = CSpinLockRing<SubmoduleEvent, kArEventRingCapacity>;
using CNotifyRing = CSpinLockRing<PnNotifyEntry, kArNotifyRingCapacity>;

// Record-request state of an AR (or of the CM object for calls without AR): a record call forwarded
// to the host, or a record parked until the host answers.
struct PnPendingRecord {
    // 0x1 host write pending, 0x4 read-write/tunnel pending, 0x8000 answered. Under the AR work
    // generation: the timers walk passes a CM object by whose waits it found closed while it stands.
    PnArWorkField<uint32_t> m_dwRecordWait;
    uint32_t m_nRecordWaitResult;   // the host's result once answered
    int32_t m_nRecordWaitTimer;     // µs, counted down by the stack
    uint32_t m_dwRecordWaitOffset;  // low half: index offset of the next host read; high half: record index
    uint32_t m_nRecordWaitCount;    // host writes still awaited
    uint32_t m_cbResponse;          // current response length (EtherCAT reads: the length asked for)
    uint32_t m_dwRecordWaitCode;    // high half: invoke-id kind; low half: accumulated length
    uint16_t m_nRemainingParts;
    uint8_t m_bKept;
    uint8_t m_bReserved;
};
static_assert(sizeof(PnPendingRecord) == 32);

constexpr uint32_t kRecordWaitHostWrite = 0x1;
constexpr uint32_t kRecordWaitReadWrite = 0x4;
constexpr uint32_t kRecordWaitAnswered = 0x8000;
constexpr uint32_t kRecordWaitOpen = kRecordWaitHostWrite | kRecordWaitReadWrite;

// An IO communication relation of an AR.
struct IocrEntry {
    // The AR and the received data status, like the station's consumer list, under the AR work
    // generation: the status walk keeps a station's consumer share while it stands.
    PnArWorkField<ArEntry*> m_pAr;
    // The object lists and their counts, like the lengths below, step the layout generation when written.
    PnLayoutField<SubmoduleEntry**> m_ppDataObjects;  // stack allocator
    PnLayoutField<SubmoduleEntry**> m_ppIocsObjects;  // stack allocator
    uint16_t m_wFrameId;               // wire
    // Provider side: the DataStatus of the last frame sent. On the first line with the AR pointer, so
    // that the device's status step reads one line of the IOCR.
    uint8_t m_bDataStatus;
    uint16_t m_nUpdateInterval;        // task cycles
    uint16_t m_nRtc3Ratio;
    uint16_t m_nPhase;
    PnLayoutField<uint16_t> m_nDataObjectCount;
    PnLayoutField<uint16_t> m_nIocsCount;
    uint16_t m_nState;           // 5 configured, 2/1 after connect, 2 data exchange
    PnLayoutField<uint16_t> m_wDataLength;  // host
    // Consumer side: what the receive path last evaluated. Beside the state and data length, so that
    // a received frame reads and writes the IOCR's first line alone (the entry starts on a line).
    PnArWorkValue<uint16_t> m_nDataStatus;
    uint16_t m_nTransferStatus;
    uint16_t m_wCycleCounter;  // host
    uint16_t m_nSavedState;    // the state to go back to when the data is valid again
    uint16_t m_wRtFlags;       // kIocrRtHold, kIocrRtFirstFrame
    uint16_t m_bProviderRun;   // ProviderState run reported (the started text was logged)
    uint16_t m_wWatchdogFactor;  // host
    uint16_t m_wDataHoldFactor;  // host
    uint16_t m_wSendCycle;
    PnLayoutField<uint16_t> m_nHeaderLength;  // 20 with VLAN tag, 16 without
    PnLayoutField<uint16_t> m_nFrameLength;
    uint32_t m_dwIocrProperties;   // wire
    uint32_t m_dwFrameSendOffset;  // host
    PnFrameHeaderField m_abFrameHeader;
    uint16_t m_wIocrReference;  // wire
    uint8_t* m_pFrame;  // stack allocator (hardware and terminal modes)
    uint8_t m_abMulticastMac[6];
    uint16_t m_nTagPriority;
    // Per-cycle runtime data (send and receive paths).
    uint32_t m_nCycleCounter;
    uint8_t m_bActive;  // provider IOCR in use by the transmit path
    // Provider side: the TransferStatus of the last frame sent, written with the cycle counter beside it
    // (the trailer's store touches one line of the IOCR after the first).
    uint8_t m_bTransferStatus;
    uint16_t m_nSendPort;
    int32_t m_nReceiveTimer;   // µs
    int32_t m_nDataHoldTimer;  // µs
    // The IOCS array lies behind the data objects in their block (PnAllocIocrObjects): one free.
    uint8_t m_bObjectsJoint;
    // Provider side: the send offset (ns) in the cycle that the IRT planning gives a timed provider frame.
    uint32_t m_dwPlannedSendOffset;
};

static_assert(__builtin_offsetof(IocrEntry, m_bProviderRun) + 2 <= 64 &&
              __builtin_offsetof(IocrEntry, m_bDataStatus) < 64);

constexpr uint16_t kIocrRtHold = 0x1;
constexpr uint16_t kIocrRtFirstFrame = 0x2;

constexpr uint16_t kIocrStateConfigured = 5;

// An alarm CR of an AR (one low, one high).
struct AlarmCrEntry {
    ArEntry* m_pAr;
    // Read every cycle by the AR cycle's rest check and the alarm transmission: within the entry's
    // first 16 bytes, so that a resting CR costs one line.
    PnArWorkField<uint16_t> m_nSendState;  // 0 not initialised, 1 idle, 2 waiting for the ack
    uint16_t m_nAlarmState;  // 1 idle, 2 notification out
    // The wait before the saved alarm goes out again (µs), on its AR's consumer clock.
    PnCountdown m_RetransmitTimer;
    int32_t RetransmitLeft() const;
    void SetRetransmit(int32_t us);
    uint16_t m_wRemoteAlarmRef;      // wire
    uint16_t m_wLocalAlarmRef;       // wire
    uint16_t m_wLt;                  // wire
    uint16_t m_wMaxAlarmDataLength;  // host
    uint16_t m_nReceiveState;        // 0 not initialised, 1 idle, 2 ack due
    uint16_t m_wNextRecvSeq;
    uint16_t m_wLastRecvSeq;
    uint16_t m_wNextSendSeq;
    uint16_t m_wLastAckSeq;
    uint16_t m_wAlarmSeq;
    uint16_t m_wPlugAlarmSeq;
    uint16_t m_nRetriesLeft;
    uint16_t m_wSavedLength;
    uint32_t m_nTimeout;         // µs
    uint16_t m_nRetries;
    uint16_t m_wSavedFrameId;  // wire
    uint16_t m_wPlugAlarmLength;
    uint16_t m_wTag;             // wire
    uint8_t* m_pSavedFrame;      // stack allocator
    uint8_t* m_pSavedPlugAlarm;  // stack allocator
};
static_assert(__builtin_offsetof(AlarmCrEntry, m_nSendState) + sizeof(uint16_t) <= 16 &&
              __builtin_offsetof(AlarmCrEntry, m_nAlarmState) + sizeof(uint16_t) <= 16);

constexpr uint16_t kRtaSeqInitialSend = 0xFFFF;
constexpr uint16_t kRtaSeqInitialAck = 0xFFFE;

// An expected or real submodule.
struct SubmoduleEntry {
    // What an IO cycle reads or writes of the entry (provider frame build, consumer copy), on its
    // first 64 bytes: one line where the table starts on a 64-byte boundary (the configured real table).
    // The image location the cyclic paths resolved for this entry (kept by the stack). It holds only
    // while the key is this entry and table and generation are those of the station's image table:
    // a copied entry, a rebuilt table or a new mapping resolve again.
    PnSubmoduleImage* m_pImageLink;
    const SubmoduleEntry* m_pImageLinkKey;
    const PnSubmoduleImage* m_pImageLinkTable;
    uint32_t m_dwImageLinkGeneration;
    uint32_t m_dwInputLength;   // data this side sends
    uint32_t m_dwOutputLength;  // data this side receives
    uint32_t m_dwState;
    uint32_t m_dwFlagWord;  // 0x10 refused in hardware mode, 0x400 PROFIenergy pending, 0x800 hidden
    uint16_t m_wSlot;       // host
    uint16_t m_wSubslot;    // host
    uint16_t m_wConfigValue;
    uint16_t m_wInputOffset;
    uint16_t m_wInputIocsOffset;
    uint16_t m_wOutputIocsOffset;
    uint16_t m_wOutputOffset;
    uint8_t m_bPresence;  // presence bits of the optional blocks
    uint8_t m_bIops;
    uint8_t m_bIocs;
    uint8_t m_bOutputStatus;
    // Input data narrower than a byte: its bits go bit by bit into the frame byte at the data offset,
    // from bit m_byBitOffset on (0: whole bytes).
    uint8_t m_byBitCount;
    uint8_t m_byBitOffset;
    // The rest is read outside the IO cycle.
    uint32_t m_dwApi;             // host
    uint32_t m_dwModuleIdent;     // host
    uint32_t m_dwSubmoduleIdent;  // host
    uint32_t m_dwExpectedInputLength;
    uint32_t m_dwExpectedOutputLength;
    uint16_t m_wModuleProperties;
    uint16_t m_wSubmoduleProperties;  // wire
    uint16_t m_wConfigValue2;
    uint16_t m_nStartupRecordCount;
    uint16_t m_wStartupRecordLength;
    uint16_t m_awSharingState[2];  // 0xFFFF at construction; the second takes the slot
    uint16_t m_wKind;
    uint16_t m_wDiffCode;
    uint16_t m_wDiffFlags;
    uint16_t m_nApiPass;
    uint32_t m_dwReportedState;
    ArEntry* m_pOwnerAr;
    ArEntry* m_apSharingArs[5];
    uint8_t* m_pStartupRecords;    // controller
    // The start-up records as configured, kept aside once a host write replaced one of them (the
    // configuration compare sees these); null while the records are as configured.
    uint8_t* m_pConfiguredRecords;
    uint8_t* m_pPortBlock;         // 28 bytes
    uint8_t* m_pInterfaceBlock1;   // 32 bytes
    uint8_t* m_pExtraBlock;        // 28 bytes
    uint8_t* m_pInterfaceBlock2;   // 52 bytes
    uint16_t m_awSharingKinds[5];  // 2 supervisor, 3 application AR
    uint16_t m_nOwnerKind;         // 0 none, 2 supervisor, 3 other
    uint16_t m_wHwRatio;
    uint16_t m_nPortIndex;
    uint32_t m_nPortValue;
    uint16_t m_wIoObjectValue;
    uint16_t m_wHwOffset;  // hardware-mode offset value
    uint16_t m_wModuleNumber;
    uint16_t m_nPeModeIndex;    // current PROFIenergy mode
    uint16_t m_wHostErrorType;  // ChannelErrorType the host gave with state bit 0x200000
    uint16_t m_wHostKey;        // the number the host gave the submodule (state changes by key)
    // Profile of the submodule (host order, as own record 0x2015 stores it) and the position of its
    // module in the AR's module list (expected submodules).
    uint16_t m_wProfileId;
    uint16_t m_wProfileSpecificType;
    uint16_t m_nModuleIndex;
    // Hardware and record buffers from the stack allocator (returned by CPnCm::FreeTables).
    void* m_apStackBuffers[6];
    // Own records: the start-up value (0x2000), three values kept as received (0x201C), two values of
    // the real entry (0x200E), the CoE block index (0x2021), the stored record copies A-G and the
    // start-up record list (8-byte entries) with its data (all stack allocator).
    uint16_t m_wStartupValue;
    uint16_t m_awOwnValues[3];
    uint16_t m_awRealValues[2];  // hardware mode: the extra input and output lengths of a real entry
    uint16_t m_wCoeBlockIndex;
    uint8_t* m_apStoredCopies[7];
    uint16_t m_acbStoredCopies[7];
    uint8_t* m_pStartupList;
    uint16_t m_nStartupListCount;
    uint16_t m_nSwapEntries;  // entries of m_pSwapList (below)
    // The configured cross link of the submodule: submodules of one non-zero number exchange their data
    // through the linked object (its cross table).
    uint16_t m_wCrossLink;
    uint8_t* m_pStartupBlob;
    uint32_t m_cbStartupBlob;
    // The slave routes of own record 0x2009 (expected entries): which were given, the terminal address
    // and the byte 5 of the slave's ZoE net id.
    uint16_t m_wRouteFlags;
    uint8_t m_byTerminalAddress;
    uint8_t m_byZoeNetId;
    // The slave's CoE object table (a 16-bit entry count, then entries of entry length, CoE index and
    // count, 16 bits each), as the linked component describes it; not owned here.
    const uint8_t* m_pCoeObjectTable;
    uint16_t m_cbCoeObjectTable;
    // The record mapping list of own record 0x2012 (stack allocator): records of the user ranges are
    // written to the slave's CoE object part by part.
    uint16_t m_cbMappingList;
    // Hardware mode, expected entries of the maker's own terminals: where their data lie in the AR's run
    // of terminal data (input and output), taken when the connect compared them with the terminal.
    uint16_t m_wHwInputOffset;
    uint16_t m_wHwOutputOffset;
    uint8_t* m_pMappingList;
    // The byte-order conversion list of the submodule's input data (real entries): 4-byte entries, u16
    // offset and u16 type in host order (types 1-2: 2 bytes, 3-4: 4 bytes, 5-6: 8 bytes); not owned here.
    const uint8_t* m_pSwapList;
};
// The IO cycle's members on the entry's first line, entries of whole lines.
static_assert(sizeof(SubmoduleEntry) % 64 == 0);
static_assert(__builtin_offsetof(SubmoduleEntry, m_pImageLink) == 0);
static_assert(__builtin_offsetof(SubmoduleEntry, m_dwApi) == 64);

// The module a submodule belongs to: in hardware mode the number the connect or the run-up gave it,
// else (no number given) its slot.
inline uint16_t PnModuleNumberOf(const SubmoduleEntry& e)
{
    return e.m_wModuleNumber ? e.m_wModuleNumber : e.m_wSlot;
}

constexpr uint16_t kRouteFlagTerminalAddress = 0x1;
constexpr uint16_t kRouteFlagSlaveNetId = 0x2;
constexpr uint16_t kRouteFlagNetIdFromModule = 0x8000;

constexpr uint16_t kSubmodulePropertySharedInput = 0x4;
constexpr uint16_t kSubmodulePropertyLocked = 0x400;
constexpr uint32_t kSubmoduleFlagHwRefused = 0x10;
constexpr uint32_t kSubmoduleFlagPeRequest = 0x400;
constexpr uint32_t kSubmoduleFlagHidden = 0x800;

// An application relation of a CM object.
struct ArEntry {
    CPnCm* m_pCm;
    IocrEntry* m_pInputCrs;
    IocrEntry* m_pOutputCrs;
    PnArWorkField<AlarmCrEntry*> m_pAlarmCrLow;   // FrameID 0xFE01
    PnArWorkField<AlarmCrEntry*> m_pAlarmCrHigh;  // FrameID 0xFC01
    PnArWorkField<uint8_t*> m_pRecordRequest;     // controller: 32-byte record-request block
    PnArWorkField<CPnStation*> m_pStation;
    uint32_t m_nTimerReload;  // µs
    // Pending port-change word: the interface's sync changes (kArInterfaceSync...) and the change flags
    // of the port submodules the AR holds; the AR cycle turns them into alarms. A device's AR cycle reads
    // it for every AR and cycle: among the AR's first lines.
    uint16_t m_wPendingPortChanges;
    uint16_t m_wARType;       // wire
    PnArWorkField<uint8_t> m_nARStatus;
    uint8_t m_nInputCrCount;
    uint8_t m_abPeerMac[6];
    uint8_t m_nOutputCrCount;
    // The provider's override of the DataStatus byte: while the switch is on, every provider frame of
    // the AR carries m_byOverrideStatus and nothing else. Beside the AR type, which the send reads too.
    uint8_t m_bOverrideStatusOn;
    // Beside the AR type: a received frame's copy reads both.
    uint16_t m_nRedundancyState;
    // What every IO cycle reads of a running AR, beside the fields above (few cache lines per AR).
    PnArWorkField<uint32_t> m_dwFlags;
    uint16_t m_wIoPresence;
    uint16_t m_nPortIndex;
    // The clock of the countdowns below and of the alarm CRs' retransmit waits: advanced by the cycle
    // time for each consumer IOCR of the AR the timers walk.
    uint64_t m_qwConsumerClock;
    uint8_t m_bRedundancyFlags;
    uint8_t m_byOverrideStatus;
    PnArWorkField<uint16_t> m_nPlugState;  // beside the status: the AR cycle's rest check reads it every cycle
    PnArWorkField<CSubmoduleEventRing*> m_pEventPending;
    // The event taken for an alarm whose notification could not be built: it goes out first next time.
    PnArWorkField<SubmoduleEvent*> m_pAlarmEvent;
    // Its wait word is read by every cycle's timers: within the AR's first two lines.
    PnPendingRecord m_PendingHostRecord;
    // The AR's countdown (µs) and, controller, the wait before its next Connect after it ended: both
    // run on their CM's clock (TimerLeft, SetTimer and the like, defined with CPnCm).
    PnCountdown m_Timer;
    PnCountdown m_ReconnectTimer;
    int32_t TimerLeft() const;
    void SetTimer(int32_t us);
    int32_t ReconnectLeft() const;
    void SetReconnect(int32_t us);
    // The wait for a held read's answer and the abort's countdown (µs), on m_qwConsumerClock.
    PnCountdown m_HeldReadTimer;
    PnCountdown m_AbortTimer;
    int32_t HeldReadLeft() const { return m_HeldReadTimer.Left(m_qwConsumerClock); }
    void SetHeldRead(int32_t us) { m_HeldReadTimer.Set(m_qwConsumerClock, us); }
    int32_t AbortLeft() const { return m_AbortTimer.Left(m_qwConsumerClock); }
    void SetAbort(int32_t us) { m_AbortTimer.Set(m_qwConsumerClock, us); }
    uint8_t* m_pModuleDiff;  // controller: 24-byte ModuleDiff entries (stack allocator)
    SubmoduleEntry* m_pExpectedSubmodules;
    uint8_t m_ARUUID[16];  // all zero = slot free
    char m_szStationName[244];
    uint32_t m_dwARProperties;  // host
    uint16_t m_wNameLength;     // wire
    uint8_t m_InitiatorObjectUuid[16];
    uint16_t m_wInitiatorUdpPort;  // wire
    uint16_t m_nModuleDiffCount;
    uint16_t m_nFaultyCount;
    uint16_t m_nApiPass;
    uint16_t m_nExpectedCount;
    uint16_t m_nIndex;
    uint16_t m_nExpectedCapacity;  // entries m_pExpectedSubmodules has room for
    // Hash index of the expected table (stack allocator; PnCmExpectedIndex.h): entry index + 1 per
    // slot, 0 free.
    uint16_t* m_pExpectedIndex;
    const SubmoduleEntry* m_pExpectedIndexTable;  // the table it was made for
    uint32_t m_nExpectedIndexMask;
    uint16_t m_nExpectedIndexed;  // entries of the table in the index
    uint16_t m_awHwLengths[4];
    uint16_t m_nApiListCount;
    uint32_t m_adwArApis[10];
    uint16_t m_nIrIocrCount;
    uint8_t* m_pIrIocrs;  // 8-byte entries (stack allocator)
    CSubmoduleEventRing* m_pEventFree;
    SubmoduleEvent* m_pEventBlock;  // the 50 elements of the two event rings
    uint8_t m_abArScratch[256];
    uint8_t m_bHeldRead;           // 0x1 a read waits, 0x2 notification data queued
    uint8_t m_bJoinedGroup;        // the Connect joined its input CR's group address to the port's filter
    uint16_t m_wSrDataHoldFactor;  // host
    uint16_t m_wSrProperties;      // host
    CNotifyRing* m_pNotifyFree;
    CNotifyRing* m_pNotifyPending;
    PnNotifyEntry* m_pNotifyBlock;   // the 64 elements of the two notification rings
    uint8_t* m_pProfiEnergyRequest;  // stored PROFIenergy request (stack allocator)
    uint8_t* m_pPeResponse;          // the host's PROFIenergy answer, at most 128 bytes (stack allocator)
    uint16_t m_nPeResponseLength;
    uint16_t m_wTransportRef;
    uint16_t m_wPlugTimerFlag;
    // Messages routed to the AR by invoke id (the station's response routing).
    uint32_t m_dwTunnelWait;
    uint32_t m_adwPendingInvokeIds[64];
    // Set by the tools through ZEM 0xF854: the word behind the AR type and the AR's mode byte.
    uint16_t m_wArModeWord;
    uint8_t m_byArMode;
    // Controller: the real submodule of the saved plug or release alarm (index in the real table).
    uint16_t m_nPlugSubmodule;
    uint16_t m_wSessionKey;  // wire
    // Modules (API and slot entries) the connect's expected-submodule blocks named; each expected
    // submodule keeps its module's position among them.
    uint16_t m_nModuleCount;
    uint32_t m_dwReconnectPauseUs;
    // Why the AR ends (PnArEndCause), noted where its end begins (the first note counts) and logged
    // once by its release, with the PNIO status of the RTA-ERR or refusal that ended it.
    uint8_t m_nEndCause;
    uint8_t m_abEndStatus[4];
    // The AR was established (data exchange) after its Connect: its end is no failure to start, and
    // the provider state of its peer is reported from then on.
    uint8_t m_bEstablished;
    // Hardware variant: the AR in data exchange found no released IO area yet (the next one found
    // may start the host's synchronised image).
    uint8_t m_bAreaFirstTime;
};

inline int32_t AlarmCrEntry::RetransmitLeft() const
{
    return m_RetransmitTimer.Left(m_pAr->m_qwConsumerClock);
}
inline void AlarmCrEntry::SetRetransmit(int32_t us)
{
    m_RetransmitTimer.Set(m_pAr->m_qwConsumerClock, us);
}

// The timers' walk reads an AR's record-wait word, the AR cycle its port-change word, the rest check
// its pointers: the first two lines.
static_assert(__builtin_offsetof(ArEntry, m_PendingHostRecord) + sizeof(uint32_t) <= 128 &&
              __builtin_offsetof(ArEntry, m_wPendingPortChanges) + sizeof(uint16_t) <= 128);

// Causes of an AR's end (m_nEndCause).
enum PnArEndCause : uint8_t {
    kArEndNone = 0,        // none noted: the release text alone
    kArEndRelease,         // a Release, by either side
    kArEndWatchdog,        // the own consumer's watchdog expired: no frames from the peer
    kArEndDataHold,        // the own consumer's data hold expired: no valid data from the peer
    kArEndRtaErrReceived,  // the peer's RTA-ERR, with its PNIO status
    kArEndRtaErrSent,      // the own RTA-ERR (a check or timeout of this side), with its PNIO status
    kArEndLinkDown,        // the AR's port lost its link
    kArEndRefused,         // the peer refused a request, with its PNIO status
    kArEndRefusedHere,     // this side refused the peer's request, with the PNIO status it answered
    kArEndNoAnswer,        // a request of this side went unanswered
    kArEndAddressLost,     // the Connect went unanswered: the device has lost its IP address (the status bytes)
    kArEndShutdown,        // the station was shut down
    kArEndRpcFault,        // the peer answered a call with an RPC fault or reject (the status, big-endian)
};

constexpr uint16_t kArInterfaceSyncA = 0x08;  // toggles state bit 0x20
constexpr uint16_t kArInterfaceSyncB = 0x10;  // toggles state bit 0x40

// m_bRedundancyFlags of a system-redundancy AR.
constexpr uint8_t kRedundancyPrimary = 0x1;
constexpr uint8_t kRedundancyPartnerWasPrimary = 0x2;
constexpr uint8_t kRedundancyStarted = 0x4;

// m_nRedundancyState of a system-redundancy AR (device role).
enum PnRedundancyState : uint16_t { kSrStart, kSrIdle, kSrWaitPrimary, kSrPrimary, kSrBackupAsked, kSrLostPrimary };

// The members of a system-redundancy AR set share the first bytes of their ARUUIDs.
constexpr uint32_t kSrSetIdBytes = 6;

// The data hold of a system-redundancy AR (µs): the CM object's countdown while its set has no primary.
inline uint32_t PnSrDataHoldUs(const ArEntry& ar)
{
    return uint32_t(ar.m_wSrDataHoldFactor) * 1000;
}

constexpr uint32_t kPeResponseCapacity = 128;

// ARType (wire order kept; compare with these host values after Swap16 or with the Wire forms).
constexpr uint16_t kArTypeIocar = 0x0001;
constexpr uint16_t kArTypeSupervisor = 0x0006;
constexpr uint16_t kArTypeIocarRtc3 = 0x0010;
constexpr uint16_t kArTypeSystemRedundancy = 0x0020;

// m_dwFlags of ArEntry.
constexpr uint32_t kArFlagStart = 0x1;
constexpr uint32_t kArFlagReleasePending = 0x2;
constexpr uint32_t kArFlagAbortRequested = 0x4;
constexpr uint32_t kArFlagPrimary = 0x8;
constexpr uint32_t kArFlagPlugHighCrController = 0x10;
constexpr uint32_t kArFlagPlugHighCrDevice = 0x20;
constexpr uint32_t kArFlagHostCompletesReady = 0x40;
constexpr uint32_t kArFlagControlledAbort = 0x4000;  // the AR cycle aborts it when the abort timer runs out
constexpr uint32_t kArFlagAbortAnswer = 0x8000;      // an abort request answers a peer's abort (CF 81 FD 0D)
constexpr uint32_t kArFlagIrInfo = 0x10000;
constexpr uint32_t kArFlagSrBackup = 0x20000;
constexpr uint32_t kArFlagSrAssigned = 0x40000;
constexpr uint32_t kArFlagPrimaryBlocked = 0x200000;
constexpr uint32_t kArFlagPrmEndByRead = 0x400000;
constexpr uint32_t kArFlagRsi = 0x800000;
constexpr uint32_t kArFlagSystemRedundancy = 0x1000000;
constexpr uint32_t kArFlagReportInputCr = 0x4000000;
constexpr uint32_t kArFlagOwnConnect = 0x8000000;
constexpr uint32_t kArFlagAlarmTransport2 = 0x20000000;

// AR property bit DeviceAccess (host order).
constexpr uint32_t kArPropertyDeviceAccess = 0x100;

// An AR of type supervisor with the DeviceAccess property: it sees no IO data and no AR records, and
// lives while its controller uses it.
inline bool PnIsDeviceAccessAr(const ArEntry* pAr)
{
    return pAr && pAr->m_wARType == Swap16(kArTypeSupervisor) && (pAr->m_dwARProperties & kArPropertyDeviceAccess);
}

// m_dwCmFlags of CPnCm. Bit 0x8 is not used: it is the field m_bHostNoticePending.
constexpr uint32_t kCmFlagHwConnect = 0x1;
constexpr uint32_t kCmFlagRtc3StartA = 0x2;
constexpr uint32_t kCmFlagRtc3StartB = 0x4;
constexpr uint32_t kCmFlagTimingErrorLogged = 0x10;
constexpr uint32_t kCmFlagTerminalStartup = 0x20;
constexpr uint32_t kCmFlagSyncUuidChanged = 0x40;
constexpr uint32_t kCmFlagIrBeginEndChanged = 0x80;
constexpr uint32_t kCmFlagPortValueChanged = 0x100;
constexpr uint32_t kCmFlagReadySentDirectly = 0x200;
constexpr uint32_t kCmFlagModuleSettingsChanged = 0x800;
constexpr uint32_t kCmFlagPublishPdoMapping = 0x1000;
constexpr uint32_t kCmFlagTunnelHwMode = 0x2000;
constexpr uint32_t kCmFlagPublishPdoAssignment = 0x4000;
constexpr uint32_t kCmFlagOwnRecord2001 = 0x8000;
constexpr uint32_t kCmFlagPrmBeginHw = 0x10000;
constexpr uint32_t kCmFlagProfiEnergyPending = 0x100000;
constexpr uint32_t kCmFlagPortDataChanged = 0x200000;
constexpr uint32_t kCmFlagValue8200Changed = 0x400000;
constexpr uint32_t kCmFlagTerminalImageSizes = 0x2000000;
// Device start-up: the read over RSI, the supervisor's start-up, the data for the host, the
// device-access AR requested by the device's DCP answer.
constexpr uint32_t kCmFlagStartupRsi = 0x20000;
constexpr uint32_t kCmFlagStartupSupervisor = 0x40000;
constexpr uint32_t kCmFlagStartupToHost = 0x80000;
constexpr uint32_t kCmFlagStartupConnect = 0x1000000;
constexpr uint32_t kCmFlagsPdevChangeMask = 0x9C0;

// m_dwArCycleFlags of CPnCm: the periodic AR processing's own marks, kept apart from m_dwCmFlags,
// whose bits 0x1, 0x200, 0x2000 and 0x10000 mean other things.
constexpr uint32_t kArCycleTerminalImageDue = 0x1;
constexpr uint32_t kArCycleReplayMode = 0x200;
constexpr uint32_t kArCycleReplayReleasesSent = 0x400;
constexpr uint32_t kArCycleAnnouncementDue = 0x2000;
constexpr uint32_t kArCycleImageUpdateWaiting = 0x10000;

// One PDev port entry (24 bytes): five values of the device entry, flags and two read-back values.
struct PdevPortEntry {
    uint16_t awValues[5];
    uint16_t wReserved;
    uint32_t dwFlags;  // bit 0: second value 2 or 3; bit 1 always
    uint16_t awReadBack[2];
    uint32_t dwReserved;
};
static_assert(sizeof(PdevPortEntry) == 24);

// One PROFIenergy mode (64 bytes; the mode table holds two).
struct ProfiEnergyMode {
    uint8_t bModeId;
    uint8_t abReserved[7];
    uint64_t qwValue;
    uint32_t dwFlags;
    uint32_t dwTimeToPause;    // ms
    uint32_t dwTimeToOperate;  // ms
    uint32_t dwMinimumStay;    // ms
    uint8_t abReserved2[32];
};
static_assert(sizeof(ProfiEnergyMode) == 64);

// Diagnosis bits of a submodule's state word that the diagnosis records report as channel entries,
// in the order their entries are written; 0x200000 is the host-supplied error type, reported alone.
constexpr uint32_t kDiagChannelBits = 0x23CDE7;
constexpr uint32_t kDiagHostErrorType = 0x200000;
constexpr uint32_t kDiagManufacturer = 0x10;
constexpr uint32_t kDiagLinkedComponent = 0x200;
constexpr uint32_t kDiagModuleStateA = 0x80000;
constexpr uint32_t kDiagModuleStateB = 0x100000;
// The state bits that keep a submodule's diagnosis word at 0x800 (not the plugged-since-connect mark 0x8).
constexpr uint32_t kDiagStateBits = kDiagChannelBits | kDiagManufacturer | kDiagModuleStateA | kDiagModuleStateB;


// Record-received word of the stack (m_wPdevOptions): which PDev records were written.
constexpr uint16_t kPdevRecvMrpAdjust = 0x01;
constexpr uint16_t kPdevRecvMrpClient = 0x02;
constexpr uint16_t kPdevRecvMrpManager = 0x04;
constexpr uint16_t kPdevRecvInterfaceAdjust = 0x08;
constexpr uint16_t kPdevRecvSnmpAdjust = 0x20;
constexpr uint16_t kPdevRecvTimeSync = 0x40;
// Check-received word of the stack (m_wPdevContent).
constexpr uint16_t kPdevCheckMrp = 0x01;
constexpr uint16_t kPdevCheckIrData = 0x02;
// Boundary word of the stack: bit 0 of DomainBoundaryIngress and Egress, bits 0 and 1 of DCPBoundary.
constexpr uint16_t kPdevBoundaryIngress = 0x1;
constexpr uint16_t kPdevBoundaryEgress = 0x2;
constexpr uint16_t kPdevBoundaryDcpIdentify = 0x4;
constexpr uint16_t kPdevBoundaryDcpHello = 0x8;

// Fields of an MrpDomainRecord (300 bytes, exchanged with the host as a block): read and written at
// their offsets. Values in host order except the manager priority, kept as sent.
constexpr uint32_t kMrpDomainName = 2;  // NUL-terminated
constexpr uint32_t kMrpDomainNameSize = 242;
constexpr uint32_t kMrpDomainNameMax = 240;  // MRP_LengthDomainName accepted by a write
constexpr uint32_t kMrpDomainUuid = 244;
constexpr uint32_t kMrpDomainPrio = 260;
constexpr uint32_t kMrpDomainTstDefaultT = 262;
constexpr uint32_t kMrpDomainTstShortT = 264;
constexpr uint32_t kMrpDomainTopChgT = 266;
constexpr uint32_t kMrpDomainLnkDownT = 268;
constexpr uint32_t kMrpDomainLnkUpT = 270;
constexpr uint32_t kMrpDomainTstNrMax = 272;
constexpr uint32_t kMrpDomainTopNrMax = 274;
constexpr uint32_t kMrpDomainLnkNReturn = 276;
constexpr uint32_t kMrpDomainRecordSize = 300;

// What a new device's MRP domain record holds: its name, no UUID (all 0xFF), and as a ring client the
// link-down and link-up intervals and the link-change count.
constexpr char kMrpDefaultDomainName[] = "MRP Domain";
constexpr uint16_t kMrpDefaultLinkIntervalMs = 20;
constexpr uint16_t kMrpDefaultLinkChangeCount = 4;

struct MrpDomainRecord {
    uint16_t wIndex;  // 0: none
    char szName[kMrpDomainNameSize];
    uint8_t abUuid[16];
    uint8_t abPrio[2];  // big-endian, as sent
    uint16_t wTestInterval;            // ms
    uint16_t wShortTestInterval;       // ms
    uint16_t wTopologyChangeInterval;  // 10-ms units
    uint16_t wLinkDownInterval;        // ms
    uint16_t wLinkUpInterval;          // ms
    uint16_t wTestCount;               // test intervals before the ring counts as open
    uint16_t wTopologyChangeCount;
    uint16_t wLinkChangeCount;
    uint8_t abUnused[22];
};
static_assert(sizeof(MrpDomainRecord) == kMrpDomainRecordSize);
static_assert(offsetof(MrpDomainRecord, szName) == kMrpDomainName);
static_assert(offsetof(MrpDomainRecord, abUuid) == kMrpDomainUuid);
static_assert(offsetof(MrpDomainRecord, abPrio) == kMrpDomainPrio);
static_assert(offsetof(MrpDomainRecord, wTestInterval) == kMrpDomainTstDefaultT);
static_assert(offsetof(MrpDomainRecord, wShortTestInterval) == kMrpDomainTstShortT);
static_assert(offsetof(MrpDomainRecord, wTopologyChangeInterval) == kMrpDomainTopChgT);
static_assert(offsetof(MrpDomainRecord, wLinkDownInterval) == kMrpDomainLnkDownT);
static_assert(offsetof(MrpDomainRecord, wLinkUpInterval) == kMrpDomainLnkUpT);
static_assert(offsetof(MrpDomainRecord, wTestCount) == kMrpDomainTstNrMax);
static_assert(offsetof(MrpDomainRecord, wTopologyChangeCount) == kMrpDomainTopNrMax);
static_assert(offsetof(MrpDomainRecord, wLinkChangeCount) == kMrpDomainLnkNReturn);
