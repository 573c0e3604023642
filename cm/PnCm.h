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

// Transport kinds of the CM services.
constexpr uint8_t kCmTransportRpc = 0;
constexpr uint8_t kCmTransportRsi = 1;

// Response buffers of the transports and the offset of the record data in them.
constexpr uint32_t kCmRpcResponseBuffer = 62430;
constexpr uint32_t kCmRsiResponseBuffer = 64500;
constexpr uint32_t kCmRecordHeaderSize = 64;

// Station DeviceID whose device entries carry a record route (the gateway device).
constexpr uint16_t kCmRecordRouteDeviceId = 0x002D;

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
    static bool IsArRunning(const ArEntry* pAr);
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

    // Calls of the AR life cycle, filled in by the CM responder and controller work.
    void RunArCycle();
    void ReleaseAr(ArEntry* pAr);
    uint32_t SendRtaErrPdu(ArEntry* pAr, const PnioStatus& status);

    // Transport hand-overs of the station's cycle step (transport kind 0 RPC activity, 1 RSI endpoint).
    // The responder and requester are not built yet: nothing is pending and calls are not taken.
    uint32_t SendPendingResponses(void* pTransport, uint8_t transportKind);
    void HandleCmRequest(uint16_t operation, uint8_t* pRequest, void* pTransport, uint32_t length,
                         uint8_t transportKind);
    void HandleCmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length,
                          uint8_t transportKind);
    void HandleStartupReadResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length);
    void HandleEpmResponse(uint16_t operation, uint8_t* pResponse, void* pTransport, uint32_t length);

    CPnStation* m_pStation = nullptr;
    CPnStack* m_pStack = nullptr;
    uint16_t m_wServerUdpPort = 0;
    uint16_t m_wClientUdpPort = 0;
    ArEntry* m_pArs = nullptr;
    uint16_t m_nArCount = 0;
    uint16_t m_nApiCount = 1;
    // Controller start-up (device start-up state machine) and device-access state.
    uint16_t m_nStartupState = 0;
    int32_t m_nStartupTimer = 0;
    uint16_t m_nStartupRetries = 0;
    uint8_t* m_pStartupBuffer = nullptr;  // stack allocator
    uint16_t m_nDeviceAccessState = 0;
    int32_t m_nDeviceAccessTimer = 0;
    uint16_t m_nSubmoduleCount = 0;
    SubmoduleEntry* m_pSubmodules = nullptr;
    uint16_t m_nSlotCount = 0;
    uint16_t m_wInstance = 0;
    uint16_t* m_pSlots = nullptr;
    uint32_t m_adwApis[10] = {};
    uint8_t m_abRecordBuffer1[1024] = {};
    uint8_t m_abRecordBuffer2[1024] = {};
    uint32_t m_dwCmFlags = 0;
    // The two meanings of the former CM flag 0x8: the hardware-mode adoption changed terminal lengths
    // (rematch), and the IO-data activation owes the host a notice.
    bool m_bRematchRequested = false;
    bool m_bHostNoticePending = false;
    uint32_t m_dwArCycleFlags = 0;
    uint32_t m_dwEpmHandle = 0;
    uint8_t m_abEpmHandle[16] = {};
    uint16_t m_nPulledCount = 0;
    uint16_t m_wOutputBehaviour = 0;
    uint16_t m_nHostRecordState = 0;
    uint16_t m_wHostRecordLength = 0;
    uint8_t m_abHostRecordData[256] = {};
    uint8_t* m_pStoredConnect = nullptr;  // stack allocator
    uint16_t m_wStoredConnectLength = 0;
    uint32_t m_nDataHoldTimer = 0;
    ProfiEnergyMode m_aProfiEnergyModes[2] = {};
    uint16_t m_nProfiEnergyModes = 0;
    uint16_t m_nPdevPortCount = 0;
    PdevPortEntry* m_pPdevPorts = nullptr;
    HuxAddr m_RecordRoute = {};
    PnPendingRecord m_PendingHostRecord = {};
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

private:
    void BuildSubmodules(const CmConfig& config, bool bController);
    void BindPortSubmodule(SubmoduleEntry* pEntry, bool bController, uint16_t* pnNextPort);
    void BuildPdevPorts(const CmConfig& config);
    void BuildArs(const CmConfig& config, bool bController, uint16_t* pwNextFrameId);
    void FreeArRings(ArEntry* pAr);
    void FreeToStack(void** pp);
};

// Whether a 16-byte UUID is all zero.
bool PnIsNilUuid(const uint8_t* pUuid);
