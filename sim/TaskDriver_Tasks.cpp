// The task objects the module reaches by object id: registries and the caller info of each task.
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/TaskDriver.h"

namespace sim {

QvResult CSimTaskDriver::CCycleTask::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_ICycleCallbackRegistry || iid == qv::IID_IObjectBase)
        *ppv = static_cast<ICycleCallbackRegistry*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

QvResult CSimTaskDriver::CCycleTask::RegisterCallback(uint32_t* pCookie, ICycleCallback* pCallback, uint32_t,
                                                      uintptr_t context)
{
    if (!pCookie || !pCallback) return qv::E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    pCallback->AddRef();
    *pCookie = m_driver.m_nextCookie++;
    m_driver.m_cycle.push_back({*pCookie, pCallback, context, true});
    return 0;
}

QvResult CSimTaskDriver::CCycleTask::UnregisterCallback(uint32_t cookie)
{
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    for (auto& e : m_driver.m_cycle) {
        if (e.active && e.cookie == cookie) {
            e.active = false;
            e.callback->Release();
            if (m_driver.m_depth == 0) Compact(m_driver.m_cycle);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

QvResult CSimTaskDriver::CCycleTask::GetTickCount(uint64_t* pTicks)
{
    if (!pTicks) return qv::E_POINTER;
    *pTicks = m_driver.m_ticks.load();
    return 0;
}

QvResult CSimTaskDriver::CCycleTask::GetCycleInfo(TaskCycleRecord* pRecord)
{
    if (!pRecord) return qv::E_POINTER;
    *pRecord = TaskCycleRecord{};
    pRecord->cycleTimeNs = m_driver.m_cycleTimeUs.load() * 1000;
    return 0;
}

QvResult CSimTaskDriver::CIoTask::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IIoCycleCallbackRegistry || iid == qv::IID_IObjectBase)
        *ppv = static_cast<IIoCycleCallbackRegistry*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

QvResult CSimTaskDriver::CIoTask::RegisterCallback(uint32_t* pCookie, IIoCycleCallback* pCallback, uint32_t,
                                                   uintptr_t context)
{
    if (!pCookie || !pCallback) return qv::E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    pCallback->AddRef();
    *pCookie = m_driver.m_nextCookie++;
    m_driver.m_io.push_back({*pCookie, pCallback, context, true});
    return 0;
}

QvResult CSimTaskDriver::CIoTask::UnregisterCallback(uint32_t cookie)
{
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    for (auto& e : m_driver.m_io) {
        if (e.active && e.cookie == cookie) {
            e.active = false;
            e.callback->Release();
            if (m_driver.m_depth == 0) Compact(m_driver.m_io);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

QvResult CSimTaskDriver::CIoTask::GetTickCount(uint64_t* pTicks)
{
    if (!pTicks) return qv::E_POINTER;
    *pTicks = m_driver.m_ticks.load();
    return 0;
}

QvResult CSimTaskDriver::CIoTask::GetCycleInfo(TaskCycleRecord* pRecord)
{
    if (!pRecord) return qv::E_POINTER;
    *pRecord = TaskCycleRecord{};
    pRecord->cycleTimeNs = m_driver.m_cycleTimeUs.load() * 1000;
    return 0;
}

}  // namespace sim
