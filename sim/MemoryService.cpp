/*
 * Handles memory requests that the router delivers to one port: each is decoded, a block is lent
 * or taken back, and the result is sent to the requester. A map from address to size, guarded by
 * the mutex, records what is out on loan; both directions and the live counts work from it. Start
 * has to succeed before requests can arrive. Stop only gives up the port, and blocks on loan stay
 * allocated until they are returned or the service is destroyed.
 */
#include "sim/MemoryService.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"
#include "framework/ZemTypes.h"
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

CSimMemoryService::CSimMemoryService(CSimMessageRouter& router, uint16_t port) : m_router(router), m_wPort(port) {}

CSimMemoryService::~CSimMemoryService()
{
    // The port goes first, so the router looks up no new request for this object while its blocks
    // are freed.
    Stop();
    for (const auto& [address, bytes] : m_blocks) std::free(reinterpret_cast<void*>(uintptr_t(address)));
}

bool CSimMemoryService::Start()
{
    if (m_bStarted) return true;
    m_bStarted = m_router.RegisterLocalPort(m_wPort, [this](HuxHeader* pMsg) { Handle(pMsg); }, "MemoryService");
    return m_bStarted;
}

void CSimMemoryService::Stop()
{
    if (!m_bStarted) return;
    m_router.UnregisterLocalPort(m_wPort);
    m_bStarted = false;
}

size_t CSimMemoryService::LiveBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

uint64_t CSimMemoryService::LiveBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t sum = 0;
    for (const auto& [address, bytes] : m_blocks) sum += bytes;
    return sum;
}

uint32_t CSimMemoryService::Lend(uint32_t bytes, uint8_t answer[16])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the checks, so refused requests show up in the counters too.
    ++m_nRequests;
    m_cbLastRequest = bytes;
    if (m_nFailure) return m_nFailure;
    if (!bytes) return qv::ZEMERR_INVALIDOFFSET;
    if (bytes > m_cbLimit) return qv::ZEMERR_NOMEMORY;
    // aligned_alloc is given a multiple of 16: 20 bytes become 32, while the map and the answer
    // keep 20. The 64-bit sum cannot wrap for sizes near the 32-bit maximum.
    void* block = std::aligned_alloc(16, (uint64_t(bytes) + 15) & ~uint64_t(15));
    if (!block) return qv::ZEMERR_NOMEMORY;
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    m_blocks[address] = bytes;
    StoreLe64(answer, address);
    StoreLe32(answer + 8, bytes);
    StoreLe32(answer + 12, 0);
    return 0;
}

uint32_t CSimMemoryService::TakeBack(const uint8_t* data, uint32_t length)
{
    if (length != 8) return qv::ZEMERR_INVALIDSIZE;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(LoadLe64(data));
    // Only blocks this service lent are freed, each once.
    if (it == m_blocks.end()) return qv::ZEMERR_INVALIDDATA;
    std::free(reinterpret_cast<void*>(uintptr_t(it->first)));
    m_blocks.erase(it);
    ++m_nReturns;
    return 0;
}

void CSimMemoryService::Handle(const HuxHeader* pMsg)
{
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) return;
    const HuxAddr requester{pMsg->sourceNetId, pMsg->sourcePort};
    const HuxAddr self{pMsg->targetNetId, pMsg->targetPort};
    const uint16_t flags = uint16_t(pMsg->stateFlags | HUX_STATE_RESPONSE);
    // Command errors travel in the header without data; the ZEM errors below travel in the first 4
    // bytes of the body.
    if (!(pMsg->stateFlags & HUX_STATE_ZEMCMD)) {
        m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
        return;
    }
    CBoundedReader in(pMsg + 1, pMsg->cbData);
    uint32_t group = 0, offset = 0, length = 0;
    if ((pMsg->cmdId != ZemCmdRead && pMsg->cmdId != ZemCmdWrite) || !in.Le32(group) || !in.Le32(offset) ||
        !in.Le32(length)) {
        m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, nullptr, 0, qv::HUXERR_UNKNOWNCMD);
        return;
    }
    if (pMsg->cmdId == ZemCmdRead) {
        uint8_t answer[16] = {};
        // A read must offer room for the full 16 bytes, even if SetAnswerLength makes the real
        // answer shorter.
        uint32_t r = group != kSimMemoryGroup ? qv::ZEMERR_INVALIDGRP : length < 16 ? qv::ZEMERR_INVALIDSIZE : 0;
        if (!r) r = Lend(offset, answer);
        // An error carries no data. A shortened answer, say 8 bytes with just the address, still
        // leaves the block lent.
        const uint32_t n = r ? 0 : std::min<uint32_t>(m_cbAnswer, sizeof answer);
        std::vector<uint8_t> body(kZemReadResHeadSize + n);
        StoreLe32(body.data(), r);
        StoreLe32(body.data() + 4, n);
        std::memcpy(body.data() + kZemReadResHeadSize, answer, n);
        m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, body.data(), uint32_t(body.size()));
        return;
    }
    const uint8_t* data = in.Take(length);
    // A wrong group is reported ahead of missing data, and TakeBack runs only when both are in
    // order.
    uint32_t r = group != kSimMemoryGroup ? qv::ZEMERR_INVALIDGRP : !data ? qv::ZEMERR_INVALIDSIZE : 0;
    if (!r) r = TakeBack(data, length);
    uint8_t body[kZemResultResSize];
    StoreLe32(body, r);
    m_router.Send(requester, self, pMsg->cmdId, flags, pMsg->invokeId, body, sizeof body);
}

}  // namespace sim
