// Persistent data written back into PLC memory from an archive or the server's own image: records are
// matched by name, copied when their layout is unchanged, and counted and reported.
#include <cstdio>
#include <cstring>
#include "framework/LogWire.h"
#include "platform/DataArchive.h"
#include "platform/ResultCodes.h"
#include "symbols/CopyTypedValue.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemVariant.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/PersistentRecord.h"

namespace {

// A result beside 0 and the QV_E codes: some items of a changed type were restored, but not all.
constexpr uint32_t kPartly = 1;
// Includes the NUL, so a full path holds at most 499 characters.
constexpr uint32_t kNameRoom = 500;
constexpr uint32_t kPiece = 65536;
constexpr uint16_t kSymInterface = 0x0010;
constexpr uint32_t kSymExtVariant = 0x0010;

// A record's inner fields: the name with its NUL, the value and the GUID inside the entry length.
bool RecordFits(const uint8_t* r)
{
    // Widened to 64 bits so that adding the value and GUID sizes cannot wrap around.
    const uint64_t length = PersistLength(r);
    const uint64_t data = PersistDataOffset(r);
    // The data offset is tested first, so the byte behind the name is read only when that offset
    // lies within the record.
    if (data > length || r[kPersistHeader + PersistNameLength(r)] != 0) return false;
    uint64_t need = data + PersistValueBytes(r);
    // A size of 0 stands for a bit, whose value is taken from the first data byte, so that byte
    // must exist.
    if (!(PersistFlags(r) & kPersistContainer) && !PersistSize(r)) need = data + 1;
    if (PersistFlags(r) & kPersistGuid) need += 16;
    return (PersistFlags(r) & kPersistContainer) || need <= length;
}

// The record's name as far as the record and the buffer hold it.
void RecordName(const uint8_t* r, char out[kNameRoom])
{
    // Runs before RecordFits has judged the record, so it clips the name itself. The subtraction
    // relies on RestorePass having refused lengths below the header size.
    uint32_t n = PersistNameLength(r) < kNameRoom ? PersistNameLength(r) : kNameRoom - 1;
    if (n > PersistLength(r) - kPersistHeader) n = PersistLength(r) - kPersistHeader;
    std::memcpy(out, PersistName(r), n);
    out[n] = 0;
}

ZemGuid RecordGuid(const uint8_t* r)
{
    // Meaningful only for records with kPersistGuid; in others these 16 bytes belong to something
    // else.
    ZemGuid g;
    std::memcpy(g.bytes, r + PersistLength(r) - 16, 16);
    return g;
}

// Counts and the two report texts of one restore call.
struct RestoreReport {
    uint32_t restored = 0, failed = 0, partly = 0;
    // Each text names only the first symbol concerned; later ones are just counted and added as a
    // tail. The buffers belong to the restore call, which frees them after logging.
    char* notRestored = nullptr;
    char* partlyRestored = nullptr;
};

} // namespace

// The place in the record stream: the current symbol, the level and the full name built so far.
// Records hold only their own name part, so this has to be carried from one record to the next.
struct CZemWatchServerR0::PersistRestorePos {
    // Null while the current symbol has no match; the member records below it are then passed
    // over.
    const uint8_t* pSym;
    uint32_t level;
    char name[kNameRoom];
    // The name's length at each level, used to cut it back. For "MAIN.fb.x" the entries are 4, 7
    // and 9.
    uint16_t lengths[kPersistMaxLevel + 1];
};

// Sends the write through the normal handle path, addressed to the server itself, and picks up the
// result from the pending entry. If no reply is filled in, the preset ZEMERR_INTERNAL is returned.
uint32_t CZemWatchServerR0::WriteValueInternal(uint32_t handle, uint32_t length, const uint8_t* data, uint8_t typed)
{
    const uint32_t invokeId = NextInternalInvokeId();
    ZemPendingReply reply{qv::ZEMERR_INTERNAL, 0, nullptr};
    if (!m_pendingResponses.Add(invokeId, {&reply, nullptr})) return qv::ZEMERR_NOMEMORY;
    const HuxAddr self{kZemInternalNetId, 0};
    WriteByHandle(self, invokeId, handle, length, data, 0, typed);
    // The entry points to a reply on this stack frame, so it must be gone before the function
    // returns.
    m_pendingResponses.Remove(invokeId);
    return reply.dwResult;
}

