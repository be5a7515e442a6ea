#include "Audio/CAudioCCTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/ParamTestBytes.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "support/CAppStoresScope.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "tests/support/ErrorLines.h"

namespace zel::test {
namespace {

constexpr uint32_t kRawItemId = uint32_t('a') | uint32_t('d') << 8 | uint32_t('a') << 16 | uint32_t('t') << 24;

// An entry of the stored map: controller number, then the parameter's path.
std::string entry(int32_t controller, const std::string& path)
{
    return le32(uint32_t(controller)) + counted(path);
}

class CCTableTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"test:cctable", &createObjectOf<CAudioCCTable>, &CObject::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        plugin = plain(root, "plugin");
        plain(plugin, "gain");
    }

    void storeMap(const std::string& bytes)
    {
        const CByteArray data(bytes.data(), int32_t(bytes.size()));
        CAppGlobals::getAppDataLocal()->saveData("ccmap", data, 1, kRawItemId);
    }

    // Makes and initialises the table as the instance's tree does.
    CAudioCCTable* makeTable()
    {
        CObject* child = nullptr;
        CError* e = plugin->addChild(child, "test:cctable", "cctable", false);
        EXPECT_EQ(e, nullptr);
        releaseError(e);
        auto* table = dynamic_cast<CAudioCCTable*>(child);
        if (table != nullptr) {
            EXPECT_EQ(table->initChilds(), nullptr);
        }
        return table;
    }

    static int mappedCount(CAudioCCTable* table)
    {
        int mapped = 0;
        for (int32_t c = -1; c <= CAudioCCTable::kEntryCount; ++c)
            mapped += table->getEntry(c) != nullptr;
        return mapped;
    }

    CAppStoresScope stores;
    CRecordingConsole console;
    CObject* plugin = nullptr;
};

TEST_F(CCTableTest, ItemsWithoutEntriesMapNothingAndPrintNothing)
{
    struct Case {
        const char* what;
        std::string bytes; // empty: no item at all
    };
    const Case cases[] = {
        {"no item", ""},
        {"N = 0", le32(0)},
        {"N = -1 with an entry after it", le32(uint32_t(-1)) + entry(7, "^gain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bytes.empty())
            storeMap(c.bytes);
        console.clear();
        CAudioCCTable* table = makeTable();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(mappedCount(table), 0);
        EXPECT_TRUE(console.lines().empty());
        EXPECT_EQ(table->load(), nullptr);
        table->destroy();
    }
}

// The entry before the damage is read (its path names no parameter, so nothing maps); the
// second entry's read fails, and that one error is printed with the table's location while
// the table itself initialises.
TEST_F(CCTableTest, ATruncatedItemPrintsOneErrorAndMapsNothing)
{
    for (const std::string& bytes : {le32(2) + entry(5, "^gain"), le32(2) + entry(5, "^gain") + le32(6),
                                     le32(0x7FFFFFFF) + entry(5, "^gain") + le32(6) + le32(100) + "ab"}) {
        storeMap(bytes);
        console.clear();
        CAudioCCTable* table = makeTable();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(mappedCount(table), 0);
        const std::vector<std::string> printed = console.lines();
        ASSERT_FALSE(printed.empty());
        int locations = 0;
        for (const std::string& line : printed)
            locations += line.find("Sources/Audio/CAudioCCTable") != std::string::npos &&
                         line.find("plugin.cctable") != std::string::npos;
        EXPECT_EQ(locations, 1);

        // load itself returns the error it met.
        const std::vector<std::string> lines = takeErrorLines(table->load());
        EXPECT_FALSE(lines.empty());
        table->destroy();
    }
}

// Numbers beyond the 128 entries are skipped with one line each and do not stop the entries
// after them.
TEST_F(CCTableTest, ControllerNumbersOutsideTheTableAreSkippedWithOneLineEach)
{
    storeMap(le32(4) + entry(128, "^gain") + entry(-1, "^gain") + entry(0x7FFFFFFF, "^gain") + entry(127, "^gain"));
    CAudioCCTable* table = makeTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(mappedCount(table), 0);
    const std::vector<std::string> printed = console.lines();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_NE(printed[0].find("128"), std::string::npos);
    EXPECT_NE(printed[1].find("-1"), std::string::npos);
    EXPECT_NE(printed[2].find("2147483647"), std::string::npos);
    EXPECT_EQ(table->load(), nullptr);
}

// A change saved by another instance later is not applied; the listener stays attached until
// the table is de-initialised.
TEST_F(CCTableTest, ALaterChangeOfTheItemIsNotReadAgain)
{
    CAudioCCTable* table = makeTable();
    ASSERT_NE(table, nullptr);
    console.clear();
    storeMap(le32(2) + entry(5, "^gain"));
    EXPECT_TRUE(console.lines().empty());
    table->destroy();
    storeMap(le32(0));
}

} // namespace
} // namespace zel::test
