// IPnStationAccess: configurations, MRP domain tables, start-up completion, station allocation,
// per-station operations and identity-object reads for other components of the runtime.
#include <cstring>
#include <new>
#include "component/PnStationServer.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/ResultCodes.h"

namespace {
constexpr uint32_t kForwardCodeNoOp = 112;
constexpr uint32_t kLinkedRequestStartUpCompleted = 50;
// These two codes travel in the identity read's status byte, not in its QvResult, so a caller has
// to look at both.
constexpr uint8_t kObjectNoSubindex = 17;
constexpr uint8_t kObjectNotFound = 8;
}  // namespace

// AllocateStations must have run first: without a station table the configuration is refused
// before the stack sees it. A non-zero answer from the stack ends the call and leaves both
// addresses as they were.
QvResult CQvPnComponent::SetControllerConfig(const void* pConfig, uint32_t, uint32_t)
{
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    if (m_Stack.m_wInitFlags & kPnInitSingleStation) return qv::ZemToResult(qv::ZEMERR_INVALIDACCESS);
    if (!m_ppStations || m_nStationCapacity == 0) return qv::QV_E_NOMEMORY;
    auto* config = static_cast<const PnControllerConfig*>(pConfig);
    if (QvResult r = m_Stack.SetControllerConfig(config)) return r;
    GetCompanionAddress();
    // The mode flag is tested only after the stack has taken the configuration. Outside controller
    // mode 3 the port is 0xFFFF, whatever wZemPort says. The companion address is copied
    // afterwards so that it carries the same port.
    m_Stack.m_ZemAddress.port = (m_Stack.m_dwModeFlags & kPnModeControllerMode3) ? config->wZemPort : 0xFFFF;
    m_CompanionAddress = m_Stack.m_ZemAddress;
    return 0;
}

QvResult CQvPnComponent::CompareControllerConfig(const void* pConfig, uint32_t, uint32_t)
{
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    return m_Stack.CompareControllerConfig(static_cast<const PnControllerConfig*>(pConfig));
}

QvResult CQvPnComponent::SetDeviceConfig(const void* pConfig, uint32_t, uint32_t)
{
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    if (m_Stack.m_wInitFlags & kPnInitSingleStation) return qv::ZemToResult(qv::ZEMERR_INVALIDACCESS);
    // A device needs room for two stations, where the controller configuration accepts a table of
    // one.
    if (!m_ppStations || m_nStationCapacity < 2) return qv::QV_E_NOMEMORY;
    if (QvResult r = m_Stack.SetDeviceConfig(static_cast<const PnDeviceConfig*>(pConfig))) return r;
    GetCompanionAddress();
    m_Stack.m_ZemAddress.port = 0xFFFF;
    m_CompanionAddress = m_Stack.m_ZemAddress;
    return 0;
}

QvResult CQvPnComponent::CompareDeviceConfig(const void* pConfig, uint32_t, uint32_t)
{
    if (!pConfig) return qv::QV_E_INVALIDSIZE;
    return m_Stack.CompareDeviceConfig(static_cast<const PnDeviceConfig*>(pConfig));
}

QvResult CQvPnComponent::WriteMrpDomainTable(const void* pRecords, uint32_t count)
{
    return m_Stack.SetMrpDomainTable(static_cast<const MrpDomainRecord*>(pRecords), count);
}

// The caller's records are compared with the stack's table, not filled from it. The cast is there
// because the comparison takes a non-const pointer.
QvResult CQvPnComponent::ReadMrpDomainTable(const void* pRecords, uint32_t count)
{
    return m_Stack.CompareMrpDomainTable(static_cast<MrpDomainRecord*>(const_cast<void*>(pRecords)), count);
}

// m_SyncClock holds a reference only between BindSyncClock and ReleaseSyncClock, so a clock that
// failed to open never gets the ticking flag. The result is 0 whether or not the flag was set.
QvResult CQvPnComponent::AcquirePortSendBuffers()
{
    // The adapters' send-buffer status memory comes with the adapter ports; without them there is
    // nothing to acquire. The sync clock restarts as the start-up completes.
    if ((m_Stack.m_dwModeFlags & kPnModeHardwarePorts) && m_SyncClock.p && m_Stack.m_nDeviceSyncState == 7)
        m_Stack.m_dwModeFlags |= kPnModeSyncClockTicking;
    return 0;
}

