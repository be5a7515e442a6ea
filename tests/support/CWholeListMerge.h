/*
 * Merges two edited copies of a base list by aligning each with the base and splitting it into
 * stretches between matched items. Within a stretch, items pair up by position as changes, and
 * what is left over is a removal or an addition. Our edits are first recorded against indexes of
 * theirs, then one pass over theirs writes the result, so their order leads and our additions fit
 * in around it.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CListMerge.h"

namespace zel::test {

// The three-way merge as it was made before it merged into a list in place: the whole merged
// list built anew from theirs at each merge (arrays as long as theirs). What a merge into
// CListMerge::CMergedList must give, merge for merge, and its cost for the benchmark.
inline std::vector<std::string> wholeListMerge(const std::vector<std::string>& base, const std::vector<std::string>& ours,
                                               const std::vector<std::string>& theirs,
                                               const CListMerge::Combine& combine = nullptr)
{
    using Items = std::vector<std::string>;
    if (ours == base)
        return theirs;
    if (theirs == base || theirs == ours)
        return ours;
    struct CStretch {
        int baseBegin, baseEnd, sideBegin, sideEnd, next;
    };
    // Matched indexes must rise with the base index, or the ranges would run backwards. For {0,
    // -1, 2} and two lists of three, the middle stretch is base [1, 2) against side [1, 2) with
    // next 2; those around it are empty.
    auto stretchesOf = [](const std::vector<int>& matched, int baseCount, int sideCount) {
        std::vector<CStretch> out;
        int b = 0, s = 0;
        for (int i = 0; i < baseCount; ++i) {
            if (matched[size_t(i)] < 0)
                continue;
            out.push_back({b, i, s, matched[size_t(i)], i});
            b = i + 1;
            s = matched[size_t(i)] + 1;
        }
        out.push_back({b, baseCount, s, sideCount, baseCount});
        return out;
    };
    const int n = int(base.size());
    const std::vector<int> toOurs = CListMerge::match(base, ours);
    const std::vector<int> toTheirs = CListMerge::match(base, theirs);
    // Stays -1 where theirs kept the item or removed it; toTheirs tells the two apart.
    std::vector<int> theirChange(size_t(n), -1);
    for (const CStretch& s : stretchesOf(toTheirs, n, int(theirs.size())))
        for (int k = 0; k < std::min(s.baseEnd - s.baseBegin, s.sideEnd - s.sideBegin); ++k)
            theirChange[size_t(s.baseBegin + k)] = s.sideBegin + k;
    const size_t count = theirs.size();
    std::vector<Items> before(count), after(count);
    std::vector<const std::string*> replaced(count, nullptr);
    // Sized once, as replaced keeps pointers into it.
    std::vector<std::string> combined(count);
    std::vector<bool> removed(count, false);
    Items atEnd;
    // For each base position, where theirs holds the first kept item at or after it; the extra
    // last entry stays -1 and sends items to atEnd.
    std::vector<int> keptFrom(size_t(n) + 1, -1);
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
                    // Both changed the item and nothing combined them, so both stay: base {a, b,
                    // c}, ours {a, x, c} and theirs {a, y, c} give {a, y, x, c}.
                    after[size_t(t)].push_back(mine);
                }
            } else {
                // Theirs removed the item, but our change of it survives.
                placeBefore(b, mine);
            }
        }
        // Our removal only takes out an item theirs left unchanged; their change of it stays.
        for (int b = s.baseBegin + changes; b < s.baseEnd; ++b)
            if (toTheirs[size_t(b)] >= 0)
                removed[size_t(toTheirs[size_t(b)])] = true;
        for (int o = s.sideBegin + changes; o < s.sideEnd; ++o)
            placeBefore(s.next, ours[size_t(o)]);
    }
    Items out;
    for (size_t t = 0; t < count; ++t) {
        // Written even when the item itself is removed, since it only anchors these additions.
        out.insert(out.end(), before[t].begin(), before[t].end());
        if (!removed[t])
            out.push_back(replaced[t] != nullptr ? *replaced[t] : theirs[t]);
        out.insert(out.end(), after[t].begin(), after[t].end());
    }
    out.insert(out.end(), atEnd.begin(), atEnd.end());
    return out;
}

} // namespace zel::test
