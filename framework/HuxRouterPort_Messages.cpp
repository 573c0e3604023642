// Sending, allocating and receiving messages on a router port.
#include "framework/ClassFactoryBase.h"
#include "framework/HuxRouterPort.h"
#include "platform/ResultCodes.h"

uint32_t CHuxRouterPort::SendMessage(HuxHeader* pMsg)
{
    if (!m_pRouter) {
        FreeMessage(pMsg);
        return 0;
    }
    // Raw messages take the router even while a channel is held.
    if (!m_pChannel || (pMsg->stateFlags & HUX_STATE_RAW)) {
        m_pRouter->RouteMessage(pMsg);
        return 1;
    }
    HuxAddr target{pMsg->targetNetId, pMsg->targetPort};
    uint16_t route = 0;
    // The channel sends by a 16-bit route number; when the lookup fails, the message falls back to
    // the router. Either way the result is 1, which means handed on, not delivered.
    if (QvFailed(m_pChannel->LookupRoute(&target, kHuxTransportSelector, &route)))
        m_pRouter->RouteMessage(pMsg);
    else
        m_pChannel->Send(route, pMsg, pMsg->cbData + kHuxHeaderSize);
    return 1;
}

HuxHeader* CHuxRouterPort::AllocMessage(uint32_t size)
{
    if (g_pMessageAllocator) return static_cast<HuxHeader*>(g_pMessageAllocator->Alloc(size));
    return RouterAlloc(size);
}

void CHuxRouterPort::FreeMessage(HuxHeader* pMsg)
{
    if (!pMsg) return;
    // Must pick the same source as AllocMessage, so g_pMessageAllocator has to be the same for
    // both calls on a buffer.
    if (g_pMessageAllocator)
        g_pMessageAllocator->Free(pMsg);
    else
        RouterFree(pMsg);
}

HuxHeader* CHuxRouterPort::RouterAlloc(uint32_t size)
{
    return m_pRouter ? static_cast<HuxHeader*>(m_pRouter->AllocMessageMemory(size)) : nullptr;
}

uintptr_t CHuxRouterPort::RouterOp15(uintptr_t a, uintptr_t b)
{
    return m_pRouter ? m_pRouter->Operation15(a, b) : 0;
}

void CHuxRouterPort::RouterFree(HuxHeader* pMsg)
{
    if (m_pRouter && pMsg) m_pRouter->FreeMessageMemory(pMsg);
}

uintptr_t CHuxRouterPort::RouterOp10(uintptr_t a, uintptr_t b)
{
    return m_pRouter ? m_pRouter->Operation10(a, b) : 0;
}

void CHuxRouterPort::OnMessage(HuxHeader* pMsg)
{
    // The reply is a separate buffer, so the request is still ours to free.
    ReplyUnknownCommand(pMsg);
    FreeMessage(pMsg);
}

uint32_t CHuxRouterPort::ReceiveCallback(void* pObject, HuxHeader* pMsg)
{
    if (!pObject) return qv::QV_E_NOTINIT;
    // pObject must be the CHuxRouterPort pointer stored in m_Callback; the cast from void* checks
    // nothing.
    static_cast<CHuxRouterPort*>(pObject)->ReceiveMessage(pMsg);
    return 0;
}

// The size test comes before the subtraction, which would otherwise wrap. With 10 bytes delivered
// behind the header, a cbData of 10 passes and 11 is refused.
QvResult CHuxRouterPort::CReceiver::Deliver(HuxHeader* pMsg, uint32_t size)
{
    // The data length must fit in what was delivered, or the port would read past it.
    if (!pMsg || size < kHuxHeaderSize || size - kHuxHeaderSize < pMsg->cbData) return qv::QV_E_INVALIDSIZE;
    m_pOwner->ReceiveMessage(pMsg);
    return 0;
}
