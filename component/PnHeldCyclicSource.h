// The remembered sender of a cyclic frame, once the cycle snapshot's station 0 and the address index's
// generation are known to hold for the station table: station 0 for its own MAC, else the cache's entry
// while that station still has the MAC.
#pragma once
#include <cstdint>
#include <cstring>
#include "component/PnCyclicSourceCache.h"
#include "component/PnStation.h"

// Six bytes compared as a word and a half-word, without a library call (the receive path's lookups).
inline bool SameMac(const uint8_t* a, const uint8_t* b)
{
    uint32_t a4, b4;
    uint16_t a2, b2;
    std::memcpy(&a4, a, 4);
    std::memcpy(&b4, b, 4);
    std::memcpy(&a2, a + 4, 2);
    std::memcpy(&b2, b + 4, 2);
    return ((a4 ^ b4) | uint32_t(a2 ^ b2)) == 0;
}

inline CPnStation* PnHeldCyclicSource(const CPnCyclicSourceCache& cache, CPnStation* first, uint32_t index,
                                      const uint8_t* mac, uint16_t frameId, uint32_t table)
{
    if (first && SameMac(first->m_abMac, mac)) return first;
    CPnStation* station = cache.Find(frameId, mac, table, index);
    return station && SameMac(station->m_abMac, mac) ? station : nullptr;
}
