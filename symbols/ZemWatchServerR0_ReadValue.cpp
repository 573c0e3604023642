// ReadValue: a value by index group and offset into the caller's buffer. Values by handle are read
// here with ReadValue's own answers (a symbol without an address falls back to its own group, a
// property without a getter is refused as an access), not by a read by handle to the server itself.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/CopyBitField.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// bits bits from bit bitOffset of the byte at addr, into whole bytes of the buffer.
uint32_t ReadBits(CZemWatchServerR0& server, const uint8_t* addr, uint32_t bits, uint32_t bitOffset, uint32_t* pSize,
                  uint8_t* buffer)
{
    const uint64_t n = (uint64_t(bits) + 7) / 8;
    if (*pSize < n) return qv::ZEMERR_INVALIDSIZE;
    if (bits == 1) {
        buffer[0] = (*addr >> bitOffset) & 1;
        *pSize = 1;
        return 0;
    }
    std::memset(buffer, 0, size_t(n));
    server.LockPlcMemory();
    CopyBitField(bits, buffer, addr, 0, bitOffset);
    server.UnlockPlcMemory();
    *pSize = uint32_t(n);
    return 0;
}

}  // namespace

uint32_t CZemWatchServerR0::ReadValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer)
{
    if (indexGroup == ZemIgSymbolVersion) {
        if (*pSize < 1) return qv::ZEMERR_INVALIDSIZE;
        *static_cast<uint8_t*>(buffer) = m_nSymbolVersion;
        *pSize = 1;
        return 0;
    }
    if (indexGroup == 0xF019) return qv::ZEMERR_INCOMPATIBLE;
    if (indexGroup != ZemIgValueByHandle) return qv::ZEMERR_INVALIDGRP;
    if (!HasSymbolData()) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!VersionMatches(indexOffset)) return qv::ZEMERR_SYMBOLVERSION;
    auto* out = static_cast<uint8_t*>(buffer);
    return indexOffset & kZemHandleDynamic ? ReadDynamicValue(indexOffset, pSize, out)
                                           : ReadStaticValue(indexOffset, pSize, out);
}

uint32_t CZemWatchServerR0::ReadStaticValue(uint32_t handle, uint32_t* pSize, uint8_t* buffer)
{
    ZemSymbolRef* ref = GetCurrentSymbolEntry(handle);
    if (!ref) return qv::ZEMERR_INVALIDOFFSET;
    if (!ref->pEntry) return qv::ZEMERR_SYMBOLNOTFOUND;
    const uint8_t* s = ref->pEntry;
    const bool bits = SymFlags(s) & kSymFlagBitAddress;
    uint32_t want = *pSize;
    const uint8_t* addr = SymbolAddress(ref, &want, 0);
    if (!addr) {
        // A symbol in the handle group would name a handle again.
        if (SymGroup(s) == ZemIgValueByHandle) return qv::ZEMERR_INVALIDDATA;
        return ReadValue(SymGroup(s), SymOffset(s), pSize, buffer);
    }
    if (bits) {
        // Bits are read only where the hook gave all of their bytes.
        if (want < SymbolExtent(s)) return qv::ZEMERR_INVALIDSIZE;
        return ReadBits(*this, addr, SymSize(s), SymOffset(s) % 8, pSize, buffer);
    }
    uint32_t n = SymSize(s) < *pSize ? SymSize(s) : *pSize;
    if (want < n) n = want;
    CopyByLockRules(buffer, addr, n);
    *pSize = n;
    return 0;
}

