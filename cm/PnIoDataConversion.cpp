/*
 * Reverses the bytes of listed elements in place, and picks the submodule whose list describes
 * them, preferring the object's own over the station's real one.
 */
#include "cm/PnIoDataConversion.h"
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

void PnSwapByConversionList(uint8_t* data, uint32_t cb, const uint8_t* list, uint32_t entries)
{
    for (uint32_t k = 0; data && list && k < entries; ++k) {
        const uint8_t* entry = list + 4 * k;
        const uint32_t at = LoadLe16(entry), type = LoadLe16(entry + 2);
        const uint32_t width = type == 1 || type == 2 ? 2 : type == 3 || type == 4 ? 4 : type == 5 || type == 6 ? 8 : 0;
        // With cb 8, a type 3 entry at offset 6 would end at 10, so it is skipped and later
        // entries still run.
        if (width == 0 || uint64_t(at) + width > cb) continue;
        // Type 3 at offset 4 exchanges bytes 4 and 7, then 5 and 6.
        for (uint32_t a = at, b = at + width - 1; a < b; ++a, --b) {
            const uint8_t t = data[a];
            data[a] = data[b];
            data[b] = t;
        }
    }
}

const SubmoduleEntry* PnConversionSource(const CPnStation* pStation, const SubmoduleEntry& object)
{
    if (object.m_pSwapList && object.m_nSwapEntries) return &object;
    const CPnCm* cm = pStation && pStation->m_ppCm && pStation->m_nCm ? pStation->m_ppCm[0] : nullptr;
    for (uint32_t n = 0; cm && cm->m_pSubmodules && n < cm->m_nSubmoduleCount; ++n) {
        const SubmoduleEntry& real = cm->m_pSubmodules[n];
        // The first slot and subslot match ends the search, even when it has no list.
        if (real.m_wSlot == object.m_wSlot && real.m_wSubslot == object.m_wSubslot)
            return real.m_pSwapList && real.m_nSwapEntries ? &real : nullptr;
    }
    return nullptr;
}
