/*
 * Builds one runtime and takes it down in the order its parts depend on. The constructor settles
 * the state directory, registers the router and the real-time system, and starts the logger before
 * the system service, so that bad registry lines can be logged; only then is the registry hooked
 * into the OS library. The destructor stops the driver first, cuts the callbacks, stops the
 * service and then the logger, and removes the directory if the runtime made it.
 */
#include "sim/Runtime.h"
#include <cstdlib>
#include <filesystem>
#include "framework/LogWire.h"
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"

namespace sim {

namespace {
std::string MakeTemporaryDirectory()
{
    // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
    // path of the new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "orbalix-state-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}
}  // namespace

CSimRuntime::CSimRuntime(const RuntimeOptions& options)
    : m_stateDirectory(options.stateDirectory), m_driver(options.clock), m_io(m_server, m_driver)
{
    if (m_stateDirectory.empty()) {
        m_stateDirectory = MakeTemporaryDirectory();
        m_bOwnsStateDirectory = true;
    } else {
        std::filesystem::create_directories(m_stateDirectory);
    }
    m_server.RegisterObject(qv::OID_MessageRouter, static_cast<IMessageRouter*>(&m_router));
    m_server.RegisterObject(qv::OID_RealTimeSystem, static_cast<IRealTimeSystem*>(&m_rts));
    m_pLogger = std::make_unique<CSimLogger>(m_router);
    m_pLogger->SetEcho(options.echo);
    m_pLogger->Start();
    // The stack logs through the object server; it prints like the logger's own lines.
    m_server.onLog = [this](uint32_t level, const std::string& text) {
        LogRecord record;
        OsQuerySystemTime(&record.time);
        record.flags = level;
        record.source = "stack";
        record.text = text;
        m_pLogger->Add(record);
    };
    m_pSystemService = std::make_unique<CSimSystemService>(m_router, m_stateDirectory);
    m_pSystemService->SetEcho(options.echo);
    // Lines of the registry file that could not be read are said, not dropped without a word.
    for (const std::string& skipped : m_pSystemService->Registry().Skipped()) {
        LogRecord record;
        OsQuerySystemTime(&record.time);
        record.flags = kLogLevelWarning;
        record.source = "registry";
        record.text = skipped + ", skipped";
        m_pLogger->Add(record);
    }
    m_pSystemService->Start();
    m_pSystemService->Registry().InstallOsHook();
    m_pFileStream = std::make_unique<CSimFileStream>(m_pSystemService->Files());
    m_server.SetFileStream(m_pFileStream.get());
    // Clears what the set-up left behind, so the record starts with the user's own calls.
    m_server.calls.clear();
}

CSimRuntime::~CSimRuntime()
{
    // No period may run into objects that go now.
    m_driver.Stop();
    m_server.SetFileStream(nullptr);
    // The callback captures this and uses the logger, so it goes before the logger stops.
    m_server.onLog = nullptr;
    m_pSystemService->Registry().RemoveOsHook();
    m_pSystemService->Stop();
    m_pLogger->Stop();
    m_server.UnregisterObject(qv::OID_RealTimeSystem);
    m_server.UnregisterObject(qv::OID_MessageRouter);
    // The service keeps its state in the directory, so it is destroyed before the directory is
    // removed.
    m_pSystemService.reset();
    if (m_bOwnsStateDirectory) {
        // With an error_code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(m_stateDirectory, ec);
    }
}

}  // namespace sim
