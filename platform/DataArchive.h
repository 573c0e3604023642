// The host's archive for persistent data: blocks and 32-bit words written and read in order, and the
// direct view of its remaining stream that a restore queries.
#pragma once
#include <cstdint>
#include "platform/Unknown.h"

constexpr QvGuid IID_IStreamBufferAccess = {0xFAD29836, 0x5A73, 0x4AB5, {0x9E, 0x60, 0x6E, 0xD7, 0xA9, 0x86, 0xBD, 0xA6}};

class IDataArchive : public IQvUnknown {
public:
    // Reads n bytes; what lies past the end reads as zeros.
    virtual IDataArchive& Read(void* pBuffer, uint32_t n) = 0;
    virtual IDataArchive& Write(const void* pBuffer, uint32_t n) = 0;
    virtual IDataArchive& WriteU32(uint32_t value) = 0;
    virtual IDataArchive& ReadU32(uint32_t& value) = 0;

protected:
    ~IDataArchive() = default;
};

class IStreamBufferAccess : public IQvUnknown {
public:
    // The next n bytes, consumed; null when fewer are left (nothing consumed then).
    virtual const uint8_t* TakeBytes(uint32_t n) = 0;
    // Copies the next n bytes without consuming them; false when fewer are left.
    virtual bool PeekBytes(void* pBuffer, uint32_t n) = 0;

protected:
    ~IStreamBufferAccess() = default;
};
