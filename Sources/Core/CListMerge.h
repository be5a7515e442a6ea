#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel {

// A three-way merge of lists whose items are known only by their bytes: the changes one side
// made to a common base (items added, removed, changed in place) are applied to the other
// side's version, so that neither side's changes are lost. Used where two writers edit one
// stored list from copies read at different times.
//
// Items are matched between the base and each side by their longest common subsequence. Within
// a stretch between matched items, the base items a side dropped and the items it added are
// paired in order as changes of those items; what is left over was removed or added. Our
// additions go where our stretch lies in their list, after what they added there. An item both
// sides changed is combined when combine can do it, else both versions stay, theirs first; an
// item we changed and they removed comes back in our version; an item we removed and they
// changed stays in theirs.
class CListMerge {
public:
    using Items = std::vector<std::string>;
    // Makes one item of the base version and two changed versions; false: it cannot.
    using Combine = std::function<bool(const std::string& base, const std::string& ours,
                                       const std::string& theirs, std::string& merged)>;

    static Items merge(const Items& base, const Items& ours, const Items& theirs, const Combine& combine = nullptr);

    // For each base item, the index of the item of other matched to it; -1 where none is. The
    // matched items are a longest common subsequence; of several, the one a walk of the full
    // table of common lengths takes from its start, matching equal items at once and otherwise
    // leaving out a base item wherever that loses nothing. Items are found by identity (hashed),
    // so the cost grows with the pairs of equal items, near linearly for distinct items, not
    // with the product of the lengths.
    static std::vector<int> match(const Items& base, const Items& other);

    class CMergedList;

private:
    // The match of the base items between the common ends (rows, each the number of its item)
    // with the items of the other list between them that hold one of those items (columns, in
    // their order: the number of the item each holds, and whether it directly follows the
    // column before it in the whole list, the first whether it is the first item between the
    // ends). For each row, the column matched to it; -1 where none is.
    static std::vector<int> matchBetweenEnds(const std::vector<int>& rowItem, int32_t items,
                                             const std::vector<int>& columnItem, const std::vector<char>& follows);
};

// A list that changes are merged into one after another, each as merge(base, ours, the list)
// would make it, in time that grows with the change's base and ours and the list's items equal
// to base items, never with the whole list: the changes of many writers are merged in about the
// time it takes to read them. Its items are numbered for as long as they live, so that a caller
// can keep what it knows of each beside them.
class CListMerge::CMergedList {
public:
    // What a change did to an item of the list: the item (by its number) made anew or given
    // another value from ours (its index there; -1: a combination of ours and the list's), or
    // removed.
    struct CChange {
        enum class Kind { inserted, replaced, removed };
        Kind kind;
        int32_t item;
        int32_t ours;
    };

    explicit CMergedList(Items items);

    // Merges the change from base to ours into the list, as merge(base, ours, items()) would;
    // changes, when given, receives what became of the list's items, in the list's order.
    void apply(const Items& base, const Items& ours, const Combine& combine, std::vector<CChange>* changes = nullptr);

    // The list's first item, and the one after an item; -1 past the last.
    int32_t first() const noexcept { return head; }
    int32_t next(int32_t item) const noexcept { return nodes[size_t(item)].next; }
    const std::string& at(int32_t item) const noexcept { return nodes[size_t(item)].value; }
    // Gives an item another value (its caller's own change of it).
    void set(int32_t item, std::string value);
    // Whether item a comes before item b in the list.
    bool comesBefore(int32_t a, int32_t b) const noexcept { return nodes[size_t(a)].label < nodes[size_t(b)].label; }
    int32_t size() const noexcept { return count; }
    Items items() const;
    // The items, moved out: the list is left empty.
    Items take();

private:
    struct CNode {
        std::string value;
        size_t hash = 0;
        // The item's place in the list's order: labels grow from the first item to the last.
        uint64_t label = 0;
        int32_t prev = -1;
        int32_t next = -1;
        bool alive = true;
    };

    // The items of the list with that value's hash, among them (lazily) some that were removed
    // or given another value since; made when a change first needs it (indexed).
    std::unordered_map<size_t, std::vector<int32_t>> byHash;
    bool indexed = false;
    std::vector<CNode> nodes;
    int32_t head = -1;
    int32_t tail = -1;
    int32_t count = 0;

    // For each base item, the list's item matched to it (as match finds it); -1 where none is.
    std::vector<int32_t> matchIn(const Items& base);
    bool holds(const Items& items) const;
    // A new item between prev and next (-1: the list's end), its label between theirs.
    int32_t insertBetween(int32_t prev, int32_t next, std::string value);
    void unlink(int32_t item);
    // Spaces the labels of the items around an item out, so that a new one fits after it.
    void relabelAround(int32_t item);
};

} // namespace zel
