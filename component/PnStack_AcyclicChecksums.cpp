// IPv4 header, UDP and ICMP checksums of the receive and send paths. Every length comes from the frame
// and is checked against what the frame holds before a byte is summed.
#include "component/PnStack.h"

using namespace pnframe;

namespace {

constexpr uint32_t kComputeMode = 1;

// One's-complement sum of big-endian 16-bit words; an odd last byte is padded with zero.
uint32_t Sum(const uint8_t* p, uint32_t cb, uint32_t sum)
{
    for (uint32_t i = 0; i + 1 < cb; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (cb & 1) sum += uint32_t(p[cb - 1]) << 8;
    return sum;
}

uint16_t Fold(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace

bool CPnStack::UpdateIpChecksums(uint8_t* frame, uint32_t length, uint32_t mode, uint32_t tagged)
{
    const uint32_t at = tagged ? kEthHeader + kVlanTagSize : kEthHeader;
    if (!frame || length < at + kIpHeader) return false;
    uint8_t* ip = frame + at;
    if (ip[0] != kIpv4VersionIhl) return false;
    const uint32_t total = LoadBe16(ip + kIpTotalLength);
    if (total < kIpHeader || total > length - at) return false;
    uint8_t* l4 = ip + kIpHeader;
    const uint32_t cbL4 = total - kIpHeader;
    const uint8_t protocol = ip[kIpProtocol];
    uint32_t cbUdp = 0;
    if (protocol == kIpProtoUdp) {
        if (cbL4 < kUdpHeader) return false;
        cbUdp = LoadBe16(l4 + kUdpLength);
        if (cbUdp < kUdpHeader || cbUdp > cbL4) return false;
    } else if (protocol == kIpProtoIcmp) {
        if (cbL4 < kIcmpHeader) return false;
    }

    StoreBe16(ip + kIpChecksum, Fold(Sum(ip, kIpHeader, 0)));
    if (protocol == kIpProtoUdp) {
        if (LoadBe16(l4 + kUdpChecksum) != 0 || mode == kComputeMode) {
            uint32_t sum = Sum(ip + kIpSource, 8, 0) + kIpProtoUdp + cbUdp;
            uint16_t value = Fold(Sum(l4, cbUdp, sum));
            // A computed 0 goes on the wire as 0xFFFF: 0 means "no checksum".
            if (mode == kComputeMode && value == 0) value = 0xFFFF;
            StoreBe16(l4 + kUdpChecksum, value);
        }
    } else if (protocol == kIpProtoIcmp) {
        // Verified whatever the field holds: 0x0000 is as valid a checksum as any other.
        StoreBe16(l4 + kIcmpChecksum, Fold(Sum(l4, cbL4, 0)));
    }
    return true;
}
