// Fuzzes orbalix-host's scenario parser: any text either parses or is refused with a message, never
// an assertion, a crash or a deep recursion. Seeds: the two examples and a scenario with start-up
// records, MRP, SNMP and ZEM entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include "tools/host/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::Scenario scenario;
    std::string error;
    const bool ok = host::ParseScenario(std::string(reinterpret_cast<const char*>(data), size), scenario, error);
    if (!ok && error.empty()) __builtin_trap();  // every refusal says why
    return 0;
}
