// IEthernetReceiver: what an Ethernet adapter calls on the component that attached to it.
#pragma once
#include "platform/Unknown.h"

class IEthernetReceiver : public IQvUnknown {
public:
    // A received frame; the buffer belongs to the adapter and is valid during the call only.
    // flags: adapter flag word; rxStamp: low 32 bits of the adapter time (ns) at reception.
    // Result: 0 taken, 1 not taken, or a failure code.
    virtual QvResult ReceiveFrame(const uint8_t* pFrame, uint32_t cbFrame, uint32_t flags, uint32_t rxStamp) = 0;  // 3
    // 0 = link up, non-zero = link down.
    virtual QvResult OnLinkChange(uint32_t down) = 0;  // 4
};
