// Cyclic data path of one IOCR, for 8, 64 and 1440 bytes of IO data: building and sending the provider
// frame (BuildProviderFrame: template, IO data from the image, IOPS/IOCS, counter and status, the
// send call), and evaluating a received consumer frame (ClassifyFrame: station and IOCR lookup, status,
// IO data into the image). The adapter is a stand-in that hands out one buffer and sends nothing, so
// the time is the module's alone.
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/support/OneStationHost.h"

namespace {

constexpr uint32_t kHeader = 20;
constexpr uint32_t kMinCsdu = 40;
const uint8_t kOwnMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99};

class CAdapterStandIn final : public CPnPortHost {
public:
    QvResult GetSendBuffer(uint32_t length, void** pp) override
    {
        if (length > sizeof buffer) return 1;
        *pp = buffer;
        return 0;
    }
    QvResult SendFrameDirect(void* frame, uint32_t length, uint32_t) override
    {
        benchmark::DoNotOptimize(frame);
        return 0;
    }
    QvResult FreeSendBuffer(void*) override { return 0; }
    uint8_t buffer[1536] = {};
};

// A device station in data exchange with one input CR (provided) and one output CR (consumed), each
// carrying one submodule of n bytes of IO data and its IOPS, the IOCS of the other one behind them.
class CRig {
public:
    explicit CRig(uint32_t n) : m_n(n), m_image(2 * n + 2, 0x5A)
    {
        stack.SetOwner(&host);
        port.m_pStack = &stack;
        port.SetOwner(&adapter);
        station.m_nStationIndex = 0;
        station.m_pStack = &stack;
        station.m_bConfigured = 1;
        std::memcpy(station.m_abMac, kOwnMac, 6);
        host.port = &port;
        host.station = &station;
        stack.m_dwModeFlags |= kPnModeOperating;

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
        ar.m_wARType = Swap16(kArTypeIocar);
        std::memcpy(ar.m_abPeerMac, kPeerMac, 6);
        ar.m_nARStatus = 1;
        for (IocrEntry* cr : {&input, &output}) {
            cr->m_pAr = &ar;
            cr->m_ppDataObjects = objects;
            cr->m_nDataObjectCount = 1;
            cr->m_ppIocsObjects = objects;
            cr->m_nIocsCount = 1;
            cr->m_wDataLength = uint16_t(csdu);
            cr->m_nHeaderLength = kHeader;
            cr->m_nFrameLength = uint16_t(kHeader + csdu + 4);
            cr->m_wSendCycle = 32;
            cr->m_nUpdateInterval = 1;
            cr->m_nPhase = 1;
            cr->m_nState = 2;
        }
        const uint8_t header[kHeader] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99, 0x02, 0x00, 0x5e, 0x10,
                                         0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01};
        std::memcpy(input.m_abFrameHeader, header, kHeader);
        output.m_wFrameId = Swap16(0x8002);
        providers[0] = &input;
        consumers[0] = &output;
        station.m_ppProviderIocrs = providers;
        station.m_nProviderIocrs = 1;
        station.m_ppConsumerIocrs = consumers;
        station.m_nConsumerIocrs = 1;

        ok = stack.PrepareStationStates();
        PnStackStationState* state = stack.GetStationState(&station);
        ok = ok && state;
        if (ok) {
            state->pSubmodules = static_cast<PnSubmoduleImage*>(QvMemAllocate(sizeof(PnSubmoduleImage), this, 0));
            ok = state->pSubmodules != nullptr;
        }
        if (ok) {
            std::memset(state->pSubmodules, 0, sizeof(PnSubmoduleImage));
            state->nSubmodules = 1;
            state->pSubmodules[0].pEntry = &in;
            state->pSubmodules[0].Input = PnImageSpan{m_image.data(), n, 0};
            state->pSubmodules[0].Output = PnImageSpan{m_image.data() + n + 1, n, 0};
        }

        // The controller's frame as the adapter hands it in: untagged, good data, provider running.
        received.assign(16 + csdu + 4, 0);
        std::memcpy(received.data(), kOwnMac, 6);
        std::memcpy(received.data() + 6, kPeerMac, 6);
        StoreBe16(received.data() + 12, 0x8892);
        StoreBe16(received.data() + 14, 0x8002);
        std::memset(received.data() + 16, 0xA5, n);
        received[16 + n] = 0x80;
        received[16 + n + 1] = 0x80;
        received[16 + csdu + 2] = 0x35;
    }
    ~CRig()
    {
        station.m_ppProviderIocrs = nullptr;
        station.m_ppConsumerIocrs = nullptr;
        station.m_nProviderIocrs = station.m_nConsumerIocrs = 0;
    }
    // Successive counters, as the controller sends them.
    void NextCounter()
    {
        m_counter = uint16_t(m_counter + 32);
        StoreBe16(received.data() + received.size() - 4, m_counter);
    }

    bool ok = false;
    pnsupport::COneStationHost host;
    CAdapterStandIn adapter;
    CPnStackEx stack;
    CPnPort port{0};
    CPnStation station;
    SubmoduleEntry in{};
    SubmoduleEntry* objects[1] = {};
    ArEntry ar{};
    IocrEntry input{}, output{};
    IocrEntry* providers[1] = {};
    IocrEntry* consumers[1] = {};
    std::vector<uint8_t> received;

private:
    uint32_t m_n;
    std::vector<uint8_t> m_image;
    uint16_t m_counter = 0;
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
