// Fuzzes RSI frames through the receive path into a device station's responders: the classifier, the
// dispatch, the finders, reassembly and the CM behind them, with and without an AR bound to a responder.
// Input: one control byte (bit 0: an AR is connected over RSI first), then frames, each a big-endian
// u16 length and that many bytes, as a partner would put them on the wire. After each frame the IO
// task's timers run for a few cycles and the acyclic cycle once. The two worlds live across inputs (built
// once, they cost more than a run); each input starts with free responders, and the AR world connects
// again when an input ended its AR.
#include <cstddef>
#include <cstdint>
#include <memory>
#include "tests/support/RsiWorld.h"

using namespace rsiworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384) return 0;
    static RsiDeviceWorld plain;
    static RsiDeviceWorld bound;
    RsiDeviceWorld& w = data[0] & 1 ? bound : plain;
    const bool connected = w.Ar().m_nARStatus != 0;
    for (uint16_t i = 0; i < w.station->m_nRsiResponders; ++i)
        if (!connected || !w.Responder(i)->HasArUuid(w.Ar().m_ARUUID)) w.Responder(i)->Reset();
    if ((data[0] & 1) && !connected) {
        w.nextSeq = 10, w.lastAnswerSeq = 0xFFFE, w.callSeq = 0;
        w.Connect();
    }
    w.h.Sent(0).clear();
    w.all.clear();
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) break;
        // The frame in a buffer of its own size, so that any read past it is seen.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
        if (n) std::memcpy(frame.get(), data + at, n);
        w.h.stack->ClassifyFrame(0, frame.get(), uint32_t(n), 0x1000, 0);
        at += n;
        w.Cycle(1 + (data[0] >> 4));
        w.h.Sent(0).clear();
    }
    return 0;
}
