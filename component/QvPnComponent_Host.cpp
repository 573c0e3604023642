// The component as host: time and log slots and message allocation for the stack.
#include <cstring>
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "platform/RealTimeSystem.h"
#include "platform/ResultCodes.h"

// --- time and log ---

QvResult CQvPnComponent::GetCurrentTime(uint64_t* pTime)
{
    // Without a real-time system the caller's variable stays untouched although the result is
    // still 0, so a caller has to preset it.
    if (m_RealTimeSystem.p && pTime) static_cast<IRealTimeSystem*>(m_RealTimeSystem.p)->GetSystemTime(pTime);
    return 0;
}

uint64_t CQvPnComponent::GetLogTimeStamp()
{
    // The preset counts: GetCurrentTime writes nothing when there is no real-time system, and the
    // stamp is then 0.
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
    // A null pAddr is tolerated and simply gets no address.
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
