// Online change: a block with the online-change flag replaces the installed one and keeps the handles
// clients hold. Static handles follow the symbol names; dynamic handles are parsed again by their
// printed paths into the same handles of the new block; what no longer resolves becomes an orphan.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/SymbolNames.h"
#include "symbols/ZemSymbolRecords.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

int CompareSymbolRefs(const ZemSymbolRef& a, const ZemSymbolRef& b)
{
    return CompareNames(SymName(a.pEntry), SymNameLength(a.pEntry), SymName(b.pEntry), SymNameLength(b.pEntry));
}

// Walks the new names against the old ones (both in name order); visit(new, old or null).
template <typename Visit>
void MatchByName(ZemSymbolData* old, ZemSymbolData* p, Visit visit)
{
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

}  // namespace

bool CZemWatchServerR0::OnlineChangeFits(ZemSymbolData* p)
{
    ZemSymbolData* old = m_pSymData;
    if (!old || !old->bInstalled || !p->bOnlineChange || !p->nSymbolArray) return true;
    uint64_t added = 0;
    MatchByName(old, p, [&](ZemSymbolRef&, ZemSymbolRef* was) { added += was ? 0 : 1; });
    // Static indexes stay below the dynamic bit, and within the room the block has for them.
    return uint64_t(m_nStaticSymbols) + added < kZemMaxSymbols &&
           uint64_t(m_nStaticSymbols) + added <= p->nSymbolsByIndex;
}

void CZemWatchServerR0::OrphanDynSymbol(ZemSymbolData* p, const ZemDynSymbolArrayEntry* was)
{
    ZemDynSymbolArrayEntry* n = AllocDynSymbol(p, const_cast<ZemDynSymbolArrayEntry*>(was));
    if (!n) return;
    const uint32_t handle = n->handle;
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
    if (!n || n->refCnt || !n->node.pLeft || !n->node.pRight) return;
    n->node.pRight->pLeft = n->node.pLeft;
    n->node.pLeft->pRight = n->node.pRight;
    n->node.pLeft = n->node.pRight = nullptr;
    n->refCnt = 1;
}

void CZemWatchServerR0::CarryDynSymbols(ZemSymbolData* old, ZemSymbolData* p)
{
    const bool logs = GetLogSource() != nullptr;
    for (uint32_t i = 0; i < old->nSymbolArray; ++i) {
        ZemSymbolRef& s = old->pSymbolArray[i];
        while (AvlNode* root = s.pDynRoot) {
            auto* e = reinterpret_cast<ZemDynSymbolArrayEntry*>(root);
            AvlRemove(&s.pDynRoot, root, CompareDynSymbolTreeNodes);
            if (!e->refCnt) continue;
            char* name = old->szMemberNameBuffer;
            name[0] = 0;
            const uint32_t n = GetSymbolFullName(e, name, sizeof old->szMemberNameBuffer, old);
            uint32_t result = 0;
            // The same path in the new block, under the same handle (the entry reused).
            const uint32_t h = n ? ZemSearchSymbol(name, n, &result, p, e, 1, -1) : 0;
            if (h == e->handle) {
                ZemGetDynSymbolArrayEntry(h, p)->refCnt = e->refCnt;
                continue;
            }
            if (h && !(h & kZemHandleDynamic)) {
                if (logs) Log(18, "CZemWatchServerR0::ZemSymbolDownload2 (Online Change) Symbol '%s' changed from dynamic to static", name);
            } else {
                if (h) ReleaseHandle(h, p);
                if (logs) Log(18, "CZemWatchServerR0::ZemSymbolDownload2 (Online Change) Symbol '%s' removed", name);
            }
            OrphanDynSymbol(p, e);
        }
    }
}

void CZemWatchServerR0::InstallOnlineChange(ZemSymbolData* old, ZemSymbolData* p)
{
    // Orphans of earlier changes live on under their handles.
    ZemDynList orphans = m_listOrphanDynSymbols;
    const bool hadOrphans = !m_listOrphanDynSymbols.Empty();
    if (hadOrphans) {
        orphans.head.pLeft->pRight = &orphans.head;
        orphans.head.pRight->pLeft = &orphans.head;
    } else {
        orphans.Init();
    }
    m_listOrphanDynSymbols.Init();
    m_nOrphanDynSymbols = 0;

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
    for (AvlNode* n = orphans.head.pLeft; n != &orphans.head; n = n->pLeft)
        ReserveDynHandle(p, reinterpret_cast<const ZemDynSymbolArrayEntry*>(n));
    MatchByName(old, p, [&](ZemSymbolRef& s, ZemSymbolRef* was) {
        s.hStatic = was ? was->hStatic : version + m_nStaticSymbols++;
        p->ppSymbolsByIndex[s.hStatic & kZemHandleIndexMask] = &s;
    });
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
        if (e && e->refCnt && e->pSym)
            s.hHeld = h;
        else if (e && e->refCnt)
            ReleaseHandle(h, p);
    });
    for (AvlNode* n = orphans.head.pLeft; n != &orphans.head; n = n->pLeft)
        OrphanDynSymbol(p, reinterpret_cast<const ZemDynSymbolArrayEntry*>(n));
    OnSymbolDownloadDone(true);
}