// Finds where a value of the given size can be written directly. Bits, dereferenced entries and
// sizes beyond the entry give null, as does memory too short for the value.
uint8_t* CZemWatchServerR0::AddressOfHandle(uint32_t handle, uint32_t size, const uint8_t** ppType)
{
    *ppType = nullptr;
    if (!(handle & kZemHandleDynamic)) {
        const ZemSymbolRef* ref = GetCurrentSymbolEntry(handle);
        if (!ref || !ref->pEntry) return nullptr;
        *ppType = ref->pDType;
        // Goes in as the wanted size and comes back as the number of bytes really available.
        uint32_t have = size;
        auto* a = static_cast<uint8_t*>(GetDataPtr(SymGroup(ref->pEntry), SymOffset(ref->pEntry), &have, nullptr));
        // The whole value is written there: an address for fewer bytes is none.
        return have < size ? nullptr : a;
    }
    const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt || (e->flags & kDynFlagBit) || e->pDeRef || size > e->size) return nullptr;
    *ppType = e->pDType;
    // Added in 64 bits: size 4 at offset 0xFFFFFFFE needs 0x100000002 bytes. The request is capped
    // at UINT32_MAX, so the comparison below then fails instead of accepting a wrapped sum.
    const uint64_t need = uint64_t(size) + e->pidOffs;
    uint32_t have = uint32_t(need > UINT32_MAX ? UINT32_MAX : need);
    auto* a = static_cast<uint8_t*>(GetDataPtr(e->iGroup, e->iOffs, &have, nullptr));
    return a && have >= need ? a + e->pidOffs : nullptr;
}

// A record whose type changed, converted into the current type's items: all of them restored, some
// (partly), or none (not found).
uint32_t CZemWatchServerR0::Converted(const uint8_t* current, const uint8_t* r, PersistRestorePos* pos,
                                      ZemSymbolData* pStored)
{
    // The number of items the current type can take decides between fully and partly restored, so
    // it has to be counted on the current type, not the stored one.
    const uint32_t count = CountRestorableItems(current);
    const uint32_t restored = RestoreChangedLayout(pos->name, RecordGuid(r), r + PersistDataOffset(r),
                                                   PersistValueBytes(r), pStored, pos->level);
    return restored == count ? 0 : restored ? kPartly : qv::QV_E_NOTFOUND;
}

