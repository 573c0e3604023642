/*
 * Plays the host for a module: the module registers class factories, objects by id and module
 * info, and the host creates instances through the factories. Each stored pointer holds a
 * reference, taken on registration and given back on unregistration. Lookups copy a pointer under
 * m_lock and call the object after unlocking, because the mutex is not recursive and the object
 * may call back into the server.
 */
#include "sim/ObjectServer.h"
#include <cstdio>
#include "platform/ComponentObject.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

CSimObjectServer::CSimObjectServer() = default;

// Gives back the references of objects and factories still registered, so these must still be
// alive, with their code loaded, when the server goes.
CSimObjectServer::~CSimObjectServer()
{
    for (auto& [id, obj] : m_objects) obj->Release();
    for (auto& c : m_classes) c.factory->Release();
}

QvResult CSimObjectServer::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // The casts matter: each base has its own address within the object, and the caller uses the
    // void pointer as exactly the interface it asked for.
    if (iid == qv::IID_IObjectServer || iid == qv::IID_IObjectBase) *ppv = static_cast<IObjectServer*>(this);
    else if (iid == qv::IID_IClassRegistry) *ppv = static_cast<IClassRegistry*>(this);
    else if (iid == qv::IID_IModuleRegistry) *ppv = static_cast<IModuleRegistry*>(this);
    else if (iid == qv::IID_IFileStream && m_pFileStream) return m_pFileStream->QueryInterface(iid, ppv);
    else if (iid == qv::IID_ITimeStampConverter && m_pTimeStampConverter)
        return m_pTimeStampConverter->QueryInterface(iid, ppv);
    else return qv::QV_E_NOINTERFACE;
    // Reached only for the server's own interfaces. The file stream and converter branches return
    // early, since those objects count the reference themselves.
    AddRef();
    return 0;
}

QvResult CSimObjectServer::Reserved3() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved4() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved7() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved8() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved9() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved11() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved12() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved15() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved16() { return qv::E_NOTIMPL; }
QvResult CSimObjectServer::Reserved17() { return qv::E_NOTIMPL; }

QvResult CSimObjectServer::RegisterClass(const QvGuid& classId, IQvUnknown* pFactory)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Noted before the checks, so refused calls show up in the list too.
    calls.push_back("RegisterClass");
    if (!pFactory) return qv::E_POINTER;
    // A class id is held once: a second registration is refused, the first factory stays, and no
    // reference is taken on the new one.
    for (auto& c : m_classes)
        if (c.classId == classId) return qv::ZemToResult(qv::ZEMERR_EXISTS);
    pFactory->AddRef();
    m_classes.push_back({classId, pFactory});
    return 0;
}

QvResult CSimObjectServer::UnregisterClass(const QvGuid& classId)
{
    std::lock_guard<std::mutex> g(m_lock);
    calls.push_back("UnregisterClass");
    for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
        if (it->classId == classId) {
            // Released before the erase, which makes the iterator invalid.
            it->factory->Release();
            m_classes.erase(it);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

QvResult CSimObjectServer::RegisterObject(uint32_t objectId, IQvUnknown* pObject)
{
    std::lock_guard<std::mutex> g(m_lock);
    calls.push_back("RegisterObject");
    if (!pObject) return qv::E_POINTER;
    if (m_objects.count(objectId)) return qv::ZemToResult(qv::ZEMERR_EXISTS);
    pObject->AddRef();
    m_objects[objectId] = pObject;
    return 0;
}

QvResult CSimObjectServer::UnregisterObject(uint32_t objectId)
{
    IQvUnknown* obj = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        calls.push_back("UnregisterObject");
        auto it = m_objects.find(objectId);
        if (it == m_objects.end()) return qv::QV_E_NOTFOUND;
        obj = it->second;
        m_objects.erase(it);
    }
    // Released after unlocking, as this may destroy the object, and its destructor may call the
    // server again.
    obj->Release();
    return 0;
}

QvResult CSimObjectServer::GetObjectInterface(uint32_t objectId, const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    IQvUnknown* obj = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        calls.push_back("GetObjectInterface");
        auto it = m_objects.find(objectId);
        if (it == m_objects.end()) return qv::QV_E_NOTFOUND;
        obj = it->second;
    }
    // The caller's reference comes from the object's own QueryInterface; the table keeps its own.
    return obj->QueryInterface(iid, ppv);
}

