/*
 * Builds the PTCP frames a port sends and finds the TLVs in a received one. Each writer lets Start
 * lay down the common 36 bytes, then appends its TLVs in a fixed order and an End TLV. Fields
 * known only at send time stay zero and are patched through the header's offsets, so a change of
 * TLV order or size must move those offsets too.
 */
#include "net/PnPtcpFrame.h"
#include <cmath>
#include <cstring>

namespace ptcp {

const uint8_t kSyncDestination[6] = {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x80};
// Bridges do not forward this group address, so delay frames stay on the link between two
// neighbouring ports.
const uint8_t kDelayDestination[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

namespace {

constexpr uint16_t kEtherTypePnio = 0x8892;

// Smallest value length of each TLV type that carries fields (0: none needed).
uint16_t MinLength(uint8_t type)
{
    switch (type) {
        case kTlvSubdomain:
            return 22;
        case kTlvTime:
            return 10;
        case kTlvTimeExtension:
            return 6;
        case kTlvMaster:
            return 6;
        case kTlvPortParameter:
            return 10;
        case kTlvDelayParameter:
            return 6;
        case kTlvPortTime:
            return 6;
        default:
            return 0;
    }
}

void PutTlvHeader(CBoundedWriter& w, uint8_t type, uint16_t length)
{
    // Type in the upper 7 bits, length in the lower 9: type 1 with length 22 gives 0x0216.
    w.Be16(uint16_t(uint16_t(type) << 9 | (length & 0x1FF)));
}

// Ethernet header, FrameID and a zero PTCP header.
CBoundedWriter Start(uint8_t* f, uint32_t cb, const uint8_t* dst, const uint8_t* src, uint16_t frameId)
{
    std::memset(f, 0, cb);
    CBoundedWriter w(f, cb);
    w.Bytes(dst, 6);
    w.Bytes(src, 6);
    w.Be16(kEtherTypePnio);
    w.Be16(frameId);
    // 6 + 6 + 2 + 2 + 20 bytes: the first TLV header lands at offset 36.
    w.Fill(0, kHeaderLength);
    return w;
}

}  // namespace

bool WalkTlvs(const uint8_t* tlvs, uint32_t length, Tlvs& out)
{
    CBoundedReader r(tlvs, length);
    while (r.Remaining() >= 2) {
        uint16_t header = 0;
        r.Be16(header);
        const uint8_t type = uint8_t(header >> 9);
        const uint16_t cb = header & 0x1FF;
        // Checked before the value is taken, so the End TLV's length and the bytes behind it are
        // ignored.
        if (type == kTlvEnd) return true;
        const uint8_t* v = r.Take(cb);
        // TLVs found before a malformed one remain set in out, so its contents count only after a
        // true result. A repeated type keeps the last value.
        if (!v || cb < MinLength(type)) return false;
        switch (type) {
            case kTlvSubdomain:
                out.subdomain = v;
                break;
            case kTlvTime:
                out.time = v;
                break;
            case kTlvPortParameter:
                out.portParameter = v;
                break;
            case kTlvDelayParameter:
                out.requester = v;
                break;
            case kTlvPortTime:
                out.portTime = v;
                break;
            default:
                break;
        }
    }
    return true;
}

void WriteDelayReq(uint8_t* f, const uint8_t* portMac)
{
    CBoundedWriter w = Start(f, kDelayReqLength, kDelayDestination, portMac, kDelayReq);
    PutTlvHeader(w, kTlvDelayParameter, 6);
    w.Bytes(portMac, 6);
    PutTlvHeader(w, kTlvEnd, 0);
}

void WriteDelayRes(uint8_t* f, const uint8_t* portMac, uint16_t frameId, uint32_t rxDelay, uint32_t txDelay)
{
    CBoundedWriter w = Start(f, kDelayResLength, kDelayDestination, portMac, frameId);
    PutTlvHeader(w, kTlvDelayParameter, 6);
    w.Fill(0, 6);
    PutTlvHeader(w, kTlvPortParameter, 10);
    w.Be16(0);
    w.Be32(rxDelay);
    w.Be32(txDelay);
    PutTlvHeader(w, kTlvPortTime, 6);
    w.Be16(0);
    // Port time value at offset 60 (kResPortTimeAt): its TLV header is at 56 and the two zero
    // bytes at 58.
    w.Be32(0);
    PutTlvHeader(w, kTlvEnd, 0);
}

void WriteFollowUp(uint8_t* f, const uint8_t* portMac)
{
    CBoundedWriter w = Start(f, kFollowUpLength, kDelayDestination, portMac, kDelayFollowUp);
    PutTlvHeader(w, kTlvDelayParameter, 6);
    w.Fill(0, 6);
    PutTlvHeader(w, kTlvEnd, 0);
}

void WriteSync(uint8_t* f, const uint8_t* portMac, const uint8_t* masterMac, const uint8_t* subdomainUuid)
{
    CBoundedWriter w = Start(f, kSyncLength, kSyncDestination, portMac, kSync);
    PutTlvHeader(w, kTlvSubdomain, 22);
    w.Bytes(masterMac, 6);
    w.Bytes(subdomainUuid, 16);
    PutTlvHeader(w, kTlvTime, 10);
    w.Fill(0, 10);
    PutTlvHeader(w, kTlvTimeExtension, 6);
    w.Be16(0);
    w.Be16(33);
    w.Be16(0);
    PutTlvHeader(w, kTlvMaster, 6);
    w.U8(0x81);
    w.U8(0xFF);
    w.U8(0xFF);
    w.U8(0xFE);
    w.Be16(0);
    PutTlvHeader(w, kTlvEnd, 0);
    // Offset 90, behind the End TLV, where WalkTlvs no longer reads.
    w.Be16(0);  // cycle counter
    w.U8(0x04);
    w.U8(0x00);
}

uint32_t ClampToU32(double v)
{
    // NaN needs its own test since it compares false with everything, and converting it or an
    // out-of-range value to an integer is undefined. Fractions are cut: 2.9 gives 2.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

}  // namespace ptcp
