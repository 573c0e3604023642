// The PROFINET component the runtime creates: common part of the controller and device roles.
// It is a ZEM server on the router, the host of its stack core, the owner of the stations and the
// adapter-port list, and it implements the interfaces the runtime and other components reach it by.
#pragma once
#include <atomic>
#include <cstdint>
#include "component/PnParameterFile.h"
#include "component/PnParameterImage.h"
#include "component/PnPhyWrites.h"
#include "component/PnStack.h"
#include "component/PnStationServer.h"
#include "component/QvPnComponent_HostRefs.h"
#include "component/QvPnComponent_StackHost.h"
#include "component/QvPnComponent_Statistics.h"
#include "framework/HostRegistration.h"
#include "framework/ZemServerComponent.h"
#include "net/PnAdapterPortOwner.h"
#include "platform/ComponentObject.h"
#include "platform/CycleCallback.h"
#include "platform/CycleCallbackRegistry.h"
#include "platform/CycleGate.h"
#include "platform/DataArea.h"
#include "platform/IdEnumerator.h"
#include "platform/IoCycleCallback.h"
#include "platform/IoDeviceInfo.h"
#include "platform/IoSystem.h"
#include "platform/LinkedObject.h"
#include "platform/LinkedService.h"
#include "platform/ObjectServer.h"
#include "platform/PnLinkedObjectHost.h"
#include "platform/PnStationAccess.h"
#include "platform/PnTerminalFrameService.h"
#include "platform/PnTerminalFrameSink.h"
#include "platform/PnTerminalNameService.h"
#include "platform/PnTerminalNameSink.h"
#include "platform/PnTypeIdProvider.h"
#include "platform/RealTimeSystem.h"
#include "platform/ResultCodes.h"
#include "platform/SyncClock.h"

// Parameter ids of IComponentObject::SetParameter / GetParameter.
namespace pnparam {
constexpr uint32_t kIoDeviceNumber = 0x03000004;
constexpr uint32_t kInitImage = 0x03000032;
constexpr uint32_t kGatedIoObject = 0x03000033;
constexpr uint32_t kDeviceContext = 0x03008005;
constexpr uint32_t kHostObjects = 0x03031001;
constexpr uint32_t kRoleRecordA = 0x03031002;
constexpr uint32_t kRoleRecordB = 0x03031003;
constexpr uint32_t kLinkedObject = 0x03031004;
constexpr uint32_t kProcessImage = 0x03031005;
constexpr uint32_t kInitFlags = 0x03031006;
constexpr uint32_t kSyncClock = 0x03031007;
constexpr uint32_t kHardwareAreas = 0x03031008;
constexpr uint32_t kLinkedServices = 0x03031009;
constexpr uint32_t kTerminalServices = 0x0303900A;
constexpr uint32_t kMrpDomains = 0x0303900B;
constexpr uint32_t kIoObjects = 0x0303900C;
}  // namespace pnparam

// Index groups the component serves itself.
constexpr uint32_t kZemGroupStatistics = 0xFA80;
constexpr uint32_t kZemGroupStationConfig = 0xF800;

// Adapter ports: the host-object parameter carries adapter ids for ports 0 and 1 only.
constexpr uint16_t kMaxAdapterPorts = 2;
constexpr uint32_t kMaxIoObjects = 64;
// Role records: the stack keeps the first 92 bytes; the controller reads its own station part up to 464.
constexpr uint32_t kDeviceRoleRecordMin = 92;
constexpr uint32_t kControllerRoleRecordMin = 464;

