// Values read and written by handle, for static symbols and dynamic entries without a chain. Values
// of 1, 2 or 4 bytes move in one access without the PLC-memory lock; all others, and typed writes,
// under it.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/CopyBitField.h"
#include "symbols/CopyTypedValue.h"
#include "symbols/VariantStream.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// 8 bytes are deliberately not among them: such values take the lock.
bool SingleAccess(uint32_t n) { return n == 1 || n == 2 || n == 4; }

// The bytes a read or write by handle of length bytes asks the hook for at a chainless entry: a copy
// table's PLC size, a value with variants whole, else the value up to the length.
uint32_t HandleAccessBytes(const ZemDynSymbolArrayEntry* e, uint32_t length)
{
    // Tested first, since the PLC size of a copy table differs from the flat size the requester
    // sees.
    if (e->flags & kDynFlagCopyTable) return e->cbDerefSize;
    if (e->flags & kDynFlagSerialised) return e->size;
    return length < e->size ? length : e->size;
}

// Goes through a local for 2 and 4 bytes, so neither address has to be aligned. Sizes other than 1
// and 2 are moved as 4 bytes, so callers must ask SingleAccess first.
void CopySingle(void* dst, const void* src, uint32_t n)
{
    switch (n) {
    case 1: *static_cast<volatile uint8_t*>(dst) = *static_cast<const volatile uint8_t*>(src); break;
    case 2: {
        uint16_t v;
        std::memcpy(&v, src, 2);
        std::memcpy(dst, &v, 2);
        break;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, src, 4);
        std::memcpy(dst, &v, 4);
        break;
    }
    }
}

// A size too large for 32 bits becomes the largest one instead of wrapping to a small one that
// would pass a later check.
uint32_t Saturated(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

// Bytes of PLC memory a value takes from its address: bit values start at a bit of the first byte.
uint64_t ValueBytes(uint32_t size, bool bits, uint32_t bitOffset)
{
    // 3 bits starting at bit 6 touch (6 + 3 + 7) / 8 = 2 bytes, although 3 bits alone would fit in
    // one.
    return bits ? (uint64_t(bitOffset % 8) + size + 7) / 8 : size;
}

} // namespace

// Gives LookupDataPtr an access word even when the caller passes none; it starts at 0, the value
// used for reads.
void* CZemWatchServerR0::GetDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t* pAccess)
{
    uint32_t access = 0;
    return LookupDataPtr(indexGroup, indexOffset, pSize, pAccess ? pAccess : &access);
}

// Returns the address skip bytes into the area at group and offset, and in pWant the bytes usable
// from there. With whole = 100, skip = 8 and pWant = 4 it first asks for 108. If it gets them, the
// address is kept and 100 is reported; if not, it asks for 12 and keeps nothing.
uint8_t* CZemWatchServerR0::CachedDataPtr(void** ppCache, uint32_t group, uint32_t offset, uint32_t skip,
                                          uint64_t whole, uint32_t* pWant, uint32_t access)
{
    // A kept address was checked for the whole value, so the full extent can be reported without
    // asking again.
    if (*ppCache) {
        *pWant = Saturated(whole);
        return static_cast<uint8_t*>(*ppCache);
    }
    // Asked for the whole value first: only an address that holds all of it may serve later accesses.
    uint32_t got = Saturated(whole + skip), acc = access;
    auto* at = static_cast<uint8_t*>(GetDataPtr(group, offset, &got, &acc));
    // Compared in 64 bits: if whole + skip exceeds 32 bits, the saturated answer cannot reach it
    // and the address is not kept.
    if (at && got >= whole + skip) {
        at += skip;
        // The lookup can mark an address as good for this access only; then the next access looks
        // it up again.
        if (!(acc & kZemAccessNotKept)) *ppCache = at;
        *pWant = Saturated(whole);
        return at;
    }
    // The second try asks only for what this access needs, so a value that is not fully reachable
    // can still be read in part.
    got = Saturated(uint64_t(*pWant) + skip);
    // Set again because the first lookup may have changed it.
    acc = access;
    at = static_cast<uint8_t*>(GetDataPtr(group, offset, &got, &acc));
    if (!at) return nullptr;
    *pWant = got > skip ? got - skip : 0;
    return at + skip;
}

