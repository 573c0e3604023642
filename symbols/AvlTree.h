// Intrusive height-balanced trees: the node sits at the start of the object it orders and the caller
// supplies the comparison. Nothing is allocated.
#pragma once
#include <cstdint>

struct AvlNode {
    AvlNode* pLeft;
    AvlNode* pRight;
    int32_t nHeight;  // 1 for a leaf; 0 = not in a tree
};

using AvlCompare = int (*)(const AvlNode* a, const AvlNode* b);
using AvlVisitor = void (*)(AvlNode* node, void* context);

// False when an equal node is already in the tree (tree and node unchanged).
bool AvlInsert(AvlNode** ppRoot, AvlNode* pNode, AvlCompare compare);
// False for an empty tree, a node not in a tree (height 0) or a node not found.
bool AvlRemove(AvlNode** ppRoot, AvlNode* pNode, AvlCompare compare);
// Visits a node, then its left subtree, then its right subtree.
void AvlWalk(AvlNode* pRoot, void* context, AvlVisitor visitor);
