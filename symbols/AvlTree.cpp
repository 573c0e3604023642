/*
 * Keeps a binary search tree height-balanced: at each node the heights of the two subtrees differ
 * by at most 1. Insert and Remove descend recursively by the caller's comparison, change the links
 * where they end up and call Rebalance on the way back up, storing the returned subtree root
 * through the pointer they came by. The height kept in each node is the only balance data, with 0
 * marking a node outside a tree.
 */
#include "symbols/AvlTree.h"

namespace {

int32_t Height(const AvlNode* n) { return n ? n->nHeight : 0; }

void Update(AvlNode* n)
{
    const int32_t l = Height(n->pLeft), r = Height(n->pRight);
    n->nHeight = 1 + (l > r ? l : r);
}

int32_t Balance(const AvlNode* n) { return Height(n->pLeft) - Height(n->pRight); }

// Needs a left child. n is updated before l, since l's new height is computed from n's.
AvlNode* RotateRight(AvlNode* n)
{
    AvlNode* l = n->pLeft;
    n->pLeft = l->pRight;
    l->pRight = n;
    Update(n);
    Update(l);
    return l;
}

AvlNode* RotateLeft(AvlNode* n)
{
    AvlNode* r = n->pRight;
    n->pRight = r->pLeft;
    r->pLeft = n;
    Update(n);
    Update(r);
    return r;
}

AvlNode* Rebalance(AvlNode* n)
{
    Update(n);
    const int32_t b = Balance(n);
    if (b >= 2) {
        // A left child leaning right is rotated first; a single rotation would only move the
        // excess height to the other side.
        if (Balance(n->pLeft) < 0) n->pLeft = RotateLeft(n->pLeft);
        return RotateRight(n);
    }
    if (b <= -2) {
        if (Balance(n->pRight) > 0) n->pRight = RotateRight(n->pRight);
        return RotateLeft(n);
    }
    return n;
}

bool Insert(AvlNode** pp, AvlNode* node, AvlCompare compare)
{
    AvlNode* root = *pp;
    if (!root) {
        node->pLeft = node->pRight = nullptr;
        node->nHeight = 1;
        *pp = node;
        return true;
    }
    const int c = compare(node, root);
    if (c == 0) return false;
    if (!Insert(c < 0 ? &root->pLeft : &root->pRight, node, compare)) return false;
    *pp = Rebalance(root);
    return true;
}

// Takes the leftmost node out of the subtree and returns it.
AvlNode* TakeMin(AvlNode** pp)
{
    AvlNode* root = *pp;
    if (!root->pLeft) {
        *pp = root->pRight;
        return root;
    }
    AvlNode* min = TakeMin(&root->pLeft);
    *pp = Rebalance(root);
    return min;
}

bool Remove(AvlNode** pp, AvlNode* node, AvlCompare compare)
{
    AvlNode* root = *pp;
    if (!root) return false;
    const int c = compare(node, root);
    if (c != 0) {
        if (!Remove(c < 0 ? &root->pLeft : &root->pRight, node, compare)) return false;
        *pp = Rebalance(root);
        return true;
    }
    if (root != node) return false;  // an equal key held by another object
    if (!root->pLeft) {
        *pp = root->pRight;
    } else if (!root->pRight) {
        *pp = root->pLeft;
    } else {
        // TakeMin may replace root->pRight while rebalancing, so that link is read only
        // afterwards.
        AvlNode* succ = TakeMin(&root->pRight);
        succ->pLeft = root->pLeft;
        succ->pRight = root->pRight;
        *pp = Rebalance(succ);
    }
    node->pLeft = node->pRight = nullptr;
    node->nHeight = 0;
    return true;
}

} // namespace

bool AvlInsert(AvlNode** ppRoot, AvlNode* pNode, AvlCompare compare)
{
    return Insert(ppRoot, pNode, compare);
}

bool AvlRemove(AvlNode** ppRoot, AvlNode* pNode, AvlCompare compare)
{
    if (!*ppRoot || pNode->nHeight == 0) return false;
    return Remove(ppRoot, pNode, compare);
}

void AvlWalk(AvlNode* pRoot, void* context, AvlVisitor visitor)
{
    if (!pRoot) return;
    // The links are read before the visit, so the visitor may free or reset its node.
    AvlNode* l = pRoot->pLeft;
    AvlNode* r = pRoot->pRight;
    visitor(pRoot, context);
    AvlWalk(l, context, visitor);
    AvlWalk(r, context, visitor);
}
