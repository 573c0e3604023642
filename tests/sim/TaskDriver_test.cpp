// Task order and period of the task driver, in virtual time and on its real-time thread.
#include "sim/TaskDriver.h"
#include <gtest/gtest.h>
#include <sched.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "sim/SimAdapter.h"
#include "tests/sim/SimReceiver.h"

// Its own namespace: the folder's sources may be compiled together.
namespace task_driver_test {

namespace {

// Records every hook call with the time and what the task reports.
class CRecorder final : public ICycleCallback, public IIoCycleCallback {
public:
    struct Call {
        char kind;
        uint64_t timeNs;
        uint64_t tick;
        uint32_t cycleNs;
        uintptr_t context;
    };
    explicit CRecorder(sim::CSimClock& clock) : m_clock(clock) {}
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    QvResult QueryInterface(const QvGuid&, void**) override { return qv::QV_E_NOINTERFACE; }
    QvResult CycleUpdate(uintptr_t a, uintptr_t, uintptr_t context) override
    {
        return Record('C', reinterpret_cast<ITaskCycleInfo*>(a), context);
    }
    QvResult InputUpdate(ITaskCycleInfo* caller, IQvUnknown*, uintptr_t, uintptr_t context) override
    {
        return Record('I', caller, context);
    }
    QvResult OutputUpdate(ITaskCycleInfo* caller, IQvUnknown*, uintptr_t, uintptr_t context) override
    {
        return Record('O', caller, context);
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    std::string Order()
    {
        std::string s;
        for (auto& c : Calls()) s += c.kind;
        return s;
    }
    std::atomic<uint32_t> refs{1};
    std::atomic<size_t> count{0};

private:
    QvResult Record(char kind, ITaskCycleInfo* info, uintptr_t context)
    {
        Call c{kind, m_clock.NowNs(), 0, 0, context};
        TaskCycleRecord rec{};
        if (info && info->GetTickCount(&c.tick) == 0 && info->GetCycleInfo(&rec) == 0) c.cycleNs = rec.cycleTimeNs;
        std::lock_guard<std::mutex> g(m_lock);
        m_calls.push_back(c);
        ++count;
        return 0;
    }
    sim::CSimClock& m_clock;
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

class TaskDriverPeriod : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TaskDriverPeriod, EachPeriodRunsInputThenCycleThenOutputAtTheCycleTime)
{
    const uint32_t periodUs = GetParam();
    sim::CSimTaskDriver driver;
    ASSERT_TRUE(driver.Clock().IsInstalled());
    ASSERT_EQ(driver.SetCycleTimeUs(periodUs), 0u);
    CRecorder rec(driver.Clock());
    uint32_t ioCookie = 0, cycleCookie = 0;
    ASSERT_EQ(driver.CycleTask()->RegisterCallback(&cycleCookie, &rec, 0, 7), 0u);
    ASSERT_EQ(driver.IoTask()->RegisterCallback(&ioCookie, &rec, 0, 9), 0u);
    EXPECT_EQ(rec.refs, 3u);

    uint64_t t0 = driver.Clock().NowNs();
    uint64_t sys0 = 0;
    OsQuerySystemTime(&sys0);
    uint32_t ms0 = OsQueryTickCountMs();
    const int periods = 16;
    driver.RunForUs(uint64_t(periodUs) * periods);

    EXPECT_EQ(rec.Order(), Repeat("ICO", periods));
    auto calls = rec.Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        uint64_t k = i / 3;
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].timeNs, t0 + k * periodUs * 1000);
        EXPECT_EQ(calls[i].tick, k);
        EXPECT_EQ(calls[i].cycleNs, periodUs * 1000);
        EXPECT_EQ(calls[i].context, calls[i].kind == 'C' ? 7u : 9u);
    }
    // The OS library reads the same virtual clock.
    uint64_t sys1 = 0;
    OsQuerySystemTime(&sys1);
    EXPECT_EQ(sys1 - sys0, uint64_t(periodUs) * periods * 10);
    EXPECT_EQ(OsQueryTickCountMs() - ms0, periodUs * periods / 1000);

    ASSERT_EQ(driver.IoTask()->UnregisterCallback(ioCookie), 0u);
    ASSERT_EQ(driver.CycleTask()->UnregisterCallback(cycleCookie), 0u);
    EXPECT_EQ(driver.IoTask()->UnregisterCallback(ioCookie), qv::QV_E_NOTFOUND);
    EXPECT_EQ(rec.refs, 1u);
    driver.StepCycle();
    EXPECT_EQ(rec.Calls().size(), size_t(periods) * 3);
}

INSTANTIATE_TEST_SUITE_P(Periods, TaskDriverPeriod, ::testing::Values(125u, 250u, 1000u));

