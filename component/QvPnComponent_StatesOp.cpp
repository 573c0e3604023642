// SafeOp <-> Op: the adapter receivers, the task callbacks, the real-time system, the process image,
// the linked, gated and IO objects, the terminal and linked services, the sync clock and the hardware
// areas; then the stack's start. The way down and a failed way up release in reverse.
#include <cstring>
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/InterfaceIds.h"

namespace {
constexpr uint16_t kInitFlagsHardwarePorts = 0x1000;
constexpr uint32_t kLinkedRequestControllerNetId = 0x6C;
constexpr uint32_t kLinkedRequestDeviceNetId = 0x6D;
// Parameters of the linked object that name the host objects it shares with the component.
constexpr uint32_t kLinkedParamSyncClock = 0x03000064;
constexpr uint32_t kLinkedParamDeviceImage = 0x03000069;
constexpr uint32_t kLinkedParamMiiArea = 0x0300006A;
constexpr uint32_t kLinkedParamHardwareId = 0x03000083;
constexpr uint32_t kLinkedParamLedArea = 0x03000063;
constexpr uint32_t kLinkedParamInfoObject = 0x03201002;
// Terminal frame service requests of the start.
constexpr uint32_t kTerminalKindSendCompensation = 44;
constexpr uint32_t kTerminalKindPortBoundary = 1;
constexpr uint32_t kTerminalKindPortStart = 12;
constexpr uint16_t kTerminalBoundaryValue = 0x8001;
constexpr uint16_t kTerminalInterface = 0xFFFF;
constexpr uint32_t kHardwareRecordTimerArmed = 0x1;
constexpr uint16_t kStationFlags2IpSuiteA = 0x400;
constexpr uint16_t kStationFlags2IpSuiteB = 0x800;
constexpr uint32_t kLogWarning = 18;
}  // namespace

QvResult CQvPnComponent::AttachReceivers()
{
    for (CPnAdapterPort* port : m_apAdapterPorts) {
        if (!port || !port->Adapter()) continue;
        QvResult r = port->AttachReceiver();
        if (QvFailed(r)) return r;
    }
    return 0;
}

void CQvPnComponent::DetachReceivers()
{
    for (CPnAdapterPort* port : m_apAdapterPorts) {
        if (!port) continue;
        if (port->Adapter()) port->DetachReceiver();
        port->Port().ClearDeviceImagePointers();
    }
}

// Registers ICycleCallback with the cycle task (io false) or IIoCycleCallback with the IO-cycle task.
QvResult CQvPnComponent::RegisterCycleCallbacks(bool io)
{
    QvResult r;
    if (io) {
        if (!m_IoCycleTask.dwObjectId) return 0;
        r = FetchHostRef(m_IoCycleTask, qv::IID_IIoCycleCallbackRegistry);
        if (QvFailed(r)) return r;
        r = m_IoCycleTask.p->RegisterCallback(&m_dwIoCycleCookie, static_cast<IIoCycleCallback*>(this), 0, 0);
        if (QvFailed(r)) {
            m_IoCycleTask.Release();
            return r;
        }
        m_bIoCycleRegistered = true;
        return r;
    }
    if (!m_CycleTask.dwObjectId) return 0;
    r = FetchHostRef(m_CycleTask, qv::IID_ICycleCallbackRegistry);
    if (QvFailed(r)) return r;
    r = m_CycleTask.p->RegisterCallback(&m_dwCycleCookie, static_cast<ICycleCallback*>(this), 0, 0);
    if (QvFailed(r)) {
        m_CycleTask.Release();
        return r;
    }
    m_bCycleRegistered = true;
    return r;
}

