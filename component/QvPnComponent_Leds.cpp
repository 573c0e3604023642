// LED control words and the address switch's status word in the host's hardware areas. Every word is
// used only where it lies inside its mapped area.
#include "component/PnMakerCodes.h"
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"

namespace {
constexpr uint32_t kMiiRecordOffsetWord = 4;
constexpr uint32_t kLedWordsBehindMii = 16;
constexpr uint32_t kLedWordsInLedArea = 65040;
constexpr uint32_t kLedWordsSize = 8;
constexpr uint32_t kSwitchWord = 16;
constexpr uint32_t kInvertedSwitchWord = 18;
constexpr uint16_t kSwitchBits = 0x3FF;

bool Inside(uint32_t cbArea, uint64_t offset, uint32_t width)
{
    return offset + width <= cbArea;
}

// Word index of an LED selector in the control-word block; -1 for a selector without a word.
int LedWordIndex(uint32_t selector)
{
    switch (selector) {
        case 32:
            return 0;
        case 8:
            return 1;
        case 256:
            return 2;
        case 64:
            return 3;
        default:
            return -1;
    }
}
}  // namespace

void CQvPnComponent::SetPortLedControl(uint32_t selector, uint32_t value)
{
    const int index = LedWordIndex(selector);
    if (index < 0) return;
    // Behind the MII record; an MII area without room for them counts as none.
    uint8_t* block = nullptr;
    if (m_pMiiArea && Inside(m_cbMiiArea, kMiiRecordOffsetWord, 4)) {
        const uint64_t offset = uint64_t(LoadLe32(m_pMiiArea + kMiiRecordOffsetWord)) + kLedWordsBehindMii;
        if (Inside(m_cbMiiArea, offset, kLedWordsSize)) block = m_pMiiArea + offset;
    }
    if (!block && m_pLedArea && Inside(m_cbLedArea, kLedWordsInLedArea, kLedWordsSize))
        block = m_pLedArea + kLedWordsInLedArea;
    if (!block) return;
    uint8_t* word = block + 2 * index;
    StoreLe16(word, uint16_t((LoadLe16(word) & ~0x3u) | (value & 0x3)));
}

void CQvPnComponent::GetLedStatusWord(uint16_t* pWord)
{
    if (!m_pLedArea || !pWord) return;
    const uint32_t type = m_Stack.m_dwHardwareId;
    if (type == kPnHardwareNoStatusWord) return;
    if (type == kPnHardwareInvertedSwitchA || type == kPnHardwareInvertedSwitchB) {
        if (!Inside(m_cbLedArea, kInvertedSwitchWord, 2)) return;
        const uint16_t inverted = uint16_t(~LoadLe16(m_pLedArea + kInvertedSwitchWord));
        uint16_t reversed = 0;
        for (uint32_t bit = 0; bit < 10; ++bit)
            if (inverted & (1u << bit)) reversed |= uint16_t(1u << (9 - bit));
        *pWord = reversed;
        return;
    }
    if (!Inside(m_cbLedArea, kSwitchWord, 2)) return;
    *pWord = LoadLe16(m_pLedArea + kSwitchWord) & kSwitchBits;
}
