/*
 * Checks how a state switch parses its condition expressions, registers its states and applies
 * them when a bridge value changes. Most tests load a document of switches, push a plain value
 * into a bridge, then read the attributes, objects or visibility that the switch should have
 * changed. Parser tests instead build an expression into a state object and look at its groups,
 * conditions and error text directly. Within a test the bridge values build on one another, so the
 * order of the pushes matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CRecordingConsole.h"
#include "UI/CParamBridge.h"
#include "UI/CStateSwitch.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;
using test::utf8;

class StateSwitch : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        load("BindingSwitches.xml");
    }

    // Writes one value at element 0 of the group, so a condition that names another element, such
    // as [2], is not driven by it.
    void setPlain(const char* bridge, int32_t group, double value)
    {
        const double v[1] = {value};
        find<CParamBridge>(bridge)->setPlainValues(group, 0, v);
    }

    // Looks the path up again on each call, so after a replacement it reads the object that now
    // stands there.
    std::string attr(const char* path, const char* name) { return utf8(find<CObject>(path)->getAttrString(name)); }

    // The message line of building an expression on a switch; empty on success.
    std::string build(const char* sw, const char* text, CStateSwitchState& state)
    {
        // The caller owns the state and can inspect or evaluate it afterwards. The path must name
        // an existing switch, as the lookup result is used unchecked.
        return test::takeErrorMessage(find<CStateSwitch>(sw)->buildExpression(CString(text), state));
    }
};

TEST_F(StateSwitch, EveryExpressionErrorHasItsMessage)
{
    // The quoted text narrows to the part at fault: in "ui.mode-bridge=1|&" the first group is
    // accepted and only '&' is reported. Both "=1" and "1" leave out the bridge name, which
    // ui.plain has no default for.
    const struct {
        const char* sw;
        const char* text;
        const char* message;
    } cases[] = {
        {"ui.plain", "|", "Condition group list cannot be empty: '|'"},
        {"ui.plain", "ui.mode-bridge=1|&", "Condition list cannot be empty: '&'"},
        {"ui.plain", "=1", "Default bridge name is not set."},
        {"ui.plain", "1", "Default bridge name is not set."},
        {"ui.plain", "ui.mode-bridge=1=2", "Invalid 'if' attribute syntax."},
        {"ui.plain", "ui.mode-bridge= ! ", "Value list cannot be empty: 'ui.mode-bridge= ! '"},
        {"ui.plain", "ui.mode-bridge=0 !1", "The '!' sign is only allowed before the list of values: '0 !1'"},
        {"ui.plain", "ui.mode-bridge=1.5", "Invalid integer value '1.5'"},
        {"ui.plain", "ui.mode-bridge[2=1", "Unable to find object 'ui.mode-bridge[2' ('ui.mode-bridge[2') at ui.plain."},
    };
    for (const auto& c : cases) {
        // A fresh state for each row keeps groups parsed before an error out of the next row.
        CStateSwitchState state;
        EXPECT_EQ(build(c.sw, c.text, state), c.message) << c.text;
    }
}

TEST_F(StateSwitch, TheGrammarsAcceptedForms)
{
    CStateSwitchState state;
    // Splitting at "|" gives three parts, the middle one empty, so the second condition ends up at
    // index 1. A doubled "==" reads as one "=", whereas two separated ones, as in "=1=2", are an
    // error.
    ASSERT_EQ(build("ui.plain", "ui.mode-bridge=1||ui.mode-bridge==2", state), "");
    ASSERT_EQ(state.groups.getCount(), 2) << "the empty group is skipped";
    EXPECT_EQ((*state.groups[1])[0]->values[0], 2);

    // Negation may stand on either side of the "=", and writing it on both, "!=!1", still negates
    // once. 0x10 and #F are both hexadecimal, giving 16 and 15. A row without a name takes the
    // default bridge of ui.by-mode.
    const struct {
        const char* sw;
        const char* text;
        const char* name;
        int32_t element;
        bool negate;
        std::vector<int32_t> values;
    } cases[] = {
        {"ui.plain", " ui.mode-bridge = 1  2 ", "ui.mode-bridge", 0, false, {1, 2}},
        {"ui.plain", "ui.mode-bridge[2]=1", "ui.mode-bridge", 2, false, {1}},
        {"ui.plain", "ui.mode-bridge!=!1", "ui.mode-bridge", 0, true, {1}},
        {"ui.plain", "ui.mode-bridge=0x10 -1 #F", "ui.mode-bridge", 0, false, {16, -1, 15}},
        {"ui.by-mode", "2 3", "ui.mode-bridge", 0, false, {2, 3}},
        {"ui.by-mode", "=!0", "ui.mode-bridge", 0, true, {0}},
    };
    for (const auto& c : cases) {
        CStateSwitchState one;
        ASSERT_EQ(build(c.sw, c.text, one), "") << c.text;
        ASSERT_EQ(one.groups.getCount(), 1) << c.text;
        const CStateCondition* condition = (*one.groups[0])[0];
        EXPECT_EQ(utf8(condition->name), c.name) << c.text;
        EXPECT_EQ(condition->element, c.element) << c.text;
        EXPECT_EQ(condition->negate, c.negate) << c.text;
        EXPECT_EQ(std::vector<int32_t>(condition->values.begin(), condition->values.end()), c.values) << c.text;
    }
    // Conditions by full name share one UI parameter per bridge.
    int32_t dynamic = 0;
    // Six conditions have been built on ui.plain by now, two from the first expression and four
    // from the table, all naming the same bridge.
    for (CObject* child : find<CObject>("ui.plain")->children)
        dynamic += child->getShortName() == "ui-param-dynamic" ? 1 : 0;
    EXPECT_EQ(dynamic, 1);
}

TEST_F(StateSwitch, RegistrationErrorsNameTheStateData)
{
    auto* sw = find<CStateSwitch>("ui.plain");
    CObject* empty = nullptr;
    // addChild hands the new object back through its first argument and returns null on success.
    ASSERT_EQ(sw->addChild(empty, CString("ui:state-data"), CString("empty"), false), nullptr);
    empty->attrs.setText(CString("if"), CString("ui.mode-bridge=1"));
    EXPECT_EQ(test::takeErrorMessage(sw->registerState(empty)), "Both state-attrs and state-tag are empty in ui.plain.empty");
    CObject* reserved = nullptr;
    ASSERT_EQ(sw->addChild(reserved, CString("ui:state-data"), CString("reserved"), false), nullptr);
    // "colour" is acceptable; "if" is refused because that attribute carries the state's own
    // condition.
    reserved->attrs.setText(CString("state-attrs"), CString("colour if"));
    EXPECT_EQ(test::takeErrorMessage(sw->registerState(reserved)),
              "Reserved attribute name specified in state-attrs in ui.plain.reserved");
}

// Values are rounded half away from zero before they are compared; hexadecimal values match.
TEST_F(StateSwitch, ConditionsCompareRoundedValues)
{
    EXPECT_EQ(attr("ui.notice", "sign"), "none") << "1.5 rounds to 2: the default state at init";
    // The rows depend on their order. 16 sets hex to "16"; 0.5, -0.5 and 1.49 round to 1, -1 and
    // 1, where a sign state holds, so the default state stays out and hex is left alone. At 3 no
    // state holds, and the default resets both attributes.
    const struct {
        double gain;
        const char* sign;
        const char* hex;
    } cases[] = {
        {16.0, "none", "16"}, {0.5, "plus", "16"}, {-0.5, "minus", "16"}, {1.49, "plus", "16"}, {3.0, "none", "none"},
    };
    for (const auto& c : cases) {
        setPlain("ui.gain-bridge", 0, c.gain);
        EXPECT_EQ(attr("ui.notice", "sign"), c.sign) << c.gain;
        EXPECT_EQ(attr("ui.notice", "hex"), c.hex) << c.gain << ": a state that stops holding keeps its effect";
    }
}

TEST_F(StateSwitch, HoldingStatesApplyInOrderAndTheDefaultWhenNoneHolds)
{
    EXPECT_EQ(attr("ui.notice", "colour"), "off");
    EXPECT_EQ(attr("ui.notice", "shade"), "light");
    // At 2 more than one state holds: each writes its attributes in turn, so a later one overrides
    // only the names it shares with an earlier one.
    setPlain("ui.mode-bridge", 0, 2.0);
    EXPECT_EQ(attr("ui.notice", "colour"), "high") << "the later state wins";
    EXPECT_EQ(attr("ui.notice", "shade"), "dark") << "the earlier state's other attribute stays";
    setPlain("ui.mode-bridge", 0, 1.0);
    EXPECT_EQ(attr("ui.notice", "colour"), "low");
    setPlain("ui.mode-bridge", 0, 0.0);
    EXPECT_EQ(attr("ui.notice", "colour"), "off");
    EXPECT_EQ(attr("ui.notice", "shade"), "light");
}

// Agreed: a target without an object is skipped with the reference's report; the others are
// replaced and the tag is set, so the same tag again replaces nothing.
TEST_F(StateSwitch, AStateTagReplacesTheTargetsOnce)
{
    auto* sw = find<CStateSwitch>("ui.tags");
    // Must exist before the value changes, since the report is printed while the states are being
    // applied.
    test::CRecordingConsole console;
    setPlain("ui.mode-bridge", 0, 1.0);
    // Taken after the first replacement, to be compared by address with what stands at the path
    // later. It is not read through, as the object may be replaced.
    CObject* panel = find<CObject>("ui.panel");
    EXPECT_EQ(attr("ui.panel", "look"), "a");
    EXPECT_EQ(attr("ui.other", "look"), "a");
    EXPECT_EQ(utf8(sw->getCurrentStateTag()), "panel-a");
    bool reported = false;
    for (const std::string& line : console.lines())
        reported = reported || line.find("ui.gone") != std::string::npos;
    EXPECT_TRUE(reported) << "the missing target is named";

    setPlain("ui.mode-bridge", 0, 1.0);
    EXPECT_EQ(find<CObject>("ui.panel"), panel) << "the same tag again replaces nothing";
    setPlain("ui.mode-bridge", 0, 2.0);
    EXPECT_EQ(attr("ui.panel", "look"), "b");
    EXPECT_EQ(utf8(sw->getCurrentStateTag()), "panel-b");
}

// Replacing ui.holder would take away the switch in the middle of its own work. The target is
// skipped and reported, yet the tag still becomes current.
TEST_F(StateSwitch, ATargetHoldingTheSwitchIsNeverReplaced)
{
    auto* self = find<CStateSwitch>("ui.holder.self");
    test::CRecordingConsole console;
    setPlain("ui.mode-bridge", 0, 1.0);
    EXPECT_EQ(find<CStateSwitch>("ui.holder.self"), self);
    EXPECT_EQ(utf8(self->getCurrentStateTag()), "panel-a");
    bool reported = false;
    for (const std::string& line : console.lines())
        reported = reported || line == "State switch target contains the switch: ui.holder // ui.holder.self";
    EXPECT_TRUE(reported);
}

TEST_F(StateSwitch, AConditionWithoutItsUIParameterPrintsAndHolds)
{
    auto* sw = find<CStateSwitch>("ui.plain");
    CStateSwitchState state;
    // The relative name parses without error, but evaluation looks the parameter up by the name as
    // written, which differs from the full name. A condition that cannot be checked counts as
    // true.
    ASSERT_EQ(build("ui.plain", "^mode-bridge=2", state), "");
    test::CRecordingConsole console;
    EXPECT_TRUE(sw->evaluateExpression(state)) << "the map holds the bridge by its full name only";
    ASSERT_FALSE(console.lines().empty());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(console.lines().back().rfind("No UIParam for ^mode-bridge // ui.plain", 0), 0u);
}

// The product's use: a state hides a view while the mode is 2, the default state shows it.
TEST_F(StateSwitch, AStateHidesAndTheDefaultStateShowsAView)
{
    load("BindingViews.xml");
    auto* notice = find<CView>("ui.main.offline-notice");
    EXPECT_TRUE(notice->area->getIsVisible());
    setPlain("ui.mode-bridge", 0, 2.0);
    EXPECT_FALSE(notice->area->getIsVisible());
    // Leaving mode 2 does not undo the hiding by itself; the view returns only because the default
    // state sets it visible again.
    setPlain("ui.mode-bridge", 0, 1.0);
    EXPECT_TRUE(notice->area->getIsVisible());
}

} // namespace
} // namespace zel
