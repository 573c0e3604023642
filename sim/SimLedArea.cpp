/*
 * Stores the switch word once at construction and reads the LED words afresh on each call, both in
 * little-endian order.
 */
#include "sim/SimLedArea.h"
#include "framework/ByteOrder.h"

namespace sim {

CSimLedArea::CSimLedArea(uint16_t addressSwitch) : CSimDataArea({kSize})
{
    StoreLe16(Area(0) + kSwitchWord, addressSwitch);
}

std::array<uint16_t, 4> CSimLedArea::LedWords()
{
    std::array<uint16_t, 4> words{};
    for (size_t i = 0; i < words.size(); ++i) words[i] = LoadLe16(Area(0) + kLedWords + 2 * i);
    return words;
}

}  // namespace sim
