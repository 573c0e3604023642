/*
 * Tracks outstanding requests by invoke id and writes answers straight into the reply record the
 * requester supplied. Add moves an entry from the fixed pool into a hash chain and the used list.
 * Deliver or StoreResult fills the record but leaves the entry in place until Remove returns it to
 * the pool. These steps share one spin lock, so an answer is never half written when Remove
 * returns.
 */
#include "symbols/ZemPendingResponseTable.h"
#include <cstring>
#include "framework/SpinLock.h"
#include "platform/ResultCodes.h"

CZemPendingResponseTable::CZemPendingResponseTable()
{
    std::memset(m_Entries, 0, sizeof m_Entries);
    // Filled from the back, so entry 0 is the first one handed out.
    for (uint32_t i = kEntries; i-- > 0;) {
        m_Entries[i].pFreeNext = m_pFree;
        m_pFree = &m_Entries[i];
    }
    for (auto& b : m_pBuckets) b = nullptr;
    SpinLockInit(&m_Lock);
}

CZemPendingResponseTable::~CZemPendingResponseTable() { SpinLockDelete(&m_Lock); }

CZemPendingResponseTable::Entry* CZemPendingResponseTable::FindLocked(uint32_t invokeId)
{
    for (Entry* e = m_pBuckets[invokeId % kBuckets]; e; e = e->pBucketNext)
        if (e->dwInvokeId == invokeId) return e;
    return nullptr;
}

bool CZemPendingResponseTable::Add(uint32_t invokeId, const ZemPendingPayload& payload)
{
    CSpinLockGuard guard(&m_Lock);
    Entry* e = FindLocked(invokeId);
    if (!e) {
        e = m_pFree;
        if (!e) return false;
        m_pFree = e->pFreeNext;
        e->pFreeNext = nullptr;
        e->dwInvokeId = invokeId;
        Entry*& head = m_pBuckets[invokeId % kBuckets];
        e->pBucketNext = head;
        head = e;
        e->pUsedPrev = nullptr;
        e->pUsedNext = m_pUsed;
        if (m_pUsed) m_pUsed->pUsedPrev = e;
        m_pUsed = e;
        ++m_nUsed;
    }
    e->payload = payload;
    // Deliver overwrites cbData with the answer's length, so the room is kept apart: after a
    // 4-byte answer into a 16-byte area, a second one of 10 bytes still fits.
    e->cbCapacity = payload.pReply ? payload.pReply->cbData : 0;
    return true;
}

bool CZemPendingResponseTable::Remove(uint32_t invokeId)
{
    CSpinLockGuard guard(&m_Lock);
    for (Entry** pp = &m_pBuckets[invokeId % kBuckets]; *pp; pp = &(*pp)->pBucketNext) {
        Entry* e = *pp;
        if (e->dwInvokeId != invokeId) continue;
        *pp = e->pBucketNext;
        // An entry without a predecessor is the head of the used list, so the head has to move on.
        if (e->pUsedPrev)
            e->pUsedPrev->pUsedNext = e->pUsedNext;
        else
            m_pUsed = e->pUsedNext;
        if (e->pUsedNext) e->pUsedNext->pUsedPrev = e->pUsedPrev;
        // Wipes the payload too, so a free entry keeps no pointer to an earlier reply.
        std::memset(static_cast<void*>(e), 0, sizeof *e);
        e->pFreeNext = m_pFree;
        m_pFree = e;
        --m_nUsed;
        return true;
    }
    return false;
}

bool CZemPendingResponseTable::Find(uint32_t invokeId, ZemPendingPayload* pOut)
{
    CSpinLockGuard guard(&m_Lock);
    Entry* e = FindLocked(invokeId);
    if (!e) return false;
    if (pOut) *pOut = e->payload;
    return true;
}

uint32_t CZemPendingResponseTable::Deliver(uint32_t invokeId, uint32_t result, uint32_t length, const void* pData)
{
    // Stored under the lock: the requester may remove its entry at any moment.
    CSpinLockGuard guard(&m_Lock);
    Entry* e = FindLocked(invokeId);
    if (!e || !e->payload.pReply) return qv::ZEMERR_INVALIDCONTEXT;
    ZemPendingReply* r = e->payload.pReply;
    // A failed request still counts as delivered: its code goes into the record and the call
    // returns 0.
    if (result != 0) {
        r->dwResult = result;
        r->cbData = 0;
        return 0;
    }
    // Tested before the record is touched, so a refused answer leaves it unchanged. An empty
    // answer needs no data pointers.
    if (length > e->cbCapacity || (length && (!pData || !r->pData))) return qv::ZEMERR_INVALIDSIZE;
    r->dwResult = 0;
    r->cbData = length;
    if (length) std::memcpy(r->pData, pData, length);
    return 0;
}

uint32_t CZemPendingResponseTable::StoreResult(uint32_t invokeId, uint32_t result, uint32_t value)
{
    CSpinLockGuard guard(&m_Lock);
    Entry* e = FindLocked(invokeId);
    if (!e || !e->payload.pReply) return qv::ZEMERR_INVALIDCONTEXT;
    e->payload.pReply->dwResult = result;
    e->payload.pReply->cbData = result == 0 ? value : 0;
    return 0;
}
