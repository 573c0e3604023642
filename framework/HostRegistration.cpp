/*
 * Keeps one zeroed block registered with a real-time system object, which is looked up by object
 * id at the object server. The interface pointer doubles as the registered flag: the forwarding
 * calls, Disconnect and the destructor all go by it. Connect drops the old registration before it
 * makes a new one, and the block's storage is reused across reconnects.
 */
#include "framework/HostRegistration.h"
#include <cstring>
#include <new>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace {
CHostRegistration::LeakReporter g_pfnLeakReporter = nullptr;
}

void CHostRegistration::SetLeakReporter(LeakReporter fn) { g_pfnLeakReporter = fn; }

CHostRegistration::CHostRegistration(uint32_t objectId, IObjectServer* pServer) : m_dwObjectId(objectId)
{
    // The result is dropped here; IsRegistered tells whether the registration succeeded.
    if (pServer) Register(pServer);
}

CHostRegistration::~CHostRegistration()
{
    if (m_pSystem) {
        QvResult r = m_pSystem->UnregisterBlock(m_pBlock);
        if (QvFailed(r)) {
            // The host still owns the block: leave it and the interface reference with it.
            if (g_pfnLeakReporter) g_pfnLeakReporter(m_dwObjectId, r);
            return;
        }
        QvRelease(m_pSystem);
    }
    delete[] m_pBlock;
}

void CHostRegistration::SetObjectId(uint32_t id) { m_dwObjectId = id; }
bool CHostRegistration::HasObjectId() { return m_dwObjectId != 0; }
bool CHostRegistration::IsRegistered() { return m_pSystem != nullptr; }

QvResult CHostRegistration::SetObjectIdAndConnect(uint32_t id, IObjectServer* pServer)
{
    SetObjectId(id);
    return Connect(pServer);
}

QvResult CHostRegistration::Register(IObjectServer* pServer)
{
    QvRelease(m_pSystem);
    if (!pServer) return qv::E_POINTER;
    QvResult r = pServer->GetObjectInterface(m_dwObjectId, qv::IID_IRealTimeSystem, reinterpret_cast<void**>(&m_pSystem));
    // A lookup that succeeds but delivers no pointer is reported as QV_E_NOINTERFACE.
    if (QvFailed(r) || !m_pSystem) {
        m_pSystem = nullptr;
        return QvFailed(r) ? r : qv::QV_E_NOINTERFACE;
    }
    if (!m_pBlock) m_pBlock = new (std::nothrow) uint8_t[kBlockSize];
    if (!m_pBlock) {
        QvRelease(m_pSystem);
        return qv::QV_E_NOMEMORY;
    }
    std::memset(m_pBlock, 0, kBlockSize);
    r = m_pSystem->RegisterBlock(m_pBlock);
    if (QvFailed(r)) QvRelease(m_pSystem);
    return r;
}

QvResult CHostRegistration::Connect(IObjectServer* pServer)
{
    // A refused unregister must stop here, because Register would zero the block while the host
    // still holds it.
    if (QvResult r = Disconnect(); QvFailed(r)) return r;
    return Register(pServer);
}

QvResult CHostRegistration::Disconnect()
{
    if (!m_pSystem) return 0;
    QvResult r = m_pSystem->UnregisterBlock(m_pBlock);
    // On failure the interface is kept, so the object still counts as registered and Disconnect
    // can be tried again.
    if (QvFailed(r)) return r;
    QvRelease(m_pSystem);
    return r;
}

// Without a registration both forwarders return 0, the same as success.
QvResult CHostRegistration::Forward16() { return m_pSystem ? m_pSystem->BlockOperation16(m_pBlock) : 0; }
QvResult CHostRegistration::Forward17() { return m_pSystem ? m_pSystem->BlockOperation17(m_pBlock) : 0; }
