// One simulated runtime: object server, message router with its logger and system service, the
// real-time system, and the IO side (task driver, IO objects, adapters), wired as the module expects
// to find them (router 0x01000000, real-time system 0x02000000, logger on port 100, system service
// on port 10000, IO objects at the ids of SimObjectIds).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include "sim/FileStore.h"
#include "sim/IoRuntime.h"
#include "sim/Logger.h"
#include "sim/MessageRouter.h"
#include "sim/ObjectServer.h"
#include "sim/RealTimeSystem.h"
#include "sim/SystemService.h"
#include "sim/TaskDriver.h"

namespace sim {

struct RuntimeOptions {
    // Registry and files live here; empty: a fresh temporary directory, removed at the end.
    std::string stateDirectory;
    // Where the logger and the IP helper print (null: nowhere; tests read the logger's lines).
    FILE* echo = stdout;
    // Virtual: tests step the task driver and the OS library follows its clock. Real: the driver
    // runs its periods on a thread once started.
    CSimClock::Mode clock = CSimClock::Mode::Virtual;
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
    CSimTaskDriver& Driver() { return m_driver; }
    CSimClock& Clock() { return m_driver.Clock(); }
    CSimIoRuntime& Io() { return m_io; }

private:
    std::string m_stateDirectory;
    bool m_bOwnsStateDirectory = false;
    CSimObjectServer m_server;
    // The driver's clock is installed before anything below reads the time; the IO objects go
    // before the object server they are registered with.
    CSimTaskDriver m_driver;
    CSimIoRuntime m_io;
    CSimMessageRouter m_router;
    CSimRealTimeSystem m_rts;
    std::unique_ptr<CSimLogger> m_pLogger;
    std::unique_ptr<CSimSystemService> m_pSystemService;
    std::unique_ptr<CSimFileStream> m_pFileStream;
};

}  // namespace sim
