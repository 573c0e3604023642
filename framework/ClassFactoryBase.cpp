/*
 * Connects a module's class factory to its host: it registers the module's classes with the object
 * server, takes the router's message allocator and the real-time services into use, and undoes
 * both later. RegisterClasses comes first because it obtains the object server from which Startup
 * fetches the services; Shutdown and UnregisterClasses reverse those two steps. The allocator, the
 * services and the section functions are globals shared by the factories, so use counters let the
 * first user bind and the last one unbind. Creation, checking, naming and enumeration of classes
 * are funnelled into GetClassInfo and GetExtClassInfo, told apart by a kind argument.
 */
#include "framework/ClassFactoryBase.h"
#include <atomic>
#include "framework/ModuleRuntime.h"
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

CClassFactoryBase* g_pModuleSingleton = nullptr;
// Set by the first successful BindRouterMemory; CreateInstanceChecked refuses to create anything
// while it is null.
IMessageMemory* g_pMessageAllocator = nullptr;
// Both section functions stay null until services that offer IRealTimeStackInfo are bound, and go
// back to null at the last unbind.
SectionEnterFn g_pfnSectionEnter = nullptr;
SectionLeaveFn g_pfnSectionLeave = nullptr;

namespace {

uint32_t g_nFactoryInstances = 0;
uint32_t g_nRouterMemoryUses = 0;
uint32_t g_nServicesBinds = 0;
// Both pointers own a reference, taken by the first bind and given back by the last unbind.
IRealTimeSystem* g_pBoundServices = nullptr;
IRealTimeStackInfo* g_pBoundStackInfo = nullptr;

// fetch_add returns the old value, so adding 1 gives the caller the new count: the first user sees
// 1. This lets exactly one caller recognise the 0 to 1 step.
uint32_t LockedInc(uint32_t& v) { return std::atomic_ref<uint32_t>(v).fetch_add(1) + 1; }
// Returns the new count, so the last user sees 0. Taking 1 from 0 would wrap to 0xFFFFFFFF, which
// is why the unbind and usage paths test for zero first.
uint32_t LockedDec(uint32_t& v) { return std::atomic_ref<uint32_t>(v).fetch_sub(1) - 1; }

// Asks the router for one version of its memory interface and returns the allocator found there,
// or null when the router does not offer that version. The interface is needed only for the one
// call, so its reference is given back at once.
template <class T> IMessageMemory* TryAllocator(IMessageRouter* router, const QvGuid& iid)
{
    T* mem = nullptr;
    if (router->QueryInterface(iid, reinterpret_cast<void**>(&mem)) != 0 || !mem) return nullptr;
    IMessageMemory* alloc = mem->GetAllocator();
    mem->Release();
    return alloc;
}

} // namespace

// Only the call that raises the count to 1 looks up the allocator; later calls just count and
// return 1. Returns 0 when the allocator was bound here.
QvResult BindRouterMemory(IObjectServer* pServer)
{
    if (LockedInc(g_nRouterMemoryUses) > 1) return 1;
    IObjectServer* server = nullptr;
    IMessageRouter* router = nullptr;
    IMessageMemory* alloc = nullptr;
    if (pServer && pServer->QueryInterface(qv::IID_IObjectServer, reinterpret_cast<void**>(&server)) == 0 && server) {
        if (server->GetObjectInterface(qv::OID_MessageRouter, qv::IID_IMessageRouter,
                                       reinterpret_cast<void**>(&router)) == 0 &&
            router) {
            // The newest interface is tried first; an older one is asked only when the newer gave
            // no allocator.
            alloc = TryAllocator<IRouterMemory5>(router, qv::IID_IRouterMemory5);
            if (!alloc) alloc = TryAllocator<IRouterMemory4>(router, qv::IID_IRouterMemory4);
            if (!alloc) alloc = TryAllocator<IRouterMemory3>(router, qv::IID_IRouterMemory3);
            router->Release();
        }
        server->Release();
    }
    if (!alloc) {
        // Resetting the count makes the next call a first use again, so the lookup can be retried.
        std::atomic_ref<uint32_t>(g_nRouterMemoryUses).store(0);
        return qv::QV_E_NOINTERFACE;
    }
    g_pMessageAllocator = alloc;
    return 0;
}

