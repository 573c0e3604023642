// The real-time setting a run takes by default: memory locked and the task thread at a real-time
// priority wherever the user may have them, and a line that says what the run got.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "tools/host/RunCommand_Internal.h"

namespace host {

namespace {

// A memlock limit would make an allocation after mlockall(MCL_FUTURE) fail once it is reached.
bool MayLockWithoutLimit()
{
    rlimit limit{};
    return geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY);
}

}  // namespace

bool LockMemory(MemoryLock mode, bool* pLocked)
{
    *pLocked = false;
    if (mode == MemoryLock::Off || (mode == MemoryLock::Auto && !MayLockWithoutLimit())) return true;
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        *pLocked = true;
        return true;
    }
    if (mode == MemoryLock::On) {
        std::fprintf(stderr, "orbalix-host: --mlock: mlockall: %s (needs root or a memlock limit large enough)\n",
                     std::strerror(errno));
        return false;
    }
    std::printf("note: memory not locked (mlockall: %s)\n", std::strerror(errno));
    return true;
}

std::string SchedulingText(int priority, int asked, bool locked)
{
    std::string text;
    if (priority > 0)
        Appendf(text, "task thread: SCHED_FIFO priority %d, memory %s", priority, locked ? "locked" : "not locked");
    else
        Appendf(text,
                "note: the task thread runs without real-time priority (%s), memory %s: on a busy machine "
                "its periods may begin late",
                asked == 0 ? "as --priority 0 asks" : "it needs root, CAP_SYS_NICE or an rtprio limit",
                locked ? "locked" : "not locked");
    return text;
}

}  // namespace host
