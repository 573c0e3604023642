// Runtime state transfer: the dynamic symbols clients hold, the pools' free list and the watch clients
// as one stream that a standby with the same symbol data compares or loads.
//
// Entry records: the 24 chain bytes follow only entries with a dereference chain. Bit 63 of the saved
// data-type offset marks them, so a load never reads them as the next entry; bit 62 marks entries
// whose words, methods or types the stream does not carry. Both kinds come over unusable: their
// handle answers "not found" and the client takes it again. The offsets leave room above 32 bits:
// the symbol offset carries the entry's flags there, the type offset one word (bits 32-61) that the
// flags need: a method's offset in the type table, or a copy table's dereferenced size.
#include <cstring>
#include <new>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemSymbolLookup.h"
#include "symbols/ZemWatchArray.h"
#include "symbols/ZemWatchClient.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonLibWriter.h"
#include "symbolsvc/StateStream.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;
constexpr uint64_t kChained = uint64_t(1) << 63;
constexpr uint64_t kNotCarried = uint64_t(1) << 62;
constexpr uint64_t kTypeOffsetMask = 0xFFFFFFFF;
constexpr uint64_t kWordMask = 0x3FFFFFFF;
// Flags whose meaning the entry's address, type and one word hold.
constexpr uint32_t kStateFlags = kDynFlagBit | kDynFlagMethod | kDynFlagInstancePtr | kDynFlagAdjust |
                                 kDynFlagCastReference | kDynFlagCopyTable | kDynFlagSerialised;
constexpr uint32_t kSlotLoaded = 1;
constexpr uint32_t kSlotFree = 2;
constexpr uint32_t kEntryRecordMin = 44;

uint32_t TotalSlots(const ZemSymbolData* p)
{
    uint64_t n = 0;
    for (uint32_t k = 0; p && k < kZemDynPools; ++k) n += p->nPoolCapacity[k];
    return n > 0x800000 ? 0x800000 : uint32_t(n);
}

// A type record starts at the offset: a table entry or a member record inside one.
bool TypeRecordIn(const uint8_t* at, uint64_t length, uint64_t offset, uint32_t depth)
{
    for (uint64_t pos = 0; pos + kTypeEntryFixed <= length && depth <= kMaxTypeNesting;) {
        const uint32_t n = EntryLength(at + pos);
        if (n < kTypeEntryFixed || n > length - pos) return false;
        if (offset == pos) return true;
        if (offset < pos + n) {
            const uint8_t* e = at + pos;
            const uint64_t first = uint64_t(TypeFirstMember(e) - e);
            const uint64_t inside = offset - pos;
            if (TypeSubItems(e) && inside >= first && first < n)
                return TypeRecordIn(e + first, n - first, inside - first, depth + 1);
            return false;
        }
        pos += n;
    }
    return false;
}

// A method record of the type entry at the offset.
bool MethodRecordAt(const uint8_t* type, const uint8_t* types, uint64_t offset)
{
    uint16_t count = 0;
    const uint8_t* m = type ? TypeMethods(type, &count) : nullptr;
    for (; m && count > 0; --count, m += EntryLength(m))
        if (uint64_t(m - types) == offset) return true;
    return false;
}

// The word the entry's flags need, or false when the stream cannot carry the entry.
bool StateWord(const ZemDynSymbolArrayEntry* e, const uint8_t* types, uint64_t* pWord)
{
    *pWord = 0;
    if ((e->flags & ~kStateFlags) || e->pArrayLength || e->pIfType || e->cbElement) return false;
    if (e->flags & kDynFlagMethod) {
        *pWord = e->pGetMethod ? uint64_t(e->pGetMethod - types) : kWordMask + 1;
        return !(e->flags & kDynFlagCopyTable) && !e->pSetMethod && !e->iIndex[2] && *pWord <= kWordMask;
    }
    if (e->pGetMethod || e->iIndex[1] || e->iIndex[2]) return false;
    // Without a copy table the words would be an oversampling factor and distance.
    *pWord = e->iIndex[0];
    return (e->flags & kDynFlagCopyTable) ? *pWord <= kWordMask : !*pWord;
}

