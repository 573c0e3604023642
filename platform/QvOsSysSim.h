// Hooks of the Linux OS library for the simulated runtime and tests (not part of the target API).
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/QvOsSys.h"

// A clock the OS library reads instead of the machine's: virtual time in tests.
struct OsClockSource {
    void* context;
    uint64_t (*now100ns)(void* context);                 // 100-ns units since 1601
    void (*advance)(void* context, uint64_t micros);     // lets a blocked wait pass time
};

// Installs a clock (null: the machine's clocks again).
QVOSSYS_API void OsSimSetClock(const OsClockSource* clock);

// Registry lookup used by OsRegQueryDirect (null: nothing found).
using OsRegQueryHook = QvResult (*)(void* context, const char* key, const char* valueName, uint32_t* pType,
                                    void* pData, uint32_t* pcbData);
QVOSSYS_API void OsSimSetRegistryHook(OsRegQueryHook hook, void* context);

// Allocation accounting: live blocks, the total count, and failing the n-th allocation from now.
struct OsMemStats {
    uint64_t liveBlocks;
    uint64_t liveBytes;
    uint64_t totalAllocations;
    uint64_t failedAllocations;
};
QVOSSYS_API void OsSimGetMemStats(OsMemStats* pStats);
QVOSSYS_API void OsSimFailAllocation(uint64_t nth);       // 1 = the next one; 0 = off
// Calls fn for each live block (caller tag, line, size), oldest first.
QVOSSYS_API void OsSimForEachLiveBlock(void (*fn)(void* ctx, const void* tag, uint32_t line, size_t cb), void* ctx);