void UnbindRouterMemory(void (*callback)(), bool keep)
{
    // A surplus call at count zero is ignored, and only the last user goes on to the teardown.
    if (g_nRouterMemoryUses == 0 || LockedDec(g_nRouterMemoryUses) != 0) return;
    // Runs while the allocator pointer is still set, so code called from here can still reach it.
    // With keep the pointer also outlives the last use.
    if (callback) callback();
    if (!keep) g_pMessageAllocator = nullptr;
}

uint32_t RouterMemoryUseCount() { return g_nRouterMemoryUses; }

// A non-null argument binds and null unbinds. Only the first bind stores the pointers, so a
// different services object passed by a later bind is counted but not adopted.
void BindModuleServices(IRealTimeSystem* pServices)
{
    if (pServices) {
        if (LockedInc(g_nServicesBinds) > 1) return;
        pServices->AddRef();
        g_pBoundServices = pServices;
        IRealTimeStackInfo* info = nullptr;
        if (pServices->QueryInterface(qv::IID_IRealTimeStackInfo, reinterpret_cast<void**>(&info)) == 0 && info) {
            g_pBoundStackInfo = info;
            info->GetSectionFunctions(&g_pfnSectionEnter, &g_pfnSectionLeave);
        }
        return;
    }
    if (g_nServicesBinds == 0 || LockedDec(g_nServicesBinds) != 0) return;
    QvRelease(g_pBoundStackInfo);
    QvRelease(g_pBoundServices);
    g_pfnSectionEnter = nullptr;
    g_pfnSectionLeave = nullptr;
}

CClassFactoryBase::CClassFactoryBase()
{
    // The first factory becomes the singleton; a later one does so only if the place is vacant.
    if (LockedInc(g_nFactoryInstances) == 1 || !g_pModuleSingleton) g_pModuleSingleton = this;
}

CClassFactoryBase::~CClassFactoryBase()
{
    // When the singleton goes while other factories live, none of them is promoted; the pointer
    // stays null until another factory is constructed.
    if (LockedDec(g_nFactoryInstances) == 0) g_pModuleSingleton = nullptr;
    else if (g_pModuleSingleton == this) g_pModuleSingleton = nullptr;
    QvRelease(m_pObjectServer);
    QvRelease(m_pRouter);
    QvRelease(m_pServices);
}

// Without a router, allocation yields null, the forwarded operations yield 0 and Free does
// nothing.
void* CClassFactoryBase::Alloc(uint32_t cb) { return m_pRouter ? m_pRouter->AllocMessageMemory(cb) : nullptr; }
uintptr_t CClassFactoryBase::RouterOp15(uintptr_t a, uintptr_t b) { return m_pRouter ? m_pRouter->Operation15(a, b) : 0; }
void CClassFactoryBase::Free(void* p)
{
    if (m_pRouter) m_pRouter->FreeMessageMemory(p);
}
uintptr_t CClassFactoryBase::RouterOp18(uintptr_t a, uintptr_t b) { return m_pRouter ? m_pRouter->Operation18(a, b) : 0; }
uintptr_t CClassFactoryBase::RouterOp10(uintptr_t a, uintptr_t b) { return m_pRouter ? m_pRouter->Operation10(a, b) : 0; }

uint32_t CClassFactoryBase::QueryServiceFlag()
{
    // The answer is 1 when there are no services.
    uint32_t flag = 1;
    if (m_pServices) m_pServices->QueryServiceFlag(&flag);
    return flag;
}

uint64_t CClassFactoryBase::GetSystemTime()
{
    uint64_t t = 0;
    // The services' clock is preferred; the operating system's time is used when there are no
    // services or their call returns non-zero.
    if (m_pServices && m_pServices->GetSystemTime(&t) == 0) return t;
    OsQuerySystemTime(&t);
    return t;
}

void CClassFactoryBase::GetVersion(uint32_t* pWords4) { m_ModuleInfo.GetVersion(pWords4); }

QvResult CClassFactoryBase::GetInterfaceVersion(uint32_t* pVersion)
{
    if (pVersion) *pVersion = 0x000B0103;
    return 0;
}

