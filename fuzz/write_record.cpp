// Fuzzes CPnCm::WriteRecord with a connected AR. Input: a mode byte (see RecordFuzzWorld.h), a flag
// byte (bit 0 inside a WriteMultiple, bit 1 keep the input's own ARUUID, bit 2 keep its own header
// type, bit 6 an RT class 3 AR), then a 64-byte IODWriteReq header and the record data, which the
// request holds exactly.
#include <vector>
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 2 + 64) return 0;
    world.Prepare(data[0]);
    const uint8_t flags = data[1];
    if (flags & 0x40) world.cm->m_pArs[0].m_wARType = Swap16(kArTypeIocarRtc3);
    std::vector<uint8_t> request(data + 2, data + size);
    if (!(flags & 0x4)) {
        StoreBe16(request.data(), 0x0008);
        StoreBe16(request.data() + 2, 60);
    }
    if (!(flags & 0x2)) std::memcpy(request.data() + 8, recfuzz::kArUuid, 16);
    const uint32_t cbData = uint32_t(request.size() - 64);
    uint32_t sendNow = 1;
    world.cm->WriteRecord(request.data(), nullptr, cbData, flags & 1, &sendNow, (flags >> 3) % 3);
    return 0;
}
