// The IO system object (0x03000000): IO device numbers and its mode.
#pragma once
#include "platform/Unknown.h"

class IIoDeviceRegistry : public IQvUnknown {
public:
    virtual QvResult RegistryReserved3() = 0;
    virtual QvResult RegistryReserved4() = 0;
    virtual QvResult RegistryReserved5() = 0;
    virtual QvResult RegistryReserved6() = 0;
    virtual QvResult RegistryReserved7() = 0;
    virtual QvResult RegisterIoDevice(uint16_t number, uint32_t objectId) = 0;  // 8
    virtual QvResult UnregisterIoDevice(uint16_t number) = 0;                   // 9
};

class IModeQuery : public IQvUnknown {
public:
    // The mode as a non-negative value; a failure code when the IO system has none.
    virtual QvResult QueryMode() = 0;  // 3
};
