// The LED area of the simulated hardware: the address switch's status word at byte 16 (set by the
// host) and the four LED control words at byte 65,040 (written by the component).
#pragma once
#include <array>
#include <cstdint>
#include "sim/DataArea.h"

namespace sim {

class CSimLedArea : public CSimDataArea {
public:
    static constexpr uint32_t kSwitchWord = 16;
    static constexpr uint32_t kLedWords = 65040;
    static constexpr uint32_t kSize = kLedWords + 8;

    explicit CSimLedArea(uint16_t addressSwitch);

    std::array<uint16_t, 4> LedWords();
};

}  // namespace sim