void CountTree(AvlNode* node, void* context)
{
    (void)node;
    ++*static_cast<uint64_t*>(context);
}

void StartElements(CJsonLibWriter* w, const char* name)
{
    if (!w) return;
    w->StartObject();
    JsonKeyStartObject(*w, "Elements");
    JsonKeyString(*w, "Name", name);
    JsonKeyInt(*w, "Length", -1);
    JsonKeyStartArray(*w, "elements");
}

void EndElements(CJsonLibWriter* w)
{
    if (!w) return;
    w->EndArray();
    w->EndObject();
    w->EndObject();
}

}  // namespace

struct CZemWatchServerR0::StateLoad {
    uint8_t* slots = nullptr;  // per slot: loaded, free or neither
    uint32_t nSlots = 0;
    int32_t maxNotification = 0;
    uint64_t used = 0;     // the stream's count of entries in use
};

QvResult CZemWatchServerR0::SerializeDynSymbolCounts(CStateStream& s, StateLoad* pLoad)
{
    ZemSymbolData* p = m_pSymData;
    uint64_t pools = p ? p->nDynSymbolPools : 0, used = p ? p->nUsedDynSymbol : 0;
    s.Field("pSymData-> nDynSymbolPools", pools, 4);
    s.Field("pSymData-> nUsedDynSymbol", used, 4);
    if (s.Result() || !pLoad) return s.Result();
    // The pools are this server's own: their number must match, and no more can be in use.
    if (pools != (p ? p->nDynSymbolPools : 0) || used > pLoad->nSlots)
        return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
    pLoad->used = used;
    if (s.Loads() && p) p->nUsedDynSymbol = uint32_t(used);
    return 0;
}

