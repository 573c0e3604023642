// Cyclic cost against the number of one-byte submodules in a device's input and output CR: building
// the provider frame, and evaluating a received consumer frame.
#include <benchmark/benchmark.h>
#include "tests/component/PnCyclicObjectsRig.h"

namespace {

using objrig::CCyclicObjectsRig;

void ProviderFrameSubmodules(benchmark::State& state)
{
    CCyclicObjectsRig rig(uint32_t(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("rig not set up");
        return;
    }
    rig.adapter.capture = false;
    for (auto _ : state) benchmark::DoNotOptimize(rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(ProviderFrameSubmodules)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

void ConsumerFrameSubmodules(benchmark::State& state)
{
    CCyclicObjectsRig rig(uint32_t(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("rig not set up");
        return;
    }
    for (auto _ : state) {
        rig.NextCounter();
        benchmark::DoNotOptimize(
            rig.stack.ClassifyFrame(0, rig.received.data(), uint32_t(rig.received.size()), 0, 0));
    }
    if (rig.output.m_nState != 2 || rig.output.m_nDataStatus != 0x35) state.SkipWithError("frame not evaluated");
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(ConsumerFrameSubmodules)->Arg(1)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
