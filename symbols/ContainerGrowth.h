// Growth step and storage switch of the watch server's arrays.
#pragma once
#include <cstdint>
#include "framework/SpinLock.h"

// count / 8, but 4 when that is below 5 and 1024 at most.
inline int32_t AutoGrowthStep(int32_t count)
{
    const int32_t step = count / 8;
    if (step < 5) return 4;
    return step > 1024 ? 1024 : step;
}

// New capacity for n elements: max(n, capacity + step), step 0 meaning automatic.
inline int32_t GrownCapacity(int32_t n, int32_t count, int32_t capacity, int32_t step)
{
    const int64_t grown = int64_t(capacity) + (step > 0 ? step : AutoGrowthStep(count));
    return n > grown ? n : grown > INT32_MAX ? INT32_MAX : int32_t(grown);
}

// New storage goes in under the lock, so a reader sees the old array or the new one whole. The caller
// frees the old storage it gets back, outside the lock.
template <class T>
T* SwitchStorage(OsSpinLock* pLock, T*& data, int32_t& count, int32_t& capacity, T* p, int32_t newCount,
                 int32_t newCapacity)
{
    CSpinLockGuard g(pLock);
    T* old = data;
    data = p;
    count = newCount;
    capacity = newCapacity;
    return old;
}
