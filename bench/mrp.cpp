// The MRP manager's cost in a closed ring: the receive of its own test frame (every test interval
// on the blocked port) and the per-cycle step while no test is due. Each should stay below 1 µs.
#include <benchmark/benchmark.h>
#include "tests/net/MrpWorld.h"

namespace {

using namespace mrpworld;

void ClosedRing(World& w)
{
    w.SetRole(kMrpRoleManager);
    w.stack.MrpManagerCycle();  // start: partners known
    w.stack.MrpManagerCycle();  // primary forwards
    w.stack.MrpManagerCycle();  // both up
    const auto pdu = w.TestPdu();
    w.stack.MrpManagerReceive(pdu.data(), mrp::kMacTest, w.ports[0].m_abPortMac, uint32_t(pdu.size()), 1);
}

void MrpManagerReceiveTest(benchmark::State& state)
{
    World w;
    ClosedRing(w);
    const auto pdu = w.TestPdu();
    for (auto _ : state)
        w.stack.MrpManagerReceive(pdu.data(), mrp::kMacTest, w.ports[0].m_abPortMac, uint32_t(pdu.size()), 1);
    state.counters["closed"] = w.stack.m_nMrpState == kMrpManagerClosed ? 1 : 0;
}
BENCHMARK(MrpManagerReceiveTest);

void MrpManagerCycleClosed(benchmark::State& state)
{
    World w;
    ClosedRing(w);
    for (auto _ : state) {
        w.stack.m_anMrpTimers[0] = 20000;
        w.stack.MrpManagerCycle();
    }
    state.counters["closed"] = w.stack.m_nMrpState == kMrpManagerClosed ? 1 : 0;
}
BENCHMARK(MrpManagerCycleClosed);

}  // namespace
