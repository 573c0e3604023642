// The synchronisation clock object: a time that the component sets, starts and stops, with the
// samples and ticks it hands over kept for inspection. It runs on the sim clock.
#pragma once
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "platform/SyncClock.h"
#include "sim/SimClock.h"

namespace sim {

class CSimSyncClock final : public ISyncClock {
public:
    struct Sample {
        uint64_t localNs;
        uint64_t masterNs;
        uint32_t reset;
    };

    explicit CSimSyncClock(CSimClock& clock) : m_clock(clock) {}

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    QvResult ClockReserved3() override;
    QvResult ClockReserved4() override;
    QvResult ClockReserved5() override;
    QvResult ClockReserved6() override;
    QvResult ClockReserved7() override;
    QvResult SetTime(uint64_t timeNs) override;
    QvResult GetTime(uint64_t* pTimeNs) override;
    QvResult Start(uint32_t mode) override;
    QvResult Stop() override;
    QvResult ClockReserved12() override;
    QvResult ClockReserved13() override;
    QvResult AddSample(uint64_t localNs, uint64_t masterNs, uint32_t reset) override;
    QvResult Tick() override;
    // Clients are kept by pointer, without a reference: the client detaches before it goes.
    QvResult AttachClient(IQvUnknown* pClient, uint32_t flags) override;
    QvResult DetachClient(IQvUnknown* pClient) override;
    QvResult ClockReserved18() override;
    QvResult ClockReserved19() override;
    QvResult Open() override;
    QvResult Close() override;
    QvResult ClockReserved22() override;
    QvResult ClockReserved23() override;
    QvResult ClockReserved24() override;
    QvResult ClockReserved25() override;
    QvResult ClockReserved26() override;
    QvResult ClockReserved27() override;
    QvResult ClockReserved28() override;
    QvResult ClockReserved29() override;
    QvResult ClockReserved30() override;
    QvResult ClockReserved31() override;
    QvResult IsChangePending() override;

    // Host side.
    void SetChangePending(QvResult value);
    void SetOpenResult(QvResult value);  // what Open answers (0 by default)
    bool IsOpen() const;
    bool IsRunning() const;
    uint64_t Ticks() const;
    std::vector<Sample> Samples() const;  // the last 256
    size_t ClientCount() const;
    uint32_t References() const { return m_cRef; }
    // Calls in order ("Open", "SetTime", "Start(1)", ...).
    std::vector<std::string> Calls() const;
    // Samples since the clock was open: how often it was set to the master's time (a sample marked as
    // a reset), the sim time of the last such one, and the samples taken since.
    struct Resets {
        uint64_t count = 0;
        uint64_t lastNs = 0;
        uint64_t samplesSince = 0;
    };
    Resets ResetSummary() const;

private:
    uint64_t NowLocked() const;
    void Log(const std::string& call);

    CSimClock& m_clock;
    std::atomic<uint32_t> m_cRef{1};
    mutable std::mutex m_lock;
    bool m_bOpen = false;
    bool m_bRunning = false;
    uint64_t m_base = 0;       // clock time at m_baseLocal
    uint64_t m_baseLocal = 0;  // sim clock ns
    uint64_t m_ticks = 0;
    QvResult m_changePending = 0;
    QvResult m_openResult = 0;
    std::vector<Sample> m_samples;
    Resets m_resets;
    std::set<IQvUnknown*> m_clients;
    std::vector<std::string> m_calls;
};

}  // namespace sim
