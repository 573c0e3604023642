// A countdown in µs kept as the point of its owner's clock where it reaches 0. The IO cycle's timers
// advance the owner's clock by the cycle time where they would lower each countdown, so a countdown that
// runs for minutes costs the walk nothing; what is left reads as if it had been lowered every cycle
// (floored at 0). Its writers and readers name the clock, so none can set or read it without it.
#pragma once
#include <cstdint>

class PnCountdown {
public:
    // A value at or below 0 does not run: it reads back as it was set.
    void Set(uint64_t clock, int32_t us) { m_nEnd = us > 0 ? int64_t(clock) + us : us; }
    int32_t Left(uint64_t clock) const
    {
        if (m_nEnd <= 0) return int32_t(m_nEnd);
        return m_nEnd > int64_t(clock) ? int32_t(m_nEnd - int64_t(clock)) : 0;
    }

private:
    // Above 0: the clock's value at its end (clocks start at 0, so a running end is never below 1);
    // otherwise the value it stands at. Zeroed memory reads as 0.
    int64_t m_nEnd;
};
