#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CMemPool.h"

namespace zel {

// The links every tree node starts with.
struct CTreeMapLinks {
    static constexpr uint32_t black = 0;
    static constexpr uint32_t red = 1;

    CTreeMapLinks* left;
    CTreeMapLinks* right;
    CTreeMapLinks* parent; // null at the root
    uint32_t colour;
};

// Members are destroyed in reverse order: the value before the key.
template <typename K, typename V>
struct CTreeMapNode : CTreeMapLinks {
    template <typename Q>
    explicit CTreeMapNode(const Q& k) : CTreeMapLinks{}, key(k), value()
    {
    }

    K key;
    V value;
};

// A set has keys only.
template <typename K>
struct CTreeMapNode<K, void> : CTreeMapLinks {
    template <typename Q>
    explicit CTreeMapNode(const Q& k) : CTreeMapLinks{}, key(k)
    {
    }

    K key;
};

// The red-black algorithms, shared by every key and value type.
class CTreeMapBase {
public:
    int32_t getCount() const noexcept { return count; }
    bool isEmpty() const noexcept { return root == nullptr; }

    // Restores the colour rules after node was linked in red.
    static void rebalanceInsert(CTreeMapLinks*& root, CTreeMapLinks* node) noexcept;
    // Unlinks node and restores the colour rules. Other nodes keep their keys and values,
    // so pointers to them stay valid.
    static void erase(CTreeMapLinks*& root, CTreeMapLinks* node) noexcept;

    static CTreeMapLinks* leftmost(CTreeMapLinks* node) noexcept;
    static CTreeMapLinks* rightmost(CTreeMapLinks* node) noexcept;
    static CTreeMapLinks* next(CTreeMapLinks* node) noexcept;
    static CTreeMapLinks* previous(CTreeMapLinks* node) noexcept;

protected:
    CTreeMapBase() noexcept = default;

    CTreeMapLinks* root = nullptr;
    int32_t count = 0;
};

// Ordered map (a set when V is void) kept as a red-black tree. Each node is one pool block
// that owns its key and value; a value is destroyed by its own destructor, so a node whose
// value owns something (a string, a nested map, an owning pointer) releases it with the node.
//
// Keys with a static compare (CString) are ordered by it; other keys (integers, pointers) by
// value. A node never moves while it is in the tree, so node pointers stay valid until that
// node is removed.
template <typename K, typename V = void>
class CTreeMap : public CTreeMapBase {
public:
    using Node = CTreeMapNode<K, V>;

    CTreeMap() noexcept = default;
    CTreeMap(const CTreeMap&) = delete;
    CTreeMap& operator=(const CTreeMap&) = delete;

    CTreeMap(CTreeMap&& other) noexcept
    {
        root = std::exchange(other.root, nullptr);
        count = std::exchange(other.count, 0);
    }

    CTreeMap& operator=(CTreeMap&& other) noexcept
    {
        if (this != &other) {
            clear();
            root = std::exchange(other.root, nullptr);
            count = std::exchange(other.count, 0);
        }
        return *this;
    }

    ~CTreeMap() { destroyNodes(getRoot()); }

    Node* getRoot() const noexcept { return static_cast<Node*>(root); }

    // The node of key; a new node with a copy of the key and a value-initialised value
    // (empty string, zeros) when there is none. isNew, when given, tells which.
    template <typename Q>
    Node* findOrInsert(const Q& key, bool* isNew = nullptr)
    {
        CTreeMapLinks* parent = nullptr;
        CTreeMapLinks** place = &root;
        while (*place != nullptr) {
            parent = *place;
            const int c = compareKeys(static_cast<Node*>(parent)->key, key);
            if (c == 0) {
                if (isNew)
                    *isNew = false;
                return static_cast<Node*>(parent);
            }
            place = c > 0 ? &parent->left : &parent->right;
        }
        Node* node = createNode(key);
        node->left = nullptr;
        node->right = nullptr;
        node->parent = parent;
        node->colour = parent == nullptr ? CTreeMapLinks::black : CTreeMapLinks::red;
        *place = node;
        ++count;
        if (parent != nullptr)
            rebalanceInsert(root, node);
        if (isNew)
            *isNew = true;
        return node;
    }

    Node* findOrInsert(const K& key, bool* isNew = nullptr) { return findOrInsert<K>(key, isNew); }

    // The node of key or null. A CString-keyed map may be searched with a C string.
    template <typename Q>
    Node* find(const Q& key) const
    {
        CTreeMapLinks* n = root;
        while (n != nullptr) {
            const int c = compareKeys(static_cast<Node*>(n)->key, key);
            if (c == 0)
                return static_cast<Node*>(n);
            n = c > 0 ? n->left : n->right;
        }
        return nullptr;
    }

    Node* find(const K& key) const { return find<K>(key); }

    bool contains(const K& key) const { return find(key) != nullptr; }

    // Unlinks node and destroys it with its key and value. A caller that wants the contents
    // moves them out first.
    void erase(Node* node) noexcept
    {
        unlink(node);
        destroyNode(node);
    }

    void remove(Node* node) noexcept { erase(node); }

    // Unlinks and uncounts node without releasing it, for a caller that must not free while
    // it holds a lock; it then destroys the node with destroyNode.
    void unlink(Node* node) noexcept
    {
        CTreeMapBase::erase(root, node);
        --count;
    }

    bool removeKey(const K& key) noexcept
    {
        Node* node = find(key);
        if (node == nullptr)
            return false;
        remove(node);
        return true;
    }

    // Value, then key, then the node's block.
    static void destroyNode(Node* node) noexcept
    {
        node->~Node();
        freePoolBlock(node);
    }

    // Destroys a subtree children first: left subtree, right subtree, then the node.
    // The recursion is as deep as the tree, at most about 2 log2(count).
    static void destroyNodes(Node* node) noexcept
    {
        if (node == nullptr)
            return;
        destroyNodes(static_cast<Node*>(node->left));
        destroyNodes(static_cast<Node*>(node->right));
        destroyNode(node);
    }

    void clear() noexcept
    {
        Node* old = getRoot();
        root = nullptr;
        count = 0;
        destroyNodes(old);
    }

    Node* first() const noexcept { return static_cast<Node*>(leftmost(root)); }
    Node* last() const noexcept { return static_cast<Node*>(rightmost(root)); }
    static Node* next(Node* node) noexcept { return static_cast<Node*>(CTreeMapBase::next(node)); }
    static Node* previous(Node* node) noexcept
    {
        return static_cast<Node*>(CTreeMapBase::previous(node));
    }

    class Iterator {
    public:
        explicit Iterator(Node* n) noexcept : node(n) {}
        Node& operator*() const noexcept { return *node; }
        Node* operator->() const noexcept { return node; }
        Iterator& operator++() noexcept
        {
            node = CTreeMap::next(node);
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return node == other.node; }

    private:
        Node* node;
    };

    // Ascending key order. Removing the current node ends the iteration's validity.
    Iterator begin() const noexcept { return Iterator(first()); }
    Iterator end() const noexcept { return Iterator(nullptr); }

    template <typename Q>
    static int compareKeys(const K& a, const Q& b)
    {
        if constexpr (requires { K::compare(a, b); }) {
            const auto c = K::compare(a, b);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else if constexpr (std::is_pointer_v<K>) {
            const auto x = reinterpret_cast<uintptr_t>(a);
            const auto y = reinterpret_cast<uintptr_t>(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        } else {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }

private:
    template <typename Q>
    static Node* createNode(const Q& key)
    {
        return ::new (allocBlock(sizeof(Node))) Node(key);
    }
};

} // namespace zel
