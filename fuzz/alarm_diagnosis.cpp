// Fuzzes CPnCm::DecodeAlarmDiagnosis alone: a notification block turned into a diagnosis entry of a
// running AR. Input: a mode byte (see RecordFuzzWorld.h; bit 0 makes the AR run), a flags byte (bit 0
// keeps the entry in the ring, bit 1 marks it sent), then the block from its block type on.
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 2) return 0;
    ArEntry* ar = world.PrepareAr(data[0]);
    if (!ar) return 0;
    const uint8_t flags = data[1];
    world.cm->DecodeAlarmDiagnosis(data + 2, uint32_t(size - 2), ar, flags & 1, (flags >> 1) & 1);
    return 0;
}
