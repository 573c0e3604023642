// Building and installing symbol downloads of 1,000, 100,000 and 1,000,000 DINT symbols (one data
// type), the old block freed each time. The cost per symbol should grow at most as log n. Searching
// static names, the 0xF003 round trip and reads by handle over the same downloads, and the period of
// 1,000 cyclic or on-change watches.
#include <benchmark/benchmark.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>
#include "framework/ByteOrder.h"
#include "bench/BenchSymbolServer.h"

namespace {

// Group 0x4040: the symbols' DINTs.
using CBenchServer = benchsym::CServer;

// A download of n symbols "S0000000"... in name order, each a DINT at its own offset.
std::vector<uint8_t> Download(uint32_t n)
{
    std::vector<uint8_t> d(24);
    char name[16];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "S%07u", i);
        uint8_t e[30 + 9 + 5 + 1] = {};
        StoreLe32(e, sizeof e);
        StoreLe32(e + 4, 0x4040);
        StoreLe32(e + 8, 4 * i);
        StoreLe32(e + 12, 4);
        StoreLe32(e + 16, 3);
        StoreLe16(e + 24, 8);
        StoreLe16(e + 26, 4);
        std::memcpy(e + 30, name, 9);
        std::memcpy(e + 39, "DINT", 5);
        d.insert(d.end(), e, e + sizeof e);
    }
    const uint32_t cbSym = uint32_t(d.size() - 24);
    uint8_t t[42 + 5 + 1 + 1] = {};
    StoreLe32(t, sizeof t);
    StoreLe32(t + 16, 4);
    StoreLe32(t + 24, 3);
    StoreLe16(t + 32, 4);
    std::memcpy(t + 42, "DINT", 5);
    d.insert(d.end(), t, t + sizeof t);
    StoreLe32(d.data(), n);
    StoreLe32(d.data() + 4, cbSym);
    StoreLe32(d.data() + 8, 1);
    StoreLe32(d.data() + 12, sizeof t);
    StoreLe32(d.data() + 16, 1000);
    return d;
}

void BM_DownloadInstall(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    const std::vector<uint8_t> d = Download(n);
    CBenchServer server;
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    for (auto _ : state) {
        server.ZemWriteInd(who, 1, 0xF00D, 0, uint32_t(d.size()), d.data());
        if (!server.HasSymbolData()) state.SkipWithError("download refused");
    }
    server.ResetSymbolData();
    state.SetComplexityN(n);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// A server holding a download of n symbols, and names spread over it.
struct Installed {
    explicit Installed(uint32_t n) : names(1024)
    {
        const std::vector<uint8_t> d = Download(n);
        server.m_memory.resize(size_t(4) * n);
        server.ZemWriteInd(HuxAddr{}, 1, 0xF00D, 0, uint32_t(d.size()), d.data());
        for (uint32_t i = 0; i < names.size(); ++i)
            std::snprintf(names[i].data(), names[i].size(), "S%07u", uint32_t(uint64_t(i) * 7919 % n));
    }
    ~Installed() { server.ResetSymbolData(); }
    CBenchServer server;
    std::vector<std::array<char, 16>> names;
};

void BM_SearchStatic(benchmark::State& state)
{
    Installed in(uint32_t(state.range(0)));
    uint32_t i = 0, code = 0;
    for (auto _ : state) {
        const uint32_t h = in.server.ZemSearchSymbol(in.names[i++ & 1023].data(), 8, &code);
        benchmark::DoNotOptimize(h);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HandleByNameRoundTrip(benchmark::State& state)
{
    Installed in(uint32_t(state.range(0)));
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    uint32_t i = 0;
    for (auto _ : state) in.server.ZemReadWriteInd(who, 1, 0xF003, 0, 4, 8, in.names[i++ & 1023].data());
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ReadStaticByHandle(benchmark::State& state)
{
    Installed in(uint32_t(state.range(0)));
    const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, 7};
    uint32_t code = 0;
    std::vector<uint32_t> handles;
    for (const auto& name : in.names) handles.push_back(in.server.ZemSearchSymbol(name.data(), 8, &code));
    uint32_t i = 0;
    for (auto _ : state) in.server.ZemReadInd(who, 1, 0xF005, handles[i++ & 1023], 4);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A period of 1,000 watches of one DINT each at 1 ms (the task's cycle) spread over 1 or 10 clients:
// mode 3 sends every period (maximum delay 0) or gathers 10 periods a message (1 ms delay ... 10 ms);
// mode 4 on unchanged values writes nothing. Items are sampled watches.
void BM_WatchPeriod(benchmark::State& state)
{
    const uint32_t clients = uint32_t(state.range(0)), mode = uint32_t(state.range(1));
    Installed in(1000);
    in.server.CreateClientArrays(10000, 1);
    uint8_t attrib[32] = {};
    StoreLe32(attrib, 4);
    StoreLe32(attrib + 4, mode);
    StoreLe32(attrib + 8, uint32_t(state.range(2)));
    StoreLe32(attrib + 12, 10000);
    char name[16];
    uint32_t code = 0, handle = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        std::snprintf(name, sizeof name, "S%07u", i);
        const uint32_t h = in.server.ZemSearchSymbol(name, 8, &code);
        const HuxAddr who{{{1, 2, 3, 4, 5, 6}}, uint16_t(100 + i % clients)};
        if (in.server.AddNotification(who, 1, 0xF005, h, attrib, &handle, 0)) state.SkipWithError("add refused");
    }
    uint64_t t = 0;
    for (auto _ : state) {
        t += 10000;
        benchmark::DoNotOptimize(in.server.UpdateWatchClients(1, t));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    in.server.FreeClientArrays();
}

BENCHMARK(BM_WatchPeriod)
    ->Args({1, 3, 0})
    ->Args({10, 3, 0})
    ->Args({1, 3, 100000})
    ->Args({10, 3, 100000})
    ->Args({1, 4, 100000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchStatic)->Arg(1000)->Arg(100000)->Arg(1000000)->Complexity(benchmark::oLogN);
BENCHMARK(BM_HandleByNameRoundTrip)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_ReadStaticByHandle)->Arg(1000)->Arg(1000000);

BENCHMARK(BM_DownloadInstall)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oNLogN);

} // namespace
