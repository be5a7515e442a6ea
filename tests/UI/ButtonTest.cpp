#include <algorithm>

#include "Core/AppDataString.h"
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CButton.h"
#include "UI/ListsTestKit.h"
#include "support/CAppStoresScope.h"

namespace zel::test {
namespace {

// A button that writes down what reaches it: the results it is given (and takes them as its
// selection, as the view that owns a drop-down does), its pushed look, its "state-changed".
// Its popup toggle stands in for the window's popups, which are not here yet: it opens a popup
// window object the view records as its open popup, and closes it on the next toggle.
class CTestButton : public CButton {
public:
    CError* onPopupResult(CAttrMap* params) override
    {
        std::string line = "result";
        for (const char* name : {"index", "combine-changes", "text"})
            if (CAttrValue* v = params->find(name))
                line += std::string(" ") + name + "=" + utf8(v->asText());
        log.push_back(line);
        return nullptr;
    }
    CError* onPushedChanged(bool pushed) override
    {
        log.push_back(pushed ? "pushed on" : "pushed off");
        return nullptr;
    }
    CError* onPopupToggle(CAttrMap* params) override
    {
        if (isLocalPopupOpen == 0) {
            CObject* popup = makeObject(findObject(CString("ui")), "core:object", "popup-window", {});
            delete localPopupWindow;
            localPopupWindow = new CString(popup->getFullName());
            isLocalPopupOpen = 1;
        }
        return CButton::onPopupToggle(params);
    }
    CError* onPopupToggleCheckRelease() override
    {
        if (getAttrBool("fail"))
            return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CTestButton_check_Failed Refused.");
        return CButton::onPopupToggleCheckRelease();
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    std::vector<std::string> log;
};

void registerButtonTestCreators()
{
    static const bool done = [] {
        static const CCreatorTableRow table[] = {
            {"uitest:button", &createObjectOf<CTestButton>, &CButton::declareAttributes},
            {"", nullptr, nullptr},
        };
        registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

class ButtonTest : public ControlsInstanceTest {
protected:
    void SetUp() override
    {
        ControlsInstanceTest::SetUp();
        registerButtonTestCreators();
        load("ControlsButtons.xml");
        instance->pump();
        instance->takeSent();
    }

    CTestButton* button(const char* name) { return find<CTestButton>((std::string("ui.main.") + name).c_str()); }

    static std::vector<std::string> set(CObject* o, const char* name, const char* value)
    {
        return takeErrorLines(o->setAttr(name, value, true));
    }
    static std::vector<std::string> run(CObject* o, const char* event, CAttrMap* params = nullptr)
    {
        return takeErrorLines(o->runEvent(event, params));
    }
    static bool has(CButton* b, const char* state) { return b->isStateActive(CString(state)); }

    // A probe that counts the button's "state-changed".
    CProbeObject* stateEars(const char* name)
    {
        CProbeObject* ears = makeObject<CProbeObject>(instance->ui, "test:probe", (std::string("ears-") + name).c_str(), {});
        ears->listenObject(CString((std::string("ui.main.") + name).c_str()), CString("state-changed"), CString("ping"));
        return ears;
    }
};

// A push button hides its shadow while active, a check box keeps it; the "active" state shows
// the flag, the other way round with "is-inverse". The same value again changes nothing.
TEST_F(ButtonTest, ActiveFlagStateAndShadow)
{
    struct Case {
        const char* name;
        bool shadowHiddenWhenActive;
        bool stateWhenActive;
    };
    for (const Case& c : {Case{"push", true, true}, Case{"inverse", true, false}, Case{"check", false, true}}) {
        SCOPED_TRACE(c.name);
        CTestButton* b = button(c.name);
        CProbeObject* ears = stateEars(c.name);
        // Made inactive, as the flag starts: no change, so no state yet either way.
        EXPECT_FALSE(has(b, "active"));
        ASSERT_EQ(set(b, "is-active", "true"), std::vector<std::string>{});
        EXPECT_TRUE(b->isActiveFlag());
        EXPECT_EQ(b->getAttrInt("is-shadow-hidden"), c.shadowHiddenWhenActive ? 1 : 0);
        EXPECT_EQ(has(b, "active"), c.stateWhenActive);
        EXPECT_EQ(ears->pings, 1);
        ASSERT_EQ(set(b, "is-active", "1"), std::vector<std::string>{});
        EXPECT_EQ(ears->pings, 1);
        ASSERT_EQ(set(b, "is-active", "false"), std::vector<std::string>{});
        EXPECT_EQ(b->getAttrInt("is-shadow-hidden"), 0);
        EXPECT_EQ(has(b, "active"), !c.stateWhenActive);
        EXPECT_EQ(ears->pings, 2);
    }
    // The global style hides every shadow.
    ASSERT_EQ(set(button("check"), "ui-style-shadow-hidden", "true"), std::vector<std::string>{});
    EXPECT_EQ(button("check")->getAttrInt("is-shadow-hidden"), 1);
}

// The switch's click toggles "is-active", which writes the audio parameter as one undo entry;
// the same value again writes nothing.
TEST_F(ButtonTest, AClickOnASwitchIsOneUndoEntry)
{
    CTestButton* sw = button("switch");
    // "plugin.mix" starts at 50: active.
    EXPECT_TRUE(sw->isActiveFlag());
    ASSERT_EQ(run(sw, "mouse-press"), std::vector<std::string>{});
    ASSERT_EQ(run(sw, "mouse-release"), std::vector<std::string>{});
    EXPECT_FALSE(sw->isActiveFlag());
    EXPECT_EQ(instance->audioValue("plugin.mix", 0, 0), 0.0);
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), 1u);
    instance->takeSent();
    ASSERT_EQ(set(sw, "is-active", "0"), std::vector<std::string>{});
    EXPECT_EQ(instance->takeSentNames(), std::vector<std::string>{});
}

// Values of the parameter set the flag without writing it back: 0.6 rounds to 1, 0.4 to 0.
TEST_F(ButtonTest, ActivityUpdatesSetTheFlagWithoutWritingBack)
{
    CTestButton* sw = button("switch");
    auto* bridge = find<CParamBridge>("ui.mix-bridge");
    CProbeObject* ears = stateEars("switch");
    struct Step {
        double value;
        bool active;
    };
    for (const Step& s : {Step{0.4, false}, Step{0.6, true}, Step{0.4, false}}) {
        SCOPED_TRACE(s.value);
        double v[4] = {s.value, 0.0, 0.0, 0.0};
        bridge->setPlainValues(0, 0, v);
        instance->pump();
        instance->takeSent();
        EXPECT_EQ(sw->isActiveFlag(), s.active);
        EXPECT_EQ(has(sw, "active"), s.active);
        // The queued "is-active" finds the flag equal: nothing goes to the audio side.
        ASSERT_EQ(takeErrorLines(sw->initAttrs()), std::vector<std::string>{});
        EXPECT_EQ(instance->takeSentNames(), std::vector<std::string>{});
        EXPECT_DOUBLE_EQ(instance->audioValue("plugin.mix", 0, 0), s.value);
    }
    EXPECT_EQ(ears->pings, 3);
}

// Pressed, out and back in: "pushed" throughout, "hover" with it when back over the button,
// with the pushed look and no shadow.
TEST_F(ButtonTest, PressOutAndBackIn)
{
    CTestButton* b = button("push");
    ASSERT_EQ(run(b, "mouse-enter-top"), std::vector<std::string>{});
    EXPECT_TRUE(has(b, "hover"));
    ASSERT_EQ(run(b, "mouse-press"), std::vector<std::string>{});
    EXPECT_TRUE(has(b, "pushed"));
    EXPECT_EQ(b->getAttrInt("is-shadow-hidden"), 1);
    ASSERT_EQ(run(b, "mouse-exit-top"), std::vector<std::string>{});
    EXPECT_TRUE(has(b, "pushed"));
    EXPECT_FALSE(has(b, "hover"));
    EXPECT_EQ(b->getAttrInt("is-shadow-hidden"), 0);
    ASSERT_EQ(run(b, "mouse-enter-top"), std::vector<std::string>{});
    EXPECT_TRUE(has(b, "pushed"));
    EXPECT_TRUE(has(b, "hover"));
    EXPECT_EQ(b->getAttrInt("is-shadow-hidden"), 1);
    ASSERT_EQ(run(b, "mouse-release"), std::vector<std::string>{});
    EXPECT_FALSE(has(b, "pushed"));
    EXPECT_EQ(b->take(), (std::vector<std::string>{"pushed on", "pushed off", "pushed on", "pushed off"}));

    // Without "is-right-click-allowed" the right button changes nothing.
    ASSERT_EQ(run(b, "mouse-press-r"), std::vector<std::string>{});
    EXPECT_FALSE(b->isPressedFlag());
    EXPECT_TRUE(b->take().empty());
}

// Either button, ended by its release or its cancel: pushed in between, then back.
TEST_F(ButtonTest, BothButtonsPressAndEndByReleaseOrCancel)
{
    CTestButton* b = button("push");
    b->isRightClickAllowed = 1;
    const std::pair<const char*, const char*> gestures[] = {
        {"mouse-press-r", "mouse-release-r"}, {"mouse-press", "mouse-cancel"}, {"mouse-press-r", "mouse-cancel-r"}};
    for (const auto& [start, end] : gestures) {
        ASSERT_EQ(run(b, start), std::vector<std::string>{}) << start;
        EXPECT_TRUE(b->isPressedFlag()) << start;
        EXPECT_TRUE(has(b, "pushed")) << start;
        ASSERT_EQ(run(b, end), std::vector<std::string>{}) << end;
        EXPECT_FALSE(b->isPressedFlag()) << end;
        EXPECT_FALSE(has(b, "pushed")) << end;
        EXPECT_EQ(b->take(), (std::vector<std::string>{"pushed on", "pushed off"})) << start << " " << end;
    }
}

// A popup opened by the press takes the press over and shows the button active until it closes.
TEST_F(ButtonTest, APopupOpenedByThePressLeavesTheButtonActive)
{
    CTestButton* b = button("opener");
    ASSERT_EQ(run(b, "mouse-press"), std::vector<std::string>{});
    EXPECT_FALSE(b->isPressedFlag());
    EXPECT_FALSE(has(b, "pushed"));
    EXPECT_TRUE(b->isActiveFlag());
    EXPECT_TRUE(has(b, "active"));
    b->isLocalPopupOpen = 0;
    find("ui.popup-window")->destroy();
    ASSERT_EQ(run(b, "popup-closed"), std::vector<std::string>{});
    EXPECT_FALSE(b->isActiveFlag());
    EXPECT_FALSE(has(b, "active"));
}

TEST_F(ButtonTest, SharedAttributeToggle)
{
    CAppStoresScope stores;
    // The document's object was made without the stores: one made with them.
    CSharedAttribute* live = makeObject<CSharedAttribute>(
        instance->ui, "core:shared-attribute", "live-flag",
        {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", "test-flag"}, {"def-value", "true"}});
    ASSERT_NE(live, nullptr);
    CTestButton* b = button("shared");
    ASSERT_EQ(set(b, "shared-attribute", "ui.live-flag"), std::vector<std::string>{});
    auto stored = [&] { return utf8(loadAppDataString(live->getStore(), CString("test-flag"), CString("missing"))); };
    // "true" becomes "false"; a missing value or one that is no boolean becomes "true".
    struct Step {
        const char* value; // null: the attribute removed
        const char* stored;
    };
    for (const Step& step : {Step{nullptr, "true"}, Step{"true", "false"}, Step{"nonsense", "true"},
                             Step{"1", "false"}, Step{"0", "true"}}) {
        SCOPED_TRACE(step.value != nullptr ? step.value : "(missing)");
        if (step.value == nullptr)
            live->attrs.remove(CString("value"));
        else
            ASSERT_EQ(set(live, "value", step.value), std::vector<std::string>{});
        ASSERT_EQ(run(b, "shared-attr-toggle"), std::vector<std::string>{});
        EXPECT_EQ(stored(), step.stored);
    }
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

using ItemListTest = ButtonTest;

// "---" alone is no list: empty, undefined, disabled; "?" is an undefined value of a list.
TEST_F(ItemListTest, EmptyAndUndefined)
{
    struct Case {
        const char* name;
        int32_t empty;
        int32_t undefined;
        uint8_t disabled;
    };
    for (const Case& c : {Case{"single", 1, 1, 1}, Case{"triple", 0, 1, 0}, Case{"pair", 0, 0, 0}}) {
        SCOPED_TRACE(c.name);
        CTestButton* b = button(c.name);
        EXPECT_EQ(b->getAttrInt("is-item-list-empty"), c.empty);
        EXPECT_EQ(b->getAttrInt("is-value-undefined"), c.undefined);
        EXPECT_EQ(b->isDisabled, c.disabled);
    }
    // A new title recomputes the flags; so does a change of the list.
    CTestButton* triple = button("triple");
    ASSERT_EQ(set(triple, "title", "A"), std::vector<std::string>{});
    EXPECT_EQ(triple->getAttrInt("is-value-undefined"), 0);
    CPtrArray<CString> dash;
    dash.addCStr("---");
    ASSERT_EQ(takeErrorLines(find<CValueList>("ui.three")->setValues(dash)), std::vector<std::string>{});
    EXPECT_EQ(triple->getAttrInt("is-item-list-empty"), 1);
    EXPECT_EQ(triple->isDisabled, 1);
}

// Two items cycle by clicking; three open the popup, once.
TEST_F(ItemListTest, ClickCyclingAndThePopup)
{
    CTestButton* pair = button("pair");
    ASSERT_EQ(run(pair, "popup-toggle-check-release"), std::vector<std::string>{});
    EXPECT_EQ(pair->take(), std::vector<std::string>{"result index=0"});
    // A selection below -1 reads as none: the click selects item 0, never a negative index.
    ASSERT_EQ(set(pair, "selected-item", "-5"), std::vector<std::string>{});
    ASSERT_EQ(run(pair, "popup-toggle-check-release"), std::vector<std::string>{});
    EXPECT_EQ(pair->take(), std::vector<std::string>{"result index=0"});
    CAttrMap params;
    ASSERT_EQ(run(pair, "popup-toggle-check-press", &params), std::vector<std::string>{});
    EXPECT_FALSE(pair->isActiveFlag());

    CTestButton* triple = button("triple");
    ASSERT_EQ(run(triple, "popup-toggle-check-release"), std::vector<std::string>{});
    EXPECT_TRUE(triple->take().empty());
    ASSERT_EQ(run(triple, "popup-toggle-check-press", &params), std::vector<std::string>{});
    EXPECT_TRUE(triple->isActiveFlag());
    EXPECT_EQ(utf8(*triple->localPopupWindow), "ui.popup-window");
    // Open already: a second press leaves it open.
    ASSERT_EQ(run(triple, "popup-toggle-check-press", &params), std::vector<std::string>{});
    EXPECT_NE(find("ui.popup-window"), nullptr);
    EXPECT_TRUE(triple->isActiveFlag());
}

// Stepping skips separators and marked items, wrapping at both ends.
TEST_F(ItemListTest, SteppingSkipsWhatCannotBeChosen)
{
    CTestButton* five = button("five");
    ASSERT_EQ(takeErrorLines(five->selectNextItem(-1, false)), std::vector<std::string>{});
    EXPECT_EQ(five->take(), std::vector<std::string>{"result index=3 combine-changes=0 text=D"});
    ASSERT_EQ(set(five, "selected-item", "3"), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(five->selectNextItem(1, true)), std::vector<std::string>{});
    EXPECT_EQ(five->take(), std::vector<std::string>{"result index=0 combine-changes=1 text=A"});

    // Item 1 of the provider's list 0 marked: from 0, +1 comes back to 0 and stays silent.
    auto* provider = find<CTestDynList>("ui.provider");
    CTestButton* marked = button("marked");
    ASSERT_EQ(takeErrorLines(marked->selectNextItem(1, true)), std::vector<std::string>{});
    EXPECT_EQ(marked->take(), std::vector<std::string>{"result index=1 combine-changes=1 text=one"});
    provider->markAll = true;
    ASSERT_EQ(takeErrorLines(provider->notifyDynamicListUpdated()), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(marked->selectNextItem(1, true)), std::vector<std::string>{});
    EXPECT_TRUE(marked->take().empty());
}

// The wheel steps like the extra buttons (a negative delta as button 1, the next item) while
// the global setting allows it; button 3 only runs the bound commands.
TEST_F(ItemListTest, WheelAndExtraButtons)
{
    CTestButton* wheel = button("wheel");
    CAttrMap delta;
    delta.setDouble(CString("delta"), -1.5);
    ASSERT_EQ(run(wheel, "mouse-wheel", &delta), std::vector<std::string>{});
    EXPECT_TRUE(wheel->take().empty());
    ASSERT_EQ(set(find("ui.global-settings"), "is-mouse-wheel-on-lists", "true"), std::vector<std::string>{});
    ASSERT_EQ(run(wheel, "mouse-wheel", &delta), std::vector<std::string>{});
    EXPECT_EQ(wheel->take(), std::vector<std::string>{"result index=1 combine-changes=1 text=B"});
    delta.setDouble(CString("delta"), 2.0);
    ASSERT_EQ(run(wheel, "mouse-wheel", &delta), std::vector<std::string>{});
    EXPECT_EQ(wheel->take(), std::vector<std::string>{"result index=2 combine-changes=1 text=C"});

    CAttrMap third;
    third.setInt(CString("xbutton"), 3);
    ASSERT_EQ(run(wheel, "mouse-xbutton-release", &third), std::vector<std::string>{});
    EXPECT_EQ(utf8(wheel->getAttrString("bound-ran")), "yes");
    EXPECT_TRUE(wheel->take().empty());

    // Without the global settings the wheel counts as off on lists.
    find("ui.global-settings")->destroy();
    ASSERT_EQ(run(wheel, "mouse-wheel", &delta), std::vector<std::string>{});
    EXPECT_TRUE(wheel->take().empty());
}

// The wrapper of a declared event reaches a subclass's override and adds exactly one line, the
// class header's, right after the lines of the failing handler.
TEST_F(ItemListTest, HandlerWrappersReachOverridesAndAddOneLine)
{
    CTestButton* pair = button("pair");
    ASSERT_EQ(set(pair, "fail", "true"), std::vector<std::string>{});
    const std::vector<std::string> lines = run(pair, "popup-toggle-check-release");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Refused.");
    EXPECT_NE(lines[1].find("tests/UI/ButtonTest( "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("Sources/UI/Controls/CButton( ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].find("//"), std::string::npos) << "the wrapper's line has no context";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Sources/UI/Controls/CButton", 0) == 0; }),
              1);
}

} // namespace
} // namespace zel::test
