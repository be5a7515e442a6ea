#include "Core/CListMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/CQuadraticListMatch.h"
#include "support/CWholeListMerge.h"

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

// Changes merged into a list one after another, in place, give merge for merge what the merge
// of the whole list gave, as it was first made (wholeListMerge): seeded lists over small
// alphabets, whose repeats make ties common, long lists among them; each change from a base that
// is the list as it was some changes before, a stretch of it, or another list, and some of its
// items combined where both sides changed them. What each merge tells of the list's items,
// applied to a copy of them, is the list.
TEST(ListMerge, ChangesMergedIntoAListOneAfterAnotherGiveWhatTheWholeListMergeGave)
{
    using CMergedList = CListMerge::CMergedList;
    const auto combine = [](const std::string& base, const std::string& ours, const std::string& theirs,
                            std::string& merged) {
        if (base.empty() || (base[0] - 'A') % 2 != 0)
            return false;
        merged = ours + "+" + theirs;
        return true;
    };
    std::mt19937 random(20261218);
    for (int round = 0; round < 2000; ++round) {
        const int alphabet = 1 + int(random() % 6);
        auto letter = [&] { return std::string(1, char('A' + random() % unsigned(alphabet))); };
        // Some rounds start from a long list that short changes are merged into, which the merge
        // finds its base's items in through their hashes; others from lists as short as the changes.
        const bool longList = round % 4 == 3;
        auto list = [&] {
            Items items(longList && random() % 2 == 0 ? 150 + random() % 100 : random() % 10);
            for (std::string& item : items)
                item = letter();
            return items;
        };
        auto edit = [&](Items items) {
            for (int edits = int(random() % 4); edits > 0; --edits) {
                const size_t at = items.empty() ? 0 : random() % (items.size() + 1);
                const unsigned kind = random() % 3;
                if (kind == 0 && at < items.size())
                    items.erase(items.begin() + long(at));
                else if (kind == 1 && at < items.size())
                    items[at] += "'";
                else
                    items.insert(items.begin() + long(at), letter());
            }
            return items;
        };
        Items expected = list();
        CMergedList merged(expected);
        std::map<int32_t, std::string> told;
        for (int32_t item = merged.first(); item >= 0; item = merged.next(item))
            told[item] = merged.at(item);
        std::vector<Items> versions{expected};
        for (int change = 0; change < 6; ++change) {
            Items base = random() % 5 == 0 ? list() : versions[random() % versions.size()];
            if (longList && random() % 2 == 0 && base.size() > 12) {
                // A short stretch of it, as a window that read a part of the list would hold.
                const size_t from = random() % (base.size() - 10);
                base = Items(base.begin() + long(from), base.begin() + long(from + 10));
            }
            const Items ours = edit(base);
            SCOPED_TRACE("round " + std::to_string(round) + " change " + std::to_string(change) + ": " +
                         ::testing::PrintToString(base) + " -> " + ::testing::PrintToString(ours) + " into " +
                         ::testing::PrintToString(expected));
            expected = test::wholeListMerge(base, ours, expected, combine);
            std::vector<CMergedList::CChange> changes;
            merged.apply(base, ours, combine, &changes);
            ASSERT_EQ(merged.items(), expected);
            for (const CMergedList::CChange& c : changes) {
                if (c.kind == CMergedList::CChange::Kind::removed)
                    told.erase(c.item);
                else
                    told[c.item] = c.ours >= 0 ? ours[size_t(c.ours)] : merged.at(c.item);
            }
            ASSERT_EQ(told.size(), size_t(merged.size()));
            for (int32_t item = merged.first(); item >= 0; item = merged.next(item))
                ASSERT_EQ(told[item], merged.at(item)) << "what the merge told of item " << item;
            versions.push_back(expected);
        }
    }
}

// A list merged into at one place again and again (every change adds before the same item, as
// copies of windows that read the same list do), at both ends, keeps its order whatever its
// labels went through: each addition goes after what was added there before.
TEST(ListMerge, AListMergedIntoAtOnePlaceKeepsItsOrder)
{
    CListMerge::CMergedList merged({"First", "Last"});
    Items expected{"First", "Last"};
    for (int k = 0; k < 3000; ++k) {
        const std::string added = "Added " + std::to_string(k);
        merged.apply({"First", "Last"}, {"First", added, "Last"}, nullptr);
        expected.insert(expected.end() - 1, added);
        merged.apply({"First"}, {added + " first", "First"}, nullptr);
        expected.insert(std::find(expected.begin(), expected.end(), "First"), added + " first");
    }
    EXPECT_EQ(merged.items(), expected);
}

} // namespace
} // namespace zel
