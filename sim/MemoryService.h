// The runtime's memory service on HUX port 1: lends blocks of process memory by ZEM read of index
// group 4 (index offset = bytes wanted, answer {u64 address, u32 size, 4 bytes}) and takes them back
// by a ZEM write of group 4 carrying the u64 address. It counts the blocks it has lent.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include "platform/HuxTypes.h"

namespace sim {

class CSimMessageRouter;

constexpr uint16_t kSimMemoryServicePort = 1;
constexpr uint32_t kSimMemoryGroup = 4;

class CSimMemoryService {
public:
    explicit CSimMemoryService(CSimMessageRouter& router, uint16_t port = kSimMemoryServicePort);
    // Blocks still lent are freed here: their borrowers must be gone first.
    ~CSimMemoryService();
    CSimMemoryService(const CSimMemoryService&) = delete;
    CSimMemoryService& operator=(const CSimMemoryService&) = delete;

    bool Start();
    void Stop();

    size_t LiveBlocks() const;
    uint64_t LiveBytes() const;
    uint32_t Requests() const { return m_nRequests; }
    uint32_t Returns() const { return m_nReturns; }
    uint32_t LastRequestBytes() const { return m_cbLastRequest; }
    // Largest block lent; larger requests answer 0x70A.
    void SetLimit(uint64_t bytes) { m_cbLimit = bytes; }
    // Answers with this many data bytes instead of 16 (a faulty service), or refuses with an error.
    void SetAnswerLength(uint32_t length) { m_cbAnswer = length; }
    void SetFailure(uint32_t error) { m_nFailure = error; }

private:
    void Handle(const HuxHeader* pMsg);
    uint32_t Lend(uint32_t bytes, uint8_t answer[16]);
    uint32_t TakeBack(const uint8_t* data, uint32_t length);

    CSimMessageRouter& m_router;
    uint16_t m_wPort;
    bool m_bStarted = false;
    mutable std::mutex m_mutex;
    std::map<uint64_t, uint64_t> m_blocks;  // address -> bytes
    uint64_t m_cbLimit = 256ull << 20;
    uint32_t m_cbAnswer = 16;
    uint32_t m_nFailure = 0;
    uint32_t m_nRequests = 0;
    uint32_t m_nReturns = 0;
    uint32_t m_cbLastRequest = 0;
};

}  // namespace sim
