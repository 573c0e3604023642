// One PROFINET station as the stack core manages it: its identity and IP suite, its CM objects, the
// acyclic transports that carry their traffic, its port submodules, the IO CR tables and the log book
// of RTA errors it sent. CPnStationServer (the object the component creates) adds the ZEM server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include "cm/PnArWorkField.h"
#include "cm/PnioStatus.h"
#include "component/PnStationIdentity.h"
#include "component/PnStationSnmpDefaults.h"
#include "component/PnStationTypes.h"
#include "component/PnStationUpcall.h"
#include "component/SpinLockRing.h"
#include "net/PnDcpController.h"
#include "net/PnDcpDevice.h"
#include "net/PnIrTables.h"
#include "net/PnSnmpBer.h"
#include "platform/HuxTypes.h"

class CPnStack;
class CPnCm;
class CPnRpcActivity;
class CPnRsiEndpoint;
class CPnRsiResponder;
class CPnPortSubmodule;
struct ArEntry;
struct IocrEntry;
struct PnPendingRecord;
struct TerminalPortEntry;

// Notification entries of a station (event codes waiting for 0xF842).
constexpr int32_t kStationNotifyCapacity = 25;
using CStationNotifyRing = CSpinLockRing<uint16_t, kStationNotifyCapacity>;

constexpr uint16_t kSortedIdCapacity = 32;
constexpr uint16_t kDiagnosisEntries = 25;
constexpr uint16_t kDiagnosisEntrySize = 48;
constexpr uint32_t kStationStatisticsSize = 1400;
// Handles of the RSI endpoints; the first responder of a station that serves an endpoint mapper.
constexpr uint16_t kRsiHandleBase = 4096;
constexpr uint16_t kRsiHandleEndpointMapper = 0x7FFF;
// UDP ports and UUIDs of the station's RPC activities.
constexpr uint16_t kRpcEpmServerPort = 34964;
constexpr uint16_t kRpcEpmClientPort = 1176;
constexpr uint8_t kRpcRoleEndpointMapper = 1;
constexpr uint8_t kRpcRoleCmServer = 2;
constexpr uint8_t kRpcRoleCmClient = 3;
constexpr uint8_t kRpcRoleImplicitRead = 4;
constexpr uint32_t kRpcKindClient = 0;
constexpr uint32_t kRpcKindServer = 1;
// SNMP manager state (m_byPortReadState) while a request waits for its answer, and when results are kept.
constexpr uint8_t kSnmpManagerWaiting = 10;
constexpr uint8_t kSnmpManagerResults = 12;
extern const uint8_t kUuidEpmInterface[16];
extern const uint8_t kUuidPnioDeviceInterface[16];
extern const uint8_t kUuidPnioControllerInterface[16];
extern const uint8_t kUuidNil[16];

// What the last PDIRData write gave the station: the last stored input and output frame, and the
// IR tables of ports 0 and 1 with their port submodule's subslot.
struct PnIrSummary {
    struct Frame {
        uint16_t wFrameId;  // wire
        uint32_t dwFrameSendOffset;
        uint16_t wDataLength;
        uint16_t wReductionRatio;
        uint16_t wPhase;
    } aFrames[2];  // input, output
    struct Port {
        uint16_t wSubslot;
        uint16_t nBeginEnd;
        uint16_t nPhases;
        PnPortBeginEnd aBeginEnd[kPnPortBeginEndMax];
        PnPortPhase aPhases[kPnPortBeginEndMax];
    } aPorts[2];
};

