// The LLDP receive's cost per frame: CompareLldpNeighbour and ReceiveLldp of a port with every peer check
// configured and four neighbours known, each frame from one of them, unchanged (the common case: a peer
// repeating its frame every 5 s). Four such frames in one acyclic cycle should stay well under a
// 125-µs cycle.
#include <benchmark/benchmark.h>
#include "tests/net/LldpWorld.h"

namespace {

using namespace lldpworld;

void LldpReceiveKnownPeer(benchmark::State& state)
{
    World w;
    std::vector<std::vector<uint8_t>> frames;
    const char* ids[4][2] = {
        {"peer-station", "port-002"}, {"peer-b", "port-001"}, {"peer-c", "port-003"}, {"peer-d", "port-004.peer-d"}};
    for (uint8_t k = 0; k < 4; ++k) frames.push_back(PeerFrame(uint8_t(k + 1), ids[k][0], ids[k][1]));
    for (const auto& f : frames) w.port.CompareLldpNeighbour(f.data() + 14, uint32_t(f.size() - 14));
    uint32_t k = 0;
    for (auto _ : state) {
        const auto& f = frames[k++ & 3];
        w.port.CompareLldpNeighbour(f.data() + 14, uint32_t(f.size() - 14));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["neighbours"] = double(w.port.m_aNeighbours[3].InUse() ? 4 : 0);
    state.counters["drops"] = double(w.stack.m_nLldpDrops);
}
BENCHMARK(LldpReceiveKnownPeer);

}  // namespace
