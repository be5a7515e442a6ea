#include "Core/CListMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

using Items = CListMerge::Items;

// Items are letters; a changed item keeps its letter and gains a mark ("X" -> "X'").
TEST(ListMerge, EachSidesChangesAreKept)
{
    struct Case {
        const char* what;
        Items base, ours, theirs, merged;
    };
    const Case cases[] = {
        {"no change of ours", {"A", "B"}, {"A", "B"}, {"B", "C"}, {"B", "C"}},
        {"no change of theirs", {"A", "B"}, {"B", "C"}, {"A", "B"}, {"B", "C"}},
        {"both added last", {"A"}, {"A", "O"}, {"A", "T"}, {"A", "T", "O"}},
        {"both added first", {"A"}, {"O", "A"}, {"T", "A"}, {"T", "O", "A"}},
        {"both added to nothing", {}, {"O"}, {"T"}, {"T", "O"}},
        {"we removed, they added", {"A", "B"}, {"B"}, {"A", "B", "T"}, {"B", "T"}},
        {"we changed, they added before it", {"A", "B"}, {"A", "B'"}, {"T", "A", "B"}, {"T", "A", "B'"}},
        {"we changed, they removed it", {"A", "B", "C"}, {"A", "B'", "C"}, {"A", "C"}, {"A", "B'", "C"}},
        {"we removed, they changed it", {"A", "B"}, {"A"}, {"A", "B''"}, {"A", "B''"}},
        {"both changed it", {"A", "B"}, {"A", "B'"}, {"A", "B''"}, {"A", "B''", "B'"}},
        {"both removed it", {"A", "B"}, {"A"}, {"A"}, {"A"}},
        {"one of two alike removed by them", {"A", "A"}, {"A", "A", "O"}, {"A"}, {"A", "O"}},
        {"we moved one", {"A", "B", "C"}, {"C", "A", "B"}, {"A", "B", "C", "T"}, {"C", "A", "B", "T"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CListMerge::merge(c.base, c.ours, c.theirs), c.merged) << c.what;
}

// An item both sides changed is made one where the caller can combine the two versions.
TEST(ListMerge, BothChangesOfOneItemAreCombinedWhereTheyCanBe)
{
    const auto combine = [](const std::string& base, const std::string& ours, const std::string& theirs,
                            std::string& merged) {
        if (base != "B")
            return false;
        merged = ours + "+" + theirs;
        return true;
    };
    EXPECT_EQ(CListMerge::merge({"A", "B"}, {"A", "B'"}, {"A", "B''"}, combine), (Items{"A", "B'+B''"}));
    EXPECT_EQ(CListMerge::merge({"A", "B"}, {"A'", "B"}, {"A''", "B"}, combine), (Items{"A''", "A'", "B"}));
}

TEST(ListMerge, MatchFollowsTheLongestCommonSubsequence)
{
    EXPECT_EQ(CListMerge::match({"A", "B", "C", "D"}, {"B", "X", "D", "A"}), (std::vector<int>{-1, 0, -1, 2}));
    EXPECT_EQ(CListMerge::match({"A", "A"}, {"A"}), (std::vector<int>{0, -1}));
    EXPECT_EQ(CListMerge::match({}, {"A"}), std::vector<int>{});
}

} // namespace
} // namespace zel
