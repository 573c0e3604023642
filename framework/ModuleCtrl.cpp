/*
 * Implements the module object that the loader drives: registration, startup and shutdown pass to
 * the class factory it holds, and the numbered operations return fixed codes. CreateModuleCtrl
 * makes the object, and the last Release deletes it together with that factory.
 */
#include "framework/ModuleCtrl.h"
#include <new>
#include "platform/ResultCodes.h"

QvResult CModuleCtrl::QueryInterface(const QvGuid&, void** ppv)
{
    if (ppv) *ppv = nullptr;
    return qv::E_NOINTERFACE;
}

uint32_t CModuleCtrl::AddRef() { return ++m_cRef; }

uint32_t CModuleCtrl::Release()
{
    // The count is copied first because no member may be read after the delete.
    uint32_t n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

QvResult CModuleCtrl::RegisterClasses(ModuleHostContext* pHost, uintptr_t a, uintptr_t b)
{
    m_Factory.RegisterClasses(pHost, a, b);
    return 0;
}

QvResult CModuleCtrl::UnregisterClasses(uintptr_t, uintptr_t, uintptr_t)
{
    m_Factory.UnregisterClasses();
    return 0;
}

QvResult CModuleCtrl::Startup(uintptr_t)
{
    uint32_t out = 0;
    // Any nonzero factory result is reported as 1.
    return m_Factory.Startup(&out) == 0 ? 0 : 1;
}

QvResult CModuleCtrl::Shutdown(uintptr_t, uintptr_t, uintptr_t)
{
    m_Factory.Shutdown();
    return 0;
}

QvResult CModuleCtrl::Operation7() { return 0; }
QvResult CModuleCtrl::Operation8() { return 0; }
QvResult CModuleCtrl::Operation9() { return qv::E_NOTIMPL; }

QvResult CModuleCtrl::GetInterfaceVersion(uintptr_t, uint32_t* pVersion)
{
    if (pVersion) *pVersion = 0x000B0103;
    return 0;
}

QvResult CreateModuleCtrl(IModuleControl** ppOut)
{
    if (!ppOut) return qv::E_POINTER;
    auto* ctrl = new (std::nothrow) CModuleCtrl();
    if (!ctrl) return qv::QV_E_NOMEMORY;
    // m_cRef starts at 0, so this is the caller's reference.
    ctrl->AddRef();
    *ppOut = ctrl;
    return 0;
}