// The IO callback, then the cycle callback. A registry that refuses keeps its cookie and reference
// for another try; the result is that of the last unregistration.
QvResult CQvPnComponent::UnregisterCycleCallbacks()
{
    QvResult r = 0;
    if (m_bIoCycleRegistered && m_IoCycleTask.p) {
        r = m_IoCycleTask.p->UnregisterCallback(m_dwIoCycleCookie);
        if (QvSucceeded(r)) m_bIoCycleRegistered = false;
    } else {
        m_bIoCycleRegistered = false;
    }
    if (!m_bIoCycleRegistered) m_IoCycleTask.Release();
    if (m_bCycleRegistered && m_CycleTask.p) {
        QvResult rc = m_CycleTask.p->UnregisterCallback(m_dwCycleCookie);
        if (QvSucceeded(rc)) m_bCycleRegistered = false;
        r = rc;
    } else {
        m_bCycleRegistered = false;
    }
    if (!m_bCycleRegistered) m_CycleTask.Release();
    if (m_bIoCycleRegistered || m_bCycleRegistered)
        LogStateStep(kLogWarning, "%s: a task refused to unregister the component's callback (0x%08X)",
                     GetLogSourceName(), unsigned(r));
    return r;
}

// The linked IO object's IIoCycleCallback and IDataArea (both required), the process-image object,
// and areas 0 and 1 of the linked IO object mapped whole.
QvResult CQvPnComponent::BindProcessImage()
{
    QvRelease(m_pLinkedIoArea);
    if (m_LinkedIoObject.dwObjectId) {
        QvResult r = FetchHostRef(m_LinkedIoObject, qv::IID_IIoCycleCallback);
        if (QvFailed(r)) return r;
        void* p = nullptr;
        if (QvSucceeded(m_LinkedIoObject.p->QueryInterface(qv::IID_IDataArea, &p)))
            m_pLinkedIoArea = static_cast<IDataArea*>(p);
    }
    if (!m_pLinkedIoArea) return qv::E_NOINTERFACE;
    if (m_ProcessImage.dwObjectId) {
        QvResult r = FetchHostRef(m_ProcessImage, qv::IID_IDataArea);
        if (QvFailed(r)) return r;
    }
    for (uint32_t area = 0; area < 2; ++area) {
        uint32_t cb = 0;
        QvResult r = m_pLinkedIoArea->GetAreaSize(area, &cb);
        if (QvFailed(r)) return r;
        void* p = nullptr;
        r = m_pLinkedIoArea->MapArea(cb, 0, area, &p);
        if (QvFailed(r)) return r;
        m_apImageArea[area] = p;
        m_acbImageArea[area] = cb;
    }
    return 0;
}

void CQvPnComponent::UnmapProcessImage()
{
    for (int area = 1; area >= 0; --area) {
        if (m_apImageArea[area] && m_pLinkedIoArea) m_pLinkedIoArea->UnmapArea(m_apImageArea[area]);
        m_apImageArea[area] = nullptr;
        m_acbImageArea[area] = 0;
    }
}

// The gated IO object: its data area takes the initial image, then its IO hooks run once.
QvResult CQvPnComponent::BindGatedIoObject()
{
    if (!m_GatedIoObject.dwObjectId) return 0;
    QvResult r = FetchHostRef(m_GatedIoObject, qv::IID_IDataArea);
    if (QvFailed(r)) return r;
    QvRelease(m_pGatedIoCallback);
    QvRelease(m_pCycleGate);
    void* p = nullptr;
    if (QvFailed(m_GatedIoObject.p->QueryInterface(qv::IID_IIoCycleCallback, &p)) || !p) return qv::E_NOINTERFACE;
    m_pGatedIoCallback = static_cast<IIoCycleCallback*>(p);
    p = nullptr;
    if (QvSucceeded(m_GatedIoObject.p->QueryInterface(qv::IID_ICycleGate, &p)))
        m_pCycleGate = static_cast<ICycleGate*>(p);
    if (m_pInitImage && m_cbInitImage) {
        void* area = nullptr;
        r = m_GatedIoObject.p->MapArea(m_cbInitImage, 0, 0, &area);
        if (QvFailed(r)) return r;
        if (area) std::memcpy(area, m_pInitImage, m_cbInitImage);
        m_GatedIoObject.p->UnmapArea(area);
    }
    m_pGatedIoCallback->InputUpdate(nullptr, nullptr, 0, 0);
    m_pGatedIoCallback->OutputUpdate(nullptr, nullptr, 0, 0);
    return 0;
}

