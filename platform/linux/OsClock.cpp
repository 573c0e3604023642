// Clocks of the OS library: the machine's, or the one the simulated runtime installs.
#include <atomic>
#include <ctime>
#include "platform/linux/OsClockInternal.h"

namespace {
// Null selects the machine's clock. Readers load the pointer once into a local, so the null test
// and the call use the same source.
std::atomic<const OsClockSource*> g_clock{nullptr};
// Holds the installed source, so the caller's struct may go away after the call; what its context
// points to must stay valid.
OsClockSource g_clockCopy;
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;
} // namespace

QVOSSYS_API void OsSimSetClock(const OsClockSource* clock)
{
    if (clock) {
        g_clockCopy = *clock;
        g_clock.store(&g_clockCopy);
    } else {
        g_clock.store(nullptr);
    }
}

uint64_t OsClockNow100ns()
{
    if (const OsClockSource* c = g_clock.load()) return c->now100ns(c->context);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second and 500 ns after 1970 adds 10000000 + 5 to the delta.
    return kEpochDelta100ns + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

uint64_t OsClockMonotonicMicros()
{
    // The source counts 100-ns units, ten to a microsecond.
    if (const OsClockSource* c = g_clock.load()) return c->now100ns(c->context) / 10;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000;
}

bool OsClockIsVirtual() { return g_clock.load() != nullptr; }

void OsClockAdvance(uint64_t micros)
{
    if (const OsClockSource* c = g_clock.load(); c && c->advance) c->advance(c->context, micros);
}

QVOSSYS_API void OsQuerySystemTime(uint64_t* pTime)
{
    if (pTime) *pTime = OsClockNow100ns();
}

// The cast wraps after 2^32 ms, about 49.7 days; unsigned 32-bit differences stay right across one
// wrap.
QVOSSYS_API uint32_t OsQueryTickCountMs() { return uint32_t(OsClockMonotonicMicros() / 1000); }
