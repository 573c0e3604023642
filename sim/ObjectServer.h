// The simulated runtime's object server: objects by id, registered classes and module info.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "platform/ModuleInterfaces.h"
#include "platform/ObjectServer.h"

namespace sim {

class CSimObjectServer final : public IObjectServer, public IClassRegistry, public IModuleRegistry {
public:
    CSimObjectServer();
    ~CSimObjectServer();

    // IObjectServer
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }
    QvResult Reserved3() override;
    QvResult Reserved4() override;
    QvResult RegisterClass(const QvGuid& classId, IQvUnknown* pFactory) override;
    QvResult RegisterObject(uint32_t objectId, IQvUnknown* pObject) override;
    QvResult Reserved7() override;
    QvResult Reserved8() override;
    QvResult Reserved9() override;
    QvResult GetObjectInterface(uint32_t objectId, const QvGuid& iid, void** ppv) override;
    QvResult Reserved11() override;
    QvResult Reserved12() override;
    QvResult UnregisterClass(const QvGuid& classId) override;
    QvResult UnregisterObject(uint32_t objectId) override;
    QvResult Reserved15() override;
    QvResult Reserved16() override;
    QvResult Reserved17() override;
    QvResult Log(uint32_t level, const char* format, va_list args) override;

    // IClassRegistry
    QvResult RegisterExtClass(const QvGuid& classId, IQvUnknown* pFactory) override;
    QvResult UnregisterExtClass(const QvGuid& classId) override;

    // IModuleRegistry
    QvResult RegisterModule(IModuleInfoProvider* pInfo) override;
    QvResult UnregisterModule(IModuleInfoProvider* pInfo) override;

    // Host side.
    // Creates an instance of a registered class through its factory.
    QvResult CreateInstance(const QvGuid& classId, const QvGuid& iid, void** ppv);
    std::vector<QvGuid> RegisteredClasses() const;
    // The registered factory's name for a class ("" when unknown).
    std::string ClassName(const QvGuid& classId);
    std::vector<IModuleInfoProvider*> RegisteredModules() const;
    uint32_t LiveReferences() const { return m_cRef; }
    // The host's file access, answered to QueryInterface(IFileStream) (null: none).
    void SetFileStream(IQvUnknown* pFileStream) { m_pFileStream = pFileStream; }
    // The time-stamp converter, answered to QueryInterface(ITimeStampConverter) (null: none).
    void SetTimeStampConverter(IQvUnknown* pConverter) { m_pTimeStampConverter = pConverter; }
    // Lines the module logged through slot 18 (level, text).
    std::function<void(uint32_t level, const std::string& text)> onLog;
    // Every host call the module makes, in order, for tests ("RegisterClass", ...).
    std::vector<std::string> calls;

private:
    struct ClassEntry {
        QvGuid classId;
        IQvUnknown* factory;
    };

    mutable std::mutex m_lock;
    uint32_t m_cRef = 1;
    std::map<uint32_t, IQvUnknown*> m_objects;
    std::vector<ClassEntry> m_classes;
    std::vector<IModuleInfoProvider*> m_modules;
    IQvUnknown* m_pFileStream = nullptr;
    IQvUnknown* m_pTimeStampConverter = nullptr;
};

} // namespace sim
