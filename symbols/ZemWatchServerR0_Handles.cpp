// Static and dynamic symbol handles: look-ups, taking and releasing dynamic entries, addresses.
#include <cstring>
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchServerR0.h"

// Resolves handles to symbol entries and manages the life of dynamic ones. A dynamic entry hangs
// by its one node member either in a list (free or without symbol) or in the tree of its symbol,
// so it must leave one before it enters another. The casts between node and entry need the node to
// be the entry's first member. AllocDynSymbol takes an entry out of the free list, and
// ReleaseHandle puts it back when refCnt reaches 0.
int CompareDynSymbolTreeNodes(const AvlNode* a, const AvlNode* b)
{
    return CompareDynSymbolNodes(reinterpret_cast<const ZemDynSymbolArrayEntry*>(a),
                                 reinterpret_cast<const ZemDynSymbolArrayEntry*>(b));
}

namespace {

// For list entries only, where pLeft and pRight are the neighbours and must not be null. The
// cleared links mark the entry as being in no list, which AllocDynSymbol tests.
void Unlink(ZemDynSymbolArrayEntry* e)
{
    AvlNode* n = &e->node;
    n->pRight->pLeft = n->pLeft;
    n->pLeft->pRight = n->pRight;
    n->pLeft = n->pRight = nullptr;
}

} // namespace

bool CZemWatchServerR0::IsValidStaticHandle(uint32_t handle) const
{
    // Looks at the index only; a handle of another version can pass, so the version has to be
    // compared separately.
    return (handle & kZemHandleIndexMask) < m_nStaticSymbols;
}

const uint8_t* CZemWatchServerR0::GetSymbolEntry(uint32_t handle, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    const uint32_t i = handle & kZemHandleIndexMask;
    // The index is checked against the block it reads, which need not be the current one.
    if (!p || !IsValidStaticHandle(handle) || i >= p->nSymbolsByIndex || !p->ppSymbolsByIndex[i]) return nullptr;
    return p->ppSymbolsByIndex[i]->pEntry;
}

ZemSymbolRef* CZemWatchServerR0::GetCurrentSymbolEntry(uint32_t handle)
{
    const uint32_t i = handle & kZemHandleIndexMask;
    if (!m_pSymData || !IsValidStaticHandle(handle) || i >= m_pSymData->nSymbolsByIndex) return nullptr;
    return m_pSymData->ppSymbolsByIndex[i];
}

ZemDynSymbolArrayEntry* CZemWatchServerR0::ZemGetDynSymbolArrayEntry(uint32_t handle, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    if (!p) return nullptr;
    uint32_t i = handle & 0x7FFFFF;
    // Pools are numbered one after the other: with capacities 100 and 200, index 150 is entry 50
    // of the second pool. Free entries are returned as well, so callers test refCnt.
    for (uint32_t k = 0; k < kZemDynPools && p->nPoolCapacity[k]; ++k) {
        if (i < p->nPoolCapacity[k]) return p->ppPoolIndex[k][i];
        i -= p->nPoolCapacity[k];
    }
    if (GetLogSource())
        Log(20, "CZemWatchServerR0::ZemGetDynSymbolArrayEntry, Handle(0x%x), m_nDynSymbolPools(%d)\n", handle,
            p->nDynSymbolPools);
    return nullptr;
}

ZemDynSymbolArrayEntry* CZemWatchServerR0::AllocDynSymbol(ZemSymbolData* pData, ZemDynSymbolArrayEntry* pReuse)
{
    if (!pData) return nullptr;
    ZemDynSymbolArrayEntry* e = nullptr;
    if (pReuse) {
        // The slot with the index of pReuse is taken, so that index stays the same; an entry still
        // in use is left linked where it is.
        e = ZemGetDynSymbolArrayEntry(pReuse->handle, pData);
        if (!e) return nullptr;
        if (e->node.pLeft && e->node.pRight && e->refCnt == 0) Unlink(e);
    } else {
        if (pData->listFreeDynSymbol.Empty()) return nullptr;
        e = reinterpret_cast<ZemDynSymbolArrayEntry*>(pData->listFreeDynSymbol.head.pLeft);
        Unlink(e);
    }
    return e;
}

uint32_t CZemWatchServerR0::ReleaseHandle(uint32_t handle, ZemSymbolData* pData)
{
    ZemSymbolData* p = Current(pData);
    // Static handles are not counted, so releasing one succeeds with nothing to do.
    if (!(handle & kZemHandleDynamic)) return 0;
    if (!p) return qv::ZEMERR_SYMBOLNOTACTIVE;
    ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle, p);
    if (!e || e->refCnt == 0) return qv::ZEMERR_INVALIDOFFSET;
    if (--e->refCnt > 0) return 0;
    if (e->pSym) {
        // The tree is reached through pSym, so the entry is taken out before that field is
        // cleared.
        AvlRemove(&e->pSym->pDynRoot, &e->node, CompareDynSymbolTreeNodes);
    } else {
        Unlink(e);
        if (m_nOrphanDynSymbols) --m_nOrphanDynSymbols;
    }
    // The chain's levels go with it, with what they own (a level's notification method block).
    FreeDynChain(e->pDeRef, p);
    e->pDeRef = nullptr;
    e->pSym = nullptr;
    if (e->flags & kDynFlagNotifyMethods) {
        FreeNotificationMethodBlock(e->pMethodBlock);
        e->pMethodBlock = nullptr;
        e->flags &= ~kDynFlagNotifyMethods;
    }
    e->node.nHeight = 0;
    p->listFreeDynSymbol.PushBack(e);
    --p->nUsedDynSymbol;
    return 0;
}

uint32_t CZemWatchServerR0::GetSymbolAddress(uint32_t handle, uint32_t out[3])
{
    if (!handle) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (!(handle & kZemHandleDynamic)) {
        const uint8_t* s = GetSymbolEntry(handle);
        if (!s) return qv::ZEMERR_SYMBOLNOTFOUND;
        out[0] = SymGroup(s);
        out[1] = SymOffset(s);
        out[2] = SymSize(s);
        return 0;
    }
    const ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(handle);
    if (!e || !e->refCnt) return qv::ZEMERR_SYMBOLNOTFOUND;
    if (e->pidOffs || e->pGetMethod) return qv::ZEMERR_INCOMPATIBLE;
    // Each level overwrites the one before, so the last level's group, offset and size remain; no
    // pointer is read.
    for (; e; e = e->pDeRef) {
        out[0] = e->iGroup;
        out[1] = e->iOffs;
        out[2] = e->size;
    }
    return 0;
}