// Restores one record at the place kept in pos. Level 0 selects the symbol and deeper levels
// extend its name, so records must arrive in image order. Returns 0, kPartly or a QV_E code.
uint32_t CZemWatchServerR0::RestorePersistentRecord(const uint8_t* r, PersistRestorePos* pos, ZemSymbolData* pStored)
{
    const uint32_t level = PersistLevel(r);
    const uint16_t flags = PersistFlags(r);
    const uint8_t* data = r + PersistDataOffset(r);
    if (level == 0) {
        pos->level = 0;
        const uint8_t* sym = FindSymbol(PersistName(r));
        // Without a usable symbol pSym becomes null, so only the symbol itself is reported and not
        // each member below it.
        pos->pSym = sym && !(SymFlags(sym) & kSymInterface) && SymNameLength(sym) < kNameRoom ? sym : nullptr;
        if (!pos->pSym) return qv::QV_E_NOTFOUND;
        std::memcpy(pos->name, SymName(sym), SymNameLength(sym));
        pos->name[SymNameLength(sym)] = 0;
        pos->lengths[0] = SymNameLength(sym);
        // Must come before the persistence test: the symbol behind a container is usually not
        // persistent itself, only parts of its type are.
        if (flags & kPersistContainer) return 0;
        if (!(SymFlags(sym) & kSymFlagPersistent)) return qv::QV_E_INVALIDSTATE;
        // A different GUID means the type has changed. With the stored type tables at hand, the
        // value is converted item by item instead of copied.
        if (pStored && pStored->pTables && pStored->nDataTypes && (SymFlags(sym) & kSymFlagGuid) &&
            (flags & kPersistGuid) && std::memcmp(RecordGuid(r).bytes, GetSymbolGuid(sym).bytes, 16) != 0)
            return Converted(FindDataTypeN(m_pSymData, SymTypeName(sym), SymTypeLength(sym)), r, pos, pStored);
        uint32_t have = SymSize(sym);
        auto* addr = static_cast<uint8_t*>(GetDataPtr(SymGroup(sym), SymOffset(sym), &have, nullptr));
        if (!addr) return 0;
        const uint32_t size = PersistSize(r);
        if (!size) {
            // The low three bits of the offset select the bit: offset 0x13 gives bit 3, mask 0x08.
            // The other bits share the byte, so reading and writing it back happen under one lock.
            const uint8_t mask = uint8_t(1u << (SymOffset(sym) & 7));
            LockPlcMemory();
            *addr = uint8_t((data[0] & 1) ? (*addr | mask) : (*addr & ~mask));
            UnlockPlcMemory();
            return 0;
        }
        const uint8_t* t = FindDataTypeN(m_pSymData, SymTypeName(sym), SymTypeLength(sym));
        if (!t || (TypeFlags(t) & kTypeFlagNotCopied)) return 0;
        // Only a value of the current type's size, inside what the hook reported, is copied.
        if (size != TypeSize(t) || size > have) return qv::QV_E_INVALIDDATA;
        LockPlcMemory();
        const uint32_t res = CopyTypedValue(m_pSymData, t, addr, data, size);
        UnlockPlcMemory();
        if (res) return qv::QV_E_INVALIDDATA;
        // The bytes just copied come from saved data, so the variant is detached from whatever
        // they refer to.
        if ((GetSymbolExtFlags(sym) & kSymExtVariant) && SymSize(sym) == kZemVariantSize)
            UpdateVariantAt(addr, [](CZemVariant& v) { return uint32_t(v.Detach()); });
        return 0;
    }

    if (!pos->pSym) return 0;
    // A level may rise by one step at most, as the name would otherwise lack a part. This also
    // catches the children of a record whose own name did not fit.
    if (level > kPersistMaxLevel || level > pos->level + 1) return qv::QV_E_NOTFOUND;
    if (level <= pos->level) {
        // Back to the parent: after "MAIN.fb.x" at level 2, a level 1 record cuts the name to
        // "MAIN" before adding its own part.
        pos->level = level - 1;
        pos->name[pos->lengths[level - 1]] = 0;
    }
    const uint32_t base = pos->lengths[pos->level];
    const uint32_t n = PersistNameLength(r);
    // Leaves room for the NUL. The level is not raised on failure, so it still matches the name
    // held in pos.
    if (base + n >= kNameRoom) return qv::QV_E_NOTFOUND;
    std::memcpy(pos->name + base, PersistName(r), n);
    pos->name[base + n] = 0;
    pos->level = level;
    pos->lengths[level] = uint16_t(base + n);
    if (flags & kPersistContainer) return 0;

    uint32_t code = 0;
    // From here on each path must reach ReleaseHandle, which is why the results below are
    // collected rather than returned.
    const uint32_t handle = ZemSearchSymbol(pos->name, base + n, &code);
    if (!handle) return qv::QV_E_NOTFOUND;
    uint32_t result = 0;
    const ZemDynSymbolArrayEntry* e = (handle & kZemHandleDynamic) ? ZemGetDynSymbolArrayEntry(handle) : nullptr;
    if (!(handle & kZemHandleDynamic)) {
        result = 0;
    } else if (!e || !e->pDType) {
        result = qv::QV_E_NOTFOUND;
    } else if (!(TypeFlags(e->pDType) & kTypeFlagPersistent)) {
        result = qv::QV_E_INVALIDSTATE;
    } else if ((TypeFlags(e->pDType) & kTypeFlagGuid) && (flags & kPersistGuid) &&
               std::memcmp(RecordGuid(r).bytes, GetDataTypeGuid(e->pDType).bytes, 16) != 0) {
        // Without the stored type tables a changed type cannot be converted, so the record is
        // refused.
        result = !(pStored && pStored->pTables && pStored->nDataTypes)
                     ? qv::QV_E_INVALIDDATA
                     : Converted(FindDataTypeN(m_pSymData, TypeTypeName(e->pDType), TypeTypeLength(e->pDType)), r, pos,
                                 pStored);
    } else {
        // A failed write is not a restored record.
        const uint32_t w = WriteValueInternal(handle, PersistValueBytes(r), data, 1);
        result = w ? qv::ZemToResult(w & 0xFFFF) : 0;
    }
    ReleaseHandle(handle);
    return result;
}

