// A watch client's entries, stored by value; storage switches happen under the spin lock. A resize
// moves the entries, so nothing keeps a pointer to one across it.
#pragma once
#include <cstdint>
#include "platform/QvOsSys.h"
#include "symbols/ZemWatchEntry.h"

class CZemWatchArray {
public:
    CZemWatchArray();
    virtual ~CZemWatchArray();
    CZemWatchArray(const CZemWatchArray&) = delete;
    CZemWatchArray& operator=(const CZemWatchArray&) = delete;

    // False (array unchanged) when storage cannot be allocated. A step of -1 keeps the stored one.
    bool Resize(int32_t count, int32_t growthStep = -1);
    int32_t GetCount() const { return m_nCount; }
    int32_t GetCapacity() const { return m_nCapacity; }
    CZemWatchEntry* At(int32_t i) { return i >= 0 && i < m_nCount ? &m_pData[i] : nullptr; }
    // Destroys the entry at the index and moves the following ones down.
    void RemoveAt(int32_t i);

private:
    CZemWatchEntry* Allocate(int32_t n);

    CZemWatchEntry* m_pData = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nCapacity = 0;
    int32_t m_nGrowthStep = 0;
    OsSpinLock m_Lock{};
};
