// Loads a module the way the runtime does: dlopen, DllMain attach, DllGetQvCtrl, register,
// start; and back: shut down, unregister, release the module object, detach, dlclose.
#pragma once
#include <string>
#include <vector>
#include "platform/ModuleInterfaces.h"
#include "sim/ObjectServer.h"

namespace sim {

class CSimModule {
public:
    explicit CSimModule(CSimObjectServer& server) : m_server(server) {}
    ~CSimModule() { Unload(); }
    CSimModule(const CSimModule&) = delete;
    CSimModule& operator=(const CSimModule&) = delete;

    // Returns 0 or the first failure; error() says which step failed.
    QvResult Load(const std::string& path);
    void Unload();

    bool Loaded() const { return m_pCtrl != nullptr; }
    IModuleControl* Control() const { return m_pCtrl; }
    const std::string& Error() const { return m_error; }
    // Count the module object had after the loader's final Release (0 when it was destroyed).
    uint32_t FinalReleaseCount() const { return m_finalCount; }
    // The steps taken, in order, for tests.
    std::vector<std::string> steps;

private:
    static ModuleHostRecord* Lookup(uintptr_t context, uint16_t selector, uintptr_t a, uintptr_t b);

    CSimObjectServer& m_server;
    void* m_handle = nullptr;
    DllMainFn m_pfnDllMain = nullptr;
    IModuleControl* m_pCtrl = nullptr;
    ModuleHostContext m_hostContext{};
    ModuleHostRecord m_hostRecord{};
    std::string m_error;
    uint32_t m_finalCount = 0;
};

} // namespace sim
