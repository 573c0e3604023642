// Text form of 16-byte ids: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once
#include <cstdio>
#include <string>
#include "platform/QvTypes.h"

namespace sim {

inline std::string GuidText(const QvGuid& g)
{
    // The text is 38 characters, so 40 bytes hold it with its terminator; the first two bytes of
    // d4 form the fourth group.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.d1, g.d2, g.d3, g.d4[0],
                  g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
    return text;
}

} // namespace sim
