// Online change: a block with the online-change flag replaces the installed one and keeps the handles
// clients hold. Static handles follow the symbol names; dynamic handles are parsed again by their
// printed paths into the same handles of the new block; what no longer resolves becomes an orphan.
#include <cstring>
#include "platform/ResultCodes.h"
#include "platform/Unknown.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemDerivedTables.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// As a translated pointer value this means "leave the pointer as it is". With 64-bit addresses it
// equals kNoSymbolAddress cast to an integer, which the pointer code relies on when it compares a
// translation with it.
constexpr uint64_t kNoValue = ~uint64_t(0);
void* const kNoSymbolAddress = reinterpret_cast<void*>(~uintptr_t(0));

int CompareSymbolRefs(const ZemSymbolRef& a, const ZemSymbolRef& b)
{
    return CompareNames(SymName(a.pEntry), SymNameLength(a.pEntry), SymName(b.pEntry), SymNameLength(b.pEntry));
}

// Walks the new names against the old ones (both in name order); visit(new, old or null).
template <typename Visit>
void MatchByName(ZemSymbolData* old, ZemSymbolData* p, Visit visit)
{
    // The cursor only moves forward, so both arrays are passed once and an old symbol is matched
    // at most once. Old A, C against new A, B, C visits A with A, B with null and C with C; old
    // names without a new partner are skipped silently.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < p->nSymbolArray; ++i) {
        ZemSymbolRef& s = p->pSymbolArray[i];
        while (cursor < old->nSymbolArray && CompareSymbolRefs(old->pSymbolArray[cursor], s) < 0) ++cursor;
        if (cursor < old->nSymbolArray && CompareSymbolRefs(old->pSymbolArray[cursor], s) == 0)
            visit(s, &old->pSymbolArray[cursor++]);
        else
            visit(s, nullptr);
    }
}

// The symbol of the address tree whose bytes hold [offset, offset + size).
const uint8_t* SymbolAtAddress(const ZemSymbolData* p, uint64_t offset, uint64_t size)
{
    for (const AvlNode* n = p->pAddressRoot; n;) {
        const uint8_t* e = reinterpret_cast<const ZemAddressTreeNode*>(n)->pEntry;
        // Scaled as the tree orders its nodes.
        const uint64_t scale = (SymFlags(e) & kSymFlagBitAddress) ? 8 : 1;
        // A range wholly before or behind the symbol descends the tree; one that overlaps it must
        // lie fully inside. For a symbol at 100 to 108, a request for 8 bytes at 104 ends at 112
        // and yields null.
        const uint64_t start = SymOffset(e) * scale, end = start + SymSize(e) * scale;
        if (offset + size <= start)
            n = n->pLeft;
        else if (offset >= end)
            n = n->pRight;
        else
            return offset >= start && offset + size <= end ? e : nullptr;
    }
    return nullptr;
}