TEST(TaskDriverTest, SeveralInstancesShareThePeriodPhases)
{
    sim::CSimTaskDriver driver;
    CRecorder a(driver.Clock()), b(driver.Clock());
    uint32_t c1, c2, c3, c4;
    driver.IoTask()->RegisterCallback(&c1, &a, 0, 1);
    driver.CycleTask()->RegisterCallback(&c2, &a, 0, 1);
    driver.IoTask()->RegisterCallback(&c3, &b, 0, 2);
    driver.CycleTask()->RegisterCallback(&c4, &b, 0, 2);
    driver.StepCycle();
    // Both inputs before any cycle task, both outputs after.
    auto ca = a.Calls(), cb = b.Calls();
    ASSERT_EQ(ca.size(), 3u);
    ASSERT_EQ(cb.size(), 3u);
    EXPECT_EQ(a.Order(), "ICO");
    EXPECT_EQ(b.Order(), "ICO");
}

// A late wake-up in virtual time: the tasks see every period on the tick count, whether it ran late
// or was given up, and the clock goes back onto the grid.
TEST(TaskDriverTest, LateWakeUpRunsOrGivesUpPeriodsOnTheTickCount)
{
    struct Case {
        const char* name;
        uint64_t lateNs;
        size_t ran;
        uint64_t skipped;
    };
    constexpr uint64_t kPeriodNs = 1000000;
    for (const Case& c : {Case{"on time", 0, 1, 0}, Case{"catch up", 3 * kPeriodNs + 500, 4, 0},
                          Case{"at the bound", 15 * kPeriodNs, 16, 0},
                          Case{"far behind", 40 * kPeriodNs + 500, 1, 40}}) {
        sim::CSimTaskDriver driver;
        CRecorder rec(driver.Clock());
        uint32_t cookie;
        driver.IoTask()->RegisterCallback(&cookie, &rec, 0, 1);
        driver.StepCycle();
        const uint64_t start = driver.Clock().NowNs();
        ASSERT_TRUE(driver.StepLate(c.lateNs)) << c.name;
        driver.StepCycle();
        const auto calls = rec.Calls();
        std::vector<uint64_t> ticks;
        for (const auto& call : calls)
            if (call.kind == 'I') ticks.push_back(call.tick);
        ASSERT_EQ(ticks.size(), 1 + c.ran + 1) << c.name;
        EXPECT_EQ(ticks.back(), 1 + c.ran + c.skipped) << c.name;
        EXPECT_EQ(ticks[c.ran] - ticks[c.ran - 1], c.ran > 1 ? 1u : 1 + c.skipped) << c.name;
        EXPECT_EQ(driver.SkippedPeriods(), c.skipped) << c.name;
        EXPECT_EQ(driver.Overruns(), c.skipped ? 1u : 0u) << c.name;
        EXPECT_EQ(driver.Clock().NowNs(), start + (c.ran + c.skipped + 1) * kPeriodNs) << c.name;
    }
}

// The frames that came while the task slept reach the periods it runs to catch up as they came: each
// takes what arrived by its own deadline, the last one too. Taken all by one, they would leave the others
// without a frame, as if the peer had fallen silent.
TEST(TaskDriverTest, CatchUpPeriodsTakeTheFramesOfTheirOwnTime)
{
    constexpr uint64_t kPeriodNs = 1000000;
    const sim::MacAddress mac = {0x02, 0, 0, 0, 0, 0x01}, peer = {0x02, 0, 0, 0, 0, 0x02};
    const std::vector<uint8_t> frame = simtest::EthFrame(mac, peer, 0x8892, std::vector<uint8_t>(46, 0));
    struct Case {
        const char* name;
        uint64_t lateNs;   // how late the thread wakes
        uint64_t stallNs;  // how long the first period it runs is held up before its receive
        std::vector<size_t> perPeriod;
    };
    // One frame 100 us into each of the next four periods. On time the periods at +0, +1, +2 and +3
    // periods take 0, 1, 1 and 1 frame, the one at +3.1 periods waiting for the next period.
    for (const Case& c : {Case{"woken 3.5 periods late", 3 * kPeriodNs + kPeriodNs / 2, 0, {0, 1, 1, 1}},
                          Case{"held up 2.5 periods before the first receive", 0, 2 * kPeriodNs + kPeriodNs / 2,
                               {0}}}) {
        SCOPED_TRACE(c.name);
        sim::CSimTaskDriver driver;
        sim::CSimAdapter adapter(driver.Clock(), mac);
        simtest::CReceiver rx;
        adapter.AttachReceiver(&rx, nullptr);
        std::vector<size_t> perPeriod;
        std::vector<uint64_t> times, lateness;
        uint64_t stall = 0;
        driver.AddPeriodHook([&](uint64_t nowNs) {
            driver.Clock().AdvanceTo(driver.Clock().TrueNowNs() + std::exchange(stall, 0));
            const size_t before = rx.frames.size();
            adapter.PollReceive(&rx);
            perPeriod.push_back(rx.frames.size() - before);
            EXPECT_EQ(nowNs, driver.Clock().NowNs());
            times.push_back(nowNs);
            lateness.push_back(driver.PeriodLatenessNs());
        });
        driver.StepCycle();
        const uint64_t start = driver.Clock().NowNs();
        for (uint64_t k = 0; k < 4; ++k) adapter.Arrive(frame.data(), frame.size(), start + k * kPeriodNs + 100000);
        perPeriod.clear();
        times.clear();
        lateness.clear();
        stall = c.stallNs;
        ASSERT_TRUE(driver.StepLate(c.lateNs));
        EXPECT_EQ(perPeriod, c.perPeriod);
        // The periods run at the times they stand for; each reports how late it began, and the largest
        // lateness is how late the last of them ended.
        const uint64_t woken = start + c.lateNs;
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(times[k], start + k * kPeriodNs);
            EXPECT_EQ(lateness[k], woken - start - k * kPeriodNs);
        }
        EXPECT_EQ(driver.LargestLatenessNs(), c.lateNs + c.stallNs);
        EXPECT_EQ(driver.PeriodsOverOneLate(), c.lateNs ? 3u : 1u);
        // The frames left behind go to the next periods, none lost.
        while (rx.frames.size() < 4 && driver.Ticks() < 20) driver.StepCycle();
        EXPECT_EQ(rx.frames.size(), 4u);
        EXPECT_EQ(driver.Clock().NowNs(), driver.Clock().TrueNowNs()) << "the clock is left at now";
        EXPECT_EQ(driver.PeriodLatenessNs(), 0u);
        adapter.DetachReceiver(&rx);
    }
}

