#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/AppDataString.h"
#include "Core/CObjectContext.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Core/CResourceMap.h"
#include "Core/CSharedAttribute.h"
#include "Core/CXMLData.h"
#include "UI/CValueList.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "support/CAppStoresScope.h"
#include "support/CConverterTestKit.h"
#include "support/CObjectTestKit.h"
#include "support/CProductSharedTree.h"
#include "support/CTestEventBridge.h"
#include "support/ErrorLines.h"

namespace zel {
extern const CResourceRow uiSelectorsXmlTable[];
}

namespace zel::test {
namespace {

// One instance's editor: a root whose "ui" holds the bridge its shared attributes post through,
// with the selectors' document loaded into it. Calls posted to it run when pump() is called.
struct CSelectorEditor {
    CSelectorEditor()
    {
        root = new CObject;
        root->initRoot(new CObjectContext);
        ui = makeObject<CObjectEventBridgeHandler>(root, "test:bridge-handler", "ui", {});
        bridge.attach(ui);
        errors = takeErrorLines(loadXMLData(ui, CString("ControlsSelectors.xml"), false));
    }
    ~CSelectorEditor()
    {
        bridge.pump();
        bridge.attach(nullptr);
        root->destroy();
    }

    template <class T = CObject>
    T* find(const std::string& path)
    {
        return dynamic_cast<T*>(root->findObject(CString(("ui.main." + path).c_str())));
    }

    CTestEventBridge bridge{CTestEventBridge::Mode::Pumped};
    CObject* root = nullptr;
    CObjectEventBridgeHandler* ui = nullptr;
    std::vector<std::string> errors;
};

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerProduct();
        registerTestCreators();
        CResourceMap::loadTable(uiSelectorsXmlTable);
        // Objects of a process without a shared tree are read-only.
        shared = new CObject;
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        first = std::make_unique<CSelectorEditor>();
        ASSERT_EQ(first->errors, std::vector<std::string>{});
    }
    void TearDown() override
    {
        second.reset();
        first.reset();
        CObject::setSharedObject(nullptr);
        shared->destroy();
    }

    void openSecond()
    {
        second = std::make_unique<CSelectorEditor>();
        ASSERT_EQ(second->errors, std::vector<std::string>{});
    }

    // Both instances' posted calls, as their main loops would run them.
    void pumpAll()
    {
        for (int round = 0; round < 4; ++round) {
            int ran = first->bridge.pump();
            if (second)
                ran += second->bridge.pump();
            if (ran == 0)
                return;
        }
    }

    static std::vector<int32_t> activeFlags(CSelector* s)
    {
        std::vector<int32_t> flags;
        for (int32_t i = 0; i < s->buttons.getCount(); ++i)
            flags.push_back(s->buttons[i]->getAttrInt("is-active"));
        return flags;
    }
    static std::vector<std::string> titles(CSelector* s, const char* attr = "title")
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < s->buttons.getCount(); ++i)
            out.push_back(utf8(s->buttons[i]->getAttrString(attr)));
        return out;
    }
    // A release of the mouse on a generated button, as the window delivers it.
    static std::vector<std::string> click(CSelector* s, int32_t index)
    {
        CAttrMap params;
        params.setText(CString("x"), CString("1"));
        params.setText(CString("y"), CString("1"));
        return takeErrorLines(s->buttons[index]->runEvent(CString("mouse-release"), &params));
    }
    std::string stored(const char* store, const char* item)
    {
        CAppData* data = std::string(store) == "global" ? CAppGlobals::getAppDataGlobal() : CAppGlobals::getAppDataGroup();
        return utf8(loadAppDataString(data, CString(item), CString("missing")));
    }

    CAppStoresScope stores;
    CObject* shared = nullptr;
    std::unique_ptr<CSelectorEditor> first;
    std::unique_ptr<CSelectorEditor> second;
};

// ---------------------------------------------------------------------------------------------
// The selector

