// The PHY register writes that set a port's speed: register and value pairs in the order they are
// written through the MII record.
#pragma once
#include <cstdint>

struct PnPhyWrite {
    uint8_t reg;
    uint16_t value;
};

constexpr uint32_t kPnPhyWriteCapacity = 32;

struct PnPhyWriteList {
    PnPhyWrite a[kPnPhyWriteCapacity];
    uint32_t count = 0;
    void Add(uint8_t reg, uint16_t value)
    {
        if (count < kPnPhyWriteCapacity) a[count++] = {reg, value};
    }
};

struct PnPhyWriteInput {
    uint32_t speedCode;  // 9, 10, 99, 100, 999, 1000; anything else auto-negotiation
    bool deviceRole;
    bool supportedPhy;      // port flag 0x200: the vendor registers are programmed too
    bool skipControlWrite;  // port flag 0x800: no control-register write this once
    bool noGigabit;         // a hardware type that advertises no 1000BASE-T abilities
    bool ledWrite;          // mode flag 0x20000000 with ports: the LED register write at the end
};

// Fills the list for one port.
void PnPreparePhyWrites(const PnPhyWriteInput& in, PnPhyWriteList& out);
