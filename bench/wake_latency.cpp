// How late a bare periodic thread wakes on this machine: clock_nanosleep on absolute CLOCK_MONOTONIC
// deadlines, as the task driver sleeps, with nothing else in the period. The baseline for the
// provider intervals of bench/interval_run.sh: a stall the bare thread shows is the machine's, not the
// module's. With root the thread runs SCHED_FIFO 80 and its memory is locked (counter "fifo" 1). The
// second argument is the spin: the last microseconds of each period waited for awake, not asleep.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <ctime>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

uint64_t MonoNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void BM_PeriodicWake(benchmark::State& state)
{
    const uint64_t periodNs = uint64_t(state.range(0)) * 1000;
    const uint64_t spinNs = uint64_t(state.range(1)) * 1000;
    sched_param fifo{};
    fifo.sched_priority = 80;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0 &&
                          mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    uint64_t next = MonoNs(), worst = 0, wakes = 0, overOne = 0, overThree = 0;
    std::vector<uint64_t> lateness;
    lateness.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        next += periodNs;
        const uint64_t wake = next - std::min(spinNs, periodNs);
        const timespec ts{time_t(wake / 1000000000ull), long(wake % 1000000000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        uint64_t now = MonoNs();
        while (now < next) now = MonoNs();
        const uint64_t late = now > next ? now - next : 0;
        worst = std::max(worst, late);
        lateness.push_back(late);
        overOne += late > periodNs;
        overThree += late > 3 * periodNs;
        ++wakes;
        // A wake-up past the next deadline starts again from now, so one stall counts once.
        if (late > periodNs) next = now;
    }
    if (realtime) {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        munlockall();
    }
    state.counters["fifo"] = realtime ? 1 : 0;
    // The tail that the provider intervals' p99 cannot beat: a frame sent late by this much.
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        state.counters["p99_late_us"] = double(lateness[lateness.size() * 99 / 100]) / 1000;
    }
    state.counters["max_late_us"] = double(worst) / 1000;
    state.counters["late_gt_1_period"] = double(overOne);
    state.counters["late_gt_3_periods"] = double(overThree);
    state.counters["wakes"] = double(wakes);
}
// 10 s of periods at each cycle time.
BENCHMARK(BM_PeriodicWake)->Args({1000, 0})->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeriodicWake)->Args({250, 0})->Iterations(40000)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The same with the last part of each period waited for awake (orbalix-host --spin).
BENCHMARK(BM_PeriodicWake)->Args({1000, 300})->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeriodicWake)->Args({250, 200})->Iterations(40000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
