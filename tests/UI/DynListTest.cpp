#include "UI/CDynListWhatsNew.h"
#include "UI/CValueList.h"
#include "UI/ListsTestKit.h"

namespace zel::test {
namespace {

class DynListTest : public ControlsInstanceTest {
protected:
    void SetUp() override
    {
        ControlsInstanceTest::SetUp();
        load("ControlsLists.xml");
    }
};

TEST_F(DynListTest, QueriesReadAListOnceUntilTheNextChange)
{
    auto* provider = find<CTestDynList>("ui.provider");
    EXPECT_FALSE(provider->isItemMarked(5, 0));
    EXPECT_TRUE(provider->isItemMarked(5, 1));
    EXPECT_EQ(provider->getItemValue(5, 1), 50);
    EXPECT_EQ(provider->updates, std::vector<int32_t>{5});
    // Past the end, and a list that has no items: nothing, without failing.
    EXPECT_EQ(provider->getItemValue(5, 2), -1);
    EXPECT_FALSE(provider->isItemMarked(5, 2));
    EXPECT_EQ(provider->getItemValue(7, 0), -1);
    EXPECT_EQ(provider->updates, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(provider->getItemValue(0, 1), 1);

    // A change forgets every list, also those no viewer shows; the viewers hear of it.
    CProbeObject* ears = makeObject<CProbeObject>(instance->ui, "test:probe", "ears", {});
    ears->listenObject(CString("ui.provider"), CString("dynamic-list-updated"), CString("ping"));
    ASSERT_EQ(takeErrorLines(provider->notifyDynamicListUpdated()), std::vector<std::string>{});
    EXPECT_EQ(ears->pings, 1);
    EXPECT_TRUE(provider->itemCache.isEmpty());
    provider->updates.clear();
    EXPECT_TRUE(provider->isItemMarked(5, 1));
    EXPECT_EQ(provider->getItemValue(0, 0), 0);
    EXPECT_EQ(provider->updates, (std::vector<int32_t>{5, 0}));

    // A consumer clears the entry it shows before reading: the list counts as cached, empty.
    provider->clearItemCache(5);
    provider->updates.clear();
    EXPECT_FALSE(provider->isItemMarked(5, 1));
    EXPECT_TRUE(provider->updates.empty());
}

TEST_F(DynListTest, TheDefaultsOfAProvider)
{
    auto* provider = find<CTestDynList>("ui.provider");
    // Every item of the root opens list 0; nothing else opens a list; nothing is selected.
    EXPECT_EQ(provider->getItemListId(-1, 0), 0);
    EXPECT_EQ(provider->getItemListId(-1, 9), 0);
    EXPECT_EQ(provider->getItemListId(0, 0), -1);
    EXPECT_EQ(provider->getSelectedItem(0), -1);
    EXPECT_EQ(titlesOf(provider, provider->getItemListId(-1, 3)), (std::vector<std::string>{"zero", "one"}));
    CAttrMap params;
    params.setInt(CString("index"), 3);
    EXPECT_EQ(provider->getItemEventParams(0, 1, &params), nullptr);
    EXPECT_EQ(params.getCount(), 0);
    EXPECT_EQ(utf8(provider->getItemTitle(0, 1)), "one");
    EXPECT_EQ(utf8(provider->getItemTitle(0, -1)), "");
    EXPECT_EQ(utf8(provider->getItemTitle(0, 2)), "");
}

// The titles are the texts before the last separator, the values the numbers after it (the
// index when there is none or it is no number).
TEST_F(DynListTest, AValueListAsADynamicList)
{
    auto* owner = find<CTestListOwner>("ui.by-value");
    auto* child = dynamic_cast<CDynListValueList*>(owner->findObject(CString(".dynlist-value-list")));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(owner->itemList.resolve(), child);
    EXPECT_EQ(titlesOf(child, 0), (std::vector<std::string>{"Small", "Large", "Plain", "a|b", "Odd"}));
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 5; ++i)
        values.push_back(child->getItemValue(0, i));
    EXPECT_EQ(values, (std::vector<int32_t>{1, 16, 2, 7, 4}));
    EXPECT_FALSE(child->isItemMarked(0, 0));

    // Without a separator every text is its own title and each value its index.
    CDynListValueList* plain = nullptr;
    CAttrMap attrs;
    attrs.setText(CString("value-list"), CString("ui.bare"));
    ASSERT_EQ(takeErrorLines(instance->ui->createChild(plain, CString("ui:dynlist-value-list"), CString("plain"), true,
                                                        nullptr, &attrs)),
              std::vector<std::string>{});
    EXPECT_EQ(titlesOf(plain, 0), (std::vector<std::string>{"x|1", "y"}));
    EXPECT_EQ(plain->getItemValue(0, 0), 0);
    EXPECT_EQ(plain->getItemValue(0, 1), 1);

    // New values reach the owner as an update of its item list.
    const int32_t before = owner->updates;
    CPtrArray<CString> texts;
    texts.addCStr("Tiny|3");
    ASSERT_EQ(takeErrorLines(find<CValueList>("ui.sizes")->setValues(texts)), std::vector<std::string>{});
    EXPECT_EQ(owner->updates, before + 1);
    EXPECT_EQ(titlesOf(child, 0), std::vector<std::string>{"Tiny"});
    EXPECT_EQ(child->getItemValue(0, 0), 3);
}

TEST_F(DynListTest, ADynamicListIsBoundWithoutAnAdaptor)
{
    auto* owner = find<CTestListOwner>("ui.by-list");
    EXPECT_EQ(owner->findObject(CString(".dynlist-value-list")), nullptr);
    EXPECT_EQ(owner->itemList.resolve(), find<CTestDynList>("ui.provider"));
    const int32_t before = owner->updates;
    ASSERT_EQ(takeErrorLines(find<CTestDynList>("ui.provider")->notifyDynamicListUpdated()), std::vector<std::string>{});
    EXPECT_EQ(owner->updates, before + 1);

    // Not required: an unbound list is no error, required it is.
    EXPECT_EQ(find<CTestListOwner>("ui.unbound")->itemList.resolve(), nullptr);
    CObject* made = nullptr;
    ASSERT_EQ(instance->ui->addChild(made, CString("uitest:list-owner"), CString("strict"), false), nullptr);
    ASSERT_EQ(made->setAttr("item-list", "ui.nothing", false), nullptr);
    ASSERT_EQ(made->setAttr("is-required", "true", false), nullptr);
    const std::vector<std::string> lines = takeErrorLines(made->init());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Name attribute 'item-list' refers to invalid dynamic/value list 'ui.nothing' (in 'ui.strict').");
}

// Version objects of the shared tree, in tree order; the first child of the shared root is no
// version, so a separator row comes before the first header too.
TEST_F(DynListTest, WhatsNewRowsFollowTheVersionObjects)
{
    CObject* shared = CObject::getSharedObject();
    auto version = [&](const char* name, const char* number, const char* date, std::vector<std::vector<const char*>> ps) {
        CObject* v = makeObject(shared, "core:object", name, {{"version", number}, {"date", date}});
        int32_t k = 0;
        for (const auto& lines : ps) {
            CObject* p = makeObject(v, "core:object", ("p" + std::to_string(k++)).c_str(), {});
            int32_t j = 0;
            for (const char* line : lines)
                makeObject(p, "core:object", ("c" + std::to_string(j++)).c_str(), {{"value", line}});
        }
    };
    version("whatsnew-11", "1.1", "2-feb-2026", {{"Faster.", "Smaller."}, {"Fixed a crash."}});
    makeObject(shared, "core:object", "news", {{"version", "9"}});
    version("whatsnew", "1.0", "1-jan-2026", {{"First release."}});
    const std::string marker = "[IMG=is.button#DynListCircle:ListItemMarker] ";
    const std::string hr = "[IMG=is.button#HR:Action]";
    const std::vector<std::string> expected{hr,
                                            "[B]Version 1.1, 2-feb-2026[/B]",
                                            marker + "Faster.",
                                            marker + "Smaller.",
                                            marker + "Fixed a crash.",
                                            hr,
                                            "[B]Version 1.0, 1-jan-2026[/B]",
                                            marker + "First release."};
    auto* news = find<CDynListWhatsNew>("ui.whats-new");
    EXPECT_EQ(titlesOf(news, 0), expected);
    EXPECT_EQ(titlesOf(news, 3), expected);
    EXPECT_TRUE(news->itemCache.isEmpty());
}

} // namespace
} // namespace zel::test
