#include "Core/CListMerge.h"

#include <algorithm>
#include <cstddef>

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
    // The common ends first: edits are usually a few items, so the table below stays small.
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
    // lengths[i][j]: the longest common subsequence of the middles from i and j on.
    std::vector<int> lengths(size_t(rows + 1) * size_t(columns + 1), 0);
    auto at = [&](int i, int j) -> int& { return lengths[size_t(i) * size_t(columns + 1) + size_t(j)]; };
    for (int i = rows - 1; i >= 0; --i)
        for (int j = columns - 1; j >= 0; --j)
            at(i, j) = base[size_t(head + i)] == other[size_t(head + j)] ? at(i + 1, j + 1) + 1
                                                                         : std::max(at(i + 1, j), at(i, j + 1));
    for (int i = 0, j = 0; i < rows && j < columns;) {
        if (base[size_t(head + i)] == other[size_t(head + j)]) {
            out[size_t(head + i)] = head + j;
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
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
    auto placeBefore = [&](int b, const std::string& item) {
        for (int j = b; j < n; ++j) {
            if (toTheirs[size_t(j)] >= 0) {
                before[size_t(toTheirs[size_t(j)])].push_back(item);
                return;
            }
        }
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
