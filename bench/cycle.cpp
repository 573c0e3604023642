// The IO task's per-cycle work of an idle stack (no AR running): the input side's timers and the output
// side's cyclic send. The per-cycle cost with running ARs is measured once the cyclic hooks drive it.
#include <benchmark/benchmark.h>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

namespace {

class CIdleHost : public CPnStackHost {
public:
    std::vector<CPnStation*> stations;
    std::vector<CPnPort*> ports;
    uint32_t GetRole() override { return kPnRoleDevice; }
    uint32_t GetAdapterPortCount() override { return uint32_t(ports.size()); }
    CPnPort* GetAdapterPort(uint32_t port) override { return port < ports.size() ? ports[port] : nullptr; }
    uint32_t GetStationCount() override { return uint32_t(stations.size()); }
    uint32_t GetStationCapacity() override { return uint32_t(stations.size()); }
    CPnStation* GetStationEntry(uint32_t index) override { return index < stations.size() ? stations[index] : nullptr; }
};

void IdleCycle(benchmark::State& state)
{
    CIdleHost host;
    CPnStackEx stack;
    stack.SetOwner(&host);
    stack.m_nCycleTimeUs = 1000;
    for (uint16_t i = 0; i < 2; ++i) {
        auto* port = new CPnPort(i);
        port->m_pStack = &stack;
        host.ports.push_back(port);
    }
    auto* station = new CPnStation();
    station->m_pStack = &stack;
    station->m_bConfigured = 1;
    host.stations.push_back(station);
    stack.SetReceiveLimits(1, 0);
    stack.PrepareStationStates();
    for (auto _ : state) {
        stack.TickTimers();
        stack.SendCyclicFrames();
    }
    for (CPnStation* s : host.stations) delete s;
    for (CPnPort* p : host.ports) delete p;
}
BENCHMARK(IdleCycle);

}  // namespace
