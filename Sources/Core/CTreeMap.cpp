/*
 * Keeps binary trees balanced by the red-black rules: the root is black, a red node has no red
 * child, and all paths from a node down to an empty place pass equally many black nodes. Insertion
 * and removal change only links and colours, through rotations that keep the key order. Keys and
 * the node count are not touched here; the caller links a new node and keeps the count.
 */
#include "Core/CTreeMap.h"

namespace zel {

namespace {

using Links = CTreeMapLinks;

constexpr uint32_t black = CTreeMapLinks::black;
constexpr uint32_t red = CTreeMapLinks::red;

bool isRed(const Links* n) noexcept
{
    return n != nullptr && n->colour == red;
}

// Puts `with` where `node` hangs under node's parent (or at the root).
void replaceChild(Links*& root, Links* node, Links* with) noexcept
{
    Links* parent = node->parent;
    if (parent == nullptr)
        root = with;
    else if (parent->left == node)
        parent->left = with;
    else
        parent->right = with;
    if (with != nullptr)
        with->parent = parent;
}

void rotateLeft(Links*& root, Links* x) noexcept
{
    Links* y = x->right;
    x->right = y->left;
    if (y->left != nullptr)
        y->left->parent = x;
    // Must come before x->parent changes, since replaceChild finds the place through it. With x
    // 10, y 20 and 15 left of y, 20 ends on top with 10 on its left, and 15 moves to 10's right.
    replaceChild(root, x, y);
    y->left = x;
    x->parent = y;
}

void rotateRight(Links*& root, Links* x) noexcept
{
    Links* y = x->left;
    x->left = y->right;
    if (y->right != nullptr)
        y->right->parent = x;
    replaceChild(root, x, y);
    y->right = x;
    x->parent = y;
}

// Exchanges the places and colours of node and its successor (the leftmost node of node's
// right subtree, which has no left child). Keys and values stay in their nodes.
void swapWithSuccessor(Links*& root, Links* node, Links* succ) noexcept
{
    Links* nodeLeft = node->left;
    Links* nodeRight = node->right;
    Links* succParent = succ->parent;
    Links* succRight = succ->right;

    replaceChild(root, node, succ);
    succ->left = nodeLeft;
    nodeLeft->parent = succ;
    // A direct right child has node itself as parent; the other branch would then make node its
    // own parent.
    if (succ == nodeRight) {
        succ->right = node;
        node->parent = succ;
    } else {
        succ->right = nodeRight;
        nodeRight->parent = succ;
        succParent->left = node;
        node->parent = succParent;
    }
    node->left = nullptr;
    node->right = succRight;
    if (succRight != nullptr)
        succRight->parent = node;

    const uint32_t colour = node->colour;
    node->colour = succ->colour;
    succ->colour = colour;
}

// The removal fix-up, run while x is still linked: x stands for the side that is one black
// node short.
void rebalanceErase(Links*& root, Links* x) noexcept
{
    // x is black and its side is short, so the other side holds at least one black node and
    // sibling is never null.
    while (x != root && x->colour == black) {
        Links* parent = x->parent;
        if (x == parent->left) {
            Links* sibling = parent->right;
            // A red sibling has black children; the rotation brings one of them beside x, so the
            // cases below start with a black sibling.
            if (sibling->colour == red) {
                sibling->colour = black;
                parent->colour = red;
                rotateLeft(root, parent);
                sibling = parent->right;
            }
            // Reddening the sibling shortens its side as well, so the shortage moves up to parent.
            // Removing 5 from a black 10 with black leaves 5 and 15 turns 15 red and ends at the
            // root.
            if (!isRed(sibling->left) && !isRed(sibling->right)) {
                sibling->colour = red;
                x = parent;
            } else {
                // Only the near child is red: turn it so that the far child is red, as the last
                // rotation needs.
                if (!isRed(sibling->right)) {
                    sibling->left->colour = black;
                    sibling->colour = red;
                    rotateRight(root, sibling);
                    sibling = parent->right;
                }
                // The sibling takes over parent's place and colour, and parent adds the missing
                // black node to x's side, so nothing above changes and the loop can end.
                sibling->colour = parent->colour;
                parent->colour = black;
                sibling->right->colour = black;
                rotateLeft(root, parent);
                x = root;
            }
        } else {
            Links* sibling = parent->left;
            if (sibling->colour == red) {
                sibling->colour = black;
                parent->colour = red;
                rotateRight(root, parent);
                sibling = parent->left;
            }
            if (!isRed(sibling->left) && !isRed(sibling->right)) {
                sibling->colour = red;
                x = parent;
            } else {
                if (!isRed(sibling->left)) {
                    sibling->right->colour = black;
                    sibling->colour = red;
                    rotateLeft(root, sibling);
                    sibling = parent->left;
                }
                sibling->colour = parent->colour;
                parent->colour = black;
                sibling->left->colour = black;
                rotateRight(root, parent);
                x = root;
            }
        }
    }
    // When the shortage has climbed to a red node, turning it black makes up for it.
    x->colour = black;
}

} // namespace

void CTreeMapBase::rebalanceInsert(CTreeMapLinks*& root, CTreeMapLinks* node) noexcept
{
    while (isRed(node->parent)) {
        Links* parent = node->parent;
        Links* grand = parent->parent; // exists: a red node is never the root
        if (parent == grand->left) {
            Links* uncle = grand->right;
            // With a red uncle recolouring is enough, but a reddened grand may clash with its own
            // parent, so the check goes on two levels up. Adding 4 to a black root 2 with red
            // children 1 and 3 blackens both, while 2 stays black.
            if (isRed(uncle)) {
                parent->colour = black;
                uncle->colour = black;
                if (grand != root)
                    grand->colour = red;
                node = grand;
                continue;
            }
            // An inner grandchild is first turned outwards, since rotating grand alone would leave
            // the two reds in a row.
            if (node == parent->right) {
                rotateLeft(root, parent);
                node = parent;
                parent = node->parent;
            }
            parent->colour = black;
            grand->colour = red;
            rotateRight(root, grand);
        } else {
            Links* uncle = grand->left;
            if (isRed(uncle)) {
                parent->colour = black;
                uncle->colour = black;
                if (grand != root)
                    grand->colour = red;
                node = grand;
                continue;
            }
            if (node == parent->left) {
                rotateRight(root, parent);
                node = parent;
                parent = node->parent;
            }
            parent->colour = black;
            grand->colour = red;
            rotateLeft(root, grand);
        }
        // The subtree's top is black now, as grand was, so no clash can remain above.
        break;
    }
}

void CTreeMapBase::erase(CTreeMapLinks*& root, CTreeMapLinks* node) noexcept
{
    // The successor takes node's place, which leaves node without a left child.
    if (node->left != nullptr && node->right != nullptr)
        swapWithSuccessor(root, node, leftmost(node->right));

    // Now node has at most one child. Only a black node can have one, and that child is red:
    // it turns black in node's place. A black leaf leaves its side one black node short,
    // which the fix-up repairs while node still holds the place.
    Links* child = node->right != nullptr ? node->right : node->left;
    if (child == nullptr && node->colour == black)
        rebalanceErase(root, node);
    replaceChild(root, node, child);
    if (child != nullptr)
        child->colour = black;
    node->left = nullptr;
    node->right = nullptr;
    node->parent = nullptr;
}

CTreeMapLinks* CTreeMapBase::leftmost(CTreeMapLinks* node) noexcept
{
    if (node != nullptr)
        while (node->left != nullptr)
            node = node->left;
    return node;
}

CTreeMapLinks* CTreeMapBase::rightmost(CTreeMapLinks* node) noexcept
{
    if (node != nullptr)
        while (node->right != nullptr)
            node = node->right;
    return node;
}

CTreeMapLinks* CTreeMapBase::next(CTreeMapLinks* node) noexcept
{
    if (node->right != nullptr)
        return leftmost(node->right);
    // With no right subtree the next key is in the first ancestor reached from its left side;
    // climbing from the last node passes the root and gives null.
    Links* parent = node->parent;
    while (parent != nullptr && node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

CTreeMapLinks* CTreeMapBase::previous(CTreeMapLinks* node) noexcept
{
    if (node->left != nullptr)
        return rightmost(node->left);
    // Here it is the first ancestor reached from its right side, or null for the first node.
    Links* parent = node->parent;
    while (parent != nullptr && node == parent->left) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

} // namespace zel
