// Redundancy snapshots: the symbol version, then every symbol's value at exactly its size, created on
// a primary, compared or applied on a standby with the same program. Pointers go through the host's
// CheckPointer, which may relocate them between the two.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonLibWriter.h"
#include "symbolsvc/SnapshotLayout.h"

namespace {

// Codes below 0x10000 go through ZemToResult and larger ones return as they are, so 0xFFFF is
// converted and 0x10000 is not. SnapshotCreate calls it only with a nonzero code.
uint32_t AsSnapshotCode(uint32_t code)
{
    return code < 0x10000 ? qv::ZemToResult(code) : code;
}

// Both the size count and the value walk filter through this one test. If they ever chose
// different symbols, the computed size would no longer match the bytes written or read.
bool InSnapshot(const ZemSymbolRef& s) { return !(GetSymbolExtFlags(s.pEntry) & kSnapSymExtExcluded); }

// The first 32 bits of a value, read only within its size.
uint32_t Head32(const uint8_t* v, uint32_t size)
{
    // The zero fill stands in for bytes a short value lacks: the two bytes 34 12 give 0x1234.
    uint8_t b[4] = {};
    std::memcpy(b, v, size < 4 ? size : 4);
    return LoadLe32(b);
}

// The PLC address of a symbol's value that a compare or apply takes: none for interface pointers,
// bit symbols and values the host cannot give whole.
uint8_t* SnapshotPlace(CZemWatchServerR0& server, const uint8_t* e)
{
    // The size goes to the host as the amount wanted and comes back as the amount it can give,
    // which is why SymSize is asked again below.
    uint32_t reported = SymSize(e);
    if ((SymFlags(e) & kSnapSymInterface) || !reported) return nullptr;
    auto* plc = static_cast<uint8_t*>(server.GetDataPtr(SymGroup(e), SymOffset(e), &reported, nullptr));
    // A shorter reported size yields null, so a caller never touches bytes past what the host
    // granted.
    return reported >= SymSize(e) ? plc : nullptr;
}

// Each value of a snapshot at its place behind the ones before, from pos on; qv::QV_E_INVALIDSIZE where one would
// pass room. fn(symbol, entry, pos, size) answers 0 to go on.
template <class Fn>
uint32_t ForEachSnapshotValue(const ZemSymbolData& p, uint64_t& pos, uint64_t room, Fn&& fn)
{
    for (uint32_t i = 0; i < p.nSymbolArray; ++i) {
        const ZemSymbolRef& s = p.pSymbolArray[i];
        if (!InSnapshot(s)) continue;
        const uint8_t* e = s.pEntry;
        const uint32_t size = SymSize(e);
        // The 64-bit sum cannot wrap, and the test comes before fn touches the value. With room
        // 10, a 4-byte value at position 7 would end at 11 and is refused.
        if (pos + size > room) return qv::QV_E_INVALIDSIZE;
        // The first nonzero answer ends the walk, with pos still at the value that failed.
        if (uint32_t r = fn(s, e, pos, size)) return r;
        // The position advances even when fn skipped the value, so the ones behind it stay aligned
        // with the writer's layout.
        pos += size;
    }
    return 0;
}

}  // namespace

// Only dimension index 0 does any work, and it covers the whole array at TypeSize(arrayType).
// Other indexes return 0 with nothing checked, as do a missing type or missing symbol data.
QvResult CZemWatchServerR0::CheckPointersInStructArray(uint32_t mode, const uint8_t* arrayType, uint32_t,
                                                       uint32_t dimensionIndex, ZemSymbolData* pData, uint8_t* place,
                                                       uint8_t** ppFailPlace)
{
    ZemSymbolData* p = Current(pData);
    if (!p || !arrayType || dimensionIndex) return 0;
    return CSnapshotLayout(*this, p).CheckArray(mode, arrayType, false, place, TypeSize(arrayType), ppFailPlace);
}

// There is no symbol data parameter here, so the server's own m_pSymData is used. The true flag
// tells CheckArray that the elements are pointers, where the struct variant passes false.
QvResult CZemWatchServerR0::CheckPointersInPointerArray(uint32_t mode, const uint8_t* arrayType, uint32_t,
                                                        uint32_t dimensionIndex, uint8_t* place, uint8_t** ppFailPlace)
{
    if (!m_pSymData || !arrayType || dimensionIndex) return 0;
    return CSnapshotLayout(*this, m_pSymData)
        .CheckArray(mode, arrayType, true, place, TypeSize(arrayType), ppFailPlace);
}

QvResult CZemWatchServerR0::CheckPointersInStruct(uint32_t mode, const uint8_t* type, ZemSymbolData* pData,
                                                  uint8_t* place, uint8_t** ppFailPlace)
{
    ZemSymbolData* p = Current(pData);
    if (!p || !type) return 0;
    return CSnapshotLayout(*this, p).CheckStruct(mode, type, place, TypeSize(type), ppFailPlace);
}

QvResult CZemWatchServerR0::GetSnapshotSize(uint32_t* pSize, ZemSymbolData* pData)
{
    return GetSnapshotSizeEx(pSize, pData, false);
}

