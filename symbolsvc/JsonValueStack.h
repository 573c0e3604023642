// The entries of a JSON value binding: N inside the object, grown to three times the capacity
// when a push finds them full, and never deeper than the handlers' nesting bound.
#pragma once
#include <cstdint>
#include <cstring>
#include "symbolsvc/JsonMemory.h"
#include "symbolsvc/JsonValueStackEntry.h"
#include "symbolsvc/JsonValueTypes.h"

template <uint32_t N>
class CJsonValueStack {
public:
    CJsonValueStack() { std::memset(m_inline, 0, sizeof m_inline); }
    ~CJsonValueStack()
    {
        if (m_pEntries != m_inline) jsonmem::Free(m_pEntries);
    }
    CJsonValueStack(const CJsonValueStack&) = delete;
    CJsonValueStack& operator=(const CJsonValueStack&) = delete;

    // Index of the current target.
    uint32_t Index() const { return m_nIndex; }
    JsonValueStackEntry& Current() { return m_pEntries[m_nIndex]; }
    JsonValueStackEntry& At(uint32_t i) { return m_pEntries[i]; }
    // The entry below the current one; only for Index() > 0.
    JsonValueStackEntry& Parent() { return m_pEntries[m_nIndex - 1]; }

    // A new zero entry on top; false past the nesting bound or without memory.
    bool Push()
    {
        if (m_nIndex + 1 > kMaxJsonNesting) return false;
        if (m_nIndex + 1 >= m_nCapacity) {
            const uint32_t capacity = m_nCapacity * 3;
            auto* grown = jsonmem::AllocArray<JsonValueStackEntry>(capacity);
            if (!grown) return false;
            std::memcpy(grown, m_pEntries, sizeof(JsonValueStackEntry) * (m_nIndex + 1));
            std::memset(grown + m_nIndex + 1, 0, sizeof(JsonValueStackEntry) * (capacity - m_nIndex - 1));
            if (m_pEntries != m_inline) jsonmem::Free(m_pEntries);
            m_pEntries = grown;
            m_nCapacity = capacity;
        }
        ++m_nIndex;
        m_pEntries[m_nIndex] = JsonValueStackEntry{};
        return true;
    }
    // Drops the current entry and moves the one below on by its size; false at the bottom.
    bool Pop()
    {
        if (!m_nIndex) return false;
        m_pEntries[m_nIndex] = JsonValueStackEntry{};
        --m_nIndex;
        JsonValueStackEntry& e = m_pEntries[m_nIndex];
        if (e.pPosition && !(e.wBit & kJsonEntryBit)) e.pPosition += e.cbSize;
        return true;
    }

private:
    JsonValueStackEntry m_inline[N];
    JsonValueStackEntry* m_pEntries = m_inline;
    uint32_t m_nCapacity = N;
    uint32_t m_nIndex = 0;
};
