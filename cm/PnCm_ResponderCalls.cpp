// The controller's ModuleDiffBlock parse: a block is accepted only when it is well formed within its
// length.
#include "cm/PnCm.h"
#include "framework/BoundedBuffer.h"
#include "framework/ByteOrder.h"

uint32_t CPnCm::ParseModuleDiffBlock(uint32_t length, const uint8_t* block, ArEntry* pAr)
{
    if (!block || !pAr || length < 4 || block[4] != 1 || block[5] != 0) return 1;
    CBoundedReader r(block + 6, length - 2);
    uint16_t apis = 0;
    if (!r.Be16(apis)) return 1;
    for (uint32_t a = 0; a < apis; ++a) {
        uint32_t api;
        uint16_t modules;
        if (!r.Be32(api) || !r.Be16(modules)) return 1;
        for (uint32_t m = 0; m < modules; ++m) {
            uint16_t slot, state, submodules;
            uint32_t ident;
            if (!r.Be16(slot) || !r.Be32(ident) || !r.Be16(state) || !r.Be16(submodules)) return 1;
            if (!r.Skip(size_t(submodules) * 8)) return 1;
        }
    }
    return r.Remaining() == 0 ? 0 : 1;
}
