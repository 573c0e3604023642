// Responses to requests the symbol server sends to itself (internal requester net id
// 255.255.0.0.0.0), found by invoke id.
#pragma once
#include <cstdint>
#include "platform/QvOsSys.h"
#include "platform/QvTypes.h"

// Reply buffer of a pending entry: result, length (capacity on entry), then the data.
struct ZemPendingReply {
    uint32_t dwResult;
    uint32_t cbData;
    uint8_t abData[1];
};

struct ZemPendingEntry {
    ZemPendingEntry* pNext;
    uint32_t dwInvokeId;
    ZemPendingReply* pReply;
    uint32_t cbCapacity;
};

class CZemPendingResponseTable {
public:
    static constexpr uint32_t kBuckets = 97;

    CZemPendingResponseTable();
    ~CZemPendingResponseTable();
    CZemPendingResponseTable(const CZemPendingResponseTable&) = delete;
    CZemPendingResponseTable& operator=(const CZemPendingResponseTable&) = delete;

    // The caller owns the entry and keeps it alive until it is removed again.
    void Add(ZemPendingEntry* pEntry);
    bool Remove(ZemPendingEntry* pEntry);

    // Stores an answer: 0x709 unknown invoke id, 0x705 data larger than the reply buffer.
    uint32_t Deliver(uint32_t invokeId, uint32_t result, uint32_t length, const void* pData);
    // Stores a result and a single value word (0 unless the result is 0).
    uint32_t StoreResult(uint32_t invokeId, uint32_t result, uint32_t value);

private:
    ZemPendingEntry* FindLocked(uint32_t invokeId);

    OsSpinLock m_Lock;
    ZemPendingEntry* m_pBuckets[kBuckets];
};
