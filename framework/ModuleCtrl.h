// The module object handed to the loader by DllGetQvCtrl.
#pragma once
#include "framework/PnClassFactory.h"

class CModuleCtrlBase : public IModuleControl, public IModuleControlVersion {
public:
    CPnClassFactory& Factory() { return m_Factory; }

protected:
    CPnClassFactory m_Factory;
};

class CModuleCtrl final : public CModuleCtrlBase {
public:
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    QvResult RegisterClasses(ModuleHostContext* pHost, uintptr_t a, uintptr_t b) override;
    QvResult UnregisterClasses(uintptr_t a, uintptr_t b, uintptr_t c) override;
    QvResult Startup(uintptr_t a) override;
    QvResult Shutdown(uintptr_t a, uintptr_t b, uintptr_t c) override;
    QvResult Operation7() override;
    QvResult Operation8() override;
    QvResult Operation9() override;
    QvResult GetInterfaceVersion(uintptr_t a, uint32_t* pVersion) override;

private:
    uint32_t m_cRef = 0;
};

// Creates the module object with one reference; the implementation of DllGetQvCtrl.
QvResult CreateModuleCtrl(IModuleControl** ppOut);