class CPnStation : public CPnStationUpcall {
public:
    CPnStation();
    // Placed so that the walks' fields (from m_bConfigured) start a cache line.
    static void* operator new(std::size_t cb);
    static void* operator new(std::size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    ~CPnStation() override;                                                                   // 0 (Teardown)

    // --- ZEM (the station server's slots enter here) ---
    virtual QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t length, const void* data);   // 10
    virtual QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t length);                      // 11
    virtual QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                     const void* data);                                      // 12
    virtual QvResult ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);                                      // 13
    virtual QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result); // 14
    virtual QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data);                                           // 15
    // Hands a ZEM response to the AR waiting for it. True when an AR took it (the message then belongs
    // to that AR's response ring); false leaves it with the caller.
    virtual bool RouteZemResponse(HuxHeader* pMsg);                                          // 16
    // Configuration image: 48-byte header, station part, device entries; cb is the written length.
    virtual QvResult Configure(const uint8_t* image, uint16_t cb, uint32_t limit);           // 17
    virtual QvResult CompareConfigImage(const uint8_t* image, uint32_t cb);                  // 18
    virtual QvResult Shutdown();                                                             // 19
    virtual void GetAssignmentStatus(uint32_t* pStatus, uint8_t* pDcpState);                 // 20
    virtual void SetSubmoduleStateByKey(uint16_t a, uint16_t b, uint16_t c, uint32_t d);     // 21
    virtual void ChangeSubmoduleStateByKey(uint16_t a, uint16_t b);                          // 22
    // Object-dictionary read; pData holds cbData bytes, *pcbData receives the value's length.
    virtual QvResult ReadIdentityObject(uint16_t index, uint8_t subindex, uint8_t* pData, uint32_t cbData,
                                        uint32_t* pcbData, uint8_t* pError, uint32_t writeFlag); // 23
    virtual void ClearArFlag(uint16_t arNumber);                                             // 24
    virtual CPnStation* Self() { return this; }                                              // 25

    // --- configuration ---
    // Station part (324 bytes), its device entries (cbEntries bytes up to the end of what was written)
    // and the header word. Failures set m_bConfigFailed; a short or inconsistent entry also sets
    // m_dwConfigError to 0x705 and changes nothing.
    void ApplyConfiguration(const uint8_t* part, const uint8_t* entries, uint32_t cbEntries, uint16_t headerWord);
    // The first FrameID of a station's CM objects: within RT class 1 and apart from every other
    // station's for any station count the range can hold.
    static uint16_t FirstFrameIdOf(uint32_t stationIndex, uint32_t stationCount);
    void SetSoftwareRevision(bool persist, uint32_t value);
    void InitSerialNumber(bool persist, uint32_t value);
    // Station 0: the stack's identity of the module hardware (I&M5, asset management).
    void FillModuleIdentity();
    void SelectDeviceIdentity(bool persist, uint32_t value);
    void BuildSystemDescription();
    void FillIdentityRecord(PnIdentityRecord* pRecord) const;
    void InsertSortedId(uint32_t* pHolder);
    // Takes a holder out of the sorted table; the entries behind it move up one place.
    void RemoveSortedId(const uint32_t* pHolder);
    void ResetDcpState();

    // --- lifecycle ---
    void ReleaseResources();
    void Teardown();

    // --- lookups ---
    CPnRpcActivity* FindRpcActivityByArUuid(const uint8_t* arUuid);
    CPnRpcActivity* FindRpcActivityByArUuidAndKind(const uint8_t* arUuid, uint32_t kind);
    CPnRpcActivity* FindRpcActivityByRole(uint8_t role);
    CPnRpcActivity* FindFreeRpcActivity(CPnCm* pCm, uint32_t kind);
    // pdu: the RPC header (host order) and what was received behind it; ports in host order.
    CPnRpcActivity* FindRpcActivityForFrame(const uint8_t* pdu, uint32_t cbReceived, uint16_t srcPort,
                                            uint16_t dstPort);
    CPnRsiEndpoint* FindRsiInitiatorByArUuid(const uint8_t* arUuid);
    CPnRsiResponder* FindRsiResponderByArUuid(const uint8_t* arUuid);
    CPnRsiEndpoint* FindIdleRsiInitiator();
    CPnRsiEndpoint* FindRsiInitiatorByPeer(const uint8_t* mac, uint8_t purpose);
    // frame: an RSI frame as the dispatch hands it over (untagged, RTA header in host order).
    CPnRsiEndpoint* FindRsiInitiatorForFrame(const uint8_t* frame, uint32_t length);
    CPnRsiResponder* FindRsiResponderForFrame(const uint8_t* frame, uint32_t length);
    ArEntry* FindArByAlarmRef(uint16_t localRef, uint16_t remoteRef);
    void EndRsiInitiatorCalls();
    uint16_t CollectProviderIocrs();
    // Event forwarding of the gateway device: the partner's diagnosis entries read while new events
    // wait, and their answer (invoke id 0x1254) turned into submodule events and acknowledged.
    void RequestPartnerEvents(CPnCm* pCm);
    void ImportPartnerEvents(const HuxAddr& source, uint32_t result, uint32_t length, const uint8_t* data);
    // Terminal port settings: a 40-byte record applied to an entry (null does nothing); the
    // terminal's 0xF604 write (0 or 0x705); the answer to a settings read (invoke id 0x1255xxxx);
    // and the settings of a plugged (read from the terminal) or pulled terminal (cleared).
    void ApplyTerminalPortSettings(TerminalPortEntry* pEntry, const uint8_t* pRecord);
    uint32_t WriteTerminalPortSettings(const HuxAddr& source, uint32_t indexOffset, uint32_t length,
                                       const uint8_t* data);
    void TakeTerminalPortSettings(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const uint8_t* data);
    void ApplyTerminalPlugOrPull(uint16_t key, bool plug);
    uint16_t CollectConsumerIocrs();
    uint32_t GetIpAddress() const;
    bool GetIpSuite(uint8_t* pSuite16) const;
    void GetMacAddress(uint8_t* pMac) const;
    bool IsOwnMac(const uint8_t* pMac) const;
    bool HasOperatingKind5To7() const { return m_nOperatingKind >= 5 && m_nOperatingKind <= 7; }
    bool IsController() const;
    bool IsSupervisor() const;

    // --- log book ---
    void LogRtaError(const ArEntry* pAr, const PnioStatus* pStatus, uint32_t detail);

    // --- connectionless RPC ---
    // Completes the IPv4 and UDP headers and the Ethernet part of an RPC frame (tagged layout, udpLength
    // bytes of UDP payload from offset 46, destination MAC, IP address and UDP port filled in) and sends
    // it on portIndex. Returns what the stack's SendFrame answered.
    uint32_t BuildRpcIpUdpHeader(uint8_t* frame, uint32_t udpLength, uint16_t portIndex);

    // --- event history ---
    // Writes one history record: NameOfStation, then the data and the text when they fit (either may be
    // null or empty). Alarm codes (2, 10) also queue a notification for 0xF842.
    void LogEvent(uint16_t code, uint8_t classByte, const void* data, uint32_t cbData, const char* text,
                  uint32_t cbText);
    // Time of an event in 100-ns units since 1601 (the stack clock when the station asks for it).
    uint64_t GetEventTime();
    // 0xF842 read: the oldest notified event as a 320-byte record; returns its length, 0 when none waits.
    uint32_t ReadNotifiedEvent(uint8_t* pOut320);

    // --- cycle step ---
    // The transport steps of one acyclic cycle: queued RPC calls, then the RSI endpoints.
    void RunTransportSteps();
    void DispatchQueuedRequests();
    void RunRsiConnections();
    void PublishStatusWord();
    // 1 for a null argument or without terminal services, else the service's result.
    QvResult PostArReport(ArEntry* pAr, IocrEntry* pIocr);
    void SendRsiErr(ArEntry* pAr, const PnioStatus& status);

    // --- ZEM services (index groups of the station) ---
    // Each Zem*Group answers one request; a non-zero return is the ZEM error the caller answers with.
    uint32_t ZemReadGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                          uint32_t length, bool* pAnswered);
    uint32_t ZemReadArGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length, bool* pAnswered);
    uint32_t ZemReadEventGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, bool* pAnswered);
    uint32_t ZemWriteGroup(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t length, const uint8_t* data, bool* pAnswered);
    uint32_t ZemWriteArGroup(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const uint8_t* data);
    uint32_t ZemWriteEventGroup(uint32_t indexGroup, uint32_t length, const uint8_t* data);
    uint32_t WriteIdentityText(uint32_t indexOffset, uint32_t length, const uint8_t* data);
    uint32_t WriteSnmpText(uint32_t indexOffset, uint32_t length, const uint8_t* data);
    uint32_t WriteModeWords(uint32_t indexOffset, uint32_t length, const uint8_t* data);
    uint32_t WriteFrameFilter(uint32_t length, const uint8_t* data);
    uint32_t WriteSyncDomain(uint32_t length, const uint8_t* data);
    uint32_t WriteCommunity(uint32_t indexOffset, uint32_t length, const uint8_t* data);
    uint32_t WriteDeviceAccessRequest(uint32_t length, const uint8_t* data);
    // 0xF830: the registry test value "TestNr <number>" under the station's key.
    uint32_t WriteRegistryTest(uint32_t number);
    QvResult WriteRegistryTestValue(const char* text, uint32_t length);
    // 0xF823: keeps the record request for AR arNumber; 0 held, else the ZEM error.
    uint32_t HoldRecordRequest(const HuxAddr& source, uint32_t invokeId, uint32_t indexOffset, uint32_t readLength,
                               uint16_t arNumber, const uint8_t* request, uint32_t cbRequest);
    // The record state of the AR behind the transport of a forwarded record (low half of the invoke
    // id), else of its CM object; null when no transport has that handle.
    PnPendingRecord* FindRecordWait(uint32_t invokeId, CPnCm** ppCm, void** ppTransport, uint8_t* pKind,
                                    ArEntry** ppAr = nullptr);
    // Confirmation of a record call forwarded to the host or the gateway tunnel (invoke key 0x1239): the
    // record state takes the result and is done; a gateway read takes the answer as its record.
    // bReadWrite: the read-write confirmation.
    // Answer of a gateway call of a CM object (keys 0x124E frame or CoE read-write, 0x124F CoE write or
    // read): taken only from the call's target while the call runs; it moves the call state on and
    // keeps the answer for the call record's read.
    void CompleteGatewayCall(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data);
    void CompleteRecordCall(uint32_t invokeId, uint32_t result, bool bReadWrite, uint32_t length = 0,
                            const void* data = nullptr);
    // Confirmation of a record read from the host (invoke key 0x1238): the answer joins the held response.
    void CompleteRecordRead(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // Confirmation of an EtherCAT object read (invoke keys 0x123F, 0x123E): the entry count, then the
    // object, whose data go behind the parked read's answer.
    void ContinueCoeRead(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                         const uint8_t* data);
    // Confirmation of own record 0x200F's CoE write (0x124B) or read (0x124C): the CM object whose
    // access runs keeps the result and a read's data as its call answer.
    void CompleteOwnCoeAccess(uint16_t key, uint32_t result, uint32_t length, const uint8_t* data);
    // Answers a reply built in a buffer from the stack's message allocator (0x70A without memory).
    void AnswerRead(const HuxAddr& source, uint32_t invokeId, uint32_t length, const void* data);
    // The device list of 0xF839: size without a buffer, else filled (never more than cbBuffer).
    uint32_t BuildDeviceList(uint8_t* pBuffer, uint32_t cbBuffer = 0);
    // The cycle time in microseconds (reduction × send-clock factor × 31,250 / 1,000).
    uint32_t GetCycleTimeUs() const;
    bool AnyArWithStatus() const;

    // --- persisted parameters ---
    // Writes a field's current value under its key (addresses 4 bytes, texts by string length).
    void PersistCurrentValue(uint16_t key, uint32_t handle = 0);
    // Applies one registry answer of a persisted key.
    void ApplyRegistryAnswer(uint16_t key, uint32_t result, uint32_t length, const uint8_t* data);
    // A persisted value that did not reach the registry: logged at error level and counted.
    void CountFailedStore(uint16_t key, uint32_t result);
    uint32_t FailedStores() const;
    // Hardware revision with its five-character text; 0 takes the default ("%5d").
    void SetHardwareRevision(uint16_t revision);
    // The SNMP sysLocation default of the stack's mode.
    const char* DefaultSysLocation() const;

    // --- the IO cycle's upkeep: cheap checks that let the walks pass a station by ---
    // RunNameAssignment's step once the assignment is complete, called directly (it needs no source MAC).
    void StepAssignmentComplete();
    // False when AssignmentWaitLeftUs is 0 for certain: the step is none of the waiting ones.
    bool MayWaitForAssignment() const
    {
        return m_byAssignmentState == kAssignmentStateWaitFirst || m_byAssignmentState == kAssignmentStateElsewhere ||
               m_byAssignmentState == kAssignmentStateWaitIdentify;
    }

    // --- members (declaration order of the station object) ---
    uint16_t m_nZemPort = 0;
    uint8_t m_IpSuite[16] = {};
    PnIdentityTexts m_Texts = {};
    // The DCP device ends with what the station walk reads of it every cycle, the DCP controller starts
    // with its two countdowns: both stand around the station's per-cycle fields, so the walk reads them
    // on the lines it reads anyway.
    CPnDcpDevice m_Dcp{this};
    // What the IO cycle's walks read of every station each period, between the DCP objects' own
    // per-cycle fields, on three lines (operator new puts m_bConfigured on a line start): the DCP
    // object's tick fields with the timers' and the status step's words and lists, then what every walk
    // reads, then the rest with the DCP controller's countdowns.
    int32_t m_nIpHelperTimer = 0;
    int32_t m_nSnmpCountdown = 0;  // µs
    uint32_t m_wStationStatus = 0;
    uint16_t m_wStationFlags = 0;
    uint16_t m_wStationFlags2 = 0;
    // The status walk's share of the consumer IOCRs (status bits set and cleared) and the AR work
    // generation it was taken under (0: none); kept while the generation stands.
    uint8_t m_byConsumerSet = 0;
    uint8_t m_byConsumerCleared = 0;
    uint64_t m_qwConsumerShareMark = 0;
    PnArWorkList<IocrEntry*> m_ppConsumerIocrs = nullptr;
    CPnRpcActivity** m_ppRpcActivities = nullptr;
    // Read by every IO cycle's walks: one line, away from the bulk of the object.
    uint32_t m_bConfigured = 0;
    uint8_t m_byDcpState = 0;
    uint8_t m_byAssignmentState = 0;
    uint8_t m_byPortReadState = 0;
    // Not 0 while a submodule event may wait in the queue of one of the station's ARs (those whose
    // m_pStation is this station): set by every queueing, cleared by the station walk
    // only once it found those queues empty. Atomic access; in the byte the words around left free.
    uint8_t m_bEventsQueued = 1;
    uint16_t m_wStateFlags = 0;  // run-time station flag word (kStationState*)
    // Not 0 while an RPC activity of the station's list may not be idle: set after every write that
    // may end an activity's idleness (CPnRpcActivity::NoteMaybeBusy, for its own station), cleared by
    // the station walk only once it found every activity of the list idle and of this station.
    uint8_t m_bRpcMaybeBusy = 1;
    // The station's IO data go through the image areas of EtherCAT-attached terminals (set by the run-up,
    // kPnTerminalImage*): its provider frames follow the terminal rules (net/PnProviderRules.h).
    uint8_t m_bTerminalImage = 0;
    uint16_t m_nOperatingKind = 0;  // read by every cycle's provider walk
    uint16_t m_wOperatingState = 0;  // read by every provider frame's problem check
    uint16_t m_wDeviceId = 0;       // read by a device's AR cycle for every AR
    uint16_t m_nProviderIocrs = 0;
    PnArWorkField<uint16_t> m_nConsumerIocrs = 0;
    uint16_t m_nRpcActivities = 0;
    uint16_t m_nRsiInitiators = 0;
    uint16_t m_nRsiResponders = 0;
    PnArWorkField<uint16_t> m_nCm = 0;
    uint16_t m_nSendPort = 0xFFFF;
    IocrEntry** m_ppProviderIocrs = nullptr;
    PnArWorkList<CPnCm*> m_ppCm = nullptr;
    CPnRsiEndpoint** m_ppRsiInitiators = nullptr;
    CPnRsiResponder** m_ppRsiResponders = nullptr;
    CPnStack* m_pStack = nullptr;
    // The held ZEM record request (0xF823) of the host, if any: the AR step of every running AR asks for it.
    PnArWorkField<uint8_t*> m_pHeldRecordRequest = nullptr;
    // The AR work generation under which the controller's station walk last found every CM object of
    // the list at rest (0: not); while it stands the walk passes the list by.
    uint64_t m_qwArRestGeneration = 0;
    // The status walk's common step: the station's status and flag words (read as one) as it left them.
    // While they stand and its consumer share is kept, the step would write nothing (PnStack_Status.cpp).
    uint64_t m_qwStatusRestWords = 0;
    uint8_t m_abMac[6] = {};       // a writer (as of m_IpSuite) calls the stack's StationAddressChanged
    uint16_t m_nIpHelperRetries = 0;  // read by every cycle's DCP step, beside its timer
    uint16_t m_nStationIndex = 0;
    uint16_t m_wStationFlags3 = 0;
    CPnDcpController m_DcpCtl{this};
    uint16_t m_wHardwareRevision = 0;
    uint32_t m_dwNameLockA = 0;
    uint32_t m_dwNameLockB = 0;
    uint16_t m_wConfiguredFlags2 = 0;  // m_wStationFlags2 as configured, before the bits always added
    uint32_t m_dwGatewayFlags = 0;  // 0x2 routed settings (own record 0x2006), 0x10 cleared by the host state
    // The one held ZEM request (0xF822 or 0xF823): requester, invoke id, read length.
    HuxAddr m_HeldRequester = {};
    uint32_t m_dwHeldInvokeId = 0;
    uint32_t m_dwHeldReadLength = 0;
    // DCP request block (held scan results and request data).
    uint16_t m_nDcpResults = 0;
    uint8_t* m_pDcpResults = nullptr;
    uint32_t m_dwDcpRequestWords = 0;
    uint16_t m_wDcpRequestCode = 0;
    uint16_t m_wDcpRequestState = 0;
    uint8_t m_byConfigCompare = 0;
    uint8_t m_byKind4Armed = 0;
    uint8_t m_byDcpReserved = 0;
    uint8_t m_byRunUpDone = 0;  // set by the stack's run-up
    uint16_t m_cbDcpRequestData = 0;
    uint8_t* m_pDcpRequestData = nullptr;
    uint8_t m_PendingIpSuite[16] = {};
    uint32_t m_dwSendClockFactor = 0;
    uint16_t m_wTimingA = 0;
    uint16_t m_wTimingB = 0;
    uint16_t m_wReduction = 0;
    uint16_t m_wTimingC = 0; // offsets 292 and 294, echoed by the controller's image
    uint16_t m_wTimingD = 0;
    uint16_t m_nConfiguredPorts = 0; // port count of the configuration
    uint16_t m_nPortSubmodules = 0;
    CPnPortSubmodule** m_ppPortSubmodules = nullptr;
    uint16_t m_wPortReadCode = 0;
    uint16_t m_wConfigWord = 0;
    uint16_t m_wNotifyFlags = 0;
    uint16_t m_nIpSuitePartsRead = 0;
    uint8_t m_abIpSuiteReadBack[12] = {};  // the parts read so far, checked as one suite
    uint16_t m_nIdentityPartsRead = 0;
    uint16_t m_nZemPortCopy = 0;
    PnIrSummary m_IrSummary = {};
    // The IRT plan's values of a device station (controller role): the times its output and input
    // frames have reached so far, the chain delay into it, the end of the cycle's IRT part, and the
    // line delays its ports receive with (chain side 1, then 2).
    struct PnIrtPlanValues {
        uint32_t dwOutputTime;
        uint32_t dwInputTime;
        uint32_t dwChainDelay;
        uint32_t dwEndTime;
        uint32_t adwLineDelay[2];
    } m_IrtPlan = {};
    // The station before this one on the IRT line (0 the controller), kNoChainPartner off the line.
    static constexpr uint16_t kNoChainPartner = 0xFFFF;
    uint16_t m_nChainPartner = kNoChainPartner;
    uint8_t m_abStatistics[kStationStatisticsSize] = {};
    // The station's mode word: the configuration word at offset 306, kept as the statistics region's
    // first word.
    uint16_t ModeWord() const { return uint16_t(m_abStatistics[0] | m_abStatistics[1] << 8); }
    // How the terminal image areas are laid out: kinds 3 and 4 keep each submodule's status byte behind
    // its data (the provider frame takes the IOPS from there). No configuration names a kind yet: 0.
    uint16_t m_wImageKind = 0;
    // The host's view of the station that may hold back the provider's problem indicator: the operating
    // state (m_wOperatingState above; 45: the host checks the station) and the host status record (u16
    // words at 2 and 4).
    uint8_t m_abHostStatus[8] = {};
    // Flag byte of the station's hardware image (kStationImage...).
    uint8_t m_byImageFlags = 0;
    // Station 0: a bit per port whose link is down (CPnPort::HandleLinkChange).
    uint32_t m_dwPortDownMask = 0;
    // The host-report option: completed reads and the AR life cycle are reported to the linked object.
    bool ReportsToHost() const { return m_wNotifyFlags != 0; }
    uint16_t m_wVendorId = 0;
    uint8_t m_byStationRole = 0;
    uint32_t m_bArpProbePending = 0;
    uint8_t m_nArpChanges = 0;
    uint8_t m_byConfirmProbes = 0;  // probes of an address just set, sent so far
    uint8_t m_abArpLastMac[6] = {};
    uint32_t m_nArpRequestsSent = 0;
    uint32_t m_nArpReplyChanges = 0;
    uint32_t m_bConfigFailed = 0;
    char m_szSnmpCommunityRO[kSnmpCommunitySize] = {};
    char m_szSnmpCommunityRW[kSnmpCommunitySize] = {};
    uint8_t* m_pPortReadBufferA = nullptr;
    uint8_t* m_pPortReadBufferB = nullptr;
    uint16_t m_nPortReadIndex = 0;
    uint32_t* m_apSortedIds[kSortedIdCapacity] = {};
    uint16_t m_nSortedIdCapacity = kSortedIdCapacity;
    uint8_t m_abDiagnosis[kDiagnosisEntries * kDiagnosisEntrySize] = {};
    uint8_t m_byDiagnosisWrite = 0;
    uint16_t m_nDiagnosisCount = 0;
    uint8_t m_PreviousIpSuite[16] = {};
    RtaErrorRecord m_aRtaErrors[kRtaErrorRingSize] = {};
    uint16_t m_nRtaErrorCount = 0;
    uint16_t m_nRtaErrorWrite = 0;
    uint16_t m_nFirstInstance = 0;
    uint32_t m_dwLimitWord = 0;
    uint32_t m_nDeferredInvokeId = 0;
    uint32_t m_dwConfigWordA = 0;
    uint32_t m_dwConfigWordB = 0;
    uint32_t m_dwAdapterFlags = 0;
    CStationNotifyRing* m_pNotifyFree = nullptr;
    CStationNotifyRing* m_pNotifyPending = nullptr;
    uint8_t m_abExtension[32] = {};
    uint32_t m_dwTerminalFramesSent = 0;
    uint32_t m_dwTerminalFramesConfirmed = 0;
    // The hardware variant's status exchange with the host (the device's AR cycle keeps them): status
    // bits (kTerminalStatus*), the linked object's value and the time word, in the host's byte order.
    uint16_t m_wTerminalStatus = 0;
    uint16_t m_wTerminalValue = 0;
    uint32_t m_dwTerminalTime = 0;
    // The configuration's FrameID counter, advanced by each CM object built.
    uint16_t m_wNextFrameId = 0;
    // 0x705 when the last configuration was refused for its length; 0 otherwise.
    uint32_t m_dwConfigError = 0;
    // DCP request of the controller's 0xF822: the second data word and the kind.
    uint16_t m_wDcpRequestWord2 = 0;
    uint16_t m_wDcpRequestKind = 0;
    // Index offset of the held 0xF823 record request.
    uint32_t m_dwHeldIndexOffset = 0;
    // Data words of the supervisor's 0xF828 / 0xF840 requests.
    uint32_t m_dwAccessWordA = 0;
    uint32_t m_dwAccessWordB = 0;
    // The transport (RPC activity or RSI initiator) whose AR the held 0xF823 request is for.
    const void* m_pHeldTransport = nullptr;
    // The five option byte pairs of the own connect variant's option block 0x06E2, and whether a block
    // stored them (the own-variant flag: ARData then reports them in an ARDataInfo block 0x06E2).
    uint8_t m_abCmOptionPairs[10] = {};
    uint8_t m_bCmOptionPairsStored = 0;
    // A configured station's CM, RPC and RSI lists lie in this one allocation, from a cache line's start
    // on (the walks read them every cycle); FreeLists gives it back. A list set from elsewhere keeps
    // its own allocation.
    uint8_t* m_pListBlock = nullptr;
    uint32_t m_cbListBlock = 0;

    // --- DCP, device side (the state and the work live in m_Dcp, net/PnDcpDevice.h) ---
    // A request addressed to this station's MAC (the requester lock applies): false when the lock refused it.
    bool HandleDcpRequest(const uint8_t* frame, uint32_t length, uint16_t port)
    {
        return m_Dcp.HandleRequest(frame, length, port);
    }
    void HandleDcpIdentifyRequest(const uint8_t* frame, uint32_t length, uint16_t port)
    {
        m_Dcp.HandleIdentifyRequest(frame, length, port);
    }
    void HandleDcpGetRequest(const uint8_t* frame, uint32_t length, uint16_t port)
    {
        m_Dcp.HandleGetRequest(frame, length, port);
    }
    void HandleDcpSetRequest(const uint8_t* frame, uint32_t length, uint16_t port)
    {
        m_Dcp.HandleSetRequest(frame, length, port);
    }
    void UpdateDcpNameMulticast() { m_Dcp.UpdateNameMulticast(); }
    uint8_t ServiceDcpPending() { return m_Dcp.ServicePending(); }

    // --- IP suite, NameOfStation and reset to factory ---
    // 1 valid, 0 invalid.
    static uint32_t IsValidNameOfStation(const char* text, uint32_t length);
    // suite: address, mask, gateway (12 bytes, network order). 1 applied, 0 refused.
    // Address, mask and gateway (network order) that a station may take: 1 valid, 0 invalid.
    static uint32_t IsValidIpSuite(const uint8_t* suite);
    uint32_t SetIpSuite(const uint8_t* suite, uint32_t persist, uint32_t prefixWord);
    // ARP probe of targetIp (network order) from mac; replies are noted while the probe is pending.
    void SendArpRequest(const uint8_t* mac, uint32_t targetIp);
    // 1 when the probe is pending and the reply was noted, else 0.
    uint32_t NoteArpReply(const uint8_t* senderMac);
    uint32_t RequestIpSuiteChange(const uint8_t* suite, uint32_t persist);
    // Low byte 0 set or unchanged, 3 invalid (or the registry write failed), 5 refused. code: last byte of
    // the PNIO status (CF 81 FD code) that ends the running ARs.
    uint32_t SetNameOfStation(const char* text, uint32_t length, uint32_t persist, uint8_t code);
    // Result of the IP-suite reset (1 on success).
    uint32_t ResetToFactory(uint32_t mode);
    // What follows a new address: the LLDP frames of the station's own ports announce it, and the port
    // submodules of other stations that name this station as peer take it as their peer's address.
    void PublishIpAddress();
    // A new name ends every AR with a status: RTA-ERR CF 81 FD code (and over RSI its RSI error), release.
    void EndArsForNewName(uint8_t code);
    // Port submodules of other stations that name this station as peer rebuild its identification.
    void RefreshPeerIdentification();
    // The identity texts (serial number, revisions) changed: the LLDP frames and peer records that
    // carry the identity record take it again.
    void RefreshLldpIdentity();

    // --- DCP, controller side (requests and the collected responses live in m_DcpCtl) ---
    void SendDcpGet(const uint8_t* sourceMac, uint32_t optionFlags) { m_DcpCtl.SendGet(sourceMac, optionFlags); }
    // targetMac null: multicast Identify.
    void SendDcpIdentify(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags,
                         uint16_t responseDelay)
    {
        m_DcpCtl.SendIdentify(sourceMac, targetMac, optionFlags, responseDelay);
    }
    // targetMac null: the station's own name or IP suite to the MAC it learnt.
    void SendDcpSet(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags, uint32_t permanent)
    {
        m_DcpCtl.SendSet(sourceMac, targetMac, optionFlags, permanent);
    }
    uint32_t HandleDcpIdentifyResponse(const uint8_t* frame, uint32_t length, uint16_t port)
    {
        return m_DcpCtl.HandleIdentifyResponse(frame, length, port);
    }
    uint32_t HandleDcpGetResponse(const uint8_t* frame, uint32_t length)
    {
        return m_DcpCtl.HandleGetResponse(frame, length);
    }
    uint32_t HandleDcpSetResponse(const uint8_t* frame, uint32_t length)
    {
        return m_DcpCtl.HandleSetResponse(frame, length);
    }
    // Station 0: one step of the ZEM request sequence (scan, name, IP, reset, Signal).
    void RunDcpRequest(const uint8_t* sourceMac);
    // Device station of a controller: one step of the name and IP assignment.
    void RunNameAssignment(const uint8_t* sourceMac);
    void ResetNameAssignment();
    // µs the assignment waits with nothing to do (its first delay, or Identify answers while none
    // came; INT32_MAX while another assigns the names); 0 in every other step.
    int32_t AssignmentWaitLeftUs() const;
    // The assignment is under way: its result code, not the IOCR status bits, is in the status word.
    bool IsAssigning() const
    {
        return m_byAssignmentState >= 2 && m_byAssignmentState != kAssignmentStateComplete &&
               m_byAssignmentState != 12 && m_byAssignmentState != 13;
    }
    // 1 when an alias round is possible (the topology cursor then stands on its port submodule).
    uint32_t FindNextAliasPort();
    // Port multicast addresses of the station's first AR from station index x factor.
    void SetPortMulticastAddresses(uint16_t factor);

    uint16_t m_nTopologyCursor = 0;
    uint16_t m_wMulticastFactor = 0;

    // --- SNMP agent (net/PnSnmpAgent.cpp) and manager (net/PnSnmpManager.cpp) ---
    // A request to UDP 161 (frame untagged, length counted from its start): 1 taken (answered, or
    // dropped and counted here), 0 dropped for the stack to count (agent off, bad community).
    uint32_t HandleSnmpRequest(const uint8_t* frame, uint32_t length, uint16_t port);
    // Writes the binding (answered OID and value) of one Get, or of one GetNext searched from the given
    // group on in ascending OID order; returns the bytes written. 0 for no value: *pException then says
    // why (noSuchObject, noSuchInstance, endOfMibView), or the binding does not fit (w failed).
    uint32_t HandleSnmpMib(uint32_t group, const snmp::Oid& requested, snmp::Oid* pAnswered, snmp::CBerWriter& w,
                           bool next, uint8_t* pException);
    // A write to the MIB: from the agent (Set) or the manager's store of a peer's answer. 0 or an SNMP
    // error status.
    uint32_t SetSnmpObject(uint32_t group, uint32_t leaf, const snmp::Tlv& value, uint32_t row, bool fromAgent,
                           uint32_t column);
    // Completes the IPv4 and UDP headers of an untagged SNMP frame (destination filled in) and sends it.
    uint32_t BuildSnmpIpUdpHeader(uint8_t* frame, uint32_t payloadLength, uint16_t port);
    // One step of the manager's query of a device station.
    void RunSnmpNeighbourQuery(const uint8_t* sourceMac, uint16_t port);
    uint32_t BuildSnmpRequest(uint8_t pduType, uint16_t port);
    // An answer from port 161 while the manager waits: 1 taken or dropped, 0 not for the manager.
    uint32_t HandleSnmpResponse(const uint8_t* frame, uint32_t length, uint16_t port);

    uint32_t m_adwSnmpCounters[28] = {};
    // Manager: the state is m_byPortReadState, the request code m_wPortReadCode, the port submodule
    // cursor m_nPortReadIndex, the OID list and its first form m_pPortReadBufferA and B.
    uint16_t m_wSnmpStep = 0;
    uint16_t m_wSnmpRequestId = 0;
    uint8_t m_nSnmpOids = 0;
    uint8_t m_abSnmpSkip[10] = {};  // ifEntry columns the device refused in this query
    uint8_t m_bSnmpAnswered = 0;
    uint8_t m_bSnmpRefused = 0;
    uint8_t m_bSnmpWalkEnded = 0;
    uint8_t m_bySnmpLastPdu = 0;
    uint32_t m_nSnmpIdMismatches = 0;
    uint32_t m_nSnmpForeignAnswers = 0;
    static constexpr uint32_t kSnmpOidEntries = 10;
    static constexpr uint32_t kSnmpOidEntrySize = 31;  // a length byte and up to 30 bytes of OID content

    // --- Topology: the line of IRT devices behind the controller ---
    // Position along the line (0: none; the controller's station 0 stands at the head). For the
    // station that follows this one: its index and the index of its port submodule facing this one.
    uint16_t m_nChainPosition = 0;
    uint16_t m_nNextStation = 0;
    uint16_t m_nNextPortSubmodule = 0;

private:
    uint32_t SendSnmpAnswer(uint8_t* answer, snmp::CBerWriter& w, uint32_t outer, uint32_t pduMark, uint32_t listMark,
                            uint16_t port);
    static uint8_t* SnmpOidEntry(uint8_t* list, uint32_t index);
    // A walk's first form (first) moved to the column its first answer lies in, when that is a later
    // column of the same entry.
    static void FollowServedColumn(uint8_t* first, const snmp::Oid& answered);
    bool SetSnmpOidList(const snmp::Oid* oids, uint32_t count);
    void FreeSnmpOidLists();
    uint32_t StoreSnmpAnswer(uint32_t group, uint32_t leaf, const snmp::Tlv& value, uint32_t row, uint32_t column);
    bool AllocListBlock(uint16_t cms, uint16_t activities, uint16_t initiators, uint16_t responders);
    bool BuildTransportsAndCms(const uint8_t* part, const uint8_t* entries, uint32_t cbEntries, uint16_t headerWord);
    void ApplyVersionDefaults();
    void DeriveSerialNumber(char* out, uint32_t cbOut);
    void ApplyStationZeroTexts();
    void RequestPersistedParameters();
    void FreeLists();
};

class CPnStationEx : public CPnStation {
public:
    ~CPnStationEx() override = default;
};
