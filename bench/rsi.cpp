// The RSI engine's throughput: a 64,500-byte message (frame image included) fragmented by an initiator
// and reassembled by a responder in process, each fragment acknowledged, in bytes per second per core.
#include <benchmark/benchmark.h>
#include "tests/support/RsiWorld.h"

namespace {

using namespace rsiworld;

// Passes a whole message from an RSI initiator to a responder without a network. Frames both
// endpoints send collect in port 0's sent list; the loop hands each to the opposite endpoint, then
// lets the initiator run again until it leaves state 3.
void BM_RsiFragmentAndReassemble(benchmark::State& state)
{
    RsiDeviceWorld w;
    const uint32_t length = kServiceBufferSize - kFrameImage;
    CPnRsiEndpoint sender(w.station, 0x1100);
    CPnRsiResponder receiver(w.station, 0x1000);
    const Mac own = StationMac(0);
    sender.SetPeer(own.data(), 0x1000, kPurposeArTraffic);
    sender.RunInitiator();
    w.h.PortHost(0).sent.reserve(64);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Both ends are put back by hand, so each pass carries a new message over the same
        // endpoints.
        sender.m_nState = 1;
        receiver.Reset();
        uint8_t* m = sender.GetTxBuffer(kFrameImage + length, 0);
        m[0] = 1;
        sender.SendRequest(kOpConnect, length);
        for (;;) {
            std::vector<Bytes>& sent = w.h.Sent(0);
            // Receiving a frame can append answers to this list, hence the index, the size read
            // afresh and the copy in f.
            for (size_t i = 0; i < sent.size(); ++i) {
                Bytes f = Dispatched(Untag(sent[i]));
                if (RxU16(f.data(), kRxSrcEndpoint) == sender.m_wLocalRef) {
                    if (receiver.m_nState == 0) receiver.BindPeer(f.data());
                    receiver.ReceiveRequestPdu(f.data(), uint32_t(f.size()), 0);
                } else {
                    sender.ReceiveResponsePdu(f.data(), uint32_t(f.size()));
                }
            }
            // Cleared before the initiator runs, or old frames would be delivered twice.
            sent.clear();
            if (sender.m_nState != 3) break;
            sender.RunInitiator();
        }
        if (!(receiver.m_dwFlags & kFlagComplete) || receiver.GetRxPayloadLength() != length) {
            state.SkipWithError("message not reassembled");
            break;
        }
        bytes += length;
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_RsiFragmentAndReassemble);

}  // namespace
