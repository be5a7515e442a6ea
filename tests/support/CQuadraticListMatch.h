#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace zel::test {

// The list match as the merge first made it, through the whole table of common lengths (rows x
// columns entries): what the faster match must answer case for case, and its cost for the
// benchmark. For each base item, the index of the item of other matched to it; -1 where none is.
inline std::vector<int> quadraticListMatch(const std::vector<std::string>& base, const std::vector<std::string>& other)
{
    const int n = int(base.size());
    const int m = int(other.size());
    std::vector<int> out(size_t(n), -1);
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

} // namespace zel::test
