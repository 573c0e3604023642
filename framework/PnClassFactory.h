// The module's class factory: the controller and device component classes.
#pragma once
#include "framework/ClassFactoryBase.h"

namespace kolvaris {
constexpr QvGuid CLSID_CQvPnController = QvClassId(0x03030001);
constexpr QvGuid CLSID_CQvPnDevice = QvClassId(0x03030002);
// CModuleInfo keeps this pointer without copying the text, so it must point to static storage.
constexpr const char* kModuleFileName = "Kolvaris.rvx";
} // namespace kolvaris

class CPnClassFactory : public CClassFactoryBase {
public:
    // Fills in the module name and version held by the base class.
    CPnClassFactory();
    ~CPnClassFactory() override = default;

    QvResult GetClassInfo(uint32_t kind, uint32_t index, QvGuid* classId, const QvGuid* iid, void** ppv,
                          const char** ppName) override;

    // The creators are static so that the class table can hold them as plain function pointers.
    static QvResult CreateController(const QvGuid* iid, void** ppv);
    static QvResult CreateDevice(const QvGuid* iid, void** ppv);
};
