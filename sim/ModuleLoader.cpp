/*
 * Takes a shared-library module from file to running and back, noting each step in steps. A
 * failure after dlopen goes through Unload, which uses the pointers still set to decide what to
 * undo. The module reaches the host through Lookup, whose context value is the CSimModule itself.
 */
#include "sim/ModuleLoader.h"
#include <dlfcn.h>
#include "platform/ResultCodes.h"

namespace sim {

ModuleHostRecord* CSimModule::Lookup(uintptr_t context, uint16_t selector, uintptr_t, uintptr_t)
{
    auto* self = reinterpret_cast<CSimModule*>(context);
    if (selector != kModuleHostSelector) return nullptr;
    return &self->m_hostRecord;
}

QvResult CSimModule::Load(const std::string& path)
{
    // A second Load first takes the earlier module down; steps is not cleared, so it runs on
    // across loads.
    Unload();
    m_error.clear();
    // A module is a file: a bare name would send dlopen through the library search path (the build's
    // RUNPATH among it) and load another module than the one in the current directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = std::string("dlopen: ") + dlerror();
        return qv::QV_E_NOTFOUND;
    }
    steps.push_back("dlopen");
    m_pfnDllMain = reinterpret_cast<DllMainFn>(dlsym(m_handle, "DllMain"));
    auto getCtrl = reinterpret_cast<DllGetQvCtrlFn>(dlsym(m_handle, "DllGetQvCtrl"));
    if (!m_pfnDllMain || !getCtrl) {
        m_error = "module lacks DllMain or DllGetQvCtrl";
        Unload();
        return qv::QV_E_NOTFOUND;
    }
    m_pfnDllMain(m_handle, 1, nullptr);
    steps.push_back("DllMain(attach)");
    QvResult r = getCtrl(&m_pCtrl);
    steps.push_back("DllGetQvCtrl");
    if (QvFailed(r) || !m_pCtrl) {
        // With the pointer cleared, Unload skips Shutdown and Release but still detaches and
        // closes the library.
        m_pCtrl = nullptr;
        m_error = "DllGetQvCtrl failed";
        Unload();
        return QvFailed(r) ? r : qv::QV_E_NOINTERFACE;
    }
    // The host context must be complete before RegisterClasses, which receives it.
    m_hostRecord.pServices = static_cast<IObjectServer*>(&m_server);
    m_hostContext.context = reinterpret_cast<uintptr_t>(this);
    m_hostContext.lookup = &CSimModule::Lookup;
    m_pCtrl->RegisterClasses(&m_hostContext, 0, 0);
    steps.push_back("RegisterClasses");
    r = m_pCtrl->Startup(0);
    steps.push_back("Startup");
    if (r != 0) {
        m_error = "module start-up failed";
        Unload();
        return qv::QV_E_NOTINIT;
    }
    return 0;
}

void CSimModule::Unload()
{
    if (m_pCtrl) {
        m_pCtrl->Shutdown(0, 0, 0);
        steps.push_back("Shutdown");
        m_pCtrl->UnregisterClasses(0, 0, 0);
        steps.push_back("UnregisterClasses");
        // The object's code lies in the library, so its last Release has to come before dlclose.
        m_finalCount = m_pCtrl->Release();
        steps.push_back("Release");
        m_pCtrl = nullptr;
    }
    if (m_handle) {
        if (m_pfnDllMain) {
            m_pfnDllMain(m_handle, 0, nullptr);
            steps.push_back("DllMain(detach)");
        }
        dlclose(m_handle);
        steps.push_back("dlclose");
        m_handle = nullptr;
        m_pfnDllMain = nullptr;
    }
}

} // namespace sim