// On entry pWant holds the bytes wanted, on return the bytes available at the address, which may
// be more or fewer. The address is cached in the symbol reference.
uint8_t* CZemWatchServerR0::SymbolAddress(ZemSymbolRef* ref, uint32_t* pWant, uint32_t access)
{
    const uint8_t* s = ref->pEntry;
    return CachedDataPtr(&ref->pData, SymGroup(s), SymOffset(s), 0, SymbolExtent(s), pWant, access);
}

uint64_t CZemWatchServerR0::EntryExtent(const ZemDynSymbolArrayEntry* e)
{
    // A copy table is measured by its size in PLC memory, not by the flat size in e->size.
    if (e->flags & kDynFlagCopyTable) return e->cbDerefSize;
    const uint64_t value = ValueBytes(e->size, e->flags & kDynFlagBit, e->iOffs);
    // An oversampled element's address serves the watches' samples of the whole array as well.
    const uint64_t sampled = IsOversampling(e) ? uint64_t(e->iIndex[0]) * (e->iIndex[1] & kOvDistanceMask) : 0;
    // The larger one counts: a 4-byte value with 10 samples at a distance of 4 needs 40 bytes.
    return value > sampled ? value : sampled;
}

uint64_t CZemWatchServerR0::SymbolExtent(const uint8_t* s)
{
    return ValueBytes(SymSize(s), SymFlags(s) & kSymFlagBitAddress, SymOffset(s));
}

uint8_t* CZemWatchServerR0::EntryAddress(const ZemDynSymbolArrayEntry* e, uint32_t* pWant, uint32_t access)
{
    // The cache is the entry's own; finding the address changes nothing else of it.
    auto* entry = const_cast<ZemDynSymbolArrayEntry*>(e);
    return CachedDataPtr(&entry->pData, e->iGroup, e->iOffs, e->pidOffs, EntryExtent(e), pWant, access);
}

// A value whose group has no address here: read by the group's ReadValue into a block of length
// bytes. A handle's group would name a handle again: no address.
void CZemWatchServerR0::ReadFallback(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t group,
                                     uint32_t offset, uint32_t length, bool memory)
{
    // ReadMemory does not go through handles, so the check is needed only ahead of ReadValue.
    if (!memory && (group == ZemIgValueByHandle || group == ZemIgTypedValueByHandle))
        return AnswerValue(requester, invokeId, kind, qv::ZEMERR_INVALIDDATA, 0, nullptr);
    HuxHeader* block = AllocResponseBlock(length, 0);
    if (!block) return AnswerValue(requester, invokeId, kind, qv::ZEMERR_NOMEMORY, 0, nullptr);
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    // Bytes that the group's read leaves unfilled go out as zeros.
    std::memset(out, 0, length);
    uint32_t size = length;
    const uint32_t r = memory ? ReadMemory(group, offset, &size, out) : ReadValue(group, offset, &size, out);
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, r);
    // The reported size is held to the block's length, in case the read names more than there was
    // room for.
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4, r ? 0 : size < length ? size : length);
    SendResponseBlock(kind != 0, requester, invokeId, block);
}

// Refuses the handle groups for the same reason as ReadFallback: WriteValue would come back to a
// write by handle.
uint32_t CZemWatchServerR0::WriteFallback(uint32_t group, uint32_t offset, uint32_t length, const uint8_t* data)
{
    if (group == ZemIgValueByHandle || group == ZemIgTypedValueByHandle) return qv::ZEMERR_INVALIDDATA;
    return WriteValue(group, offset, length, data);
}

// Offers the write to WritePropertyValue first. Its result counts only when taken is set;
// otherwise the write takes the ordinary path, which does its own checks and reports the errors.
uint32_t CZemWatchServerR0::WriteValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data)
{
    if (indexGroup == 0xF019) return qv::ZEMERR_INCOMPATIBLE;
    if (indexGroup != ZemIgValueByHandle && indexGroup != ZemIgTypedValueByHandle) return qv::ZEMERR_INVALIDGRP;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool taken = false;
    const uint32_t r = WritePropertyValue(indexOffset, size, bytes, &taken);
    if (taken) return r;
    return WriteValueInternal(indexOffset, size, bytes, indexGroup == ZemIgTypedValueByHandle);
}

