// The receive path's cost: frames classified per second for four kinds of frame (a cyclic input frame
// evaluated against its IOCR and copied into the image, a DCP Identify multicast queued in the DCP ring,
// an ARP broadcast for another host, a unicast frame for a foreign MAC), and one acyclic cycle that
// drains 500 queued frames (ARP requests, each answered). The limiter is off so that every frame takes
// its full path. A cyclic frame's cycle counter moves on with every frame, as a provider's does, so that
// each is taken; the stale case sends the same counter again and times the drop of a stale frame.
#include <benchmark/benchmark.h>
#include <cstring>
#include "component/PnConsumerPlan.h"
#include "tests/component/PnReceiveHarness.h"

namespace {

using namespace rxtest;

template <class Ring>
void Drain(Ring* ready, Ring* pool)
{
    uint8_t* b;
    while (ready->Get(&b)) pool->Put(b);
}

constexpr uint16_t kCounterStep = 32;  // send clock factor 32, reduction ratio 1

// counterStep: what a cyclic frame's cycle counter moves on by from one frame to the next (0: it stays).
void Run(benchmark::State& state, CReceiveHarness& h, Bytes frame, bool drains, uint16_t counterStep = 0)
{
    CPnStack& s = *h.stack;
    uint8_t* counter = frame.data() + frame.size() - 4;
    uint16_t cycle = LoadBe16(counter);
    uint32_t n = 0;
    for (auto _ : state) {
        if (counterStep) StoreBe16(counter, cycle = uint16_t(cycle + counterStep));
        benchmark::DoNotOptimize(s.ClassifyFrame(0, frame.data(), uint32_t(frame.size()), 0, 0));
        if (drains && ++n == 64) {
            state.PauseTiming();
            Drain(s.m_pDcpReady, s.m_pDcpFree);
            Drain(s.m_pGeneralReady, s.m_pGeneralFree);
            n = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A controller of n stations whose station `device` sends cyclic input frames: its consumer IOCR carries
// four 8-byte data objects (each with its IOPS) mapped to image locations, so that an accepted frame is
// copied by the station's copy plan. The host reports a station table generation and one IO cycle's
// timers have run, so the station index and the cycle's station snapshot stand as the running stack
// keeps them; the frames come inside an adapter poll, as the IO task's receive hands them over.
class CCyclicInputRig {
public:
    static constexpr uint32_t kObjects = 4;
    static constexpr uint16_t kCbData = 40;

    CCyclicInputRig(uint32_t stations, uint32_t device)
    {
        h.Setup(kPnRoleController, stations, 1, false);
        h.host.generation = 1;
        CyclicLink* l = link = h.AddConsumer(device, 0x8001, kCbData);
        const uint16_t offsets[kObjects] = {0, 9, 18, 27};
        const uint32_t lengths[kObjects] = {8, 8, 8, 8};
        uint8_t* images[kObjects] = {image[0], image[1], image[2], image[3]};
        h.MapDataObjects(l, device, kObjects, offsets, lengths, subs, objects, images);
        h.stack->TickTimers();
        frame = CyclicFrame(StationMac(0), StationMac(device), 0x8001, kCbData, 1, 0x35);
        for (uint32_t k = 0; k < kObjects; ++k) frame[16 + offsets[k] + lengths[k]] = 0x80;  // IOPS good
        plan = h.stack->ConsumerPlanOf(h.Station(device));
        h.stack->BeginReceivePoll();
    }
    ~CCyclicInputRig()
    {
        h.stack->EndReceivePoll();
        link->iocr.m_ppDataObjects.Set(nullptr);
    }
    // The frame's first copies: the full path, then the plain path that builds the plan.
    void Prime(CPnStack& s)
    {
        for (int i = 0; i < 2; ++i) {
            uint8_t* counter = frame.data() + frame.size() - 4;
            StoreBe16(counter, uint16_t(LoadBe16(counter) + kCounterStep));
            s.ClassifyFrame(0, frame.data(), uint32_t(frame.size()), 0, 0);
        }
    }
    bool Planned() const { return plan && plan->pIocr == &link->iocr; }
    bool Copied() const { return std::memcmp(image[3], frame.data() + 16 + 27, 8) == 0; }

    CReceiveHarness h;
    CyclicLink* link = nullptr;
    Bytes frame;
    const PnConsumerPlan* plan = nullptr;

private:
    SubmoduleEntry subs[kObjects] = {};
    SubmoduleEntry* objects[kObjects] = {};
    uint8_t image[kObjects][9] = {};
};

// Accepted cyclic frames, each copied into the image by the plan, from station `device` of n.
void RunCyclicInput(benchmark::State& state, uint32_t stations, uint32_t device)
{
    CCyclicInputRig rig(stations, device);
    CPnStack& s = *rig.h.stack;
    rig.Prime(s);
    const uint32_t plainBefore = s.m_nPlainCyclicFrames;
    Run(state, rig.h, rig.frame, false, kCounterStep);
    if (s.m_LimiterDrops.nStaleCyclic != 0) state.SkipWithError("frames taken for stale");
    if (s.m_nPlainCyclicFrames - plainBefore != state.iterations() || !rig.Planned() || !rig.Copied())
        state.SkipWithError("frames left the planned copy");
}

void ClassifyCyclicInput(benchmark::State& state)
{
    RunCyclicInput(state, 2, 1);
}
BENCHMARK(ClassifyCyclicInput);

// The same frame again and again: after the first, each is dropped as stale.
void ClassifyCyclicInputStale(benchmark::State& state)
{
    CCyclicInputRig rig(2, 1);
    CPnStack& s = *rig.h.stack;
    rig.Prime(s);
    Run(state, rig.h, rig.frame, false);
    if (s.m_LimiterDrops.nStaleCyclic != state.iterations()) state.SkipWithError("not every frame dropped as stale");
}
BENCHMARK(ClassifyCyclicInputStale);

// The same frame from the last of n stations: the station lookup's share grows with n.
void ClassifyCyclicInputStations(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    RunCyclicInput(state, n, n - 1);
}
BENCHMARK(ClassifyCyclicInputStations)->Arg(2)->Arg(255);

void ClassifyDcpMulticast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, DcpFrame(kDcpIdentifyMulticast, kPeerMac, 0xFEFE, 5, 0), true);
}
BENCHMARK(ClassifyDcpMulticast);

void ClassifyArpBroadcast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, {10, 0, 0, 1}), false);
}
BENCHMARK(ClassifyArpBroadcast);

void ClassifyForeignUnicast(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    Run(state, h, UdpFrame({2, 0, 0, 0, 0, 0x42}, {10, 0, 0, 1}, 1000, 34964, Bytes(100)), false);
}
BENCHMARK(ClassifyForeignUnicast);

void AcyclicCycle500Frames(benchmark::State& state)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    h.PortHost(0).keep = false;
    CPnStack& s = *h.stack;
    const Bytes arp = ArpFrame(kBroadcast, 1, kPeerMac, kPeerIp, StationIp(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 500; ++i) s.ClassifyFrame(0, arp.data(), uint32_t(arp.size()), 0, 0);
        state.ResumeTiming();
        s.RunAcyclicCycle();
    }
    state.SetItemsProcessed(state.iterations() * 500);
    if (h.PortHost(0).count != uint64_t(state.iterations()) * 500) state.SkipWithError("not every ARP answered");
}
BENCHMARK(AcyclicCycle500Frames);

}  // namespace
