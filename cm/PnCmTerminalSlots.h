// The real submodule of a terminal slot as the run-up of hardware mode adds it.
#pragma once
#include <cstdint>

class CPnCm;
struct SubmoduleEntry;

// The real entry of slot and subslot, added (the table and slot list grow by it) when the table has
// none; null without memory.
SubmoduleEntry* PnRealSubmoduleForSlot(CPnCm* cm, uint16_t slot, uint16_t subslot);
