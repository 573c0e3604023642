// The small interfaces of the component: IIdEnumerator, IIoDeviceInfo, IPnTypeIdProvider,
// IPnLinkedObjectHost and the two terminal sinks.
#include "component/PnStack.h"
#include "component/PnStationServer.h"
#include "component/QvPnComponent.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

// The position is the caller's cursor and moves on by one per delivered id: 0 yields 0x03000001, 1
// yields 0x01000001, and at 2 the call returns 1 with both outputs unchanged.
QvResult CQvPnComponent::NextId(int32_t* pPosition, uint32_t* pId)
{
    if (!pPosition || !pId) return qv::E_POINTER;
    static constexpr uint32_t kIds[] = {0x03000001, 0x01000001};
    if (*pPosition < 0 || *pPosition >= int32_t(sizeof kIds / sizeof kIds[0])) return 1;
    *pId = kIds[*pPosition];
    ++*pPosition;
    return 0;
}

QvResult CQvPnComponent::GetIoDeviceNumber(uint16_t* pNumber)
{
    if (pNumber) *pNumber = m_wIoDeviceNumber;
    return 0;
}

QvResult CQvPnComponent::GetDeviceContext(const void** ppData, uint32_t* pcb)
{
    if (!ppData) return qv::E_POINTER;
    // Here *ppData is not written, so only a successful result makes the caller's pointer usable.
    if (!m_pDeviceContext) return qv::E_FAIL;
    *ppData = m_pDeviceContext;
    if (pcb) *pcb = m_cbDeviceContext;
    return 0;
}

QvResult CQvPnComponent::GetTypeId(QvGuid* pTypeId)
{
    if (pTypeId) *pTypeId = qv::PnComponentTypeId;
    return 0;
}

// Uses up one reference of the caller's and holds one for as long as the interface is set. A null
// pInterface drops the held one and clears the link; the value is stored in either case.
QvResult CQvPnComponent::SetLinkedInterface(IQvUnknown* pInterface, uint32_t value)
{
    if (pInterface != m_pLinkedCallback) {
        // The new interface gets its reference before the old one loses its own, so the member
        // does not depend on the caller's reference that is dropped below.
        if (pInterface) pInterface->AddRef();
        QvRelease(m_pLinkedCallback);
        m_pLinkedCallback = pInterface;
    }
    m_dwLinkedCallbackValue = value;
    // When the same interface is passed again, only this release happens and the reference taken
    // the first time remains.
    if (pInterface) pInterface->Release();
    return 0;
}

// Mind the parameter order: size 0 is followed by area 1, and size 1 by area 0. Each output may be
// null.
QvResult CQvPnComponent::GetProcessImageAreas(uint32_t* pSize0, void** ppArea1, uint32_t* pSize1, void** ppArea0)
{
    if (pSize0) *pSize0 = m_acbImageArea[0];
    if (ppArea1) *ppArea1 = m_apImageArea[1];
    if (pSize1) *pSize1 = m_acbImageArea[1];
    if (ppArea0) *ppArea0 = m_apImageArea[0];
    return 0;
}

QvResult CQvPnComponent::ClearStationArFlag(uint32_t station, uint16_t value)
{
    // A missing table, an index past the count and an empty slot all give 1.
    if (!m_ppStations || station >= m_nStationCount || !m_ppStations[station]) return 1;
    m_ppStations[station]->ClearArFlag(value);
    return 0;
}

IComponentObject* CQvPnComponent::GetIoObject(uint32_t index)
{
    // The index is held against the array's capacity as well as the count. The pointer is handed
    // out without a reference of its own.
    return index < m_nIoObjectCount && index < kMaxIoObjects ? m_aIoObjects[index].p : nullptr;
}

QvResult CQvPnComponent::CTerminalFrameSink::DeliverLldpFrame(uint32_t port, const uint8_t* pFrame, uint32_t cb)
{
    return m_pOwner->m_Stack.DeliverLldpFrame(port, pFrame, cb);
}

QvResult CQvPnComponent::CTerminalFrameSink::WritePortParameter(const void* pBlock, uint32_t cb, uint32_t kind,
                                                                uint32_t port)
{
    return m_pOwner->m_Stack.WritePortParameter(pBlock, cb, kind, port);
}

QvResult CQvPnComponent::CTerminalNameSink::HandleStationRequest(uint32_t code, void* pData, uint32_t cb)
{
    return m_pOwner->m_Stack.HandleStationRequest(code, pData, cb);
}
