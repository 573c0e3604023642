// The alarm side's steady load on a device: RunArCycle over 64 ARs in data exchange with idle alarm
// CRs and empty event rings, and QueueSubmoduleEvent against an AR whose event ring is already full.
// Allocations made inside the timed loop are counted; the idle cycle must make none.
#include <benchmark/benchmark.h>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "sim/MemoryView.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/ConnectedAr.h"

namespace {

using namespace rxtest;

constexpr uint16_t kArs = 64;

// A device entry with two submodules (slots 1 and 2, subslot 1) and arCount AR slots.
std::vector<uint8_t> DeviceEntry(uint16_t arCount)
{
    std::vector<uint8_t> b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[2], 0xEE48);
    StoreLe16(&b[4], 0xEA60);
    StoreLe16(&b[6], 2);
    StoreLe16(&b[10], arCount);
    StoreLe16(&b[12], 2);
    b.insert(b.end(), 16u * arCount, 0);  // one ARUUID per AR
    for (uint16_t slot = 1; slot <= 2; ++slot) {
        std::vector<uint8_t> e(76, 0);
        StoreLe32(&e[4], 0x100u + slot);
        StoreLe32(&e[8], 0x200u + slot);
        StoreLe16(&e[26], slot);
        StoreLe16(&e[30], 1);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// A device stack with one CM object whose ARs are all in data exchange, alarm CRs idle.
class CAlarmRig {
public:
    explicit CAlarmRig(uint16_t ars)
    {
        h.Setup(kPnRoleDevice, 1, 1, false);
        station = h.Station(0);
        h.host.ports[0]->m_bLinkState = kPnLinkUp;
        const std::vector<uint8_t> entry = DeviceEntry(ars);
        uint16_t frameId = 0xC000;
        cm = new (std::nothrow) CPnCm(h.stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
        if (!cm || cm->m_nArCount != ars) return;
        station->m_ppCm = new CPnCm* [1] { cm };
        station->m_nCm = 1;
        for (uint16_t a = 0; a < ars; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            ar.m_ARUUID[0] = uint8_t(a + 1);
            ar.m_wARType = Swap16(kArTypeIocar);
            ar.m_nPortIndex = 0;
            if (!pnsupport::ExpectRealSubmodules(cm, ar, *h.stack)) return;
            for (AlarmCrEntry* cr : {ar.m_pAlarmCrLow, ar.m_pAlarmCrHigh}) {
                if (!cr) return;
                cr->m_nAlarmState = cr->m_nSendState = cr->m_nReceiveState = 1;
                cr->m_wNextSendSeq = cr->m_wNextRecvSeq = kRtaSeqInitialSend;
                cr->m_wLastAckSeq = cr->m_wLastRecvSeq = kRtaSeqInitialAck;
                cr->m_nTimeout = 100000u;
                cr->m_nRetries = cr->m_nRetriesLeft = 3;
            }
            ar.m_nARStatus = kArStatusDataExchange;
        }
        ok = true;
    }

    CReceiveHarness h;
    CPnStation* station = nullptr;
    CPnCm* cm = nullptr;
    bool ok = false;
};

void IdleArCycle(benchmark::State& state)
{
    CAlarmRig rig(kArs);
    if (!rig.ok) {
        state.SkipWithError("the ARs could not be set up");
        return;
    }
    for (int i = 0; i < 100; ++i) rig.cm->RunArCycle();
    const uint64_t before = sim::LiveAllocations();
    for (auto _ : state) rig.cm->RunArCycle();
    state.counters["live_allocations_added"] = double(sim::LiveAllocations() - before);
    state.SetLabel("64 ARs, idle alarm CRs, empty rings");
}
BENCHMARK(IdleArCycle);

void QueueIntoFullRing(benchmark::State& state)
{
    CAlarmRig rig(1);
    if (!rig.ok) {
        state.SkipWithError("the AR could not be set up");
        return;
    }
    ArEntry* ar = &rig.cm->m_pArs[0];
    uint32_t queued = 0;
    while (queued < 50 && rig.cm->QueueSubmoduleEvent(ar, 1, 1, 1, 0x8000, queued, 1)) ++queued;
    state.counters["ring_fill"] = double(queued);
    if (queued < 50) {
        state.SkipWithError("the event ring took fewer than 50 events");
        return;
    }
    uint32_t bit = 1000;
    for (auto _ : state) benchmark::DoNotOptimize(rig.cm->QueueSubmoduleEvent(ar, 2, 1, 1, 0x8000, bit++, 1));
}
BENCHMARK(QueueIntoFullRing);

}  // namespace