TEST_F(SelectorTest, ButtonsAreMadeFromTheCountOrTheTitlesWithTheSharedAttributes)
{
    auto* counted = first->find<CSelector>("counted");
    ASSERT_NE(counted, nullptr);
    ASSERT_EQ(counted->buttons.getCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        CButton* b = counted->buttons[i];
        EXPECT_EQ(counted->findChild(CString(("button" + std::to_string(i)).c_str())), b);
        EXPECT_EQ(utf8(b->getAttrString("placement")), "left");
        EXPECT_EQ(utf8(b->getAttrString("height")), "12");
        EXPECT_EQ(utf8(b->getAttrString("color")), "Red");
        EXPECT_EQ(b->getAttrInt("is-right-click-allowed"), 1);
        EXPECT_NE(b->findObject(CString(".run-event-params.param")), nullptr);
        EXPECT_NE(b->findObject(CString(".cmd-xbutton")), nullptr);
    }
    EXPECT_EQ(titles(counted), (std::vector<std::string>{"?", "?", "?"}));
    EXPECT_EQ(titles(counted, "real-title"), (std::vector<std::string>{"?", "?", "?"}));

    auto* keyed = first->find<CSelector>("keyed");
    EXPECT_EQ(titles(keyed), (std::vector<std::string>{"80%", "100%", "125%"}));
    EXPECT_EQ(titles(keyed, "real-title"), (std::vector<std::string>{"80%;0.8", "100%;1.0", "125%;1.25"}));
    EXPECT_EQ(first->find<CSelector>("fps")->buttons.getCount(), 6);
}

TEST_F(SelectorTest, TheActiveButtonFollowsActiveButtonAndReleases)
{
    auto* s = first->find<CSelector>("counted");
    ASSERT_EQ(takeErrorLines(s->setAttr(CString("active-button"), CString("1"), true)), std::vector<std::string>{});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{0, 1, 0}));
    ASSERT_EQ(takeErrorLines(s->setAttr(CString("active-button"), CString("7"), true)), std::vector<std::string>{});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(s->activeIndex, -1);

    // A release on a button runs its command: "button-released" with its index.
    EXPECT_EQ(click(s, 2), std::vector<std::string>{});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{0, 0, 1}));
    // The same index again writes nothing: a flag set by hand stays.
    ASSERT_EQ(takeErrorLines(s->buttons[0]->setAttrInt(CString("is-active"), 1, true)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(s->setActiveButton(2, false)), std::vector<std::string>{});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{1, 0, 1}));
    // Without "index": none.
    CAttrMap none;
    ASSERT_EQ(takeErrorLines(s->runEvent(CString("button-released"), &none)), std::vector<std::string>{});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(s->activeIndex, -1);
}

// Keys are the text after the last ";": a rebuild keeps the active button while its key stays,
// moves silently to button 0 when it changes, and when no button is left at the old index.
TEST_F(SelectorTest, ARebuildKeepsTheActiveButtonWhileItsKeyStays)
{
    openSecond();
    auto* s = first->find<CSelectorSharedAttr>("keyed");
    auto* list = dynamic_cast<CValueList*>(first->root->findObject(CString("ui.keyed")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(s->activeIndex, 1);
    auto rebuildWith = [&](std::vector<const char*> texts) {
        CPtrArray<CString> items;
        for (const char* t : texts)
            items.addCStr(t);
        ASSERT_EQ(takeErrorLines(list->setValues(items)), std::vector<std::string>{});
        pumpAll();
    };
    rebuildWith({"80%;0.8", "Normal;1.0", "125%;1.25"});
    EXPECT_EQ(titles(s), (std::vector<std::string>{"80%", "Normal", "125%"}));
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{0, 1, 0}));
    // The old buttons died after the event that rebuilt them, through the bridge.
    EXPECT_EQ(s->children.getCount(), 3);

    rebuildWith({"80%;0.8", "A;b;1.1", "125%;1.25"});
    EXPECT_EQ(titles(s), (std::vector<std::string>{"80%", "A;b", "125%"}));
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{1, 0, 0}));

    ASSERT_EQ(takeErrorLines(s->setAttr(CString("active-button"), CString("2"), true)), std::vector<std::string>{});
    rebuildWith({"80%;0.8"});
    EXPECT_EQ(activeFlags(s), (std::vector<int32_t>{1}));
    EXPECT_EQ(s->activeIndex, 0);
    rebuildWith({});
    EXPECT_EQ(s->activeIndex, -1);
}

// ---------------------------------------------------------------------------------------------
// Frame-rate and shared-attribute selectors across two instances