QvResult CZemWatchServerR0::SerializeDynSymbolEntry(CStateStream& s, ZemDynSymbolArrayEntry* e, StateLoad* pLoad)
{
    ZemSymbolData* p = m_pSymData;
    const bool dump = s.Writer() != nullptr;
    uint64_t handle = 0, refCnt = 0, group = 0, offs = 0, pidOffs = 0, size = 0, nameLength = 0;
    uint64_t sym = kNone, type = kTypeOffsetMask;
    uint64_t chainAt = 0, chainGroup = 0, chainSize = 0, chainSym = 0;
    if (e) {
        handle = e->handle, refCnt = e->refCnt, group = e->iGroup, offs = e->iOffs, pidOffs = e->pidOffs;
        size = e->size, nameLength = e->symNameLength;
        const auto* arr = reinterpret_cast<const uint8_t*>(p->pSymbolArray);
        const uint8_t* types = p->pTables->pDataTypes;
        if (e->pSym) sym = dump ? uintptr_t(e->pSym) : uint64_t(reinterpret_cast<const uint8_t*>(e->pSym) - arr);
        const bool inTable = e->pDType && e->pDType >= types && e->pDType < types + p->pTables->cbDataTypes;
        if (e->pDType) type = dump ? uintptr_t(e->pDType) : inTable ? uint64_t(e->pDType - types) : kTypeOffsetMask;
        uint64_t word = 0;
        const bool carried = (!e->pDType || inTable) && StateWord(e, types, &word);
        if (!dump) {
            type |= (e->pDeRef ? kChained : 0) | (carried ? word << 32 : kNotCarried);
            if (carried && e->pSym) sym |= uint64_t(e->flags) << 32;
        }
        if (e->pDeRef) {
            chainAt = dump ? uintptr_t(e->pDeRef)
                           : uint64_t(reinterpret_cast<const uint8_t*>(e->pDeRef) -
                                      reinterpret_cast<const uint8_t*>(p->pPoolEntries[0]));
            chainGroup = e->pDeRef->iGroup, chainSize = e->pDeRef->size, chainSym = uintptr_t(e->pDeRef->pSym);
        }
    }
    StartStateRecord(s);
    s.Field("q->handle", handle, 4);
    s.Field("q->refCnt", refCnt, 4);
    s.Field("q->iGroup", group, 4);
    s.Field("q->iOffs", offs, 4);
    s.Field("q->pidOffs", pidOffs, 4);
    s.Field("q->size", size, 4);
    s.Field("q->symNameLength", nameLength, 4);
    s.Field("q->pSym", sym, 8);
    s.Field("q->pDType", type, 8);
    const bool chained = e ? e->pDeRef != nullptr : (type & kChained) != 0;
    if (chained) {
        s.Field("q->pDeRef", chainAt, 8);
        s.Field("q->pDeRef->iGroup", chainGroup, 4);
        s.Field("q->pDeRef->size", chainSize, 4);
        s.Field("q->pDeRef->pSym", chainSym, 8);
    }
    EndStateRecord(s);
    if (s.Result() || !pLoad) return s.Result();

    const uint32_t slot = uint32_t(handle) & 0x7FFFFF;
    const uint64_t typeOffset = type & kTypeOffsetMask, word = (type >> 32) & kWordMask;
    const uint32_t flags = sym == kNone ? 0 : uint32_t(sym >> 32);
    const uint64_t symOffset = sym == kNone ? kNone : sym & 0xFFFFFFFF;
    if (s.Mode() == kStateCheck) {
        // Each handle names one slot once; pointers become offsets on element boundaries.
        const bool symOk = symOffset == kNone || (p && symOffset % sizeof(ZemSymbolRef) == 0 &&
                                                  symOffset / sizeof(ZemSymbolRef) < p->nSymbolArray);
        const uint8_t* types = p ? p->pTables->pDataTypes : nullptr;
        const bool typeOk = typeOffset == kTypeOffsetMask ||
                            (p && TypeRecordIn(types, p->pTables->cbDataTypes, typeOffset, 0));
        // Flags the stream carries, with the word they need: a method of the entry's type (once the
        // type is known to be one).
        const uint8_t* t = typeOk && typeOffset != kTypeOffsetMask ? types + typeOffset : nullptr;
        const bool wordOk = (flags & kDynFlagMethod)
                                ? t && !(flags & kDynFlagCopyTable) && MethodRecordAt(t, types, word)
                                : (flags & kDynFlagCopyTable) || !word;
        // A serialised value and a copy table are read over their type as the parse sized them.
        const bool sized = !(flags & (kDynFlagSerialised | kDynFlagCopyTable)) ||
                           (t && size == TypeSize(t) &&
                            (!(flags & kDynFlagCopyTable) || (TypeFlags(t) & kTypeFlagCopyTable)));
        const bool flagsOk =
            !(flags & ~kStateFlags) && (!flags || !(type & (kChained | kNotCarried))) && wordOk && sized;
        if (!(handle & kZemHandleDynamic) || slot >= pLoad->nSlots || pLoad->slots[slot] || !symOk || !typeOk ||
            !flagsOk)
            return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
        pLoad->slots[slot] = kSlotLoaded;
        return 0;
    }
    ZemDynSymbolArrayEntry* q = ZemGetDynSymbolArrayEntry(uint32_t(handle), p);
    if (!q) return 0;
    q->handle = uint32_t(handle), q->refCnt = uint32_t(refCnt), q->iGroup = uint32_t(group);
    q->iOffs = uint32_t(offs), q->pidOffs = uint32_t(pidOffs), q->size = uint32_t(size);
    q->symNameLength = uint32_t(nameLength);
    q->pData = nullptr;
    q->pSym = symOffset == kNone ? nullptr : p->pSymbolArray + symOffset / sizeof(ZemSymbolRef);
    q->pDType = typeOffset == kTypeOffsetMask ? nullptr : p->pTables->pDataTypes + typeOffset;
    q->flags = (flags & ~kDynFlagBit) | (IsBitAddress(q->iGroup, q->iOffs) ? kDynFlagBit : 0);
    if (flags & kDynFlagMethod)
        q->pGetMethod = p->pTables->pDataTypes + word;
    else if (flags & kDynFlagCopyTable)
        q->cbDerefSize = uint32_t(word);
    const bool usable = !(type & (kChained | kNotCarried)) && q->pSym && q->refCnt &&
                        AvlInsert(&q->pSym->pDynRoot, &q->node, CompareDynSymbolTreeNodes);
    if (!usable) q->refCnt = 0;
    return 0;
}

