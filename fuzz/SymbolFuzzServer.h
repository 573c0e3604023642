// A symbol server for the fuzzers: every response is touched in full. Symbol memory is the module's own,
// bounded by its limit on one build (scripts/fuzz runs the harnesses with a memory and a time limit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "fuzz/FuzzTouchingSends.h"
#include "symbols/ZemWatchServerR0.h"

namespace fuzzsym {

using fuzztouch::Touch;

class CServer : public fuzztouch::CTouchingSends<CZemWatchServerR0> {
public:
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
};

// Installs a download given as hex text; true when the server then holds symbol data.
inline bool InstallHex(CServer& server, const char* hex)
{
    std::vector<uint8_t> d;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        d.push_back(uint8_t(nib(hex[i]) << 4 | nib(hex[i + 1])));
    }
    server.ZemWriteInd(HuxAddr{}, 1, 0xF00D, 0, uint32_t(d.size()), d.data());
    return server.HasSymbolData();
}

} // namespace fuzzsym