// Returns 0 on every path, so the result does not tell whether anything was registered. Classes
// and module information are registered only if the router is found, but router memory binding and
// static initialisation follow even without it.
QvResult CClassFactoryBase::RegisterClasses(ModuleHostContext* pHost, uintptr_t a, uintptr_t b)
{
    if (!pHost || !pHost->lookup) return 0;
    ModuleHostRecord* record = pHost->lookup(pHost->context, kModuleHostSelector, a, b);
    if (!record || !record->pServices) return 0;
    QvRelease(m_pObjectServer);
    if (record->pServices->QueryInterface(qv::IID_IObjectServer, reinterpret_cast<void**>(&m_pObjectServer)) != 0 ||
        !m_pObjectServer) {
        m_pObjectServer = nullptr;
        return 0;
    }
    m_dwRouterObjectId = qv::OID_MessageRouter;
    QvRelease(m_pRouter);
    if (m_pObjectServer->GetObjectInterface(m_dwRouterObjectId, qv::IID_IMessageRouter,
                                            reinterpret_cast<void**>(&m_pRouter)) == 0 &&
        m_pRouter) {
        IComponentFactory* factory = nullptr;
        if (QueryInterface(qv::IID_IComponentFactory, reinterpret_cast<void**>(&factory)) == 0) {
            QvGuid classId;
            // EnumClassIds advances index itself on success, so the loop has no step of its own
            // and ends at the first non-zero result.
            for (uint32_t index = 0; factory->EnumClassIds(&index, &classId) == 0;)
                m_pObjectServer->RegisterClass(classId, factory);
            factory->Release();
        }
        IClassRegistry* registry = nullptr;
        if (m_pObjectServer->QueryInterface(qv::IID_IClassRegistry, reinterpret_cast<void**>(&registry)) == 0 &&
            registry) {
            IExtComponentFactory* ext = nullptr;
            if (QueryInterface(qv::IID_IExtComponentFactory, reinterpret_cast<void**>(&ext)) == 0) {
                QvGuid classId;
                for (uint32_t index = 0; EnumExtClasses(&index, &classId) == 0;)
                    registry->RegisterExtClass(classId, ext);
                ext->Release();
            }
            registry->Release();
        }
        // Flag bit 2 keeps the module information out of the module registry; UnregisterClasses
        // makes the same test so that the two match.
        if ((m_ModuleInfo.Flags() & 2) == 0) {
            IModuleRegistry* modules = nullptr;
            if (m_pObjectServer->QueryInterface(qv::IID_IModuleRegistry, reinterpret_cast<void**>(&modules)) == 0 &&
                modules) {
                modules->RegisterModule(&m_ModuleInfo);
                modules->Release();
            }
        }
    } else {
        m_pRouter = nullptr;
    }
    BindRouterMemory(m_pObjectServer);
    InitStaticObjects();
    return 0;
}

