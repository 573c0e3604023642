#include "sim/SimClock.h"
#include <ctime>
#include "platform/QvOsSysSim.h"

namespace sim {

namespace {
std::atomic<CSimClock*> g_installed{nullptr};
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;  // 1601 to 1970

uint64_t ReadClock(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t HookNow100ns(void* ctx)
{
    return static_cast<CSimClock*>(ctx)->Now100ns();
}
void HookAdvance(void* ctx, uint64_t micros)
{
    static_cast<CSimClock*>(ctx)->Advance(micros * 1000);
}
}  // namespace

CSimClock::CSimClock(Mode mode) : m_mode(mode)
{
    if (mode == Mode::Real) m_realMonoStart = ReadClock(CLOCK_MONOTONIC);
}

CSimClock::~CSimClock()
{
    // The registered hooks hold a pointer to this object, so they must go before it does.
    Uninstall();
}

uint64_t CSimClock::RealNowNs() const
{
    return kStartNs + (ReadClock(CLOCK_MONOTONIC) - m_realMonoStart);
}

uint64_t CSimClock::TrueNow100ns() const
{
    if (m_mode == Mode::Real) return kEpochDelta100ns + ReadClock(CLOCK_REALTIME) / 100;
    return kStartWall100ns + (m_nowNs.load() - kStartNs) / 100;
}

uint64_t CSimClock::Now100ns() const
{
    const uint64_t standIn = m_standInNs.load(std::memory_order_relaxed);
    if (!standIn) return TrueNow100ns();
    const uint64_t now = TrueNowNs();
    const uint64_t wall = TrueNow100ns();
    const uint64_t behind100 = standIn < now ? (now - standIn) / 100 : 0;
    return wall > behind100 ? wall - behind100 : 0;
}

uint64_t CSimClock::FromRealtimeNs(uint64_t realNs) const
{
    // On the true time base: a frame that came after the time a late period stands for waits for a
    // later period.
    const uint64_t now = TrueNowNs();
    if (m_mode != Mode::Real) return NowNs();
    const uint64_t realNow = ReadClock(CLOCK_REALTIME);
    const uint64_t ago = realNow > realNs ? realNow - realNs : 0;
    // A stamp 300 ns old becomes now - 300; one from before the clock's start becomes kStartNs.
    return ago < now - kStartNs ? now - ago : kStartNs;
}

void CSimClock::Advance(uint64_t ns)
{
    if (m_mode == Mode::Virtual) m_nowNs.fetch_add(ns);
}

void CSimClock::AdvanceTo(uint64_t ns)
{
    if (m_mode != Mode::Virtual) return;
    uint64_t cur = m_nowNs.load();
    // A failed exchange reloads cur, so the loop also ends when another thread has already passed
    // ns.
    while (cur < ns && !m_nowNs.compare_exchange_weak(cur, ns)) {
    }
}

bool CSimClock::Install()
{
    if (m_mode != Mode::Virtual) return false;
    if (m_bInstalled) return true;
    CSimClock* expected = nullptr;
    if (!g_installed.compare_exchange_strong(expected, this)) return false;
    OsClockSource source{this, HookNow100ns, HookAdvance};
    OsSimSetClock(&source);
    m_bInstalled = true;
    return true;
}

void CSimClock::Uninstall()
{
    if (!m_bInstalled) return;
    OsSimSetClock(nullptr);
    g_installed.store(nullptr);
    m_bInstalled = false;
}

}  // namespace sim
