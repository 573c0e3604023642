// The ARP request the stack sends to probe an address (42 bytes, broadcast).
#pragma once
#include <cstdint>

// senderIp and targetIp in network order; a probe names sender address 0 so that no host takes it
// as an announcement of the probed address.
void PnBuildArpRequest(uint8_t* frame42, const uint8_t* senderMac, uint32_t senderIp, const uint8_t* targetMac,
                       uint32_t targetIp);
