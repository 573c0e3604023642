// Forwarders to the transport channel of a router port.
#include "framework/HuxRouterPort.h"
#include "platform/ResultCodes.h"

// The channel is held only from a successful ConnectTransport until Disconnect, so the forwarders
// test m_pChannel before each use. This one also supplies the fixed selector, the same one
// SendMessage uses for its route lookup.
QvResult CHuxRouterPort::TransportOp1(uintptr_t a)
{
    return m_pChannel ? m_pChannel->Operation1(a, kHuxTransportSelector) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp2(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation2(a, b) : qv::QV_E_NOTINIT;
}

// The same channel operation, with 0 as its second argument, serves TransportOp5 as its undo step.
QvResult CHuxRouterPort::TransportOp4(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation4(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp5(uintptr_t a, uintptr_t b)
{
    if (!m_pChannel) return qv::QV_E_NOTINIT;
    QvResult hr = m_pChannel->Operation5(a, b, kHuxTransportSelector);
    // Undo what operation 5 may have set up for a.
    if (QvFailed(hr)) m_pChannel->Operation4(a, 0);
    // The caller gets the error of operation 5; the result of the undo is dropped.
    return hr;
}

QvResult CHuxRouterPort::TransportOp6(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation6(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp8(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation8(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp9(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation9(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp10(uintptr_t a)
{
    if (!m_pChannel) return qv::QV_E_NOTINIT;
    // The channel gets a local place for a 16-bit output; the caller receives only the result
    // code.
    uint16_t result = 0;
    return m_pChannel->Operation10(a, &result);
}

QvResult CHuxRouterPort::TransportOp3(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation3(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp12(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation12(a, b) : qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::TransportOp13(uintptr_t a, uintptr_t b)
{
    return m_pChannel ? m_pChannel->Operation13(a, b) : qv::QV_E_NOTINIT;
}