QvResult CZemWatchServerR0::SerializeDynSymbolPools(CStateStream& s, StateLoad* pLoad)
{
    ZemSymbolData* p = m_pSymData;
    uint64_t n = 0;
    for (uint32_t i = 0; p && i < p->nSymbolArray; ++i) AvlWalk(p->pSymbolArray[i].pDynRoot, &n, CountTree);
    CJsonLibWriter* w = s.Writer();
    s.Field("*pCnt", n, 4);
    if (s.Mode() == kStateCheck && n > pLoad->nSlots) return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
    // Counts past what the stream still holds: it ends early.
    if (s.Mode() == kStateCheck && n > s.Left() / kEntryRecordMin)
        return s.Fail(qv::QV_E_INVALIDSIZE), qv::QV_E_INVALIDSIZE;
    StartElements(w, "pSymData->nSymbolArray");
    if (s.Reads() && s.Mode() != kStateCompare) {
        for (uint64_t k = 0; k < n && !s.Result(); ++k) SerializeDynSymbolEntry(s, nullptr, pLoad);
    } else if (p) {
        struct Walk {
            CZemWatchServerR0* server;
            CStateStream* s;
        } walk{this, &s};
        for (uint32_t i = 0; i < p->nSymbolArray && !s.Result(); ++i)
            AvlWalk(p->pSymbolArray[i].pDynRoot, &walk, [](AvlNode* node, void* context) {
                auto* k = static_cast<Walk*>(context);
                if (!k->s->Result())
                    k->server->SerializeDynSymbolEntry(*k->s, reinterpret_cast<ZemDynSymbolArrayEntry*>(node), nullptr);
            });
    }
    EndElements(w);
    if (s.Result()) return s.Result();
    // Every entry of a tree is in use: a smaller count would run below zero as they are released.
    if (s.Mode() == kStateCheck && pLoad->used < n) return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;

    // The free list, in list order.
    uint64_t m = 0;
    for (AvlNode* q = p ? p->listFreeDynSymbol.head.pLeft : nullptr; q && q != &p->listFreeDynSymbol.head;
         q = q->pLeft)
        ++m;
    s.Field("*pCnt", m, 4);
    if (s.Mode() == kStateCheck && m > pLoad->nSlots) return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
    if (s.Mode() == kStateCheck && m > s.Left() / 4) return s.Fail(qv::QV_E_INVALIDSIZE), qv::QV_E_INVALIDSIZE;
    if (s.Mode() == kStateCheck && m > pLoad->nSlots - pLoad->used)
        return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
    StartElements(w, "pSymData->listFreeDynSymbol");
    if (s.Loads() && p) p->listFreeDynSymbol.Init();
    AvlNode* q = p ? p->listFreeDynSymbol.head.pLeft : nullptr;
    for (uint64_t k = 0; k < m && !s.Result(); ++k) {
        uint64_t handle = 0;
        if (!s.Reads() || s.Mode() == kStateCompare) {
            handle = reinterpret_cast<ZemDynSymbolArrayEntry*>(q)->handle;
            q = q->pLeft;
        }
        if (!s.Field("((ZemDynSymbolArrayEntry*)p)->handle", handle, 4)) break;
        const uint32_t slot = uint32_t(handle) & 0x7FFFFF;
        if (s.Mode() == kStateCheck) {
            if (!(handle & kZemHandleDynamic) || slot >= pLoad->nSlots || pLoad->slots[slot])
                return s.Fail(qv::QV_E_INVALIDDATA), qv::QV_E_INVALIDDATA;
            pLoad->slots[slot] = kSlotFree;
        } else if (s.Loads()) {
            if (ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(uint32_t(handle), p)) {
                e->handle = uint32_t(handle);
                p->listFreeDynSymbol.PushBack(e);
            }
        }
    }
    EndElements(w);
    return s.Result();
}