// The interfaces called in every period (the stack's host, the cycle hooks) come last: their
// interface pointers lie beside the fields the hooks read first, on the same cache line (operator new
// places them there and counts the nine interfaces before them).
class CQvPnComponent : public CZemServerComponent,
                       public IComponentObject,
                       public IPnStationAccess,
                       public IIoDeviceInfo,
                       public IPnTypeIdProvider,
                       public IPnLinkedObjectHost,
                       public IIdEnumerator,
                       public CPnStationServerHost,
                       public CPnAdapterPortOwner,
                       public CPnParameterFileHost,
                       public CQvPnStackHost,
                       public ICycleCallback,
                       public IIoCycleCallback {
public:
    CQvPnComponent();
    ~CQvPnComponent() override;
    // Every component starts where the hooks' interface pointers begin a cache line, whatever the heap
    // gives: their line then also holds the fields the hooks read first.
    static void* operator new(std::size_t cb);
    static void* operator new(std::size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    CQvPnComponent(const CQvPnComponent&) = delete;
    CQvPnComponent& operator=(const CQvPnComponent&) = delete;

    // 1 device, 2 controller.
    uint32_t GetRole() override = 0;
    // Destroys the object through its deleting destructor.
    void DeleteThis() { delete this; }

    // --- IQvUnknown (every interface of the object) ---
    uint32_t AddRef() override;
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override;

    // --- IComponentObject ---
    QvResult GetObjectId(uint32_t* pObjectId) override;
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override;
    QvResult SetObjectId(uint32_t objectId) override;
    QvResult SetObjectName(const char* pName) override;
    QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) override;
    QvResult GetObjectState(int32_t* pState) override;
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;
    QvResult GetSecondaryId(uint32_t* pId) override;
    QvResult SetSecondaryId(uint32_t id) override;

    // --- ICycleCallback / IIoCycleCallback ---
    QvResult CycleUpdate(uintptr_t a, uintptr_t b, uintptr_t context) override;
    QvResult InputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value, uintptr_t context) override;
    QvResult OutputUpdate(ITaskCycleInfo* pCaller, IQvUnknown* pSource, uintptr_t value, uintptr_t context) override;

    // --- IPnStationAccess ---
    QvResult SetControllerConfig(const void* pConfig, uint32_t a, uint32_t b) override;
    QvResult CompareControllerConfig(const void* pConfig, uint32_t b, uint32_t c) override;
    QvResult SetDeviceConfig(const void* pConfig, uint32_t a, uint32_t b) override;
    QvResult CompareDeviceConfig(const void* pConfig, uint32_t b, uint32_t c) override;
    QvResult WriteMrpDomainTable(const void* pRecords, uint32_t count) override;
    QvResult ReadMrpDomainTable(const void* pRecords, uint32_t count) override;
    QvResult AcquirePortSendBuffers() override;
    QvResult CompleteStartUp() override;
    QvResult ConfigureFreeStation(const void* pConfig, uint32_t cb, uint32_t c) override;
    QvResult CompareStationConfigImage(const void* pImage, uint32_t cb, uint32_t station) override;
    QvResult GetStationAssignmentStatus(uint32_t* pStatus, uint32_t station, uint8_t* pDcpState) override;
    QvResult ChangeStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b) override;
    QvResult SetStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    QvResult ShutdownStation(uint32_t station) override;
    QvResult AllocateStations(uint32_t n, uint32_t options) override;
    QvResult ReadStationIdentityObject(uint32_t index, uint32_t subindex, void* pData, uint8_t* pStatus,
                                       uint32_t cbData) override;
    QvResult SetStackWordA(uint32_t value) override;
    QvResult SetStackWordB(uint32_t value) override;
    QvResult SetStackWordC(uint32_t value) override;
    QvResult ForwardStackRequest(uint32_t code, void* pData, uint32_t cb, uint32_t arg) override;

    // --- IIoDeviceInfo, IPnTypeIdProvider, IIdEnumerator, IPnLinkedObjectHost ---
    QvResult GetIoDeviceNumber(uint16_t* pNumber) override;
    QvResult GetDeviceContext(const void** ppData, uint32_t* pcb) override;
    QvResult GetTypeId(QvGuid* pTypeId) override;
    QvResult NextId(int32_t* pPosition, uint32_t* pId) override;
    QvResult SetLinkedInterface(IQvUnknown* pInterface, uint32_t value) override;
    QvResult GetProcessImageAreas(uint32_t* pSize0, void** ppArea1, uint32_t* pSize1, void** ppArea0) override;
    QvResult ClearStationArFlag(uint32_t station, uint16_t value) override;

    // --- ZEM server: indications and confirmations ---
    QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length, const void* data) override;
    QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        uint32_t length) override;
    QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override;
    QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result) override;
    QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;
    // Responses reach the ZEM layer of the server (and the stack through its host slots).
    QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result) override;
    QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;

    // --- time and log slots ---
    QvResult GetCurrentTime(uint64_t* pTime) override;
    uint64_t GetLogTimeStamp() override;
    const char* GetLogSourceName() override;
    void GetOwnHuxAddress(HuxAddr* pAddr) override;

    // --- router port part ---
    uint32_t SendMessage(HuxHeader* pMsg) override;
    void FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target, uint32_t invokeId,
                    uint32_t error, uint16_t stateFlags) override;
    void FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxNetId& targetNetId,
                         uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags) override;
    HuxNetId* GetCompanionNetId() override;
    void OnMessage(HuxHeader* pMsg) override;

    // --- primary operations of the component ---
    uint32_t ObjectId() const { return m_dwObjectId; }
    const char* ObjectName() const { return m_pszName; }
    // Role configuration (the record is the stored copy of what the runtime gave).
    virtual QvResult ConfigureRole(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update);
    // The component's ZEM address record (net id and port), rebuilt from the port when its net id is unset.
    const HuxAddr& GetCompanionAddress();

    // --- station server host ---
    IMessageRouter* GetStationRouter() override { return GetRouter(); }
    void GetZemAddress(HuxAddr* pAddr) override { *pAddr = GetCompanionAddress(); }

    // --- parameter file (device role) ---
    // Primary slot 216: writes or reads the file's contents (a load applies only a complete, valid file).
    virtual uint32_t SerializeParameters(CFileArchive& archive, bool store) override;
    QvResult RequestParameterSave() override;
    CPnParameterFile* ParameterFile() { return m_pParameterFile; }
    uint32_t SendFileRequest(uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                             uint32_t writeLength, const void* data) override;
    QvResult QueryHostFileStream(IFileStream** ppStream) override;
    bool IsHardwareVariant() override { return m_Stack.IsHardwareVariant(); }
    uint32_t GetTickCountMs() override { return m_Stack.GetTickCountMs(); }
    void ParameterSaveFailed(const char* step, uint32_t code) override;

    // --- stack host (CPnStackHost) ---
    IObjectServer* GetObjectServer() override { return m_pObjectServer; }
    IComponentObject* GetInfoObject() override { return m_InfoObject.p; }
    uint32_t GetIoObjectCount() override { return m_nIoObjectCount; }
    IComponentObject* GetIoObject(uint32_t index) override;
    uint32_t GetAdapterPortCount() override { return m_nAdapterPortCount; }
    CPnPort* GetAdapterPort(uint32_t port) override;
    uint32_t GetStationCount() override { return m_nStationCount; }
    void SetStationCount(uint32_t count) override;
    uint32_t GetStationCapacity() override { return m_nStationCapacity; }
    CPnStation* GetStationEntry(uint32_t index) override;
    uint32_t GetStationTableGeneration() override { return m_dwStationTableGeneration.load(std::memory_order_acquire); }
    // Primary slot 219: whether the stack may use adapter port n now (not while a PHY access holds it).
    uint32_t IsPortAvailable(uint32_t port) override;
    // Host objects fetched during the object-state transitions, as the stack reaches them.
    bool HasLinkedService() override { return m_LinkedService.p != nullptr; }
    bool HasTerminalFrameService() override { return m_TerminalFrameService.p != nullptr; }
    bool HasTerminalNameService() override { return m_TerminalNameService.p != nullptr; }
    bool HasLinkedObject() override { return m_LinkedObject.p != nullptr; }
    bool HasLinkedCallback() override { return m_pLinkedCallback != nullptr; }
    bool IsStandaloneHardware() override { return m_pLedArea && !m_LinkedObject.dwObjectId; }
    // The LED control words (selectors 32, 8, 256, 64) and the status word of the address switch.
    void SetPortLedControl(uint32_t selector, uint32_t value) override;
    void GetLedStatusWord(uint16_t* pWord) override;
    QvResult MapIoArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea) override;
    QvResult UnmapIoArea(void* pArea) override;
    QvResult GetIoAreaSize(uint32_t area, uint32_t* pSize) override;
    QvResult MapImageArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea) override;
    QvResult UnmapImageArea(void* pArea) override;
    QvResult GetImageAreaSize(uint32_t area, uint32_t* pSize) override;
    QvResult CallbackRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag) override;
    QvResult CallbackOp4(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data,
                         uint32_t terminalWord, uint32_t arIndex) override;
    QvResult LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag) override;
    QvResult LinkedOp13(uint32_t* pSlotCount) override;
    QvResult LinkedOp11(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent) override;
    QvResult LinkedOp9(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flag) override;
    QvResult LinkedOp8(uint32_t slot, uint32_t inputLength, uint32_t outputLength) override;
    QvResult LinkedOp18(uint32_t* pCycleTime) override;
    QvResult LinkedOp14(uint64_t* pStartTime) override;
    QvResult LinkedOp16(uint64_t* pTimeNs) override;
    QvResult LinkedOp6(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset) override;
    QvResult LinkedOp5(uint32_t arg, void* buffer, uint32_t length) override;
    QvResult WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                    uint32_t length, uint32_t access) override;
    QvResult LinkedOp10(uint32_t slot, uint32_t value) override;
    QvResult LinkedOp12(uint32_t slot, void* buffer, uint32_t length) override;
    QvResult LinkedServiceOp4(uint32_t arg, void* buffer, uint32_t length) override;
    QvResult LinkedServiceOp3(uint32_t arg, void* buffer, uint32_t length) override;
    QvResult SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority,
                               uint32_t flag) override;
    QvResult TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port, uint32_t flag) override;
    QvResult TerminalNameOp8(void* buffer, uint32_t length, uint32_t write, uint32_t code, uint32_t port, uint32_t arg,
                             uint32_t flag) override;
    QvResult TerminalNameOp5(void* buffer, uint32_t length, uint32_t kind, uint32_t port) override;
    QvResult SyncClockOp32() override;

    // --- adapter-port owner (CPnAdapterPortOwner) ---
    CPnStack* GetPortStack() override { return &m_Stack; }
    CPnAdapterPort* GetAdapterPortObject(uint32_t index) override
    {
        return index < kMaxAdapterPorts ? m_apAdapterPorts[index] : nullptr;
    }
    int32_t GetOwnerState() override { return m_nObjectState; }
    ISyncClock* GetSyncClock() override { return m_SyncClock.p; }
    uint8_t* GetTimerArea() override { return m_pTimerArea; }
    bool HasMiiRecord() override { return m_pMiiRecord != nullptr; }
    bool IsPhyOperationRunning() override { return m_wPhyState != 0; }
    void StartPhyOperation(uint8_t operation, uint16_t port) override;
    // Primary slots of the PHY management.
    QvResult ApplyPortMauTypes(uint32_t force) override;
    QvResult AccessAdapterBlock(uint32_t write) override;
    QvResult AccessAdapterTimingBlock(uint32_t write) override;
    void RunPhyAccess();
    bool SetPortSpeed(uint32_t port, uint32_t speedCode);
    void PreparePhyWrites(uint32_t port);
    void StartPhyPort();
    void NextPhyOperation();
    bool PhyBusy();
    void GiveUpPhyAccess(const char* why);
    void IssuePhyAccess(uint8_t command, uint8_t reg, uint16_t data);
    bool PhyAnswerMatches(uint8_t reg);
    // The host's queued PHY access (register read or write, speed settings of every port).
    PnPhyRequest* GetPhyRequest() override { return m_pMiiRecord ? &m_PhyRequest : nullptr; }
    void StartPhyStateMachine() override { TakePhyRequest(); }
    void TakePhyRequest();
    void FinishPhyRequest();

    // Send-clock synchronisation of a port's planned send time with the runtime's time base, once per
    // IO cycle of a started port (primary slot 221).
    void UpdateTimeBaseDrift(uint32_t port);
    // Programs adapter port `port`'s IR frame table in the device image area from its IR block (as the
    // parameter file keeps it); every write stays inside the area and the port's table. Answers the
    // number of table entries written.
    static uint32_t ProgramIrFrameTable(uint8_t* area, uint32_t cbArea, uint32_t port, const uint8_t* ir, uint32_t cbIr,
                                        uint16_t sendClockFactor);

    // Station table access for the stack and tests.
    CPnStationServer* StationAt(uint32_t index) const
    {
        return (m_ppStations && index < m_nStationCapacity) ? m_ppStations[index] : nullptr;
    }
    CPnStackEx& Stack() { return m_Stack; }
    const CQvPnStatistics& Statistics() const { return m_Statistics; }
    uint32_t AdapterId(uint32_t port) const { return port < m_nAdapterPortCount ? m_adwAdapterIds[port] : 0; }
    int32_t ObjectState() const { return m_nObjectState; }