// Restores a record that carries its full path, independent of the records before it; pos serves
// only as the name buffer. A trailing '^' means the variant itself, not the value behind it.
uint32_t CZemWatchServerR0::RestorePersistentDerefRecord(const uint8_t* r, PersistRestorePos* pos)
{
    uint32_t n = PersistNameLength(r);
    if (n >= kNameRoom) return qv::QV_E_NOTFOUND;
    std::memcpy(pos->name, PersistName(r), n);
    pos->name[n] = 0;
    const bool variant = n && pos->name[n - 1] == '^';
    // The mark is no part of the symbol name: "MAIN.v^" is looked up as "MAIN.v".
    if (variant) pos->name[--n] = 0;
    uint32_t code = 0;
    const uint32_t handle = ZemSearchSymbol(pos->name, n, &code);
    if (!handle) return qv::QV_E_NOTFOUND;
    const uint8_t* data = r + PersistDataOffset(r);
    const uint32_t size = PersistSize(r);
    const uint8_t* type = nullptr;
    uint32_t result = 0;
    // The stored variant replaces the one in place, which keeps what it pointed to.
    auto restoreVariant = [&](uint8_t* addr) {
        return UpdateVariantAt(addr, [&](CZemVariant& v) {
            v.Detach();
            return LoadVariant(0, data, size, &v) ? qv::QV_E_INVALIDDATA : 0u;
        });
    };
    const ZemDynSymbolArrayEntry* chained = (handle & kZemHandleDynamic) ? ZemGetDynSymbolArrayEntry(handle) : nullptr;
    if (chained && chained->pDeRef) {
        // Behind a variant: written at the chain's end, only where it holds exactly the stored size.
        const ZemDynSymbolArrayEntry* last = chained;
        uint8_t* addr = nullptr;
        uint32_t length = variant ? kZemVariantSize : size, valueSize = 0;
        // ResolveDynSymbol replaces the entry with the last one of the chain and reports the size
        // found there, so the checks below concern the target and not the entry the handle belongs
        // to.
        if (ResolveDynSymbol(&last, &addr, &length, &valueSize, 1) || !addr || (last->flags & kDynFlagBit)) {
            result = qv::QV_E_NOTFOUND;
        } else if (variant) {
            result = valueSize < kZemVariantSize ? qv::QV_E_INVALIDDATA : restoreVariant(addr);
        } else if (valueSize != size || !last->pDType) {
            result = qv::QV_E_INVALIDDATA;
        } else {
            LockPlcMemory();
            result = CopyTypedValue(m_pSymData, last->pDType, addr, data, size) ? qv::QV_E_INVALIDDATA : 0;
            UnlockPlcMemory();
        }
    } else if (variant) {
        // A variant needs its full size at the address, whatever size the record's stored value
        // has.
        if (uint8_t* addr = AddressOfHandle(handle, kZemVariantSize, &type)) {
            result = restoreVariant(addr);
        } else if ((handle & kZemHandleDynamic) && !ZemGetDynSymbolArrayEntry(handle)) {
            result = qv::QV_E_NOTFOUND;
        }
    } else if (uint8_t* addr = AddressOfHandle(handle, size, &type)) {
        LockPlcMemory();
        result = type && CopyTypedValue(m_pSymData, type, addr, data, size) ? qv::QV_E_INVALIDDATA : 0;
        UnlockPlcMemory();
    } else if ((handle & kZemHandleDynamic) && !ZemGetDynSymbolArrayEntry(handle)) {
        result = qv::QV_E_NOTFOUND;
    }
    // Comes last because the entry pointers used above belong to the handle.
    ReleaseHandle(handle);
    return result;
}

