// PTCP's cost on a port in hardware port mode: the receive of a sync frame from the master and of a delay
// response, and an idle port's per-cycle steps (requester and responder). Each should stay below 1 µs,
// so that two ports take under 2% of a 125-µs cycle.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "net/PnPtcpFrame.h"
#include "tests/net/LldpWorld.h"

namespace {

using namespace lldpworld;

// Times PTCP handling in one port, without a wire. Each benchmark owns a PtcpWorld, which builds
// the port's delay frames and makes kSource the MAC of both the port and the sync master. Header
// and Tlv assemble a frame byte by byte, which goes straight to ReceivePtcp, while the idle
// benchmark passes no frame and just runs the two line-delay steps.
struct PtcpWorld : World {
    PtcpWorld()
    {
        port.SetLinkSpeed(100000000);
        port.BuildPtcpDelayReqFrame();
        port.BuildPtcpDelayResFrame();
        std::memcpy(port.m_abPortMac, kSource, 6);
        std::memcpy(stack.m_abSyncMasterMac, kSource, 6);
        stack.m_nDeviceSyncState = 5;
    }
};

std::vector<uint8_t> Header(uint16_t sequenceId, uint32_t delay1ns)
{
    std::vector<uint8_t> h(20, 0);
    StoreBe16(h.data() + ptcp::kSequenceId, sequenceId);
    StoreBe32(h.data() + ptcp::kDelay1ns, delay1ns);
    return h;
}

// The two header bytes hold a 7-bit type and a 9-bit length, so v must stay below 512 bytes or its
// size spills into the type. A 300-byte value (0x12C) sets the first byte's low bit and stores
// 0x2C in the second.
void Tlv(std::vector<uint8_t>& f, uint8_t type, const std::vector<uint8_t>& v)
{
    f.push_back(uint8_t((type << 1) | (v.size() >> 8)));
    f.push_back(uint8_t(v.size()));
    f.insert(f.end(), v.begin(), v.end());
}

void PtcpReceiveSync(benchmark::State& state)
{
    PtcpWorld w;
    std::vector<uint8_t> sub(kSource, kSource + 6);
    sub.resize(22, 0);
    uint16_t sequenceId = 1;
    for (auto _ : state) {
        // Rebuilt in every pass to carry a new sequence ID, so assembling the frame is part of the
        // measured time.
        std::vector<uint8_t> f = Header(sequenceId++, 0);
        Tlv(f, ptcp::kTlvSubdomain, sub);
        Tlv(f, ptcp::kTlvTime, std::vector<uint8_t>(10, 0));
        Tlv(f, ptcp::kTlvEnd, {});
        w.port.ReceivePtcp(f.data(), uint32_t(f.size()), ptcp::kSync, 1000);
    }
    state.counters["taken"] = double(w.port.m_Statistics.dwSyncTaken);
}
BENCHMARK(PtcpReceiveSync);

void PtcpReceiveDelayResponse(benchmark::State& state)
{
    PtcpWorld w;
    std::vector<uint8_t> f = Header(7, 5000);
    Tlv(f, ptcp::kTlvDelayParameter, std::vector<uint8_t>(kSource, kSource + 6));
    Tlv(f, ptcp::kTlvPortParameter, {0, 0, 0, 0, 0, 160, 0, 0, 0, 120});
    Tlv(f, ptcp::kTlvPortTime, {0, 0, 0, 0, 0x10, 0});
    Tlv(f, ptcp::kTlvEnd, {});
    for (auto _ : state) {
        // The same frame is received in every pass, so the pending request is set up again each
        // time; its ID matches the 7 given to Header.
        w.port.m_wRequestSequenceId = 7;
        w.port.m_bRequestPending = 1;
        w.port.m_nDelaySamples = 1;
        w.port.ReceivePtcp(f.data(), uint32_t(f.size()), ptcp::kDelayRes, 20000);
    }
}
BENCHMARK(PtcpReceiveDelayResponse);

void PtcpIdlePortStep(benchmark::State& state)
{
    PtcpWorld w;
    // Set once, so later passes work on whatever the steps left behind.
    w.port.m_nLineDelayState = 5;
    w.port.m_nResponseCountdown = 8000000;
    w.port.m_nDelayResponderState = 6;
    for (auto _ : state) {
        w.port.RunLineDelayMeasurement();
        w.port.StepLineDelay();
    }
}
BENCHMARK(PtcpIdlePortStep);

}  // namespace
