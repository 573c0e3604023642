// JSON number output per value (the module's float and double texts against RapidJSON's Writer), and
// an array of 100,000 REALs written by the library writer against the plain Writer.
#include <benchmark/benchmark.h>
#include <random>
#include <vector>
#include "symbolsvc/JsonLibWriter.h"

namespace {

std::vector<float> Reals()
{
    // The fixed seed gives every benchmark here the same values, so their times compare like with
    // like.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1e5f, 1e5f);
    std::vector<float> v(100000);
    for (float& f : v) f = dist(rng);
    return v;
}

void BM_FormatJsonFloat(benchmark::State& state)
{
    const std::vector<float> v = Reals();
    char buf[kJsonNumberReserve];
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps after 100,000 values, so the loop may run for any number of iterations.
        benchmark::DoNotOptimize(FormatJsonFloat(v[i++ % v.size()], buf, kJsonMaxDecimalPlaces));
    }
}
BENCHMARK(BM_FormatJsonFloat);

void BM_FormatJsonDouble(benchmark::State& state)
{
    const std::vector<float> v = Reals();
    char buf[kJsonNumberReserve];
    size_t i = 0;
    for (auto _ : state) {
        // Dividing by the double 3.0 widens the float first, so the quotient carries digits a
        // float could not hold: 1.0f gives 0.3333333333333333.
        benchmark::DoNotOptimize(FormatJsonDouble(v[i++ % v.size()] / 3.0, buf, kJsonMaxDecimalPlaces));
    }
}
BENCHMARK(BM_FormatJsonDouble);

template <class W>
void WriteReals(benchmark::State& state)
{
    const std::vector<float> v = Reals();
    for (auto _ : state) {
        // A new buffer each round puts its growth into the time of both writers alike.
        rapidjson::StringBuffer sb;
        W w(sb);
        w.StartArray();
        // RapidJSON's Writer takes a double here, so 0.1f comes out as 0.10000000149011612.
        for (float f : v) w.Double(f);
        w.EndArray();
        benchmark::DoNotOptimize(sb.GetString());
    }
    // Counts values, not arrays: one iteration adds 100,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size()));
}

void BM_LibWriterReals(benchmark::State& state)
{
    WriteReals<CJsonLibWriter>(state);
}
void BM_RapidJsonWriterReals(benchmark::State& state)
{
    WriteReals<rapidjson::Writer<rapidjson::StringBuffer>>(state);
}
BENCHMARK(BM_LibWriterReals);
BENCHMARK(BM_RapidJsonWriterReals);

}  // namespace
