// Statistics of the component (ZEM index group 0xFA80): eight counters, two statistics blocks, two
// histogram tables and the option words. The module keeps and resets them; nothing counts into them yet.
#pragma once
#include <cstdint>

class CQvPnStatistics {
public:
    static constexpr uint32_t kRecordSize = 96;
    static constexpr uint32_t kBlockSize = 8224;
    static constexpr uint32_t kHistogramSize = 1024;

    CQvPnStatistics() = default;

    // Reset by the written word: bit 0 sets option A, bit 8 keeps option B.
    void Reset(uint32_t w);
    // The 96-byte record of a read.
    void WriteRecord(uint8_t* pOut96) const;

    uint32_t OptionA() const { return m_dwStatOptionA; }
    uint32_t OptionB() const { return m_dwStatOptionB; }
    uint32_t OptionC() const { return m_dwStatOptionC; }

private:
    uint32_t m_adwCountersA[4] = {};
    uint8_t m_abHistogramA[kHistogramSize] = {};
    uint32_t m_adwCountersB[4] = {};
    uint8_t m_abHistogramB[kHistogramSize] = {};
    uint8_t m_abBlock1[kBlockSize] = {};
    uint8_t m_abBlock2[kBlockSize] = {};
    uint32_t m_dwStatOptionA = 0;
    uint32_t m_dwStatOptionB = 0;
    uint32_t m_dwStatOptionC = 1;
};
