// PreOp <-> SafeOp: the IO system (mode and IO device number), the adapters of the adapter ports with
// their multicast filters, port 0's adapter parameters and capabilities, and the start of the ports'
// link handling.
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/InterfaceIds.h"

namespace {
constexpr uint16_t kInitFlagsHardwarePorts = 0x1000;
constexpr uint16_t kCapabilityHardwarePorts = 0x100;
constexpr uint16_t kDeviceSyncStateParameterised = 2;
constexpr uint8_t kLimiterModeHardwarePorts = 2;
constexpr uint32_t kSpeedSettingLength = 12;
constexpr uint32_t kLogWarning = 18;
}  // namespace

// IModeQuery and IIoDeviceRegistry of the IO system. Answers the fetch failure, else the result of
// the IO device number's registration.
QvResult CQvPnComponent::BindIoSystem()
{
    QvResult r = FetchHostRef(m_ModeQuery, qv::IID_IModeQuery);
    if (QvFailed(r)) return r;
    m_bIoModeGated = int32_t(m_ModeQuery.p->QueryMode()) >= 0;
    if (m_bIoModeGated) m_Stack.SetReceiveLimits(0, 0);
    ReleaseIoDeviceNumber();
    r = FetchHostRef(m_IoDeviceRegistry, qv::IID_IIoDeviceRegistry);
    if (QvFailed(r)) return r;
    r = m_IoDeviceRegistry.p->RegisterIoDevice(m_wIoDeviceNumber, m_dwObjectId);
    if (QvSucceeded(r)) {
        m_bIoDeviceRegistered = true;
        m_wRegisteredIoDeviceNumber = m_wIoDeviceNumber;
    } else {
        // A number the registry refused is not ours to unregister later.
        LogStateStep(kLogWarning, "%s: IO device number %u was refused (0x%08X)", GetLogSourceName(),
                     unsigned(m_wIoDeviceNumber), unsigned(r));
    }
    return r;
}

void CQvPnComponent::ReleaseIoDeviceNumber()
{
    if (m_bIoDeviceRegistered && m_IoDeviceRegistry.p)
        m_IoDeviceRegistry.p->UnregisterIoDevice(m_wRegisteredIoDeviceNumber);
    m_bIoDeviceRegistered = false;
    m_IoDeviceRegistry.Release();
}

// Port 0's adapter parameters, object state, capabilities and MAC; in hardware port mode also its
// RT-class multicast filters. Sets the step's result where these operations do.
void CQvPnComponent::BindAdapterPort0(CPnAdapterPort* port, QvResult* pResult)
{
    void* p = nullptr;
    if (QvFailed(port->Adapter()->QueryInterface(qv::IID_IComponentObject, &p)) || !p) return;
    auto* adapter = static_cast<IComponentObject*>(p);
    uint32_t& mode = m_Stack.m_dwModeFlags;

    uint8_t speed[kSpeedSettingLength] = {};
    uint32_t cb = sizeof speed;
    void* buffer = speed;
    if (QvSucceeded(adapter->GetParameter(qv::ETHPARAM_SPEED_SETTING, &cb, &buffer, 0))) {
        mode |= kPnModeAdapterSpeedParams;
    } else {
        mode &= ~kPnModeAdapterSpeedParams;
    }
    *pResult = 0;

    const uint8_t zero = 0, one = 1;
    adapter->SetParameter(qv::ETHPARAM_PARAM_69, 1, &zero, 0);
    if (mode & kPnModeMauTypesA) adapter->SetParameter(qv::ETHPARAM_PARAM_6A, 1, &one, 0);

    int32_t state = QV_STATE_INIT;
    adapter->GetObjectState(&state);
    if (state <= QV_STATE_PREOP) {
        *pResult = adapter->SetObjectState(QV_STATE_SAFEOP, nullptr, nullptr);
        if (QvFailed(*pResult)) {
            adapter->Release();
            return;
        }
    }

    uint8_t caps[2] = {};
    cb = sizeof caps;
    buffer = caps;
    m_Stack.m_wAdapterCapabilities = 0;
    if (QvSucceeded(adapter->GetParameter(qv::ETHPARAM_CAPABILITIES, &cb, &buffer, 0)) && cb >= sizeof caps)
        m_Stack.m_wAdapterCapabilities = LoadLe16(caps);
    *pResult = 0;

    port->Adapter()->GetMacAddress(m_Stack.m_abInterfaceMac);

    const bool hardwarePorts = (uint16_t(m_Stack.m_wInitFlags) & kInitFlagsHardwarePorts) ||
                               (m_Stack.m_wAdapterCapabilities & kCapabilityHardwarePorts);
    if (hardwarePorts && !m_TerminalFrameService.dwObjectId) {
        state = QV_STATE_INIT;
        adapter->GetObjectState(&state);
        if (state >= QV_STATE_SAFEOP) {
            *pResult = adapter->SetObjectState(QV_STATE_PREOP, nullptr, nullptr);
            if (QvFailed(*pResult)) {
                adapter->Release();
                return;
            }
        }
        port->SetRtClassFilters(m_wMulticastOptions);
        mode |= kPnModeHardwarePorts;
        m_Stack.m_bLimiterMode = kLimiterModeHardwarePorts;
    }
    adapter->Release();
}

