// The real submodule table of hardware mode as the run-up builds it from the terminal slots.
#pragma once
#include <cstdint>

class CPnCm;
struct SubmoduleEntry;

// Station 0's real submodule table of hardware mode, built anew: the device access point (slot 0,
// subslot 1), the interface (0x8000), one port submodule per port (0x8001 on) and one entry per terminal
// slot (slot j, subslot 1), all with SubmoduleProperties 3; the slot list holds 0 and 1..n. Each place
// takes over the entry the old table held for its slot and subslot; the ports and the station's port
// submodules point at their entries. False without memory (the old table stays).
bool PnRebuildRealTable(CPnCm* cm, uint32_t ports, uint16_t terminalSlots);
