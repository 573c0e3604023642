// A symbol server for the fuzzers: every response is touched in full, symbol memory is capped so that
// forged pool sizes fail fast instead of taking the machine's memory.
#pragma once
#include <cstdint>
#include "symbols/ZemWatchServerR0.h"

namespace fuzzsym {

inline volatile uint8_t g_sink;

inline void Touch(const void* p, uint32_t n)
{
    auto* b = static_cast<const uint8_t*>(p);
    uint8_t x = 0;
    for (uint32_t i = 0; i < n; ++i) x ^= b[i];
    g_sink = x;
}

class CServer final : public CZemWatchServerR0 {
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
    QvResult SendRequest(const HuxAddr&, uint32_t, uint16_t, uint32_t length, const void* data) override
    {
        Touch(data, length);
        return 0;
    }
    QvResult SendRequestEx(const HuxAddr&, const HuxAddr&, uint32_t, uint16_t, uint32_t length,
                           const void* data) override
    {
        Touch(data, length);
        return 0;
    }
    QvResult SendResponse(const HuxAddr&, uint32_t, uint16_t, uint32_t length, const void* data) override
    {
        Touch(data, length);
        return 0;
    }
    void* AllocSymbolMemory(uint64_t size) override
    {
        return size > kSymbolMemoryLimit ? nullptr : CZemWatchServerR0::AllocSymbolMemory(size);
    }
};

} // namespace fuzzsym
