// The host's file access as a stream interface, and the open modes of the system service's files.
#pragma once
#include "platform/Unknown.h"

// Handle of no open file.
constexpr uint32_t kFileInvalidHandle = 0xFFFFFFFF;

// Open mode word: access bits in the low half, the host's path area in the high half.
constexpr uint32_t kFileModeRead = 0x0001;
constexpr uint32_t kFileModeWrite = 0x0002;  // create or truncate
constexpr uint32_t kFileModeAppend = 0x0004;
constexpr uint32_t kFileModePlus = 0x0008;  // read and write
constexpr uint32_t kFileModeBinary = 0x0010;
constexpr uint32_t kFileModeText = 0x0020;
constexpr uint32_t kFileModeEnsureDir = 0x0040;
constexpr uint32_t FileModePathArea(uint32_t mode)
{
    return mode >> 16;
}

// Open mode word of each access code of IFileStream::Open.
constexpr uint32_t kFileAccessModes[] = {0x20011, 0x30011, 0x20052, 0x30052, 0xB0011, 0xB0052};
constexpr uint32_t kFileAccessCodeCount = sizeof kFileAccessModes / sizeof kFileAccessModes[0];

// {00000049-0000-0000-E000-000000000064}. Results are 0 or 0x9811_07xx codes.
class IFileStream : public IQvUnknown {
public:
    // Opens a file by name with an access code (0-5); 0x98110706 for another code, 0x9811070C when the
    // file cannot be opened that way.
    virtual QvResult Open(const char* name, uint32_t accessCode, uint32_t* pHandle) = 0;  // 3
    virtual QvResult Close(uint32_t handle) = 0;                                          // 4
    virtual QvResult Write(uint32_t handle, const void* data, uint32_t length) = 0;       // 5
    // Reads up to *pLength bytes; *pLength becomes the count read (0 at the end of the file).
    virtual QvResult Read(uint32_t handle, void* buffer, uint32_t* pLength) = 0;  // 6
};
