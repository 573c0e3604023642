// Class factory base: the module's bindings to the object server, router and real-time services,
// and the four factory interfaces the loader uses.
#pragma once
#include "framework/ModuleInfo.h"
#include "platform/MessageRouter.h"
#include "platform/ModuleInterfaces.h"
#include "platform/ObjectServer.h"
#include "platform/RealTimeSystem.h"

class CClassFactoryBase;

// Module-wide bindings.
extern CClassFactoryBase* g_pModuleSingleton;
extern IMessageMemory* g_pMessageAllocator;
extern SectionEnterFn g_pfnSectionEnter;
extern SectionLeaveFn g_pfnSectionLeave;

// Counted bind of the router's message allocator: 0 bound, 1 already bound (counted),
// 0x9811071A when the router offers none of its memory interfaces.
QvResult BindRouterMemory(IObjectServer* pServer);
// Counted unbind: the last one runs the callback and clears the allocator unless keep is set.
void UnbindRouterMemory(void (*callback)(), bool keep);
uint32_t RouterMemoryUseCount();

// Counted bind of the real-time services; null counts down and the last unbind releases.
void BindModuleServices(IRealTimeSystem* pServices);

// GetClassInfo kinds.
enum : uint32_t { kClassEnumerate = 0, kClassCreate = 1, kClassName = 2, kClassCheck = 3 };

class CClassFactoryBase : public IComponentFactory,
                          public IComponentFactoryEx,
                          public IExtComponentFactory,
                          public IModuleUsageCounter {
public:
    CClassFactoryBase();

    virtual void* Alloc(uint32_t cb);
    virtual uintptr_t RouterOp15(uintptr_t a, uintptr_t b);
    virtual void Free(void* p);
    virtual uintptr_t RouterOp18(uintptr_t a, uintptr_t b);
    virtual uintptr_t RouterOp10(uintptr_t a, uintptr_t b);
    virtual uint32_t QueryServiceFlag();
    virtual uint64_t GetSystemTime();
    virtual void GetVersion(uint32_t* pWords4);
    virtual ~CClassFactoryBase();
    virtual QvResult GetInterfaceVersion(uint32_t* pVersion);
    virtual QvResult RegisterClasses(ModuleHostContext* pHost, uintptr_t a, uintptr_t b);
    virtual QvResult UnregisterClasses();
    virtual QvResult Startup(uint32_t* pOut);
    virtual QvResult Shutdown();
    virtual void SetUserWord(uint32_t value);
    virtual void OnStartup();
    virtual void OnShutdown();
    virtual QvResult GetClassInfo(uint32_t kind, uint32_t index, QvGuid* classId, const QvGuid* iid, void** ppv,
                                  const char** ppName);
    virtual QvResult GetExtClassInfo(uint32_t kind, uint32_t index, QvGuid* classId, const QvGuid* iid, void** ppv,
                                     const char** ppName);
    virtual QvResult EnumExtClasses(uint32_t* pIndex, QvGuid* classId);
    virtual uintptr_t QueryHook(uintptr_t arg);
    virtual void InitStaticObjects();
    virtual void ExitStaticObjects();

    // Interfaces (AddRef, QueryInterface, Release shared by all four).
    uint32_t AddRef() override;
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override;
    QvResult CreateInstance(const QvGuid* classId, const QvGuid* iid, void** ppv) override;
    QvResult EnumClassIds(uint32_t* pIndex, QvGuid* classId) override;
    QvResult GetClassName(const QvGuid* classId, const char** ppName) override;
    QvResult CreateInstanceChecked(const QvGuid* classId, const QvGuid* iid, void** ppv) override;
    QvResult CreateExtInstance(const QvGuid* classId, const QvGuid* iid, void** ppv) override;
    QvResult ExtOperation4() override;
    QvResult CheckExtClass(const QvGuid* classId) override;
    QvResult AddUsage() override;
    QvResult RemoveUsage() override;

    CModuleInfo& ModuleInfo() { return m_ModuleInfo; }
    IObjectServer* ObjectServer() const { return m_pObjectServer; }
    IMessageRouter* Router() const { return m_pRouter; }
    IRealTimeSystem* Services() const { return m_pServices; }
    uint32_t StaticStartCount() const { return m_nStaticStarts; }

protected:
    uint32_t m_cRef = 0;
    IObjectServer* m_pObjectServer = nullptr;
    IMessageRouter* m_pRouter = nullptr;
    uint32_t m_dwRouterObjectId = 0x01000000;
    IRealTimeSystem* m_pServices = nullptr;
    uint32_t m_dwServicesObjectId = 0x02000000;
    uint32_t m_dwUserWord = 0;
    uint32_t m_nUsage = 0;
    CModuleInfo m_ModuleInfo;
    uint32_t m_bServicesBound = 0;
    uint32_t m_nStaticStarts = 0;
    uint32_t m_nStaticStops = 0;
};
