// Fuzzes the controller's reading of a device's Connect response: the walk over its blocks (AR, IOCR,
// alarm CR answers and the ModuleDiffBlock, bounded by what was received) or one ModuleDiffBlock alone.
// Input: a mode byte (bit 0: ModuleDiffBlock body alone), then the blocks or the block body.
#include "fuzz/RecordFuzzWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static recfuzz::CWorld world;
    if (size < 1 || size > 4096) return 0;
    CPnCm* cm = world.cm;
    ArEntry& ar = cm->m_pArs[0];
    const uint8_t mode = data[0];
    ++data, --size;
    if (mode & 1) {
        // The block header in front of the body: type 0x8104, the length, version 1.0.
        static uint8_t block[6 + 4096];  // the header and the largest body
        StoreBe16(block, 0x8104);
        StoreBe16(block + 2, uint16_t(size + 2));
        block[4] = 1;
        block[5] = 0;
        std::memcpy(block + 6, data, size);
        cm->ParseModuleDiffBlock(uint32_t(size + 2), block, &ar);
    } else {
        cm->CheckConnectResponseBlocks(&ar, data, uint32_t(size));
    }
    if (ar.m_pModuleDiff) world.stack.FreeMessage(ar.m_pModuleDiff);
    ar.m_pModuleDiff = nullptr;
    ar.m_nModuleDiffCount = ar.m_nFaultyCount = 0;
    return 0;
}
