// PHY registers of one simulated adapter port: control (0), status (1), identifier (2/3),
// advertisement (4), 1000BASE-T control (9), extended status (15) and the PHY-specific status (25)
// with the resolved speed and duplex. A write to 0, 4 or 9 resolves speed and duplex again; the
// vendor registers 21, 23, 24 and 28 are only recorded.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

struct SimPhyOptions {
    uint16_t identifier2 = 0x600D;
    uint16_t identifier3 = 0x84A1;
    bool register25Bits1010 = false;  // bits 0x1010 of register 25 set
};

class CSimPhy {
public:
    explicit CSimPhy(const SimPhyOptions& options);

    // Register value as read now, with the link state and the partner's best speed.
    uint16_t Read(uint32_t reg, bool linkUp, uint32_t partnerMbps) const;
    // Records the write; true when speed or duplex was resolved again (Resolved has them).
    bool Write(uint32_t reg, uint16_t value);
    // Speed (Mbit/s) and full duplex as the registers resolve them against a partner of maxMbps.
    std::pair<uint32_t, bool> Resolved(uint32_t partnerMbps) const;
    // Every write in order (register, value).
    const std::vector<std::pair<uint32_t, uint16_t>>& Writes() const { return m_writes; }

private:
    SimPhyOptions m_options;
    uint16_t m_regs[32] = {};
    std::vector<std::pair<uint32_t, uint16_t>> m_writes;
};

}  // namespace sim
