// The allocator view of the simulated runtime: live blocks of the OS heap and failure injection.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "platform/QvOsSysSim.h"

namespace sim {

struct LiveBlock {
    const void* tag;
    uint32_t line;
    size_t size;
};

inline uint64_t LiveAllocations()
{
    OsMemStats s;
    OsSimGetMemStats(&s);
    return s.liveBlocks;
}

inline std::vector<LiveBlock> LiveBlocks()
{
    std::vector<LiveBlock> out;
    OsSimForEachLiveBlock(
        [](void* ctx, const void* tag, uint32_t line, size_t cb) {
            static_cast<std::vector<LiveBlock>*>(ctx)->push_back({tag, line, cb});
        },
        &out);
    return out;
}

// Fails the n-th allocation from now (1 = the next); clears itself when it leaves scope.
class CFailNthAllocation {
public:
    explicit CFailNthAllocation(uint64_t n) { OsSimFailAllocation(n); }
    ~CFailNthAllocation() { OsSimFailAllocation(0); }
    bool Fired() const
    {
        OsMemStats s;
        OsSimGetMemStats(&s);
        return s.failedAllocations > m_failedBefore;
    }

private:
    uint64_t m_failedBefore = [] {
        OsMemStats s;
        OsSimGetMemStats(&s);
        return s.failedAllocations;
    }();
};

} // namespace sim
