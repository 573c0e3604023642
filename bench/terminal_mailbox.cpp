// The mailbox service of the IO cycle with two terminal image areas: the input mailboxes read (cyclic
// send) and the output mailboxes serviced (timers). Idle: no new message and nothing queued, the
// usual cycle. Busy: each cycle both terminals post a new message of the given length and the stack
// has a frame waiting for each, which goes out once the terminal acknowledges.
#include <benchmark/benchmark.h>
#include <vector>
#include "component/PnTerminalMailbox.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kAreaSize = 1600;

struct Areas {
    std::vector<uint8_t> memory[2][3];  // per area: output, input, queue
    TerminalImageArea a[2];
    uint8_t message[kPnMailboxMessageMax];
    Areas()
    {
        for (uint32_t k = 0; k < 2; ++k) {
            for (auto& m : memory[k]) m.assign(kAreaSize, 0);
            a[k].pOutput = memory[k][0].data();
            a[k].pInput = memory[k][1].data();
            a[k].pQueue = memory[k][2].data();
            a[k].cbOutput = a[k].cbInput = kAreaSize;
        }
    }
    uint32_t Cycle()
    {
        uint32_t taken = 0;
        for (TerminalImageArea& x : a) {
            uint16_t port = 0;
            taken += PnTakeInputMailbox(x, message, &port);
        }
        for (TerminalImageArea& x : a) PnServiceOutputMailbox(x);
        return taken;
    }
};

void BM_MailboxCycleIdle(benchmark::State& state)
{
    Areas m;
    for (auto _ : state) benchmark::DoNotOptimize(m.Cycle());
}
BENCHMARK(BM_MailboxCycleIdle);

void BM_MailboxCycleBusy(benchmark::State& state)
{
    Areas m;
    const uint16_t length = uint16_t(state.range(0));
    std::vector<uint8_t> frame(length, 0x5A);
    uint16_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        for (uint32_t k = 0; k < 2; ++k) {
            uint8_t* in = m.memory[k][1].data();
            StoreLe16(in + kPnMailboxSequence, sequence);
            // The terminal takes whatever the stack wrote last.
            StoreLe16(in + kPnMailboxAcknowledge, LoadLe16(m.memory[k][0].data() + kPnMailboxSequence));
            StoreLe16(in + kPnMailboxLength, length);
            if (m.a[k].cbPending.load() == 0) PnPostToMailbox(m.a[k], 0, frame.data(), length);
        }
        benchmark::DoNotOptimize(m.Cycle());
    }
}
BENCHMARK(BM_MailboxCycleBusy)->Arg(64)->Arg(1514);

}  // namespace
