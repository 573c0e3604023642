// Holder of one registration block with a real-time system object of the host.
#pragma once
#include "platform/ObjectServer.h"
#include "platform/RealTimeSystem.h"

class CHostRegistration {
public:
    static constexpr uint32_t kBlockSize = 96;

    CHostRegistration(uint32_t objectId = 0, IObjectServer* pServer = nullptr);
    virtual ~CHostRegistration();
    CHostRegistration(const CHostRegistration&) = delete;
    CHostRegistration& operator=(const CHostRegistration&) = delete;

    virtual void SetObjectId(uint32_t id);
    virtual bool HasObjectId();
    virtual bool IsRegistered();
    virtual QvResult SetObjectIdAndConnect(uint32_t id, IObjectServer* pServer);
    virtual QvResult Connect(IObjectServer* pServer);
    virtual QvResult Disconnect();
    virtual QvResult Forward16();
    virtual QvResult Forward17();

    const uint8_t* Block() const { return m_pBlock; }

    // Called when the destructor must leave a still-registered block to the host.
    using LeakReporter = void (*)(uint32_t objectId, QvResult unregisterResult);
    static void SetLeakReporter(LeakReporter fn);

private:
    QvResult Register(IObjectServer* pServer);

    // The block lives in its own storage: the host keeps its address while registered, and
    // when it refuses to let go the storage is left to it rather than freed under it.
    uint8_t* m_pBlock = nullptr;
    IRealTimeSystem* m_pSystem = nullptr;
    uint32_t m_dwObjectId = 0;
};
