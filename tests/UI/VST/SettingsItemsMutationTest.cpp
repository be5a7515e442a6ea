// Each settings item the editor reads at start, saved as its store saves it and then damaged by
// 1,000 seeded mutations of its file (flipped bits, random bytes, cuts, insertions), each in a
// fresh store as a new process has it: the product's editor opens every time.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CSettingsItemsKit.h"
#include "support/SeededMutation.h"

namespace zel {
namespace {

using test::CSettingsItem;
using test::kSettingsItems;

constexpr int kRounds = 1000;

// One round: a fixture of its own (its own scratch HOME, stores, shared tree and instance).
class CRound : public test::CSettingsItemsFixture {
public:
    void TestBody() override {}

    // The item's file as its store writes it, with content of the item's kind.
    std::string baseOf(const CSettingsItem& item)
    {
        std::string content;
        if (item.containerId == kAppDataTextId) {
            content = std::string(item.name) == "ui-scale" ? "1.5" : "1";
        } else {
            static const char head[] = "\x01\x00\x00\x00\x10\x00\x00\x00 1 0.5 [N/A] uicolor";
            content.assign(head, sizeof head - 1);
        }
        return savedBytes(item, content);
    }

    // Writes the damaged file before anything reads it, opens the editor, tears all down.
    bool opensWith(const CSettingsItem& item, const std::string& bytes, std::vector<std::string>& lines)
    {
        writeFile(item, bytes);
        makeInstance();
        const bool opened = !::testing::Test::HasFatalFailure() && editorOpens(lines);
        TearDown();
        return opened;
    }
};

class SettingsItemMutations : public ::testing::TestWithParam<int> {};

TEST_P(SettingsItemMutations, NoDamageKeepsTheEditorFromOpening)
{
    // A round frees its editor's tiles (eight of 138 KB) and the next allocates them again: with
    // the allocator's defaults they go back to the system and come back as new pages, zeroed by
    // the system and faulted in, which on a virtual machine is the dearest part of a round. Kept
    // in the process, the same pages serve every round; what a round reads and opens is unchanged.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const CSettingsItem& item = kSettingsItems[GetParam()];
    std::string base;
    {
        CRound first;
        base = first.baseOf(item);
    }
    ASSERT_FALSE(base.empty()) << item.name;
    std::mt19937 random(uint32_t(GetParam()) * 104729u + 7u);
    for (int round = 0; round < kRounds; ++round) {
        std::string bytes = base;
        test::mutateBytes(bytes, random, 4);
        std::vector<std::string> lines;
        CRound r;
        ASSERT_TRUE(r.opensWith(item, bytes, lines)) << item.name << " round " << round << ::testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryItem, SettingsItemMutations, ::testing::Range(0, int(std::size(kSettingsItems))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name;
                             for (const char* c = kSettingsItems[info.param].name; *c != 0; ++c)
                                 name += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
} // namespace zel
