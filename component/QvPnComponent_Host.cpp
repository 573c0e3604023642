// The component as host: time and log slots, message allocation for the stack, the object-state
// steps that connect it to the runtime's router, and the cyclic entries.
#include <cstring>
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "platform/RealTimeSystem.h"
#include "platform/ResultCodes.h"

namespace {
// Header of the initial parameter list: u16 entry count at byte 4, entries from byte 12.
constexpr uint32_t kInitListHeader = 12;
constexpr uint32_t kInitListEntryHead = 12;
// The list comes from the runtime without a length; entries beyond this are not taken.
constexpr uint32_t kInitListMaxEntries = 256;
constexpr uint32_t kInitListMaxData = 0x100000;
}  // namespace

// --- time and log ---

QvResult CQvPnComponent::GetCurrentTime(uint64_t* pTime)
{
    if (m_RealTimeSystem.p && pTime) static_cast<IRealTimeSystem*>(m_RealTimeSystem.p)->GetSystemTime(pTime);
    return 0;
}

uint64_t CQvPnComponent::GetLogTimeStamp()
{
    uint64_t t = 0;
    GetCurrentTime(&t);
    return t;
}

const char* CQvPnComponent::GetLogSourceName()
{
    return m_szLogSourceName;
}

void CQvPnComponent::GetOwnHuxAddress(HuxAddr* pAddr)
{
    if (pAddr) GetAddress(pAddr);
}

void* CQvPnComponent::HostAllocMessage(uint32_t size)
{
    return CHuxRouterPort::AllocMessage(size);
}

void CQvPnComponent::HostFreeMessage(void* pMsg)
{
    CHuxRouterPort::FreeMessage(static_cast<HuxHeader*>(pMsg));
}

uint32_t CQvPnComponent::SendMessage(HuxHeader* pMsg)
{
    return CZemServerComponent::SendMessage(pMsg);
}

// --- object states ---

QvResult CQvPnComponent::SetObjectState(int32_t target, IObjectServer* pServer, const void* pInitParams)
{
    int32_t current = m_nObjectState;
    if (target == current) return 0;
    QvResult r = 0;
    if (target > current) {
        if (current != QV_STATE_SAFEOP && target == QV_STATE_OP) return qv::QV_E_INVALIDSTATE;
        if (current == QV_STATE_INIT) {
            r = InitToPreOp(pServer, pInitParams);
            if (QvFailed(r)) return r;
            m_nObjectState = QV_STATE_PREOP;
        }
        if (m_nObjectState == QV_STATE_PREOP && target > QV_STATE_PREOP) {
            // The adapter and task bindings of SafeOp and Op come with the adapter ports.
            return qv::E_NOTIMPL;
        }
        return r;
    }
    if (current == QV_STATE_OP && target != QV_STATE_SAFEOP) return qv::QV_E_INVALIDSTATE;
    if (current > QV_STATE_PREOP) return qv::E_NOTIMPL;
    if (m_nObjectState == QV_STATE_PREOP && target < QV_STATE_PREOP) {
        m_nObjectState = QV_STATE_INIT;
        r = PreOpToInit();
        if (QvFailed(r)) m_nObjectState = QV_STATE_PREOP;
    }
    return r;
}

QvResult CQvPnComponent::ApplyInitialParameters(const void* pList)
{
    if (!pList) return 0;
    const auto* list = static_cast<const uint8_t*>(pList);
    uint32_t count = LoadLe16(list + 4);
    if (count > kInitListMaxEntries) return qv::QV_E_INVALIDSIZE;
    uint32_t offset = kInitListHeader;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = list + offset;
        uint32_t index = LoadLe32(entry);
        uint32_t id = LoadLe32(entry + 4);
        uint32_t cb = LoadLe32(entry + 8);
        if (cb > kInitListMaxData) return qv::QV_E_INVALIDSIZE;
        QvResult r = SetParameter(id, cb, entry + kInitListEntryHead, index);
        if (QvFailed(r)) return r;
        offset += kInitListEntryHead + ((cb + 3) & ~3u);
    }
    return 0;
}

QvResult CQvPnComponent::InitToPreOp(IObjectServer* pServer, const void* pInitParams)
{
    if (pServer != m_pObjectServer) {
        if (pServer) pServer->AddRef();
        QvRelease(m_pObjectServer);
        m_pObjectServer = pServer;
    }
    if (!m_pObjectServer) return qv::E_POINTER;
    if (m_dwObjectId) {
        QvResult r = m_pObjectServer->RegisterObject(m_dwObjectId, static_cast<IComponentObject*>(this));
        if (QvFailed(r)) return r;
    }
    QvResult r = ApplyInitialParameters(pInitParams);
    if (QvSucceeded(r)) r = Connect(m_pObjectServer, kHuxKeep, kHuxKeep, false);
    if (QvFailed(r)) {
        Disconnect();
        if (m_dwObjectId) m_pObjectServer->UnregisterObject(m_dwObjectId);
    }
    return r;
}

QvResult CQvPnComponent::PreOpToInit()
{
    m_Stack.Release();
    Disconnect();
    if (m_dwObjectId) {
        QvResult r = m_pObjectServer ? m_pObjectServer->UnregisterObject(m_dwObjectId) : 0;
        if (QvFailed(r)) return r;
    }
    QvRelease(m_pObjectServer);
    return 0;
}

// --- cyclic entries: they run only in Op, which the adapter and task bindings lead to ---

QvResult CQvPnComponent::CycleUpdate(uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

QvResult CQvPnComponent::InputUpdate(ITaskCycleInfo*, IQvUnknown*, uintptr_t, uintptr_t)
{
    return m_nObjectState == QV_STATE_OP ? 0 : 1;
}

QvResult CQvPnComponent::OutputUpdate(ITaskCycleInfo*, IQvUnknown*, uintptr_t, uintptr_t)
{
    return m_nObjectState == QV_STATE_OP ? 0 : 1;
}
