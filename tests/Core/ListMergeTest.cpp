#include "Core/CListMerge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/CQuadraticListMatch.h"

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

// The match found by identity takes, case for case, the very pairs the whole table of common
// lengths gave: the cases where several longest subsequences tie (swapped items, repeated items,
// items only one side has) and seeded random lists over small alphabets, whose repeats make
// such ties common.
TEST(ListMerge, MatchByIdentityTakesThePairsOfTheFullTable)
{
    struct Case {
        const char* what;
        Items base, other;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"all new", {}, {"A", "B"}},
        {"all gone", {"A", "B"}, {}},
        {"same", {"A", "B", "C"}, {"A", "B", "C"}},
        {"swapped", {"A", "B"}, {"B", "A"}},
        {"rotated", {"A", "B", "C", "D"}, {"C", "D", "A", "B"}},
        {"one moved", {"A", "B", "C", "D"}, {"B", "X", "D", "A"}},
        {"repeats in the base", {"A", "A", "X"}, {"Y", "A", "Z"}},
        {"repeats in the other", {"Y", "A", "Z"}, {"A", "A", "X"}},
        {"repeats on both sides", {"A", "B", "A", "B"}, {"B", "A", "B", "A"}},
        {"all alike", {"A", "A", "A"}, {"A", "A"}},
        {"one changed in the middle", {"A", "B", "C", "D", "E"}, {"A", "B", "C'", "D", "E"}},
        {"added and removed", {"A", "B", "C", "D"}, {"X", "A", "C", "Y", "D", "Z"}},
        {"reversed", {"A", "B", "C", "D", "E"}, {"E", "D", "C", "B", "A"}},
        {"interleaved repeats", {"A", "B", "A", "C", "A"}, {"C", "A", "B", "A", "A", "B"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CListMerge::match(c.base, c.other), test::quadraticListMatch(c.base, c.other)) << c.what;

    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        const int alphabet = 1 + int(random() % 8);
        auto list = [&] {
            Items items(random() % 14);
            for (std::string& item : items)
                item = std::string(1, char('A' + random() % unsigned(alphabet)));
            return items;
        };
        const Items base = list();
        // Often an edit of the base, as the merge meets them; sometimes a list of its own.
        Items other = base;
        if (random() % 4 == 0) {
            other = list();
        } else {
            for (int edits = int(random() % 4); edits > 0; --edits) {
                const size_t at = other.empty() ? 0 : random() % (other.size() + 1);
                if (random() % 2 == 0 && at < other.size())
                    other.erase(other.begin() + long(at));
                else
                    other.insert(other.begin() + long(at), std::string(1, char('A' + random() % unsigned(alphabet))));
            }
        }
        ASSERT_EQ(CListMerge::match(base, other), test::quadraticListMatch(base, other))
            << "round " << round << ": " << ::testing::PrintToString(base) << " / " << ::testing::PrintToString(other);
    }
}

} // namespace
} // namespace zel
