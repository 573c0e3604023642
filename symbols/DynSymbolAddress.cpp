// Index-group rules of dynamic symbol addresses and their bit forms, and the order of entries by
// which equal paths share one chain.
#include <cstring>
#include <initializer_list>
#include "symbols/ZemSymbolData.h"
#include "symbols/ZemSymbolRecords.h"

namespace {

bool IsByteArea(uint32_t g) { return g == 0x4020 || g == 0x4030 || g == 0x4040 || g == 0xF020 || g == 0xF030; }
// Each bit area is the number of its byte area plus one, which AddBitOffset and ToBitAddress rely
// on when they add 1 to the group.
bool IsBitArea(uint32_t g) { return g == 0x4021 || g == 0x4031 || g == 0x4041 || g == 0xF021 || g == 0xF031; }
// Groups whose last hex digit is 8 to F carry the bit number in the low three bits and leave the
// offset in bytes: 0x402B is bit 3 of a byte in 0x4020.
bool IsBitNumberGroup(uint32_t g)
{
    const uint32_t base = g & ~0xFu;
    return (base == 0x4020 || base == 0x4030 || base == 0x4040 || base == 0xF020 || base == 0xF030) && (g & 0x8);
}
constexpr uint32_t kObjectArea = 0x100000;

template <typename T>
int Cmp(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

} // namespace

// Stores an absolute address, or splits one inside pSym's entry into the entry's start and a
// distance; an address that fits neither becomes group 0xF019, offset 0, and false is returned.
bool ZemDynSymbolArrayEntry::SetAddress(uint32_t group, uint32_t offset)
{
    pidOffs = 0;
    if (group == 0xF014 || group == 0xF016 || group == 0xF01F || IsByteArea(group) || group == 0xF021 ||
        group == 0xF031 || IsBitNumberGroup(group) || (group >= kObjectArea && (offset & 0x80000000u))) {
        iGroup = group;
        iOffs = offset;
        return true;
    }
    // With a symbol at offset 0x100, offset 0x110 is kept as iOffs 0x100 and pidOffs 0x10. The
    // limit 0x3FFFFFFF keeps the top two bits clear, which mark other address forms in the object
    // area.
    if (group >= kObjectArea && offset <= 0x3FFFFFFF && pSym && pSym->pEntry && SymGroup(pSym->pEntry) == group &&
        offset >= SymOffset(pSym->pEntry)) {
        iGroup = group;
        iOffs = SymOffset(pSym->pEntry);
        pidOffs = offset - iOffs;
        return true;
    }
    iGroup = 0xF019;
    iOffs = 0;
    return false;
}

bool IsBitAddress(uint32_t group, uint32_t offset)
{
    if (group == 0xF01A || group == 0xF01B || IsBitArea(group) || IsBitNumberGroup(group)) return true;
    return group >= kObjectArea && offset >= 0xC0000000u;
}

bool AddBitOffset(uint32_t* pGroup, uint32_t* pOffset, uint32_t bit)
{
    const uint32_t g = *pGroup, o = *pOffset;
    if (IsByteArea(g)) {
        // The product is formed in 64 bits to see whether a bit offset still fits. Offset
        // 0x20000000 with bit 11 does not, so group 0x4020 becomes 0x402B and the offset
        // 0x20000001.
        const uint64_t bits = uint64_t(o) * 8 + bit;
        if (bits < (1ull << 32)) {
            *pGroup = g + 1;
            *pOffset = uint32_t(bits);
        } else {
            *pGroup = g + 8 + (bit & 7);
            *pOffset = o + bit / 8;
        }
        return true;
    }
    if (IsBitArea(g)) {
        *pOffset = o + bit;
        return true;
    }
    if (g == 0xF014 || g == 0xF016) {
        *pGroup = g == 0xF014 ? 0xF01A : 0xF01B;
        *pOffset = o * 8 + bit;
        return true;
    }
    if (g >= kObjectArea && (o & 0xC0000000u) == 0xC0000000u) {
        *pOffset = o + bit;
        return true;
    }
    // The byte offset sits in the low 24 bits and bits 24 to 29 are kept: 0x81000010 with bit 3
    // gives 0xC1000083.
    if (g >= kObjectArea && (o & 0xC0000000u) == 0x80000000u) {
        *pOffset = 0xC0000000u + (o & 0x3F000000u) + (o & 0xFFFFFFu) * 8 + bit;
        return true;
    }
    return false;
}

bool ToBitAddress(uint32_t* pGroup, uint32_t* pOffset)
{
    if (IsByteArea(*pGroup)) {
        *pGroup += 1;
        *pOffset *= 8;
        return true;
    }
    // An object address already in bit form is refused here, since AddBitOffset would accept it
    // and report success.
    if (*pGroup >= kObjectArea && (*pOffset & 0xC0000000u) != 0x80000000u) return false;
    return AddBitOffset(pGroup, pOffset, 0);
}

int CompareDynSymbolEntries(const ZemDynSymbolArrayEntry* a, const ZemDynSymbolArrayEntry* b)
{
    if (int c = Cmp(a->iOffs, b->iOffs)) return c;
    if (int c = Cmp(a->size, b->size)) return c;
    if (int c = Cmp(a->iGroup, b->iGroup)) return c;
    if (int c = Cmp(a->pidOffs, b->pidOffs)) return c;
    if (int c = Cmp(a->symNameLength, b->symNameLength)) return c;
    for (uint32_t bit : {kDynFlagMethod, kDynFlagInstancePtr, kDynFlagAdjust, kDynFlagProperty, kDynFlagNotifyMethods})
        if (int c = Cmp(a->flags & bit, b->flags & bit)) return c;
    if (int c = Cmp((a->flags >> 14) & 3, (b->flags >> 14) & 3)) return c;
    if (int c = Cmp(a->pDType, b->pDType)) return c;
    // Once this passes, both entries have an array length or both lack one, so testing a alone
    // below is enough.
    if (int c = Cmp(a->pArrayLength != nullptr, b->pArrayLength != nullptr)) return c;
    if (int c = Cmp(a->pGetMethod, b->pGetMethod)) return c;
    if (a->pArrayLength) {
        if (int c = CompareDynSymbolNodes(a->pArrayLength, b->pArrayLength)) return c;
        if (int c = Cmp(a->cbElement, b->cbElement)) return c;
        return std::memcmp(a->iIndex, b->iIndex, sizeof a->iIndex);
    }
    if (a->flags & kDynFlagMethod) return Cmp(a->pSetMethod, b->pSetMethod);
    if (a->flags & kDynFlagNotifyMethods) return CompareNotificationMethodBlocks(a->pMethodBlock, b->pMethodBlock);
    if (int c = Cmp(a->iIndex[0], b->iIndex[0])) return c;
    if (a->flags & kDynFlagCopyTable) return 0;
    return Cmp(a->iIndex[1] & 0x3FFFFFFFu, b->iIndex[1] & 0x3FFFFFFFu);
}

// Walks both chains in step along pDeRef; if they agree until one ends, the shorter sorts first.
// Both heads must be non-null.
int CompareDynSymbolNodes(const ZemDynSymbolArrayEntry* a, const ZemDynSymbolArrayEntry* b)
{
    for (;;) {
        if (int c = CompareDynSymbolEntries(a, b)) return c;
        a = a->pDeRef;
        b = b->pDeRef;
        if (!a || !b) return Cmp(a != nullptr, b != nullptr);
    }
}
