// Array of pointers whose storage is switched under a spin lock; readers take no lock.
#pragma once
#include <cstdint>
#include "platform/QvOsSys.h"

class CLockedPtrArray {
public:
    void Init();
    void Destroy();

    // False (array unchanged) when storage cannot be allocated. A step of -1 keeps the stored one.
    bool Resize(int32_t count, int32_t growthStep = -1);
    bool PutGrow(int32_t index, void* p);
    bool Put(int32_t index, void* p);
    void* Get(int32_t index) const;
    int32_t GetCount() const { return m_nCount; }
    int32_t GetCapacity() const { return m_nCapacity; }
    void RemoveRange(int32_t index, int32_t n);

private:
    void** m_pData = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nCapacity = 0;
    int32_t m_nGrowthStep = 0;
    OsSpinLock m_Lock{};
};