QvResult CQvPnComponent::CompleteStartUp()
{
    m_Stack.SetupTopologyEx();
    if (GetRole() == kPnRoleController) {
        if (m_TerminalNameService.p) m_TerminalNameService.p->StartUpCompleted();
        uint32_t& mode = m_Stack.m_dwModeFlags;
        // The port speeds that SafeOp -> Op left for the completed start-up.
        if ((mode & kPnModeHardwarePorts) && (mode & kPnModeMauTypesB)) {
            ApplyPortMauTypes(1);
            // Takes back the 1 that BindAdapterPort0 wrote to this parameter. SafeOpToOp does the
            // same itself only when kPnModeMauTypesB is clear, so exactly this case is left over.
            if (m_nAdapterPortCount && m_apAdapterPorts[0] && (mode & kPnModeMauTypesA)) {
                const uint8_t off = 0;
                m_apAdapterPorts[0]->SetAdapterParameter(qv::ETHPARAM_PARAM_6A, 1, &off);
            }
        }
        // Cleared only after the test above has used it. A repeated call then does not apply the
        // port speeds again, and the next PreOp -> SafeOp derives kPnModeMauTypesA from the
        // cleared flag.
        mode &= ~kPnModeMauTypesB;
        if (m_LinkedObject.p) m_Stack.LinkedRequest(kLinkedRequestStartUpCompleted, 0, nullptr, 0, 0);
    }
    AcquirePortSendBuffers();
    m_Stack.m_dwModeFlags |= kPnModeStartUpCompleted;
    return 0;
}

QvResult CQvPnComponent::ConfigureFreeStation(const void* pConfig, uint32_t cb, uint32_t)
{
    // Only the low 16 bits count because Configure takes a 16-bit length: 0x10000 would arrive
    // there as 0.
    if (!pConfig || (cb & 0xFFFF) == 0) return qv::QV_E_INVALIDSIZE;
    if (m_Stack.m_wInitFlags & kPnInitSingleStation) return qv::ZemToResult(qv::ZEMERR_INVALIDACCESS);
    if (!m_ppStations) return qv::QV_E_NOMEMORY;
    // The loop below runs by station count but indexes an array of capacity entries, so the count
    // must not exceed the capacity.
    if (m_nStationCapacity == 0 || m_nStationCapacity < m_nStationCount) return qv::QV_E_NOMEMORY;
    const bool controller = GetRole() == kPnRoleController;
    uint32_t first = 0;
    uint32_t end = m_nStationCount;
    if (controller) {
        // A controller leaves out the first and the last station. With a count of 5 the candidates
        // are 1 to 3 and the limit passed on is 4; with fewer than 3 there is no candidate.
        if (m_nStationCount < 3) return qv::QV_E_NOMEMORY;
        first = 1;
        end = m_nStationCount - 1u;
    }
    // A controller configures the device stations not yet configured; a device its first station,
    // which the device configuration has only given its identity (no IO CR tables yet).
    for (uint32_t i = first; i < end; ++i) {
        CPnStationServer* station = m_ppStations[i];
        if (station && (!controller || !station->m_bConfigured || !station->m_ppProviderIocrs)) {
            uint32_t limit = controller ? m_nStationCount - 1u : m_nStationCount;
            return station->Configure(static_cast<const uint8_t*>(pConfig), uint16_t(cb), limit);
        }
    }
    // Reached when no candidate is free or the slots are empty; the caller sees the same code as
    // for a missing table.
    return qv::QV_E_NOMEMORY;
}

QvResult CQvPnComponent::CompareStationConfigImage(const void* pImage, uint32_t cb, uint32_t station)
{
    if (station >= m_nStationCount || !m_ppStations) return qv::QV_E_NOMEMORY;
    // An empty slot inside the range has its own code, unlike an index beyond the station count.
    if (!m_ppStations[station]) return qv::QV_E_NOTINIT;
    return m_ppStations[station]->CompareConfigImage(static_cast<const uint8_t*>(pImage), cb);
}

QvResult CQvPnComponent::GetStationAssignmentStatus(uint32_t* pStatus, uint32_t station, uint8_t* pDcpState)
{
    if (!m_ppStations || station >= m_nStationCount || !m_ppStations[station]) return qv::QV_E_NOMEMORY;
    uint32_t status = 0;
    uint8_t dcp = 0;
    m_ppStations[station]->GetAssignmentStatus(&status, &dcp);
    if (pStatus) *pStatus = status;
    if (pDcpState) *pDcpState = dcp;
    return 0;
}

// Keys are cut to 16 bits, so 0x12345 acts as 0x2345. A result of 0 says only that the station
// exists, not that a submodule matched.
QvResult CQvPnComponent::ChangeStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b)
{
    if (!m_ppStations || station >= m_nStationCount || !m_ppStations[station]) return qv::QV_E_NOMEMORY;
    m_ppStations[station]->ChangeSubmoduleStateByKey(uint16_t(a), uint16_t(b));
    return 0;
}

QvResult CQvPnComponent::SetStationSubmoduleState(uint32_t station, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    if (!m_ppStations || station >= m_nStationCount || !m_ppStations[station]) return qv::QV_E_NOMEMORY;
    m_ppStations[station]->SetSubmoduleStateByKey(uint16_t(a), uint16_t(b), uint16_t(c), d);
    return 0;
}

QvResult CQvPnComponent::ShutdownStation(uint32_t station)
{
    if (!m_ppStations || station >= m_nStationCount || !m_ppStations[station]) return qv::QV_E_NOMEMORY;
    return m_ppStations[station]->Shutdown();
}