// The size is added to what *pSize already holds, so the caller must set it first. Starting from
// 0, two values of 4 and 2 bytes give 1 + 4 + 2 = 7, the 1 being the version byte. Without symbol
// data it returns 0 and leaves *pSize alone.
QvResult CZemWatchServerR0::GetSnapshotSizeEx(uint32_t* pSize, ZemSymbolData* pData, bool byEntryLength)
{
    ZemSymbolData* p = Current(pData);
    if (!p || !pSize) return 0;
    uint64_t total = uint64_t(*pSize) + 1;
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        const ZemSymbolRef& s = p->pSymbolArray[i];
        // Only the SymSize sum matches what SnapshotCreate writes; the EntryLength sum measures
        // the symbol records instead.
        if (InSnapshot(s)) total += byEntryLength ? EntryLength(s.pEntry) : SymSize(s.pEntry);
    }
    // A size the u32 cannot hold is refused rather than wrapped.
    if (total > UINT32_MAX) return qv::QV_E_INVALIDSIZE;
    *pSize = uint32_t(total);
    return 0;
}

QvResult CZemWatchServerR0::CreateSnapshot(uint32_t* pSize, uint8_t** ppCursor, bool checkPointers,
                                           ZemSymbolData* pData)
{
    return SnapshotCreate(pSize, ppCursor, checkPointers, true, nullptr, Current(pData));
}

QvResult CZemWatchServerR0::CreateSnapshotWithDump(uint32_t* pSize, uint8_t** ppCursor, CJsonLibWriter* pWriter,
                                                   ZemSymbolData* pData)
{
    // The dump variant always checks pointers, and a failing structure is returned without a log
    // line.
    return SnapshotCreate(pSize, ppCursor, true, false, pWriter, Current(pData));
}

// Writes the version byte and then the values through the shared walk. Cursor and size move only
// on success, though a failed call may already have written part of the buffer.
QvResult CZemWatchServerR0::SnapshotCreate(uint32_t* pSize, uint8_t** ppCursor, bool checkPointers, bool log,
                                           CJsonLibWriter* w, ZemSymbolData* p)
{
    if (!p) return 0;
    if (!pSize || !ppCursor || !*ppCursor || *pSize < 1) return qv::QV_E_INVALIDSIZE;
    uint8_t* out = *ppCursor;
    const uint32_t room = *pSize;
    out[0] = m_nSymbolVersion;
    uint64_t pos = 1;
    if (w) {
        w->StartObject();
        JsonKeyString(*w, "name", "m_nSymbolVersion");
        JsonKeyUint(*w, "size", 1);
        JsonKeyUint(*w, "offset", 0);
        JsonKeyUint(*w, "Value", m_nSymbolVersion);
        w->EndObject();
        w->StartObject();
        JsonKeyString(*w, "Name", "pSymData->pSymbolArray");
        JsonKeyInt(*w, "Length", int32_t(p->nSymbolArray));
        JsonKeyStartArray(*w, "elements");
    }
    CSnapshotLayout layout(*this, p);
    const uint32_t walk = ForEachSnapshotValue(*p, pos, room, [&](const ZemSymbolRef& s, const uint8_t* e,
                                                                  uint64_t at, uint32_t size) -> uint32_t {
        uint8_t* value = out + at;
        // Each value takes the symbol's size whatever the read left, so later values never shift: a
        // shorter read leaves the rest zero.
        uint32_t got = size;
        // An empty value needs no read. Otherwise got enters as the room for the value and is then
        // taken as the number of bytes delivered.
        if (size)
            if (uint32_t r = ReadValue(SymGroup(e), SymOffset(e), &got, value)) return AsSnapshotCode(r);
        if (got < size) std::memset(value + got, 0, size - got);
        // Pointers are checked in the snapshot's copy, so a relocation changes the stream and not
        // the PLC's own value.
        if (checkPointers && (GetSymbolExtFlags(e) & kSnapSymExtPointer)) {
            // CheckPointer works on an 8-byte place, so another size would let it reach into the
            // neighbouring value.
            if (size != 8) return qv::QV_E_INVALIDDATA;
            if (uint32_t r = CheckPointer(1, value)) return AsSnapshotCode(r);
        } else if (checkPointers && s.pDType && (TypeFlags(s.pDType) & kSnapTypePointer)) {
            uint8_t* fail = nullptr;
            if (uint32_t r = layout.CheckStruct(1, s.pDType, value, size, &fail)) {
                if (log)
                    Log(20, "Rd snapshot create: '%s' (%x/%x) +%u outside PLC memory", SymName(e), SymGroup(e),
                        SymOffset(e), fail ? uint32_t(fail - value) : 0u);
                return AsSnapshotCode(r);
            }
        }
        if (w) {
            w->StartObject();
            JsonKeyString(*w, "name", SymName(e));
            JsonKeyUint(*w, "iGroup", SymGroup(e));
            JsonKeyUint(*w, "iOffs", SymOffset(e));
            JsonKeyUint(*w, "Size", size);
            // Offsets count from the start of the snapshot, so the first value is at 1, behind the
            // version byte.
            JsonKeyUint(*w, "Offset", uint32_t(at));
            w->EndObject();
        }
        return 0;
    });
    if (walk) return walk;
    if (w) {
        w->EndArray();
        w->EndObject();
    }
    *pSize -= uint32_t(pos);
    *ppCursor += pos;
    return 0;
}

