// The task driver: one cycle task and one IO task on one clock. Per period it runs the period
// hooks, the IO task's input side, the cycle task, then the IO task's output side.
// Virtual time: tests step it. Real time: a periodic thread (Start/Stop).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include "platform/CycleCallbackRegistry.h"
#include "platform/InterfaceIds.h"
#include "platform/TaskCycleInfo.h"
#include "sim/SimClock.h"

namespace sim {

struct PeriodsDue;

class CSimTaskDriver {
public:
    static constexpr uint32_t kMinCycleTimeUs = 125;
    static constexpr uint32_t kMaxCycleTimeUs = 1000000;
    static constexpr uint32_t kDefaultCycleTimeUs = 1000;

    // A virtual driver installs its clock as the OS library's clock. Callbacks still registered
    // when the driver goes are dropped without a Release.
    explicit CSimTaskDriver(CSimClock::Mode mode = CSimClock::Mode::Virtual);
    ~CSimTaskDriver();
    CSimTaskDriver(const CSimTaskDriver&) = delete;
    CSimTaskDriver& operator=(const CSimTaskDriver&) = delete;

    CSimClock& Clock() { return m_clock; }

    // Period of both tasks; outside 125 µs .. 1 s: invalid parameter. Takes effect with the next period.
    QvResult SetCycleTimeUs(uint32_t us);
    uint32_t CycleTimeUs() const { return m_cycleTimeUs.load(); }

    // Virtual time: runs one period at the current time, then moves the clock on by the period.
    // Refused (false) in real mode.
    bool StepCycle();
    void RunForUs(uint64_t us);
    void RunForMs(uint64_t ms) { RunForUs(ms * 1000); }
    // Virtual time: one wake-up lateNs after the current period's deadline, as the real-time thread
    // takes it: the periods due by then run back to back, each but the last at the time it stands for
    // (or, past the catch-up bound, one runs and the others are given up and counted); the clock then
    // stands at the next deadline. Refused in real mode.
    bool StepLate(uint64_t lateNs);
    // Steps until done() holds (checked before each period) or maxUs of virtual time passed.
    bool RunUntil(const std::function<bool()>& done, uint64_t maxUs);

    // Real time: a thread that runs one period per cycle time on CLOCK_MONOTONIC, on an absolute time
    // line: a late wake-up runs the periods it missed, each but the last at the time it stands for (the
    // clock's stand-in time), so that components on one simulated wire see no gap; further behind than
    // CPeriodTimeline's bound it gives them up, counts an overrun and says so once on stderr. Start
    // answers false when the thread could not take the scheduling asked for (priority: SCHED_FIFO;
    // cpu: affinity).
    struct RealtimeOptions {
        int priority = 0;  // 0: the default scheduler
        int cpu = -1;      // -1: any
        int spinUs = 0;    // the last part of each period waited for awake rather than asleep
        // A priority refused for want of the right (EPERM) leaves the thread on the default scheduler,
        // or at the highest priority the process's rtprio limit allows, instead of failing Start.
        bool priorityOptional = false;
    };
    void SetRealtimeOptions(const RealtimeOptions& o) { m_realtime = o; }
    bool Start();
    // The SCHED_FIFO priority the thread runs at (0: the default scheduler), once started.
    int RunningPriority() const { return m_runningPriority; }
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }
    uint64_t Overruns() const { return m_overruns.load(); }
    uint64_t SkippedPeriods() const { return m_skipped.load(); }

    // What a peer on a real wire sees of late wake-ups: each period's lateness (how long after its
    // deadline it began), and over the periods run so far the largest time from a deadline to the end
    // of its period (when its frames left) and the periods that ended more than one period after their
    // deadline (the given-up periods are counted apart).
    uint64_t PeriodLatenessNs() const { return m_periodLateNs.load(); }
    uint64_t LargestLatenessNs() const { return m_largestLateNs.load(); }
    uint64_t PeriodsOverOneLate() const { return m_overOneLate.load(); }