QvResult CQvPnComponent::PreOpToSafeOp()
{
    QvResult r = BindIoSystem();
    const bool ioSystemBound = m_ModeQuery.p && m_IoDeviceRegistry.p;
    const bool fileLoaded = GetRole() == kPnRoleDevice && LoadParameterFile();
    uint32_t& mode = m_Stack.m_dwModeFlags;
    mode &= ~kPnModeMauTypesA;
    if (mode & kPnModeMauTypesB) mode |= kPnModeMauTypesA;
    if (!ioSystemBound) {
        ReleasePreOpBindings();
        return r;
    }

    bool port0Missing = false;
    for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) {
        CPnAdapterPort* port = m_apAdapterPorts[i];
        if (!port || !m_adwAdapterIds[i]) continue;
        // The step's result is that of the last port's fetch: a later port that binds carries it.
        r = port->BindAdapter(m_pObjectServer, m_adwAdapterIds[i]);
        if (QvFailed(r)) {
            if (i == 0) port0Missing = true;
            continue;
        }
        port->SetProtocolFilters(m_Stack.m_nMrpRole, m_wMulticastOptions);
        if (i == 0) BindAdapterPort0(port, &r);
        port->Port().SetPortMac(m_Stack.m_abInterfaceMac);
    }
    if (QvFailed(r)) {
        ReleasePreOpBindings();
        return r;
    }
    if (port0Missing)
        LogStateStep(kLogWarning, "%s: the adapter of port 0 could not be bound; the other ports run without it",
                     GetLogSourceName());
    // The capability word is port 0's only from here on.
    if (fileLoaded && ((uint16_t(m_Stack.m_wInitFlags) & kInitFlagsHardwarePorts) ||
                       (m_Stack.m_wAdapterCapabilities & kCapabilityHardwarePorts)))
        m_Stack.m_nDeviceSyncState = kDeviceSyncStateParameterised;

    m_Stack.SyncInterfaceMac();
    ReadPortLinkCapabilities();
    RequestLinkState(kPnAllPorts);
    DetectPhyTypes();
    if (!(mode & kPnModeMauTypesB) && (mode & kPnModeAdapterSpeedParams)) ApplyPortMauTypes(1);
    return r;
}

// What PreOp -> SafeOp bound, released after it failed.
void CQvPnComponent::ReleasePreOpBindings()
{
    ReleaseIoDeviceNumber();
    for (CPnAdapterPort* port : m_apAdapterPorts)
        if (port) port->ReleaseAdapter();
    m_ModeQuery.Release();
}

QvResult CQvPnComponent::SafeOpToPreOp()
{
    m_Stack.ResetStationChannels();
    for (CPnAdapterPort* port : m_apAdapterPorts)
        if (port) port->ReleaseAdapter();
    ReleaseIoDeviceNumber();
    m_ModeQuery.Release();
    // Callbacks whose unregistration was refused on the way down get another try.
    UnregisterCycleCallbacks();
    return 0;
}
