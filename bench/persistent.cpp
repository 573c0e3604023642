// Persistent data of 10 MB: as ten 1 MB arrays, refresh and save into a memory archive, and restore,
// each against a 10 MB memcpy (the issue asks for 1.5x); as 100,000 records of 100 bytes, the same
// per record (target 1 us); snapshot create and apply of the arrays.
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <vector>
#include "bench/BenchCallgrind.h"
#include "bench/BenchSymbolServer.h"
#include "sim/MemoryArchive.h"

namespace {

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kArrays = 10;
constexpr uint32_t kRecords = 100000;
constexpr uint32_t kRecordSize = 100;

std::string ArraysFixture()
{
    std::string s = R"({"maxDynSymbols": 64, "types": [)"
                    R"({"name": "DINT", "size": 4, "dataType": 3, "guid": "18071995-0000-0000-0000-000000000009"},)"
                    R"({"name": "ARRAY [0..262143] OF DINT", "type": "DINT", "size": 1048576, "dataType": 3,)"
                    R"( "dims": [[0, 262144]], "guid": "a0000000-0000-0000-0000-000000000010"}], "symbols": [)";
    for (uint32_t i = 0; i < kArrays; ++i)
        s += (i ? "," : "") + std::string(R"({"name": "P)") + std::to_string(i) +
             R"(", "type": "ARRAY [0..262143] OF DINT", "group": 16448, "offset": )" + std::to_string(i * kMiB) +
             R"(, "size": 1048576, "dataType": 3, "flags": 1, "guid": "a0000000-0000-0000-0000-000000000010"})";
    return s + "]}";
}

std::string RecordsFixture()
{
    std::string s = R"({"maxDynSymbols": 64, "types": [)"
                    R"({"name": "B100", "size": 100, "dataType": 65, "guid": "b0000000-0000-0000-0000-000000000100"}],)"
                    R"( "symbols": [)";
    char name[16];
    for (uint32_t i = 0; i < kRecords; ++i) {
        std::snprintf(name, sizeof name, "R%06u", i);
        s += (i ? "," : "") + std::string(R"({"name": ")") + name +
             R"(", "type": "B100", "group": 16448, "offset": )" + std::to_string(i * kRecordSize) +
             R"(, "size": 100, "dataType": 65, "flags": 1, "guid": "b0000000-0000-0000-0000-000000000100"})";
    }
    return s + "]}";
}

benchsym::CServer* Make(const std::string& fixture, size_t memory)
{
    auto* s = new benchsym::CServer(memory);
    s->Install(fixture);
    for (size_t i = 0; i < memory; ++i) s->m_memory[i] = uint8_t(i * 13);
    return s;
}

benchsym::CServer& Arrays()
{
    static benchsym::CServer* s = Make(ArraysFixture(), size_t(kArrays) * kMiB);
    return *s;
}

benchsym::CServer& Records()
{
    static benchsym::CServer* s = Make(RecordsFixture(), size_t(kRecords) * kRecordSize);
    return *s;
}

void Save(benchsym::CServer& s, sim::CSimMemoryArchive& ar)
{
    s.UpdatePersistentData(0, nullptr, nullptr, nullptr);
    s.WritePersistentImage(&ar);
    s.WritePersistentDerefRecords(&ar);
}

// The host's archive keeps its room between saves, as a host's file buffer would. A host that saves
// the archive before the next refresh lets it share the image: the save is then the refresh alone;
// otherwise it is the refresh and the archive's copy of the image.
void RefreshSave(benchmark::State& state, benchsym::CServer& s, int64_t items, bool share = true)
{
    if (!s.HasSymbolData()) return state.SkipWithError("no symbol data");
    size_t bytes = 0;
    sim::CSimMemoryArchive ar;
    ar.ShareBlocks(share);
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        ar.Cut(0);
        Save(s, ar);
        bytes = ar.Size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
    state.counters["archive_bytes"] = double(bytes);
}

