// One simulated runtime: object server, message router and real-time system, wired as the
// module expects to find them (router 0x01000000, real-time system 0x02000000).
#pragma once
#include "sim/MessageRouter.h"
#include "sim/ObjectServer.h"
#include "sim/RealTimeSystem.h"

namespace sim {

class CSimRuntime {
public:
    CSimRuntime();
    ~CSimRuntime();
    CSimRuntime(const CSimRuntime&) = delete;
    CSimRuntime& operator=(const CSimRuntime&) = delete;

    CSimObjectServer& ObjectServer() { return m_server; }
    CSimMessageRouter& Router() { return m_router; }
    CSimRealTimeSystem& RealTimeSystem() { return m_rts; }

private:
    CSimObjectServer m_server;
    CSimMessageRouter m_router;
    CSimRealTimeSystem m_rts;
};

} // namespace sim
