// A symbol server for the fuzzers: every response is touched in full, symbol memory is capped so that
// forged pool sizes fail fast instead of taking the machine's memory.
#pragma once
#include <cstdint>
#include "fuzz/FuzzTouchingSends.h"
#include "symbols/ZemWatchServerR0.h"

namespace fuzzsym {

using fuzztouch::Touch;

class CServer : public fuzztouch::CTouchingSends<CZemWatchServerR0> {
public:
    static constexpr uint64_t kSymbolMemoryLimit = 32u << 20;

    QvResult GetCurrentTime(uint64_t* pTime) override
    {
        *pTime = 0;
        return 0;
    }
    QvResult SendHuxMessage(HuxHeader* pMsg) override
    {
        FreeBuffer(pMsg);
        return 0;
    }
    void GetOwnHuxAddress(HuxAddr* pOut) override { *pOut = HuxAddr{}; }
    void* AllocSymbolMemory(uint64_t size) override
    {
        return size > kSymbolMemoryLimit ? nullptr : CZemWatchServerR0::AllocSymbolMemory(size);
    }
};

} // namespace fuzzsym