QvResult CZemWatchServerR0::SerializeWatchClientArray(CStateStream& s, uint32_t list, StateLoad* pLoad)
{
    CZemWatchClientArray* a = m_pparrWatchClients[list];
    uint64_t n = uint32_t(a->GetCount());
    CJsonLibWriter* w = s.Writer();
    s.Field("arraySize", n, 4);
    if (s.Mode() == kStateCheck && n > s.Left() / 36) return s.Fail(qv::QV_E_INVALIDSIZE), qv::QV_E_INVALIDSIZE;
    if (w) {
        w->StartObject();
        JsonKeyString(*w, "Name", "pClients");
        JsonKeyInt(*w, "Length", int32_t(n));
        JsonKeyStartArray(*w, "elements");
    }
    const uint8_t* slots = pLoad ? pLoad->slots : nullptr;
    const uint32_t nSlots = pLoad ? pLoad->nSlots : 0;
    int32_t* pMax = pLoad ? &pLoad->maxNotification : nullptr;
    for (uint64_t i = 0; i < n && !s.Result(); ++i) {
        CZemWatchClient* c = nullptr;
        if (s.Loads()) {
            c = new (std::nothrow) CZemWatchClient(HuxAddr{}, this, 0, m_nRedundancyAddr);
            if (!c || !a->Append(c)) {
                delete c;
                return s.Fail(qv::QV_E_NOMEMORY), qv::QV_E_NOMEMORY;
            }
        } else if (s.Mode() != kStateCheck) {
            c = a->At(int32_t(i));
        }
        CZemWatchClient::SerializeState(s, c, slots, nSlots, pMax);
    }
    if (w) {
        w->EndArray();
        w->EndObject();
    }
    return s.Result();
}

QvResult CZemWatchServerR0::RunState(CStateStream& s, uint32_t part, StateLoad* pLoad)
{
    if (part == 0 || part == 2) SerializeDynSymbolCounts(s, pLoad);
    if (part == 0 || part == 3) SerializeDynSymbolPools(s, pLoad);
    if (part != 0 && part != 4) return s.Result();
    CJsonLibWriter* w = s.Writer();
    if (w) {
        w->StartObject();
        JsonKeyString(*w, "Name", "m_pparrWatchClients");
        JsonKeyInt(*w, "Length", int32_t(m_nWatchClientArrays));
        JsonKeyStartArray(*w, "elements");
    }
    for (uint32_t list = 0; list < m_nWatchClientArrays && !s.Result(); ++list) SerializeWatchClientArray(s, list, pLoad);
    if (w) {
        w->EndArray();
        w->EndObject();
    }
    return s.Result();
}

QvResult CZemWatchServerR0::GetStateSize(uint32_t* pSize, uint32_t part)
{
    if (!pSize || part == 1 || part > 4) return 0;
    CStateStream s(kStateSize, pSize, nullptr, 0, nullptr);
    return RunState(s, part, nullptr);
}

QvResult CZemWatchServerR0::SaveState(uint32_t* pSize, uint8_t** ppCursor, uint32_t part)
{
    if (!pSize || !ppCursor || part == 1 || part > 4) return 0;
    uint32_t left = *pSize;
    CStateStream s(kStateSave, &left, *ppCursor, 0, nullptr);
    if (QvResult r = RunState(s, part, nullptr)) return r;
    *ppCursor += s.Consumed();
    *pSize = left;
    return 0;
}

