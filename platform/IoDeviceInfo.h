// IIoDeviceInfo: the IO device number of a component and its stored device context.
#pragma once
#include "platform/Unknown.h"

class IIoDeviceInfo : public IQvUnknown {
public:
    virtual QvResult GetIoDeviceNumber(uint16_t* pNumber) = 0;                 // 3
    virtual QvResult GetDeviceContext(const void** ppData, uint32_t* pcb) = 0; // 4
};
