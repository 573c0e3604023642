// The host's archive for persistent data: blocks and 32-bit words written and read in order, and the
// direct view of its remaining stream that a restore queries.
#pragma once
#include <cstdint>
#include "platform/Unknown.h"

constexpr QvGuid IID_IStreamBufferAccess = {0xFAD29836, 0x5A73, 0x4AB5, {0x9E, 0x60, 0x6E, 0xD7, 0xA9, 0x86, 0xBD, 0xA6}};
constexpr QvGuid IID_IStreamBufferShare = {0x6C1B0E52, 0x93D4, 0x4F7A, {0xB2, 0x18, 0x5E, 0x40, 0xC7, 0x3A, 0x91, 0xD6}};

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

// Offered by an archive whose host saves or drops it before the writer changes or frees what it wrote
// (for the persistent image: before the next refresh or download): a block the writer owns may then
// be kept by reference instead of copied.
class IStreamBufferShare : public IQvUnknown {
public:
    // Appends the n bytes at pBuffer by reference; false when the archive takes no reference (the
    // writer then writes them).
    virtual bool WriteShared(const void* pBuffer, uint32_t n) = 0;

protected:
    ~IStreamBufferShare() = default;
};
