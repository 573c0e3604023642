/*
 * Keeps the statistics state and lays it out as the 96-byte record of a read; it takes no lock
 * itself.
 */
#include "component/QvPnComponent_Statistics.h"
#include <cstring>
#include "framework/ByteOrder.h"

void CQvPnStatistics::Reset(uint32_t w)
{
    // Option B becomes 1 whatever it was, and only bit 8 lets that stand: 0x101 gives A=1 and B=1,
    // 0 gives both 0.
    m_dwStatOptionB = 1;
    m_dwStatOptionA = 0;
    std::memset(m_adwCountersA, 0, sizeof m_adwCountersA);
    std::memset(m_abHistogramA, 0, sizeof m_abHistogramA);
    m_dwStatOptionC = 1;
    std::memset(m_adwCountersB, 0, sizeof m_adwCountersB);
    std::memset(m_abHistogramB, 0, sizeof m_abHistogramB);
    std::memset(m_abBlock1, 0, sizeof m_abBlock1);
    std::memset(m_abBlock2, 0, sizeof m_abBlock2);
    if (w & 0x1) m_dwStatOptionA = 1;
    if (!(w & 0x100)) m_dwStatOptionB = 0;
}

void CQvPnStatistics::WriteRecord(uint8_t* pOut) const
{
    for (uint32_t i = 0; i < 4; ++i) StoreLe32(pOut + 4 * i, m_adwCountersA[i]);
    for (uint32_t i = 0; i < 4; ++i) StoreLe32(pOut + 16 + 4 * i, m_adwCountersB[i]);
    // Only the first 32 bytes of each block go out, at 32 to 63 and 64 to 95.
    std::memcpy(pOut + 32, m_abBlock1, 32);
    std::memcpy(pOut + 64, m_abBlock2, 32);
}