    // Periods run so far (= the tick count the tasks report during the next period).
    uint64_t Ticks() const { return m_ticks.load(); }
    // Start time (clock ns) of the period running now, or of the last one.
    uint64_t PeriodStartNs() const { return m_periodStartNs.load(); }

    // Called at the start of every period, before the IO input side, with the period's start time.
    int AddPeriodHook(std::function<void(uint64_t nowNs)> hook);
    void RemovePeriodHook(int id);

    // The task objects to register with an object server.
    ICycleCallbackRegistry* CycleTask() { return &m_cycleTask; }
    IIoCycleCallbackRegistry* IoTask() { return &m_ioTask; }
    size_t CycleCallbackCount() const;
    size_t IoCallbackCount() const;

private:
    // 24 bytes, not 32: each period walks the list three times.
    template <class T>
    struct Entry {
        T* callback;
        uintptr_t context;
        uint32_t cookie;
        bool active;
    };
    static_assert(sizeof(Entry<ICycleCallback>) == 24);

    // A task object: its callback registry and caller info. The two tasks differ only in the kind of
    // callback they keep, and in the list that keeps it.
    template <class Registry, class Callback>
    class CTask final : public Registry, public ITaskCycleInfo {
    public:
        CTask(CSimTaskDriver& d, std::vector<Entry<Callback>>& list, const QvGuid& iid)
            : m_driver(d), m_list(list), m_iid(iid)
        {
        }
        uint32_t AddRef() override { return ++m_cRef; }
        QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
        uint32_t Release() override { return --m_cRef; }
        QvResult RegisterCallback(uint32_t* pCookie, Callback* pCallback, uint32_t arg3, uintptr_t context) override;
        QvResult UnregisterCallback(uint32_t cookie) override;
        QvResult GetTickCount(uint64_t* pTicks) override;
        QvResult GetCycleInfo(TaskCycleRecord* pRecord) override;

    private:
        CSimTaskDriver& m_driver;
        std::vector<Entry<Callback>>& m_list;
        const QvGuid m_iid;
        std::atomic<uint32_t> m_cRef{1};
    };
    using CCycleTask = CTask<ICycleCallbackRegistry, ICycleCallback>;
    using CIoTask = CTask<IIoCycleCallbackRegistry, IIoCycleCallback>;

    void RunPeriod();
    void RunDue(const PeriodsDue& due);
    void NoteLateness(uint64_t lateNs, uint64_t periodNs);
    void ThreadMain();
    template <class T>
    static void Compact(std::vector<Entry<T>>& list);

    CSimClock m_clock;
    CCycleTask m_cycleTask{*this, m_cycle, qv::IID_ICycleCallbackRegistry};
    CIoTask m_ioTask{*this, m_io, qv::IID_IIoCycleCallbackRegistry};
    std::atomic<uint32_t> m_cycleTimeUs{kDefaultCycleTimeUs};
    std::atomic<uint64_t> m_ticks{0};
    std::atomic<uint64_t> m_periodStartNs{CSimClock::kStartNs};

    // Held for a whole period: an unregistration from another thread waits until the period is over.
    mutable std::recursive_mutex m_lock;
    int m_depth = 0;
    uint32_t m_nextCookie = 1;
    std::vector<Entry<ICycleCallback>> m_cycle;
    std::vector<Entry<IIoCycleCallback>> m_io;
    std::vector<std::pair<int, std::function<void(uint64_t)>>> m_hooks;
    int m_nextHook = 1;

    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_overruns{0};
    std::atomic<uint64_t> m_skipped{0};
    std::atomic<uint64_t> m_periodLateNs{0};
    std::atomic<uint64_t> m_largestLateNs{0};
    std::atomic<uint64_t> m_overOneLate{0};
    bool m_bOverrunTold = false;
    RealtimeOptions m_realtime;
    int m_runningPriority = 0;
};

}  // namespace sim
