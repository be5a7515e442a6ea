#include "Core/CListMerge.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>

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

} // namespace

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
    const int columns = m - head - tail;
    if (rows == 0 || columns == 0)
        return out;

    // Items by identity: each distinct base item of the middles gets a number; the rows and
    // the columns that hold it, in order. Only equal items are ever looked at together, so the
    // work follows the pairs of equal items (about one per item where items are distinct) and
    // never the whole rows x columns table.
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(size_t(rows));
    std::vector<int> rowId(static_cast<size_t>(rows));
    std::vector<std::vector<int>> rowsOf;
    for (int i = 0; i < rows; ++i) {
        const auto [at, added] = ids.try_emplace(std::string_view(base[size_t(head + i)]), int(rowsOf.size()));
        if (added)
            rowsOf.emplace_back();
        rowId[size_t(i)] = at->second;
        rowsOf[size_t(at->second)].push_back(i);
    }
    std::vector<int> columnId(size_t(columns), -1);
    std::vector<int> columnRank(size_t(columns), -1); // the column's place among those of its item
    std::vector<std::vector<int>> columnsOf(rowsOf.size());
    for (int j = 0; j < columns; ++j) {
        const auto at = ids.find(std::string_view(other[size_t(head + j)]));
        if (at == ids.end())
            continue;
        columnId[size_t(j)] = at->second;
        columnRank[size_t(j)] = int(columnsOf[size_t(at->second)].size());
        columnsOf[size_t(at->second)].push_back(j);
    }

    // longest[i][k]: the longest common subsequence of the middles that starts by pairing row i
    // with the k-th column of its item: one more than the best of the pairs below and to the
    // right, which a tree of maxima over the columns holds for the rows already done.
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
        const std::vector<int>& cols = columnsOf[size_t(rowId[size_t(i)])];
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
    // row when that column is the walk's current one, else with the last row that starts it.
    int row = 0;
    int next = 0; // the walk's current column: the one after the last pair taken
    for (int column = 0, need = total; need > 0 && column < columns; ++column) {
        const int id = columnId[size_t(column)];
        if (id < 0)
            continue;
        const int rank = columnRank[size_t(column)];
        int chosen = -1;
        for (const int i : rowsOf[size_t(id)]) {
            if (i < row || longest[size_t(i)][size_t(rank)] != need)
                continue;
            chosen = i;
            if (column == next)
                break;
        }
        if (chosen < 0)
            continue;
        out[size_t(head + chosen)] = head + column;
        row = chosen + 1;
        next = column + 1;
        --need;
    }
    return out;
}

CListMerge::Items CListMerge::merge(const Items& base, const Items& ours, const Items& theirs, const Combine& combine)
{
    if (ours == base)
        return theirs;
    if (theirs == base || theirs == ours)
        return ours;
    const int n = int(base.size());
    const std::vector<int> toOurs = match(base, ours);
    const std::vector<int> toTheirs = match(base, theirs);

    // Their version of each base item they changed in place.
    std::vector<int> theirChange(size_t(n), -1);
    for (const CStretch& s : stretchesOf(toTheirs, n, int(theirs.size())))
        for (int k = 0; k < std::min(s.baseEnd - s.baseBegin, s.sideEnd - s.sideBegin); ++k)
            theirChange[size_t(s.baseBegin + k)] = s.sideBegin + k;

    const size_t count = theirs.size();
    std::vector<Items> before(count);
    std::vector<Items> after(count);
    std::vector<const std::string*> replaced(count, nullptr);
    std::vector<std::string> combined(count);
    std::vector<bool> removed(count, false);
    Items atEnd;
    // Where something of ours placed before base item b goes: before the first base item from
    // b on that their list still holds.
    std::vector<int> keptFrom(size_t(n) + 1, -1); // their index of the first base item from b on they hold
    for (int b = n - 1; b >= 0; --b)
        keptFrom[size_t(b)] = toTheirs[size_t(b)] >= 0 ? toTheirs[size_t(b)] : keptFrom[size_t(b) + 1];
    auto placeBefore = [&](int b, const std::string& item) {
        if (keptFrom[size_t(b)] >= 0)
            before[size_t(keptFrom[size_t(b)])].push_back(item);
        else
            atEnd.push_back(item);
    };

    for (const CStretch& s : stretchesOf(toOurs, n, int(ours.size()))) {
        const int changes = std::min(s.baseEnd - s.baseBegin, s.sideEnd - s.sideBegin);
        for (int k = 0; k < changes; ++k) {
            const int b = s.baseBegin + k;
            const std::string& mine = ours[size_t(s.sideBegin + k)];
            if (toTheirs[size_t(b)] >= 0) {
                replaced[size_t(toTheirs[size_t(b)])] = &mine;
            } else if (const int t = theirChange[size_t(b)]; t >= 0) {
                std::string merged;
                if (combine && combine(base[size_t(b)], mine, theirs[size_t(t)], merged)) {
                    combined[size_t(t)] = std::move(merged);
                    replaced[size_t(t)] = &combined[size_t(t)];
                } else {
                    after[size_t(t)].push_back(mine);
                }
            } else {
                placeBefore(b, mine);
            }
        }
        for (int b = s.baseBegin + changes; b < s.baseEnd; ++b)
            if (toTheirs[size_t(b)] >= 0)
                removed[size_t(toTheirs[size_t(b)])] = true;
        for (int o = s.sideBegin + changes; o < s.sideEnd; ++o)
            placeBefore(s.next, ours[size_t(o)]);
    }

    Items out;
    for (size_t t = 0; t < count; ++t) {
        out.insert(out.end(), before[t].begin(), before[t].end());
        if (!removed[t])
            out.push_back(replaced[t] != nullptr ? *replaced[t] : theirs[t]);
        out.insert(out.end(), after[t].begin(), after[t].end());
    }
    out.insert(out.end(), atEnd.begin(), atEnd.end());
    return out;
}

} // namespace zel