namespace {
// Compares the last four characters with ASCII letters folded to lower case: "Drive.RVX" has
// length 9, so the comparison starts at index 5 and matches.
bool EndsWithRvx(const char* name)
{
    if (!name) return false;
    size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    const char* want = ".rvx";
    for (int i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}
} // namespace

QvResult CClassFactoryBase::UnregisterClasses()
{
    // The allocator pointer is kept past the last use only if flag bit 2 is clear and either the
    // hook answers non-zero or the module name ends in .rvx.
    bool keep = (m_ModuleInfo.Flags() & 2) == 0 && (QueryHook(2) != 0 || EndsWithRvx(m_ModuleInfo.Name()));
    UnbindRouterMemory(ModuleRunStaticDestructors, keep);
    if (m_pObjectServer) {
        ExitStaticObjects();
        // A plain cast takes no reference, so unlike in RegisterClasses there is no Release to
        // match.
        IComponentFactory* factory = static_cast<IComponentFactory*>(this);
        QvGuid classId;
        for (uint32_t index = 0; factory->EnumClassIds(&index, &classId) == 0;)
            m_pObjectServer->UnregisterClass(classId);
        IClassRegistry* registry = nullptr;
        if (m_pObjectServer->QueryInterface(qv::IID_IClassRegistry, reinterpret_cast<void**>(&registry)) == 0 &&
            registry) {
            for (uint32_t index = 0; EnumExtClasses(&index, &classId) == 0;) registry->UnregisterExtClass(classId);
            registry->Release();
        }
        if ((m_ModuleInfo.Flags() & 2) == 0) {
            IModuleRegistry* modules = nullptr;
            if (m_pObjectServer->QueryInterface(qv::IID_IModuleRegistry, reinterpret_cast<void**>(&modules)) == 0 &&
                modules) {
                modules->UnregisterModule(&m_ModuleInfo);
                modules->Release();
            }
        }
        // Released last, since the unregistering above goes through it.
        QvRelease(m_pObjectServer);
    }
    QvRelease(m_pRouter);
    return 0;
}

// Needs the object server from RegisterClasses to fetch the services. Without services it reports
// 2, both as the result and through pOut, and OnStartup is not called.
QvResult CClassFactoryBase::Startup(uint32_t* pOut)
{
    if (m_pObjectServer) {
        QvRelease(m_pServices);
        if (m_pObjectServer->GetObjectInterface(m_dwServicesObjectId, qv::IID_IRealTimeSystem,
                                                reinterpret_cast<void**>(&m_pServices)) != 0)
            m_pServices = nullptr;
    }
    if (m_pServices) {
        BindModuleServices(m_pServices);
        // Remembers that this factory holds a binding, so Shutdown gives back only what Startup
        // took.
        m_bServicesBound = 1;
        OnStartup();
        if (pOut) *pOut = 0;
        return 0;
    }
    if (pOut) *pOut = 2;
    return 2;
}

QvResult CClassFactoryBase::Shutdown()
{
    // Called before the unbinding, so the hook can still use the services.
    OnShutdown();
    if (m_bServicesBound) {
        BindModuleServices(nullptr);
        m_bServicesBound = 0;
    }
    QvRelease(m_pServices);
    return 0;
}

void CClassFactoryBase::SetUserWord(uint32_t value) { m_dwUserWord = value; }
void CClassFactoryBase::OnStartup() {}
void CClassFactoryBase::OnShutdown() {}

// This implementation knows no classes: enumeration gets 1, which ends the loops at once, and any
// other kind gets an invalid class error.
QvResult CClassFactoryBase::GetClassInfo(uint32_t kind, uint32_t, QvGuid* classId, const QvGuid*, void**, const char**)
{
    if (!classId) return qv::E_POINTER;
    return kind == kClassEnumerate ? 1 : qv::QV_E_INVALIDCLSID;
}

QvResult CClassFactoryBase::GetExtClassInfo(uint32_t kind, uint32_t, QvGuid* classId, const QvGuid*, void**,
                                            const char**)
{
    if (!classId) return qv::E_POINTER;
    return kind == kClassEnumerate ? 1 : qv::QV_E_INVALIDCLSID;
}

QvResult CClassFactoryBase::EnumExtClasses(uint32_t* pIndex, QvGuid* classId)
{
    if (!pIndex) return qv::E_POINTER;
    QvResult r = GetExtClassInfo(kClassEnumerate, *pIndex, classId, nullptr, nullptr, nullptr);
    // The index moves only on success, so after the end it still names the same position.
    if (r == 0) ++*pIndex;
    return r;
}

uintptr_t CClassFactoryBase::QueryHook(uintptr_t) { return 0; }

void CClassFactoryBase::InitStaticObjects()
{
    // The module's table of static constructors is empty; only the count is kept.
    LockedInc(m_nStaticStarts);
}

void CClassFactoryBase::ExitStaticObjects() { LockedInc(m_nStaticStops); }

uint32_t CClassFactoryBase::AddRef() { return LockedInc(m_cRef); }
// Reaching zero does not destroy the factory; its lifetime is not governed by this count.
uint32_t CClassFactoryBase::Release() { return LockedDec(m_cRef); }

QvResult CClassFactoryBase::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // Each cast selects the base subobject whose method table the caller expects, so the pointers
    // for different interfaces may differ.
    if (iid == qv::IID_IObjectBase || iid == qv::IID_IComponentFactory) {
        *ppv = static_cast<IComponentFactory*>(this);
        AddRef();
    } else if (iid == qv::IID_IComponentFactoryEx) {
        *ppv = static_cast<IComponentFactoryEx*>(this);
        AddRef();
    } else if (iid == qv::IID_IExtComponentFactory) {
        *ppv = static_cast<IExtComponentFactory*>(this);
        AddRef();
    } else if (iid == qv::IID_IModuleUsageCounter) {
        *ppv = static_cast<IModuleUsageCounter*>(this);
        AddRef();
    } else if (iid == qv::IID_IModuleVersionInfo) {
        *ppv = static_cast<IModuleVersionInfo*>(&m_ModuleInfo);
        // This interface belongs to the member object, so its count is raised and not the
        // factory's.
        m_ModuleInfo.AddRef();
    } else {
        return qv::QV_E_NOINTERFACE;
    }
    return 0;
}

