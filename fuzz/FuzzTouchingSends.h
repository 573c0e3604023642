// ZEM send operations for fuzz harnesses that read every byte they are given, so that a read past a
// buffer shows under the sanitizers.
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"
#include "platform/QvTypes.h"

namespace fuzztouch {

inline volatile uint8_t g_sink;

inline void Touch(const void* p, uint32_t n)
{
    auto* b = static_cast<const uint8_t*>(p);
    uint8_t x = 0;
    for (uint32_t i = 0; i < n; ++i) x ^= b[i];
    g_sink = x;
}

// Base is CZemPort or a class derived from it.
template <class Base> class CTouchingSends : public Base {
public:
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
};

} // namespace fuzztouch
