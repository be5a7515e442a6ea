#pragma once

#include <functional>
#include <string>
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
};

} // namespace zel
