// The time line of a periodic task: deadlines at start + k x period. A wake-up runs every period whose
// deadline has passed; further behind than the catch-up bound, it runs one, gives the others up in one
// step (an overrun, counted) and stays on the same grid.
#pragma once
#include <cstdint>

namespace sim {

struct PeriodsDue {
    uint32_t run;      // periods to run now
    uint64_t skipped;  // periods given up
};

class CPeriodTimeline {
public:
    static constexpr uint32_t kDefaultCatchUp = 16;

    explicit CPeriodTimeline(uint32_t maxCatchUp = kDefaultCatchUp) : m_maxCatchUp(maxCatchUp ? maxCatchUp : 1) {}

    void Start(uint64_t nowNs, uint64_t periodNs)
    {
        m_nextNs = nowNs;
        m_periodNs = periodNs ? periodNs : 1;
    }
    uint64_t NextDeadlineNs() const { return m_nextNs; }

    // Woken at nowNs, with the period that holds from now on (a new period starts at the next deadline).
    PeriodsDue Wake(uint64_t nowNs, uint64_t periodNs)
    {
        if (nowNs < m_nextNs) return {0, 0};
        const uint64_t due = (nowNs - m_nextNs) / m_periodNs + 1;
        m_nextNs += due * m_periodNs;
        if (periodNs) m_periodNs = periodNs;
        if (due <= m_maxCatchUp) return {uint32_t(due), 0};
        ++m_overruns;
        m_skipped += due - 1;
        return {1, due - 1};
    }
    uint64_t Overruns() const { return m_overruns; }
    uint64_t Skipped() const { return m_skipped; }

private:
    uint32_t m_maxCatchUp;
    uint64_t m_nextNs = 0;
    uint64_t m_periodNs = 1;
    uint64_t m_overruns = 0;
    uint64_t m_skipped = 0;
};

}  // namespace sim