// The linked object: the host objects it shares, then the component's net id for it.
QvResult CQvPnComponent::BindLinkedObject()
{
    if (!m_LinkedObject.dwObjectId) return 0;
    QvResult r = FetchHostRef(m_LinkedObject, qv::IID_IPnLinkedObject);
    if (QvFailed(r)) return r;
    void* p = nullptr;
    r = m_LinkedObject.p->QueryInterface(qv::IID_IComponentObject, &p);
    if (QvFailed(r) || !p) return QvFailed(r) ? r : qv::E_NOINTERFACE;
    auto* object = static_cast<IComponentObject*>(p);
    const struct {
        uint32_t id;
        uint32_t objectId;
    } shared[] = {
        {kLinkedParamSyncClock, m_SyncClock.dwObjectId}, {kLinkedParamDeviceImage, m_DeviceImageArea.dwObjectId},
        {kLinkedParamMiiArea, m_MiiArea.dwObjectId},     {kLinkedParamHardwareId, m_HardwareIdArea.dwObjectId},
        {kLinkedParamLedArea, m_LedArea.dwObjectId},     {kLinkedParamInfoObject, m_InfoObject.dwObjectId},
    };
    for (const auto& s : shared) {
        if (!s.objectId) continue;
        uint8_t value[4];
        StoreLe32(value, s.objectId);
        r = object->SetParameter(s.id, sizeof value, value, 0);
        if (QvFailed(r)) break;
    }
    object->Release();
    if (QvFailed(r)) return r;
    // The linked object may answer into the buffer: it gets a copy, never the ZEM address itself.
    uint8_t netId[6];
    std::memcpy(netId, m_Stack.GetMacAddress(), sizeof netId);
    const uint32_t code = GetRole() == kPnRoleController ? kLinkedRequestControllerNetId : kLinkedRequestDeviceNetId;
    r = m_Stack.LinkedRequest(code, 0, netId, sizeof netId, 1);
    return QvFailed(r) ? r : 0;
}

QvResult CQvPnComponent::BindTerminalServices()
{
    if (m_TerminalFrameService.dwObjectId) {
        QvResult r = FetchHostRef(m_TerminalFrameService, qv::IID_IPnTerminalFrameService);
        if (QvFailed(r)) return r;
        r = m_TerminalFrameService.p->RegisterSink(&m_TerminalFrameSink);
        if (QvFailed(r)) return r;
        m_bFrameSinkRegistered = true;
    }
    if (m_TerminalNameService.dwObjectId) {
        QvResult r = FetchHostRef(m_TerminalNameService, qv::IID_IPnTerminalNameService);
        if (QvFailed(r)) return r;
        r = m_TerminalNameService.p->RegisterSink(&m_TerminalNameSink);
        if (QvFailed(r)) return r;
        m_bNameSinkRegistered = true;
    }
    return 0;
}

void CQvPnComponent::ReleaseTerminalServices()
{
    if (m_bFrameSinkRegistered && m_TerminalFrameService.p)
        m_TerminalFrameService.p->UnregisterSink(&m_TerminalFrameSink);
    if (m_bNameSinkRegistered && m_TerminalNameService.p) m_TerminalNameService.p->UnregisterSink(&m_TerminalNameSink);
    m_bFrameSinkRegistered = m_bNameSinkRegistered = false;
    m_TerminalFrameService.Release();
    m_TerminalNameService.Release();
}

