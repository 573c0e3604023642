#include "symbols/ZemPendingResponseTable.h"
#include <cstring>
#include "framework/SpinLock.h"
#include "platform/ResultCodes.h"

CZemPendingResponseTable::CZemPendingResponseTable()
{
    SpinLockInit(&m_Lock);
    for (auto& b : m_pBuckets) b = nullptr;
}

CZemPendingResponseTable::~CZemPendingResponseTable() { SpinLockDelete(&m_Lock); }

void CZemPendingResponseTable::Add(ZemPendingEntry* pEntry)
{
    CSpinLockGuard guard(&m_Lock);
    ZemPendingEntry*& head = m_pBuckets[pEntry->dwInvokeId % kBuckets];
    pEntry->pNext = head;
    head = pEntry;
}

bool CZemPendingResponseTable::Remove(ZemPendingEntry* pEntry)
{
    CSpinLockGuard guard(&m_Lock);
    for (ZemPendingEntry** pp = &m_pBuckets[pEntry->dwInvokeId % kBuckets]; *pp; pp = &(*pp)->pNext) {
        if (*pp == pEntry) {
            *pp = pEntry->pNext;
            pEntry->pNext = nullptr;
            return true;
        }
    }
    return false;
}

ZemPendingEntry* CZemPendingResponseTable::FindLocked(uint32_t invokeId)
{
    for (ZemPendingEntry* e = m_pBuckets[invokeId % kBuckets]; e; e = e->pNext)
        if (e->dwInvokeId == invokeId) return e;
    return nullptr;
}

uint32_t CZemPendingResponseTable::Deliver(uint32_t invokeId, uint32_t result, uint32_t length, const void* pData)
{
    CSpinLockGuard guard(&m_Lock);
    ZemPendingEntry* e = FindLocked(invokeId);
    if (!e) return qv::ZEMERR_INVALIDCONTEXT;
    if (result != 0) {
        e->pReply->dwResult = result;
        e->pReply->cbData = 0;
        return 0;
    }
    if (length > e->cbCapacity || (length && !pData)) return qv::ZEMERR_INVALIDSIZE;
    e->pReply->dwResult = 0;
    e->pReply->cbData = length;
    if (length) std::memcpy(e->pReply->abData, pData, length);
    return 0;
}

uint32_t CZemPendingResponseTable::StoreResult(uint32_t invokeId, uint32_t result, uint32_t value)
{
    // Stored under the lock: the waiting requester may remove its entry at any moment.
    CSpinLockGuard guard(&m_Lock);
    ZemPendingEntry* e = FindLocked(invokeId);
    if (!e) return qv::ZEMERR_INVALIDCONTEXT;
    e->pReply->dwResult = result;
    e->pReply->cbData = result == 0 ? value : 0;
    return 0;
}