// Returns 0 with pTaken false whenever the entry is not its business, bad handles included, so 0
// alone does not mean that anything was written. Once pTaken is true, the result is final.
uint32_t CZemWatchServerR0::WritePropertyValue(uint32_t handle, uint32_t size, const uint8_t* data, bool* pTaken)
{
    // Only method entries differ from a write by handle: the checks before are the same there.
    *pTaken = false;
    if (!(handle & kZemHandleDynamic) || !HasSymbolData() || !VersionMatches(handle)) return 0;
    const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt || !e->pSym || (e->flags & kDynFlagNotifyMethods)) return 0;
    if (e->pSym->pEntry && (SymFlags(e->pSym->pEntry) & kSymFlagReadOnly)) return 0;
    // The chain's last level decides; it is resolved only when it is a method's.
    const ZemDynSymbolArrayEntry* last = e;
    // Stops after a bounded number of levels, so a chain that loops cannot hold it here.
    for (uint32_t depth = 0; last->pDeRef && depth <= 64; ++depth) last = last->pDeRef;
    if (!(last->flags & kDynFlagMethod)) return 0;
    *pTaken = true;
    uint8_t* addr = nullptr;
    uint32_t len = size, valueSize = 0;
    // Moves e on to the entry at the end of the chain; the tests below are about that one, not the
    // handle's own entry.
    if (const uint32_t r = ResolveDynSymbol(&e, &addr, &len, &valueSize, 1)) return r;
    // The write by group names the start of the area only. An entry lying pidOffs bytes into it is
    // refused instead of being written at the wrong place.
    if (!addr) return e->pidOffs ? qv::ZEMERR_INCOMPATIBLE : WriteFallback(e->iGroup, e->iOffs, size, data);
    // A value goes to a property's setter, as given; a method is not called by a write.
    if (!(e->flags & kDynFlagProperty) || !e->pSetMethod) return qv::ZEMERR_INVALIDACCESS;
    return WriteAccessor(e, addr, size, data, true);
}

// All or nothing: if fewer bytes than asked are reachable, it fails without copying. The address
// is looked up anew on each call, not cached.
uint32_t CZemWatchServerR0::ReadMemory(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer)
{
    uint32_t want = *pSize, access = 0;
    const void* at = GetDataPtr(indexGroup, indexOffset, &want, &access);
    if (!at || want < *pSize) return qv::ZEMERR_INVALIDGRP;
    CopyByLockRules(buffer, at, *pSize);
    return 0;
}

// The counterpart of ReadMemory, with access 1 for the lookup and the same rule that the whole
// size must be reachable.
uint32_t CZemWatchServerR0::WriteMemory(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data)
{
    uint32_t want = size, access = 1;
    void* at = GetDataPtr(indexGroup, indexOffset, &want, &access);
    if (!at || want < size) return qv::ZEMERR_INVALIDGRP;
    CopyByLockRules(at, data, size);
    return 0;
}

// One place for the locking rule: 4 bytes move in a single access without the lock, while 3 or 8
// bytes are copied under it, so other holders of the lock do not see them half done.
void CZemWatchServerR0::CopyByLockRules(void* dst, const void* src, uint32_t n)
{
    if (SingleAccess(n)) return CopySingle(dst, src, n);
    LockPlcMemory();
    std::memcpy(dst, src, n);
    UnlockPlcMemory();
}

// A nonzero kind answers a read-write request, 0 a plain read. An error carries no data, whatever
// length was passed.
void CZemWatchServerR0::AnswerValue(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t result,
                                    uint32_t length, const void* data)
{
    if (result) length = 0;
    if (kind)
        ZemReadWriteRes(requester, invokeId, result, length, data);
    else
        ZemReadRes(requester, invokeId, result, length, data);
}

// A write that came as a read-write request must be answered as one, with no data bytes.
void CZemWatchServerR0::AnswerWrite(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, uint32_t result)
{
    if (kind)
        ZemReadWriteRes(requester, invokeId, result, 0, nullptr);
    else
        ZemWriteRes(requester, invokeId, result);
}