TEST(TaskDriverTest, RefusesCycleTimesOutsideTheRangeAndWaitsPassVirtualTime)
{
    sim::CSimTaskDriver driver;
    EXPECT_EQ(driver.SetCycleTimeUs(124), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(driver.SetCycleTimeUs(1000001), qv::QV_E_INVALIDPARM);
    EXPECT_EQ(driver.CycleTimeUs(), 1000u);
    uint64_t t0 = driver.Clock().NowNs();
    COsEvent event;
    EXPECT_FALSE(event.Wait(50));
    EXPECT_EQ(driver.Clock().NowNs() - t0, 50000000u);
    // Only one clock drives the OS library at a time.
    sim::CSimClock second;
    EXPECT_FALSE(second.Install());
    EXPECT_EQ(driver.RunUntil([&] { return driver.Ticks() == 5; }, 100000), true);
    EXPECT_FALSE(driver.Start());  // a virtual driver has no thread
}

// Asleep until the deadline, and waiting the whole period awake (a spin longer than the period is cut
// to it): the same periods in the same order either way.
TEST(TaskDriverTest, RealTimeThreadKeepsTheOrderAndStopsOnRequest)
{
    for (int spinUs : {0, 5000}) {
        SCOPED_TRACE(spinUs);
        sim::CSimTaskDriver driver(sim::CSimClock::Mode::Real);
        driver.SetRealtimeOptions({0, -1, spinUs});
        EXPECT_FALSE(driver.Clock().IsInstalled());
        CRecorder rec(driver.Clock());
        uint32_t c1, c2;
        driver.IoTask()->RegisterCallback(&c1, &rec, 0, 0);
        driver.CycleTask()->RegisterCallback(&c2, &rec, 0, 0);
        EXPECT_FALSE(driver.StepCycle());
        ASSERT_TRUE(driver.Start());
        for (int i = 0; i < 2000 && rec.count < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        driver.Stop();
        size_t after = rec.count;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rec.count, after);
        driver.IoTask()->UnregisterCallback(c1);
        driver.CycleTask()->UnregisterCallback(c2);
        std::string order = rec.Order();
        ASSERT_GE(order.size(), 30u);
        EXPECT_EQ(order, Repeat("ICO", int(order.size() / 3)));
        auto calls = rec.Calls();
        for (size_t i = 3; i < calls.size(); i += 3) EXPECT_EQ(calls[i].tick, calls[i - 3].tick + 1);
    }
}

// A setting the thread cannot take fails the start, and the message names that setting alone.
TEST(TaskDriverTest, RefusedSchedulingNamesTheSettingRefused)
{
    sim::CSimTaskDriver driver(sim::CSimClock::Mode::Real);
    driver.SetRealtimeOptions({0, CPU_SETSIZE - 1, 0});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(driver.Start());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("task driver: cannot run on CPU " + std::to_string(CPU_SETSIZE - 1) + ": "))
        << err;
    EXPECT_EQ(std::string::npos, err.find("priority")) << err;
    EXPECT_FALSE(driver.IsRunning());
}

}  // namespace

}  // namespace task_driver_test
