/*
 * Implements an ordered set of text keys as a left-leaning red-black tree without parent links.
 * Insertion descends recursively and repairs the shape on the way back up, so the caller has to
 * store the subtree root it returns. Find and insert share the cursor in the header, which a
 * failed search or insertion leaves as it was. Teardown and the step to the next key use loops
 * instead of recursion.
 */
#include "symbols/StringRbTree.h"
#include <cstring>
#include "platform/QvOsSys.h"

namespace {

const char kTag[] = "StringRbTree";

int CompareKeys(const char* a, uint32_t aLength, const char* b, uint32_t bLength)
{
    const uint32_t n = aLength < bLength ? aLength : bLength;
    // The test keeps memcmp from seeing a null pointer with an empty key.
    const int c = n ? std::memcmp(a, b, n) : 0;  // memcmp compares as unsigned char
    if (c) return c < 0 ? -1 : 1;
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// Keys compare without their NUL.
int CompareToNode(const char* key, uint32_t length, const StringRbTreeNode* n)
{
    return CompareKeys(key, length, n->pKey, n->nKeyLength - 1);
}

bool IsRed(const StringRbTreeNode* n)
{
    return n && n->bRed;
}

// A rotation gives the new top the old top's colour and makes the old top red.
StringRbTreeNode* RotateLeft(StringRbTreeNode* h)
{
    StringRbTreeNode* x = h->pRight;
    h->pRight = x->pLeft;
    x->pLeft = h;
    x->bRed = h->bRed;
    h->bRed = 1;
    return x;
}

StringRbTreeNode* RotateRight(StringRbTreeNode* h)
{
    StringRbTreeNode* x = h->pLeft;
    h->pLeft = x->pRight;
    x->pRight = h;
    x->bRed = h->bRed;
    h->bRed = 1;
    return x;
}

// Splits a node with two red children: they turn black and the node turns red, which hands the red
// link to its parent. Both children must exist.
void FlipColours(StringRbTreeNode* h)
{
    h->bRed = !h->bRed;
    h->pLeft->bRed = !h->pLeft->bRed;
    h->pRight->bRed = !h->pRight->bRed;
}

StringRbTreeNode* NewNode(const char* key, uint32_t length, const uint8_t* value)
{
    auto* n = static_cast<StringRbTreeNode*>(QvMemAllocate(sizeof(StringRbTreeNode), kTag, __LINE__));
    if (!n) return nullptr;
    std::memset(n, 0, sizeof *n);
    // Counted in 64 bits so that the NUL cannot wrap the size. A key of 7 bytes needs 8 and stays
    // inline; one of 8 bytes needs 9 and gets its own block.
    const uint64_t size = uint64_t(length) + 1;
    if (size <= sizeof n->abInline) {
        n->pKey = n->abInline;
    } else {
        n->pKey = static_cast<char*>(QvMemAllocate(size_t(size), kTag, __LINE__));
        if (!n->pKey) {
            QvMemFree(n, kTag, __LINE__);
            return nullptr;
        }
    }
    if (length) std::memcpy(n->pKey, key, length);
    n->pKey[length] = 0;
    n->nKeyLength = n->nKeyCapacity = uint32_t(size);
    if (n->pKey == n->abInline) n->nKeyCapacity = sizeof n->abInline;
    n->pValue = value;
    n->bRed = 1;
    return n;
}

void FreeNode(StringRbTreeNode* n)
{
    if (n->pKey != n->abInline) QvMemFree(n->pKey, kTag, __LINE__);
    QvMemFree(n, kTag, __LINE__);
}

struct InsertResult {
    StringRbTreeNode* node;  // the key's node, null on a failed allocation
    bool added;
};

StringRbTreeNode* Insert(StringRbTreeNode* h, const char* key, uint32_t length, const uint8_t* value,
                         InsertResult& result)
{
    if (!h) {
        // A failed allocation returns null into a link that was null already, so the tree keeps
        // its nodes.
        result.node = NewNode(key, length, value);
        result.added = result.node != nullptr;
        return result.node;
    }
    const int c = CompareToNode(key, length, h);
    if (c < 0)
        h->pLeft = Insert(h->pLeft, key, length, value, result);
    else if (c > 0)
        h->pRight = Insert(h->pRight, key, length, value, result);
    else
        result.node = h;
    // The order matters, as one step can set up the next. Inserting c, b, a puts two red links in
    // a row on the left; the right rotation lifts b over a and c, and the flip then makes both
    // black.
    if (IsRed(h->pRight) && !IsRed(h->pLeft)) h = RotateLeft(h);
    if (IsRed(h->pLeft) && IsRed(h->pLeft->pLeft)) h = RotateRight(h);
    if (IsRed(h->pLeft) && IsRed(h->pRight)) FlipColours(h);
    return h;
}

void FreeAll(StringRbTreeNode* n)
{
    // Iterative: rotate left children up so no stack grows with the tree.
    while (n) {
        if (n->pLeft) {
            StringRbTreeNode* l = n->pLeft;
            n->pLeft = l->pRight;
            l->pRight = n;
            n = l;
        } else {
            // The right link is read before its node is freed.
            StringRbTreeNode* r = n->pRight;
            FreeNode(n);
            n = r;
        }
    }
}

}  // namespace

StringRbTree* StringRbTreeCreate()
{
    auto* t = static_cast<StringRbTree*>(QvMemAllocate(sizeof(StringRbTree), kTag, __LINE__));
    if (t) std::memset(t, 0, sizeof *t);
    return t;
}

void StringRbTreeDestroy(StringRbTree* pTree)
{
    if (!pTree) return;
    FreeAll(pTree->pRoot);
    QvMemFree(pTree, kTag, __LINE__);
}

StringRbTreeNode* StringRbTreeFind(const StringRbTree* pTree, const char* key, uint32_t length,
                                   StringRbTreeNode** ppLast)
{
    StringRbTreeNode* last = nullptr;
    StringRbTreeNode* n = pTree ? pTree->pRoot : nullptr;
    while (n) {
        last = n;
        const int c = CompareToNode(key, length, n);
        if (!c) break;
        n = c < 0 ? n->pLeft : n->pRight;
    }
    if (ppLast) *ppLast = last;
    if (n) const_cast<StringRbTree*>(pTree)->pCursor = n;
    return n;
}

StringRbTreeNode* StringRbTreeInsert(StringRbTree* pTree, const char* key, uint32_t length, const uint8_t* value)
{
    if (!pTree || length == UINT32_MAX) return nullptr;
    InsertResult result{nullptr, false};
    pTree->pRoot = Insert(pTree->pRoot, key, length, value, result);
    // A flip at the top can leave the root red, so it is made black again. The root is null when
    // the first allocation failed.
    if (pTree->pRoot) pTree->pRoot->bRed = 0;
    if (result.added) ++pTree->nCount;
    if (result.node) pTree->pCursor = result.node;
    return result.node;
}

StringRbTreeNode* StringRbTreeFirst(const StringRbTree* pTree)
{
    StringRbTreeNode* n = pTree ? pTree->pRoot : nullptr;
    while (n && n->pLeft) n = n->pLeft;
    return n;
}

StringRbTreeNode* StringRbTreeNext(const StringRbTree* pTree, const StringRbTreeNode* pNode)
{
    if (!pTree || !pNode) return nullptr;
    if (pNode->pRight) {
        StringRbTreeNode* n = pNode->pRight;
        while (n->pLeft) n = n->pLeft;
        return n;
    }
    // No parent links: the successor is the last node left of which the search for the key turned.
    StringRbTreeNode* next = nullptr;
    StringRbTreeNode* n = pTree->pRoot;
    const uint32_t length = pNode->nKeyLength - 1;
    while (n) {
        const int c = CompareToNode(pNode->pKey, length, n);
        if (c < 0) {
            next = n;
            n = n->pLeft;
        } else {
            // The node itself also lands here; it has no right child at this point, so the search
            // ends with next as it stands.
            n = n->pRight;
        }
    }
    return next;
}
