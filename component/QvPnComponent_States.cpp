// The object-state machine of the component (Init 1, PreOp 2, SafeOp 4, Op 8) and the steps between
// Init and PreOp: registration with the object server, the initial parameter list and the router.
#include <cstdarg>
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"

namespace {
// Header of the initial parameter list: u16 entry count at byte 4, entries from byte 12.
constexpr uint32_t kInitListHeader = 12;
constexpr uint32_t kInitListEntryHead = 12;
// The list comes from the runtime without a length; entries beyond this are not taken.
constexpr uint32_t kInitListMaxEntries = 256;
constexpr uint32_t kInitListMaxData = 0x100000;
// The router port keeps its configured number and parameter for these Connect arguments.
constexpr int32_t kKeepRouterPort = 0xFFFF;
}  // namespace

void CQvPnComponent::LogStateStep(uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    m_Stack.LogV(level, format, args);
    va_end(args);
}

QvResult CQvPnComponent::SetObjectState(int32_t target, IObjectServer* pServer, const void* pInitParams)
{
    const int32_t current = m_nObjectState;
    if (target == current) return 0;
    QvResult r = 0;
    if (target > current) {
        if (current != QV_STATE_SAFEOP && target == QV_STATE_OP) return qv::QV_E_INVALIDSTATE;
        if (m_nObjectState == QV_STATE_INIT) {
            r = InitToPreOp(pServer, pInitParams);
            if (QvFailed(r)) return r;
            m_nObjectState = QV_STATE_PREOP;
        }
        if (m_nObjectState == QV_STATE_PREOP && target > QV_STATE_PREOP) {
            r = PreOpToSafeOp();
            if (QvFailed(r)) return r;
            m_nObjectState = QV_STATE_SAFEOP;
        }
        if (m_nObjectState == QV_STATE_SAFEOP && target > QV_STATE_SAFEOP) {
            r = SafeOpToOp();
            if (QvFailed(r)) return r;
            m_nObjectState = QV_STATE_OP;
            m_Stack.m_nRunWord = 1;
        }
        return r;
    }
    if (current == QV_STATE_OP) {
        if (target != QV_STATE_SAFEOP) return qv::QV_E_INVALIDSTATE;
        // The cyclic entries see SafeOp before anything is taken down. Op -> SafeOp tears down all it
        // can even when an unregistration fails, and the state goes back to Op: the runtime asks for
        // SafeOp again, which retries the refused cookies. The stack stays stopped until then.
        m_nObjectState = QV_STATE_SAFEOP;
        m_Stack.m_nRunWord = 0;
        r = OpToSafeOp();
        if (QvFailed(r)) m_nObjectState = QV_STATE_OP;
        return r;
    }
    if (m_nObjectState == QV_STATE_SAFEOP && target < QV_STATE_SAFEOP) {
        m_nObjectState = QV_STATE_PREOP;
        r = SafeOpToPreOp();
        if (QvFailed(r)) {
            m_nObjectState = QV_STATE_SAFEOP;
            return r;
        }
    }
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
    if (QvSucceeded(r)) r = Connect(m_pObjectServer, kKeepRouterPort, kHuxKeep, false);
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
    QvResult r = 0;
    if (m_dwObjectId && m_pObjectServer) {
        // A refused unregistration keeps the server: the step is retried from PreOp.
        r = m_pObjectServer->UnregisterObject(m_dwObjectId);
        if (QvFailed(r)) return r;
    }
    QvRelease(m_pObjectServer);
    return r;
}
