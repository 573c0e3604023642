// The real-time OS library (QvOsSys) as the module calls it.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/QvTypes.h"

#define QVOSSYS_API extern "C" __attribute__((visibility("default")))

// Memory: every allocation carries a caller tag (the caller's address) and a line.
QVOSSYS_API void* QvMemAllocate(size_t cb, const void* callerTag, uint32_t line);
QVOSSYS_API void* QvMemReallocate(void* p, size_t cb, const void* callerTag, uint32_t line);
QVOSSYS_API void QvMemFree(void* p, const void* callerTag, uint32_t line);

// Spin lock at kernel privilege: u32 lock word at 0, u64 saved processor flags at 8.
struct OsSpinLock {
    uint32_t dwLock;
    uint32_t dwReserved;
    uint64_t qwSavedFlags;
};
static_assert(sizeof(OsSpinLock) == 16);

QVOSSYS_API void OsInitializeSpinLockEx(OsSpinLock* lock, bool raise);
QVOSSYS_API void OsAcquireSpinLockEx(OsSpinLock* lock, bool raise);
QVOSSYS_API void OsReleaseSpinLockEx(OsSpinLock* lock, bool raise);
QVOSSYS_API void OsDeleteSpinLockEx(OsSpinLock* lock, bool raise);

// Time: 100-ns units since 1601-01-01, and a millisecond tick count.
QVOSSYS_API void OsQuerySystemTime(uint64_t* pTime);
QVOSSYS_API uint32_t OsQueryTickCountMs();

// Image base, size and file path of a loaded module, found by its file name.
QVOSSYS_API QvResult OsGetModuleInfo(const char* moduleFileName, void** ppBase, uint32_t* pSize,
                                     char* pPath, uint32_t cbPath);

// Thread-local value outside real-time stacks.
QVOSSYS_API void* OsTlsGetValueUm(uint32_t index);
QVOSSYS_API QvResult OsTlsSetValueUm(uint32_t index, void* value);

// Reads a registry value directly (type, data, in/out length).
QVOSSYS_API QvResult OsRegQueryDirect(const char* key, const char* valueName, uint32_t* pType,
                                      void* pData, uint32_t* pcbData);

// Maps a physical address; no hardware counters here, so always null.
QVOSSYS_API void* OsMapPhysAddr(uint64_t physAddr, uint32_t cb);

// A named event: one signal is kept until a Wait consumes it. Timeouts follow the OS clock,
// so in virtual time a wait that nobody answers ends after its timeout without hanging.
class __attribute__((visibility("default"))) COsEvent {
public:
    explicit COsEvent(const char* name = nullptr);
    ~COsEvent();
    COsEvent(const COsEvent&) = delete;
    COsEvent& operator=(const COsEvent&) = delete;

    // true when signalled, false on timeout.
    bool Wait(uint32_t timeoutMs);
    void Signal();
    void Reset();

private:
    void* m_pImpl;
};
