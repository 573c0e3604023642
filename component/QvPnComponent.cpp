#include "component/QvPnComponent.h"
#include <atomic>
#include <cstring>
#include <new>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

CQvPnComponent::CQvPnComponent() = default;

CQvPnComponent::~CQvPnComponent() { delete[] m_pszObjectName; }

uint32_t CQvPnComponent::AddRef() { return std::atomic_ref<uint32_t>(m_cRef).fetch_add(1) + 1; }

uint32_t CQvPnComponent::Release()
{
    uint32_t n = std::atomic_ref<uint32_t>(m_cRef).fetch_sub(1) - 1;
    if (n == 0) DeleteThis();
    return n;
}

QvResult CQvPnComponent::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IObjectBase || iid == qv::IID_IClassIdProvider || iid == qv::IID_IComponentObject) {
        *ppv = static_cast<IComponentObject*>(this);
        AddRef();
        return 0;
    }
    return qv::QV_E_NOINTERFACE;
}

QvResult CQvPnComponent::GetObjectId(uint32_t* pObjectId)
{
    if (pObjectId) *pObjectId = m_dwObjectId;
    return 0;
}

QvResult CQvPnComponent::GetObjectName(char* pBuffer, uint32_t cbBuffer)
{
    if (pBuffer && cbBuffer) {
        const char* name = m_pszObjectName ? m_pszObjectName : "";
        size_t n = std::strlen(name);
        if (n > cbBuffer - 1) n = cbBuffer - 1;
        std::memcpy(pBuffer, name, n);
        pBuffer[n] = 0;
    }
    return 0;
}

QvResult CQvPnComponent::SetObjectId(uint32_t objectId)
{
    m_dwObjectId = objectId;
    return 0;
}

QvResult CQvPnComponent::SetObjectName(const char* pName)
{
    delete[] m_pszObjectName;
    m_pszObjectName = nullptr;
    if (!pName) return 0;
    size_t n = std::strlen(pName);
    m_pszObjectName = new (std::nothrow) char[n + 1];
    if (!m_pszObjectName) return qv::E_OUTOFMEMORY;
    std::memcpy(m_pszObjectName, pName, n + 1);
    return 0;
}

// The object-state machine arrives with the stack; until then no transition is allowed.
QvResult CQvPnComponent::SetObjectState(int32_t, IObjectServer*, const void*) { return qv::QV_E_INVALIDSTATE; }

QvResult CQvPnComponent::GetObjectState(int32_t* pState)
{
    if (pState) *pState = m_nObjectState;
    return 0;
}

QvResult CQvPnComponent::GetParameter(uint32_t, uint32_t*, void**, uint32_t index)
{
    return index ? qv::QV_E_INVALIDGRP : qv::QV_E_INVALIDOFFSET;
}

QvResult CQvPnComponent::SetParameter(uint32_t, uint32_t, const void*, uint32_t index)
{
    return index ? qv::QV_E_INVALIDGRP : qv::QV_E_INVALIDOFFSET;
}

QvResult CQvPnComponent::GetSecondaryId(uint32_t* pId)
{
    if (pId) *pId = m_dwSecondaryId;
    return 0;
}

QvResult CQvPnComponent::SetSecondaryId(uint32_t id)
{
    m_dwSecondaryId = id;
    return 0;
}
