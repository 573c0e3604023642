// IPnTerminalNameService: station items (names, addresses) of EtherCAT-attached terminals. The
// component registers its name sink with it.
#pragma once
#include "platform/PnTerminalNameSink.h"

class IPnTerminalNameService : public IQvUnknown {
public:
    virtual QvResult RegisterSink(IPnTerminalNameSink* pSink) = 0;                       // 3
    virtual QvResult UnregisterSink(IPnTerminalNameSink* pSink) = 0;                     // 4
    virtual QvResult Op5(void* pBuffer, uint32_t cb, uint32_t kind, uint32_t port) = 0;  // 5
    virtual QvResult StartUpCompleted() = 0;  // 6: the controller's start-up has completed
    virtual QvResult NameReserved7() = 0;
    // Reads (write 0) or writes one item by code and port.
    virtual QvResult Op8(void* pBuffer, uint32_t cb, uint32_t write, uint32_t code, uint32_t port, uint32_t arg,
                         uint32_t flag) = 0;  // 8
};
