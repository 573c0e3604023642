// The controller's DCP side in the cyclic task: µs per UpdateControllerStatus with 16, 64 and 256
// device stations whose name assignment is complete (the target is 10 µs for 256, 1% of a 1 ms
// cycle, and linear in stations), and ns per Identify answer taken into the response table of a scan
// (target 2 µs). The answer's table is cleared outside the timing, as a new request would.
#include <benchmark/benchmark.h>
#include "tests/net/DcpControllerWorld.h"

namespace {

using namespace dcpctl;

void UpdateControllerStatus(benchmark::State& state)
{
    const uint32_t stations = uint32_t(state.range(0));
    World w(stations);
    w.deviceOnWire = false;
    for (uint32_t s = 1; s <= stations; ++s) w.Ctl(s)->m_byAssignmentState = kAssignmentStateComplete;
    for (auto _ : state) w.ctl.stack->UpdateControllerStatus(1);
    state.SetItemsProcessed(state.iterations() * stations);
    state.counters["stations"] = stations;
}
BENCHMARK(UpdateControllerStatus)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void IdentifyAnswerTaken(benchmark::State& state)
{
    World w(1);
    w.deviceOnWire = false;
    CPnStation* s0 = w.station0;
    s0->m_DcpCtl.SendIdentify(s0->m_abMac, nullptr, kDcpFlagAll, 1);
    const std::string name = "device-with-a-name-of-some-length";
    Bytes nameBlock = {0, 0};
    nameBlock.insert(nameBlock.end(), name.begin(), name.end());
    Bytes ip = {0, 1, 192, 168, 10, 11, 255, 255, 255, 0, 0, 0, 0, 0};
    const Bytes f = Response({0x02, 0, 0, 0, 0, 0}, kDeviceMac, 0xFEFF, 5, s0->m_DcpCtl.LastXid(),
                             {{2, 2, nameBlock}, {1, 2, ip}, {2, 3, {0, 0, 0x02, 0x79, 0x0C, 0x01}},
                              {2, 4, {0, 0, 1, 0}}, {1, 1, {0, 0, 2, 0, 0, 0, 2, 1}}});
    uint64_t taken = 0;
    for (auto _ : state) {
        taken += s0->HandleDcpIdentifyResponse(f.data(), uint32_t(f.size()), 0);
        state.PauseTiming();
        s0->m_DcpCtl.ClearResponses();
        state.ResumeTiming();
    }
    state.counters["taken"] = double(taken) / double(state.iterations());
}
BENCHMARK(IdentifyAnswerTaken)->Unit(benchmark::kNanosecond);

}  // namespace
