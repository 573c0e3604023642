// One simulated runtime: object server, message router with its logger and system service, and
// the real-time system, wired as the module expects to find them (router 0x01000000, real-time
// system 0x02000000, logger on port 100, system service on port 10000).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include "sim/FileStore.h"
#include "sim/Logger.h"
#include "sim/MessageRouter.h"
#include "sim/ObjectServer.h"
#include "sim/RealTimeSystem.h"
#include "sim/SystemService.h"

namespace sim {

struct RuntimeOptions {
    // Registry and files live here; empty: a fresh temporary directory, removed at the end.
    std::string stateDirectory;
    // Where the logger and the IP helper print (null: nowhere; tests read the logger's lines).
    FILE* echo = stdout;
};

class CSimRuntime {
public:
    explicit CSimRuntime(const RuntimeOptions& options = RuntimeOptions());
    ~CSimRuntime();
    CSimRuntime(const CSimRuntime&) = delete;
    CSimRuntime& operator=(const CSimRuntime&) = delete;

    CSimObjectServer& ObjectServer() { return m_server; }
    CSimMessageRouter& Router() { return m_router; }
    CSimRealTimeSystem& RealTimeSystem() { return m_rts; }
    CSimLogger& Logger() { return *m_pLogger; }
    CSimSystemService& SystemService() { return *m_pSystemService; }
    const std::string& StateDirectory() const { return m_stateDirectory; }

private:
    std::string m_stateDirectory;
    bool m_bOwnsStateDirectory = false;
    CSimObjectServer m_server;
    CSimMessageRouter m_router;
    CSimRealTimeSystem m_rts;
    std::unique_ptr<CSimLogger> m_pLogger;
    std::unique_ptr<CSimSystemService> m_pSystemService;
    std::unique_ptr<CSimFileStream> m_pFileStream;
};

} // namespace sim
