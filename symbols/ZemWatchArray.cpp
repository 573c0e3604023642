/*
 * Keeps the watch entries in one block of raw memory. Slots below m_nCount are constructed and
 * those above it are plain bytes. Resize fills a new block completely before SwitchStorage makes
 * it visible under the lock, and frees the old one only afterwards.
 */
#include "symbols/ZemWatchArray.h"
#include <cstring>
#include <new>
#include "framework/SpinLock.h"
#include "symbols/ContainerGrowth.h"

CZemWatchArray::CZemWatchArray() { SpinLockInit(&m_Lock); }

CZemWatchArray::~CZemWatchArray()
{
    // Comes before the lock is deleted, because emptying the array still uses it.
    Resize(0);
    SpinLockDelete(&m_Lock);
}

CZemWatchEntry* CZemWatchArray::Allocate(int32_t n)
{
    const size_t cb = size_t(n) * sizeof(CZemWatchEntry);
    void* p = QvMemAllocate(cb, this, __LINE__);
    if (p) std::memset(p, 0, cb);
    return static_cast<CZemWatchEntry*>(p);
}

bool CZemWatchArray::Resize(int32_t n, int32_t growthStep)
{
    if (growthStep != -1) m_nGrowthStep = growthStep;
    if (n < 0) return false;
    if (n == 0) {
        for (int32_t i = 0; i < m_nCount; ++i) m_pData[i].~CZemWatchEntry();
        CZemWatchEntry* old = SwitchStorage<CZemWatchEntry>(&m_Lock, m_pData, m_nCount, m_nCapacity, nullptr, 0, 0);
        QvMemFree(old, this, __LINE__);
        return true;
    }
    if (!m_pData) {
        CZemWatchEntry* p = Allocate(n);
        if (!p) return false;
        // Zeroed memory is not a free entry: the constructor sets the handle to -1, while 0 would
        // count as in use.
        for (int32_t i = 0; i < n; ++i) new (&p[i]) CZemWatchEntry();
        SwitchStorage(&m_Lock, m_pData, m_nCount, m_nCapacity, p, n, n);
        return true;
    }
    if (n > m_nCapacity) {
        const int32_t cap = GrownCapacity(n, m_nCount, m_nCapacity, m_nGrowthStep);
        CZemWatchEntry* p = Allocate(cap);
        if (!p) p = Allocate(cap);
        if (!p) return false;
        // Entries move by plain byte copies; the old storage is freed without destructors.
        std::memcpy(static_cast<void*>(p), static_cast<const void*>(m_pData),
                    size_t(m_nCount) * sizeof(CZemWatchEntry));
        // Growing from 4 to 6 copies entries 0 to 3 and constructs 4 and 5; further spare slots
        // stay unconstructed.
        for (int32_t i = m_nCount; i < n; ++i) new (&p[i]) CZemWatchEntry();
        CZemWatchEntry* old = SwitchStorage(&m_Lock, m_pData, m_nCount, m_nCapacity, p, n, cap);
        QvMemFree(old, this, __LINE__);
        return true;
    }
    // At most one of the two loops runs: 3 to 5 constructs slots 3 and 4, 5 to 3 destroys them.
    // The capacity stays.
    for (int32_t i = m_nCount; i < n; ++i) new (&m_pData[i]) CZemWatchEntry();
    for (int32_t i = n; i < m_nCount; ++i) m_pData[i].~CZemWatchEntry();
    m_nCount = n;
    return true;
}

void CZemWatchArray::RemoveAt(int32_t i)
{
    if (i < 0 || i >= m_nCount) return;
    // The entry must free its compare copy before the move overwrites the pointer to it.
    m_pData[i].~CZemWatchEntry();
    CSpinLockGuard g(&m_Lock);
    std::memmove(static_cast<void*>(m_pData + i), static_cast<const void*>(m_pData + i + 1),
                 size_t(m_nCount - i - 1) * sizeof(CZemWatchEntry));
    --m_nCount;  // the slot behind keeps a stale byte copy, constructed again before reuse
}
