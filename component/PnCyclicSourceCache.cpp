#include "component/PnCyclicSourceCache.h"
#include <cstring>
#include "platform/QvOsSys.h"

bool CPnCyclicSourceCache::Reserve(uint32_t stations)
{
    if (m_pEntries && stations == m_nStations) return true;
    Free();
    if (stations == 0 || stations > 0x10000) return false;
    // Twice the stations: a device's FrameIDs are handed out in a row, so they rarely share an entry.
    uint32_t size = 16;
    while (size < 2 * stations) size <<= 1;
    m_pEntries = static_cast<Entry*>(QvMemAllocate(sizeof(Entry) * size, this, __LINE__));
    if (!m_pEntries) return false;
    std::memset(static_cast<void*>(m_pEntries), 0, sizeof(Entry) * size);
    m_nMask = size - 1;
    m_nStations = stations;
    return true;
}

void CPnCyclicSourceCache::Free()
{
    QvMemFree(m_pEntries, this, __LINE__);
    m_pEntries = nullptr;
    m_nMask = 0;
    m_nStations = 0;
}
