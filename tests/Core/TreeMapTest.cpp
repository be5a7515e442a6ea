/*
 * Exercises the red-black tree map with small fixed cases and with seeded random runs mirrored in
 * a std::map. checkTree is the shared judge: it walks the tree by its child links to test colours,
 * black heights and parent links, then walks it again in key order. The random tests apply a
 * change to the map and the reference together, so the two can be compared node by node at the
 * end. Ownership matters throughout: the map destroys the nodes it holds, while a node taken out
 * with unlink belongs to the caller until destroyNode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "tests/Core/CStringTestUtil.h"

namespace zel {
namespace {

using Links = CTreeMapLinks;

// Checks the red-black rules, the parent links and the key order of a whole tree; returns the
// number of nodes.
template <typename Map>
int32_t checkTree(const Map& map)
{
    const Links* root = map.getRoot();
    if (root == nullptr) {
        EXPECT_EQ(map.getCount(), 0);
        return 0;
    }
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->colour, Links::black);

    int32_t nodes = 0;
    // -1 means no null link has been reached yet. The first one sets the height and the later ones
    // must match it: with black 2 over red 1 and 3, all four null links see one black node.
    int32_t blackHeight = -1;
    struct Frame {
        const Links* node;
        // Black nodes from the root down to the parent; the node itself is added when its frame is
        // popped.
        int32_t blacks;
    };
    std::vector<Frame> stack {{root, 0}};
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        const Links* n = f.node;
        ++nodes;
        const int32_t blacks = f.blacks + (n->colour == Links::black ? 1 : 0);
        EXPECT_TRUE(n->colour == Links::black || n->colour == Links::red);
        for (const Links* child : {n->left, n->right}) {
            if (child == nullptr) {
                if (blackHeight < 0)
                    blackHeight = blacks;
                if (blacks != blackHeight) {
                    ADD_FAILURE() << "unequal black heights";
                    // -1 equals no node count, so a caller that compares the result fails too, and
                    // the walk stops before it follows a link into a broken tree.
                    return -1;
                }
                continue;
            }
            // A node hanging under two different parents is caught here as well, because its
            // single parent link can match only one of them.
            if (child->parent != n) {
                ADD_FAILURE() << "broken parent link";
                return -1;
            }
            if (n->colour == Links::red && child->colour == Links::red) {
                ADD_FAILURE() << "red node with a red child";
                return -1;
            }
            stack.push_back({child, blacks});
        }
    }
    EXPECT_EQ(nodes, map.getCount());

    // In-order walk: strictly ascending keys, and previous() retraces next().
    using Node = typename Map::Node;
    const Node* prev = nullptr;
    int32_t visited = 0;
    for (Node* n = map.first(); n != nullptr; n = Map::next(n)) {
        if (prev != nullptr && Map::compareKeys(prev->key, n->key) >= 0) {
            ADD_FAILURE() << "keys out of order";
            return -1;
        }
        // The first node has no predecessor in this walk, so the comparison starts with the
        // second.
        if (prev != nullptr && Map::previous(n) != prev) {
            ADD_FAILURE() << "previous() disagrees with next()";
            return -1;
        }
        prev = n;
        ++visited;
    }
    EXPECT_EQ(prev, map.last());
    // A walk that skipped a subtree could still see ascending keys; only the comparison with the
    // link-by-link count exposes it.
    EXPECT_EQ(visited, nodes);
    return nodes;
}

// Ascending keys would form a chain with red 3 under red 2. A left rotation about 1 lifts 2 to the
// root, where it turns black over red 1 and 3.
TEST(TreeMapTest, InsertingOneTwoThreeRotates)
{
    CTreeMap<int32_t, double> map;
    bool isNew = false;
    map.findOrInsert(1, &isNew)->value = 1.5;
    EXPECT_TRUE(isNew);
    EXPECT_EQ(map.getCount(), 1);
    EXPECT_EQ(map.getRoot()->colour, Links::black);

    map.findOrInsert(2)->value = 2.5;
    map.findOrInsert(3)->value = 3.5;
    auto* root = map.getRoot();
    EXPECT_EQ(root->key, 2);
    EXPECT_EQ(root->colour, Links::black);
    ASSERT_NE(root->left, nullptr);
    ASSERT_NE(root->right, nullptr);
    // The child links are typed as bare links without a key, so they are cast to the root's node
    // type to read one.
    EXPECT_EQ(static_cast<decltype(root)>(root->left)->key, 1);
    EXPECT_EQ(static_cast<decltype(root)>(root->right)->key, 3);
    EXPECT_EQ(root->left->colour, Links::red);
    EXPECT_EQ(root->right->colour, Links::red);

    // A present key returns its node and changes nothing.
    auto* two = map.findOrInsert(2, &isNew);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(two, root);
    EXPECT_EQ(two->value, 2.5);
    EXPECT_EQ(map.getCount(), 3);
    EXPECT_EQ(map.find(4), nullptr);
    EXPECT_EQ(checkTree(map), 3);
}

// Record has no initialisers of its own, so the zeros must come from the way the map constructs a
// new value; plain default initialisation would leave the members indeterminate.
TEST(TreeMapTest, NewValuesAreEmptyOrZero)
{
    struct Record {
        int32_t a;
        double b;
        void* c;
    };
    CTreeMap<int32_t, Record> records;
    for (int32_t i = 0; i < 50; ++i) {
        auto* node = records.findOrInsert(i);
        EXPECT_EQ(node->value.a, 0);
        EXPECT_EQ(node->value.b, 0.0);
        EXPECT_EQ(node->value.c, nullptr);
        node->value.a = -1;
        node->value.b = 3.0;
    }
    records.clear();
    EXPECT_EQ(records.getRoot(), nullptr);
    EXPECT_EQ(records.getCount(), 0);

    CTreeMap<CString, CString> texts;
    auto* node = texts.findOrInsert(CString("key"));
    EXPECT_TRUE(node->value.isEmpty());
}

TEST(TreeMapTest, ErasingTheOnlyNode)
{
    CTreeMap<int32_t, int32_t> map;
    auto* node = map.findOrInsert(7);
    map.unlink(node); // unlinks only; the caller releases the node
    EXPECT_EQ(map.getRoot(), nullptr);
    EXPECT_EQ(map.getCount(), 0);
    // Unlinking leaves key and value intact, so the node stays readable until destroyNode.
    EXPECT_EQ(node->key, 7);
    decltype(map)::destroyNode(node);

    map.findOrInsert(8);
    EXPECT_TRUE(map.removeKey(8));
    EXPECT_FALSE(map.removeKey(8));
    EXPECT_EQ(map.getRoot(), nullptr);
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.first(), nullptr);
    EXPECT_TRUE(map.begin() == map.end());
}

// Every way out of the map runs the value's destructor exactly once: erase, remove, removeKey,
// clear and the map's own destructor. A node erased but not destroyed leaks whatever its value
// owns (an editor's listener record, a subscription).
TEST(TreeMapTest, EveryRemovalDestroysTheValueOnce)
{
    // The pointer stays null until the test sets it, so a temporary value destroyed during
    // insertion would not be counted.
    struct Counted {
        int* destroyed = nullptr;
        ~Counted()
        {
            if (destroyed != nullptr)
                ++*destroyed;
        }
    };
    // Declared outside the block because the map's destructor still writes to it when the block
    // ends.
    int destroyed = 0;
    {
        CTreeMap<int32_t, Counted> map;
        for (int32_t k = 0; k < 6; ++k)
            map.findOrInsert(k)->value.destroyed = &destroyed;
        map.erase(map.find(0));
        EXPECT_EQ(destroyed, 1);
        map.remove(map.find(1));
        EXPECT_EQ(destroyed, 2);
        EXPECT_TRUE(map.removeKey(2));
        EXPECT_EQ(destroyed, 3);
        auto* node = map.find(3);
        map.unlink(node);
        EXPECT_EQ(destroyed, 3);
        decltype(map)::destroyNode(node);
        EXPECT_EQ(destroyed, 4);
        // Keys 4 and 5 are left; the map's destructor takes the total from 4 to 6.
        EXPECT_EQ(map.getCount(), 2);
    }
    EXPECT_EQ(destroyed, 6);
}

// Random inserts, look-ups and erases against std::map. Each key keeps the node it was
// first inserted in: erasing a node with two children must not move other keys and values.
TEST(TreeMapTest, RandomOperationsAgreeWithStdMap)
{
    // The fixed seed repeats the same operations on each run, so the step number in a failure
    // message can be reproduced.
    std::mt19937 random(20240611);
    CTreeMap<int32_t, int64_t> map;
    using Node = decltype(map)::Node;
    // Holds the value and the node's address at insertion, so a node that was moved or replaced
    // shows up even when its value is right.
    std::map<int32_t, std::pair<int64_t, Node*>> reference;

    for (int step = 0; step < 6000; ++step) {
        // Keys run from -400 to 399. So small a range against 6000 steps makes both hits and
        // misses common.
        const int32_t key = int32_t(random() % 800) - 400;
        const unsigned op = random() % 10;
        // Looked up before the map is touched, so it tells whether the key was present before this
        // step.
        auto it = reference.find(key);
        if (op < 5) {
            bool isNew = false;
            Node* node = map.findOrInsert(key, &isNew);
            ASSERT_EQ(isNew, it == reference.end());
            if (isNew) {
                // The step makes a reinserted key's value differ from its earlier one: key -400 at
                // step 10 stores -399990.
                node->value = int64_t(key) * 1000 + step;
                reference[key] = {node->value, node};
            } else {
                ASSERT_EQ(node, it->second.second);
            }
        } else if (op < 8) {
            if (it == reference.end()) {
                ASSERT_EQ(map.find(key), nullptr);
                // This also leaves out the periodic check below; the one after the loop covers the
                // final state.
                continue;
            }
            Node* node = map.find(key);
            ASSERT_EQ(node, it->second.second);
            map.remove(node);
            reference.erase(it);
        } else {
            Node* node = map.find(key);
            ASSERT_EQ(node != nullptr, it != reference.end());
            if (node != nullptr) {
                ASSERT_EQ(node->value, it->second.first);
            }
        }
        if (step % 7 == 0) {
            ASSERT_EQ(checkTree(map), int32_t(reference.size())) << "step " << step;
        }
    }
    ASSERT_EQ(checkTree(map), int32_t(reference.size()));

    auto it = reference.begin();
    for (Node& node : map) {
        // Has to end the test instead of only recording a failure, since the next lines
        // dereference the iterator.
        ASSERT_NE(it, reference.end());
        EXPECT_EQ(node.key, it->first);
        EXPECT_EQ(node.value, it->second.first);
        EXPECT_EQ(&node, it->second.second);
        ++it;
    }
    EXPECT_EQ(it, reference.end());

    // Emptying in random order keeps the rules at every step.
    std::vector<int32_t> keys;
    for (const auto& [k, v] : reference)
        keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t k : keys) {
        ASSERT_TRUE(map.removeKey(k));
        // The reference is not reduced here, so the map's own count is the yardstick; a broken
        // rule still fails through the -1.
        ASSERT_EQ(checkTree(map), map.getCount());
    }
    EXPECT_EQ(map.getRoot(), nullptr);
}

using test::codePoints;
using test::wideString;

// Narrow when every code point fits a byte, otherwise wide.
CString makeString(const std::u32string& text)
{
    // A single larger code point makes the whole text wide: 233 alone stays narrow, while 233
    // followed by 0x20AC does not.
    for (char32_t c : text)
        if (c > 255)
            return wideString(text);
    std::string bytes;
    for (char32_t c : text)
        bytes += char(c);
    // Passed without a length, so a zero code point would cut the text short; the texts used in
    // these tests contain none.
    return CString(bytes.c_str());
}

TEST(TreeMapTest, StringKeysOfMixedWidth)
{
    CTreeMap<CString, int32_t> map;
    map.findOrInsert(CString("abc"))->value = 1;
    CString wide = wideString(U"abc");
    ASSERT_TRUE(wide.isWide());
    // Starts as true so that the false expected below can only come from the call.
    bool isNew = true;
    auto* node = map.findOrInsert(wide, &isNew);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(node->value, 1);
    EXPECT_EQ(map.getCount(), 1);
    EXPECT_EQ(map.find("abc"), node); // a C string's bytes as code points
    EXPECT_EQ(map.find("ab"), nullptr);

    // Code-point order: 'Z' before 'a', a prefix before its extensions, 233 after 'z',
    // 0x20AC after everything narrow.
    for (const char32_t* k : {U"a", U"Z", U"ab", U"\u00e9", U"z", U"\u20ac", U"\u00e9\u20ac", U"B"})
        map.findOrInsert(makeString(k));
    std::vector<std::u32string> order;
    for (auto& n : map)
        order.push_back(codePoints(n.key));
    // The wide key 0xE9 0x20AC is placed by its first code point, right after the narrow 0xE9 and
    // before 0x20AC, so width plays no part in the order.
    const std::vector<std::u32string> expected {U"B",  U"Z", U"a",      U"ab",     U"abc",
                                                U"z",  U"\u00e9", U"\u00e9\u20ac", U"\u20ac"};
    EXPECT_EQ(order, expected);
    checkTree(map);
}

TEST(TreeMapTest, RandomStringKeysAgreeWithStdMap)
{
    std::mt19937 random(77);
    CTreeMap<CString, CString> map;
    // std::u32string compares by code point value, which is the order the map has to produce.
    std::map<std::u32string, std::u32string> reference;
    // The first six fit in a byte and the last three force a wide string; 0x1F600 does not even
    // fit in 16 bits.
    const char32_t alphabet[] = {U'a', U'b', U'c', U'Z', 0xE9, 0xFF, 0x100, 0x20AC, 0x1F600};

    auto randomText = [&](int maxLength) {
        std::u32string s;
        const int n = int(random() % unsigned(maxLength + 1));
        for (int i = 0; i < n; ++i) {
            // Mostly narrow characters, so most keys stay narrow.
            const unsigned pick = random() % 24;
            // Picks 0 to 20 wrap onto the six narrow entries, and 21 to 23 select indices 6 to 8:
            // pick 22 gives index 7, 0x20AC.
            s += alphabet[pick < 21 ? pick % 6 : 6 + pick - 21];
        }
        return s;
    };

    for (int step = 0; step < 3000; ++step) {
        const std::u32string key = randomText(4);
        // The same text in the other width must find the same node.
        const bool narrowable = makeString(key).isWide() == false;
        // On odd steps a non-empty narrow text is probed in its wide form, so a key stored in one
        // width gets looked up in the other.
        const CString probe = narrowable && (step & 1) && !key.empty() ? wideString(key) : makeString(key);
        if (random() % 3 != 0) {
            const std::u32string value = randomText(40);
            map.findOrInsert(probe)->value = makeString(value);
            reference[key] = value;
        } else {
            auto* node = map.find(probe);
            ASSERT_EQ(node != nullptr, reference.count(key) == 1);
            if (node != nullptr) {
                map.remove(node);
                reference.erase(key);
            }
        }
    }
    ASSERT_EQ(checkTree(map), int32_t(reference.size()));
    auto it = reference.begin();
    for (auto& node : map) {
        ASSERT_NE(it, reference.end());
        // The stored key may have gone in wide on an odd step while makeString gives the narrow
        // form, so this comparison must also hold across widths.
        EXPECT_TRUE(node.key == makeString(it->first));
        EXPECT_TRUE(node.value == makeString(it->second));
        ++it;
    }
    EXPECT_EQ(it, reference.end());
}

// A key and a value that log their destruction.
struct LoggedKey {
    // Keys and values append to this one string, which makes their relative order visible. It
    // outlives the maps, so the test clears it before each measured part.
    static inline std::string log;
    int32_t k;
    LoggedKey(int32_t k) : k(k) {}
    // Declaring the copy constructor leaves the class without a move constructor, so storing a key
    // copies it and the temporary still logs its own end.
    LoggedKey(const LoggedKey&) = default;
    ~LoggedKey() { log += "k" + std::to_string(k) + " "; }
    bool operator<(const LoggedKey& other) const { return k < other.k; }
};

struct LoggedValue {
    int32_t v = 0;
    ~LoggedValue() { LoggedKey::log += "v" + std::to_string(v) + " "; }
};

TEST(TreeMapTest, DestroyNodesGoesChildrenFirstValueBeforeKey)
{
    LoggedKey::log.clear();
    {
        CTreeMap<LoggedKey, LoggedValue> map;
        for (int32_t k : {1, 2, 3})
            map.findOrInsert(LoggedKey(k))->value.v = k;
        LoggedKey::log.clear(); // the temporaries above
    }
    // Node 2 is the root after the rotation, so its left and right children go before it.
    EXPECT_EQ(LoggedKey::log, "v1 k1 v3 k3 v2 k2 ");

    LoggedKey::log.clear();
    CTreeMap<LoggedKey, LoggedValue> map;
    map.findOrInsert(LoggedKey(5))->value.v = 50;
    LoggedKey::log.clear();
    EXPECT_TRUE(map.removeKey(LoggedKey(5)));
    EXPECT_EQ(LoggedKey::log, "v50 k5 k5 "); // the node, then the look-up temporary
}

TEST(TreeMapTest, NestedMapsSetsAndPointerKeys)
{
    CTreeMap<int32_t, CTreeMap<CString, CString>> nested;
    for (int32_t i = 0; i < 20; ++i) {
        auto& inner = nested.findOrInsert(i)->value;
        for (int32_t j = 0; j < 20; ++j)
            inner.findOrInsert(CString::fromInt(j * 1000003))->value = CString::fromInt(i);
    }
    EXPECT_EQ(nested.find(19)->value.getCount(), 20);
    nested.clear(); // every inner map and string is released (checked under the sanitizer)

    CTreeMap<uint64_t> set;
    // Read as signed numbers, the two largest values would sort before 0, so this order proves an
    // unsigned comparison.
    for (uint64_t v : {UINT64_MAX, uint64_t(0), uint64_t(1) << 63, uint64_t(42)})
        set.findOrInsert(v);
    std::vector<uint64_t> order;
    for (auto& n : set)
        order.push_back(n.key);
    EXPECT_EQ(order, (std::vector<uint64_t> {0, 42, uint64_t(1) << 63, UINT64_MAX}));

    // Only the addresses serve as keys; the elements are left unset and are not read.
    int slots[3];
    CTreeMap<int*, int32_t> byPointer;
    byPointer.findOrInsert(&slots[2])->value = 2;
    byPointer.findOrInsert(&slots[0])->value = 0;
    byPointer.findOrInsert(&slots[1])->value = 1;
    // Inserted as 2, 0, 1, the values must come back as 0, 1, 2, because array elements have
    // ascending addresses.
    int32_t expected = 0;
    for (auto& n : byPointer)
        EXPECT_EQ(n.value, expected++);
    EXPECT_EQ(byPointer.find(&slots[1])->value, 1);
}

} // namespace
} // namespace zel
