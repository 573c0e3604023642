// The SNMP agent's cost per request in the cyclic task: Get sysDescr, a GetNext inside ifTable, a
// GetNext inside the remote LLDP table with 32 neighbours, and a GetBulk that fills the 1,536-byte
// answer. The largest should stay below 100 µs, a tenth of a 1-ms cycle.
#include <benchmark/benchmark.h>
#include <cstring>
#include "tests/net/LldpWorld.h"
#include "tests/net/SnmpWire.h"

namespace {

using namespace snmpwire;

struct AgentWorld {
    lldpworld::World w;
    PnPortNeighbour remotes[32] = {};
    uint8_t chassis[8] = {'p', 'e', 'e', 'r', '-', 'x', 'y', 'z'};
    AgentWorld()
    {
        w.stack.m_wSnmpMode = 255;
        w.station.m_IpSuite[4] = 10, w.station.m_IpSuite[7] = 5;
        for (uint32_t i = 0; i < kSortedIdCapacity; ++i) w.station.m_apSortedIds[i] = nullptr;
        for (uint32_t i = 0; i < 32; ++i) {
            remotes[i].dwId = 1000 + i;
            remotes[i].SetU16(PnPortNeighbour::kSlot, 1);
            remotes[i].SetPointer(PnPortNeighbour::kChassisId, chassis);
            remotes[i].SetU16(PnPortNeighbour::kChassisIdLength, 8);
            w.station.InsertSortedId(&remotes[i].dwId);
        }
    }
    Bytes Request(uint8_t pdu, const std::string& oid, int64_t reps = 0)
    {
        const uint8_t ip[4] = {10, 0, 0, 5};
        return Frame(w.station.m_abMac, ip, Message(1, "any", pdu, {{oid}}, 7, reps));
    }
};

void Run(benchmark::State& state, uint8_t pdu, const std::string& oid, int64_t reps = 0)
{
    AgentWorld a;
    const Bytes f = a.Request(pdu, oid, reps);
    for (auto _ : state) a.w.stack.HandleSnmpFrame(&a.w.station, f.data(), uint32_t(f.size()), 0, 0);
    state.SetItemsProcessed(state.iterations());
    state.counters["answers"] = double(a.w.station.m_adwSnmpCounters[1]);
}

void SnmpGetSysDescr(benchmark::State& state) { Run(state, 0xA0, "1.3.6.1.2.1.1.1.0"); }
void SnmpGetNextIfTable(benchmark::State& state) { Run(state, 0xA1, "1.3.6.1.2.1.2.2.1.10.1"); }
void SnmpGetNextRemoteTable32(benchmark::State& state) { Run(state, 0xA1, "1.0.8802.1.1.2.1.4.1.1.5.1016.1.1"); }
void SnmpGetBulkFillsTheAnswer(benchmark::State& state) { Run(state, 0xA5, "1.0.8802.1.1.2", 1000); }
BENCHMARK(SnmpGetSysDescr);
BENCHMARK(SnmpGetNextIfTable);
BENCHMARK(SnmpGetNextRemoteTable32);
BENCHMARK(SnmpGetBulkFillsTheAnswer);

}  // namespace
