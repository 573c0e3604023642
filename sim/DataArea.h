// A runtime object with numbered memory areas (IDataArea): process-image objects and the
// hardware areas (LED, MII, hardware id, device image, timer). Maps are checked against the
// area sizes and counted, so a test sees what was left mapped.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>
#include "platform/DataArea.h"

namespace sim {

class CSimDataArea : public IDataArea {
public:
    explicit CSimDataArea(const std::vector<uint32_t>& areaSizes);
    CSimDataArea(const CSimDataArea&) = delete;
    CSimDataArea& operator=(const CSimDataArea&) = delete;

    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    QvResult MapArea(uint32_t cb, uint32_t offset, uint32_t area, void** ppData) override;
    QvResult UnmapArea(void* pData) override;
    QvResult GetAreaSize(uint32_t area, uint32_t* pcb) override;

    // Host side: the area's memory (zeroed at start, 8-byte aligned), null for an unknown area.
    uint8_t* Area(uint32_t area);
    uint32_t AreaSize(uint32_t area) const;
    uint32_t AreaCount() const { return uint32_t(m_areas.size()); }
    size_t MappedCount() const;
    uint32_t References() const { return m_cRef; }

protected:
    std::atomic<uint32_t> m_cRef{1};

private:
    struct AreaStore {
        std::vector<uint64_t> storage;
        uint32_t size;
    };
    std::vector<AreaStore> m_areas;
    mutable std::mutex m_lock;
    std::map<void*, uint32_t> m_maps;  // pointer -> times mapped
};

}  // namespace sim
