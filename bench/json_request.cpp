// JSON request replies and bindings against RapidJSON alone, each aimed at 1.5x: the reply of a
// 1,000-member mixed structure and of 100,000 REALs against its Writer writing the same text (keys
// formatted before the timed loop), and a 1 MB request that binds the REAL array
// (BM_RequestBindRealsNoReadBack) against the in-place Reader parsing with full precision and storing
// each value (BM_ReaderInSituFullPrecisionStore). A binding request answers the array read back, which
// alone is BM_ReplyReals. Numbers are taken as text and converted exactly by the service;
// BM_ReaderInSituNumbersAsTextEmpty is the Reader's part of that, BM_ReaderInSituEmpty the bare parse.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "bench/BenchCallgrind.h"
#include "bench/BenchSymbolServer.h"
#include "symbolsvc/RapidJson.h"

namespace {

constexpr uint32_t kMembers = 1000;
constexpr uint32_t kReals = 100000;
constexpr uint32_t kRealsAt = 0x10000;

struct Member {
    const char* type;
    uint32_t size, id;
};
constexpr Member kKinds[] = {{"INT", 2, 2}, {"REAL", 4, 4}, {"LREAL", 8, 5}, {"DINT", 4, 3}};

// The fixture as symgen takes it: ST_Big of 1,000 members cycling through four kinds, and the REALs.
std::string Fixture()
{
    std::string members;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < kMembers; ++i) {
        const Member& k = kKinds[i % 4];
        char m[160];
        std::snprintf(m, sizeof m, R"(%s{"name": "m%04u", "type": "%s", "size": %u, "offset": %u, "dataType": %u})",
                      i ? "," : "", i, k.type, k.size, offset, k.id);
        members += m;
        offset += k.size;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"name": "ST_Big", "size": %u, "dataType": 65, "members": [)", offset);
    std::string fixture = R"({"maxDynSymbols": 64, "types": [)"
                          R"({"name": "INT", "size": 2, "dataType": 2}, {"name": "DINT", "size": 4, "dataType": 3},)"
                          R"({"name": "REAL", "size": 4, "dataType": 4}, {"name": "LREAL", "size": 8, "dataType": 5},)"
                          R"({"name": "ARRAY [0..99999] OF REAL", "type": "REAL", "size": 400000, "dataType": 4,)"
                          R"( "dims": [[0, 100000]]},)";
    fixture += text + members + "]}],";
    std::snprintf(text, sizeof text,
                  R"("symbols": [{"name": "Big", "type": "ST_Big", "group": 16448, "offset": 0, "size": %u,)"
                  R"( "dataType": 65}, {"name": "Reals", "type": "ARRAY [0..99999] OF REAL", "group": 16448,)"
                  R"( "offset": %u, "size": 400000, "dataType": 4}]})",
                  offset, kRealsAt);
    return fixture + text;
}

benchsym::CServer& Server()
{
    static benchsym::CServer* server = [] {
        auto* s = new benchsym::CServer(kRealsAt + 4 * kReals);
        s->Install(Fixture());
        // Values of every kind, the REALs with full digits.
        for (uint32_t i = 0; i < kReals; ++i) {
            const float f = float(i) * 1.37f - 4000.5f;
            std::memcpy(s->m_memory.data() + kRealsAt + 4 * i, &f, 4);
        }
        for (uint32_t i = 0; i < kRealsAt; ++i) s->m_memory[i] = uint8_t(i * 7);
        return s;
    }();
    return *server;
}

void Reply(benchmark::State& state, const char* request)
{
    benchsym::CServer& s = Server();
    uint32_t n = 0;
    if (!s.HasSymbolData() || s.JsonRequest(request, &n, nullptr)) {
        state.SkipWithError("no reply");
        return;
    }
    std::string buf(n + 1, '\0');
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        uint32_t length = n + 1;
        benchmark::DoNotOptimize(s.JsonRequest(request, &length, buf.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// RapidJSON's Writer writing the reply's text from the same memory.
template <class Body>
void Written(benchmark::State& state, const char* symbol, Body body)
{
    benchsym::CServer& s = Server();
    size_t n = 0;
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        w.StartObject();
        w.Key("symbol");
        w.String(symbol);
        w.Key("value");
        body(w, s.m_memory.data());
        w.EndObject();
        n = sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ReplyMixedStructure(benchmark::State& state) { Reply(state, R"({"symbol":"Big"})"); }
// The keys are formatted once, outside the timed loop: the reply takes its keys from the type table.
void BM_WriterMixedStructure(benchmark::State& state)
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k(kMembers);
        char key[8];
        for (uint32_t i = 0; i < kMembers; ++i) {
            std::snprintf(key, sizeof key, "m%04u", i);
            k[i] = key;
        }
        return k;
    }();
    Written(state, "Big", [](rapidjson::Writer<rapidjson::StringBuffer>& w, const uint8_t* m) {
        w.StartObject();
        uint32_t offset = 0;
        for (uint32_t i = 0; i < kMembers; ++i) {
            w.Key(keys[i].data(), rapidjson::SizeType(keys[i].size()));
            switch (i % 4) {
                case 0: { int16_t v; std::memcpy(&v, m + offset, 2); w.Int(v); offset += 2; break; }
                case 1: { float v; std::memcpy(&v, m + offset, 4); w.Double(v); offset += 4; break; }
                case 2: { double v; std::memcpy(&v, m + offset, 8); w.Double(v); offset += 8; break; }
                default: { int32_t v; std::memcpy(&v, m + offset, 4); w.Int(v); offset += 4; break; }
            }
        }
        w.EndObject();
    });
}
void BM_ReplyReals(benchmark::State& state) { Reply(state, R"({"symbol":"Reals"})"); }
// The length of the same reply alone, as a host asks it before it passes a buffer.
void BM_ReplyRealsLength(benchmark::State& state)
{
    benchsym::CServer& s = Server();
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        uint32_t length = 0;
        benchmark::DoNotOptimize(s.JsonRequest(R"({"symbol":"Reals"})", &length, nullptr));
    }
}
void BM_WriterReals(benchmark::State& state)
{
    Written(state, "Reals", [](rapidjson::Writer<rapidjson::StringBuffer>& w, const uint8_t* m) {
        w.StartArray();
        for (uint32_t i = 0; i < kReals; ++i) {
            float v;
            std::memcpy(&v, m + kRealsAt + 4 * i, 4);
            w.Double(v);
        }
        w.EndArray();
    });
}

// About 1 MB: the REALs as written by a reply, bound back into the array. With `tail` a second
// "symbol" follows, which replaces the first unanswered: the binding without its read-back.
std::string BindRequest(const char* tail = "")
{
    std::string text = R"({"symbol":"Reals","value":[)";
    char number[32];
    for (uint32_t i = 0; i < kReals; ++i) {
        std::snprintf(number, sizeof number, "%s%.9g", i ? "," : "", double(float(i) * 1.37f - 4000.5f));
        text += number;
    }
    return text + "]" + tail + "}";
}

void BindOverZem(benchmark::State& state, const std::string& text)
{
    benchsym::CServer& s = Server();
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    std::vector<uint8_t> work(data.size());
    // The reply (the array read back) with its NUL is all the read length holds.
    uint32_t reply = 0;
    if (!s.HasSymbolData() || s.JsonRequest(text.c_str(), &reply, nullptr)) {
        state.SkipWithError("no reply");
        return;
    }
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        // The in-place parse writes into its text: each round starts from a fresh copy.
        std::memcpy(work.data(), data.data(), data.size());
        benchmark::DoNotOptimize(s.ZemJsonRequest(HuxAddr{}, 1, 0xF070, 0, reply + 1, uint32_t(work.size()),
                                                  work.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_RequestBindReals(benchmark::State& state) { BindOverZem(state, BindRequest()); }
// Set against BM_ReaderInSituFullPrecisionStore: the read-back of BM_RequestBindReals is
// BM_ReplyReals, measured against the Writer.
void BM_RequestBindRealsNoReadBack(benchmark::State& state)
{
    BindOverZem(state, BindRequest(R"(,"symbol":"Nope")"));
}

// The same through the direct call (copying parse, no ZEM response): with BM_ReplyReals it splits
// the binding from the array's reply.
void BM_RequestBindRealsDirect(benchmark::State& state)
{
    benchsym::CServer& s = Server();
    const std::string text = BindRequest();
    uint32_t reply = 0;
    if (!s.HasSymbolData() || s.JsonRequest(text.c_str(), &reply, nullptr)) {
        state.SkipWithError("no reply");
        return;
    }
    std::string buf(reply + 1, '\0');
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        uint32_t length = reply + 1;
        benchmark::DoNotOptimize(s.JsonRequest(text.c_str(), &length, buf.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

template <unsigned Flags>
void ReaderInSituEmpty(benchmark::State& state)
{
    const std::string text = BindRequest();
    std::vector<char> data(text.begin(), text.end());
    data.push_back(0);
    std::vector<char> work(data.size());
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        std::memcpy(work.data(), data.data(), data.size());
        rapidjson::InsituStringStream in(work.data());
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        benchmark::DoNotOptimize(reader.Parse<Flags>(in, handler));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ReaderInSituEmpty(benchmark::State& state) { ReaderInSituEmpty<rapidjson::kParseInsituFlag>(state); }

// What the binding must do at least: parse in place with full-precision numbers and store each value,
// converted to REAL, into the array.
struct StoreReals : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoreReals> {
    float* out;
    uint32_t n = 0;
    bool Store(double d)
    {
        if (n == kReals) return false;
        out[n++] = float(d);
        return true;
    }
    bool Int(int i) { return Store(i); }
    bool Uint(unsigned u) { return Store(u); }
    bool Int64(int64_t i) { return Store(double(i)); }
    bool Uint64(uint64_t u) { return Store(double(u)); }
    bool Double(double d) { return Store(d); }
};
void BM_ReaderInSituFullPrecisionStore(benchmark::State& state)
{
    const std::string text = BindRequest();
    std::vector<char> data(text.begin(), text.end());
    data.push_back(0);
    std::vector<char> work(data.size());
    std::vector<float> reals(kReals);
    const benchcg::CollectLoop collect;
    for (auto _ : state) {
        std::memcpy(work.data(), data.data(), data.size());
        rapidjson::InsituStringStream in(work.data());
        rapidjson::Reader reader;
        StoreReals handler;
        handler.out = reals.data();
        benchmark::DoNotOptimize(
            reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseFullPrecisionFlag>(in, handler));
        benchmark::DoNotOptimize(reals.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
// The service takes numbers as text: what that costs the Reader alone.
void BM_ReaderInSituNumbersAsTextEmpty(benchmark::State& state)
{
    ReaderInSituEmpty<rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag>(state);
}

BENCHMARK(BM_ReplyMixedStructure);
BENCHMARK(BM_WriterMixedStructure);
BENCHMARK(BM_ReplyReals);
BENCHMARK(BM_ReplyRealsLength);
BENCHMARK(BM_WriterReals);
BENCHMARK(BM_RequestBindReals);
BENCHMARK(BM_RequestBindRealsNoReadBack);
BENCHMARK(BM_RequestBindRealsDirect);
BENCHMARK(BM_ReaderInSituEmpty);
BENCHMARK(BM_ReaderInSituFullPrecisionStore);
BENCHMARK(BM_ReaderInSituNumbersAsTextEmpty);

}  // namespace
