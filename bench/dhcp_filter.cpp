// The DHCP client's receive filter, which the receive context runs for every ARP frame and every UDP
// datagram to port 68: ns per frame for a foreign UDP datagram (not taken), a DHCP reply and an ARP
// reply to a probing session (both copied into a buffer and queued), with 1 and 64 sessions; it must
// not allocate. A taken
// frame's buffer goes straight back to the free ring, as the cycle would return it; that return is
// part of the time. Against 6.7 µs per minimum frame at 100 Mbit/s, 1% is 67 ns.
#include <benchmark/benchmark.h>
#include "sim/MemoryView.h"
#include "tests/net/DhcpWorld.h"

namespace {

using namespace dhcpworld;

enum Kind { kForeign, kReply, kArp, kArpIdle };

void Filter(benchmark::State& state, Kind kind)
{
    World w(uint32_t(state.range(0)));
    const Bytes f = kind == kForeign ? ForeignUdp() : kind == kReply ? Ack() : ArpReply();
    // The common case: an ARP frame while no session probes.
    if (kind == kArpIdle) w.client.GetSession(w.client.GetSessionCount() - 1)->SetProbing(false);
    uint64_t taken = 0;
    // Any allocation in the loop would fail and show.
    sim::CFailNthAllocation allocation(1);
    for (auto _ : state) {
        const uint32_t r = w.client.FilterFrame(f.data(), uint32_t(f.size()), 0, 0);
        if (r == 0) {
            PnDhcpFrame* h = nullptr;
            if (w.client.m_pReceive->Get(&h)) w.client.m_pFree->Put(h);
            ++taken;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["taken"] = double(taken) / double(state.iterations());
    state.counters["allocated"] = allocation.Fired() ? 1 : 0;
}

void FilterForeignUdp(benchmark::State& state) { Filter(state, kForeign); }
void FilterDhcpReply(benchmark::State& state) { Filter(state, kReply); }
void FilterArpReply(benchmark::State& state) { Filter(state, kArp); }
void FilterArpNobodyProbing(benchmark::State& state) { Filter(state, kArpIdle); }
BENCHMARK(FilterForeignUdp)->Arg(1)->Arg(64);
BENCHMARK(FilterDhcpReply)->Arg(1)->Arg(64);
BENCHMARK(FilterArpReply)->Arg(1)->Arg(64);
BENCHMARK(FilterArpNobodyProbing)->Arg(1)->Arg(64);

}  // namespace
