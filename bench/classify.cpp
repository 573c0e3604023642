// The receive path's cost: frames classified per second for four kinds of frame (a cyclic input frame
// evaluated against its IOCR, a DCP Identify multicast queued in the DCP ring, an ARP broadcast for
// another host, a unicast frame for a foreign MAC), and one acyclic cycle that drains 500 queued frames
// (ARP requests, each answered). The limiter is off so that every frame takes its full path. A cyclic
// frame's cycle counter moves on with every frame, as a provider's does, so that each is taken; the
// stale case sends the same counter again and times the drop of a stale frame.
#include <benchmark/benchmark.h>
#include "tests/component/PnReceiveHarness.h"

namespace {

using namespace rxtest;

template <class Ring>
void Drain(Ring* ready, Ring* pool)
{
    uint8_t* b;
    while (ready->Get(&b)) pool->Put(b);
}

constexpr uint16_t kCounterStep = 32;  // send clock factor 32, reduction ratio 1

// counterStep: what a cyclic frame's cycle counter moves on by from one frame to the next (0: it stays).
void Run(benchmark::State& state, CReceiveHarness& h, Bytes frame, bool drains, uint16_t counterStep = 0)
{
    CPnStack& s = *h.stack;
    uint8_t* counter = frame.data() + frame.size() - 4;
    uint16_t cycle = LoadBe16(counter);
    uint32_t n = 0;
    for (auto _ : state) {
        if (counterStep) StoreBe16(counter, cycle = uint16_t(cycle + counterStep));
        benchmark::DoNotOptimize(s.ClassifyFrame(0, frame.data(), uint32_t(frame.size()), 0, 0));
        if (drains && ++n == 64) {
            state.PauseTiming();
            Drain(s.m_pDcpReady, s.m_pDcpFree);
            Drain(s.m_pGeneralReady, s.m_pGeneralFree);
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void ClassifyCyclicInput(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleController, 2, 1, false);
    h.AddConsumer(1, 0x8001, 40);
    const Bytes f = CyclicFrame(StationMac(0), StationMac(1), 0x8001, 40, 1, 0x35);
    Run(state, h, f, false, kCounterStep);
    if (h.stack->m_LimiterDrops.nStaleCyclic != 0) state.SkipWithError("frames taken for stale");
}
BENCHMARK(ClassifyCyclicInput);

// The same frame again and again: after the first, each is dropped as stale.
void ClassifyCyclicInputStale(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleController, 2, 1, false);
    h.AddConsumer(1, 0x8001, 40);
    const Bytes f = CyclicFrame(StationMac(0), StationMac(1), 0x8001, 40, 1, 0x35);
    Run(state, h, f, false);
    if (state.iterations() > 1 && h.stack->m_LimiterDrops.nStaleCyclic == 0) state.SkipWithError("no stale frame");
}
BENCHMARK(ClassifyCyclicInputStale);

// The same frame from the last of n stations: the station lookup's share grows with n.
void ClassifyCyclicInputStations(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    CReceiveHarness h;
    h.Setup(kPnRoleController, n, 1, false);
    h.AddConsumer(n - 1, 0x8001, 40);
    h.stack->RefreshStationIndex();  // as the IO task's timers do
    const Bytes f = CyclicFrame(StationMac(0), StationMac(n - 1), 0x8001, 40, 1, 0x35);
    Run(state, h, f, false, kCounterStep);
}
BENCHMARK(ClassifyCyclicInputStations)->Arg(2)->Arg(255);

void ClassifyDcpMulticast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, DcpFrame(kDcpIdentifyMulticast, kPeerMac, 0xFEFE, 5, 0), true);
}
BENCHMARK(ClassifyDcpMulticast);

void ClassifyArpBroadcast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 0, 0, 1}), false);
}
BENCHMARK(ClassifyArpBroadcast);

void ClassifyForeignUnicast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, UdpFrame({2, 0, 0, 0, 0, 0x42}, {10, 0, 0, 1}, 1000, 34964, Bytes(100)), false);
}
BENCHMARK(ClassifyForeignUnicast);

void AcyclicCycle500Frames(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    h.PortHost(0).keep = false;
    CPnStack& s = *h.stack;
    const Bytes arp = ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, StationIp(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 500; ++i) s.ClassifyFrame(0, arp.data(), uint32_t(arp.size()), 0, 0);
        state.ResumeTiming();
        s.RunAcyclicCycle();
    }
    state.SetItemsProcessed(state.iterations() * 500);
    if (h.PortHost(0).count != uint64_t(state.iterations()) * 500) state.SkipWithError("not every ARP answered");
}
BENCHMARK(AcyclicCycle500Frames);

}  // namespace
