// The controller's three IRT planning steps together (output frames, input frames, begin/end data)
// for a line of 1, 16 and 64 devices. They run in the cycle task after a measured line delay round:
// 64 devices should take under half of a 1-ms cycle on one core, and the cost grow at worst with the
// square of the line's length.
#include <benchmark/benchmark.h>
#include <vector>
#include "tests/component/IrtLineWorld.h"

namespace {

void IrtPlanLine(benchmark::State& state)
{
    irtline::World w;
    if (!w.Build(std::vector<irtline::DeviceValues>(size_t(state.range(0))))) {
        state.SkipWithError("line not built");
        return;
    }
    for (auto _ : state) {
        const QvResult r = w.PlanAll();
        benchmark::DoNotOptimize(r);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(IrtPlanLine)->Arg(1)->Arg(16)->Arg(64)->Complexity();

}  // namespace
