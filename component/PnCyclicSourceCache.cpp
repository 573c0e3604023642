#include "component/PnCyclicSourceCache.h"
#include <cstring>
#include "component/PnAlignedAlloc.h"
#include "platform/QvOsSys.h"

static_assert(sizeof(CPnCyclicSourceCache::Entry) == kPnLineAlign);

bool CPnCyclicSourceCache::Reserve(uint32_t stations)
{
    if (m_pEntries && stations == m_nStations) return true;
    Free();
    if (stations == 0 || stations > 0x10000) return false;
    // Twice the stations: a device's FrameIDs are handed out in a row, so they rarely share an entry.
    uint32_t size = 16;
    while (size < 2 * stations) size <<= 1;
    // Zeroed, each entry on a line of its own.
    m_pEntries = static_cast<Entry*>(PnAllocAligned(sizeof(Entry) * size, this, __LINE__));
    if (!m_pEntries) return false;
    m_nMask = size - 1;
    m_nStations = stations;
    return true;
}

void CPnCyclicSourceCache::Free()
{
    PnFreeAligned(m_pEntries, this, __LINE__);
    m_pEntries = nullptr;
    m_nMask = 0;
    m_nStations = 0;
}
