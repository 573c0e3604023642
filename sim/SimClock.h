// The sim's one clock: virtual time that tests step, or the machine's clocks for real-time runs.
#pragma once
#include <atomic>
#include <cstdint>

namespace sim {

class CSimClock {
public:
    enum class Mode { Virtual, Real };

    // Adapter and task time starts here (ns), so that no valid time reads as 0.
    static constexpr uint64_t kStartNs = 1000000000ull;
    // Wall time of the virtual start: 2024-01-01T00:00:00Z in 100-ns units since 1601.
    static constexpr uint64_t kStartWall100ns = 133485408000000000ull;

    explicit CSimClock(Mode mode = Mode::Virtual);
    ~CSimClock();
    CSimClock(const CSimClock&) = delete;
    CSimClock& operator=(const CSimClock&) = delete;

    Mode GetMode() const { return m_mode; }
    bool IsVirtual() const { return m_mode == Mode::Virtual; }

    // Monotonic time in ns: the adapters' and tasks' time base. While the task driver runs a period it
    // woke late for, the time that period stands for (its own deadline): what it sends leaves then, and
    // it takes in what arrived by then, as it would have on time.
    uint64_t NowNs() const
    {
        const uint64_t standIn = m_standInNs.load(std::memory_order_relaxed);
        const uint64_t now = TrueNowNs();
        return standIn && standIn < now ? standIn : now;
    }
    // Wall time in 100-ns units since 1601, moved back with NowNs while a late period runs.
    uint64_t Now100ns() const;
    // The clock's own reading, whatever period runs (for the task driver's deadlines and for what
    // leaves on a real interface).
    // Inline with NowNs: every adapter poll and arrival reads the clock.
    uint64_t TrueNowNs() const { return m_mode == Mode::Real ? RealNowNs() : m_nowNs.load(); }
    uint64_t TrueNow100ns() const;
    // Real mode: a CLOCK_REALTIME stamp of the past (a kernel receive time) on this clock's time
    // base, at most the true now. Virtual mode: now.
    uint64_t FromRealtimeNs(uint64_t realNs) const;
    // Real mode: a time of this clock as CLOCK_MONOTONIC reads it (for absolute sleeps).
    uint64_t ToMonotonicNs(uint64_t ns) const { return ns - kStartNs + m_realMonoStart; }

    // The time the running period stands for (a time of the past), or 0: now. Set by the task driver
    // only, around the periods it catches up; every reader of NowNs sees it meanwhile (in this process
    // only the tasks' thread reads the clock while periods run).
    void SetStandInNs(uint64_t ns) { m_standInNs = ns; }

    // Virtual mode only; time never runs backwards.
    void Advance(uint64_t ns);
    void AdvanceTo(uint64_t ns);

    // Makes the OS library (OsQuerySystemTime, OsQueryTickCountMs, COsEvent) follow this clock.
    // Virtual mode only, one clock at a time; false otherwise.
    bool Install();
    void Uninstall();
    bool IsInstalled() const { return m_bInstalled; }

private:
    uint64_t RealNowNs() const;

    Mode m_mode;
    std::atomic<uint64_t> m_nowNs{kStartNs};
    std::atomic<uint64_t> m_standInNs{0};
    uint64_t m_realMonoStart = 0;
    bool m_bInstalled = false;
};

}  // namespace sim
