// Real-time operation: one periodic thread on CLOCK_MONOTONIC with absolute deadlines.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include "sim/PeriodTimeline.h"
#include "sim/TaskDriver.h"

namespace sim {

namespace {
// 0 or the error number of the first setting refused, which *pRefused names; *pPriority the priority
// the thread took.
int ApplyScheduling(pthread_t thread, const CSimTaskDriver::RealtimeOptions& o, int* pPriority, std::string* pRefused)
{
    *pPriority = 0;
    if (o.cpu >= 0) {
        *pRefused = "run on CPU " + std::to_string(o.cpu);
        if (o.cpu >= CPU_SETSIZE) return EINVAL;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(o.cpu, &set);
        if (int e = pthread_setaffinity_np(thread, sizeof set, &set)) return e;
    }
    if (o.priority <= 0) return 0;
    *pRefused = "run at SCHED_FIFO priority " + std::to_string(o.priority);
    sched_param p{};
    p.sched_priority = o.priority;
    int e = pthread_setschedparam(thread, SCHED_FIFO, &p);
    if (e == EPERM && o.priorityOptional) {
        // Without the right to this priority, the highest the rtprio limit allows, else none.
        rlimit limit{};
        e = 0;
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 && limit.rlim_cur < rlim_t(o.priority)) {
            p.sched_priority = int(limit.rlim_cur);
            if (pthread_setschedparam(thread, SCHED_FIFO, &p) == 0) *pPriority = p.sched_priority;
        }
        return 0;
    }
    if (e == 0) *pPriority = o.priority;
    return e;
}

// Sleeps until spinNs before the deadline (a time of the clock), then waits awake: on a virtual machine
// the wake-up of an idle CPU can take a few hundred microseconds, far more than the spin costs at short
// cycles.
void SleepUntil(const CSimClock& clock, uint64_t deadlineNs, uint64_t spinNs)
{
    const uint64_t wake = clock.ToMonotonicNs(deadlineNs - std::min(spinNs, deadlineNs));
    const timespec ts{time_t(wake / 1000000000ull), long(wake % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    if (spinNs == 0) return;
    while (clock.TrueNowNs() < deadlineNs) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}
}  // namespace

bool CSimTaskDriver::Start()
{
    if (m_clock.IsVirtual() || m_bRunning) return false;
    m_bStop = false;
    m_bRunning = true;
    m_thread = std::thread([this] { ThreadMain(); });
    std::string refused;
    if (int e = ApplyScheduling(m_thread.native_handle(), m_realtime, &m_runningPriority, &refused)) {
        std::fprintf(stderr, "task driver: cannot %s: %s\n", refused.c_str(), std::strerror(e));
        Stop();
        return false;
    }
    return true;
}

void CSimTaskDriver::Stop()
{
    if (!m_thread.joinable()) return;
    m_bStop = true;
    m_thread.join();
    m_bRunning = false;
}

void CSimTaskDriver::ThreadMain()
{
    // The time line runs on the clock's time base, so that the deadlines compare with frame arrivals.
    CPeriodTimeline line;
    line.Start(m_clock.TrueNowNs(), uint64_t(m_cycleTimeUs.load()) * 1000);
    while (!m_bStop) {
        const uint64_t period = uint64_t(m_cycleTimeUs.load()) * 1000;
        SleepUntil(m_clock, line.NextDeadlineNs(), std::min(uint64_t(m_realtime.spinUs) * 1000, period));
        RunDue(line.Wake(m_clock.TrueNowNs(), period));
    }
}

void CSimTaskDriver::RunDue(const PeriodsDue& due)
{
    if (due.skipped) {
        // The tick count keeps to the time line, so the tasks see the time they lost.
        m_ticks += due.skipped;
        m_skipped += due.skipped;
        ++m_overruns;
        if (!m_bOverrunTold)
            std::fprintf(stderr, "task driver: %llu periods late, given up (further overruns only counted)\n",
                         static_cast<unsigned long long>(due.skipped));
        m_bOverrunTold = true;
    }
    // Back to back, each period runs at the time it stands for: it takes in only the frames that arrived
    // by its deadline, and what it sends leaves then. The frames of the late time spread over the periods
    // as they came, and no consumer on the simulated wire counts a period without its frame only because
    // both sides were late together. The last one too: a thread held up inside a period before its
    // receive would otherwise take the next periods' frames and leave them none.
    for (uint32_t k = 0; k < due.run && !m_bStop; ++k) {
        const uint64_t standsFor = due.firstNs + k * due.periodNs;
        const uint64_t now = m_clock.TrueNowNs();
        m_periodLateNs = now > standsFor ? now - standsFor : 0;
        m_clock.SetStandInNs(standsFor);
        RunPeriod();
        // Its frames left on an interface at the end: a thread held up inside the period sent them that
        // late however punctually it began.
        const uint64_t end = m_clock.TrueNowNs();
        NoteLateness(end > standsFor ? end - standsFor : 0, due.periodNs);
    }
    m_clock.SetStandInNs(0);
}

void CSimTaskDriver::NoteLateness(uint64_t lateNs, uint64_t periodNs)
{
    if (lateNs > m_largestLateNs.load()) m_largestLateNs = lateNs;
    if (lateNs > periodNs) ++m_overOneLate;
}

bool CSimTaskDriver::StepLate(uint64_t lateNs)
{
    if (!m_clock.IsVirtual() || m_bRunning) return false;
    const uint64_t period = uint64_t(m_cycleTimeUs.load()) * 1000;
    CPeriodTimeline line;
    line.Start(m_clock.NowNs(), period);
    m_clock.AdvanceTo(m_clock.NowNs() + lateNs);
    RunDue(line.Wake(m_clock.TrueNowNs(), period));
    m_clock.AdvanceTo(line.NextDeadlineNs());
    return true;
}

}  // namespace sim
