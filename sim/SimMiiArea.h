// The MII area of the simulated hardware: an area whose u32 at byte 4 gives the offset of the MII
// management record, answered once per period from the PHY registers of the adapter the record's PHY
// address names (the component uses the port index). An access may stay busy for a number of periods
// or for ever, and its answer may name a wrong register.
#pragma once
#include <cstdint>
#include <vector>
#include "sim/DataArea.h"

namespace sim {

class CSimAdapter;

struct SimMiiOptions {
    uint32_t areaSize = 64;
    uint32_t recordOffset = 32;  // the record's place, written into the area's offset word
    uint32_t busyPeriods = 0;    // periods an access stays busy before it is answered
    bool stuck = false;          // busy for ever
    bool wrongRegister = false;  // the answer names the next register
};

class CSimMiiArea : public CSimDataArea {
public:
    CSimMiiArea(const SimMiiOptions& options, std::vector<CSimAdapter*> ports);

    // One period of the hardware: an access the component started is counted down and answered.
    void Step();
    void SetOptions(const SimMiiOptions& options) { m_options = options; }
    uint64_t Answered() const { return m_answered; }

private:
    SimMiiOptions m_options;
    std::vector<CSimAdapter*> m_ports;
    uint32_t m_waited = 0;
    uint64_t m_answered = 0;
};

}  // namespace sim
