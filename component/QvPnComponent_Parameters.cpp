// IComponentObject parameters of the component: host-object ids, adapter ports, the role record,
// stored copies and the tables handed on to the stack.
#include <cstring>
#include <new>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/ResultCodes.h"

namespace {
// Init-flag bits of the role record that keep the hardware port mode.
constexpr uint16_t kInitFlagsPortModeA = 0x1000;
constexpr uint16_t kInitFlagsPortModeB = 0x2000;
constexpr uint32_t kInitFlagsOffset = 62;
}  // namespace

QvResult CQvPnComponent::GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index)
{
    if (index) return qv::QV_E_INVALIDGRP;
    if (id != pnparam::kDeviceContext) return qv::QV_E_INVALIDOFFSET;
    if (!m_pDeviceContext) return qv::QV_E_NOTFOUND;
    if (!pcb || !ppData || !*ppData) return qv::QV_E_INVALIDSIZE;
    if (*pcb == 4) {
        StoreLe32(*ppData, m_cbDeviceContext);
        return 0;
    }
    if (*pcb < m_cbDeviceContext) {
        *pcb = m_cbDeviceContext;
        return qv::QV_E_INVALIDSIZE;
    }
    std::memcpy(*ppData, m_pDeviceContext, m_cbDeviceContext);
    *pcb = m_cbDeviceContext;
    return 0;
}

// Replaces a stored copy; false (copy cleared) when it cannot be allocated.
bool CQvPnComponent::ReplaceCopy(uint8_t*& pCopy, uint32_t& cbCopy, const void* pData, uint32_t cb)
{
    delete[] pCopy;
    pCopy = nullptr;
    cbCopy = 0;
    if (!cb || !pData) return true;
    pCopy = new (std::nothrow) uint8_t[cb];
    if (!pCopy) return false;
    std::memcpy(pCopy, pData, cb);
    cbCopy = cb;
    return true;
}

QvResult CQvPnComponent::SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index)
{
    if (index) return qv::QV_E_INVALIDGRP;
    const auto* p = static_cast<const uint8_t*>(pData);
    if (cb && !p) return qv::QV_E_INVALIDSIZE;
    switch (id) {
        case pnparam::kIoDeviceNumber:
            if (cb == 2) m_wIoDeviceNumber = LoadLe16(p);
            return 0;
        case pnparam::kInitImage:
            ReplaceCopy(m_pInitImage, m_cbInitImage, p, cb);
            return 0;
        case pnparam::kGatedIoObject:
            if (cb != 4) return qv::QV_E_INVALIDSIZE;
            m_GatedIoObject.dwObjectId = LoadLe32(p);
            return 0;
        case pnparam::kDeviceContext:
            return ReplaceCopy(m_pDeviceContext, m_cbDeviceContext, p, cb) ? 0 : qv::QV_E_NOMEMORY;
        case pnparam::kHostObjects:
            return SetHostObjects(p, cb);
        case pnparam::kRoleRecordA:
        case pnparam::kRoleRecordB:
            return SetRoleRecord(p, cb);
        case pnparam::kLinkedObject:
            if (cb != 4) return qv::QV_E_INVALIDSIZE;
            m_LinkedObject.dwObjectId = LoadLe32(p);
            if (m_nObjectState != QV_STATE_OP) m_IoCycleTask.dwObjectId = 0;
            return 0;
        case pnparam::kProcessImage:
            if (cb != 4) return qv::QV_E_INVALIDSIZE;
            m_ProcessImage.dwObjectId = LoadLe32(p);
            return 0;
        case pnparam::kInitFlags:
            return SetInitFlags(p, cb);
        case pnparam::kSyncClock:
            if (cb < 4) return qv::QV_E_INVALIDSIZE;
            m_SyncClock.dwObjectId = LoadLe32(p);
            return 0;
        case pnparam::kHardwareAreas:
            if (cb != 48) return qv::QV_E_INVALIDSIZE;
            m_LedArea.SetIdIfNonZero(LoadLe32(p));
            m_HardwareIdArea.SetIdIfNonZero(LoadLe32(p + 4));
            m_MiiArea.SetIdIfNonZero(LoadLe32(p + 8));
            if (uint32_t id3 = LoadLe32(p + 12)) {
                m_DeviceImageArea.dwObjectId = id3;
                m_Stack.m_dwModeFlags &= ~kPnModeFullImageLayout;
            }
            return 0;
        case pnparam::kLinkedServices: {
            if (cb < 36) return qv::QV_E_INVALIDSIZE;
            m_LinkedService.SetIdIfNonZero(LoadLe32(p));
            m_SyncClock.SetIdIfNonZero(LoadLe32(p + 4));
            if (uint32_t id2 = LoadLe32(p + 8)) {
                m_DeviceImageArea.dwObjectId = id2;
                m_Stack.m_dwModeFlags |= kPnModeFullImageLayout;
            }
            m_TimerArea.SetIdIfNonZero(LoadLe32(p + 12));
            uint32_t w8 = LoadLe32(p + 32);
            if (w8 & 0x1) m_Stack.m_dwModeFlags |= kPnModeRoleOptionA;
            if (w8 & 0x2) m_Stack.m_dwModeFlags |= kPnModeRoleOptionB;
            if (GetRole() == kPnRoleController) m_Stack.m_dwModeFlags |= kPnModeMauTypesB;
            return 0;
        }
        case pnparam::kTerminalServices:
            if (cb != 92) return qv::QV_E_INVALIDSIZE;
            m_TerminalFrameService.SetIdIfNonZero(LoadLe32(p));
            m_TerminalNameService.SetIdIfNonZero(LoadLe32(p + 4));
            m_InfoObject.SetIdIfNonZero(LoadLe32(p + 8));
            return 0;
        case pnparam::kMrpDomains: {
            if (cb < 4) return 0;
            uint32_t n = LoadLe32(p);
            bool fits = n != 0 && uint64_t(cb) >= uint64_t(kMrpDomainRecordSize) * n + 4;
            WriteMrpDomainTable(fits ? p + 4 : nullptr, fits ? n : 0);
            return 0;
        }
        case pnparam::kIoObjects:
            return SetIoObjects(p, cb);
        default:
            return (id & 0x8000) ? 1 : qv::QV_E_INVALIDOFFSET;
    }
}

