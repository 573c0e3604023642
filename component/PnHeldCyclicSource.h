// The remembered sender of a cyclic frame, once the cycle snapshot's station 0 and the address index's
// generation are known to hold for the station table: station 0 for its own MAC, else the cache's entry
// while that station still has the MAC.
#pragma once
#include <cstdint>
#include <cstring>
#include "component/PnCyclicSourceCache.h"
#include "component/PnStation.h"

// pEntry (optional) takes the cache's entry when the station came from it, else null.
inline CPnStation* PnHeldCyclicSource(const CPnCyclicSourceCache& cache, CPnStation* first, uint32_t index,
                                      const uint8_t* mac, uint16_t frameId, uint32_t table,
                                      CPnCyclicSourceCache::Entry** pEntry = nullptr)
{
    if (pEntry) *pEntry = nullptr;
    if (first && SameMac(first->m_abMac, mac)) return first;
    CPnCyclicSourceCache::Entry* entry = cache.FindEntry(frameId, mac, table, index);
    if (!entry || !entry->station || !SameMac(entry->station->m_abMac, mac)) return nullptr;
    if (pEntry) *pEntry = entry;
    return entry->station;
}
