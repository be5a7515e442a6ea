#include "Core/CListMerge.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zel {

namespace {

// A stretch of one side between two matched items: the base items it dropped there and the
// items it added there; next is the base index of the matched item that ends it (the base's
// size at the end).
struct CStretch {
    int baseBegin;
    int baseEnd;
    int sideBegin;
    int sideEnd;
    int next;
};

std::vector<CStretch> stretchesOf(const std::vector<int>& matched, int baseCount, int sideCount)
{
    std::vector<CStretch> out;
    int b = 0;
    int s = 0;
    for (int i = 0; i < baseCount; ++i) {
        if (matched[size_t(i)] < 0)
            continue;
        out.push_back({b, i, s, matched[size_t(i)], i});
        b = i + 1;
        s = matched[size_t(i)] + 1;
    }
    out.push_back({b, baseCount, s, sideCount, baseCount});
    return out;
}

size_t hashOf(const std::string& value)
{
    return std::hash<std::string_view>()(value);
}

// Labels lie below this, so that the gap after the last item never overflows.
constexpr uint64_t kLabelEnd = uint64_t(1) << 62;
// The gap between the labels of a list's items as it is made.
constexpr uint64_t kLabelSpacing = uint64_t(1) << 30;

} // namespace

std::vector<int> CListMerge::matchBetweenEnds(const std::vector<int>& rowItem, int32_t items,
                                              const std::vector<int>& columnItem, const std::vector<char>& follows)
{
    const int rows = int(rowItem.size());
    const int columns = int(columnItem.size());
    std::vector<int> out(size_t(rows), -1);
    // The rows and the columns that hold each item, in order. Only equal items are ever looked
    // at together, so the work follows the pairs of equal items (about one per item where items
    // are distinct) and never the whole rows x columns table.
    std::vector<std::vector<int>> rowsOf(static_cast<size_t>(items));
    for (int i = 0; i < rows; ++i)
        rowsOf[size_t(rowItem[size_t(i)])].push_back(i);
    std::vector<std::vector<int>> columnsOf(static_cast<size_t>(items));
    std::vector<int> columnRank(static_cast<size_t>(columns)); // the column's place among those of its item
    for (int j = 0; j < columns; ++j) {
        std::vector<int>& of = columnsOf[size_t(columnItem[size_t(j)])];
        columnRank[size_t(j)] = int(of.size());
        of.push_back(j);
    }

    // longest[i][k]: the longest common subsequence that starts by pairing row i with the k-th
    // column of its item: one more than the best of the pairs below and to the right, which a
    // tree of maxima over the columns holds for the rows already done. Columns that hold no item
    // of the rows start none, so leaving them out changes no length.
    std::vector<std::vector<int>> longest(static_cast<size_t>(rows));
    std::vector<int> tree(size_t(columns) + 1, 0);
    // Indexed from the right, so that "every column after j" is a prefix of the tree.
    auto bestAfter = [&](int j) {
        int best = 0;
        for (int x = columns - 1 - j; x > 0; x -= x & -x)
            best = std::max(best, tree[size_t(x)]);
        return best;
    };
    auto raise = [&](int j, int value) {
        for (int x = columns - j; x <= columns; x += x & -x)
            tree[size_t(x)] = std::max(tree[size_t(x)], value);
    };
    int total = 0;
    for (int i = rows - 1; i >= 0; --i) {
        const std::vector<int>& cols = columnsOf[size_t(rowItem[size_t(i)])];
        std::vector<int>& mine = longest[size_t(i)];
        mine.resize(cols.size());
        for (size_t k = 0; k < cols.size(); ++k)
            mine[k] = bestAfter(cols[k]) + 1;
        for (size_t k = 0; k < cols.size(); ++k) {
            raise(cols[k], mine[k]);
            total = std::max(total, mine[k]);
        }
    }

    // The pairs taken are those a walk of the full table would take from its top left corner,
    // matching equal items at once and otherwise leaving out a base item wherever that loses
    // nothing: at each step the first column that starts a longest rest, with the first equal
    // row when that column is the walk's current one (the item right after the last pair taken),
    // else with the last row that starts it.
    int row = 0;
    int taken = -1; // the column of the last pair taken
    for (int column = 0, need = total; need > 0 && column < columns; ++column) {
        const int rank = columnRank[size_t(column)];
        const bool current = follows[size_t(column)] != 0 && taken == column - 1;
        int chosen = -1;
        for (const int i : rowsOf[size_t(columnItem[size_t(column)])]) {
            if (i < row || longest[size_t(i)][size_t(rank)] != need)
                continue;
            chosen = i;
            if (current)
                break;
        }
        if (chosen < 0)
            continue;
        out[size_t(chosen)] = column;
        row = chosen + 1;
        taken = column;
        --need;
    }
    return out;
}

