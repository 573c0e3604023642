// SetValueFromJson on arbitrary text for each type of the JSON fixture. The value sits between guard
// bytes that must stay as they were; a refused import leaves the value's bytes unchanged. Input: a
// byte choosing the type, then the JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "fuzz/JsonFuzzServer.h"

namespace {

const char* const kTypes[] = {"INT",    "BIT",       "DINT",   "DT",
                              "E_Level", "LREAL",     "REAL",   "ST_Pair",
                              "STRING(4)", "ARRAY [0..1,0..2] OF ST_Pair", "ARRAY [0..0] OF INT"};
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    fuzzjson::CPlcServer& server = fuzzjson::Server();
    const char* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    uint32_t typeSize = 0;
    if (server.GetDataTypeSizeByName(type, nullptr, &typeSize) != 0) std::abort();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Value bytes of a pattern, so that a refused import can be seen to leave them.
    std::vector<uint8_t> area(kGuard + typeSize + kGuard, kGuardByte);
    for (uint32_t i = 0; i < typeSize; ++i) area[kGuard + i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> before = area;
    const QvResult r = server.SetValueFromJson(text.c_str(), type, typeSize, area.data() + kGuard);
    for (size_t i = 0; i < kGuard; ++i)
        if (area[i] != kGuardByte || area[kGuard + typeSize + i] != kGuardByte) std::abort();
    if (r != 0 && area != before) std::abort();
    if (server.locks) std::abort();
    return 0;
}