// Works only while there is no table; a second call is refused. If the array cannot be allocated,
// the capacity stays 0, the loop is skipped and later configuration calls answer QV_E_NOMEMORY.
QvResult CQvPnComponent::AllocateStations(uint32_t n, uint32_t options)
{
    if (m_ppStations) return qv::QV_E_NOMEMORY;
    m_nStationCount = 0;
    m_nStationCapacity = 0;
    if (n > 0xFFFF) return qv::QV_E_INVALIDSIZE;
    if (n) {
        // The trailing parentheses null the slots. A station that NewStation cannot create stays a
        // null slot, which the per-station calls test for.
        m_ppStations = new (std::nothrow) CPnStationServer*[n]();
        if (m_ppStations) m_nStationCapacity = uint16_t(n);
    }
    for (uint32_t i = 0; i < m_nStationCapacity; ++i) {
        CPnStationServer* station = NewStation(i);
        if (!station) continue;
        // The failed station never enters the table, but those created before it stay there, and
        // the table still counts as allocated.
        if (station->m_bConfigFailed) {
            delete station;
            StationTableChanged();
            return qv::QV_E_INTERNAL;
        }
        m_ppStations[i] = station;
    }
    StationTableChanged();
    // Bit 0 wins over bit 1: options 3 sets only the terminal mode. Bit 2 is independent and
    // undoes the hardware port mode and limiter mode that BindAdapterPort0 sets.
    if (options & 0x1)
        m_Stack.m_dwModeFlags |= kPnModeTerminal;
    else if (options & 0x2)
        m_Stack.m_dwModeFlags |= kPnModeHardware;
    if (options & 0x4) {
        m_Stack.m_dwModeFlags &= ~kPnModeHardwarePorts;
        m_Stack.m_bLimiterMode = 0;
    }
    return 0;
}

QvResult CQvPnComponent::ReadStationIdentityObject(uint32_t index, uint32_t subindex, void* pData, uint8_t* pStatus,
                                                   uint32_t cbData)
{
    uint8_t status = 0;
    QvResult r = 0;
    auto* data = static_cast<uint8_t*>(pData);
    uint32_t written = 0;
    auto read = [&](CPnStationServer* station, uint8_t sub) {
        // Without a buffer the length is forced to 0, whatever cbData says.
        return station->ReadIdentityObject(uint16_t(index), sub, data, data ? cbData : 0, &written, &status, 0);
    };
    if (index == 0x100A) {
        CPnStationServer* station0 = StationAt(0);
        if (!station0) {
            r = qv::ZEMERR_NOMEMORY;
        } else {
            read(station0, uint8_t(subindex));
        }
    } else if (index >= 0xA000 && index <= 0xAFFF) {
        // Each station owns 16 indices: 0xA123 gives station 0x12, or 18. The full index is still
        // passed on, so the station can tell the low digit.
        uint32_t n = (index >> 4) & 0xFF;
        CPnStationServer* station = n < m_nStationCount ? StationAt(n) : nullptr;
        if (station)
            r = read(station, uint8_t(subindex & 0xFF));
        else
            status = kObjectNoSubindex;
    } else if (index >= 0xF900 && index <= 0xF9FF) {
        // Here there is one index per station, so 0xF905 means station 5.
        uint32_t n = index & 0xFF;
        uint32_t minimum = GetRole() == kPnRoleController ? 2 : 1;
        CPnStationServer* station = (n < m_nStationCount && m_nStationCount >= minimum) ? StationAt(n) : nullptr;
        if (station) {
            r = read(station, uint8_t(subindex & 0xFF));
        } else if (data && cbData >= 1) {
            // A missing station is no error in this range: status stays 0 and one byte is
            // answered, 14 for subindex 0 and 0 for the others.
            data[0] = subindex == 0 ? 14 : 0;
        }
    } else if (index == 0xFA00) {
        if (subindex == 0) {
            if (data && cbData >= 2) StoreLe16(data, 0);
        } else {
            status = kObjectNoSubindex;
        }
    } else {
        // The result stays 0 for an unknown index; only the status byte reports it.
        status = kObjectNotFound;
    }
    if (pStatus) *pStatus = status;
    return r;
}

QvResult CQvPnComponent::SetStackWordA(uint32_t value)
{
    m_Stack.m_adwHostWords[0] = value;
    return 0;
}

QvResult CQvPnComponent::SetStackWordB(uint32_t value)
{
    m_Stack.m_adwHostWords[1] = value;
    return 0;
}

QvResult CQvPnComponent::SetStackWordC(uint32_t value)
{
    m_Stack.m_adwHostWords[2] = value;
    return 0;
}

QvResult CQvPnComponent::ForwardStackRequest(uint32_t code, void* pData, uint32_t cb, uint32_t index)
{
    // Answered as a success without reaching the stack; other codes return the stack's own result.
    if (code == kForwardCodeNoOp) return 0;
    return m_Stack.AccessParameter(code, pData, cb, index);
}
