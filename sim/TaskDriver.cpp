/*
 * Runs the hooks and callbacks of both tasks once per period and, in virtual time, moves the clock
 * from one period to the next. StepCycle, and RunForUs and RunUntil through it, end in RunPeriod,
 * which holds m_lock throughout; the lock is recursive, so a callback may register or unregister
 * from within. Entries removed meanwhile are only marked, because the lists are being walked by
 * index, and are erased once m_depth is back at zero.
 */
#include "sim/TaskDriver.h"
#include <algorithm>
#include "platform/ResultCodes.h"

namespace sim {

CSimTaskDriver::CSimTaskDriver(CSimClock::Mode mode) : m_clock(mode)
{
    if (m_clock.IsVirtual()) m_clock.Install();
    m_periodStartNs = m_clock.NowNs();
}

CSimTaskDriver::~CSimTaskDriver()
{
    // Callbacks still registered keep their reference: their module may be gone by now.
    Stop();
}

QvResult CSimTaskDriver::SetCycleTimeUs(uint32_t us)
{
    if (us < kMinCycleTimeUs || us > kMaxCycleTimeUs) return qv::QV_E_INVALIDPARM;
    m_cycleTimeUs = us;
    return 0;
}

int CSimTaskDriver::AddPeriodHook(std::function<void(uint64_t)> hook)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    int id = m_nextHook++;
    m_hooks.emplace_back(id, std::move(hook));
    return id;
}

void CSimTaskDriver::RemovePeriodHook(int id)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& h : m_hooks)
        if (h.first == id) h.second = nullptr;  // removed after the period, the list may be walked now
    if (m_depth == 0)
        m_hooks.erase(std::remove_if(m_hooks.begin(), m_hooks.end(), [](auto& h) { return !h.second; }), m_hooks.end());
}

size_t CSimTaskDriver::CycleCallbackCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Entries unregistered during a period stay in the list until it ends, so the list's size
    // would count too many.
    return std::count_if(m_cycle.begin(), m_cycle.end(), [](auto& e) { return e.active; });
}

size_t CSimTaskDriver::IoCallbackCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return std::count_if(m_io.begin(), m_io.end(), [](auto& e) { return e.active; });
}

template <class T>
void CSimTaskDriver::Compact(std::vector<Entry<T>>& list)
{
    // Callers hold m_lock with m_depth at zero: erasing shifts the indices a walk relies on.
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& e) { return !e.active; }), list.end());
}

void CSimTaskDriver::RunPeriod()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ++m_depth;
    uint64_t now = m_clock.NowNs();
    m_periodStartNs = now;
    // Walk by index over the entries present at the start: callbacks may register or unregister.
    for (size_t i = 0, n = m_hooks.size(); i < n; ++i) {
        // A copy, because a hook that adds another may reallocate m_hooks while it runs.
        auto hook = m_hooks[i].second;
        if (hook) hook(now);
    }
    ITaskCycleInfo* ioInfo = &m_ioTask;
    for (size_t i = 0, n = m_io.size(); i < n; ++i) {
        auto e = m_io[i];
        if (e.active) e.callback->InputUpdate(ioInfo, nullptr, 0, e.context);
    }
    // The cast to ITaskCycleInfo comes first: the task object has two bases, and the integer must
    // hold the address of this one.
    auto cycleInfo = reinterpret_cast<uintptr_t>(static_cast<ITaskCycleInfo*>(&m_cycleTask));
    for (size_t i = 0, n = m_cycle.size(); i < n; ++i) {
        auto e = m_cycle[i];
        if (e.active) e.callback->CycleUpdate(cycleInfo, 0, e.context);
    }
    for (size_t i = 0, n = m_io.size(); i < n; ++i) {
        auto e = m_io[i];
        if (e.active) e.callback->OutputUpdate(ioInfo, nullptr, 0, e.context);
    }
    // Counted after the callbacks, so they read 0 as the tick count in the first period.
    ++m_ticks;
    if (--m_depth == 0) {
        Compact(m_cycle);
        Compact(m_io);
        m_hooks.erase(std::remove_if(m_hooks.begin(), m_hooks.end(), [](auto& h) { return !h.second; }), m_hooks.end());
    }
}

bool CSimTaskDriver::StepCycle()
{
    if (!m_clock.IsVirtual() || m_bRunning) return false;
    uint64_t start = m_clock.NowNs();
    // Read before the callbacks run: a cycle time they set applies from the next period.
    uint64_t period = uint64_t(m_cycleTimeUs.load()) * 1000;
    m_periodLateNs = 0;
    RunPeriod();
    m_clock.AdvanceTo(start + period);
    return true;
}

void CSimTaskDriver::RunForUs(uint64_t us)
{
    uint64_t end = m_clock.NowNs() + us * 1000;
    // Whole periods only: 1500 µs at a cycle time of 1000 µs runs two periods and ends at 2000 µs.
    while (m_clock.NowNs() < end)
        if (!StepCycle()) return;
}

bool CSimTaskDriver::RunUntil(const std::function<bool()>& done, uint64_t maxUs)
{
    uint64_t end = m_clock.NowNs() + maxUs * 1000;
    while (m_clock.NowNs() < end) {
        if (done()) return true;
        if (!StepCycle()) return false;
    }
    // The last period may have met the condition just as the time ran out.
    return done();
}

}  // namespace sim