namespace {

// Takes the records of one stream from the archive's buffer view; a length that does not fit the
// stream's remaining total ends the pass.
template <class Restore>
void RestorePass(CZemWatchServerR0* s, IStreamBufferAccess* view, uint32_t count, uint32_t total, Restore restore,
                 void* (*alloc)(CZemWatchServerR0*, uint64_t), void (*release)(CZemWatchServerR0*, void*))
{
    // Bytes of this stream not yet taken. Each record must fit in it, so a wrong length cannot
    // reach into what follows.
    uint32_t left = total;
    for (uint32_t i = 0; i < count && left; ++i) {
        uint8_t word[4];
        // Only peeked, because the length word is part of the record and is taken again with it.
        if (!view->PeekBytes(word, 4)) break;
        const uint32_t length = LoadLe32(word);
        // No image this server writes holds a record beyond its memory limit: a longer one is not
        // gathered.
        if (length < kPersistHeader || length > left || length > kZemSymbolDataLimit) break;
        // A long record is taken in pieces only when the view cannot give it whole: a view over the
        // whole stream serves it in place, without a copy.
        const uint8_t* record = view->TakeBytes(length);
        uint8_t* gathered = nullptr;
        if (!record && length > kPiece) {
            // Gathered whole before anything is written: a stream that ends inside the record leaves
            // its value as it was, never restored in part.
            const uint8_t* head = view->TakeBytes(kPiece);
            if (!head) break;
            gathered = static_cast<uint8_t*>(alloc(s, length));
            if (!gathered) break;
            std::memcpy(gathered, head, kPiece);
            // A record of 150000 bytes arrives as 65536, 65536 and 18928 bytes.
            for (uint32_t at = kPiece; at < length && gathered;) {
                const uint32_t piece = length - at < kPiece ? length - at : kPiece;
                const uint8_t* p = view->TakeBytes(piece);
                if (!p) {
                    release(s, gathered);
                    gathered = nullptr;
                    break;
                }
                std::memcpy(gathered + at, p, piece);
                at += piece;
            }
            record = gathered;
        }
        if (!record) break;
        left -= length;
        restore(record);
        // The record is gone after this, so the callback may not keep pointers into it.
        if (gathered) release(s, gathered);
    }
    // Whatever remains of the stream is passed over.
    for (uint32_t piece = kPiece; left && piece;) {
        const uint32_t n = left < piece ? left : piece;
        if (view->TakeBytes(n))
            left -= n;
        else
            piece /= 2;
    }
}

// Here n includes the symbol already named: 1 adds nothing, 5 gives "4 further symbols". The text
// is cut if it exceeds the room.
void AppendTail(char* text, size_t room, uint32_t n, const char* what)
{
    const size_t len = std::strlen(text);
    if (n == 2)
        std::snprintf(text + len, room - len, " Another symbol also %s.", what);
    else if (n > 2)
        std::snprintf(text + len, room - len, " %lu further symbols also %s.", static_cast<unsigned long>(n - 1),
                      what);
}

} // namespace