// Binary search over [lo, hi), valid only while pSymbolArray is sorted by the same CompareNames
// order.
const ZemSymbolRef* FindByName(const ZemSymbolData* p, const uint8_t* entry)
{
    uint32_t lo = 0, hi = p->nSymbolArray;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint8_t* e = p->pSymbolArray[mid].pEntry;
        const int c = CompareNames(SymName(e), SymNameLength(e), SymName(entry), SymNameLength(entry));
        if (c == 0) return &p->pSymbolArray[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

}  // namespace

// Counts only names the old block lacks, since a removed symbol does not give its index back. With
// 100 static symbols so far and 10 new names the block needs room for 110 indexes, however many
// names went away.
bool CZemWatchServerR0::OnlineChangeFits(ZemSymbolData* p)
{
    ZemSymbolData* old = m_pSymData;
    if (!old || !p->bOnlineChange || !p->nSymbolArray) return true;
    uint64_t added = 0;
    MatchByName(old, p, [&](ZemSymbolRef&, ZemSymbolRef* was) { added += was ? 0 : 1; });
    // Static indexes stay below the dynamic bit, and within the room the block has for them.
    return uint64_t(m_nStaticSymbols) + added < kZemMaxSymbols &&
           uint64_t(m_nStaticSymbols) + added <= p->nSymbolsByIndex;
}

// Keeps a client's handle alive without a symbol behind it: the entry in the new block has the old
// reference count and otherwise only zeros. Later code recognises it by its null pSym.
void CZemWatchServerR0::OrphanDynSymbol(ZemSymbolData* p, const ZemDynSymbolArrayEntry* was)
{
    ZemDynSymbolArrayEntry* n = AllocDynSymbol(p, const_cast<ZemDynSymbolArrayEntry*>(was));
    if (!n) return;
    const uint32_t handle = n->handle;
    // Clearing also wipes the list links, so it has to come before PushBack; the handle is saved
    // across it.
    std::memset(static_cast<void*>(n), 0, sizeof *n);
    n->handle = handle;
    n->refCnt = was->refCnt;
    CountDynSymbolUse(p);
    m_listOrphanDynSymbols.PushBack(n);
    ++m_nOrphanDynSymbols;
}

void CZemWatchServerR0::ReserveDynHandle(ZemSymbolData* p, const ZemDynSymbolArrayEntry* was)
{
    // Taken off the free list first, so that no chain level parsed meanwhile takes the handle.
    ZemDynSymbolArrayEntry* n = ZemGetDynSymbolArrayEntry(was->handle, p);
    // A free entry has no references and both links set. Anything else is already taken, so
    // reserving the same handle twice does nothing the second time.
    if (!n || n->refCnt || !n->node.pLeft || !n->node.pRight) return;
    n->node.pRight->pLeft = n->node.pLeft;
    n->node.pLeft->pRight = n->node.pRight;
    n->node.pLeft = n->node.pRight = nullptr;
    // A placeholder count that marks the entry as taken; ParseAgain or OrphanDynSymbol later puts
    // the real count in its place.
    n->refCnt = 1;
}

// Numbers the new block in a fixed order: first its dynamic entries get handles, then those still
// held by clients or orphans are reserved, then static handles are given by name. It advances
// m_nStaticSymbols for added symbols, so it must run once per block.
void CZemWatchServerR0::GiveHandlesByName(ZemSymbolData* old, ZemSymbolData* p)
{
    const uint32_t version = uint32_t(m_nSymbolVersion) << 24;
    for (uint32_t i = 0; i < p->nPoolCapacity[0]; ++i) {
        p->pPoolEntries[0][i].handle = version + i + kZemHandleDynamic;
        p->ppPoolIndex[0][i] = &p->pPoolEntries[0][i];
    }
    for (uint32_t i = 0; i < old->nSymbolArray; ++i)
        AvlWalk(old->pSymbolArray[i].pDynRoot, p, [](AvlNode* n, void* context) {
            auto* e = reinterpret_cast<ZemDynSymbolArrayEntry*>(n);
            if (e->refCnt) static_cast<ZemSymbolData*>(context)->pOwner->ReserveDynHandle(static_cast<ZemSymbolData*>(context), e);
        });
    // The list is a ring closed by its head, and pLeft serves as the next link.
    for (AvlNode* n = m_listOrphanDynSymbols.head.pLeft; n != &m_listOrphanDynSymbols.head; n = n->pLeft)
        ReserveDynHandle(p, reinterpret_cast<const ZemDynSymbolArrayEntry*>(n));
    MatchByName(old, p, [&](ZemSymbolRef& s, ZemSymbolRef* was) {
        // A known name keeps its handle; a new one gets the next unused index under the current
        // version. With version 3 and 100 symbols so far, the first added symbol gets 0x03000064.
        s.hStatic = was ? was->hStatic : version + m_nStaticSymbols++;
        p->ppSymbolsByIndex[s.hStatic & kZemHandleIndexMask] = &s;
    });
}

void CZemWatchServerR0::MoveInterfaceReferences(ZemSymbolData* old, ZemSymbolData* p)
{
    auto each = [&](ZemSymbolData* b, bool add) {
        const auto* table = static_cast<const ZemInterfaceEntry*>(b->pInterfaceTable);
        for (uint32_t i = 0; table && i < b->nInterfaces; ++i) {
            uint32_t size = 8, access = 4;
            void* slot = add ? GetDataPtr(table[i].iGroup, table[i].iOffs, &size, nullptr)
                             : GetDataPtr(table[i].iGroup, table[i].iOffs, &size, &access);
            if (!slot || size < 8) continue;
            // PLC memory need not align the pointer.
            IQvUnknown* itf = nullptr;
            std::memcpy(&itf, slot, sizeof itf);
            if (itf && add)
                itf->AddRef();
            else if (itf)
                itf->Release();
        }
    };
    // The new references are added before the old ones are released. An object held by both blocks
    // goes from 1 to 2 and back to 1, where the reverse order could destroy it in between.
    each(p, true);
    each(old, false);
}

// Finds where data of the old layout lives in the new one. With an entry, offset counts from that
// symbol's start; without one it is an address to look up in the old address tree.
// kNoSymbolAddress means no old symbol covers the range, null that the data has no place in the
// new layout; callers treat the two differently.
void* CZemWatchServerR0::TranslateSymbolAddress(ZemSymbolData* old, ZemSymbolData* p, const uint8_t* entry,
                                                uint32_t offset, uint32_t size)
{
    if (!old || !p) return nullptr;
    if (!entry) {
        entry = SymbolAtAddress(old, offset, size ? size : 1);
        if (!entry) return kNoSymbolAddress;
        offset -= SymOffset(entry);
    }
    const ZemSymbolRef* now = FindByName(p, entry);
    if (!now) return nullptr;
    uint32_t want = size;
    const ZemGuid was = GetSymbolGuid(entry), is = GetSymbolGuid(now->pEntry);
    // Equal type GUIDs stand for an equal inner layout, so the offset carries over. Offset 12 in a
    // symbol that moved from 100 to 140 becomes 152.
    if (std::memcmp(was.bytes, is.bytes, sizeof was.bytes) == 0)
        return GetDataPtr(SymGroup(now->pEntry), uint32_t(uint64_t(SymOffset(now->pEntry)) + offset), &want, nullptr);
    // Another type: the path of the data in the old layout, found again in the new one.
    char* name = old->szMemberNameBuffer;
    name[0] = 0;
    // The sum is kept in 64 bits so that one past the 32-bit range ends as "no name" and not as a
    // wrapped, wrong address.
    const uint64_t at = uint64_t(SymOffset(entry)) + offset;
    const uint32_t n = at > UINT32_MAX ? 0
                                       : GetSymbolNameByAddress(SymGroup(entry), uint32_t(at), size ? size : 1, name,
                                                                sizeof old->szMemberNameBuffer, old);
    if (!n) return nullptr;
    uint32_t result = 0;
    const uint32_t h = ZemSearchSymbol(name, n, &result, p, nullptr, 1, -1);
    if (!h) return nullptr;
    void* address = nullptr;
    if (h & kZemHandleDynamic) {
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(h, p);
        // An entry reached through a dereference has no fixed place in the layout, so it gives no
        // address.
        if (e && !e->pDeRef) address = GetDataPtr(e->iGroup, e->iOffs, &want, nullptr);
        // The search handed out a reference on a dynamic entry; it goes back only after the
        // address has been read from it.
        ReleaseHandle(h, p);
    } else if (const uint8_t* s = GetSymbolEntry(h, p)) {
        address = GetDataPtr(SymGroup(s), SymOffset(s), &want, nullptr);
    }
    return address;
}

// Runs during the remap, while the current block is still installed, and notes for each pointer
// its old and new place, its value and the translated value. TranslatePointers uses these notes at
// the install.
void CZemWatchServerR0::RecordPointers(ZemSymbolData* cur, ZemSymbolData* p)
{
    auto* records = static_cast<ZemPointerRecord*>(cur->pPointerTable);
    for (uint32_t i = 0; records && i < cur->nPointers; ++i) {
        ZemPointerRecord& r = records[i];
        // Cleared first, so a record left early by one of the continues below carries nothing from
        // an earlier run.
        r.pOldAddress = r.pNewAddress = nullptr;
        r.oldValue = r.newValue = 0;
        uint32_t size = 8;
        r.pOldAddress = static_cast<uint8_t*>(
            GetDataPtr(SymGroup(r.pSymEntry), uint32_t(uint64_t(SymOffset(r.pSymEntry)) + r.offset), &size, nullptr));
        if (!r.pOldAddress) continue;
        r.pNewAddress = static_cast<uint8_t*>(TranslateSymbolAddress(cur, p, r.pSymEntry, r.offset, 8));
        if (r.pNewAddress == kNoSymbolAddress) r.pNewAddress = nullptr;
        std::memcpy(&r.oldValue, r.pOldAddress, 8);
        if (!r.pNewAddress || !r.oldValue) continue;
        const uint32_t m = CheckPointerValue(r.oldValue);
        // A target that is gone translates to null and will clear the pointer. A value
        // CheckPointerValue rejects, or one that hits no old symbol, becomes kNoValue and is left
        // alone.
        r.newValue = m ? uint64_t(uintptr_t(TranslateSymbolAddress(cur, p, nullptr, m, r.cbTarget))) : kNoValue;
    }
}

void CZemWatchServerR0::TranslatePointers(ZemSymbolData* old, ZemSymbolData* p)
{
    auto load = [](const uint8_t* at) {
        uint64_t value = 0;
        std::memcpy(&value, at, 8);
        return value;
    };
    // A pointer into the old layout, rewritten to point into the new one.
    auto store = [&](uint8_t* at, uint64_t value, uint32_t cbTarget) {
        if (const uint32_t m = CheckPointerValue(value)) {
            const uint64_t t = uint64_t(uintptr_t(TranslateSymbolAddress(old, p, nullptr, m, cbTarget)));
            if (t != kNoValue) std::memcpy(at, &t, 8);
        }
    };
    if (p->bRemapped) {
        auto* records = static_cast<ZemPointerRecord*>(old->pPointerTable);
        for (uint32_t i = 0; records && i < old->nPointers; ++i) {
            const ZemPointerRecord& r = records[i];
            if (!r.pOldAddress || !r.pNewAddress) continue;
            const uint64_t now = load(r.pNewAddress);
            // The program may have changed the pointer since the remap. Only a value that still
            // equals the recorded one can take the prepared translation; any other is translated
            // now.
            if (now != r.oldValue)
                store(r.pNewAddress, now, r.cbTarget);
            else if (r.newValue != kNoValue)
                std::memcpy(r.pNewAddress, &r.newValue, 8);
        }
        return;
    }
    // Without a remap there are no records, so the new block's own pointer table is walked and
    // each value is translated on the spot.
    auto* records = static_cast<ZemPointerRecord*>(p->pPointerTable);
    for (uint32_t i = 0; records && i < p->nPointers; ++i) {
        const ZemPointerRecord& r = records[i];
        uint32_t size = 8;
        auto* at = static_cast<uint8_t*>(
            GetDataPtr(SymGroup(r.pSymEntry), uint32_t(uint64_t(SymOffset(r.pSymEntry)) + r.offset), &size, nullptr));
        if (!at) continue;
        auto* to = static_cast<uint8_t*>(TranslateSymbolAddress(old, p, r.pSymEntry, r.offset, 8));
        if (!to || to == kNoSymbolAddress) continue;
        store(to, load(at), r.cbTarget);
    }
}

uint32_t CZemWatchServerR0::RemapSymbolHandles(ZemSymbolData* p)
{
    // The free list is rebuilt before handles are given, because ReserveDynHandle takes an entry
    // as free only when it is linked.
    p->listFreeDynSymbol.Init();
    for (uint32_t i = 0; i < p->nPoolCapacity[0]; ++i) p->listFreeDynSymbol.PushBack(&p->pPoolEntries[0][i]);
    p->nUsedDynSymbol = 0;
    ZemSymbolData* cur = m_pSymData;
    if (p->nSymbolArray && cur) {
        GiveHandlesByName(cur, p);
        // Each path held in the current block parsed into the same handle of the new one; the
        // current block's trees stay as they are until the install.
        for (uint32_t i = 0; i < cur->nSymbolArray; ++i)
            AvlWalk(cur->pSymbolArray[i].pDynRoot, p, [](AvlNode* n, void* context) {
                auto* e = reinterpret_cast<ZemDynSymbolArrayEntry*>(n);
                auto* next = static_cast<ZemSymbolData*>(context);
                if (!e->refCnt) return;
                CZemWatchServerR0* server = next->pOwner;
                const uint32_t h = server->ParseAgain(server->GetSymbolData(), next, e);
                // Only a path that came back under its own handle counts as carried. Another
                // handle is of no use to the client, so its reference is returned, and
                // CarryDynSymbols tries the path again at the install.
                if (h == e->handle)
                    e->flags |= kDynFlagCarried;
                else if (h)
                    server->ReleaseHandle(h, next);
            });
        // Comes after the reservations, since translating an address may take dynamic entries of
        // the new block.
        RecordPointers(cur, p);
    }
    p->bRemapped = 1;
    return 0;
}

uint32_t CZemWatchServerR0::ParseAgain(ZemSymbolData* old, ZemSymbolData* p, ZemDynSymbolArrayEntry* e)
{
    // The path stays in this shared buffer after the return, and CarryDynSymbols logs it from
    // there. Any other call that prints a name into the buffer overwrites it.
    char* name = old->szMemberNameBuffer;
    name[0] = 0;
    const uint32_t n = GetSymbolFullName(e, name, sizeof old->szMemberNameBuffer, old);
    uint32_t result = 0;
    // The same path in the new block, under the same handle (the entry reused).
    const uint32_t h = n ? ZemSearchSymbol(name, n, &result, p, e, 1, -1) : 0;
    if (h == e->handle) ZemGetDynSymbolArrayEntry(h, p)->refCnt = e->refCnt;
    return h;
}

void CZemWatchServerR0::CarryDynSymbols(ZemSymbolData* old, ZemSymbolData* p)
{
    const bool logs = GetLogSource() != nullptr;
    for (uint32_t i = 0; i < old->nSymbolArray; ++i) {
        ZemSymbolRef& s = old->pSymbolArray[i];
        // Empties each old tree from the root, so afterwards no old symbol refers to a dynamic
        // entry.
        while (AvlNode* root = s.pDynRoot) {
            auto* e = reinterpret_cast<ZemDynSymbolArrayEntry*>(root);
            AvlRemove(&s.pDynRoot, root, CompareDynSymbolTreeNodes);
            if (!e->refCnt) continue;
            if (e->flags & kDynFlagCarried) {
                // Parsed by the remap; the references are the ones held now.
                e->flags &= ~kDynFlagCarried;
                // Clients may have taken or released references between remap and install, so the
                // count is copied once more.
                if (ZemDynSymbolArrayEntry* now = ZemGetDynSymbolArrayEntry(e->handle, p)) now->refCnt = e->refCnt;
                continue;
            }
            const uint32_t h = ParseAgain(old, p, e);
            if (h == e->handle) continue;
            const char* name = old->szMemberNameBuffer;
            if (h && !(h & kZemHandleDynamic)) {
                if (logs) Log(18, "CZemWatchServerR0::ZemSymbolDownload2 (Online Change) Symbol '%s' changed from dynamic to static", name);
            } else {
                if (h) ReleaseHandle(h, p);
                if (logs) Log(18, "CZemWatchServerR0::ZemSymbolDownload2 (Online Change) Symbol '%s' removed", name);
            }
            // Reached whenever the path did not return under its own handle, whether it became
            // static, took another handle or vanished. The client can still use the handle to
            // release it.
            OrphanDynSymbol(p, e);
        }
    }
}

void CZemWatchServerR0::InstallOnlineChange(ZemSymbolData* old, ZemSymbolData* p)
{
    MoveInterfaceReferences(old, p);
    // A remapped block has its handles and reservations already.
    if (!p->bRemapped) GiveHandlesByName(old, p);
    TranslatePointers(old, p);

    // Orphans of earlier changes live on under their handles.
    ZemDynList orphans = m_listOrphanDynSymbols;
    const bool hadOrphans = !m_listOrphanDynSymbols.Empty();
    if (hadOrphans) {
        // The copied head still has neighbours that point at the member's head. Without relinking
        // them the walk over orphans at the end would never meet its own head and stop.
        orphans.head.pLeft->pRight = &orphans.head;
        orphans.head.pRight->pLeft = &orphans.head;
    } else {
        orphans.Init();
    }
    // Emptied so that OrphanDynSymbol collects the entries of the new block here, while the local
    // ring keeps the earlier ones.
    m_listOrphanDynSymbols.Init();
    m_nOrphanDynSymbols = 0;
    CarryDynSymbols(old, p);
    // Held handles: a static one follows its symbol; a dynamic one only when its path was carried.
    MatchByName(old, p, [&](ZemSymbolRef& s, ZemSymbolRef* was) {
        if (!was || !was->hHeld) return;
        const uint32_t h = was->hHeld;
        if (!(h & kZemHandleDynamic)) {
            s.hHeld = h;
            return;
        }
        const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(h, p);
        // Needs CarryDynSymbols to have run: a set pSym then tells a carried entry from an orphan.
        // For an orphan the reference the old symbol held is released, and the new symbol starts
        // without a held handle.
        if (e && e->refCnt && e->pSym)
            s.hHeld = h;
        else if (e && e->refCnt)
            ReleaseHandle(h, p);
    });
    for (AvlNode* n = orphans.head.pLeft; n != &orphans.head; n = n->pLeft)
        OrphanDynSymbol(p, reinterpret_cast<const ZemDynSymbolArrayEntry*>(n));
    OnSymbolDownloadDone(true);
}
