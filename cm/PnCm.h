// Context management of one configured device entry of a station: its ARs with their IO and alarm
// CRs, expected submodules and event rings, the real submodules, the slot and API lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include "cm/CmConfig.h"
#include "cm/PnCmTypes.h"
#include "cm/PnioStatus.h"
#include "platform/HuxTypes.h"

class CPnStack;
class CPnStation;
class CBoundedWriter;
class CPnRpcActivity;
struct DcpResponseEntry;

// Transport kinds of the CM services.
constexpr uint8_t kCmTransportRpc = 0;
constexpr uint8_t kCmTransportRsi = 1;

// Response buffers of the transports and the offset of the record data in them.
constexpr uint32_t kCmRpcResponseBuffer = 62430;
constexpr uint32_t kCmRsiResponseBuffer = 64500;
constexpr uint32_t kCmRecordHeaderSize = 64;

// AR index of the connect checks when no AR was selected.
constexpr uint8_t kCmNoAr = 255;

struct CmExchange;
struct PnRecordRequestState;

// Station DeviceID whose device entries carry a record route (the gateway device).
constexpr uint16_t kCmRecordRouteDeviceId = 0x002D;

// One record read or write as the record services hand it to the record builders: the request
// header's fields (host order) and what the service looked up for them.
struct PnRecordRequest {
    const uint8_t* pHeader;     // the 64-byte IODReadReq or IODWriteReq header
    ArEntry* pAr;               // null: no AR
    SubmoduleEntry* pReal;      // the real submodule of API, slot and subslot, or null
    SubmoduleEntry* pExpected;  // the AR's expected submodule of API, slot and subslot, or null
    void* pTransport;           // the transport that carried the request, or null
    uint32_t dwApi;
    uint32_t dwRecordDataLength;  // read: the length asked for; write: the record data length
    uint16_t wSlot;
    uint16_t wSubslot;
    uint16_t wIndex;
    uint16_t wSlotValue;  // the slot, or in hardware mode the expected submodule's module number
    uint16_t wOperation;  // read operations 2, 5, 6, 7; write operations 3, 8, 9
    uint8_t byTransportKind;
    uint8_t byHwRefusal;  // hardware mode: 0 admitted, 1 submodule flagged, 2 module in error
};

// One record of a record request: where it goes and, for a write, its data.
struct PnRecordTarget {
    uint32_t dwApi;
    uint16_t wSlot;
    uint16_t wSubslot;
    uint16_t wIndex;
    uint16_t cbLength;  // read: the length asked for (0: the transport's maximum); write: the data length
    const uint8_t* pData;
};

// A controller request being built on the AR's endpoint: the blocks go to pArgs (cbRoom bytes), behind
// the transport's header (the NDR words over RPC; over RSI the RspMaxLength, or the 12-byte target
// header of a Connect).
struct PnCmRequest {
    void* pTransport = nullptr;
    uint8_t kind = 0;
    bool bTargetHeader = false;
    uint8_t* pHeader = nullptr;
    uint8_t* pArgs = nullptr;
    uint32_t cbRoom = 0;
};

constexpr uint32_t kStartupRecordsNone = 0;
constexpr uint32_t kStartupRecordsSent = 1;
constexpr uint32_t kStartupRecordsFailed = 2;

class CPnCm {
public:
    // Builds the object from one device entry (cbConfig bytes). FrameIDs come from the station's running
    // counter (host order), which advances. Allocation failures leave the member null; an entry that
    // does not fit its length builds no tables.
    CPnCm(CPnStack* pStack, CPnStation* pStation, const uint8_t* pConfig, uint32_t cbConfig, uint16_t* pwNextFrameId);
    virtual ~CPnCm();  // 0
    CPnCm(const CPnCm&) = delete;
    CPnCm& operator=(const CPnCm&) = delete;

    // Module objects live on the OS heap.
    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

    // Teardown the station runs before deleting the object: returns stack-allocator buffers.
    void FreeTables();

    // First IOCR of every AR: consumer = input CRs (controller) or output CRs (device); provider the
    // other way round. At most capacity entries are written; returns the number written.
    uint32_t GetConsumerIocrs(IocrEntry** ppOut, uint32_t capacity);
    uint32_t GetProviderIocrs(IocrEntry** ppOut, uint32_t capacity);

    ArEntry* FindArByAlarmRef(uint16_t localRef, uint16_t remoteRef);
    ArEntry* FindArByTransportRef(uint16_t ref);
    ArEntry* FindArByUuid(const uint8_t* pUuid);
    ArEntry* FindSupervisorAr();
    static bool IsArRunning(const ArEntry* pAr)
    {
        if (!pAr) return false;
        const uint8_t s = pAr->m_nARStatus;
        return s == 1 || s == 16 || s == 18 || s == 26;
    }
    void GetObjectUuid(uint8_t* pOut16);
    void InitSubmoduleEntry(uint16_t index, uint16_t slot, uint16_t subslot, uint32_t moduleIdent,
                            uint32_t submoduleIdent, uint16_t step, uint16_t value);

    // Record services. ReadRecord writes the record data at pDestination (null: behind the 64-byte
    // header), never more than cbDestination bytes, and returns a PnioStatus value (0 success).
    uint32_t ReadRecord(uint8_t* pRequest, void* pTransport, uint32_t* pcbData, uint32_t* pbSendNow, uint16_t operation,
                        uint8_t transportKind, uint8_t* pDestination, uint32_t cbDestination);
    // The request holds the 64-byte header and cbRecordData bytes of record data behind it.
    uint32_t WriteRecord(uint8_t* pRequest, void* pTransport, uint32_t cbRecordData, uint32_t bInWriteMultiple,
                         uint32_t* pbSendNow, uint8_t transportKind);
    void ApplyProfiEnergyMode(ArEntry* pAr);
    // The answer of the AR's stored PROFIenergy command for the entity from the mode table (at most 44
    // bytes; cbOut below that answers nothing); returns its length, 0 for a command without answer.
    uint32_t HandleProfiEnergyCommand(uint8_t* pOut, uint32_t cbOut, ArEntry* pAr, SubmoduleEntry* pEntity);
    // The entity's mode as a Status alarm (0x8310) of the AR that owns it.
    void QueueProfiEnergyStatus(ArEntry* pAr, const SubmoduleEntry& entity);

