// Index groups over handles: data pointers (0xF012), symbol entries of handles (0xF024,
// 0xF009), access checks (0xF0A0), held handles (0xF01E) and values by name (0xF004).
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"

// Carries out requests that name a symbol by handle, or in ValueByName by a path that is turned
// into a handle for one request. DataPointerOf, CheckAccessOf and AssignHeldHandle return a code
// and first check that symbol data exists and the handle's version matches; ReadSymbolEntryOf and
// ValueByName see to their own answers. Dynamic entries are counted: a held handle adds a
// reference that lasts until it is replaced or cleared, and ReleaseHandle gives references back.
uint32_t CZemWatchServerR0::DataPointerOf(uint32_t handle, uint32_t length, uint64_t* pAddress)
{
    if (!HasSymbolData()) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!VersionMatches(handle)) return qv::ZEMERR_SYMBOLVERSION;
    void* ptr = nullptr;
    uint32_t want = length;
    if (handle & kZemHandleDynamic) {
        ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
        if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTFOUND;
        // An entry that has lost its symbol still has a handle, but no address to give.
        if (!e->pSym) return qv::ZEMERR_SYMBOLNOTACTIVE;
        if (e->pDeRef) {
            // The end of the chain: each level's pointer read and the next level's offset added; a null
            // pointer on the way answers 0x704.
            const ZemDynSymbolArrayEntry* last = e;
            uint8_t* at = nullptr;
            uint32_t size = 0;
            if (const uint32_t r = ResolveDynSymbol(&last, &at, &want, &size, 0)) return r;
            ptr = at;
        } else {
            ptr = EntryAddress(e, &want, 0);
        }
    } else {
        ZemSymbolRef* ref = GetCurrentSymbolEntry(handle);
        if (!ref) return qv::ZEMERR_INVALIDOFFSET;
        if (!ref->pEntry) return qv::ZEMERR_SYMBOLNOTFOUND;
        ptr = SymbolAddress(ref, &want, 0);
    }
    if (!ptr) return qv::ZEMERR_INVALIDDATA;
    *pAddress = reinterpret_cast<uintptr_t>(ptr);
    return 0;
}

void CZemWatchServerR0::ReadSymbolEntryOf(const HuxAddr& source, uint32_t invokeId, uint32_t handle,
                                          uint32_t length, bool readWrite)
{
    const uint8_t* s = nullptr;
    uint32_t result = 0;
    if (!HasSymbolData())
        result = qv::ZEMERR_SYMBOLNOTFOUND;
    else if (handle & kZemHandleDynamic) {
        // Answered by the builder itself unless it fails.
        if (!(result = BuildDynSymbolEntry(readWrite ? 1 : 0, source, invokeId, length, handle))) return;
    } else if (!(s = GetSymbolEntry(handle)))
        result = qv::ZEMERR_SYMBOLNOTFOUND;
    // The entry is cut to the requested length, so 64 bytes of a 90-byte entry are sent. On an
    // error s is null and must not be read, hence the test of result first.
    const uint32_t n = result ? 0 : length < EntryLength(s) ? length : EntryLength(s);
    if (readWrite)
        ZemReadWriteRes(source, invokeId, result, n, s);
    else
        ZemReadRes(source, invokeId, result, n, s);
}

// The eight bytes have two forms: one 64-bit value if GetSymbolAccess answers, else the access
// class and what is granted for it, four bytes each. A dynamic entry is looked up by its own
// address but takes the flags of its base symbol.
uint32_t CZemWatchServerR0::CheckAccessOf(uint32_t handle, uint8_t out[8])
{
    if (!HasSymbolData()) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!VersionMatches(handle)) return qv::ZEMERR_SYMBOLVERSION;
    const uint8_t* s = nullptr;
    uint32_t group = 0, offset = 0, size = 0;
    if (handle & kZemHandleDynamic) {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
        if (!e || !e->refCnt || !e->pSym || !e->pSym->pEntry) return qv::ZEMERR_SYMBOLNOTFOUND;
        s = e->pSym->pEntry;
        group = e->iGroup;
        offset = e->iOffs;
        size = e->size;
    } else {
        if (!(s = GetSymbolEntry(handle))) return qv::ZEMERR_SYMBOLNOTFOUND;
        group = SymGroup(s);
        offset = SymOffset(s);
        size = SymSize(s);
    }
    uint64_t value = 0;
    uint32_t accessClass = 0;
    if (GetSymbolAccess(group, offset, size, &value, &accessClass) == 0) {
        StoreLe64(out, value);
        return 0;
    }
    // The class is in bits 8 to 11 of the flags: 0x0320 gives 3.
    accessClass = (SymFlags(s) >> 8) & 0xF;
    uint32_t granted = 0;
    if (CheckSymbolAccess(accessClass, &granted) != 0) return qv::ZEMERR_SYMBOLNOTACTIVE;
    StoreLe32(out, accessClass);
    StoreLe32(out + 4, granted);
    return 0;
}