// Sorts the handle into its case and passes on to the matching reader. Static symbols and simple
// dynamic entries use a cached address and meet at the AnswerPlain call at the end; chains and
// methods are resolved on every read. Copy tables, values with variants and values without an
// address have their own answers.
void CZemWatchServerR0::ReadByHandle(const HuxAddr& requester, uint32_t invokeId, uint32_t handle, uint32_t length,
                                     uint8_t kind)
{
    auto fail = [&](uint32_t code) { AnswerValue(requester, invokeId, kind, code, 0, nullptr); };
    if (!HasSymbolData()) return fail(qv::ZEMERR_SYMBOLNOTFOUND);
    if (!VersionMatches(handle)) return fail(qv::ZEMERR_SYMBOLVERSION);

    const uint8_t* addr = nullptr;
    uint32_t valueSize = 0, bitOffset = 0, reach = 0;
    bool bits = false;
    if (!(handle & kZemHandleDynamic)) {
        ZemSymbolRef* ref = GetCurrentSymbolEntry(handle);
        if (!ref) return fail(qv::ZEMERR_INVALIDOFFSET);
        if (!ref->pEntry) return fail(qv::ZEMERR_SYMBOLNOTFOUND);
        const uint8_t* s = ref->pEntry;
        // Goes in as the bytes wanted and comes back as the bytes that may be read at addr.
        reach = length;
        addr = SymbolAddress(ref, &reach, 0);
        if (!addr) return fail(qv::ZEMERR_INVALIDDATA);
        bits = SymFlags(s) & kSymFlagBitAddress;
        valueSize = SymSize(s);
        // For bit symbols the offset counts bits, so its remainder by 8 is the bit within the
        // first byte: offset 13 gives bit 5.
        bitOffset = SymOffset(s) % 8;
    } else {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
        if (!e || !e->refCnt) return fail(qv::ZEMERR_SYMBOLNOTFOUND);
        // The entry is still held by its handle but has no symbol behind it at present, hence an
        // error of its own.
        if (!e->pSym) return fail(qv::ZEMERR_SYMBOLNOTACTIVE);
        if (e->flags & kDynFlagNotifyMethods) return fail(qv::ZEMERR_UNKNOWNCODE);
        if (e->pDeRef || (e->flags & kDynFlagMethod)) {
            uint8_t* at = nullptr;
            uint32_t len = length;
            // Replaces e with the entry at the chain's end, so the flags, size and offsets used
            // below are those of the value and not of the handle's entry.
            if (uint32_t r = ResolveDynSymbol(&e, &at, &len, &valueSize, 0)) return fail(r);
            if (e->flags & kDynFlagMethod) return ReadAccessorByHandle(requester, invokeId, kind, e, at, length);
            if (!at)
                return ReadFallback(requester, invokeId, kind, e->iGroup, e->iOffs + e->pidOffs,
                                    length < e->size ? length : e->size);
            // Behind a pointer the hook gave no reach.
            if (e->flags & kDynFlagCopyTable) return ReadCopyTable(requester, invokeId, kind, e, at, length, UINT32_MAX);
            if (e->flags & kDynFlagSerialised)
                return ReadSerialised(requester, invokeId, kind, e, at, length, UINT32_MAX);
            // UINT32_MAX makes the reach checks pass, as no size is known behind a pointer; the
            // value's own size still bounds the copy.
            return AnswerPlain(requester, invokeId, kind, at, length, UINT32_MAX, valueSize, e->flags & kDynFlagBit,
                               e->iOffs % 8);
        }
        const bool table = e->flags & kDynFlagCopyTable;
        reach = HandleAccessBytes(e, length);
        addr = EntryAddress(e, &reach, 0);
        if (addr && table) return ReadCopyTable(requester, invokeId, kind, e, addr, length, reach);
        if (addr && (e->flags & kDynFlagSerialised))
            return ReadSerialised(requester, invokeId, kind, e, addr, length, reach);
        // Comes after the copy-table and variant cases, which both need an address; without one
        // all kinds are read by group and offset.
        if (!addr)
            return ReadFallback(requester, invokeId, kind, e->iGroup, e->iOffs + e->pidOffs,
                                length < e->size ? length : e->size);
        bits = e->flags & kDynFlagBit;
        valueSize = e->size;
        bitOffset = e->iOffs % 8;
    }
    AnswerPlain(requester, invokeId, kind, addr, length, reach, valueSize, bits, bitOffset);
}

// The block is sized by the requested length, since how much the accessor delivers is known only
// after the call. The length word then gives the bytes used, or 0 on failure.
void CZemWatchServerR0::ReadAccessorByHandle(const HuxAddr& requester, uint32_t invokeId, uint8_t kind,
                                             const ZemDynSymbolArrayEntry* e, uint8_t* address, uint32_t length)
{
    HuxHeader* block = AllocResponseBlock(length, 0);
    if (!block) return AnswerValue(requester, invokeId, kind, qv::ZEMERR_NOMEMORY, 0, nullptr);
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    std::memset(out, 0, length);
    uint32_t used = 0;
    const uint32_t r = ReadAccessor(e, address, length, out, &used);
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, r);
    StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize + 4, r ? 0 : used);
    SendResponseBlock(kind != 0, requester, invokeId, block);
}

