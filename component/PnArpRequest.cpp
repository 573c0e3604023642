/*
 * Writes a whole ARP request, Ethernet header included, into the caller's buffer; sending it is
 * left to the caller.
 */
#include "component/PnArpRequest.h"
#include <cstring>
#include "component/PnStackFrames.h"

using namespace pnframe;

void PnBuildArpRequest(uint8_t* frame42, const uint8_t* senderMac, uint32_t senderIp, const uint8_t* targetMac,
                       uint32_t targetIp)
{
    std::memset(frame42 + kEthDst, 0xFF, 6);
    std::memcpy(frame42 + kEthSrc, senderMac, 6);
    StoreBe16(frame42 + kEthType, kEtherTypeArp);
    uint8_t* arp = frame42 + kEthHeader;
    // Hardware type 1 is Ethernet, hence the address lengths 6 and 4 below.
    StoreBe16(arp, 1);
    StoreBe16(arp + 2, kEtherTypeIpv4);
    arp[4] = 6;
    arp[5] = 4;
    StoreBe16(arp + kArpOperation, kArpRequest);
    std::memcpy(arp + kArpSenderMac, senderMac, 6);
    // Copied without a byte swap: the address is already in network order.
    std::memcpy(arp + kArpSenderIp, &senderIp, 4);
    std::memcpy(arp + kArpTargetMac, targetMac, 6);
    std::memcpy(arp + kArpTargetIp, &targetIp, 4);
}
