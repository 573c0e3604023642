// The task objects the module reaches by object id: registries and the caller info of each task.
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "sim/TaskDriver.h"

namespace sim {

template <class Registry, class Callback>
QvResult CSimTaskDriver::CTask<Registry, Callback>::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // The caller info interface is not answered here; callbacks get it as an argument from
    // RunPeriod.
    if (iid == m_iid || iid == qv::IID_IObjectBase)
        *ppv = static_cast<Registry*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    this->AddRef();
    return 0;
}

template <class Registry, class Callback>
QvResult CSimTaskDriver::CTask<Registry, Callback>::RegisterCallback(uint32_t* pCookie, Callback* pCallback, uint32_t,
                                                                     uintptr_t context)
{
    if (!pCookie || !pCallback) return qv::E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    // The list holds one reference for each registration, given back in UnregisterCallback.
    pCallback->AddRef();
    *pCookie = m_driver.m_nextCookie++;
    // Cookies come from one counter for both tasks. An entry added during a period lies beyond the
    // end a running walk has fixed, so that walk leaves it out.
    m_list.push_back({pCallback, context, *pCookie, true});
    return 0;
}

template <class Registry, class Callback>
QvResult CSimTaskDriver::CTask<Registry, Callback>::UnregisterCallback(uint32_t cookie)
{
    std::lock_guard<std::recursive_mutex> g(m_driver.m_lock);
    for (auto& e : m_list) {
        if (e.active && e.cookie == cookie) {
            // Clearing the flag is enough to keep the remaining walks of a running period from
            // calling it; RunPeriod then erases the entry at its end.
            e.active = false;
            e.callback->Release();
            if (m_driver.m_depth == 0) Compact(m_list);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

template <class Registry, class Callback>
QvResult CSimTaskDriver::CTask<Registry, Callback>::GetTickCount(uint64_t* pTicks)
{
    if (!pTicks) return qv::E_POINTER;
    *pTicks = m_driver.m_ticks.load();
    return 0;
}

template <class Registry, class Callback>
QvResult CSimTaskDriver::CTask<Registry, Callback>::GetCycleInfo(TaskCycleRecord* pRecord)
{
    if (!pRecord) return qv::E_POINTER;
    *pRecord = TaskCycleRecord{};
    // Fits in 32 bits: the longest cycle time, 1000000 µs, gives 1000000000 ns.
    pRecord->cycleTimeNs = m_driver.m_cycleTimeUs.load() * 1000;
    return 0;
}

// The member templates are defined only in this source file, so both tasks are instantiated here
// for the other sources to link against.
template class CSimTaskDriver::CTask<ICycleCallbackRegistry, ICycleCallback>;
template class CSimTaskDriver::CTask<IIoCycleCallbackRegistry, IIoCycleCallback>;

}  // namespace sim
