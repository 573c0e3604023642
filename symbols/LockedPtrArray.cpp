/*
 * Keeps a growable array of pointers in which slots read as null until they are set. Growing fills
 * a new block before the lock is taken, then switches block, count and capacity together and frees
 * the old block last. Init has to run before other calls, and after Destroy the lock is gone until
 * Init runs again. The array frees its own block but not what the pointers lead to.
 */
#include "symbols/LockedPtrArray.h"
#include <cstring>
#include "framework/SpinLock.h"
#include "symbols/ContainerGrowth.h"

void CLockedPtrArray::Init()
{
    SpinLockInit(&m_Lock);
    m_pData = nullptr;
    m_nCount = m_nCapacity = m_nGrowthStep = 0;
}

void CLockedPtrArray::Destroy()
{
    QvMemFree(m_pData, this, __LINE__);
    m_pData = nullptr;
    m_nCount = m_nCapacity = 0;
    SpinLockDelete(&m_Lock);
}

bool CLockedPtrArray::Resize(int32_t n, int32_t growthStep)
{
    if (growthStep != -1) m_nGrowthStep = growthStep;
    if (n < 0) return false;
    if (n == 0) {
        void** old = SwitchStorage<void*>(&m_Lock, m_pData, m_nCount, m_nCapacity, nullptr, 0, 0);
        QvMemFree(old, this, __LINE__);
        return true;
    }
    if (!m_pData) {
        auto* p = static_cast<void**>(QvMemAllocate(size_t(n) * sizeof(void*), this, __LINE__));
        if (!p) return false;
        std::memset(p, 0, size_t(n) * sizeof(void*));
        SwitchStorage(&m_Lock, m_pData, m_nCount, m_nCapacity, p, n, n);
        return true;
    }
    if (n <= m_nCapacity) {
        // Shrinking leaves old pointers behind the count, so slots that come back into use are
        // cleared here.
        if (n > m_nCount) std::memset(m_pData + m_nCount, 0, size_t(n - m_nCount) * sizeof(void*));
        m_nCount = n;
        return true;
    }
    const int32_t cap = GrownCapacity(n, m_nCount, m_nCapacity, m_nGrowthStep);
    auto* p = static_cast<void**>(QvMemAllocate(size_t(cap) * sizeof(void*), this, __LINE__));
    if (!p) return false;
    std::memcpy(p, m_pData, size_t(m_nCount) * sizeof(void*));
    std::memset(p + m_nCount, 0, size_t(cap - m_nCount) * sizeof(void*));
    void** old = SwitchStorage(&m_Lock, m_pData, m_nCount, m_nCapacity, p, n, cap);
    QvMemFree(old, this, __LINE__);
    return true;
}

bool CLockedPtrArray::PutGrow(int32_t index, void* p)
{
    // INT32_MAX is refused because index + 1 would overflow.
    if (index < 0 || index == INT32_MAX) return false;
    if (index >= m_nCount && !Resize(index + 1)) return false;
    CSpinLockGuard g(&m_Lock);
    m_pData[index] = p;
    return true;
}

bool CLockedPtrArray::Put(int32_t index, void* p)
{
    CSpinLockGuard g(&m_Lock);
    if (index < 0 || index >= m_nCount) return false;
    m_pData[index] = p;
    return true;
}

void* CLockedPtrArray::Get(int32_t index) const
{
    return index >= 0 && index < m_nCount ? m_pData[index] : nullptr;
}

void CLockedPtrArray::RemoveRange(int32_t index, int32_t n)
{
    if (index < 0 || n <= 0 || index >= m_nCount) return;
    // Subtracting avoids the overflow that index + n could have: with 5 entries, index 3 and n 10,
    // n becomes 2.
    if (n > m_nCount - index) n = m_nCount - index;
    std::memmove(m_pData + index, m_pData + index + n, size_t(m_nCount - index - n) * sizeof(void*));
    m_nCount -= n;
}
