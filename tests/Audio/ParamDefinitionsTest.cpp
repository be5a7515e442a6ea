#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamSharedStorage.h"
#include "Core/Application/CAppGlobals.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"

namespace zel::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class DefinitionTest : public ObjectTreeTest {
protected:
    void SetUp() override
    {
        registerProduct();
        ObjectTreeTest::SetUp();
    }

    // A remap definition with its attributes and "content" children, initialised as the
    // document loader does: the children exist before initChilds runs.
    std::vector<std::string> makeRemap(const AttrList& attrs, const std::vector<const char*>& contents,
                                       Pairs* pairs = nullptr)
    {
        CObject* remap = nullptr;
        EXPECT_EQ(takeErrorMessage(root->addChild(remap, "audio:param-remap", "remap", false)), "");
        for (const auto& [key, value] : attrs)
            EXPECT_EQ(takeErrorMessage(remap->setAttr(key.c_str(), value.c_str(), false)), "");
        for (const char* value : contents) {
            CObject* content = nullptr;
            EXPECT_EQ(takeErrorMessage(remap->addChild(content, "content", "content", false)), "");
            if (value != nullptr) {
                EXPECT_EQ(takeErrorMessage(content->setAttr("value", value, false)), "");
            }
        }
        std::vector<std::string> lines = takeErrorLines(remap->init());
        if (lines.empty())
            lines = takeErrorLines(remap->initAttrs());
        if (lines.empty())
            lines = takeErrorLines(remap->initChilds());
        auto* typed = dynamic_cast<CAudioParamRemapDef*>(remap);
        EXPECT_NE(typed, nullptr);
        if (pairs != nullptr && typed != nullptr)
            for (const auto* pair : typed->getPairs())
                pairs->push_back({utf8(pair->oldName), utf8(pair->newName)});
        remap->destroy();
        return lines;
    }
};

TEST_F(DefinitionTest, AllocationReadsNameIndexAndFlags)
{
    auto* alloc = makeObject<CAudioParamAllocDef>(root, "audio:param-alloc", "a",
                                                  {{"param-name", "gain"}, {"use-all-groups", "true"},
                                                   {"is-smooth-update", "1"}});
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(utf8(alloc->getParamName()), "gain");
    EXPECT_EQ(alloc->getIndex(), 0);
    EXPECT_TRUE(alloc->usesAllGroups());
    EXPECT_FALSE(alloc->usesAllElements());
    EXPECT_TRUE(alloc->isSmoothUpdate());
    auto* second = makeObject<CAudioParamAllocDef>(root, "audio:param-alloc", "b",
                                                   {{"param-name", "x"}, {"index", "3"}, {"use-all-elements", "true"}});
    EXPECT_EQ(second->getIndex(), 3);
    EXPECT_TRUE(second->usesAllElements());

    std::vector<std::string> error;
    makeObject(root, "audio:param-alloc", "c", {{"param-name", "freq"}, {"index", "-1"}}, &error);
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(error[0], "Invalid parameter's 'freq' index '-1' specified.");
    EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioParamAllocDef( ", 0), 0u) << error[1];
    EXPECT_NE(error[1].find(") // c"), std::string::npos) << error[1];
    makeObject(root, "audio:param-alloc", "d", {{"index", "2"}}, &error);
    EXPECT_EQ(error.empty() ? "" : error[0], "Invalid parameter name specified.");
}

TEST_F(DefinitionTest, RemapPairs)
{
    struct Case {
        AttrList attrs;
        std::vector<const char*> contents;
        Pairs pairs;
        const char* message;
    } cases[] = {
        {{{"orig", "index"}, {"new", "/plugin.modMain.lp-oversampling-enable"}},
         {},
         {{"index", "/plugin.modMain.lp-oversampling-enable"}},
         ""},
        {{}, {"lp.freq = freqs; lp.bw = bw;"}, {{"lp.freq", "freqs"}, {"lp.bw", "bw"}}, ""},
        {{}, {"a=b c=d"}, {{"a", "b"}, {"c", "d"}}, ""},
        {{{"orig", "x"}, {"new", "y"}}, {"", nullptr, "p=q"}, {{"x", "y"}, {"p", "q"}}, ""},
        {{{"orig", "x"}}, {"a==b"}, {{"a", "b"}}, ""},
        {{}, {"a=b=c"}, {}, "Invalid remapping string 'a=b=c' defined."},
        {{}, {"=b"}, {}, "Invalid remapping string '=b' defined."},
        {{}, {"a=b;c"}, {{"a", "b"}}, "Invalid remapping string 'a=b;c' defined."},
        {{}, {}, {}, "No remappings defined."},
        {{{"orig", ""}, {"new", "y"}}, {""}, {}, "No remappings defined."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.empty() || c.contents[0] == nullptr ? "(attributes)" : c.contents[0]);
        Pairs pairs;
        std::vector<std::string> lines = makeRemap(c.attrs, c.contents, &pairs);
        EXPECT_EQ(lines.empty() ? "" : lines[0], c.message);
        EXPECT_EQ(pairs, c.pairs);
        if (!lines.empty()) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1].rfind("Sources/Audio/CAudioParamRemapDef( ", 0), 0u) << lines[1];
        }
    }
}

TEST_F(DefinitionTest, SharedStorageChoosesItsStore)
{
    CAppStoresScope stores;
    ASSERT_NE(CAppGlobals::getAppDataLocal(), nullptr);
    struct Case {
        AttrList attrs;
        const char* message;
        CAppData* store;
    } cases[] = {
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "local"}}, "", CAppGlobals::getAppDataLocal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}, "", CAppGlobals::getAppDataGroup()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "global"}}, "", CAppGlobals::getAppDataGlobal()},
        {{{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}}, "Invalid storage type \"Local\" specified.",
         nullptr},
        {{{"param", "p"}, {"data-name", "d"}}, "Invalid storage type \"\" specified.", nullptr},
        {{{"data-name", "d"}, {"storage-type", "local"}}, "Invalid parameter name specified.", nullptr},
        {{{"param", "p"}, {"storage-type", "local"}}, "Invalid shared data name specified.", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> error;
        auto* def = makeObject<CAudioParamSharedStorage>(root, "audio:param-shared-storage", "s", c.attrs, &error);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(error.empty() ? "" : error[0], c.message);
        if (error.empty()) {
            EXPECT_EQ(utf8(def->getParamName()), "p");
            EXPECT_EQ(utf8(def->getDataName()), "d");
            EXPECT_EQ(def->getStore(), c.store);
        } else {
            EXPECT_EQ(error[1].rfind("Sources/Audio/CAudioParamSharedStorage( ", 0), 0u) << error[1];
        }
        def->destroy();
    }
}

} // namespace
} // namespace zel::test
