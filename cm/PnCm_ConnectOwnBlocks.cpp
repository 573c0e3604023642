// The own blocks 0x06E0, 0x06E2 and 0x06E3 of the own connect variant (0x06E4 is checked with the AR
// blocks). The variant itself is always refused; the checks decide which status the refusal carries.
#include <cstring>
#include "cm/PnCm.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"

namespace {

// field is the number of the check that failed, or 0 when none did.
void SetOwnError(PnioStatus* s, uint8_t code1, uint8_t field)
{
    PnioSetStatus(s, kPnioErrConnect, kPnioDecodeOwnBlocks, code1, field);
}

}  // namespace

// The checks form one chain, so field names the first rule broken. Only a null block leaves the
// status untouched.
void CPnCm::CheckBlock06E0(uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (!block) return;
    uint8_t field = 0;
    // length leaves out the four bytes of type and length, so the block spans length + 4 bytes.
    const uint8_t kind = length + 4 > 8 ? block[8] : 0;
    // Has to come first: a kind 1 block of length 12 spans 16 bytes, which covers the reads at 10
    // and 12 below.
    if (length + 4 < 10 || (kind == 1 && length < 12) || (kind == 3 && length != 8))
        field = 1;
    else if (block[4] != 2)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    else if (block[6] != 1)
        field = 4;
    else if (kind != 1 && kind != 3)
        field = 5;
    else if (kind == 1 && block[12] != 1 && block[12] != 13)
        field = 6;
    else if (kind == 1 && block[12] == 1 && LoadBe16(block + 10) != 5)
        field = 7;
    // A block that passes is refused all the same: the variant is not served.
    SetOwnError(pStatus, kPnioCode1Own06E0, field);
}

// Checks the block by itself, then stores its five pairs or compares them, depending on operation.
// An error already in the status is kept.
void CPnCm::CheckOptionBlock(uint8_t arIndex, uint32_t length, const uint8_t* block, PnioStatus* pStatus,
                             uint16_t operation)
{
    if (PnioStatusIsError(*pStatus) || !block) return;
    uint8_t field = 0;
    if (length != 16)
        field = 1;
    else if (block[4] != 1)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    else if (LoadBe16(block + 6) != 0)
        field = 4;
    for (uint32_t pair = 0; !field && pair < 5; ++pair) {
        const uint8_t first = block[8 + 2 * pair];
        const uint8_t second = block[9 + 2 * pair];
        // With a zero second byte the pair passes whatever its first byte holds.
        if (!second) continue;
        bool ok;
        if (pair < 3)
            ok = second <= 2 && first <= 2;
        else if (pair == 3)
            ok = second == 3 && first == 0;
        else
            ok = second == 4 && first <= 1;
        // Pair index 3 gives field 8; the nonzero field also ends the loop.
        if (!ok) field = uint8_t(5 + pair);
    }
    if (field) {
        SetOwnError(pStatus, kPnioCode1OwnOption, field);
        return;
    }
    if (!m_pStation) return;
    if (operation == 10) {
        std::memcpy(m_pStation->m_abCmOptionPairs, block + 8, 10);
        m_pStation->m_bCmOptionPairsStored = 1;
        return;
    }
    if (operation != 0 || !m_pArs || arIndex >= m_nArCount || !(m_pArs[arIndex].m_dwFlags & kArFlagOwnConnect)) return;
    // Pairs 1, 2, 3, 5 and 4 in that order against what the variant stored.
    static const uint8_t kOrder[5] = {0, 1, 2, 4, 3};
    for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t pair = kOrder[k];
        if (std::memcmp(block + 8 + 2 * pair, m_pStation->m_abCmOptionPairs + 2 * pair, 2) != 0) {
            // The field counts the place in the compare order, not the pair index: a difference in
            // index 4, compared fourth, gives 8, and one in index 3 gives 9.
            PnioSetBlockError(pStatus, kPnioCode1IocrBlock, uint8_t(5 + k));
            return;
        }
    }
}

// Unlike block 0x06E0, a block that passes leaves the status as it was.
void CPnCm::CheckBlock06E3(uint32_t length, const uint8_t* block, PnioStatus* pStatus)
{
    if (PnioStatusIsError(*pStatus) || !block) return;
    uint8_t field = 0;
    if (length != 8)
        field = 1;
    else if (block[4] != 2)
        field = 2;
    else if (block[5] != 0)
        field = 3;
    else if (block[8] != 0 || block[9] != 0 || LoadBe16(block + 10) != 3)
        field = 5;
    if (field) SetOwnError(pStatus, kPnioCode1Own06E3, field);
}
