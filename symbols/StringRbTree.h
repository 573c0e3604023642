// A set of text keys, left-leaning red-black, that owns its nodes and key copies. Exact,
// case-sensitive order: bytes compared unsigned over the shorter length, the shorter key first on a tie.
#pragma once
#include <cstdint>

struct StringRbTreeNode {
    StringRbTreeNode* pLeft;
    StringRbTreeNode* pRight;
    char* pKey;           // abInline for keys of up to 8 bytes with their NUL
    uint32_t nKeyLength;  // including the NUL
    uint32_t nKeyCapacity;
    char abInline[8];
    const uint8_t* pValue;  // data type entry
    uint8_t bRed;           // new nodes are red
};

struct StringRbTree {
    uint32_t nCount;
    StringRbTreeNode* pRoot;
    StringRbTreeNode* pCursor;  // the last node found or inserted
};

// Null when the header cannot be allocated.
StringRbTree* StringRbTreeCreate();
// Releases every node, their key copies and the header.
void StringRbTreeDestroy(StringRbTree* pTree);
// The node of key (length without NUL), or null; *ppLast (may be null) gets the last node visited.
StringRbTreeNode* StringRbTreeFind(const StringRbTree* pTree, const char* key, uint32_t length,
                                   StringRbTreeNode** ppLast);
// The node of key: a new one holding a copy of the key and value, or the existing one with its value
// kept. Null when a node or the key copy cannot be allocated (the container failure); the set is then
// unchanged.
StringRbTreeNode* StringRbTreeInsert(StringRbTree* pTree, const char* key, uint32_t length, const uint8_t* value);
// The next node in key order, or null after the last.
StringRbTreeNode* StringRbTreeNext(const StringRbTree* pTree, const StringRbTreeNode* pNode);
// The first node in key order, or null when empty.
StringRbTreeNode* StringRbTreeFirst(const StringRbTree* pTree);