// Answers with the smallest of requested length, value size and reach, so reading less than the
// value is allowed. For bit values, reach must cover the bytes the bits touch, or the read fails.
void CZemWatchServerR0::AnswerPlain(const HuxAddr& requester, uint32_t invokeId, uint8_t kind, const uint8_t* addr,
                                    uint32_t length, uint32_t reach, uint32_t valueSize, bool bits, uint32_t bitOffset)
{
    auto fail = [&](uint32_t code) { AnswerValue(requester, invokeId, kind, code, 0, nullptr); };
    if (bits) {
        if (!length) return fail(qv::ZEMERR_INVALIDSIZE);
        // Asking 1 byte of a 10-bit value that starts at bit 6 gives n = 8; those bits touch 2
        // bytes of memory but fill just 1 in the answer.
        const uint64_t n = valueSize < 8ull * length ? valueSize : 8ull * length;
        if (ValueBytes(uint32_t(n), true, bitOffset) > reach) return fail(qv::ZEMERR_INVALIDSIZE);
        // One bit lies in one byte, so it is read in a single access without block or lock and
        // answered as a byte of 0 or 1.
        if (valueSize == 1) {
            const uint8_t bit = (*addr >> bitOffset) & 1;
            return AnswerValue(requester, invokeId, kind, 0, 1, &bit);
        }
        HuxHeader* block = AllocResponseBlock(uint32_t((n + 7) / 8), 0);
        if (!block) return fail(qv::ZEMERR_NOMEMORY);
        uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
        std::memset(out, 0, size_t((n + 7) / 8));
        LockPlcMemory();
        // The bits are shifted down to start at bit 0 of the answer, wherever they start in
        // memory.
        CopyBitField(uint32_t(n), out, addr, 0, bitOffset);
        UnlockPlcMemory();
        SendResponseBlock(kind != 0, requester, invokeId, block);
        return;
    }
    uint32_t n = length < valueSize ? length : valueSize;
    if (reach < n) n = reach;
    if (SingleAccess(n)) {
        uint8_t copy[4];
        CopySingle(copy, addr, n);
        return AnswerValue(requester, invokeId, kind, 0, n, copy);
    }
    // The response is made straight from PLC memory, so the lock is held until the call has
    // returned.
    LockPlcMemory();
    AnswerValue(requester, invokeId, kind, 0, n, addr);
    UnlockPlcMemory();
}

// Turns the scattered PLC layout into the flat one. Two sizes are in play: cbDerefSize bytes are
// read from PLC memory, and e->size bytes are sent.
void CZemWatchServerR0::ReadCopyTable(const HuxAddr& requester, uint32_t invokeId, uint8_t kind,
                                      const ZemDynSymbolArrayEntry* e, const uint8_t* addr, uint32_t length,
                                      uint32_t reach)
{
    // The copy reads all of the PLC size: the hook must have given it.
    if (length < e->size || reach < e->cbDerefSize)
        return AnswerValue(requester, invokeId, kind, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
    // The table's flat offsets are checked against the type's size: the block must hold it.
    if (!e->pDType || TypeSize(e->pDType) > e->size)
        return AnswerValue(requester, invokeId, kind, qv::ZEMERR_INVALIDDATA, 0, nullptr);
    HuxHeader* block = AllocResponseBlock(e->size, 0);
    if (!block) return AnswerValue(requester, invokeId, kind, qv::ZEMERR_NOMEMORY, 0, nullptr);
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    std::memset(out, 0, e->size);
    LockPlcMemory();
    // With 1 as the fifth argument the copy runs from PLC memory to the flat buffer; WriteByHandle
    // passes 0 for the other way. On failure the block goes out with an error in its result word.
    if (!CopyByCopyTable(e->pDType, out, const_cast<uint8_t*>(addr), e->cbDerefSize, 1, 0))
        StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, qv::ZEMERR_INVALIDDATA);
    SendResponseBlock(kind != 0, requester, invokeId, block);
    UnlockPlcMemory();
}