QvResult CZemWatchServerR0::ZemCompareSymbolsData(uint32_t* pSize, uint8_t** ppCursor, uint32_t,
                                                  ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!p) return 0;
    if (!pSize || !ppCursor || !*ppCursor) return qv::QV_E_INVALIDSIZE;
    // The walk below starts at position 0, so the cursor must already stand on the first value,
    // past the version byte.
    const uint8_t* in = *ppCursor;
    CSnapshotLayout layout(*this, p);
    uint64_t pos = 0;
    const uint32_t walk = ForEachSnapshotValue(*p, pos, *pSize, [&](const ZemSymbolRef& s, const uint8_t* e,
                                                                    uint64_t at, uint32_t size) -> uint32_t {
        const uint8_t* plc = SnapshotPlace(*this, e);
        // A value without a usable place counts as equal, and its bytes are still stepped over.
        if (!plc) return 0;
        const bool pointer = GetSymbolExtFlags(e) & kSnapSymExtPointer;
        const uint32_t r = layout.Compare(pointer, s.pDType, plc, in + at, size);
        // The log shows the PLC's first 32 bits, then the snapshot's. A difference further into a
        // larger value therefore prints two equal numbers.
        if (r && GetLogSource())
            Log(18, "CZemWatchServerR0::ZemCompareSymbolsData compare symbl '%s' (%x/%x) failed", SymName(e),
                Head32(plc, size), Head32(in + at, size));
        return r;
    });
    if (walk) return walk;
    *pSize -= uint32_t(pos);
    *ppCursor += pos;
    return 0;
}

QvResult CZemWatchServerR0::ApplySnapshot(uint32_t* pSize, uint8_t** ppCursor, uint32_t, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!p || !m_pSymData) return 0;
    if (!pSize || !ppCursor || !*ppCursor || *pSize < 1) return qv::QV_E_INVALIDSIZE;
    uint8_t* in = *ppCursor;
    // The whole snapshot must fit before anything is renumbered, and version 0 would make handle 0.
    uint32_t need = 0;
    // need starts at 0 because GetSnapshotSize adds to it. A larger buffer is accepted: with 10
    // bytes given and 7 needed, 3 remain for the caller.
    if (GetSnapshotSize(&need, p) || need > *pSize) return qv::QV_E_INVALIDSIZE;
    if (in[0] == 0) return qv::QV_E_INVALIDDATA;
    m_nSymbolVersion = in[0];
    OnSymbolDataChanging();
    // Renumbering follows the version change and the change notice, and works on m_pSymData, while
    // the values below are walked through p.
    NumberHandles(m_pSymData);

    CSnapshotLayout layout(*this, p);
    uint64_t pos = 1;
    const uint32_t walk = ForEachSnapshotValue(*p, pos, *pSize, [&](const ZemSymbolRef& s, const uint8_t* e,
                                                                    uint64_t at, uint32_t size) -> uint32_t {
        uint8_t* plc = SnapshotPlace(*this, e);
        if (!plc) return 0;
        uint8_t* fail = nullptr;
        const bool pointer = GetSymbolExtFlags(e) & kSnapSymExtPointer;
        const uint32_t r = layout.Copy(pointer, s.pDType, plc, in + at, size, &fail);
        // A set fail pointer separates a bad pointer from other failures, and its distance from
        // plc locates it within the value: plc + 16 is logged as +16.
        if (r && fail)
            Log(20, "Rd snapshot apply: '%s' (%x/%x) +%u points outside PLC memory", SymName(e), SymGroup(e),
                SymOffset(e), uint32_t(fail - plc));
        else if (r)
            Log(20, "Rd snapshot apply: '%s' (%x/%x) restore failed", SymName(e), SymGroup(e), SymOffset(e));
        return r;
    });
    // Values are applied one at a time, so a failure leaves the earlier ones and the new version
    // in place; only cursor and size are unchanged.
    if (walk) return walk;
    *pSize -= uint32_t(pos);
    *ppCursor += pos;
    return 0;
}

// Returns the low 32 bits of the value as CheckPointer left it, or 0 if it was refused.
uint32_t CZemWatchServerR0::CheckPointerValue(uint64_t value)
{
    uint8_t place[8];
    StoreLe64(place, value);
    return CheckPointer(1, place) ? 0 : uint32_t(LoadLe64(place));
}

// Checks a local copy with mode 0, so the caller must go on with the returned pointer, which may
// be relocated. Null means it was refused.
void* CZemWatchServerR0::CheckDataPointer(void* pointer)
{
    uint8_t place[8];
    StoreLe64(place, reinterpret_cast<uintptr_t>(pointer));
    return CheckPointer(0, place) ? nullptr : reinterpret_cast<void*>(uintptr_t(LoadLe64(place)));
}
