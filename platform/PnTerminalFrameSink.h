// IPnTerminalFrameSink: frames and port parameters that the terminal frame service delivers.
#pragma once
#include "platform/Unknown.h"

// Receives the LLDP frames and port parameter blocks pushed by the service where it was registered
// through IPnTerminalFrameService::RegisterSink; six placeholders keep the two delivery calls at
// slots 9 and 10.
class IPnTerminalFrameSink : public IQvUnknown {
public:
    virtual QvResult Reserved3() = 0;
    virtual QvResult Reserved4() = 0;
    virtual QvResult Reserved5() = 0;
    virtual QvResult Reserved6() = 0;
    virtual QvResult Reserved7() = 0;
    virtual QvResult Reserved8() = 0;
    virtual QvResult DeliverLldpFrame(uint32_t port, const uint8_t* pFrame, uint32_t cb) = 0;               // 9
    virtual QvResult WritePortParameter(const void* pBlock, uint32_t cb, uint32_t kind, uint32_t port) = 0; // 10
};
