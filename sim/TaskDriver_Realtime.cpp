// Real-time operation: one periodic thread on CLOCK_MONOTONIC with absolute deadlines.
#include <cerrno>
#include <ctime>
#include "sim/TaskDriver.h"

namespace sim {

namespace {
uint64_t MonoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

bool CSimTaskDriver::Start()
{
    if (m_clock.IsVirtual() || m_bRunning) return false;
    m_bStop = false;
    m_bRunning = true;
    m_thread = std::thread([this] { ThreadMain(); });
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
    uint64_t next = MonoNs();
    while (!m_bStop) {
        RunPeriod();
        uint64_t period = uint64_t(m_cycleTimeUs.load()) * 1000;
        next += period;
        uint64_t now = MonoNs();
        if (now > next + period) {
            // More than a whole period late: count it and start a new time line instead of catching up.
            ++m_overruns;
            next = now;
        }
        timespec ts{time_t(next / 1000000000ull), long(next % 1000000000ull)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
}

}  // namespace sim
