// Words for a station's status word and DCP state, as the component's station access gives them, for
// the status line and the closing lines of orbalix-host run. The words say what the module's bits and
// codes mean; README.md ("What the demo shows") explains each against a sample.
#pragma once
#include <cstdint>
#include <string>
#include "sim/ConfigBuilder.h"

namespace host {

struct StationStatusView {
    sim::Role role;
    bool imageMode;  // the role record's init flag 0x20: a controller's device stations carry a device status
    uint32_t station;
    uint32_t status;
    uint8_t dcpState;
};

// The words, comma-separated, without brackets: "data exchange, provider run", "named and addressed,
// data valid", "no device answered the Identify", "1 present, 0 faulty", ...
std::string StationStatusWords(const StationStatusView& v);

}  // namespace host
