// IRInfoBlock 0x0109 and SRInfoBlock 0x010A of a connect.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"

namespace {

constexpr uint32_t kArPropBit28 = 0x10000000;
constexpr uint32_t kIrEntrySize = 8;

}  // namespace

// Must run after the IOCR blocks of the same connect, because the entries are matched against the
// references those blocks stored in the AR's CRs.
void CPnCm::CheckIrInfoBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    if (ar->m_dwARProperties & kArPropBit28) {
        PnioSetBlockError(pStatus, kPnioCode1IrInfoBlock, 0);
        return;
    }
    uint8_t field = 0;
    uint16_t count = 0;
    // The entry count stands at offset 26, so it is read only when at least 28 bytes are there.
    if (length + 4 < 28) {
        field = 1;
    } else {
        count = LoadBe16(block + 26);
        // Two entries need a length of 24 + 2 * 8 = 40.
        if (length != 24u + kIrEntrySize * count) field = 1;
    }
    if (!field) {
        if (block[4] != 1)
            field = 2;
        else if (block[5] != 0)
            field = 3;
        else if (PnIsNilUuid(block + 8))
            field = 5;
        else if (count != 0 && count != 2)
            field = 7;
    }
    // Each entry starts with an IOCR reference, compared in wire order as the CR keeps it. It must
    // name the AR's first input or first output CR.
    for (uint32_t i = 0; !field && i < count; ++i) {
        uint16_t ref;
        std::memcpy(&ref, block + 28 + i * kIrEntrySize, 2);
        const bool input = ar->m_pInputCrs && ar->m_pInputCrs->m_wIocrReference == ref;
        const bool output = ar->m_pOutputCrs && ar->m_pOutputCrs->m_wIocrReference == ref;
        if (!input && !output) field = 8;
    }
    if (field) {
        PnioSetBlockError(pStatus, kPnioCode1IrInfoBlock, field);
        return;
    }
    ar->m_dwFlags |= kArFlagIrInfo;
    if (!m_pStack) return;
    // The list of an earlier block is given back first, and pointer and count are cleared
    // together, so a block without entries leaves no old list behind.
    if (ar->m_pIrIocrs) m_pStack->FreeMessage(ar->m_pIrIocrs);
    ar->m_pIrIocrs = nullptr;
    ar->m_nIrIocrCount = 0;
    if (!count) return;
    ar->m_pIrIocrs = static_cast<uint8_t*>(m_pStack->AllocMessage(count * kIrEntrySize));
    if (!ar->m_pIrIocrs) return;
    std::memcpy(ar->m_pIrIocrs, block + 28, count * kIrEntrySize);
    // Set only once the copy exists, so a null list goes with a count of 0.
    ar->m_nIrIocrCount = count;
}

void CPnCm::CheckSrInfoBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block || !m_pArs || arIndex >= m_nArCount) return;
    ArEntry* ar = &m_pArs[arIndex];
    uint8_t field = 0;
    if (length != 8)
        field = 1;
    else if (block[4] != 1)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    if (!field) {
        // The values are stored before they are tested; the failure branch below sets both back to
        // zero, so a rejected block leaves no redundancy settings in the AR.
        ar->m_wSrDataHoldFactor = LoadBe16(block + 6);
        ar->m_wSrProperties = uint16_t(LoadBe32(block + 8));
        // The hold factor must be at least 100, and of the stored property bits only bits 0 and 2
        // may be set.
        if (ar->m_wSrDataHoldFactor < 100)
            field = 4;
        else if (ar->m_wSrProperties & ~0x5u)
            field = 5;
    }
    if (field) {
        ar->m_wSrDataHoldFactor = 0;
        ar->m_wSrProperties = 0;
        PnioSetBlockError(pStatus, kPnioCode1SrInfoBlock, field);
    }
}
