// RSI frames as a partner puts them on the wire (untagged, big-endian), and the view of frames the
// module sent (tagged). Used by the RSI tests, the fuzz harness and the benchmark.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "cm/PnRsiFrame.h"
#include "framework/ByteOrder.h"

namespace rsiwire {

using Bytes = std::vector<uint8_t>;

struct Pdu {
    uint16_t dst = pnrsi::kNoEndpoint;
    uint16_t src = 0x0042;
    uint8_t type = 0x25;  // FREQ
    uint8_t addFlags = pnrsi::kAddLast;
    uint16_t sendSeq = 10;
    uint16_t ackSeq = 0xFFFE;
    uint8_t callSeq = 0;
    uint8_t opnum = 0;
    uint32_t offset = 0;
    Bytes data;
    int varPartLength = -1;  // -1: data + 4 (FREQ/FRSP), 0 (ACK), 4 (ERR)
    uint32_t status = 0;     // ERR: the four bytes, first in the high byte
};

// Untagged, padded to the 60 bytes of the smallest frame.
inline Bytes Frame(const uint8_t* dstMac, const uint8_t* srcMac, const Pdu& p)
{
    const uint8_t type = p.type & 0x0F;
    const bool data = type == pnrsi::kTypeFreq || type == pnrsi::kTypeFrsp;
    const bool err = type == pnrsi::kTypeErr;
    Bytes b(28 + (data || err ? 4 : 0) + (data ? p.data.size() : 0), 0);
    std::memcpy(&b[0], dstMac, 6);
    std::memcpy(&b[6], srcMac, 6);
    StoreBe16(&b[12], 0x8892);
    StoreBe16(&b[14], pnrsi::kFrameId);
    StoreBe16(&b[16], p.dst);
    StoreBe16(&b[18], p.src);
    b[20] = p.type;
    b[21] = p.addFlags;
    StoreBe16(&b[22], p.sendSeq);
    StoreBe16(&b[24], p.ackSeq);
    const int varPart = p.varPartLength >= 0 ? p.varPartLength : data ? int(p.data.size() + 4) : err ? 4 : 0;
    StoreBe16(&b[26], uint16_t(varPart));
    if (data) {
        StoreBe32(&b[28], pnrsi::RsiWord(p.callSeq, p.opnum, p.offset));
        if (!p.data.empty()) std::memcpy(&b[32], p.data.data(), p.data.size());
    } else if (err) {
        StoreBe32(&b[28], p.status);
    }
    if (b.size() < 60) b.resize(60, 0);
    return b;
}

// A frame the module sent: tagged, fields at the pnrta offsets.
struct Sent {
    explicit Sent(const Bytes& f) : frame(f) {}
    const Bytes& frame;
    bool IsRsi() const
    {
        return frame.size() >= 32 && LoadBe16(&frame[16]) == 0x8892 && LoadBe16(&frame[18]) == 0xFE02;
    }
    uint16_t Dst() const { return LoadBe16(&frame[20]); }
    uint16_t Src() const { return LoadBe16(&frame[22]); }
    uint8_t Type() const { return frame[24]; }
    uint8_t AddFlags() const { return frame[25]; }
    uint16_t SendSeq() const { return LoadBe16(&frame[26]); }
    uint16_t AckSeq() const { return LoadBe16(&frame[28]); }
    uint16_t VarPartLength() const { return LoadBe16(&frame[30]); }
    uint32_t Word() const { return LoadBe32(&frame[32]); }
    uint32_t Status() const { return LoadBe32(&frame[32]); }
    const uint8_t* Data() const { return &frame[36]; }
    uint32_t DataLength() const { return VarPartLength() >= 4 ? VarPartLength() - 4u : 0; }
};

// A tagged frame as the adapters hand it on: the VLAN-0 tag removed.
inline Bytes Untag(const Bytes& f)
{
    if (f.size() < 18 || LoadBe16(&f[12]) != 0x8100 || (LoadBe16(&f[14]) & 0x0FFF) != 0) return f;
    Bytes b(f.begin(), f.begin() + 12);
    b.insert(b.end(), f.begin() + 16, f.end());
    if (b.size() < 60) b.resize(60, 0);
    return b;
}

// The 12-byte target header of Connect and the connectionless reads.
inline Bytes TargetHeader(uint32_t maxLength, uint16_t vendor, uint16_t device, uint16_t instance, uint8_t rsiInterface)
{
    Bytes b(12, 0);
    StoreBe32(&b[0], maxLength);
    StoreBe16(&b[4], vendor);
    StoreBe16(&b[6], device);
    StoreBe16(&b[8], instance);
    b[10] = rsiInterface;
    return b;
}

}  // namespace rsiwire
