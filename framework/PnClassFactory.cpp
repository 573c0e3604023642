/*
 * Answers class queries for the controller and device components from one table. GetClassInfo
 * picks the action by kind: it lists ids by index, creates an object, gives a name or checks an
 * id. Creation goes from the table row to a static creator and then to FinishCreate, which asks
 * the new object for the interface.
 */
#include "framework/PnClassFactory.h"
#include <new>
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "platform/ResultCodes.h"

namespace {

struct ClassRow {
    QvGuid classId;
    const char* name;
    QvResult (*create)(const QvGuid* iid, void** ppv);
};

// Enumeration, naming and checking read only this table, so a new row is enough for them; its
// order is the enumeration order.
const ClassRow kClasses[] = {
    {kolvaris::CLSID_CQvPnController, "Kolvaris!CQvPnController", &CPnClassFactory::CreateController},
    {kolvaris::CLSID_CQvPnDevice, "Kolvaris!CQvPnDevice", &CPnClassFactory::CreateDevice},
};

const ClassRow* FindClass(const QvGuid& classId)
{
    for (const auto& row : kClasses)
        if (row.classId == classId) return &row;
    return nullptr;
}

// Queries the requested interface; on failure the new object is destroyed.
QvResult FinishCreate(CQvPnComponent* obj, const QvGuid* iid, void** ppv)
{
    // iid must not be null here; GetClassInfo checks it before calling a creator.
    QvResult r = obj->QueryInterface(*iid, ppv);
    if (QvFailed(r)) obj->DeleteThis();
    return r;
}

} // namespace

CPnClassFactory::CPnClassFactory()
{
    m_ModuleInfo.SetModuleName(kolvaris::kModuleFileName);
    m_ModuleInfo.SetVersion(3, 1, 0, 1701);
}

QvResult CPnClassFactory::CreateController(const QvGuid* iid, void** ppv)
{
    auto* obj = new (std::nothrow) CQvPnController();
    if (!obj) return qv::QV_E_NOMEMORY;
    return FinishCreate(obj, iid, ppv);
}

QvResult CPnClassFactory::CreateDevice(const QvGuid* iid, void** ppv)
{
    auto* obj = new (std::nothrow) CQvPnDevice();
    if (!obj) return qv::QV_E_NOMEMORY;
    return FinishCreate(obj, iid, ppv);
}

QvResult CPnClassFactory::GetClassInfo(uint32_t kind, uint32_t index, QvGuid* classId, const QvGuid* iid, void** ppv,
                                       const char** ppName)
{
    if (!classId) return qv::E_POINTER;
    switch (kind) {
    case kClassEnumerate:
        // Indexes 0 and 1 are valid; index 2 returns 1, which marks the end of the list.
        if (index >= sizeof kClasses / sizeof kClasses[0]) return 1;
        *classId = kClasses[index].classId;
        return 0;
    case kClassCreate: {
        if (!iid) return qv::E_POINTER;
        const ClassRow* row = FindClass(*classId);
        if (!row) return qv::QV_E_INVALIDCLSID;
        // Checked after the lookup, so an unknown class is reported even when ppv is null.
        if (!ppv) return qv::E_POINTER;
        return row->create(iid, ppv);
    }
    case kClassName: {
        if (!ppName) return qv::E_POINTER;
        const ClassRow* row = FindClass(*classId);
        if (!row) return qv::QV_E_INVALIDCLSID;
        *ppName = row->name;
        return 0;
    }
    case kClassCheck:
        // A known id gives QV_E_INVALIDCONTEXT here, so the code tells the two cases apart.
        return FindClass(*classId) ? qv::QV_E_INVALIDCONTEXT : qv::QV_E_INVALIDCLSID;
    default:
        return qv::QV_E_INVALIDCLSID;
    }
}