    // Record builders of the read service. Each zeroes and writes at most cbData bytes at pData, stores
    // the bytes written in *pcbData (0 on failure) and returns a PnioStatus value (0 success; a record
    // that does not fit answers DE 80 C3 00).
    // I&M0 to I&M5 (0xAFF0-0xAFF5), I&M0FilterData (0xF840), the module's own asset-management entry
    // (0xF880) and the identity record (0xF8F1).
    uint32_t ReadImRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    uint32_t ReadIm0FilterData(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    uint32_t ReadAssetManagementEntry(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData,
                                      uint32_t* pcbData);
    uint32_t ReadIdentityRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // LogBookData (0xF830): the RTA errors the device's station (the controller: every device station)
    // recorded, oldest first.
    uint32_t ReadLogBookData(uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // ARData of every AR (0xF820) or of the ARs of one API (0xF020, not the device-access AR).
    uint32_t ReadArData(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // Expected (0x8000, 0xC000, 0xE000) and real (0x8001, 0xC001, 0xE001, 0xF000) identification.
    uint32_t ReadIdentificationRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // ModuleDiffBlock of the AR (0xE002, 0xE041): empty when nothing differs.
    uint32_t ReadModuleDiffRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // PROFIenergy entities: of one subslot (0x80AF), of the AR (0xE030 filter, 0xE031 status) and of
    // the device (0xF870, 0xF871).
    uint32_t ReadPeEntityRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // The module's own records 0x2000-0x2020: the read forms, and the stored copies and start-up record
    // list a submodule entry holds (returned to the stack).
    uint32_t ReadOwnRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    void FreeOwnRecordData(SubmoduleEntry& e);
    // The heap blocks of the device entry an entry holds (start-up records, port, interface and extra
    // blocks), given back.
    void FreeEntryBlocks(SubmoduleEntry& e);
    // The process data of one submodule: inputs (0x8028), outputs with their substitute values (0x8029).
    uint32_t ReadIoDataObjectRecord(const PnRecordRequest& req, uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // APIData (0xF821): the CM object's APIs.
    uint32_t ReadApiData(uint8_t* pData, uint32_t cbData, uint32_t* pcbData);
    // AutoConfiguration (0xF850): fixed values and one entry per real submodule.
    uint32_t ReadAutoConfiguration(uint8_t* pData, uint32_t cbData, uint32_t* pcbData);

    // PDev, MRP and SNMP records of the interface and the ports. pRequest is the 64-byte IODReadReq
    // header (or, for the controller's start-up records, an IODWriteReq header); the record data goes
    // to pOut, never more than cbOut bytes. Both readers set *pcbData and return a PnioStatus value.
    // Indexes: 0x802A, 0x802B, 0x802D, 0x802F, 0x8031, 0x8050-0x8054, 0x8070-0x8072, 0x8080, 0x8200,
    // 0x8201, 0xF841, 0xF842.
    uint32_t ReadPdevRecord(ArEntry* pAr, const uint8_t* pRequest, uint8_t* pOut, uint32_t cbOut, uint32_t* pcbData);
    // Diagnosis of a subslot, slot, API, the device or an AR: 0x800A-0x800C, 0xC00A-0xC00C, 0xF00A-0xF00C,
    // 0xF80C, 0xE00B, 0xE00C.
    uint32_t ReadDiagnosisRecord(ArEntry* pAr, const uint8_t* pRequest, uint8_t* pOut, uint32_t cbOut,
                                 uint32_t* pcbData);
    // The record data of one PDev record (whole blocks, or the body of the port records 0x802A, 0x902A,
    // 0x802B, 0x902B and 0x802F); port: port index, the subslot's low byte for 0x8072, the PDev table's
    // port number for the MRP records. Returns the bytes written, 0 when there is nothing to report;
    // *pbOverflow (when given) tells a record that did not fit cbOut.
    uint32_t BuildPdevRecord(uint8_t* pOut, uint32_t cbOut, uint16_t index, uint16_t port, bool* pbOverflow = nullptr);
    // Write cases of the PDev records 0x802A, 0x802B, 0x802F, 0x8051-0x8053, 0x8071, 0x8080, 0x80F2 and
    // 0x8200: pRequest the 64-byte IODWriteReq header, pData its cbData bytes of record data. Returns 0 or
    // a PnioStatus value (DF 80 xx 00).
    uint32_t WritePdevRecord(ArEntry* pAr, const uint8_t* pRequest, const uint8_t* pData, uint32_t cbData);
    // One channel diagnosis entry for an error bit of the submodule's state word (12 bytes, or 6 for the
    // host-supplied error type 0x200000); pOut must hold 12 bytes. Returns the length written.
    static uint32_t FillChannelDiagnosis(const SubmoduleEntry* pSubmodule, uint8_t* pOut, uint32_t errorBit,
                                         uint32_t appearing);

    // Periodic work of the ARs: aborts, release and establishment timers, the device's ApplicationReady.
    void RunArCycle();
    // The router learns of tunnelled messages once the tunnel's countdown has run out.
    void AnnounceTunnelMessages();
    // The empty ZEM write that tells the router (port 120 of the own net id) new data waits.
    void SendRouterAnnouncement();
    // Frees the AR and everything it holds; a null AR does nothing.
    void ReleaseAr(ArEntry* pAr);
    // Sends one RTA-ERR PDU with the status on the AR's low (or high) alarm CR; returns the number of
    // ports it went out on. Nothing for an AR without station, CR or status.
    uint32_t SendRtaErrPdu(ArEntry* pAr, const PnioStatus& status, uint32_t bHigh = 0);

    // Control and release blocks, the IO-data activation at PrmEnd, data exchange and the control
    // requests and responses are declared with the responder's calls below (CheckControlBlock,
    // ActivateIoData, EnterDataExchange, ReleaseArTransports, SendControlRequest, SendControlResponse).
    // Every IOCR of the AR back to state 0 with its runtime counter and data-status bit 1 cleared.
    void ResetIocrRuntime(ArEntry* pAr);
    // The body of a transport's send buffer (RPC: behind the RPC header) for cbSize bytes; null without
    // an engine buffer. bResponse: the answer of a call the transport received.
    uint8_t* GetTransportBuffer(void* pTransport, uint8_t transportKind, uint32_t bResponse, uint32_t cbSize);

    // Submodule events of an AR (kinds are AlarmTypes); queuing is declared with the responder's calls.
    void DetectSubmoduleChanges(ArEntry* pAr);
    void RaiseModuleStateDiagnosis(ArEntry* pAr);
    // Device role: the host's IO-object diagnosis of a real submodule (set 1 appears, 0 goes) for every
    // AR that expects it.
    void SetIoObjectDiagnosis(SubmoduleEntry* pReal, uint16_t value, uint32_t set);
    // Alarm retransmission and one queued event as an alarm, per running AR and cycle.
    // quiet: the station whose flag m_bEventsQueued the caller found clear; while it stays clear the
    // event queue of an AR of that station is known empty and not read.
    void RunAlarmTransmission(ArEntry* pAr, const CPnStation* quiet = nullptr);

    // Alarm transport of both roles. A received PDU starts at AlarmDstEndpoint and holds cb bytes.
    void ReceiveAlarmPdu(const uint8_t* pdu, uint32_t cb, ArEntry* pAr, uint32_t bHigh);
    // length > 0: pdu is a prepared notification frame of that many bytes (header filled here). length 0:
    // pdu is a received PDU whose header the caller checked; bAcknowledge 1 answers its notification
    // (fixed part checked) with an alarm acknowledgement, 0 takes it as the transport acknowledgement of
    // the DATA out. Answers 1 when a DATA went out.
    uint32_t SendAlarmPdu(const uint8_t* pdu, ArEntry* pAr, uint32_t bHigh, uint32_t bAcknowledge, uint32_t length);
    // Builds and sends the notification, then updates the submodule; 0 when no frame could be had (the
    // caller keeps the event), else 1.
    uint32_t SendAlarmNotification(ArEntry* pAr, SubmoduleEntry* pSubmodule, uint16_t alarmType, uint16_t usi,
                                   uint32_t errorBit, uint32_t appearing);
    // A notification block (cbBlock bytes from its block type) as a diagnosis entry.
    void DecodeAlarmDiagnosis(const uint8_t* block, uint32_t cbBlock, ArEntry* pAr, uint32_t bKeepInRing,
                              uint32_t bSent);
    // Port data changes of a port (its real port submodule, the change flags and its error bits) as
    // alarms of the AR's expected port submodule, in their precedence.
    void RaisePortDataChangeAlarms(ArEntry* pAr, const SubmoduleEntry* pPort, uint32_t changes, uint32_t errors);
    // The stored connect request evaluated again for a primary or assigned AR, with the controlled and
    // released alarms it leads to.
    void ReplayExpectedSubmoduleBlocks(ArEntry* pAr);
    // Whether the AR's ModuleDiff list names the submodule (its slot without module, or its subslot
    // with a wrong or proper module).
    bool IsSubmoduleListed(const ArEntry* pAr, const SubmoduleEntry* pSubmodule) const;
    // A PDRealData record (index 0xF841) read from the device: the peers of its ports for topology.
    void EvaluatePdRealData(uint16_t index, const uint8_t* pData, uint32_t cbData);
    // Device role: the primary/backup switch of one AR of a system-redundancy AR set.
    void RunSystemRedundancy(ArEntry* pAr);
    // Device role, per AR cycle: the interface's sync toggles and the ports' pending data changes.
    void ToggleInterfaceDiagnosis(ArEntry* pAr);
    void ToggleArInterfaceDiagnosis(ArEntry* pAr);
    // Controller role, end of the plug sequence: acknowledges the saved plug or release alarm.
    uint32_t AcknowledgeSavedAlarm(ArEntry* pAr);
    // Controller role, once per cycle while a plug or released alarm waits: the submodule's start-up
    // records, the plug PrmEnd, the device's ApplicationReady, then the acknowledgement.
    void RunPlugReparameterization(ArEntry* pAr);
    // The real submodule of the running plug sequence (none outside one, or when the table lacks it).
    SubmoduleEntry* PlugSubmodule(const ArEntry* pAr) const;
    static bool PlugRequestOutstanding(const ArEntry& ar);
    void RemoveFromModuleDiff(ArEntry* pAr, uint32_t api, uint16_t slot, uint16_t subslot);
    // The RTA header of a frame on the CR (addresses, tag, FrameID, endpoints, type and numbers).
    void FillRtaHeader(const ArEntry* pAr, const AlarmCrEntry* cr, uint32_t bHigh, uint8_t* frame, uint8_t pduType,
                       uint16_t sendSeq, uint16_t ackSeq, uint16_t varPartLength);
    // Sends on the AR's port (or every port with a link); pErr: an ERR noted once it went out. Answers
    // the number of ports.
    uint32_t SendRtaFrame(ArEntry* pAr, const uint8_t* frame, uint32_t cbFrame, const PnioStatus* pErr);
    // First step of the AR cycle with terminal ports: the terminal image offsets when due, the end of
    // the replay mode and the announcement.
    void RunTerminalImageStep();
    bool ImagePresent();
    // Each real submodule of the linked object's modules gets its offsets in the terminal image (the
    // image values the stack maps it by), and the stack maps the submodules again.
    // False when the image could not be remapped now (the IO cycle was inside it): still due.
    bool UpdateTerminalImageOffsets();

    // Transport hand-overs of the station's cycle step (transport kind 0 RPC activity, 1 RSI endpoint):
    // a deferred answer (a held read, a host record call) goes out once it is ready.
    uint32_t SendPendingResponses(void* pTransport, uint8_t transportKind);
    // The held response of a transport: its 64-byte record header in the transport's buffer, and in
    // *pcbRoom the room for record data behind it; null when the transport has no buffer.
    uint8_t* PendingResponseHeader(void* pTransport, uint8_t transportKind, uint32_t* pcbRoom);
    // A forwarded read's answer (result and data) joins the held response behind what it holds
    // already, never past the buffer; the wait is marked answered.
    void TakeRecordReadAnswer(void* pTransport, uint8_t transportKind, PnPendingRecord& wait, uint32_t result,
                              const uint8_t* data, uint32_t length);
    void HandleCmRequest(uint16_t operation, uint8_t* pRequest, void* pTransport, uint32_t length,
                         uint8_t transportKind);
    void HandleCmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length,
                          uint8_t transportKind);
    void HandleStartupReadResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length);
    void HandleEpmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length);

    // --- the IO cycle's upkeep: the AR step with the role its walk took (the role does not change
    // inside a cycle), and the check that lets it pass a controller's AR with nothing to do by ---
    void RunArCycle(bool controller, const CPnStation* quiet = nullptr);
    bool ControllerArAtRest(const ArEntry& ar) const;

    // What the station walks and the timers read of the object every cycle, on its first line (operator
    // new puts it on a line start): the tables, the countdown clock, the sequence states, the AR step's
    // flags, the data-hold countdown and the record waits' mark.
    PnArWorkField<CPnStation*> m_pStation = nullptr;
    PnArWorkField<CPnStack*> m_pStack = nullptr;
    PnArWorkField<ArEntry*> m_pArs = nullptr;
    // The clock the CM's and its ARs' countdowns run on: advanced by the cycle time wherever the IO
    // cycle's timers walk the CM.
    uint64_t m_qwCountdownClock = 0;
    // The AR work generation under which the station walk last found the object at rest (0: not at
    // rest); while the generation stands it is at rest still (cm/PnCmArRest.h).
    uint64_t m_qwArRestGeneration = 0;
    int32_t Left(const PnCountdown& c) const { return c.Left(m_qwCountdownClock); }
    void Arm(PnCountdown& c, int32_t us) { c.Set(m_qwCountdownClock, us); }
    PnArWorkField<uint16_t> m_nArCount = 0;
    // Controller start-up (device start-up state machine) and device-access state.
    PnArWorkField<uint16_t> m_nStartupState = 0;
    PnArWorkField<uint16_t> m_nDeviceAccessState = 0;
    PnArWorkField<uint16_t> m_nPdevReadBackState = 0;
    PnArWorkField<uint32_t> m_dwCmFlags = 0;
    uint32_t m_nDataHoldTimer = 0;
    // The AR work generation under which the timers walk found the record waits of the object and of
    // its ARs closed (0: not); while it stands they are closed still.
    uint64_t m_qwRecordWaitsClosed = 0;
    PnPendingRecord m_PendingHostRecord = {};
    uint16_t m_wServerUdpPort = 0;
    uint16_t m_wClientUdpPort = 0;
    uint16_t m_nApiCount = 1;
    uint16_t m_nStartupRetries = 0;
    uint16_t m_wOutputBehaviour = 0;
    // Replay mode of the hardware variant: release alarms still outstanding (its settle countdown and
    // the announcement's stand with the other countdowns below).
    uint16_t m_nOutstandingReleases = 0;
    // The submodule with a pending module diagnosis (diagnosis word 0x2000), cleared by
    // ClearPendingPortDiagnosis.
    SubmoduleEntry* m_pPendingDiagnosis = nullptr;
    // The CM's own countdowns (µs), on its clock: read by their sequences alone.
    PnCountdown m_StartupTimer = {};
    PnCountdown m_DeviceAccessTimer = {};
    PnCountdown m_PdevReadBackTimer = {};
    // Countdown of the device station's connect, start-up record and host record requests.
    PnCountdown m_RequestTimer = {};
    // Until a hardware-mode tunnel message (own record 0x2800) is announced to the router (flag 0x2000).
    PnCountdown m_TunnelTimer = {};
    // Settle countdown of the hardware variant's replay mode.
    PnCountdown m_ReplaySettleTimer = {};
    // The announcement to the runtime that the terminal image changed, and its countdown.
    PnCountdown m_AnnouncementTimer = {};
    uint8_t* m_pStartupBuffer = nullptr;  // stack allocator
    uint16_t m_nSubmoduleCount = 0;
    SubmoduleEntry* m_pSubmodules = nullptr;
    uint16_t m_nSlotCount = 0;
    uint16_t m_wInstance = 0;
    uint16_t* m_pSlots = nullptr;
    uint32_t m_adwApis[10] = {};
    uint8_t m_abRecordBuffer1[1024] = {};
    uint8_t m_abRecordBuffer2[1024] = {};
    // IR frame data of the AR's CRs (PDIRData): the input-CR and the output-CR frames.
    uint32_t m_dwFrameDataProperties = 0;
    PnIrFrameEntry m_aIrInputFrames[kPnIrFrameTableSize] = {};
    PnIrFrameEntry m_aIrOutputFrames[kPnIrFrameTableSize] = {};
    uint16_t m_nIrInputFrames = 0;
    uint16_t m_nIrOutputFrames = 0;
    // CM flag 0x8: the IO-data activation owes the host a notice (the adoption handed the linked object
    // new terminal lengths, or a cycle value could not be set).
    bool m_bHostNoticePending = false;
    uint32_t m_dwArCycleFlags = 0;
    uint32_t m_dwEpmHandle = 0;
    uint8_t m_abEpmHandle[16] = {};
    uint16_t m_nPulledCount = 0;
    uint16_t m_wModuleState = 0;  // own records 0x2001 and 0x201A
    uint16_t m_nHostRecordState = 0;
    uint16_t m_wHostRecordLength = 0;
    uint8_t m_abHostRecordData[256] = {};
    // Where the running gateway call (0x2018, 0xB400, 0x2019) went: only its answer completes it.
    HuxAddr m_CallTarget = {};
    uint8_t* m_pStoredConnect = nullptr;  // stack allocator
    uint16_t m_wStoredConnectLength = 0;
    ProfiEnergyMode m_aProfiEnergyModes[2] = {};
    uint16_t m_nProfiEnergyModes = 0;
    uint16_t m_nPdevPortCount = 0;
    PdevPortEntry* m_pPdevPorts = nullptr;
    HuxAddr m_RecordRoute = {};
    SubmoduleEntry* m_pHardwareModuleEntry = nullptr;
    uint32_t m_nPreviousExpectedCount = 0;
    // The real submodule table and slot list came from the stack allocator (hardware-mode run-up and
    // adoption) rather than the OS heap.
    bool m_bTablesFromStack = false;
    // Device access of the supervisor (stack allocator): the request written through 0xF828 and the
    // result the access sequence leaves for the 0xF828 read.
    uint8_t* m_pAccessRequest = nullptr;
    uint32_t m_cbAccessRequest = 0;
    uint8_t* m_pAccessResult = nullptr;
    uint32_t m_cbAccessResult = 0;
    // Port-data read-back mark of 0xF85B: 0 none wanted, 1 running, 0x00010001 records cleared.
    uint32_t m_dwPortDataMark = 0;

    // --- CM requester (controller) ---
    // The endpoint of a new AR (an RPC client activity bound to the ARUUID): 1 taken, 0 none free or the
    // station takes no endpoint.
    uint32_t StartConnect(ArEntry* pAr, uint32_t bNoExtraChannel, uint32_t bWithChannel3);
    // 1 sent (or the AR's endpoint is gone), 0 no buffer or nothing to send from.
    uint32_t SendConnectRequest(ArEntry* pAr);
    // The blocks of the Connect request (AR, both IOCRs, expected submodules per slot, alarm CR, IR and SR
    // info where due) at pOut; the AR and its CRs take what the request sets up. Returns the length, 0
    // when it does not fit.
    uint32_t BuildConnectRequest(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut, uint16_t localAlarmRef);
    uint32_t WriteIocrBlockReq(ArEntry* pAr, IocrEntry* pCr, bool inputCr, uint8_t* pOut, uint32_t cbOut);
    uint32_t WriteExpectedSubmoduleBlocks(uint8_t* pOut, uint32_t cbOut);
    // The ARType the configuration asks for (0: by the station's operating kind), and whether the last
    // Connect asked for an advanced RT class 3 start-up.
    uint16_t m_wConfiguredArType = 0;
    // Checks of the Connect response's blocks (block from its type, length its BlockLength, length + 4
    // bytes there): 0 accepted, 1 wrong. The output IOCR's answer sets the FrameID and frame header of
    // the controller's provider frames.
    uint32_t CheckArBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block);
    uint32_t CheckCompactArBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block);
    uint32_t CheckIocrBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block);
    uint32_t CheckAlarmCrBlockRes(ArEntry* pAr, uint32_t length, const uint8_t* block);
    uint32_t HandleBlock86E0(uint32_t length, const uint8_t* block);
    // Every block of a Connect response (cbData bytes): 0 when the AR, both IOCR and the alarm CR answers
    // came and passed (a supervisor AR needs none), else the number of the failing or missing block.
    uint32_t CheckConnectResponseBlocks(ArEntry* pAr, const uint8_t* blocks, uint32_t cbData);
    uint8_t m_bLast06E0Sequence = 0;

    // The AR's requester endpoint (its RPC client activity, or its RSI initiator while that is idle) with
    // room for cbArgs bytes of blocks: false without an endpoint or buffer.
    bool BeginRequest(ArEntry* pAr, uint32_t cbArgs, bool bTargetHeader, PnCmRequest* pOut);
    // Writes the transport header and sends cbArgs bytes of blocks with the operation (its RPC opnum, or
    // its RSI opnum): 1 sent, 0 not. rspMaxLength 0: the largest answer the endpoint takes.
    uint32_t SendRequestBody(const PnCmRequest& r, uint8_t opnum, uint32_t cbArgs, uint32_t rspMaxLength = 0);
    // Over RSI: the read of index 0xE041 of the submodule (none: zeros) in place of PrmEnd's answer.
    uint32_t SendReadE041(ArEntry* pAr, const SubmoduleEntry* pSubmodule);
    // The answer to the 0xE041 read (operation 7): the ModuleDiff taken and the AR in data exchange.
    void HandleReadE041Response(ArEntry* pAr, const uint8_t* blocks, uint32_t cbData);

    // Record requests of the controller. SendRecordRequest: 1 sent, 0 no endpoint or buffer.
    uint32_t SendRecordRequest(ArEntry* pAr, uint32_t bWrite, const PnRecordTarget& t);
    // The 64-byte IODReadReq or IODWriteReq header (the AR's sequence number advances).
    uint32_t WriteRecordHeader(ArEntry* pAr, uint32_t bWrite, const PnRecordTarget& t, uint32_t recordLength,
                               uint8_t* pOut);
    // 1 on failure with DE 80 A0 xx (read) or DF 80 A1 xx (write) in pStatus; dataLength is what was received
    // from the block's start.
    uint32_t CheckRecordResponseHeader(ArEntry* pAr, uint32_t blockLength, uint32_t dataLength, const uint8_t* block,
                                       uint16_t operation, PnioStatus* pStatus);
    // The next start-up record of the AR (or of the one submodule): 1 none left (the walk starts over),
    // else 0 and the index (0x1000: the submodule's own records).
    uint32_t GetNextPlugRecordIndex(ArEntry* pAr, SubmoduleEntry* pSubmodule, uint16_t* pIndex);
    // Sends the next portion of start-up records from the index: kStartupRecordsSent, kStartupRecordsNone
    // (nothing to write), kStartupRecordsFailed (no endpoint or buffer, or a record no request can carry).
    uint32_t SendStartupRecords(ArEntry* pAr, uint16_t firstIndex);
    // One start-up record's data at pOut: its length, 0 skipped, -1 when it does not fit cbOut.
    int32_t ProduceStartupRecord(ArEntry* pAr, uint16_t index, uint8_t* pOut, uint32_t cbOut, PnRecordTarget* pTarget);
    // With ARProperties bit 29 announced: the PDev records from index on as one CombinedObjectContainer
    // (0x80B0) of the interface submodule. The walk goes on past them and leaves the next record (or its
    // end) as its resume index. The container's length; 0 when nothing was packed, -1 when the first
    // record does not fit.
    bool PacksInContainer(const ArEntry* pAr, uint16_t index) const;
    int32_t ProduceRecordContainer(ArEntry* pAr, SubmoduleEntry* pPlugged, uint16_t index, uint8_t* pOut,
                                   uint32_t cbOut, PnRecordTarget* pTarget);
    bool IsPdevRecordBlocked(const ArEntry* pAr, const SubmoduleEntry* pSubmodule) const;
    // The device start-up's implicit read target as sent (host order).
    uint32_t m_dwStartupReadApi = 0;
    uint16_t m_wStartupReadSlot = 0;
    uint16_t m_wStartupReadSubslot = 0;
    uint16_t m_wStartupReadIndex = 0;

    // Device access of the host (0xF840): the device found by its MAC, addressed (a temporary address
    // when it has none in the own subnet), a device-access AR connected and released; the device gets its
    // address back at the end.
    void RunDeviceAccessSequence();
    // The device-access Connect (ARBlockReq only): 1 sent, 0 no endpoint, buffer or station 0.
    uint32_t SendDeviceAccessConnect(ArEntry* pAr, CPnStation* pOwn);
    uint8_t m_abAccessMac[6] = {};  // the device the host named
    uint16_t m_nAccessAr = 0;       // the AR it runs on
    // The device's identity from its DCP (or endpoint-mapper) answer: its PNIO object UUID and role.
    uint16_t m_wPeerInstance = 0;
    uint16_t m_wPeerVendorId = 0;
    uint16_t m_wPeerDeviceId = 0;
    uint8_t m_byPeerRole = 0;

    // Device start-up (0xF828, the host's station record, topology): the device reached and one record
    // read from it implicitly; the data is kept 15 s for the host.
    void RunDeviceStartup();
    // The implicit read of the read target over the endpoint (RPC): 1 sent, 0 not.
    uint32_t SendStartupReadRequest(void* pEndpoint);
    // Keeps a copy of the data read (none for length 0) and returns the new start-up state (11).
    uint16_t StoreReadBackData(const uint8_t* pData, uint32_t cbData);
    // An endpoint-mapper lookup (2) or lookup-handle-free (4) on the activity: 1 sent, 0 not.
    uint32_t SendEpmRequest(CPnRpcActivity* pActivity, uint16_t opnum);
    // The read target of the start-up (host order): from the 0xF828 request.
    bool m_bStartupTarget = false;
    uint16_t m_wStartupSequence = 0;
    uint16_t m_nEpmLookups = 0;  // lookups of this start-up (an answer without an object ends them)
    // The PDev read-back of a device in data exchange (every 3 s while an MRP manager port is
    // configured): PDInterfaceMrpDataReal and each port's PDPortDataReal.
    void RunPdevReadBack();
    // An IODReadRes block (cbBlock bytes from its type) of the read-back into the PDev port table.
    void StorePdevReadBack(const uint8_t* pBlock, uint32_t cbBlock);
    uint16_t m_nPdevReadBackPort = 0;
    // Device role: the 12-byte RSI request header (RspMaxLength, VendorID, DeviceID, InstanceID,
    // RsiInterface, reserved) of operation 0, 5, 6 or 10: 0 passes, 1 fails with the status written
    // (ErrorCode2 2: another target or wrong options, 5: RspMaxLength below 64).
    uint32_t CheckRecordRequestTarget(const uint8_t* pHeader, uint16_t operation, PnioStatus* pStatus);
    // A temporary address given to a device for a sequence: the device's suite to restore, the
    // station's own suite before the sequence, and whether the device holds the temporary one.
    struct TemporaryAddress {
        uint8_t abDeviceSuite[12];
        uint8_t abStationSuite[12];
        bool bStationSaved;
        bool bSet;
    };
    TemporaryAddress m_AccessAddress = {};
    TemporaryAddress m_StartupAddress = {};
    // The station takes the own subnet's address with last byte 34 upward, skipping the controller's own
    // and the configured devices' addresses; from: the last byte to start at. False past 254.
    bool TakeTemporaryAddress(TemporaryAddress& t, uint8_t from);
    // Whether the device's address (of its DCP answer) lies in the own subnet with the own mask; the
    // station then takes the device's suite.
    bool DeviceInOwnSubnet(const DcpResponseEntry& answer) const;
    void TakeDeviceSuite(TemporaryAddress& t, const DcpResponseEntry& answer);
    // The ARP probe of the station's (temporary) address and its outcome: nobody answered in 500 ms
    // (the device is set to it by DCP), somebody did (the next address is probed) or none is left.
    void ProbeTemporaryAddress(PnCountdown& countdown);
    uint32_t RunTemporaryAddressProbe(TemporaryAddress& t, PnCountdown& countdown);
    // The station's configured suite back after a sequence that changed it.
    void RestoreStationSuite(TemporaryAddress& t);
    // The device's own suite back by DCP Set (when it holds the temporary one): true when the Set went out.
    bool RestoreDeviceSuite(TemporaryAddress& t);

    // The controller AR state machine (one AR, once per cycle) and its parts.
    void RunControllerAr(ArEntry& ar);
    bool StartupThrottleAllows() const;
    bool DeviceStationReady() const;
    void ReleaseAndRename(ArEntry* pAr);
    void ReleaseTakenOut(ArEntry* pAr);
    // The pause before the next Connect of an AR that ended (status before the end): the abort time,
    // doubled for each end before data exchange up to a ceiling; an AR that was established starts
    // the doubling afresh.
    void ScheduleReconnect(ArEntry* pAr, uint8_t previousStatus);
    // The one log line of an AR's end, with its cause (status before the end).
    void LogArEnd(const ArEntry& ar, const char* name, uint8_t previousStatus);
    // While a Connect over RPC goes unanswered: the device is asked for its address by DCP Get every
    // second; a device that lost its address (a restart) is released and named and addressed again.
    void CheckUnansweredConnect(ArEntry& ar);
    void RunHostRecordRequest(ArEntry& ar);
    // Answers the station's held 0xF823 request (data cut to the length asked for) and frees it.
    void AnswerHostRecord(uint32_t result, const uint8_t* data, uint32_t cbData);
    // A host write the device answered good also replaces the start-up record it wrote, so the next
    // connect sends the host's value and not the configured one.
    void KeepHostWrite(const PnRecordRequestState& rec);
    // The data replace the start-up record of that index in each real submodule at the target, when the
    // stored record has the same length.
    void ReplaceStartupRecord(const PnRecordTarget& t);
    // A Connect response in status 5: accepted (status 6), or ERR CF 81 FD 15 and release.
    void HandleConnectResponse(ArEntry* pAr, const uint8_t* blocks, uint32_t cbData, uint8_t transportKind);
    // A record response: the host's request answered, or the start-up records' answer taken.
    void HandleRecordResponse(ArEntry* pAr, uint16_t operation, const PnioStatus& status, const uint8_t* blocks,
                              uint32_t cbData);  // the own connect variant is never sent
    bool m_bAdvancedStartup = false;
    uint8_t m_byConnectCheck = 0;  // CheckUnansweredConnect: 0 idle, 1 a Get is out, 2 the device holds its address

    // --- CM responder ---
    // The transport-neutral core of HandleCmRequest: serves one request held in x's buffers and answers
    // it through x's transport (none: the answer stays in the buffer and x records what would be sent).
    void ServeCmRequest(CmExchange& x);
    // A request that names pAr (or null) came: a device-access AR's idle time starts again.
    void NoteArRequest(ArEntry* pAr);

    // Connect block checks. length is the block's BlockLength (without type and length), block a copy
    // of length + 4 bytes starting with the block type. Failures go to pStatus; the AR checks return
    // the AR index, kCmNoAr when none.
    uint8_t CheckArBlockReq(uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    uint8_t CheckCompactArBlock(uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    uint8_t CheckOwnArBlock(uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    void CheckIocrBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    void CheckAlarmCrBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    void CheckIrInfoBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    void CheckSrInfoBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    void CheckIocrFrameOffsets(uint8_t arIndex, PnioStatus* pStatus);
    void CheckBlock06E0(uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    // operation: 10 stores the option pairs in the station; 0 compares them for an AR of a 0x06E4 block.
    void CheckOptionBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus,
                          uint16_t operation);
    void CheckBlock06E3(uint32_t length, const uint8_t* block, PnioStatus* pStatus);

    // Expected and real submodules. side 1 input, 0 output; apiData points at the IOCRBlockReq's API
    // list (cbApiData bytes, already walked by the caller).
    bool MatchIoDataObjects(uint32_t side, ArEntry* pAr, IocrEntry* pIocr, uint16_t apiCount,
                            const uint8_t* apiData, uint32_t cbApiData);
    // first: 1 in a connect, 0 when a stored connect is replayed.
    void CheckExpectedSubmoduleBlockReq(uint8_t arIndex, uint32_t length, const uint8_t* block,
                                        PnioStatus* pStatus, uint32_t first);
    // Hardware-mode steps of the check (see there).
    bool ForgiveHostSlot(ArEntry* pAr, uint32_t api, uint16_t slot);
    bool CompareOwnTerminal(ArEntry* pAr, SubmoduleEntry* pExpected, uint16_t hwSlot, uint32_t inLength,
                            uint32_t outLength);
    void AssignSubmoduleOwners(ArEntry* pAr);
    // Takes the AR out of every real submodule's owner and sharing references (a connect that fails
    // after the owners were assigned); a sharing AR moves up into a freed owner place.
    void DropSubmoduleOwnership(ArEntry* pAr);
    uint32_t RematchOwnSubmodules(uint8_t arIndex);
    void AdoptExpectedSubmodules(uint8_t arIndex, uint32_t length, const uint8_t* block);
    // An own terminal the adoption took: the linked object's lengths of the terminal against the
    // connect's (see there).
    void AdoptTerminalLengths(uint16_t hwSlot, uint32_t inLength, uint32_t outLength);
    // Writes one API part of the ModuleDiffBlock (at most cbOut bytes; nothing when it would not fit) and
    // returns its length without the 6-byte API header; 0 when nothing of the API differs.
    uint32_t BuildModuleDiffBlock(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut, uint32_t api);
    uint32_t GetModuleDiffBlockLength(uint8_t arIndex, uint32_t api);
    uint32_t GetControlBlockLength(ArEntry* pAr, uint16_t blockType);
    // Writes a whole ModuleDiffBlock (header included) for the AR's API list; returns its length, 0 when
    // nothing differs or it does not fit.
    uint32_t WriteModuleDiffBlock(ArEntry* pAr, uint8_t* pOut, uint32_t cbOut);
    uint32_t GetSubmoduleAttribute(uint8_t arIndex, uint16_t entry, uint16_t attribute, uint32_t* pValue);

    // Calls of the other CM parts the responder uses.
    uint32_t CheckControlBlock(ArEntry* pAr, uint32_t length, const uint8_t* block, PnioStatus* pStatus);
    uint32_t ActivateIoData(ArEntry* pAr);
    // The ports' phase limits and sync records from the IR data, and the device's way back into sync.
    void UpdatePortSyncValues();
    // The terminals' process data in the linked object's dictionary (hardware mode, at PrmEnd, for an
    // IOCAR, RT class 3 or system-redundancy AR not yet in data exchange): per module the PDO mappings
    // and the assignment lists after its PDO description (0x2011), or the assignment with the configured
    // idents (0xF030) and the explicit lists (0x2016, 0x2017). A module whose records do not fit
    // publishes nothing and is logged.
    void PublishPdoMapping(ArEntry* pAr);
    void PublishPdoAssignment(ArEntry* pAr);
    // The IO variable descriptors of a slot's data (bSentData: the data this side sends, else the data it
    // receives; bModule: the module's first submodule only): a count byte, then 4-byte descriptors in
    // host order. Returns the bytes written; 0 when a kind needs more than 256 entries, the count byte
    // would not hold them or they do not fit into the buffer.
    uint32_t BuildTerminalIoDescriptors(ArEntry* pAr, bool bSentData, uint8_t* pBuffer, uint32_t cbBuffer,
                                        uint16_t slot, bool bModule);
    // Steps of the IO-data activation (PnCm_PdevDefaults.cpp): the ports' peer checks held against their
    // neighbours now (the AR's IO presence bits), port values no record holds back to their defaults, the
    // default MRP domain, and whether the AR's port lost what it was connected with.
    void ResetUnheldPortValues(ArEntry* pAr);
    void ResetUnheldPortSubmoduleValues(ArEntry* pAr);
    void ActivateTerminals(ArEntry* pAr);
    void PostCrossTable();
    // Hardware mode: the gateway terminals' own records 0x200B and 0x200C as writes into the linked
    // object's dictionary (PnCm_TerminalStartup.cpp).
    void BuildTerminalStartupCommands(ArEntry* pAr);
    void ApplyDefaultMrpDomain();
    bool TakePortDataChange(ArEntry* pAr);
    void EnterDataExchange(ArEntry* pAr);
    void ReleaseArTransports(ArEntry* pAr);
    uint32_t SendControlResponse(ArEntry* pAr, uint16_t blockType);
    uint32_t SendControlRequest(ArEntry* pAr, uint16_t blockType);
    // Hardware mode's part of queuing a plug or pull: the terminal now in the slot, the pulled count; a
    // plug whose terminal does not fit turns into kind 10.
    void ApplyHardwarePlugPull(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t* pKind);
    // True when the event is queued (or the same one already waits).
    bool QueueSubmoduleEvent(ArEntry* pAr, uint16_t slot, uint16_t subslot, uint16_t kind, uint16_t usi,
                             uint32_t errorBit, uint32_t appearing);
    void ClearPendingPortDiagnosis();
    uint32_t CheckReadRequestHeader(const uint8_t* header, uint16_t operation, uint32_t allocationLength);
    uint32_t CheckWriteRequestHeader(const uint8_t* header, uint32_t available);
    uint32_t ParseModuleDiffBlock(uint32_t length, const uint8_t* block, ArEntry* pAr);

    // Running offsets and counters of the hardware-mode submodule adoption, shared by all CM objects.
    static uint16_t s_nHwSlotOffset;
    static uint32_t s_nHwInputBytes;
    static uint32_t s_nHwOutputBytes;

private:
    void BuildSubmodules(const CmConfig& config, bool bController);
    void BindPortSubmodule(SubmoduleEntry* pEntry, bool bController, uint16_t* pnNextPort);
    void BuildPdevPorts(const CmConfig& config);
    void BuildArs(const CmConfig& config, bool bController, uint16_t* pwNextFrameId);
    void FreeArRings(ArEntry* pAr);
    void FreeToStack(void** pp);
    // Release: the released AR's submodules go to the next AR in line (first the running members of its
    // system-redundancy set, named by pSrSet, null for none).
    void ReturnSubmoduleOwnership(ArEntry* pAr, bool bFirstAr, bool bDeviceAccess, const uint8_t* pSrSet);
    // AR cycle: the device role's ApplicationReady duties of one AR.
    void RunDeviceReadyDuties(ArEntry* pAr);
    // The hardware variant's status words with the host, for the device's primary or assigned AR.
    void RunHardwareStatusExchange(ArEntry* pAr);
    // Alarms: the ERR of a broken alarm exchange, the end of the AR after it, the controller's saved plug
    // alarm, the ERR bookkeeping, the diagnosis word and the events of an AR set.
    void SendAlarmErr(ArEntry* pAr, const AlarmCrEntry* pReceived, uint16_t ackSeq, uint8_t code2, uint8_t* frame);
    void EndArAfterAlarmErr(ArEntry* pAr, uint8_t code2);
    bool SaveControllerPlugAlarm(const uint8_t* pdu, ArEntry* pAr, uint32_t bHigh);
    void NoteRtaErrSent(ArEntry* pAr, const PnioStatus& status);
    static void UpdateDiagnosisWord(SubmoduleEntry& s);
    void TakeEventFromArSet(ArEntry* pAr, const SubmoduleEvent& sent);
    // Control requests: builds the 32-byte control block (and a ModuleDiffBlock behind ApplicationReady).
    uint32_t BuildControlBlock(ArEntry* pAr, uint16_t blockType, uint16_t command, uint8_t* pOut, uint32_t cbOut);

    // PDev records shared by the read and write cases: the interface submodule of the real table, the
    // MRP blocks of one index and the MRP write cases.
    SubmoduleEntry* FindInterfaceEntry() const;
    // The station's interface submodule: the first its CM objects hold (the one its configuration bound).
    static SubmoduleEntry* FindStationInterfaceEntry(const CPnStation* station);
    bool IsInterfaceAddress(uint16_t slot, uint16_t subslot) const;
    void BuildMrpRecord(CBoundedWriter& w, uint16_t index, uint16_t port);
    uint32_t WriteMrpRecord(ArEntry* pAr, uint16_t index, uint16_t slot, uint16_t subslot, const uint8_t* pData,
                            uint32_t cbData);
};

// Failing or missing blocks of a Connect response.
constexpr uint32_t kConnectBadArBlock = 1;
constexpr uint32_t kConnectBadIocrBlock = 2;
constexpr uint32_t kConnectBadAlarmBlock = 3;
constexpr uint32_t kConnectBadModuleDiff = 4;
constexpr uint32_t kConnectMissingBlock = 5;
constexpr uint32_t kConnectBadCompactArBlock = 6;

// Whether an IOCR's FrameID (host order) lies in the range of its RT class (1-5).
bool PnFrameIdFitsRtClass(uint32_t rtClass, uint16_t frameId);

// RT class of an IOCR the controller requests (operating kind of the device station, FrameID host
// order) and the IOCRTagHeader it asks for.
uint8_t PnConnectRtClass(uint16_t operatingKind, uint16_t frameId, bool inputCr);
uint16_t PnConnectTagHeader(uint16_t operatingKind, bool inputCr);

// The ARBlockReq of a controller's Connect (station 0 as initiator); false when it does not fit.
bool PnWriteArBlockReq(CBoundedWriter& w, const ArEntry& ar, const CPnStation& station0, uint16_t arType,
                       uint32_t properties, bool advancedRsi);

// Outcomes of CPnCm::RunTemporaryAddressProbe.
constexpr uint32_t kProbeWaiting = 0;
constexpr uint32_t kProbeAgain = 1;
constexpr uint32_t kProbeGaveUp = 2;
constexpr uint32_t kProbeSetSent = 3;

// Whether a 16-byte UUID is all zero.
bool PnIsNilUuid(const uint8_t* pUuid);

inline int32_t ArEntry::TimerLeft() const
{
    return m_Timer.Left(m_pCm->m_qwCountdownClock);
}
inline void ArEntry::SetTimer(int32_t us)
{
    m_Timer.Set(m_pCm->m_qwCountdownClock, us);
}
inline int32_t ArEntry::ReconnectLeft() const
{
    return m_ReconnectTimer.Left(m_pCm->m_qwCountdownClock);
}
inline void ArEntry::SetReconnect(int32_t us)
{
    m_ReconnectTimer.Set(m_pCm->m_qwCountdownClock, us);
}
