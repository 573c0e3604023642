// Time base (1..3) of notification time stamps per client address: a hash table whose nodes come in
// blocks that are freed only with the table.
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"
#include "platform/QvOsSys.h"

class CZemClientTimeBaseTable {
public:
    static constexpr uint32_t kBuckets = 97;
    static constexpr uint32_t kFirstBlockNodes = 4;

    CZemClientTimeBaseTable();
    ~CZemClientTimeBaseTable();
    CZemClientTimeBaseTable(const CZemClientTimeBaseTable&) = delete;
    CZemClientTimeBaseTable& operator=(const CZemClientTimeBaseTable&) = delete;

    bool Find(const HuxAddr& key, uint32_t* pTimeBase);
    // Block size 0: five times the nodes of all blocks so far. False without memory.
    bool Insert(const HuxAddr& key, uint32_t timeBase, uint32_t blockSize = 0);
    bool Remove(const HuxAddr& key);
    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetTotalNodes() const { return m_nTotalNodes; }

private:
    struct Node {
        Node* pNext;
        HuxAddr key;
        uint32_t timeBase;
    };
    struct Block {
        Block* pNext;
        uint32_t nNodes;
        Node nodes[1];
    };
    static uint32_t BucketOf(const HuxAddr& key);
    Block* AllocBlock(uint32_t nodes, uint32_t extraBytes);
    void ChainLocked(Block* block);
    Node** FindLocked(const HuxAddr& key);

    Block* m_pBlocks = nullptr;
    Node* m_pFree = nullptr;
    Node** m_pBuckets = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nBuckets = 0;
    uint32_t m_nTotalNodes = 0;
    OsSpinLock m_Lock{};
};