// Runs over the value twice: first without a writer, only to learn how many bytes the stream
// takes, then into a block of just that size. The size depends on what the variants hold, so it
// cannot be taken from the entry.
void CZemWatchServerR0::ReadSerialised(const HuxAddr& requester, uint32_t invokeId, uint8_t kind,
                                       const ZemDynSymbolArrayEntry* e, const uint8_t* addr, uint32_t length,
                                       uint32_t reach)
{
    auto fail = [&](uint32_t code) { AnswerValue(requester, invokeId, kind, code, 0, nullptr); };
    // The whole value is walked, so a part of it will not do.
    if (reach < e->size) return fail(qv::ZEMERR_INVALIDSIZE);
    uint64_t s = 0;
    if (uint32_t r = SaveValueWithVariantsIn(m_pSymData, e->pDType, addr, &s, nullptr)) return fail(r);
    if (length < s) return fail(qv::ZEMERR_INVALIDSIZE);
    HuxHeader* block = AllocResponseBlock(uint32_t(s), 0);
    if (!block) return fail(qv::ZEMERR_NOMEMORY);
    VariantWriter w{reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead, uint32_t(s)};
    // The block already exists at this point, so a late error is written into its result word
    // instead of being answered separately.
    if (uint32_t r = SaveValueWithVariantsIn(m_pSymData, e->pDType, addr, nullptr, &w))
        StoreLe32(reinterpret_cast<uint8_t*>(block) + kHuxHeaderSize, r);
    SendResponseBlock(kind != 0, requester, invokeId, block);
}