// The info object and the IO objects (in order, up to the first without an object id).
QvResult CQvPnComponent::BindIoObjects()
{
    if (m_InfoObject.dwObjectId) {
        QvResult r = FetchHostRef(m_InfoObject, qv::IID_IComponentObject);
        if (QvFailed(r)) return r;
    }
    for (uint32_t i = 0; i < m_nIoObjectCount && i < kMaxIoObjects; ++i) {
        if (!m_aIoObjects[i].dwObjectId) break;
        QvResult r = FetchHostRef(m_aIoObjects[i], qv::IID_IComponentObject);
        if (QvFailed(r)) return r;
    }
    return 0;
}

// The sync clock runs only for hardware ports without a terminal frame service. A clock that does not
// open is let go and the step goes on without it.
QvResult CQvPnComponent::BindSyncClock()
{
    QvResult r = FetchHostRef(m_SyncClock, qv::IID_ISyncClock);
    if (QvFailed(r)) return r;
    if (QvFailed(m_SyncClock.p->Open())) {
        m_SyncClock.Release();
        return 0;
    }
    m_bSyncClockAttached = true;
    r = m_SyncClock.p->AttachClient(static_cast<IComponentObject*>(this), 1);
    if (QvSucceeded(r)) r = m_SyncClock.p->SetTime(0);
    if (QvSucceeded(r)) r = m_SyncClock.p->Start(1);
    return QvFailed(r) ? r : 0;
}

void CQvPnComponent::ReleaseSyncClock(bool stop)
{
    if (m_SyncClock.p && m_bSyncClockAttached) {
        if (stop) m_SyncClock.p->Stop();
        m_SyncClock.p->DetachClient(static_cast<IComponentObject*>(this));
        m_SyncClock.p->Close();
    }
    m_bSyncClockAttached = false;
    m_SyncClock.Release();
}

// The references of SafeOp -> Op that no registration hangs on.
void CQvPnComponent::ReleaseOpReferences()
{
    m_LinkedObject.Release();
    m_LinkedIoObject.Release();
    QvRelease(m_pLinkedIoArea);
    m_ProcessImage.Release();
    m_RealTimeSystem.Release();
    m_LedArea.Release();
    m_MiiArea.Release();
    m_HardwareIdArea.Release();
    m_DeviceImageArea.Release();
    m_TimerArea.Release();
    m_LinkedService.Release();
    m_pMiiRecord = nullptr;
    m_Stack.m_dwHardwareId = 0;
    QvRelease(m_pGatedIoCallback);
    QvRelease(m_pCycleGate);
    m_GatedIoObject.Release();
}

void CQvPnComponent::SetPortLedsOff()
{
    for (uint32_t selector = 8; selector <= 256; selector <<= 1) SetPortLedControl(selector, 0);
}