TEST_F(SelectorTest, TheFrameRateSelectorStoresTheChosenTitleForEveryInstance)
{
    openSecond();
    auto* fps = first->find<CSelectorFPS>("fps");
    auto* other = second->find<CSelectorFPS>("fps");
    EXPECT_EQ(activeFlags(fps), (std::vector<int32_t>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(stored("global", "test-frames-per-second"), "missing");

    ASSERT_EQ(takeErrorLines(fps->setAttr(CString("value"), CString("45"), true)), std::vector<std::string>{});
    EXPECT_EQ(fps->activeIndex, -1);
    ASSERT_EQ(takeErrorLines(fps->setAttr(CString("value"), CString("40"), true)), std::vector<std::string>{});

    // A click on the active button stores nothing; on the fifth, "60", and the other instance
    // follows without writing back.
    EXPECT_EQ(click(fps, 2), std::vector<std::string>{});
    EXPECT_EQ(stored("global", "test-frames-per-second"), "missing");
    EXPECT_EQ(click(fps, 4), std::vector<std::string>{});
    EXPECT_EQ(stored("global", "test-frames-per-second"), "60");
    pumpAll();
    EXPECT_EQ(activeFlags(other), (std::vector<int32_t>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(utf8(other->getAttrString("value")), "60");
    EXPECT_EQ(first->bridge.getPendingCount() + second->bridge.getPendingCount(), 0);

    // An index beyond the buttons: none active, nothing stored.
    CAttrMap far;
    far.setInt(CString("index"), 9);
    ASSERT_EQ(takeErrorLines(fps->runEvent(CString("button-released"), &far)), std::vector<std::string>{});
    EXPECT_EQ(fps->activeIndex, -1);
    EXPECT_EQ(stored("global", "test-frames-per-second"), "60");
}

TEST_F(SelectorTest, TheOversamplingSelectorStoresTheIndexPlusItsIncrement)
{
    openSecond();
    auto* os = first->find<CSelectorSharedAttr>("oversampling");
    auto* other = second->find<CSelectorSharedAttr>("oversampling");
    EXPECT_EQ(titles(os), (std::vector<std::string>{"1X", "2X", "4X", "8X"}));
    EXPECT_EQ(activeFlags(os), (std::vector<int32_t>{0, 0, 1, 0}));

    EXPECT_EQ(click(os, 0), std::vector<std::string>{});
    EXPECT_EQ(stored("group", "test-oversampling-level"), "-1");
    pumpAll();
    EXPECT_EQ(activeFlags(other), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(activeFlags(os), (std::vector<int32_t>{1, 0, 0, 0}));

    // A rebuild that changes the active button's title (its key: no separator) moves to button 0
    // without storing anything.
    ASSERT_EQ(takeErrorLines(os->setAttr(CString("active-button"), CString("2"), true)), std::vector<std::string>{});
    CPtrArray<CString> items;
    for (const char* t : {"1X", "2X", "16X", "8X"})
        items.addCStr(t);
    auto* list = dynamic_cast<CValueList*>(first->root->findObject(CString("ui.main.oversampling.titles")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(takeErrorLines(list->setValues(items)), std::vector<std::string>{});
    pumpAll();
    EXPECT_EQ(activeFlags(os), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(stored("group", "test-oversampling-level"), "-1");

    // Index 9: no button is active and 8 is stored; the index is not checked.
    CAttrMap far;
    far.setInt(CString("index"), 9);
    ASSERT_EQ(takeErrorLines(os->runEvent(CString("button-released"), &far)), std::vector<std::string>{});
    EXPECT_EQ(os->activeIndex, -1);
    EXPECT_EQ(stored("group", "test-oversampling-level"), "8");
}

// A button template that does not exist stops the build, and the selector's creation fails.
TEST_F(SelectorTest, AMissingButtonTemplateFailsTheCreation)
{
    CObject* main = first->root->findObject(CString("ui.main"));
    std::vector<std::string> lines;
    makeObject(main, "ui:selector-shared-attr", "broken",
               {{"button-tag", "ui:nothing"}, {"button-count", "2"}, {"run-event-params-tag", "ui:run-event-params"},
                {"param-data-tag", "ui:param"}, {"view-command-tag", "ui:view-command"}},
               &lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Run-time template 'ui:nothing' does not exist.");
}

} // namespace
} // namespace zel::test