// Finds the address as ReadByHandle does, then picks the way of writing: accessor, variant stream,
// copy table, bits, typed or plain copy. Accessor, stream and copy-table writes are answered on
// the way; the others end in the common part, which uses only the local variables set by either
// branch.
void CZemWatchServerR0::WriteByHandle(const HuxAddr& requester, uint32_t invokeId, uint32_t handle, uint32_t length,
                                      const uint8_t* data, uint8_t kind, uint8_t typed)
{
    auto answer = [&](uint32_t code) { AnswerWrite(requester, invokeId, kind, code); };
    if (!HasSymbolData()) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
    if (!VersionMatches(handle)) return answer(qv::ZEMERR_SYMBOLVERSION);
    uint8_t* addr = nullptr;
    // The bytes the hook gave at addr; behind a pointer none is known.
    uint32_t valueSize = 0, bitOffset = 0, reach = UINT32_MAX;
    bool bits = false;
    const uint8_t* dtype = nullptr;
    bool typeRequired = false;
    if (!(handle & kZemHandleDynamic)) {
        ZemSymbolRef* ref = GetCurrentSymbolEntry(handle);
        if (!ref) return answer(qv::ZEMERR_INVALIDOFFSET);
        if (!ref->pEntry) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
        const uint8_t* s = ref->pEntry;
        // Tested before any address is looked up, so a refused write has no effect on the cache.
        if (SymFlags(s) & kSymFlagReadOnly) return answer(qv::ZEMERR_NOTFORDEVICE);
        reach = length;
        addr = SymbolAddress(ref, &reach, 0);
        bits = SymFlags(s) & kSymFlagBitAddress;
        if (!addr)
            return answer(bits ? qv::ZEMERR_INVALIDDATA : WriteFallback(SymGroup(s), SymOffset(s), length, data));
        valueSize = SymSize(s);
        bitOffset = SymOffset(s) % 8;
        dtype = ref->pDType;
    } else {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
        if (!e || !e->refCnt) return answer(qv::ZEMERR_SYMBOLNOTFOUND);
        if (!e->pSym) return answer(qv::ZEMERR_SYMBOLNOTACTIVE);
        if (e->pSym->pEntry && (SymFlags(e->pSym->pEntry) & kSymFlagReadOnly)) return answer(qv::ZEMERR_NOTFORDEVICE);
        if (e->flags & kDynFlagNotifyMethods) return answer(qv::ZEMERR_UNKNOWNCODE);
        if (e->pDeRef || (e->flags & kDynFlagMethod)) {
            uint32_t len = length, size = 0;
            // As in the read, e now stands for the end of the chain. Its address comes from a
            // pointer, so reach keeps the UINT32_MAX it started with.
            if (uint32_t r = ResolveDynSymbol(&e, &addr, &len, &size, 1)) return answer(r);
            if (e->flags & kDynFlagMethod) return answer(WriteAccessor(e, addr, length, data));
            if (!addr)
                return answer(e->pidOffs ? qv::ZEMERR_INCOMPATIBLE : WriteFallback(e->iGroup, e->iOffs, length, data));
        } else {
            reach = HandleAccessBytes(e, length);
            addr = EntryAddress(e, &reach, 1);
            if (!addr)
                return answer(e->pidOffs ? qv::ZEMERR_INCOMPATIBLE : WriteFallback(e->iGroup, e->iOffs, length, data));
        }
        const bool table = e->flags & kDynFlagCopyTable;
        // Every write below may touch the value's whole extent: never past what the hook gave.
        if (reach < EntryExtent(e) && (table || (e->flags & (kDynFlagSerialised | kDynFlagBit))))
            return answer(qv::ZEMERR_INVALIDSIZE);
        if ((e->flags & kDynFlagSerialised) && !(e->flags & kDynFlagBit)) {
            // The length is not compared with e->size because a stream's length varies with its
            // variants; the reader carries the limit of the request data instead.
            VariantReader r{data, length};
            LockPlcMemory();
            const uint32_t res = LoadMembersFromStream(m_pSymData, e->pDType, addr, &r, e->size);
            UnlockPlcMemory();
            return answer(res);
        }
        if (table && !(e->flags & kDynFlagBit)) {
            // Unlike a plain write, this one must bring the whole flat value, since the copy runs
            // over the full table.
            if (length != e->size) return answer(qv::ZEMERR_INVALIDSIZE);
            if (!e->pDType || !m_pSymData) return answer(qv::ZEMERR_INVALIDSTATE);
            if (TypeSize(e->pDType) > length) return answer(qv::ZEMERR_INVALIDDATA);
            // Writing only reads the flat buffer.
            LockPlcMemory();
            const bool ok = CopyByCopyTable(e->pDType, const_cast<uint8_t*>(data), addr, e->cbDerefSize, 0, typed);
            UnlockPlcMemory();
            return answer(ok ? 0 : qv::ZEMERR_INVALIDDATA);
        }
        bits = e->flags & kDynFlagBit;
        valueSize = e->size;
        bitOffset = e->iOffs % 8;
        dtype = e->pDType;
        // Makes a typed write fail for a dynamic entry without a type, while a static symbol
        // without one is written as plain bytes.
        typeRequired = true;
    }

    if (bits) {
        if (reach < ValueBytes(valueSize, true, bitOffset)) return answer(qv::ZEMERR_INVALIDSIZE);
        if (valueSize == 1 && length == 1) {
            // Neighbouring bits share the byte, so reading it, changing one bit and writing it
            // back must be a single step under the lock. Only the lowest bit of the data counts: a
            // byte of 2 clears the bit.
            LockPlcMemory();
            if (data[0] & 1)
                *addr = uint8_t(*addr | (1u << bitOffset));
            else
                *addr = uint8_t(*addr & ~(1u << bitOffset));
            UnlockPlcMemory();
            return answer(0);
        }
        // The data must have exactly the bytes the bits fill: 10 bits need 2, and neither 1 nor 3
        // is accepted.
        if (uint64_t(length) != (uint64_t(valueSize) + 7) / 8) return answer(qv::ZEMERR_INVALIDSIZE);
        LockPlcMemory();
        // The reverse of the read: the data starts at bit 0 and lands at bitOffset, with the bits
        // around it left to their owners.
        CopyBitField(valueSize, addr, data, bitOffset, 0);
        UnlockPlcMemory();
        return answer(0);
    }
    // A shorter plain write is allowed and changes only the front of the value: 4 bytes into an
    // 8-byte value leave the last 4 as they were.
    if (length > valueSize || length > reach) return answer(qv::ZEMERR_INVALIDSIZE);
    if (typed && typeRequired && !dtype) return answer(qv::ZEMERR_INVALIDSTATE);
    if (typed && dtype) {
        // Every member is read from the request: it must hold the whole value.
        if (length != valueSize) return answer(qv::ZEMERR_INVALIDSIZE);
        LockPlcMemory();
        const uint32_t r = CopyTypedValue(m_pSymData, dtype, addr, data, length);
        UnlockPlcMemory();
        // The reason reported by the copy is not passed on; the requester sees one code for any
        // failure.
        return answer(r ? qv::ZEMERR_INVALIDDATA : 0);
    }
    CopyByLockRules(addr, data, length);
    answer(0);
}
