/*
 * Hands out raw pointers into fixed memory blocks and keeps a use count for each pointer. The
 * blocks are created once in the constructor and never resized, so mapped pointers stay good for
 * the object's life. The mutex covers the map counts alone, not the area contents.
 */
#include "sim/DataArea.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

CSimDataArea::CSimDataArea(const std::vector<uint32_t>& areaSizes)
{
    // Sizes round up to whole 64-bit words, while the exact size is kept for the checks: 10 bytes
    // take two words, yet byte 10 stays out of range.
    for (uint32_t size : areaSizes) m_areas.push_back({std::vector<uint64_t>((size_t(size) + 7) / 8), size});
}

QvResult CSimDataArea::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid != qv::IID_IDataArea && iid != qv::IID_IObjectBase) return qv::QV_E_NOINTERFACE;
    *ppv = static_cast<IDataArea*>(this);
    AddRef();
    return 0;
}

QvResult CSimDataArea::MapArea(uint32_t cb, uint32_t offset, uint32_t area, void** ppData)
{
    if (!ppData) return qv::E_POINTER;
    *ppData = nullptr;
    if (area >= m_areas.size()) return qv::QV_E_INVALIDOFFSET;
    // The sum is taken in 64 bits, since offset 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and
    // pass.
    if (uint64_t(offset) + cb > m_areas[area].size) return qv::QV_E_INVALIDSIZE;
    void* p = reinterpret_cast<uint8_t*>(m_areas[area].storage.data()) + offset;
    std::lock_guard<std::mutex> g(m_lock);
    ++m_maps[p];
    *ppData = p;
    return 0;
}

QvResult CSimDataArea::UnmapArea(void* pData)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_maps.find(pData);
    if (it == m_maps.end()) return qv::QV_E_INVALIDPARM;
    if (--it->second == 0) m_maps.erase(it);
    return 0;
}

QvResult CSimDataArea::GetAreaSize(uint32_t area, uint32_t* pcb)
{
    if (!pcb) return qv::E_POINTER;
    if (area >= m_areas.size()) return qv::QV_E_INVALIDOFFSET;
    *pcb = m_areas[area].size;
    return 0;
}

uint8_t* CSimDataArea::Area(uint32_t area)
{
    return area < m_areas.size() ? reinterpret_cast<uint8_t*>(m_areas[area].storage.data()) : nullptr;
}

uint32_t CSimDataArea::AreaSize(uint32_t area) const
{
    return area < m_areas.size() ? m_areas[area].size : 0;
}

size_t CSimDataArea::MappedCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (auto& [p, count] : m_maps) n += count;
    return n;
}

}  // namespace sim
