// Fuzzes CPnCm::ReadRecord with a connected AR. Input: a mode byte (see RecordFuzzWorld.h), the
// operation selector, a u16 capacity, then up to 64 bytes of IODReadReq header (the ARUUID is the AR's
// unless the selector asks for the input's own). The record data goes into a buffer of exactly the
// capacity, so a write past it is seen.
#include <vector>
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 4) return 0;
    world.Prepare(data[0]);
    const uint8_t selector = data[1];
    const uint32_t capacity = LoadLe16(data + 2) % 4097;
    std::vector<uint8_t> header(64, 0);
    std::memcpy(header.data(), data + 4, size - 4 < 64 ? size - 4 : 64);
    StoreBe16(header.data(), 0x0009);
    if (!(selector & 0x80)) std::memcpy(header.data() + ((selector & 1) ? 40 : 8), recfuzz::kArUuid, 16);
    std::vector<uint8_t> out(capacity);
    uint32_t cb = 0, sendNow = 1;
    const uint16_t operation = (selector & 1) ? 5 : 2;
    world.cm->ReadRecord(header.data(), nullptr, &cb, &sendNow, operation, selector % 3, out.data(), capacity);
    if (cb > capacity) __builtin_trap();
    return 0;
}