protected:
    friend class CQvPnComponentTestAccess;

    // Role parts of ConfigureRole, run after the common part.
    virtual QvResult ConfigureRoleCommon(const uint8_t* pRecord, uint32_t cbRecord, uint32_t update);

    // Host allocation of messages for the stack (router port part).
    void* HostAllocMessage(uint32_t size) override;
    void HostFreeMessage(void* pMsg) override;

    // Parameters.
    QvResult SetHostObjects(const uint8_t* pData, uint32_t cb);
    QvResult SetRoleRecord(const uint8_t* pData, uint32_t cb);
    QvResult SetInitFlags(const uint8_t* pData, uint32_t cb);
    QvResult SetIoObjects(const uint8_t* pData, uint32_t cb);
    bool ReplaceCopy(uint8_t*& pCopy, uint32_t& cbCopy, const void* pData, uint32_t cb);
    bool IsConfigurable() const { return m_nObjectState < QV_STATE_SAFEOP; }
    uint32_t MinRoleRecordSize() { return GetRole() == 2 ? kControllerRoleRecordMin : kDeviceRoleRecordMin; }

    // Object-state steps (primary slots 236-241) and their parts.
    virtual QvResult InitToPreOp(IObjectServer* pServer, const void* pInitParams);
    virtual QvResult PreOpToSafeOp();
    virtual QvResult SafeOpToOp();
    virtual QvResult OpToSafeOp();
    virtual QvResult SafeOpToPreOp();
    virtual QvResult PreOpToInit();
    QvResult ApplyInitialParameters(const void* pList);
    // Fetches an interface of a host object into a reference, releasing what it held first.
    template <class T>
    QvResult FetchHostRef(CHostRef<T>& ref, const QvGuid& iid)
    {
        ref.Release();
        if (!m_pObjectServer) return qv::E_POINTER;
        void* p = nullptr;
        QvResult r = m_pObjectServer->GetObjectInterface(ref.dwObjectId, iid, &p);
        if (QvFailed(r) || !p) {
            if (p) static_cast<IQvUnknown*>(p)->Release();
            return QvFailed(r) ? r : qv::E_NOINTERFACE;
        }
        ref.p = static_cast<T*>(p);
        return r;
    }
    QvResult BindIoSystem();
    void BindAdapterPort0(CPnAdapterPort* port, QvResult* pResult);
    void ReleasePreOpBindings();
    void ReleaseIoDeviceNumber();
    QvResult AttachReceivers();
    void DetachReceivers();
    QvResult RegisterCycleCallbacks(bool io);
    QvResult UnregisterCycleCallbacks();
    QvResult BindProcessImage();
    QvResult BindGatedIoObject();
    QvResult BindLinkedObject();
    QvResult BindTerminalServices();
    QvResult BindIoObjects();
    QvResult BindSyncClock();
    void ReleaseSyncClock(bool stop);
    QvResult MapHardwareAreas();
    void UnmapHardwareAreas(bool stopTimer);
    void UnmapProcessImage();
    void ReleaseTerminalServices();
    void ReleaseOpReferences();
    void SetPortLedsOff();
    // Per-port pointers into the device image area and the port's IR frame table.
    void BindDeviceImagePorts();
    void ClearDeviceImagePointers();
    // Maps area 0 of a hardware-area object: its size is queried unless given (fixedSize).
    uint8_t* MapAreaObject(CHostRef<IDataArea>& ref, uint32_t* pSize, uint32_t fixedSize = 0);
    void UnmapAreaObject(CHostRef<IDataArea>& ref, uint8_t*& pArea, uint32_t& cbArea);
    // The device-role parameter file at PreOp -> SafeOp: true when it was loaded.
    bool LoadParameterFile();
    // Link slots of the PHY management that the transitions call.
    void QueryAdapterLinkParameter();
    void ReadPortLinkCapabilities();
    void DetectPhyTypes();
    bool ReadPortRegisters(uint32_t id, uint16_t* values, QvResult* pResult);
    // The PHY kind whose vendor registers the speed writes also program.
    static bool ClassifyPhy(uint16_t identifier2, uint16_t identifier3);
    static constexpr uint16_t kSupportedPhyId2 = 0x600D;
    static constexpr uint16_t kSupportedPhyId3 = 0x84A0;
    static constexpr uint16_t kDefaultAdvertisedCap = 0x6C03;
    void LogStateStep(uint32_t level, const char* format, ...);

    // Per-cycle work of the cyclic entries.
    static constexpr uint32_t kCycleEventTick = 1;  // the event CycleUpdate passes
    // Primary slot 217: the role's supervision around the stack's acyclic cycle.
    virtual QvResult PerCycleSupervision(uint32_t event, uint32_t value, uintptr_t context);
    bool IsStartUpPending();
    void SuperviseIoTask();
    void ReadSyncState();
    void StepAdapterPorts();
    // Gated IO hooks run only in the task cycles of every m_wIoDivisor-th millisecond.
    bool IsIoCycleSkipped(ITaskCycleInfo* pCaller);
    void ApplyCycleTimeChange(ITaskCycleInfo* pCaller);
    void TakeLostPeriods(ITaskCycleInfo* pCaller);
    void StartTimedSends();

    // Stations and adapter ports.
    void DeleteStations();
    void DeleteAdapterPorts();
    // A new station server with index and stack set; null without memory.
    CPnStationServer* NewStation(uint32_t index);
    // Builds the station's IocrEntry tables for t entries; false without memory.
    bool BuildIocrTables(CPnStationServer* pStation, uint32_t t);
    CPnStationServer* StationForPort(uint16_t port) const;

    // ZEM handlers of the component's own index groups.
    QvResult WriteStatistics(uint32_t indexOffset, uint32_t length, const void* data);
    void ReadStatistics(const HuxAddr& source, uint32_t invokeId, uint32_t indexOffset, uint32_t length);
    QvResult WriteStationConfig(const uint8_t* data, uint32_t length);
    void RequestPersistedParameters(CPnStationServer* pStation);
    void ReplyHuxError(HuxHeader* pMsg, uint32_t error);

    // Parameter file: its contents taken from the stack, the ports and the component, and given back.
    void CaptureParameters(pnfile::Image& image);
    void ApplyParameters(const pnfile::Image& image);
    // What the cycle hooks read every period, together on few cache lines, the first of them right
    // behind the interface pointers of the hooks.
    int32_t m_nObjectState = QV_STATE_INIT;
    bool m_bIoModeGated = false;
    // Per-cycle supervision: IO-cycle divisor of the gated hooks.
    bool m_bIoTicksKnown = false;
    uint16_t m_wIoDivisor = 4;
    // Asked by the provider walk and the port statistics every cycle.
    CHostRef<IPnTerminalFrameService> m_TerminalFrameService;
    // The IO task's tick count at the last IO cycle run in Op (valid while m_bIoTicksKnown).
    uint64_t m_qwLastIoTicks = 0;
    CPnParameterFile* m_pParameterFile = nullptr;
    // The next line: what all three hooks and the stack's calls to its host read.
    uint16_t m_nAdapterPortCount = 0;
    // Station table (its entries behind the PHY request).
    uint16_t m_nStationCount = 0;
    // Stepped after every change of the table's entries or count (never 0); the IO task keeps its
    // station snapshot while it stays the same.
    std::atomic<uint32_t> m_dwStationTableGeneration{1};
    CPnAdapterPort* m_apAdapterPorts[kMaxAdapterPorts] = {};
    uint8_t* m_pLedArea = nullptr;
    CHostRef<IPnLinkedObject> m_LinkedObject;
    CHostRef<IIoCycleCallback> m_LinkedIoObject;
    // The next line: what only the cycle task's supervision reads, the pending mark of the PHY request
    // (its first byte) at its end.
    // PHY operation pending (0 none); its port and state machine lie with the PHY lists below.
    uint16_t m_wPhyState = 0;
    bool m_bPhyRequestRunning = false;
    // The IO-task watchdog's tick count and stall start.
    uint32_t m_dwLastTickCount = 0;
    uint64_t m_qwStallStart = 0;
    IIoCycleCallback* m_pGatedIoCallback = nullptr;  // by query from the gated IO object
    CHostRef<IRealTimeSystem> m_RealTimeSystem;
    CHostRef<IComponentObject> m_InfoObject;
    PnPhyRequest m_PhyRequest = {};
    CPnStationServer** m_ppStations = nullptr;
    uint16_t m_nStationCapacity = 0;
    bool m_bSaveFailureLogged = false;
    // Read by the watchdog only while the limiter is off; the gate only with a gated IO object.
    uint32_t m_bWatchdogTripped = 0;
    ICycleGate* m_pCycleGate = nullptr;

    // Reference count and identity.
    uint32_t m_nRefCount = 0;
    uint32_t m_dwObjectId = 0;
    uint32_t m_dwSecondaryId = 0;
    char* m_pszName = nullptr;
    IObjectServer* m_pObjectServer = nullptr;
    CHostRegistration m_HostRegistration;

    // Host-object references.
    CHostRef<ICycleCallbackRegistry> m_CycleTask;
    CHostRef<IIoCycleCallbackRegistry> m_IoCycleTask;
    IDataArea* m_pLinkedIoArea = nullptr;  // the linked IO object's IDataArea (by query)
    CHostRef<IDataArea> m_ProcessImage;
    CHostRef<IIoDeviceRegistry> m_IoDeviceRegistry;
    CHostRef<IModeQuery> m_ModeQuery;
    CHostRef<ISyncClock> m_SyncClock;
    CHostRef<IDataArea> m_LedArea;
    CHostRef<IDataArea> m_HardwareIdArea;
    CHostRef<IDataArea> m_DeviceImageArea;
    CHostRef<IDataArea> m_MiiArea;
    CHostRef<IDataArea> m_TimerArea;
    CHostRef<ILinkedService> m_LinkedService;
    CHostRef<IPnTerminalNameService> m_TerminalNameService;
    CHostRef<IDataArea> m_GatedIoObject;

    // What the transitions registered with the host, so that only that is undone.
    bool m_bIoDeviceRegistered = false;
    uint16_t m_wRegisteredIoDeviceNumber = 0;
    uint32_t m_dwCycleCookie = 0;
    uint32_t m_dwIoCycleCookie = 0;
    bool m_bCycleRegistered = false;
    bool m_bIoCycleRegistered = false;
    bool m_bSyncClockAttached = false;
    bool m_bFrameSinkRegistered = false;
    bool m_bNameSinkRegistered = false;

    uint16_t m_wIoDeviceNumber = 0;
    uint8_t* m_pDeviceContext = nullptr;
    uint32_t m_cbDeviceContext = 0;
    uint8_t* m_pInitImage = nullptr;
    uint32_t m_cbInitImage = 0;
    uint32_t m_nIoObjectCount = 0;

    // Adapter-port list: per configured port its adapter object id (the adapter ports and their count
    // lie with the cycle's fields above).
    uint32_t m_adwAdapterIds[kMaxAdapterPorts] = {};

    void StationTableChanged();

    // Linked object's callback interface.
    IQvUnknown* m_pLinkedCallback = nullptr;
    uint32_t m_dwLinkedCallbackValue = 0;

    // Process-image areas of the linked IO object.
    void* m_apImageArea[2] = {};
    uint32_t m_acbImageArea[2] = {};

    // Hardware areas (area 0 of each area object, mapped from SafeOp -> Op on) and their sizes.
    uint8_t* m_pHardwareIdArea = nullptr;
    uint8_t* m_pDeviceImageArea = nullptr;
    uint8_t* m_pMiiArea = nullptr;
    uint8_t* m_pTimerArea = nullptr;
    uint32_t m_cbLedArea = 0;
    uint32_t m_cbHardwareIdArea = 0;
    uint32_t m_cbDeviceImageArea = 0;
    uint32_t m_cbMiiArea = 0;
    uint32_t m_cbTimerArea = 0;
    uint8_t* m_pMiiRecord = nullptr;
    // The four u16 words of the device image area that the stack writes (bytes 160, 164, 168, 176).
    uint16_t* m_apDeviceImageWords[4] = {};

    uint16_t m_wAdapterKind = 5;
    // Multicast option word of the PDev records (0x1 keep the RT-class filters, 0x2 receive them,
    // 0x4 DCP identify, 0x8 DCP hello).
    // Until a PDev record or the parameter file says otherwise the DCP identify multicast is received:
    // a station that cannot hear Identify All cannot be found, named or addressed.
    uint16_t m_wMulticastOptions = 0x0004;

    // The port of the pending PHY operation.
    uint16_t m_wPhyPort = 0;
    // The PHY state machine's operation, current port, register lists and results.
    uint8_t m_bPhyOperation = 0;
    uint16_t m_wPhyCurrentPort = 0;
    uint16_t m_nPhyReadCount = 0;
    uint16_t m_nPhyReadIndex = 0;
    uint16_t m_nPhyWriteIndex = 0;
    uint16_t m_awPhyData[kMaxAdapterPorts] = {};
    uint8_t m_bPhyRegister = 0;
    uint16_t m_wPhyResultPorts = 0;
    uint16_t m_wPhySpeedCode = 1;
    uint16_t m_wPhyDefaultSpeedCode = 1;
    // Steps the current access has waited and times it was repeated (both bounded).
    uint16_t m_nPhyWaitSteps = 0;
    uint16_t m_nPhyRepeats = 0;
    // Start offset of the timed sends in ns, written by the record services (0: by cycle time).
    int32_t m_nTimedStartOffsetNs = 0;

    // Send-clock synchronisation: the last differences of adapter time and planned send time.
    static constexpr uint16_t kDriftSamples = 50;
    uint16_t m_wDriftPos = 0;
    uint16_t m_wDriftCount = 0;

    // Every byte of the role record the runtime gave, and the log-source name taken from it.
    uint8_t* m_pRoleRecord = nullptr;
    uint32_t m_cbRoleRecord = 0;
    char m_szLogSourceName[32] = {};
    HuxAddr m_CompanionAddress{};

    // Behind the state the cycle hooks read, which so stays on few cache lines.
    CHostRef<IComponentObject> m_aIoObjects[kMaxIoObjects];
    // The MRP section's bytes behind role, domain and ring ports: no part of the stack holds them.
    uint8_t m_abMrpSectionRest[pnfile::kMrpSectionSize - 6] = {};
    uint8_t m_abPhyReads[16] = {};
    uint16_t m_awPhyResults[16] = {};
    PnPhyWriteList m_PhyWrites;
    uint32_t m_auDriftSamples[kDriftSamples] = {};

    CQvPnStatistics m_Statistics;
    CPnStackEx m_Stack;

    // Terminal sinks, handed to the terminal services directly (not reachable by QueryInterface).
    class CTerminalFrameSink final : public IPnTerminalFrameSink {
    public:
        explicit CTerminalFrameSink(CQvPnComponent* owner) : m_pOwner(owner) {}
        uint32_t AddRef() override { return m_pOwner->AddRef(); }
        QvResult QueryInterface(const QvGuid& iid, void** ppv) override { return m_pOwner->QueryInterface(iid, ppv); }
        uint32_t Release() override { return m_pOwner->Release(); }
        QvResult Reserved3() override { return qv::E_NOTIMPL; }
        QvResult Reserved4() override { return qv::E_NOTIMPL; }
        QvResult Reserved5() override { return qv::E_NOTIMPL; }
        QvResult Reserved6() override { return qv::E_NOTIMPL; }
        QvResult Reserved7() override { return qv::E_NOTIMPL; }
        QvResult Reserved8() override { return qv::E_NOTIMPL; }
        QvResult DeliverLldpFrame(uint32_t port, const uint8_t* pFrame, uint32_t cb) override;
        QvResult WritePortParameter(const void* pBlock, uint32_t cb, uint32_t kind, uint32_t port) override;

    private:
        CQvPnComponent* m_pOwner;
    };
    class CTerminalNameSink final : public IPnTerminalNameSink {
    public:
        explicit CTerminalNameSink(CQvPnComponent* owner) : m_pOwner(owner) {}
        uint32_t AddRef() override { return m_pOwner->AddRef(); }
        QvResult QueryInterface(const QvGuid& iid, void** ppv) override { return m_pOwner->QueryInterface(iid, ppv); }
        uint32_t Release() override { return m_pOwner->Release(); }
        QvResult HandleStationRequest(uint32_t code, void* pData, uint32_t cb) override;

    private:
        CQvPnComponent* m_pOwner;
    };
    CTerminalFrameSink m_TerminalFrameSink{this};
    CTerminalNameSink m_TerminalNameSink{this};
};
