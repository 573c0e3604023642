// The AR's expected submodules found by API, slot and subslot through a hash index kept beside the
// expected table: sized when the table grows, catching up with the entries appended since, and walked
// linearly where there is none (no memory, or a table it was not made for).
#pragma once
#include <cstdint>

class CPnStack;
struct ArEntry;
struct SubmoduleEntry;

// After the table grew: an index for its capacity (false: none, lookups walk the table).
bool PnIndexExpectedTable(CPnStack* stack, ArEntry* ar);
void PnFreeExpectedIndex(CPnStack* stack, ArEntry* ar);
SubmoduleEntry* PnFindExpected(ArEntry* ar, uint32_t api, uint16_t slot, uint16_t subslot);
