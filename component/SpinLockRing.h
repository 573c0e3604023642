// Fixed-capacity ring of pointers under one spin lock: the hand-over queue between contexts.
#pragma once
#include <cstdint>
#include "framework/SpinLock.h"

template <class T, int32_t N> struct CSpinLockRing {
    static_assert(N > 0);

    OsSpinLock m_Lock;
    T* m_pCells[N];
    int32_t m_nCapacity;
    int32_t m_nRead;
    int32_t m_nWrite;
    int32_t m_nCount;

    // The owner's set-up and teardown steps (the ring has no constructor of its own).
    void Init()
    {
        SpinLockInit(&m_Lock);
        for (auto& c : m_pCells) c = nullptr;
        m_nCapacity = N;
        m_nRead = m_nWrite = m_nCount = 0;
    }
    void Delete() { SpinLockDelete(&m_Lock); }

    bool Put(T* element)
    {
        CSpinLockGuard guard(&m_Lock);
        if (m_nCount >= m_nCapacity) return false;
        m_pCells[m_nWrite] = element;
        m_nWrite = Next(m_nWrite);
        SetCount(m_nCount + 1);
        return true;
    }

    bool Get(T** out)
    {
        // An empty ring costs no lock (the drains ask every cycle): a Put racing with the look is
        // taken by the next Get.
        if (LooksEmpty()) return false;
        CSpinLockGuard guard(&m_Lock);
        if (m_nCount == 0) return false;
        *out = m_pCells[m_nRead];
        m_pCells[m_nRead] = nullptr;
        m_nRead = Next(m_nRead);
        SetCount(m_nCount - 1);
        return true;
    }

    // Walks the elements without taking them; cursor 0 starts at the read index.
    bool PeekNext(T** out, int32_t* cursor)
    {
        if (LooksEmpty()) return false;
        CSpinLockGuard guard(&m_Lock);
        if (m_nCount == 0) return false;
        if (*cursor == 0) {
            *out = m_pCells[m_nRead];
            *cursor = m_nRead + 1;
            return true;
        }
        int32_t i = *cursor == m_nCapacity ? 0 : *cursor;
        if (i < 0 || i > m_nCapacity) return false;
        bool occupied;
        if (m_nRead < m_nWrite) occupied = m_nRead <= i && i < m_nWrite;
        else if (i == m_nRead) occupied = m_nWrite != m_nRead;
        else occupied = !(m_nWrite <= i && i <= m_nRead);
        if (!occupied) {
            *cursor = i;
            return false;
        }
        *out = m_pCells[i];
        *cursor = i + 1;
        return true;
    }

    // Puts the element unless one already queued is the same: the walk and the put under one hold of
    // the lock, so nothing taken or added in between can hide a duplicate. Answers 1 put, 0 a duplicate
    // is queued, -1 full.
    int32_t PutUnlessQueued(T* element, bool (*same)(const T&, const T&))
    {
        CSpinLockGuard guard(&m_Lock);
        for (int32_t k = 0, i = m_nRead; k < m_nCount; ++k, i = Next(i))
            if (m_pCells[i] && same(*m_pCells[i], *element)) return 0;
        if (m_nCount >= m_nCapacity) return -1;
        m_pCells[m_nWrite] = element;
        m_nWrite = Next(m_nWrite);
        SetCount(m_nCount + 1);
        return 1;
    }

    // Takes the first queued element that is the same (same(queued) true); the others keep their order.
    T* TakeFirst(const T& like, bool (*same)(const T&, const T&))
    {
        CSpinLockGuard guard(&m_Lock);
        for (int32_t k = 0, i = m_nRead; k < m_nCount; ++k, i = Next(i)) {
            if (!m_pCells[i] || !same(*m_pCells[i], like)) continue;
            T* found = m_pCells[i];
            for (int32_t j = i, n = Next(i); n != m_nWrite; j = n, n = Next(n)) m_pCells[j] = m_pCells[n];
            m_nWrite = m_nWrite == 0 ? m_nCapacity - 1 : m_nWrite - 1;
            m_pCells[m_nWrite] = nullptr;
            SetCount(m_nCount - 1);
            return found;
        }
        return nullptr;
    }

    int32_t Count() const { return m_nCount; }
    // The count read without the lock: true may be out of date by a Put that is under way.
    bool LooksEmpty() const { return __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE) == 0; }

private:
    int32_t Next(int32_t i) const { return i + 1 == m_nCapacity ? 0 : i + 1; }
    // Under the lock; LooksEmpty reads it without.
    void SetCount(int32_t n) { __atomic_store_n(&m_nCount, n, __ATOMIC_RELEASE); }
};