QvResult CSimObjectServer::Log(uint32_t level, const char* format, va_list args)
{
    char text[1024];
    // Longer lines are cut to 1023 characters plus the terminator, and a null format gives an
    // empty line.
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    // Calling an empty std::function would throw, so without a listener the line is dropped.
    if (onLog) onLog(level, text);
    return 0;
}

// Only notes the call. The class is not stored, so CreateInstance does not find it.
QvResult CSimObjectServer::RegisterExtClass(const QvGuid&, IQvUnknown*)
{
    calls.push_back("RegisterExtClass");
    return 0;
}

QvResult CSimObjectServer::UnregisterExtClass(const QvGuid&)
{
    calls.push_back("UnregisterExtClass");
    return 0;
}

QvResult CSimObjectServer::RegisterModule(IModuleInfoProvider* pInfo)
{
    std::lock_guard<std::mutex> g(m_lock);
    calls.push_back("RegisterModule");
    if (!pInfo) return qv::E_POINTER;
    pInfo->AddRef();
    // Duplicates are allowed: a provider registered twice has two entries and two references, and
    // UnregisterModule removes one per call.
    m_modules.push_back(pInfo);
    return 0;
}

QvResult CSimObjectServer::UnregisterModule(IModuleInfoProvider* pInfo)
{
    std::lock_guard<std::mutex> g(m_lock);
    calls.push_back("UnregisterModule");
    for (auto it = m_modules.begin(); it != m_modules.end(); ++it) {
        if (*it == pInfo) {
            (*it)->Release();
            m_modules.erase(it);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

// Goes through the factory in two steps: get its IComponentFactory, then let that build the
// object. The temporary factory reference is released whether or not creation worked, and the
// instance's reference passes to the caller.
QvResult CSimObjectServer::CreateInstance(const QvGuid& classId, const QvGuid& iid, void** ppv)
{
    IQvUnknown* factory = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& c : m_classes)
            if (c.classId == classId) factory = c.factory;
    }
    if (!factory) return qv::QV_E_INVALIDCLSID;
    IComponentFactory* cf = nullptr;
    QvResult r = factory->QueryInterface(qv::IID_IComponentFactory, reinterpret_cast<void**>(&cf));
    if (QvFailed(r)) return r;
    r = cf->CreateInstance(&classId, &iid, ppv);
    cf->Release();
    return r;
}

std::vector<QvGuid> CSimObjectServer::RegisteredClasses() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<QvGuid> out;
    for (auto& c : m_classes) out.push_back(c.classId);
    return out;
}

// Gives an empty string when the class is unknown, the factory lacks IComponentFactory or it
// reports no name.
std::string CSimObjectServer::ClassName(const QvGuid& classId)
{
    IQvUnknown* factory = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& c : m_classes)
            if (c.classId == classId) factory = c.factory;
    }
    IComponentFactory* cf = nullptr;
    if (!factory || QvFailed(factory->QueryInterface(qv::IID_IComponentFactory, reinterpret_cast<void**>(&cf))))
        return {};
    const char* name = nullptr;
    std::string out;
    // Copied before the Release, since the characters may belong to the factory.
    if (cf->GetClassName(&classId, &name) == 0 && name) out = name;
    cf->Release();
    return out;
}

// The list is a copy, but its pointers carry no extra reference: they are good only while the
// modules stay registered.
std::vector<IModuleInfoProvider*> CSimObjectServer::RegisteredModules() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_modules;
}

} // namespace sim
