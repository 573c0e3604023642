// IPnTerminalFrameService: frames, port requests and reports of PROFINET ports that are
// EtherCAT-attached terminals. The component registers its frame sink with it.
#pragma once
#include "platform/PnTerminalFrameSink.h"

class IPnTerminalFrameService : public IQvUnknown {
public:
    virtual QvResult RegisterSink(IPnTerminalFrameSink* pSink) = 0;    // 3
    virtual QvResult UnregisterSink(IPnTerminalFrameSink* pSink) = 0;  // 4
    virtual QvResult SendFrame(const void* pFrame, uint32_t cb, uint32_t port, uint32_t priority,
                               uint32_t flag) = 0;  // 5
    // A request or report by kind for one port (0xFFFF: the interface).
    virtual QvResult Request(void* pData, uint32_t cb, uint32_t kind, uint32_t port, uint32_t flag) = 0;  // 6
};
