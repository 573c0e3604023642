/*
 * Keeps two byte blocks behind the component-object interface: a parameter that the component
 * writes and reads back, and a state record that it can only read and that the host fills through
 * SetState. One lock covers both blocks, so a read sees a whole old or a whole new block.
 * Reference counting never frees the object; that is left to its owner.
 */
#include "sim/IoObject.h"
#include <cstdio>
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

namespace {
constexpr uint32_t kParameterIo = 0x1234;
constexpr uint32_t kParameterState = 0x1235;
constexpr uint32_t kStateValueOffset = 42;
}  // namespace

QvResult CSimIoObject::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid != qv::IID_IComponentObject && iid != qv::IID_IObjectBase) return qv::QV_E_NOINTERFACE;
    *ppv = static_cast<IComponentObject*>(this);
    AddRef();
    return 0;
}

QvResult CSimIoObject::GetObjectId(uint32_t* pId)
{
    if (!pId) return qv::E_POINTER;
    *pId = m_objectId;
    return 0;
}

QvResult CSimIoObject::GetObjectName(char* pBuffer, uint32_t cbBuffer)
{
    if (!pBuffer || !cbBuffer) return qv::E_POINTER;
    // The full name takes 19 bytes with its terminator; a smaller buffer gets it cut short and the
    // call still returns 0.
    std::snprintf(pBuffer, cbBuffer, "io-object-%08x", m_objectId);
    return 0;
}

QvResult CSimIoObject::SetObjectId(uint32_t id)
{
    m_objectId = id;
    return 0;
}

QvResult CSimIoObject::GetObjectState(int32_t* pState)
{
    if (!pState) return qv::E_POINTER;
    *pState = QV_STATE_OP;
    return 0;
}

QvResult CSimIoObject::GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t)
{
    if (!pcb || !ppData || !*ppData) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    const uint8_t* src = id == kParameterState ? m_abState : m_parameter.data();
    const uint32_t cb = id == kParameterState ? kStateRecordSize : uint32_t(m_parameter.size());
    if (id != kParameterIo && id != kParameterState) return qv::QV_E_INVALIDPARM;
    // *pcb is the buffer size on entry and the copied size on success: the state record needs 48,
    // and 47 is refused with *pcb unchanged.
    if (*pcb < cb) return qv::QV_E_INVALIDSIZE;
    if (cb) std::memcpy(*ppData, src, cb);
    *pcb = cb;
    return 0;
}

QvResult CSimIoObject::SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t)
{
    if (id != kParameterIo) return qv::QV_E_INVALIDPARM;
    if (cb && !pData) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    // A size of 0 empties the block, and the next read then succeeds with *pcb set to 0.
    m_parameter.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + cb);
    return 0;
}

void CSimIoObject::SetState(uint32_t flags, uint16_t errorType)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::memset(m_abState, 0, sizeof m_abState);
    StoreLe32(m_abState, flags);
    StoreLe16(m_abState + kStateValueOffset, errorType);
}

}  // namespace sim
