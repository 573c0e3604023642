#include "sim/plc/SimPlcHost.h"
#include "sim/MessageRouter.h"

namespace sim {

CSimPlcHost::CSimPlcHost(CSimMessageRouter& router, uint16_t port, uint32_t plcMemory)
    : CZemServerComponent(port, "PlcHost", 1), m_router(router), m_plcMemory(plcMemory)
{
    m_bRegistered = Attach(&router) != 0 && IsConnected();
}

CSimPlcHost::~CSimPlcHost()
{
    // The client lists and symbol data are freed before the server goes.
    ResetSymbolData();
    if (m_bRegistered) Disconnect();
}

HuxAddr CSimPlcHost::Address() const
{
    HuxAddr a{};
    const_cast<CSimPlcHost*>(this)->GetOwnHuxAddress(&a);
    return a;
}

void* CSimPlcHost::LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize)
{
    const uint64_t size = pSize ? *pSize : 1;
    if (indexGroup != kSimPlcMemoryGroup || uint64_t(indexOffset) + size > m_plcMemory.size()) return nullptr;
    return m_plcMemory.data() + indexOffset;
}

void* CSimPlcHost::AllocSymbolMemory(uint64_t size)
{
    if (m_cbSymbolLimit && size > m_cbSymbolLimit) return nullptr;
    return CZemServerComponent::AllocSymbolMemory(size);
}

} // namespace sim
