// The module-wide layout generation, and the IOCR fields the cyclic paths' plans take as given while
// it stands (data length, header length, frame length, header template): their only writers step it,
// so a plan made before a change is not used after it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

extern std::atomic<uint32_t> g_dwPnLayoutGeneration;
inline void PnSubmoduleLayoutChanged()
{
    g_dwPnLayoutGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Read as the value; written only through Set or a copy, both of which step the generation.
template <class T>
class PnLayoutField {
public:
    PnLayoutField() = default;
    PnLayoutField(const PnLayoutField&) = default;
    PnLayoutField& operator=(const PnLayoutField& o)
    {
        Set(o.m_v);
        return *this;
    }
    operator T() const { return m_v; }
    void Set(T v)
    {
        m_v = v;
        PnSubmoduleLayoutChanged();
    }

private:
    T m_v;
};

// The frame header template of a provider IOCR: read as bytes; Write steps the generation and hands
// out the bytes to fill.
class PnFrameHeaderField {
public:
    static constexpr size_t kSize = 20;
    PnFrameHeaderField() = default;
    PnFrameHeaderField(const PnFrameHeaderField&) = default;
    PnFrameHeaderField& operator=(const PnFrameHeaderField& o)
    {
        for (size_t i = 0; i < kSize; ++i) Write()[i] = o.m_ab[i];
        return *this;
    }
    operator const uint8_t*() const { return m_ab; }
    uint8_t* Write()
    {
        PnSubmoduleLayoutChanged();
        return m_ab;
    }

private:
    uint8_t m_ab[kSize];
};