std::vector<int> CListMerge::match(const Items& base, const Items& other)
{
    const int n = int(base.size());
    const int m = int(other.size());
    std::vector<int> out(size_t(n), -1);
    // The common ends first: edits are usually a few items.
    int head = 0;
    while (head < n && head < m && base[size_t(head)] == other[size_t(head)]) {
        out[size_t(head)] = head;
        ++head;
    }
    int tail = 0;
    while (tail < n - head && tail < m - head && base[size_t(n - 1 - tail)] == other[size_t(m - 1 - tail)]) {
        out[size_t(n - 1 - tail)] = m - 1 - tail;
        ++tail;
    }
    const int rows = n - head - tail;
    if (rows == 0 || m - head - tail == 0)
        return out;
    // Items by identity: each distinct base item between the ends gets a number.
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(size_t(rows));
    std::vector<int> rowItem(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        rowItem[size_t(i)] = ids.try_emplace(std::string_view(base[size_t(head + i)]), int(ids.size())).first->second;
    std::vector<int> columnItem;
    std::vector<char> follows;
    std::vector<int> columnAt;
    for (int j = head; j < m - tail; ++j) {
        const auto at = ids.find(std::string_view(other[size_t(j)]));
        if (at == ids.end())
            continue;
        follows.push_back(columnAt.empty() ? char(j == head) : char(columnAt.back() == j - 1));
        columnItem.push_back(at->second);
        columnAt.push_back(j);
    }
    const std::vector<int> matched = matchBetweenEnds(rowItem, int32_t(ids.size()), columnItem, follows);
    for (int i = 0; i < rows; ++i)
        if (matched[size_t(i)] >= 0)
            out[size_t(head + i)] = columnAt[size_t(matched[size_t(i)])];
    return out;
}

CListMerge::Items CListMerge::merge(const Items& base, const Items& ours, const Items& theirs, const Combine& combine)
{
    if (ours == base)
        return theirs;
    if (theirs == base || theirs == ours)
        return ours;
    CMergedList list(theirs);
    list.apply(base, ours, combine);
    return list.take();
}

CListMerge::CMergedList::CMergedList(Items items)
{
    nodes.reserve(items.size());
    for (std::string& item : items)
        insertBetween(tail, -1, std::move(item));
}

CListMerge::Items CListMerge::CMergedList::take()
{
    Items out;
    out.reserve(size_t(count));
    for (int32_t item = head; item >= 0; item = nodes[size_t(item)].next)
        out.push_back(std::move(nodes[size_t(item)].value));
    nodes.clear();
    byHash.clear();
    indexed = false;
    head = tail = -1;
    count = 0;
    return out;
}

CListMerge::Items CListMerge::CMergedList::items() const
{
    Items out;
    out.reserve(size_t(count));
    for (int32_t item = head; item >= 0; item = nodes[size_t(item)].next)
        out.push_back(nodes[size_t(item)].value);
    return out;
}

bool CListMerge::CMergedList::holds(const Items& items) const
{
    if (int64_t(items.size()) != count)
        return false;
    int32_t item = head;
    for (const std::string& value : items) {
        if (nodes[size_t(item)].value != value)
            return false;
        item = nodes[size_t(item)].next;
    }
    return true;
}

void CListMerge::CMergedList::set(int32_t item, std::string value)
{
    CNode& node = nodes[size_t(item)];
    node.value = std::move(value);
    node.hash = hashOf(node.value);
    if (indexed)
        byHash[node.hash].push_back(item);
}

int32_t CListMerge::CMergedList::insertBetween(int32_t prev, int32_t next, std::string value)
{
    const uint64_t low = prev >= 0 ? nodes[size_t(prev)].label : 0;
    const uint64_t high = next >= 0 ? nodes[size_t(next)].label : kLabelEnd;
    if (high - low < 2) {
        relabelAround(prev >= 0 ? prev : next);
        return insertBetween(prev, next, std::move(value));
    }
    const int32_t item = int32_t(nodes.size());
    CNode node;
    // After the last item a wide gap, so that items added at the end, as copies add banks, seldom
    // need the labels spaced out again.
    node.label = next >= 0 ? low + (high - low) / 2 : low + std::min(kLabelSpacing, (high - low) / 2);
    node.value = std::move(value);
    node.hash = hashOf(node.value);
    node.prev = prev;
    node.next = next;
    nodes.push_back(std::move(node));
    (prev >= 0 ? nodes[size_t(prev)].next : head) = item;
    (next >= 0 ? nodes[size_t(next)].prev : tail) = item;
    if (indexed)
        byHash[nodes.back().hash].push_back(item);
    ++count;
    return item;
}

void CListMerge::CMergedList::unlink(int32_t item)
{
    CNode& node = nodes[size_t(item)];
    (node.prev >= 0 ? nodes[size_t(node.prev)].next : head) = node.next;
    (node.next >= 0 ? nodes[size_t(node.next)].prev : tail) = node.prev;
    node.alive = false;
    node.value.clear();
    node.value.shrink_to_fit();
    --count;
}

void CListMerge::CMergedList::relabelAround(int32_t item)
{
    // The window of items around the item grows until the labels it may spread over leave a gap
    // of at least its size between each two: each spacing out buys as many insertions there as
    // it moved labels, so that labels cost a logarithm an insertion however the items come.
    int32_t first = item;
    int32_t last = item;
    int64_t size = 1;
    for (;;) {
        for (int64_t k = 0; k < size && nodes[size_t(first)].prev >= 0; ++k)
            first = nodes[size_t(first)].prev;
        for (int64_t k = 0; k < size && nodes[size_t(last)].next >= 0; ++k)
            last = nodes[size_t(last)].next;
        size = 1;
        for (int32_t at = first; at != last; at = nodes[size_t(at)].next)
            ++size;
        const uint64_t low = nodes[size_t(first)].prev >= 0 ? nodes[size_t(nodes[size_t(first)].prev)].label : 0;
        const uint64_t high = nodes[size_t(last)].next >= 0 ? nodes[size_t(nodes[size_t(last)].next)].label : kLabelEnd;
        const uint64_t step = (high - low) / uint64_t(size + 1);
        if (step >= uint64_t(2 * size) || (low == 0 && high == kLabelEnd)) {
            uint64_t label = low;
            for (int32_t at = first;; at = nodes[size_t(at)].next) {
                label += step;
                nodes[size_t(at)].label = label;
                if (at == last)
                    break;
            }
            return;
        }
    }
}

std::vector<int32_t> CListMerge::CMergedList::matchIn(const Items& base)
{
    const int n = int(base.size());
    std::vector<int32_t> out(size_t(n), -1);
    // The common ends, as match finds them.
    int headCount = 0;
    int32_t front = head;
    while (headCount < n && front >= 0 && nodes[size_t(front)].value == base[size_t(headCount)]) {
        out[size_t(headCount++)] = front;
        front = nodes[size_t(front)].next;
    }
    int tailCount = 0;
    int32_t back = tail;
    while (tailCount < n - headCount && tailCount < count - headCount &&
           nodes[size_t(back)].value == base[size_t(n - 1 - tailCount)]) {
        out[size_t(n - 1 - tailCount++)] = back;
        back = nodes[size_t(back)].prev;
    }
    const int rows = n - headCount - tailCount;
    if (rows == 0 || count - headCount - tailCount == 0)
        return out;
    // Between the ends, the items equal to a base item there, front to back: read in passing where
    // they are few beside the base's (a merge of two lists), else found through their values'
    // hashes (a change of a few items merged into a long list).
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(size_t(rows));
    std::vector<int> rowItem(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        rowItem[size_t(i)] = ids.try_emplace(std::string_view(base[size_t(headCount + i)]), int(ids.size())).first->second;
    std::vector<int32_t> columns;
    if (count - headCount - tailCount <= 4 * rows + 64) {
        for (int32_t item = front;; item = nodes[size_t(item)].next) {
            if (ids.count(std::string_view(nodes[size_t(item)].value)) > 0)
                columns.push_back(item);
            if (item == back)
                break;
        }
    } else {
        if (!indexed) {
            for (int32_t item = head; item >= 0; item = nodes[size_t(item)].next)
                byHash[nodes[size_t(item)].hash].push_back(item);
            indexed = true;
        }
        const uint64_t low = nodes[size_t(front)].label;
        const uint64_t high = nodes[size_t(back)].label;
        for (const auto& [value, id] : ids) {
            const size_t hash = std::hash<std::string_view>()(value);
            const auto found = byHash.find(hash);
            if (found == byHash.end())
                continue;
            for (const int32_t item : found->second) {
                const CNode& node = nodes[size_t(item)];
                if (node.alive && node.hash == hash && node.label >= low && node.label <= high && node.value == value)
                    columns.push_back(item);
            }
        }
        std::sort(columns.begin(), columns.end(),
                  [&](int32_t a, int32_t b) { return nodes[size_t(a)].label < nodes[size_t(b)].label; });
        // An item given a value it had before is in its bucket twice.
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    }
    std::vector<int> columnItem(columns.size());
    std::vector<char> follows(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        columnItem[c] = ids.find(std::string_view(nodes[size_t(columns[c])].value))->second;
        follows[c] = char(c == 0 ? columns[c] == front : nodes[size_t(columns[c - 1])].next == columns[c]);
    }
    const std::vector<int> matched = matchBetweenEnds(rowItem, int32_t(ids.size()), columnItem, follows);
    for (int i = 0; i < rows; ++i)
        if (matched[size_t(i)] >= 0)
            out[size_t(headCount + i)] = columns[size_t(matched[size_t(i)])];
    return out;
}

void CListMerge::CMergedList::apply(const Items& base, const Items& ours, const Combine& combine,
                                    std::vector<CChange>* changes)
{
    if (ours == base || holds(ours))
        return;
    const int n = int(base.size());
    const std::vector<int> toOurs = match(base, ours);
    const std::vector<int32_t> toTheirs = matchIn(base);

    // Their version of each base item they changed in place: the items they have in its
    // stretch, paired in order with the base items they dropped there.
    std::vector<int32_t> theirChange(size_t(n), -1);
    {
        int32_t before = -1;
        int begin = 0;
        for (int b = 0; b <= n; ++b) {
            if (b < n && toTheirs[size_t(b)] < 0)
                continue;
            const int32_t end = b < n ? toTheirs[size_t(b)] : -1;
            int32_t item = before >= 0 ? nodes[size_t(before)].next : head;
            for (int k = begin; k < b && item >= 0 && item != end; ++k, item = nodes[size_t(item)].next)
                theirChange[size_t(k)] = item;
            if (b < n) {
                before = end;
                begin = b + 1;
            }
        }
    }

    // What becomes of the list's items, by item: ours placed before it, ours after it (its
    // version that could not be combined with theirs), its new value, its removal.
    struct CTouched {
        std::vector<int> before;
        std::vector<int> after;
        int replacedBy = -1;
        bool combined = false;
        std::string combination;
        bool removed = false;
    };
    std::unordered_map<int32_t, CTouched> touched;
    std::vector<int> atEnd;
    // Where something of ours placed before base item b goes: before the first base item from
    // b on that their list still holds.
    std::vector<int32_t> keptFrom(size_t(n) + 1, -1);
    for (int b = n - 1; b >= 0; --b)
        keptFrom[size_t(b)] = toTheirs[size_t(b)] >= 0 ? toTheirs[size_t(b)] : keptFrom[size_t(b) + 1];
    auto placeBefore = [&](int b, int o) {
        if (keptFrom[size_t(b)] >= 0)
            touched[keptFrom[size_t(b)]].before.push_back(o);
        else
            atEnd.push_back(o);
    };
    for (const CStretch& s : stretchesOf(toOurs, n, int(ours.size()))) {
        const int changed = std::min(s.baseEnd - s.baseBegin, s.sideEnd - s.sideBegin);
        for (int k = 0; k < changed; ++k) {
            const int b = s.baseBegin + k;
            const int o = s.sideBegin + k;
            if (const int32_t t = toTheirs[size_t(b)]; t >= 0) {
                touched[t].replacedBy = o;
            } else if (const int32_t c = theirChange[size_t(b)]; c >= 0) {
                std::string merged;
                if (combine && combine(base[size_t(b)], ours[size_t(o)], nodes[size_t(c)].value, merged)) {
                    CTouched& t = touched[c];
                    t.combined = true;
                    t.combination = std::move(merged);
                } else {
                    touched[c].after.push_back(o);
                }
            } else {
                placeBefore(b, o);
            }
        }
        for (int b = s.baseBegin + changed; b < s.baseEnd; ++b)
            if (toTheirs[size_t(b)] >= 0)
                touched[toTheirs[size_t(b)]].removed = true;
        for (int o = s.sideBegin + changed; o < s.sideEnd; ++o)
            placeBefore(s.next, o);
    }

    // Each item's part is made beside it, so that the parts of neighbours never mix; in the
    // list's order, so that changes come in it.
    std::vector<int32_t> order;
    order.reserve(touched.size());
    for (const auto& [item, part] : touched)
        order.push_back(item);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return nodes[size_t(a)].label < nodes[size_t(b)].label; });
    auto tell = [&](CChange::Kind kind, int32_t item, int32_t o) {
        if (changes != nullptr)
            changes->push_back({kind, item, o});
    };
    for (const int32_t item : order) {
        CTouched& part = touched[item];
        for (const int o : part.before)
            tell(CChange::Kind::inserted, insertBetween(nodes[size_t(item)].prev, item, ours[size_t(o)]), o);
        if (part.combined) {
            set(item, std::move(part.combination));
            tell(CChange::Kind::replaced, item, -1);
        } else if (part.replacedBy >= 0) {
            set(item, ours[size_t(part.replacedBy)]);
            tell(CChange::Kind::replaced, item, part.replacedBy);
        }
        int32_t last = item;
        for (const int o : part.after) {
            last = insertBetween(last, nodes[size_t(last)].next, ours[size_t(o)]);
            tell(CChange::Kind::inserted, last, o);
        }
        if (part.removed) {
            unlink(item);
            tell(CChange::Kind::removed, item, -1);
        }
    }
    for (const int o : atEnd)
        tell(CChange::Kind::inserted, insertBetween(tail, -1, ours[size_t(o)]), o);
}

} // namespace zel