// The archive's view serves whole records in place; a view of 64 KiB makes the restore gather the
// 1 MB records in pieces, as from a host's stream buffer.
void Restore(benchmark::State& state, benchsym::CServer& s, int64_t items, uint32_t view = UINT32_MAX)
{
    if (!s.HasSymbolData()) return state.SkipWithError("no symbol data");
    sim::CSimMemoryArchive ar;
    Save(s, ar);
    ar.LimitBufferView(view);
    uint8_t result = 0;
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        ar.Rewind();
        benchmark::DoNotOptimize(s.RestorePersistentStream(&ar, &result, 1, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
    state.counters["result"] = result;
}

void BM_Memcpy10MiB(benchmark::State& state)
{
    std::vector<uint8_t> from(size_t(kArrays) * kMiB, 1), to(from.size());
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
// The refresh alone: the image taken from PLC memory, without the archive's own copies.
void BM_ArraysRefresh(benchmark::State& state)
{
    benchsym::CServer& s = Arrays();
    const benchcg::CollectLoop collect;
    for (auto _ : state) benchmark::DoNotOptimize(s.UpdatePersistentData(0, nullptr, nullptr, nullptr));
}
void BM_ArraysRefreshSave(benchmark::State& state) { RefreshSave(state, Arrays(), kArrays); }
void BM_ArraysRefreshSaveCopied(benchmark::State& state) { RefreshSave(state, Arrays(), kArrays, false); }
void BM_ArraysRestore(benchmark::State& state) { Restore(state, Arrays(), kArrays); }
void BM_ArraysRestoreGathered(benchmark::State& state) { Restore(state, Arrays(), kArrays, 65536); }
void BM_RecordsRefreshSave(benchmark::State& state) { RefreshSave(state, Records(), kRecords); }
void BM_RecordsRestore(benchmark::State& state) { Restore(state, Records(), kRecords); }

// Redundancy snapshots of the same 10 MB (the issue asks for 2x a memcpy each).
void BM_ArraysSnapshotCreate(benchmark::State& state)
{
    benchsym::CServer& s = Arrays();
    std::vector<uint8_t> buffer(size_t(kArrays) * kMiB + 1);
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        uint32_t left = uint32_t(buffer.size());
        uint8_t* cursor = buffer.data();
        benchmark::DoNotOptimize(s.CreateSnapshot(&left, &cursor, true));
    }
}
void BM_ArraysSnapshotApply(benchmark::State& state)
{
    benchsym::CServer& s = Arrays();
    std::vector<uint8_t> buffer(size_t(kArrays) * kMiB + 1);
    uint32_t left = uint32_t(buffer.size());
    uint8_t* cursor = buffer.data();
    if (s.CreateSnapshot(&left, &cursor, true)) return state.SkipWithError("no snapshot");
    left = uint32_t(buffer.size());
    cursor = buffer.data();
    if (s.ApplySnapshot(&left, &cursor, 0) || left) return state.SkipWithError("not applied");
    left = uint32_t(buffer.size() - 1);
    cursor = buffer.data() + 1;
    if (s.ZemCompareSymbolsData(&left, &cursor, 0)) return state.SkipWithError("not equal");
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        left = uint32_t(buffer.size());
        cursor = buffer.data();
        benchmark::DoNotOptimize(s.ApplySnapshot(&left, &cursor, 0));
    }
}

BENCHMARK(BM_Memcpy10MiB);
BENCHMARK(BM_ArraysSnapshotCreate);
BENCHMARK(BM_ArraysSnapshotApply);
BENCHMARK(BM_ArraysRefresh);
BENCHMARK(BM_ArraysRefreshSave);
BENCHMARK(BM_ArraysRefreshSaveCopied);
BENCHMARK(BM_ArraysRestore);
BENCHMARK(BM_ArraysRestoreGathered);
BENCHMARK(BM_RecordsRefreshSave);
BENCHMARK(BM_RecordsRestore);

}  // namespace