QvResult CZemWatchServerR0::DumpStateJson(uint32_t* pSize, uint32_t baseOffset, uint8_t** ppCursor,
                                          CJsonLibWriter* pWriter)
{
    if (!pSize || !ppCursor || !pWriter) return 0;
    uint32_t left = *pSize;
    CStateStream s(kStateDump, &left, *ppCursor, baseOffset, pWriter);
    if (QvResult r = RunState(s, 0, nullptr)) return r;
    *ppCursor += s.Consumed();
    *pSize = left;
    return 0;
}

QvResult CZemWatchServerR0::CompareState(uint32_t* pSize, uint8_t** ppCursor)
{
    if (!pSize || !ppCursor || !*ppCursor) return qv::QV_E_INVALIDSIZE;
    uint32_t left = *pSize;
    CStateStream s(kStateCompare, &left, *ppCursor, 0, nullptr);
    if (QvResult r = RunState(s, 0, nullptr)) return r;
    *ppCursor += s.Consumed();
    *pSize = left;
    return 0;
}

QvResult CZemWatchServerR0::LoadState(uint32_t* pSize, uint8_t** ppCursor)
{
    if (!pSize || !ppCursor || !*ppCursor) return qv::QV_E_INVALIDSIZE;
    ZemSymbolData* p = m_pSymData;
    StateLoad load;
    load.nSlots = TotalSlots(p);
    load.slots = static_cast<uint8_t*>(QvMemAllocate(load.nSlots + 1, this, __LINE__));
    if (!load.slots) return qv::QV_E_NOMEMORY;
    std::memset(load.slots, 0, load.nSlots + 1);
    // The whole stream first: a state with another client-list count leaves bytes over or ends early.
    uint32_t left = *pSize;
    CStateStream check(kStateCheck, &left, *ppCursor, 0, nullptr);
    QvResult r = RunState(check, 0, &load);
    if (!r && left) r = qv::QV_E_INVALIDDATA;
    if (r) {
        QvMemFree(load.slots, this, __LINE__);
        return r;
    }
    // The clients go first: they release the handles they hold on the entries being replaced.
    for (uint32_t list = 0; list < m_nWatchClientArrays; ++list)
        for (int32_t i = m_pparrWatchClients[list]->GetCount(); i > 0; --i) m_pparrWatchClients[list]->DeleteAt(i - 1);
    if (p) {
        // What the standby's own entries still own goes with them: method blocks, and the holds its
        // symbols keep on them.
        FreePoolMethodBlocks(p);
        for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
            p->pSymbolArray[i].pDynRoot = nullptr;
            if (p->pSymbolArray[i].hHeld & kZemHandleDynamic) p->pSymbolArray[i].hHeld = 0;
        }
        for (uint32_t k = 0; k < kZemDynPools; ++k)
            for (uint32_t i = 0; i < p->nPoolCapacity[k]; ++i) {
                ZemDynSymbolArrayEntry* e = &p->pPoolEntries[k][i];
                const uint32_t h = e->handle;
                std::memset(static_cast<void*>(e), 0, sizeof *e);
                e->handle = h;
            }
        m_listOrphanDynSymbols.Init();
        m_nOrphanDynSymbols = 0;
    }
    uint32_t loadLeft = *pSize;
    CStateStream in(kStateLoad, &loadLeft, *ppCursor, 0, nullptr);
    r = RunState(in, 0, &load);
    QvMemFree(load.slots, this, __LINE__);
    if (load.maxNotification >= int32_t(m_hNextNotification)) m_hNextNotification = uint32_t(load.maxNotification) + 1;
    if (r) return r;
    *ppCursor += in.Consumed();
    *pSize = loadLeft;
    return 0;
}