QvResult CClassFactoryBase::CreateInstance(const QvGuid* classId, const QvGuid* iid, void** ppv)
{
    // The const_cast is needed because the same parameter receives the identifier during
    // enumeration, whereas here it is input.
    return GetClassInfo(kClassCreate, 0, const_cast<QvGuid*>(classId), iid, ppv, nullptr);
}

QvResult CClassFactoryBase::EnumClassIds(uint32_t* pIndex, QvGuid* classId)
{
    if (!pIndex) return qv::E_POINTER;
    QvResult r = GetClassInfo(kClassEnumerate, *pIndex, classId, nullptr, nullptr, nullptr);
    if (r == 0) ++*pIndex;
    return r;
}

QvResult CClassFactoryBase::GetClassName(const QvGuid* classId, const char** ppName)
{
    return GetClassInfo(kClassName, 0, const_cast<QvGuid*>(classId), nullptr, nullptr, ppName);
}

QvResult CClassFactoryBase::CreateInstanceChecked(const QvGuid* classId, const QvGuid* iid, void** ppv)
{
    // Creation needs the bound allocator, and the class must pass the check before it is created.
    if (!g_pMessageAllocator) return qv::QV_E_NOMEMORY;
    QvResult r = GetClassInfo(kClassCheck, 0, const_cast<QvGuid*>(classId), iid, ppv, nullptr);
    if (QvFailed(r)) return r;
    return GetClassInfo(kClassCreate, 0, const_cast<QvGuid*>(classId), iid, ppv, nullptr);
}

QvResult CClassFactoryBase::CreateExtInstance(const QvGuid* classId, const QvGuid* iid, void** ppv)
{
    return GetExtClassInfo(kClassCreate, 0, const_cast<QvGuid*>(classId), iid, ppv, nullptr);
}

QvResult CClassFactoryBase::ExtOperation4() { return 0; }

QvResult CClassFactoryBase::CheckExtClass(const QvGuid* classId)
{
    return GetExtClassInfo(kClassCheck, 0, const_cast<QvGuid*>(classId), nullptr, nullptr, nullptr);
}

QvResult CClassFactoryBase::AddUsage()
{
    auto* usage = reinterpret_cast<IQvUnknown*>(QueryHook(0));
    if (!usage) return 1;
    // Only the step from 0 to 1 is reported to the server; further uses are just counted. Without
    // an object from QueryHook(0) nothing is counted and the result is 1.
    if (LockedInc(m_nUsage) == 1 && m_pObjectServer) {
        IModuleUsage* mu = nullptr;
        if (m_pObjectServer->QueryInterface(qv::IID_IModuleUsage, reinterpret_cast<void**>(&mu)) == 0 && mu) {
            mu->AddUsage(usage);
            mu->Release();
        }
    }
    return 0;
}

QvResult CClassFactoryBase::RemoveUsage()
{
    auto* usage = reinterpret_cast<IQvUnknown*>(QueryHook(0));
    if (!usage) return 1;
    // The zero test keeps a surplus call from wrapping the count; only the step from 1 to 0 is
    // reported.
    if (m_nUsage && LockedDec(m_nUsage) == 0 && m_pObjectServer) {
        IModuleUsage* mu = nullptr;
        if (m_pObjectServer->QueryInterface(qv::IID_IModuleUsage, reinterpret_cast<void**>(&mu)) == 0 && mu) {
            mu->RemoveUsage(usage);
            mu->Release();
        }
    }
    return 0;
}
