/*
 * Maps client addresses to time bases in a chained hash table guarded by one spin lock. A node
 * sits either in a bucket chain or on the free list: Insert takes it from the free list and Remove
 * puts it back, while the memory behind it goes only with the table. When the free list is empty,
 * Insert drops the lock, allocates another block and starts over. If the first allocation failed
 * there are no buckets, and Find, Insert and Remove return false.
 */
#include "symbols/ZemClientTimeBaseTable.h"
#include <cstddef>
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/SpinLock.h"

namespace {
bool SameAddr(const HuxAddr& a, const HuxAddr& b)
{
    return std::memcmp(&a, &b, sizeof(HuxAddr)) == 0;
}
} // namespace

CZemClientTimeBaseTable::CZemClientTimeBaseTable()
{
    SpinLockInit(&m_Lock);
    // The first block carries the bucket array behind its nodes.
    Block* b = AllocBlock(kFirstBlockNodes, kBuckets * sizeof(Node*));
    if (!b) return;
    m_pBuckets = reinterpret_cast<Node**>(reinterpret_cast<uint8_t*>(b) + offsetof(Block, nodes) +
                                          kFirstBlockNodes * sizeof(Node));
    m_nBuckets = kBuckets;
    ChainLocked(b);
}

CZemClientTimeBaseTable::~CZemClientTimeBaseTable()
{
    while (m_pBlocks) {
        Block* next = m_pBlocks->pNext;
        QvMemFree(m_pBlocks, this, __LINE__);
        m_pBlocks = next;
    }
    SpinLockDelete(&m_Lock);
}

CZemClientTimeBaseTable::Block* CZemClientTimeBaseTable::AllocBlock(uint32_t nodes, uint32_t extraBytes)
{
    const size_t cb = offsetof(Block, nodes) + size_t(nodes) * sizeof(Node) + extraBytes;
    auto* b = static_cast<Block*>(QvMemAllocate(cb, this, __LINE__));
    if (!b) return nullptr;
    // The zeroes also serve as the empty bucket heads behind the first block's nodes.
    std::memset(static_cast<void*>(b), 0, cb);
    b->nNodes = nodes;
    return b;
}

void CZemClientTimeBaseTable::ChainLocked(Block* b)
{
    b->pNext = m_pBlocks;
    m_pBlocks = b;
    for (uint32_t i = 0; i < b->nNodes; ++i) {
        b->nodes[i].pNext = m_pFree;
        m_pFree = &b->nodes[i];
    }
    m_nTotalNodes += b->nNodes;
}

// Folds the first 8 bytes of the address into 32 bits: bytes 01 00 00 00 02 00 00 00 give 2 ^ 1 =
// 3, so bucket 3.
uint32_t CZemClientTimeBaseTable::BucketOf(const HuxAddr& key)
{
    uint8_t raw[8];
    std::memcpy(raw, &key, 8);
    const uint64_t v = LoadLe64(raw);
    return uint32_t((v >> 32) ^ (v & 0xFFFFFFFFu)) % kBuckets;
}

// Returns the link that points at the node rather than the node, so Remove can unlink it without a
// second walk. The caller holds m_Lock.
CZemClientTimeBaseTable::Node** CZemClientTimeBaseTable::FindLocked(const HuxAddr& key)
{
    if (!m_pBuckets) return nullptr;
    for (Node** pp = &m_pBuckets[BucketOf(key)]; *pp; pp = &(*pp)->pNext)
        if (SameAddr((*pp)->key, key)) return pp;
    return nullptr;
}

bool CZemClientTimeBaseTable::Find(const HuxAddr& key, uint32_t* pTimeBase)
{
    CSpinLockGuard g(&m_Lock);
    Node** pp = FindLocked(key);
    if (!pp) return false;
    if (pTimeBase) *pTimeBase = (*pp)->timeBase;
    return true;
}

bool CZemClientTimeBaseTable::Insert(const HuxAddr& key, uint32_t timeBase, uint32_t blockSize)
{
    for (;;) {
        uint32_t grow;
        {
            CSpinLockGuard g(&m_Lock);
            if (!m_pBuckets) return false;
            if (Node** pp = FindLocked(key)) {
                (*pp)->timeBase = timeBase;
                return true;
            }
            if (Node* n = m_pFree) {
                m_pFree = n->pNext;
                Node*& head = m_pBuckets[BucketOf(key)];
                n->key = key;
                n->timeBase = timeBase;
                n->pNext = head;
                head = n;
                ++m_nCount;
                return true;
            }
            // By default the first block of 4 nodes is followed by one of 20, then one of 120.
            grow = blockSize ? blockSize : 5 * m_nTotalNodes;
        }
        // The allocation runs without the spin lock. Another thread may add the same key
        // meanwhile, so the loop searches again before it takes a node.
        Block* b = AllocBlock(grow, 0);
        if (!b) return false;
        CSpinLockGuard g(&m_Lock);
        ChainLocked(b);
    }
}

bool CZemClientTimeBaseTable::Remove(const HuxAddr& key)
{
    CSpinLockGuard g(&m_Lock);
    Node** pp = FindLocked(key);
    if (!pp) return false;
    Node* n = *pp;
    *pp = n->pNext;
    n->pNext = m_pFree;
    m_pFree = n;
    --m_nCount;
    return true;
}
