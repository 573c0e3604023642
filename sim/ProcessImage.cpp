/*
 * Answers the IO hooks of a component's cycle and runs at most one stored step in each.
 * SetIoTaskSteps stores the two steps under m_stepsLock and then sets a flag; each hook counts and
 * logs its call, and takes that lock only when the flag is set. A step runs with the lock held, so
 * it must not call SetIoTaskSteps itself.
 */
#include "sim/ProcessImage.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

CSimProcessImage::CSimProcessImage(const std::vector<uint32_t>& areaSizes, bool gated)
    : CSimDataArea(areaSizes), m_bGated(gated)
{
}

QvResult CSimProcessImage::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IIoCycleCallback)
        *ppv = static_cast<IIoCycleCallback*>(this);
    else if (iid == qv::IID_ICycleGate && m_bGated)
        *ppv = static_cast<ICycleGate*>(this);
    else
        return CSimDataArea::QueryInterface(iid, ppv);
    AddRef();
    return 0;
}

void CSimProcessImage::SetIoTaskSteps(std::function<void()> beforeSend, std::function<void()> afterReceive)
{
    std::lock_guard<std::mutex> g(m_stepsLock);
    m_beforeSend = std::move(beforeSend);
    m_afterReceive = std::move(afterReceive);
    // The release pairs with the hooks' acquire. One step alone sets the flag, so each hook still
    // tests its own function.
    m_bHasSteps.store(m_beforeSend || m_afterReceive, std::memory_order_release);
}

QvResult CSimProcessImage::InputUpdate(ITaskCycleInfo*, IQvUnknown*, uintptr_t, uintptr_t)
{
    ++m_inputCalls;
    // The log stops growing at 4096 letters; the counters go on.
    if (hookLog.size() < 4096) hookLog += 'I';
    if (!m_bHasSteps.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> g(m_stepsLock);
    if (m_afterReceive) m_afterReceive();
    return 0;
}

QvResult CSimProcessImage::OutputUpdate(ITaskCycleInfo*, IQvUnknown*, uintptr_t, uintptr_t)
{
    ++m_outputCalls;
    if (hookLog.size() < 4096) hookLog += 'O';
    if (!m_bHasSteps.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> g(m_stepsLock);
    if (m_beforeSend) m_beforeSend();
    return 0;
}

}  // namespace sim
