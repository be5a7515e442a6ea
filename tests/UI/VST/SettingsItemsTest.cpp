// The settings items an instance and its editor read at start, each damaged in the user's folder
// before anything reads it (a file of another program, an empty file, random bytes, a sound
// container around content that is no setting): the product's editor still opens its main
// window. Headless, on the fake window system; every case is a fresh store, as a new process.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

#include <sys/stat.h>

#include "CSettingsItemsKit.h"
#include "support/CFifoWatch.h"

namespace zel {
namespace {

using test::kSettingsItems;

enum class Damage { foreign, empty, random, junkContent };

class SettingsItems : public test::CSettingsItemsFixture,
                      public ::testing::WithParamInterface<std::tuple<int, Damage>> {
protected:
    void SetUp() override
    {
        // Before the shared tree and the instance read anything.
        const test::CSettingsItem& item = kSettingsItems[std::get<0>(GetParam())];
        ASSERT_NE(storeOf(item), nullptr);
        std::mt19937 random(uint32_t(std::get<0>(GetParam())) * 7919u + 17u);
        switch (std::get<1>(GetParam())) {
        case Damage::foreign: writeFile(item, "<?xml version=\"1.0\"?>\n<settings><value>12</value></settings>\n"); break;
        case Damage::empty: writeFile(item, ""); break;
        case Damage::random: {
            std::string bytes;
            for (int i = 0; i < 96; ++i)
                bytes += char(random());
            writeFile(item, bytes);
            break;
        }
        case Damage::junkContent: {
            static const char head[] = "\x01\x00\x00\x00\xff\xff\xff\x7f nan 1e308 -1 [N/A]";
            std::string junk(head, sizeof head - 1);
            for (int i = 0; i < 40; ++i)
                junk += char(random());
            savedBytes(item, junk);
            break;
        }
        }
        makeInstance();
    }
};

TEST_P(SettingsItems, ADamagedItemLeavesAnEditorThatOpens)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(editorOpens(lines)) << ::testing::PrintToString(lines);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Damage>>& info)
{
    static const char* damages[] = {"Foreign", "Empty", "Random", "JunkContent"};
    std::string name;
    for (const char* c = kSettingsItems[std::get<0>(info.param)].name; *c != 0; ++c)
        name += std::isalnum(uint8_t(*c)) ? *c : '_';
    return name + "_" + damages[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EveryItem, SettingsItems,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSettingsItems))),
                                            ::testing::Values(Damage::foreign, Damage::empty, Damage::random,
                                                              Damage::junkContent)),
                         caseName);

// A settings item that is a named pipe with no writer reads as no item: creating the instance
// (which reads "default-preset") and opening its editor (which reads "shared-banks") go on at once.
class SettingsItemPipe : public test::CSettingsItemsFixture, public ::testing::WithParamInterface<int> {
protected:
    // The stores first, for the item's path; the instance in the test.
    void SetUp() override { EditorViewTest::SetUp(); }
};

TEST_P(SettingsItemPipe, NeitherTheInstanceNorTheEditorWaitsForIt)
{
    const test::CSettingsItem& item = kSettingsItems[GetParam()];
    ASSERT_NE(storeOf(item), nullptr);
    storeOf(item)->hasItemFile(CString(item.name)); // decides the store's folders
    const std::string fifo = pathOf(item);
    std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo << ": " << std::strerror(errno);
    bool opened = false;
    std::vector<std::string> lines;
    EXPECT_TRUE(test::endsWithoutWaitingOnFifo(fifo, [&] {
        CDocumentEditorRoot::setWindowSystemMaker(&test::makeSettingsFakeSystem);
        CDocumentEditorRoot::setDocumentName(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
        opened = editorOpens(lines);
    }));
    EXPECT_TRUE(opened) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(EveryItem, SettingsItemPipe, ::testing::Range(0, int(std::size(kSettingsItems))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name;
                             for (const char* c = kSettingsItems[info.param].name; *c != 0; ++c)
                                 name += std::isalnum(uint8_t(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
} // namespace zel
