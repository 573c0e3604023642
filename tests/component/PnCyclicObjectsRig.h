// A device in data exchange whose input CR and output CR each carry n one-byte submodules (data and
// IOPS at 2i, the other side's IOCS at 2n + i). The CRs point at the AR's expected submodules while the
// image table holds the real ones, as in a device after Connect.
#pragma once
#include <vector>
#include "tests/component/PnDeviceCrRig.h"

namespace objrig {

class CCyclicObjectsRig : public CDeviceCrRig {
public:
    explicit CCyclicObjectsRig(uint32_t n) : real(n), expected(n), image(2 * n, 0x5A), m_objects(n)
    {
        // Input CR: data+IOPS of each submodule, then the IOCS of each; the output CR alike.
        const uint32_t csdu = 3 * n > kMinCsdu ? 3 * n : kMinCsdu;
        for (uint32_t i = 0; i < n; ++i) {
            SubmoduleEntry& r = real[i];
            r = SubmoduleEntry{};
            r.m_wSlot = uint16_t(1 + i);
            r.m_wSubslot = 1;
            r.m_dwInputLength = r.m_dwOutputLength = 1;
            SubmoduleEntry& e = expected[i];
            e = r;
            e.m_bIops = e.m_bIocs = 0x80;
            e.m_wInputOffset = e.m_wOutputOffset = uint16_t(2 * i);
            e.m_wInputIocsOffset = e.m_wOutputIocsOffset = uint16_t(2 * n + i);
            m_objects[i] = &e;
        }
        if (PnSubmoduleImage* table = Wire(csdu, m_objects.data(), n)) {
            for (uint32_t i = 0; i < n; ++i) {
                PnSubmoduleImage& entry = table[i];
                entry.pEntry = &real[i];
                entry.wSlot = real[i].m_wSlot;
                entry.wSubslot = 1;
                entry.Input = PnImageSpan{image.data() + i, 1, 0};
                entry.Output = PnImageSpan{image.data() + n + i, 1, 0};
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            received[16 + 2 * i] = uint8_t(i);
            received[16 + 2 * i + 1] = 0x80;
            received[16 + 2 * n + i] = 0x80;
        }
    }

    std::vector<SubmoduleEntry> real;
    std::vector<SubmoduleEntry> expected;
    std::vector<uint8_t> image;  // input bytes of each submodule, then output bytes

private:
    std::vector<SubmoduleEntry*> m_objects;
};

}  // namespace objrig