QvResult CQvPnComponent::SafeOpToOp()
{
    // A callback left registered by a refused unregistration goes before it is registered again; while
    // a task still holds it, a second registration would have the hooks called twice per cycle.
    QvResult r = UnregisterCycleCallbacks();
    if (m_bIoCycleRegistered || m_bCycleRegistered) return r;
    r = AttachReceivers();
    if (QvSucceeded(r) && m_HostRegistration.HasObjectId()) r = m_HostRegistration.Connect(m_pObjectServer);
    if (QvSucceeded(r)) r = RegisterCycleCallbacks(false);
    if (QvSucceeded(r)) r = FetchHostRef(m_RealTimeSystem, qv::IID_IRealTimeSystem);
    if (QvSucceeded(r)) r = BindProcessImage();
    if (QvSucceeded(r)) r = BindGatedIoObject();
    if (QvSucceeded(r)) r = BindLinkedObject();
    if (QvSucceeded(r)) r = BindTerminalServices();
    if (QvSucceeded(r)) r = BindIoObjects();
    if (QvSucceeded(r)) {
        QueryAdapterLinkParameter();
        r = RegisterCycleCallbacks(true);
    }
    if (QvSucceeded(r) && m_SyncClock.dwObjectId && (uint16_t(m_Stack.m_wInitFlags) & kInitFlagsHardwarePorts) &&
        !m_TerminalFrameService.dwObjectId)
        r = BindSyncClock();
    if (QvSucceeded(r)) r = MapHardwareAreas();
    if (QvSucceeded(r) && m_LinkedService.dwObjectId) {
        r = FetchHostRef(m_LinkedService, qv::IID_ILinkedService);
        if (QvFailed(r)) m_LinkedService.Release();
    }
    if (QvSucceeded(r)) {
        uint32_t& mode = m_Stack.m_dwModeFlags;
        if (!(mode & kPnModeMauTypesB)) {
            if (!(mode & kPnModeAdapterSpeedParams)) ApplyPortMauTypes(1);
            if (m_apAdapterPorts[0] && (mode & kPnModeMauTypesA)) {
                const uint8_t off = 0;
                m_apAdapterPorts[0]->SetAdapterParameter(qv::ETHPARAM_PARAM_6A, 1, &off);
            }
        }
        if (m_TerminalFrameService.p) {
            int32_t compensation = m_Stack.m_nSendTimeCompensation;
            TerminalFrameOp6(&compensation, sizeof compensation, kTerminalKindSendCompensation, kTerminalInterface, 1);
            for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) {
                CPnAdapterPort* port = m_apAdapterPorts[i];
                if (!port) continue;
                if (port->Port().GetPeerToPeerBoundary() & 1) {
                    uint8_t value[2];
                    StoreLe16(value, kTerminalBoundaryValue);
                    TerminalFrameOp6(value, sizeof value, kTerminalKindPortBoundary, i, 1);
                }
                TerminalFrameOp6(nullptr, 0, kTerminalKindPortStart, i, 1);
            }
        }
        r = m_Stack.Start();
    }
    if (QvFailed(r)) {
        // The tasks let go of the callbacks first: the cycle task drives the gated IO object in every
        // state, so its interfaces must not go while a period may still run.
        UnregisterCycleCallbacks();
        m_HostRegistration.Disconnect();
        UnmapProcessImage();
        UnmapHardwareAreas(false);
        ReleaseOpReferences();
        DetachReceivers();
        ReleaseSyncClock(false);
        ReleaseTerminalServices();
        m_InfoObject.Release();
        for (auto& ref : m_aIoObjects) ref.Release();
    }
    return r;
}

QvResult CQvPnComponent::OpToSafeOp()
{
    m_Stack.Stop();
    for (CPnAdapterPort* port : m_apAdapterPorts) {
        if (!port) continue;
        if (uint8_t* hw = port->Port().m_pAdapterStatus)
            StoreLe32(hw + qv::ETHSTAT_TIMER_FLAGS,
                      LoadLe32(hw + qv::ETHSTAT_TIMER_FLAGS) & ~kHardwareRecordTimerArmed);
    }
    DetachReceivers();
    if (GetRole() == kPnRoleDevice && m_ppStations) {
        for (uint32_t i = 0; i < m_nStationCapacity; ++i) {
            CPnStationServer* station = m_ppStations[i];
            if (station && (station->m_wStationFlags2 & (kStationFlags2IpSuiteA | kStationFlags2IpSuiteB)))
                station->ApplyIpSuite(1);
        }
    }
    const QvResult r = UnregisterCycleCallbacks();
    ReleaseSyncClock(true);
    UnmapProcessImage();
    if (m_pLedArea && !m_LinkedObject.dwObjectId) SetPortLedsOff();
    UnmapHardwareAreas(true);
    ReleaseTerminalServices();
    ReleaseOpReferences();
    m_InfoObject.Release();
    for (auto& ref : m_aIoObjects) ref.Release();
    m_HostRegistration.Disconnect();
    return r;
}