// Reads count and total length, then the records, and if asked a second such block of dereferenced
// values. The return value is 0 in all cases; the outcome goes to pResult: 0 for nothing restored,
// 1 for everything, 2 for a part.
QvResult CZemWatchServerR0::RestorePersistentStream(IDataArchive* pArchive, uint8_t* pResult, uint8_t withDerefRecords,
                                                    ZemSymbolData* pStored)
{
    uint8_t scratch = 0;
    uint8_t* result = pResult ? pResult : &scratch;
    *result = 0;
    if (!pArchive) return 0;
    uint32_t count = 0, total = 0, derefCount = 0;
    pArchive->ReadU32(count).ReadU32(total);
    RestoreReport rep;
    size_t notRoom = 0, partlyRoom = 0;
    auto* pos = total ? static_cast<PersistRestorePos*>(AllocSymbolMemory(sizeof(PersistRestorePos))) : nullptr;
    IStreamBufferAccess* view = nullptr;
    if (pos) {
        // Raised for as long as the restore runs, so each way out has to lower it again.
        ++m_nRestoreCounter;
        void* pv = nullptr;
        if (pArchive->QueryInterface(IID_IStreamBufferAccess, &pv) == 0 && pv) view = static_cast<IStreamBufferAccess*>(pv);
        if (!view) {
            FreeSymbolMemory(pos);
            pos = nullptr;
            --m_nRestoreCounter;
        }
    }
    // RestorePass is no member of the server, so it gets the allocator through these two.
    auto alloc = [](CZemWatchServerR0* s, uint64_t n) { return s->AllocSymbolMemory(n); };
    auto release = [](CZemWatchServerR0* s, void* p) { s->FreeSymbolMemory(p); };
    // Counts one record's result and writes the report text for the first failure of each kind.
    auto note = [&](uint32_t r, const char* recordName, bool image) {
        if (r == 0) {
            ++rep.restored;
            return;
        }
        // Below level 0 a record's own name is just a fragment such as ".x", so the full path from
        // pos is reported.
        const char* name = image && pos->level ? pos->name : recordName;
        const size_t room = std::strlen(name) + 120;
        if (r == kPartly) {
            // The count goes up each time, but the text is made once. If its allocation fails, the
            // next partly restored record tries again.
            if (++rep.partly, !rep.partlyRestored && (rep.partlyRestored = static_cast<char*>(AllocSymbolMemory(room)))) {
                partlyRoom = room;
                std::snprintf(rep.partlyRestored, room, "Persistent data of symbol '%s' partly restored.", name);
            }
            return;
        }
        ++rep.failed;
        if (rep.notRestored || !(rep.notRestored = static_cast<char*>(AllocSymbolMemory(room)))) return;
        notRoom = room;
        const char* reason = r == qv::QV_E_NOTFOUND               ? " Symbol not found."
                             : r == qv::QV_E_INVALIDSTATE         ? " Symbol not persistent anymore."
                             : r == qv::QV_E_INVALIDDATA && image ? " Symbol type incompatible."
                                                                  : "";
        std::snprintf(rep.notRestored, room, "Persistent data of symbol '%s' not restored.%s", name, reason);
    };
    if (pos && view) {
        // With no symbol selected yet, member records ahead of the first level 0 record are passed
        // over.
        pos->pSym = nullptr;
        pos->level = 0;
        pos->name[0] = 0;
        RestorePass(
            this, view, count, total,
            [&](const uint8_t* rec) {
                char recordName[kNameRoom];
                // Fetched before the record is checked, so that a malformed one can still be named
                // in the report.
                RecordName(rec, recordName);
                note(RecordFits(rec) ? RestorePersistentRecord(rec, pos, pStored) : qv::QV_E_INVALIDDATA, recordName,
                     true);
            },
            alloc, release);
        if (withDerefRecords) {
            pos->level = 0;
            uint32_t length = 0;
            // Relies on the first pass having used up its whole total; otherwise these two words
            // would be read from the middle of a record.
            pArchive->ReadU32(derefCount).ReadU32(length);
            if (length) {
                RestorePass(
                    this, view, derefCount, length,
                    [&](const uint8_t* rec) {
                        char recordName[kNameRoom];
                        RecordName(rec, recordName);
                        note(RecordFits(rec) ? RestorePersistentDerefRecord(rec, pos) : qv::QV_E_NOTFOUND, recordName,
                             false);
                    },
                    alloc, release);
            }
        }
        FreeSymbolMemory(pos);
        view->Release();
        --m_nRestoreCounter;
    }
    if (rep.notRestored) {
        // Added only now, when the final count is known.
        AppendTail(rep.notRestored, notRoom, rep.failed, "not restored");
        Log(kLogLevelWarning, "%s", rep.notRestored);
        FreeSymbolMemory(rep.notRestored);
    }
    if (rep.partlyRestored) {
        AppendTail(rep.partlyRestored, partlyRoom, rep.partly, "partly restored");
        Log(kLogLevelWarning, "%s", rep.partlyRestored);
        FreeSymbolMemory(rep.partlyRestored);
    }
    if (m_pSymData && m_pSymData->pTables) {
        // Containers count too, as they are in nPersistent and return 0. With 10 image records and
        // 2 dereferenced ones, 12 restored gives 1 and 11 gives 2. Nothing expected and nothing
        // restored also gives 1.
        const uint64_t expected = uint64_t(m_pSymData->pTables->nPersistent) + derefCount;
        if (rep.restored == expected)
            *result = 1;
        else if (rep.restored || rep.partly)
            *result = 2;
    }
    return 0;
}

QvResult CZemWatchServerR0::RestorePersistentStreamSimple(IDataArchive* pArchive, uint8_t* pResult,
                                                          ZemSymbolData* pStored)
{
    // Any dereferenced block is left unread in the archive.
    return RestorePersistentStream(pArchive, pResult, 0, pStored);
}

// Writes the server's own image back into PLC memory. Single failures are neither reported nor
// returned.
QvResult CZemWatchServerR0::RestorePersistentData()
{
    ZemSymbolTableBlock* t = m_pSymData ? m_pSymData->pTables : nullptr;
    if (!t || !t->pPersistentImage) return 0;
    auto* pos = static_cast<PersistRestorePos*>(AllocSymbolMemory(sizeof(PersistRestorePos)));
    if (!pos) return 0;
    pos->pSym = nullptr;
    pos->level = 0;
    ++m_nRestoreCounter;
    const uint8_t* r = t->pPersistentImage;
    // Skipping a record does not disturb the position: the init-on-reset flag is set only on
    // records with a value, and the image holds no deeper records below those.
    for (uint32_t i = 0; i < t->nPersistent; ++i, r += PersistLength(r))
        if (!(PersistFlags(r) & kPersistInitOnReset)) RestorePersistentRecord(r, pos, m_pSymData);
    --m_nRestoreCounter;
    FreeSymbolMemory(pos);
    return 0;
}