// Nine words: adapter of port 0, port count beyond port 0, adapter of port 1, cycle task, (unused),
// IO-cycle task, linked IO object, real-time system of the host registration, linked object.
QvResult CQvPnComponent::SetHostObjects(const uint8_t* p, uint32_t cb)
{
    if (cb != 36) return qv::QV_E_INVALIDSIZE;
    // The port list and the registration are bound to the adapters from SafeOp on.
    if (!IsConfigurable()) return qv::QV_E_INVALIDSTATE;
    const uint32_t extraPorts = LoadLe32(p + 4) & 0xFFFF;
    // Adapter ids are carried for ports 0 and 1 only.
    if (extraPorts + 1 > kMaxAdapterPorts) return qv::QV_E_INVALIDDATA;
    m_HostRegistration.SetObjectId(LoadLe32(p + 28));
    // Before the adapters are bound (PreOp to SafeOp) the old ports are unbound and go first.
    DeleteAdapterPorts();
    for (uint32_t i = 0; i <= extraPorts; ++i) {
        auto* port = new (std::nothrow) CPnAdapterPort(this, uint16_t(i));
        if (!port) continue;  // a port that cannot be made stays absent
        m_apAdapterPorts[i] = port;
        m_adwAdapterIds[i] = LoadLe32(p + (i == 0 ? 0 : 4 * (i + 1)));
        ++m_nAdapterPortCount;
    }
    m_CycleTask.dwObjectId = LoadLe32(p + 12);
    m_IoCycleTask.dwObjectId = LoadLe32(p + 20);
    m_LinkedIoObject.SetIdIfNonZero(LoadLe32(p + 24));
    m_LinkedObject.SetIdIfNonZero(LoadLe32(p + 32));
    return 0;
}

void CQvPnComponent::DeleteAdapterPorts()
{
    for (uint32_t i = 0; i < kMaxAdapterPorts; ++i) {
        delete m_apAdapterPorts[i];
        m_apAdapterPorts[i] = nullptr;
        m_adwAdapterIds[i] = 0;
    }
    m_nAdapterPortCount = 0;
}

QvResult CQvPnComponent::SetRoleRecord(const uint8_t* p, uint32_t cb)
{
    // A new role record deletes every station, which the cycle task walks from SafeOp on.
    if (!IsConfigurable()) return qv::QV_E_INVALIDSTATE;
    // The controller reads its own station part up to byte 463; the stack keeps the first 92 bytes.
    if (cb < MinRoleRecordSize()) return qv::QV_E_INVALIDSIZE;
    uint8_t* copy = new (std::nothrow) uint8_t[cb];
    if (!copy) return qv::QV_E_NOMEMORY;
    std::memcpy(copy, p, cb);
    delete[] m_pRoleRecord;
    m_pRoleRecord = copy;
    m_cbRoleRecord = cb;
    std::memcpy(m_Stack.m_abRoleRecord, p, PnStackInitParams::kKeptBytes);
    return ConfigureRole(m_pRoleRecord, m_cbRoleRecord, 0);
}

QvResult CQvPnComponent::SetInitFlags(const uint8_t* p, uint32_t cb)
{
    if (cb != 2) return qv::QV_E_INVALIDSIZE;
    if (!IsConfigurable()) return qv::QV_E_INVALIDSTATE;
    // Without a role record yet, the flags go into a zero record of the role's size.
    if (!m_pRoleRecord) {
        uint32_t size = MinRoleRecordSize();
        m_pRoleRecord = new (std::nothrow) uint8_t[size]();
        if (!m_pRoleRecord) return qv::QV_E_NOMEMORY;
        m_cbRoleRecord = size;
    }
    const uint16_t flags = LoadLe16(p);
    StoreLe16(m_pRoleRecord + kInitFlagsOffset, flags);
    StoreLe16(m_Stack.m_abRoleRecord + kInitFlagsOffset, flags);
    if (!(flags & (kInitFlagsPortModeA | kInitFlagsPortModeB))) {
        m_Stack.m_dwModeFlags &= ~kPnModeHardwarePorts;
        m_Stack.m_bLimiterMode = 0;
    }
    return ConfigureRole(m_pRoleRecord, m_cbRoleRecord, 1);
}

// u32 count, then 64 object ids. The data also replaces the initial image, whatever its length.
QvResult CQvPnComponent::SetIoObjects(const uint8_t* p, uint32_t cb)
{
    QvResult r = 0;
    if (cb != 4 + 4 * kMaxIoObjects) {
        r = qv::QV_E_INVALIDSIZE;
    } else {
        uint32_t count = LoadLe32(p);
        m_nIoObjectCount = count < kMaxIoObjects ? count : kMaxIoObjects;
        for (uint32_t i = 0; i < m_nIoObjectCount; ++i) m_aIoObjects[i].dwObjectId = LoadLe32(p + 4 + 4 * i);
    }
    ReplaceCopy(m_pInitImage, m_cbInitImage, p, cb);
    return r;
}
