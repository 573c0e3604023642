/*
 * Keeps a settable clock time as a base value plus the sim time passed since that base was taken,
 * and records what the component does to it. Open comes first: setting, reading, starting,
 * stopping, sampling and ticking are refused with QV_E_INVALIDSTATE while the clock is closed,
 * whereas clients may attach and detach regardless. SetTime, Start and Stop move the base, and
 * GetTime reads it through NowLocked. The host side presets answers and takes copies of the
 * records under the mutex that the component's calls take.
 */
#include "sim/SyncClock.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

QvResult CSimSyncClock::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid != qv::IID_ISyncClock && iid != qv::IID_IObjectBase) return qv::QV_E_NOINTERFACE;
    *ppv = static_cast<ISyncClock*>(this);
    // The pointer handed out carries a reference of its own, which the caller gives back with
    // Release.
    AddRef();
    return 0;
}

// The caller holds m_lock. The first 4096 calls are kept and later ones dropped, so the record
// stays bounded.
void CSimSyncClock::Log(const std::string& call)
{
    if (m_calls.size() < 4096) m_calls.push_back(call);
}

// The caller holds m_lock. With SetTime(1000) at sim time 500 and Start at 700, a read at 950
// gives 1000 + (950 - 700) = 1250; a stopped clock stays at m_base.
uint64_t CSimSyncClock::NowLocked() const
{
    return m_bRunning ? m_base + (m_clock.NowNs() - m_baseLocal) : m_base;
}

QvResult CSimSyncClock::Open()
{
    std::lock_guard<std::mutex> g(m_lock);
    // Logged before the outcome is decided, so refused calls appear in the record too.
    Log("Open");
    if (m_openResult) return m_openResult;
    m_bOpen = true;
    return 0;
}

QvResult CSimSyncClock::Close()
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("Close");
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    m_bOpen = false;
    m_bRunning = false;
    return 0;
}

QvResult CSimSyncClock::SetTime(uint64_t timeNs)
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("SetTime");
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    m_base = timeNs;
    // Taken together with m_base, so a running clock goes on from timeNs without adding time that
    // passed before.
    m_baseLocal = m_clock.NowNs();
    return 0;
}

QvResult CSimSyncClock::GetTime(uint64_t* pTimeNs)
{
    if (!pTimeNs) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    *pTimeNs = NowLocked();
    return 0;
}

QvResult CSimSyncClock::Start(uint32_t mode)
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("Start(" + std::to_string(mode) + ")");
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    // A repeated Start must leave m_baseLocal alone, or the time run since the first one would be
    // lost.
    if (!m_bRunning) {
        m_bRunning = true;
        m_baseLocal = m_clock.NowNs();
    }
    return 0;
}

QvResult CSimSyncClock::Stop()
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("Stop");
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    // Folds the elapsed time into the base while the clock still counts as running; once the flag
    // drops, NowLocked returns the bare base.
    m_base = NowLocked();
    m_bRunning = false;
    return 0;
}

QvResult CSimSyncClock::AddSample(uint64_t localNs, uint64_t masterNs, uint32_t reset)
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("AddSample");
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    if (m_samples.size() >= 256) m_samples.erase(m_samples.begin());
    m_samples.push_back({localNs, masterNs, reset});
    // The summary outlives the 256-sample window. A reset sample is not counted in samplesSince:
    // reset, plain, plain gives count 1 and samplesSince 2.
    if (reset) {
        ++m_resets.count;
        m_resets.lastNs = m_clock.NowNs();
        m_resets.samplesSince = 0;
    } else {
        ++m_resets.samplesSince;
    }
    return 0;
}

CSimSyncClock::Resets CSimSyncClock::ResetSummary() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_resets;
}

QvResult CSimSyncClock::Tick()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bOpen) return qv::QV_E_INVALIDSTATE;
    ++m_ticks;
    return 0;
}

QvResult CSimSyncClock::AttachClient(IQvUnknown* pClient, uint32_t flags)
{
    if (!pClient) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    Log("AttachClient(" + std::to_string(flags) + ")");
    // A set, so attaching the same client twice keeps one entry and a single detach removes it.
    m_clients.insert(pClient);
    return 0;
}

QvResult CSimSyncClock::DetachClient(IQvUnknown* pClient)
{
    std::lock_guard<std::mutex> g(m_lock);
    Log("DetachClient");
    return m_clients.erase(pClient) ? 0 : qv::QV_E_NOTFOUND;
}

QvResult CSimSyncClock::IsChangePending()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_changePending;
}

void CSimSyncClock::SetChangePending(QvResult value)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_changePending = value;
}

void CSimSyncClock::SetOpenResult(QvResult value)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_openResult = value;
}

bool CSimSyncClock::IsOpen() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bOpen;
}

bool CSimSyncClock::IsRunning() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bRunning;
}

uint64_t CSimSyncClock::Ticks() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_ticks;
}

std::vector<CSimSyncClock::Sample> CSimSyncClock::Samples() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_samples;
}

size_t CSimSyncClock::ClientCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_clients.size();
}

std::vector<std::string> CSimSyncClock::Calls() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
}

// The reserved slots answer E_NOTIMPL and leave no entry in the call record.
QvResult CSimSyncClock::ClockReserved3()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved5()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved6()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved7()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved12()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved13()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved18()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved19()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved22()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved23()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved24()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved25()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved26()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved27()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved28()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved29()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved30()
{
    return qv::E_NOTIMPL;
}
QvResult CSimSyncClock::ClockReserved31()
{
    return qv::E_NOTIMPL;
}

}  // namespace sim
