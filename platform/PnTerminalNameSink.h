// IPnTerminalNameSink: station requests that the terminal name service delivers.
#pragma once
#include "platform/Unknown.h"

class IPnTerminalNameSink : public IQvUnknown {
public:
    virtual QvResult HandleStationRequest(uint32_t code, void* pData, uint32_t cb) = 0; // 3
};