uint32_t CZemWatchServerR0::ReadDynamicValue(uint32_t handle, uint32_t* pSize, uint8_t* buffer)
{
    const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!e->pSym) return qv::ZEMERR_SYMBOLNOTACTIVE;
    // Notification methods are called by the watches themselves.
    if (e->flags & kDynFlagNotifyMethods) return qv::ZEMERR_UNKNOWNCODE;
    // Bits, copy tables and values with variants are read over their whole extent: the hook is asked for
    // all of it, and a shorter reach is a short value. Behind a pointer the hook gives no reach.
    const bool chainless = !e->pDeRef && !(e->flags & kDynFlagMethod);
    const bool whole = e->flags & (kDynFlagBit | kDynFlagCopyTable | kDynFlagSerialised);
    uint8_t* addr = nullptr;
    uint32_t reach = whole ? UINT32_MAX : *pSize, valueSize = 0;
    if (const uint32_t r = ResolveDynSymbol(&e, &addr, &reach, &valueSize, 0)) return r;
    if (!chainless) reach = UINT32_MAX;
    if (addr && whole && !(e->flags & kDynFlagMethod) && reach < EntryExtent(e)) return qv::ZEMERR_INVALIDSIZE;
    if (!addr) {
        if (e->iGroup == ZemIgValueByHandle) return qv::ZEMERR_INVALIDDATA;
        if (e->iGroup == kGroupHoldsHandle) return ReadHeldValue(e, pSize, buffer);
        return ReadValue(e->iGroup, e->iOffs + e->pidOffs, pSize, buffer);
    }
    if (e->flags & kDynFlagMethod) {
        uint32_t used = 0;
        const uint32_t r = ReadAccessor(e, addr, *pSize, buffer, &used, qv::ZEMERR_INVALIDACCESS);
        if (!r) *pSize = used;
        return r;
    }
    if (e->flags & kDynFlagBit) return ReadBits(*this, addr, valueSize, e->iOffs % 8, pSize, buffer);
    if (e->flags & kDynFlagCopyTable) {
        if (*pSize < e->size) return qv::ZEMERR_INVALIDSIZE;
        // The table's flat offsets are checked against the type's size: the buffer must hold it.
        if (!e->pDType || TypeSize(e->pDType) > e->size) return qv::ZEMERR_INVALIDDATA;
        std::memset(buffer, 0, e->size);
        LockPlcMemory();
        const bool ok = CopyByCopyTable(e->pDType, buffer, addr, e->cbDerefSize, 1, 0);
        UnlockPlcMemory();
        if (!ok) return qv::ZEMERR_INVALIDDATA;
        *pSize = e->size;
        return 0;
    }
    if (e->flags & kDynFlagSerialised) {
        uint64_t s = 0;
        if (SaveValueWithVariantsIn(m_pSymData, e->pDType, addr, &s, nullptr)) return qv::ZEMERR_INVALIDDATA;
        if (*pSize < s) return qv::ZEMERR_INVALIDSIZE;
        VariantWriter w{buffer, uint32_t(s)};
        const uint32_t r = SaveValueWithVariantsIn(m_pSymData, e->pDType, addr, nullptr, &w);
        if (!r) *pSize = uint32_t(s);
        return r;
    }
    uint32_t n = valueSize < *pSize ? valueSize : *pSize;
    if (reach < n) n = reach;
    CopyByLockRules(buffer, addr, n);
    *pSize = n;
    return 0;
}

uint32_t CZemWatchServerR0::ReadHeldValue(const ZemDynSymbolArrayEntry* e, uint32_t* pSize, uint8_t* buffer)
{
    if (!e->pSym) return qv::ZEMERR_INCOMPATIBLE;
    const uint32_t h = e->pSym->hHeld;
    if (!h) {
        std::memset(buffer, 0, *pSize);
        return 0;
    }
    if (!VersionMatches(h)) return qv::ZEMERR_SYMBOLVERSION;
    uint32_t group, offset;
    if (h & kZemHandleDynamic) {
        const ZemDynSymbolArrayEntry* held = ZemGetDynSymbolArrayEntry(h);
        if (!held) return qv::ZEMERR_SYMBOLNOTFOUND;
        group = held->iGroup;
        offset = held->iOffs;
    } else {
        const uint8_t* s = GetSymbolEntry(h);
        if (!s) return qv::ZEMERR_SYMBOLNOTFOUND;
        group = SymGroup(s);
        offset = SymOffset(s);
    }
    // A held symbol in the handle group would name a handle again, perhaps this one.
    if (group == ZemIgValueByHandle) return qv::ZEMERR_INVALIDDATA;
    return ReadValue(group, e->iOffs + offset, pSize, buffer);
}
