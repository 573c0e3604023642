// PHY register model: values read, writes recorded, speed and duplex resolved from control,
// advertisement and 1000BASE-T control.
#include "sim/SimPhy.h"

namespace sim {

namespace {
constexpr uint16_t kControlAutoneg = 0x1000;
constexpr uint16_t kControlSpeed100 = 0x2000;
constexpr uint16_t kControlSpeed1000 = 0x0040;
constexpr uint16_t kControlFullDuplex = 0x0100;
// Register 1 is built from this constant on each read, so a change to the advertisement in
// register 4 does not show in the abilities.
constexpr uint16_t kStatusAbilities = 0x7809;  // 100/10 full and half, auto-negotiation, extended
constexpr uint16_t kStatusLink = 0x0004;
constexpr uint16_t kStatusAutonegDone = 0x0020;
constexpr uint16_t kResolved = 0x8000;
}  // namespace

CSimPhy::CSimPhy(const SimPhyOptions& options) : m_options(options)
{
    m_regs[0] = kControlAutoneg;
    m_regs[2] = options.identifier2;
    m_regs[3] = options.identifier3;
    m_regs[4] = 0x01E1;
    m_regs[9] = 0x0300;
    m_regs[15] = 0x3000;
}

// With auto-negotiation off, the control register alone decides and partnerMbps is ignored. With
// it on, the tests run from fastest to slowest and the first match wins: after construction
// (register 4 = 0x01E1, register 9 = 0x0300) a partner of 100 fails both gigabit tests and gives
// {100, true}.
std::pair<uint32_t, bool> CSimPhy::Resolved(uint32_t partnerMbps) const
{
    const uint16_t control = m_regs[0];
    if (!(control & kControlAutoneg)) {
        // The 1000 bit is tested first, so it wins when both speed bits are set.
        const uint32_t speed = (control & kControlSpeed1000) ? 1000 : (control & kControlSpeed100) ? 100 : 10;
        return {speed, (control & kControlFullDuplex) != 0};
    }
    // Highest common ability, the partner offering everything up to its speed.
    const uint16_t adv = m_regs[4], gig = m_regs[9];
    if (partnerMbps >= 1000 && (gig & 0x0200)) return {1000, true};
    if (partnerMbps >= 1000 && (gig & 0x0100)) return {1000, false};
    if (partnerMbps >= 100 && (adv & 0x0100)) return {100, true};
    if (partnerMbps >= 100 && (adv & 0x0080)) return {100, false};
    if (adv & 0x0040) return {10, true};
    return {10, false};
}

uint16_t CSimPhy::Read(uint32_t reg, bool linkUp, uint32_t partnerMbps) const
{
    // All ones is what an MDIO read gives when nothing drives the bus.
    if (reg >= 32) return 0xFFFF;
    const bool autoneg = (m_regs[0] & kControlAutoneg) != 0;
    if (reg == 1) {
        uint16_t v = kStatusAbilities;
        if (linkUp) v |= kStatusLink;
        if (linkUp && autoneg) v |= kStatusAutonegDone;
        return v;
    }
    if (reg == 25) {
        if (!linkUp) return 0;
        const auto [speed, full] = Resolved(partnerMbps);
        uint16_t code = speed == 1000 ? 0x0600 : speed == 100 ? 0x0300 : 0x0100;
        // The codes run 10 half 0x0100, 10 full 0x0200, 100 half 0x0300, 100 full 0x0500, 1000
        // half 0x0600, 1000 full 0x0700. Full duplex at 100 steps by two because 0x0400 is
        // skipped.
        if (full) code = uint16_t(code + (speed == 100 ? 0x0200 : 0x0100));
        uint16_t v = uint16_t(kResolved | code);
        if (m_options.register25Bits1010) v |= 0x1010;
        return v;
    }
    return m_regs[reg];
}

bool CSimPhy::Write(uint32_t reg, uint16_t value)
{
    if (reg >= 32) return false;
    m_writes.emplace_back(reg, value);
    m_regs[reg] = value;
    // The answer depends on the register number alone, so writing an unchanged value also returns
    // true.
    return reg == 0 || reg == 4 || reg == 9;
}

}  // namespace sim
