// Cyclic data path of one IOCR, for 8, 64 and 1440 bytes of IO data: building and sending the provider
// frame (BuildProviderFrame: template, IO data from the image, IOPS/IOCS, counter and status, the
// send call), and evaluating a received consumer frame (ClassifyFrame: station and IOCR lookup, status,
// IO data into the image). The adapter is a stand-in that hands out one buffer and sends nothing, so
// the time is the module's alone.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "tests/component/PnDeviceCrRig.h"

namespace {

using objrig::kMinCsdu;

// One submodule of n bytes of IO data in each CR, its IOPS behind the data and the IOCS of the other
// one behind that. The adapter keeps no copy of what is sent.
class CRig : public objrig::CDeviceCrRig {
public:
    explicit CRig(uint32_t n) : m_image(2 * n + 2, 0x5A)
    {
        adapter.capture = false;
        const uint32_t csdu = n + 2 > kMinCsdu ? n + 2 : kMinCsdu;
        in.m_dwInputLength = n;
        in.m_bIops = 0x80;
        in.m_wInputOffset = 0;
        in.m_wOutputIocsOffset = uint16_t(n + 1);
        in.m_bIocs = 0x80;
        in.m_dwOutputLength = n;
        in.m_wOutputOffset = 0;
        in.m_wSlot = 1;
        in.m_wSubslot = 1;
        objects[0] = &in;
        if (PnSubmoduleImage* table = Wire(csdu, objects, 1)) {
            table[0].pEntry = &in;
            table[0].Input = PnImageSpan{m_image.data(), n, 0};
            table[0].Output = PnImageSpan{m_image.data() + n + 1, n, 0};
        }
        std::memset(received.data() + 16, 0xA5, n);
        received[16 + n] = 0x80;
        received[16 + n + 1] = 0x80;
    }

    SubmoduleEntry in{};
    SubmoduleEntry* objects[1] = {};

private:
    std::vector<uint8_t> m_image;
};

void BM_ProviderFrameBuildAndSend(benchmark::State& state)
{
    CRig rig(uint32_t(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("rig not set up");
        return;
    }
    for (auto _ : state) {
        QvResult r = rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ProviderFrameBuildAndSend)->Arg(8)->Arg(64)->Arg(1440);

void BM_ConsumerFrameEvaluation(benchmark::State& state)
{
    CRig rig(uint32_t(state.range(0)));
    if (!rig.ok) {
        state.SkipWithError("rig not set up");
        return;
    }
    for (auto _ : state) {
        rig.NextCounter();
        uint32_t r = rig.stack.ClassifyFrame(0, rig.received.data(), uint32_t(rig.received.size()), 0, 0);
        benchmark::DoNotOptimize(r);
    }
    if (rig.output.m_nState != 2 || rig.output.m_nDataStatus != 0x35) state.SkipWithError("frame not evaluated");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ConsumerFrameEvaluation)->Arg(8)->Arg(64)->Arg(1440);

}  // namespace