uint32_t CZemWatchServerR0::AssignHeldHandle(uint32_t offset, uint32_t length, const uint8_t* data)
{
    if (!HasSymbolData()) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!VersionMatches(offset)) return qv::ZEMERR_SYMBOLVERSION;
    // The offset names a static symbol; a dynamic one holds no handle.
    if (offset & kZemHandleDynamic) return qv::ZEMERR_INVALIDOFFSET;
    ZemSymbolRef* ref = GetCurrentSymbolEntry(offset);
    if (!ref) return qv::ZEMERR_INVALIDOFFSET;
    if (!ref->pEntry) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (SymGroup(ref->pEntry) != kGroupHoldsHandle) return qv::ZEMERR_INVALIDGRP;
    if (length != 4) return qv::ZEMERR_INVALIDSIZE;
    const uint32_t h = LoadLe32(data);
    const uint32_t old = ref->hHeld;
    // Writing 0 empties the slot and gives back the handle held.
    if (!h) {
        if (old) ReleaseHandle(old);
        ref->hHeld = 0;
        return 0;
    }
    // A held handle must come from the same symbol version as the slot, or it would refer to
    // another numbering.
    if ((h >> 24) != (offset >> 24)) return qv::ZEMERR_SYMBOLVERSION;
    if (h & kZemHandleDynamic) {
        ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(h);
        if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTACTIVE;
        // Counted before the old handle is released: storing the handle already held takes a count
        // of 1 to 2 and back to 1, where the other order would reach 0 and free the entry.
        ++e->refCnt;
    } else if (!GetSymbolEntry(h)) {
        return qv::ZEMERR_SYMBOLNOTFOUND;
    }
    ref->hHeld = h;
    // The handle held before is given up once the new one is in place.
    if (old) ReleaseHandle(old);
    return 0;
}

void CZemWatchServerR0::ValueByName(const HuxAddr& source, uint32_t invokeId, uint32_t readLength,
                                    uint32_t writeLength, const uint8_t* data)
{
    if (!HasSymbolData()) return (void)ZemReadWriteRes(source, invokeId, qv::ZEMERR_SYMBOLNOTFOUND, 0, nullptr);
    const void* nul = writeLength ? std::memchr(data, 0, writeLength) : nullptr;
    // The data is path, zero byte, value: for A.x, a zero and two value bytes, writeLength is 6,
    // pathLength 3 and valueLength 2. Without a zero byte everything is path and no value is
    // written.
    const uint32_t pathLength = nul ? uint32_t(static_cast<const uint8_t*>(nul) - data) : writeLength;
    const uint32_t valueLength = nul ? writeLength - pathLength - 1 : 0;
    uint32_t code = 0;
    const uint32_t h = ZemSearchSymbol(reinterpret_cast<const char*>(data), pathLength, &code);
    if (!h) return (void)ZemReadWriteRes(source, invokeId, code ? code : qv::ZEMERR_SYMBOLNOTFOUND, 0, nullptr);
    if (!valueLength)
        ReadByHandle(source, invokeId, h, readLength, 1);
    else if (!readLength)
        WriteByHandle(source, invokeId, h, valueLength, data + pathLength + 1, 1, 0);
    else
        ZemReadWriteRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE, 0, nullptr);  // calls with inputs
    // Gives back the handle the search took, in each of the three cases.
    ReleaseHandle(h);
}
