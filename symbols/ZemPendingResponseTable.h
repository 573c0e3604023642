// Answers to requests the symbol server sends to itself (internal requester net id 255.255.0.0.0.0),
// found by invoke id. A fixed pool of entries: at most kEntries exchanges are outstanding at once.
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"
#include "platform/QvOsSys.h"
#include "platform/QvTypes.h"

// Reply record of a pending exchange: before the request goes out, cbData holds the size of the data
// area; the answer replaces result and length.
struct ZemPendingReply {
    uint32_t dwResult;
    uint32_t cbData;
    uint8_t* pData;
};

struct ZemPendingPayload {
    ZemPendingReply* pReply;
    const HuxAddr* pRequester;  // the real requester, null when not needed
};

class CZemPendingResponseTable {
public:
    static constexpr uint32_t kEntries = 10;
    static constexpr uint32_t kBuckets = 97;

    CZemPendingResponseTable();
    virtual ~CZemPendingResponseTable();
    CZemPendingResponseTable(const CZemPendingResponseTable&) = delete;
    CZemPendingResponseTable& operator=(const CZemPendingResponseTable&) = delete;

    // An entry of the same invoke id takes the new payload; false when all entries are in use.
    bool Add(uint32_t invokeId, const ZemPendingPayload& payload);
    bool Remove(uint32_t invokeId);
    uint32_t GetCount() const { return m_nUsed; }
    // The payload of a pending id (false when unknown).
    bool Find(uint32_t invokeId, ZemPendingPayload* pOut);

    // Stores an answer: 0x709 unknown invoke id, 0x705 data larger than the reply's data area.
    uint32_t Deliver(uint32_t invokeId, uint32_t result, uint32_t length, const void* pData);
    // Stores a result and a single value word in place of the length (0 unless the result is 0).
    uint32_t StoreResult(uint32_t invokeId, uint32_t result, uint32_t value);

private:
    struct Entry {
        Entry* pBucketNext;
        Entry* pFreeNext;
        Entry* pUsedPrev;
        Entry* pUsedNext;
        uint32_t dwInvokeId;
        uint32_t cbCapacity;  // size of the data area when the entry was added
        ZemPendingPayload payload;
    };
    Entry* FindLocked(uint32_t invokeId);

    Entry m_Entries[kEntries];
    Entry* m_pBuckets[kBuckets];
    Entry* m_pFree = nullptr;
    Entry* m_pUsed = nullptr;
    uint32_t m_nUsed = 0;
    OsSpinLock m_Lock;
};
