// The router's message allocator: every message comes from QvMemAllocate, so the OS library's
// allocation view counts live messages, and the router keeps each block's size to check messages.
#include <cstring>
#include "platform/QvOsSys.h"
#include "sim/MessageRouter.h"

namespace sim {

void* CSimMessageRouter::AllocMessageMemory(uint32_t cb)
{
    void* p = QvMemAllocate(cb ? cb : 1, this, __LINE__);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allocations[p] = cb;
    ++m_nLiveMessages;
    return p;
}

void CSimMessageRouter::FreeMessageMemory(void* p)
{
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_allocations.find(p);
        if (it == m_allocations.end()) {
            // A double free or a foreign pointer: count it for the tests instead of corrupting the heap.
            ++m_stats.badFrees;
            return;
        }
        m_allocations.erase(it);
        --m_nLiveMessages;
    }
    QvMemFree(p, this, __LINE__);
}

HuxHeader* CSimMessageRouter::AllocMessage(uint32_t cbData)
{
    if (cbData > UINT32_MAX - kHuxHeaderSize) return nullptr;
    auto* pMsg = static_cast<HuxHeader*>(AllocMessageMemory(cbData + kHuxHeaderSize));
    if (!pMsg) return nullptr;
    std::memset(pMsg, 0, sizeof *pMsg);
    pMsg->cbData = cbData;
    return pMsg;
}

bool CSimMessageRouter::MessageFits(const HuxHeader* pMsg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_allocations.find(pMsg);
    return it != m_allocations.end() && it->second >= kHuxHeaderSize && it->second - kHuxHeaderSize >= pMsg->cbData;
}

}  // namespace sim
