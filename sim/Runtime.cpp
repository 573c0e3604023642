#include "sim/Runtime.h"
#include "platform/InterfaceIds.h"

namespace sim {

CSimRuntime::CSimRuntime()
{
    m_server.RegisterObject(qv::OID_MessageRouter, static_cast<IMessageRouter*>(&m_router));
    m_server.RegisterObject(qv::OID_RealTimeSystem, static_cast<IRealTimeSystem*>(&m_rts));
    m_server.calls.clear();
}

CSimRuntime::~CSimRuntime()
{
    m_server.UnregisterObject(qv::OID_RealTimeSystem);
    m_server.UnregisterObject(qv::OID_MessageRouter);
}

} // namespace sim
