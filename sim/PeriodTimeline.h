// The time line of a periodic task: deadlines at start + k x period. A wake-up runs every period whose
// deadline has passed; further behind than the catch-up bound, it runs one, gives the others up in one
// step (an overrun, counted) and stays on the same grid. The bound is a number of periods or a time,
// whichever holds more periods: a stall a 1-ms task catches up is caught up at 250 us as well.
#pragma once
#include <cstdint>

namespace sim {

struct PeriodsDue {
    uint32_t run;      // periods to run now
    uint64_t skipped;  // periods given up
    uint64_t firstNs;  // deadline of the first period to run; the others follow a period apart
    uint64_t periodNs;
};

class CPeriodTimeline {
public:
    static constexpr uint32_t kDefaultCatchUp = 16;
    static constexpr uint64_t kDefaultCatchUpNs = 16'000'000;

    explicit CPeriodTimeline(uint32_t maxCatchUp = kDefaultCatchUp, uint64_t catchUpNs = kDefaultCatchUpNs)
        : m_maxCatchUp(maxCatchUp ? maxCatchUp : 1), m_catchUpNs(catchUpNs)
    {
    }

    void Start(uint64_t nowNs, uint64_t periodNs)
    {
        m_nextNs = nowNs;
        m_periodNs = periodNs ? periodNs : 1;
    }
    uint64_t NextDeadlineNs() const { return m_nextNs; }

    // Woken at nowNs, with the period that holds from now on (a new period starts at the next deadline).
    PeriodsDue Wake(uint64_t nowNs, uint64_t periodNs)
    {
        if (nowNs < m_nextNs) return {0, 0, 0, m_periodNs};
        const uint64_t first = m_nextNs, period = m_periodNs;
        const uint64_t due = (nowNs - first) / period + 1;
        m_nextNs += due * period;
        if (periodNs) m_periodNs = periodNs;
        const uint64_t bound = m_catchUpNs / period > m_maxCatchUp ? m_catchUpNs / period : m_maxCatchUp;
        if (due <= bound) return {uint32_t(due), 0, first, period};
        ++m_overruns;
        m_skipped += due - 1;
        return {1, due - 1, first + (due - 1) * period, period};
    }
    uint64_t Overruns() const { return m_overruns; }
    uint64_t Skipped() const { return m_skipped; }

private:
    uint32_t m_maxCatchUp;
    uint64_t m_catchUpNs;
    uint64_t m_nextNs = 0;
    uint64_t m_periodNs = 1;
    uint64_t m_overruns = 0;
    uint64_t m_skipped = 0;
};

}  // namespace sim
