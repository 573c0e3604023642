// The periodic time line on injected wake-up times: late wake-ups run the periods they missed, one far
// behind gives them up as one counted overrun, and the deadlines stay on the grid throughout.
#include "sim/PeriodTimeline.h"
#include <gtest/gtest.h>

// Its own namespace: the folder's sources may be compiled together.
namespace period_timeline_test {

namespace {

using sim::CPeriodTimeline;
using sim::PeriodsDue;

constexpr uint64_t kStart = 5'000'000'000ull;
constexpr uint64_t kPeriod = 1'000'000;  // 1 ms

// Runs the line from kStart to endNs, each wake-up lateBy(k) ns after its deadline (k = wake-up
// number): answers the periods run, and checks every period is either run or given up.
template <class Late>
uint64_t Drive(CPeriodTimeline& line, uint64_t endNs, Late lateBy)
{
    line.Start(kStart, kPeriod);
    uint64_t run = 0;
    for (uint64_t k = 0; line.NextDeadlineNs() < endNs; ++k) {
        const uint64_t deadline = line.NextDeadlineNs();
        const PeriodsDue due = line.Wake(deadline + lateBy(k), kPeriod);
        EXPECT_GE(due.run, 1u);
        run += due.run;
        EXPECT_EQ((line.NextDeadlineNs() - kStart) % kPeriod, 0u) << "off the grid at wake-up " << k;
    }
    EXPECT_EQ(run + line.Skipped(), (line.NextDeadlineNs() - kStart) / kPeriod);
    return run;
}

TEST(PeriodTimeline, LateWakeUpsRunEveryMissedPeriod)
{
    struct Case {
        const char* name;
        uint64_t everyNth;  // every nth wake-up is late
        uint64_t lateNs;
    };
    const Case cases[] = {
        {"on time", 1, 0},
        {"jitter below a period", 3, kPeriod / 2},
        {"a period and a half", 7, kPeriod * 3 / 2},
        {"at the bound", 50, kPeriod * (CPeriodTimeline::kDefaultCatchUp - 1)},
    };
    for (const Case& c : cases) {
        CPeriodTimeline line;
        const uint64_t run = Drive(line, kStart + 1000 * kPeriod, [&](uint64_t k) { return k % c.everyNth ? 0 : c.lateNs; });
        EXPECT_EQ(run, 1000u) << c.name;
        EXPECT_EQ(line.Overruns(), 0u) << c.name;
        EXPECT_EQ(line.Skipped(), 0u) << c.name;
    }
}

TEST(PeriodTimeline, FarBehindGivesUpOnceAndCountsIt)
{
    CPeriodTimeline line(4, 0);
    line.Start(kStart, kPeriod);
    EXPECT_EQ(line.Wake(kStart - 1, kPeriod).run, 0u);  // early: nothing due
    PeriodsDue due = line.Wake(kStart, kPeriod);
    EXPECT_EQ(due.run, 1u);
    // 4 periods due: caught up.
    due = line.Wake(kStart + 4 * kPeriod + 10, kPeriod);
    EXPECT_EQ(due.run, 4u);
    EXPECT_EQ(due.skipped, 0u);
    // 10 periods due: one runs, nine are given up, one overrun.
    due = line.Wake(kStart + 14 * kPeriod + 10, kPeriod);
    EXPECT_EQ(due.run, 1u);
    EXPECT_EQ(due.skipped, 9u);
    EXPECT_EQ(line.Overruns(), 1u);
    EXPECT_EQ(line.Skipped(), 9u);
    EXPECT_EQ(line.NextDeadlineNs(), kStart + 15 * kPeriod);
}

// The bound holds 16 periods or 16 ms, whichever is more: a short cycle catches up the stall a 1-ms
// cycle catches up, and gives up only past the same time.
TEST(PeriodTimeline, CatchUpBoundIsAlsoATime)
{
    struct Case {
        const char* name;
        uint64_t periodNs;
        uint64_t lateNs;
        uint64_t skipped;
    };
    const Case cases[] = {
        {"1 ms, 15 periods late", kPeriod, 15 * kPeriod, 0},
        {"1 ms, 20 periods late", kPeriod, 20 * kPeriod, 20},
        {"250 us, 10 ms late", kPeriod / 4, 10 * kPeriod, 0},
        {"250 us, 63 periods late", kPeriod / 4, 63 * kPeriod / 4, 0},
        {"250 us, 20 ms late", kPeriod / 4, 20 * kPeriod, 80},
        {"125 us, 15 ms late", kPeriod / 8, 15 * kPeriod, 0},
        {"100 ms, 3 periods late", 100 * kPeriod, 300 * kPeriod, 0},
    };
    for (const Case& c : cases) {
        CPeriodTimeline line;
        line.Start(kStart, c.periodNs);
        line.Wake(kStart, c.periodNs);
        const PeriodsDue due = line.Wake(kStart + c.periodNs + c.lateNs, c.periodNs);
        EXPECT_EQ(due.skipped, c.skipped) << c.name;
        EXPECT_EQ(due.run + due.skipped, c.lateNs / c.periodNs + 1) << c.name;
        EXPECT_EQ(line.Overruns(), c.skipped ? 1u : 0u) << c.name;
    }
}

// A new cycle time takes effect from the next deadline on.
TEST(PeriodTimeline, NewPeriodStartsAtTheNextDeadline)
{
    CPeriodTimeline line;
    line.Start(kStart, kPeriod);
    line.Wake(kStart, kPeriod / 4);
    EXPECT_EQ(line.NextDeadlineNs(), kStart + kPeriod);
    line.Wake(kStart + kPeriod, kPeriod / 4);
    EXPECT_EQ(line.NextDeadlineNs(), kStart + kPeriod + kPeriod / 4);
}

}  // namespace

}  // namespace period_timeline_test
