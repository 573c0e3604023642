// The simulated adapter's own cost per frame, without the module: a provider-style send (buffer
// taken, filled, sent as a real-time frame) and a copy send, into a medium that only counts, and a
// frame arriving from the medium. This is what every frame on the simulated wire or a Linux
// interface pays on top of the module's work.
#include <benchmark/benchmark.h>
#include <cstring>
#include "platform/EthernetReceiver.h"
#include "sim/SimAdapter.h"

namespace {

class CCountingMedium final : public sim::CSimMedium {
public:
    void Carry(sim::CSimAdapter&, const std::vector<uint8_t>& frame) override { bytes += frame.size(); }
    void Detach(sim::CSimAdapter&) override {}
    uint64_t bytes = 0;
};

struct Fixture {
    sim::CSimClock clock{sim::CSimClock::Mode::Virtual};
    sim::CSimAdapter adapter{clock, {0x02, 0, 0, 0, 0, 1}};
    CCountingMedium medium;
    Fixture() { adapter.SetMedium(&medium); }
    ~Fixture() { adapter.SetMedium(nullptr); }
};

void BM_SimAdapter_RtSend(benchmark::State& state)
{
    Fixture f;
    const uint32_t cb = uint32_t(state.range(0));
    for (auto _ : state) {
        void* p = nullptr;
        f.adapter.AllocSendBuffer(cb, 0, &p);
        std::memset(p, 0x5A, 14);
        f.adapter.SendRtFrame(p, cb, 0, 0);
    }
    benchmark::DoNotOptimize(f.medium.bytes);
}
BENCHMARK(BM_SimAdapter_RtSend)->Arg(60)->Arg(1500);

void BM_SimAdapter_CopySend(benchmark::State& state)
{
    Fixture f;
    uint8_t frame[60] = {0x01, 0x0E, 0xCF, 0, 0, 0};
    for (auto _ : state) f.adapter.SendFrameCopy(frame, sizeof frame, 0);
    benchmark::DoNotOptimize(f.medium.bytes);
}
BENCHMARK(BM_SimAdapter_CopySend);

}  // namespace

namespace {

class CNullReceiver final : public IEthernetReceiver {
public:
    uint32_t AddRef() override { return 1; }
    QvResult QueryInterface(const QvGuid&, void**) override { return 0x80004002; }
    uint32_t Release() override { return 1; }
    QvResult ReceiveFrame(const uint8_t*, uint32_t cb, uint32_t, uint32_t) override
    {
        bytes += cb;
        return 0;
    }
    QvResult OnLinkChange(uint32_t) override { return 0; }
    uint64_t bytes = 0;
};

// One frame arriving from the medium and handed to the receiver at the next poll.
void BM_SimAdapter_ArriveAndPoll(benchmark::State& state)
{
    Fixture f;
    CNullReceiver receiver;
    f.adapter.AttachReceiver(&receiver, nullptr);
    uint8_t frame[60] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x88, 0x92};
    for (auto _ : state) {
        f.adapter.Arrive(frame, sizeof frame, 0);
        f.adapter.PollReceive(&receiver);
    }
    f.adapter.DetachReceiver(&receiver);
    benchmark::DoNotOptimize(receiver.bytes);
}
BENCHMARK(BM_SimAdapter_ArriveAndPoll);

}  // namespace
