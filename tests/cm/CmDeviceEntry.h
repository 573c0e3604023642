// The device entry a CM object is built from in the CM tests and the CM fuzzer: three real submodules
// (the access point, an input of 4 bytes in slot 1, an output of 2 bytes in slot 2) and free AR slots.
#pragma once
#include <cstdint>
#include <vector>
#include "framework/ByteOrder.h"

namespace cmtest {

inline std::vector<uint8_t> DeviceEntry(uint16_t ars)
{
    struct Real {
        uint16_t slot, subslot;
        uint32_t module, submodule, in, out;
    } reals[] = {{0, 1, 0x10, 0x11, 0, 0}, {1, 1, 0x20, 0x21, 4, 0}, {2, 1, 0x30, 0x31, 0, 2}};
    std::vector<uint8_t> b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[6], 3);
    StoreLe16(&b[10], ars);
    StoreLe16(&b[12], 4);
    b.resize(b.size() + 16u * ars, 0);
    for (const Real& r : reals) {
        std::vector<uint8_t> e(76, 0);
        StoreLe32(&e[4], r.module);
        StoreLe32(&e[8], r.submodule);
        StoreLe32(&e[12], r.in);
        StoreLe32(&e[16], r.out);
        StoreLe16(&e[26], r.slot);
        StoreLe16(&e[30], r.subslot);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

}  // namespace cmtest
