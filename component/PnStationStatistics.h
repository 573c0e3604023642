// The station's own counters in its statistics region: the part that 0xF84E reads and 0xF850 clears.
// The CM counters follow at kCmStatisticsAt.
#pragma once
#include <cstdint>

// Registry writes (persisted parameters) that failed, u32.
constexpr uint32_t kStationStatFailedStores = 4;
