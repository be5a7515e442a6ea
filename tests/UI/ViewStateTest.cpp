/*
 * Checks how named states change a view's attributes and colour state, how those changes morph
 * over time, and how commands react to the view's events. A test describes a small tree of views,
 * states and commands, builds it, and then drives it with setState, unsetState, toggleState or
 * runEvent. Morphs advance only when the test moves the clock: setUITime fixes the start and
 * renderAt delivers a tick at a given time. Commands are watched through probe objects, which
 * count pings or call a hook, so the order of events and state changes can be seen from outside.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CViewTreeKit.h"

namespace zel::test {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Describes a state child. The object is called "state-" plus the name while the state itself
// keeps the bare name, so state("hover", ...) under main.v is the object main.v.state-hover and is
// activated as "hover".
CViewNode state(const char* name, Attrs attrs)
{
    attrs.insert(attrs.begin(), {"state-name", name});
    return {"ui:view-state", std::string("state-") + name, std::move(attrs), {}};
}

CViewNode command(const char* name, Attrs attrs)
{
    return {"ui:view-command", name, std::move(attrs), {}};
}

class ViewStateTest : public ViewTreeTest {
protected:
    // Gives null both when the path leads nowhere and when the object found is not a view.
    CView* view(const char* path) { return dynamic_cast<CView*>(root->findObject(path)); }

    // An empty result means the event went through; otherwise the first line carries the error
    // message.
    static std::vector<std::string> run(CObject* o, const char* event, CAttrMap* params = nullptr)
    {
        return takeErrorLines(o->runEvent(event, params));
    }
};

TEST_F(ViewStateTest, ColourStatesComposeInNameOrderAndASlashReplaces)
{
    makeRoot({{"ui:view",
               "b",
               {{"has-view-states", "true"}},
               {state("active", {{"state-attrs", "color-state"}, {"color-state", "Active"}}),
                state("hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}}),
                state("zz", {{"state-attrs", "color-state"}, {"color-state", "/Hover"}})}}});
    CView* b = view("main.b");
    ASSERT_NE(b, nullptr);
    // The names are given in reverse on purpose: active states are kept sorted, so the colour
    // parts join as "Active" + "Hover" whatever the order of the call.
    EXPECT_EQ(takeErrorLines(b->setState("hover active", false)), std::vector<std::string>{});
    EXPECT_EQ(text(b->getStateData()->currentVisual.colorState), "ActiveHover");
    EXPECT_EQ(text(b->getStateData()->currentVisual.stateNames), "active hover");
    // "zz" sorts after the two states that are still active, so its leading slash discards the
    // "ActiveHover" gathered so far and leaves just "Hover".
    EXPECT_EQ(takeErrorLines(b->setState("zz", false)), std::vector<std::string>{});
    EXPECT_EQ(text(b->getStateData()->pendingVisual.colorState), "Hover");
    // The colour state is never written as an attribute.
    EXPECT_EQ(attrText(b, "color-state"), "");
}

TEST_F(ViewStateTest, TheLaterSortingStateWinsAndUnsettingRestoresTheBase)
{
    makeRoot({{"ui:view",
               "v",
               {{"tip", "base"}},
               {state("b1", {{"state-attrs", "tip"}, {"tip", "from-b1"}}),
                state("a1", {{"state-attrs", "tip"}, {"tip", "from-a1"}})}}});
    CView* v = view("main.v");
    EXPECT_EQ(takeErrorLines(v->setState("a1 b1", false)), std::vector<std::string>{});
    // Both states write tip and "b1" sorts last, so it wins, although "a1" is declared after it.
    EXPECT_EQ(attrText(v, "tip"), "from-b1");
    EXPECT_EQ(takeErrorLines(v->unsetState("b1", false)), std::vector<std::string>{});
    EXPECT_EQ(attrText(v, "tip"), "from-a1");
    // "a1" is active, so the toggle unsets it. With no state left that writes tip, the view's own
    // value returns.
    EXPECT_EQ(takeErrorLines(v->toggleState("a1", false)), std::vector<std::string>{});
    EXPECT_EQ(attrText(v, "tip"), "base");
    // A text of two names is never one active name: toggling sets both.
    EXPECT_EQ(takeErrorLines(v->toggleState("a1 b1", false)), std::vector<std::string>{});
    EXPECT_TRUE(v->isStateActive("a1"));
    EXPECT_TRUE(v->isStateActive("b1"));
}

TEST_F(ViewStateTest, StatesSetBeforeInitChildsApplyThere)
{
    CView* main = makeRoot();
    CObject* out = nullptr;
    // The view is taken through its build steps by hand, because the test has to set a state in
    // the gap between initAttrs and initChilds.
    CObject* v = nullptr;
    ASSERT_EQ(main->addChild(v, "ui:view", "v", false), nullptr);
    ASSERT_EQ(v->setAttr("has-view-states", "true", false), nullptr);
    ASSERT_EQ(v->init(), nullptr);
    ASSERT_EQ(v->initAttrs(), nullptr);
    ASSERT_EQ(build(v, state("on", {{"state-attrs", "tip"}, {"tip", "yes"}}), out), nullptr);
    auto* cv = dynamic_cast<CView*>(v);
    EXPECT_EQ(takeErrorLines(cv->setState("on", false)), std::vector<std::string>{});
    // Before initChilds the state is only remembered and no attribute is written; initChilds then
    // applies it.
    EXPECT_EQ(attrText(v, "tip"), "");
    ASSERT_EQ(v->initChilds(), nullptr);
    EXPECT_EQ(attrText(v, "tip"), "yes");
}

TEST_F(ViewStateTest, OpacityMorphStepsOnRenderTicksWithTheSineEase)
{
    makeRoot({{"ui:view",
               "v",
               {{"opacity", "0%"}},
               {state("show", {{"state-attrs", "opacity"}, {"opacity", "50%"}, {"duration", "1"}}),
                command("ready", {{"on-event", "state-ready"}, {"run-event", "ping"}, {"run-event-target", "window"}})}}});
    CView* v = view("main.v");
    ASSERT_NE(v, nullptr);
    // The clock has to be set before setState, since the morph counts its progress from the time
    // at which it starts.
    windowData->setUITime(10.0);
    EXPECT_EQ(takeErrorLines(v->setState("show", false)), std::vector<std::string>{});
    // The morph writes its start value at once, and in its own format with four decimals, so "0%"
    // already reads "0.0000%".
    EXPECT_EQ(attrText(v, "opacity"), "0.0000%");
    // The value is 50% * (1 - cos(pi * t)) / 2, with t the seconds since 10.0. At t = 0.25 the
    // cosine is 0.7071, which gives 50 * 0.14645 = 7.3223. From t = 1 on it stays at the target.
    const struct {
        double time;
        const char* text;
    } steps[] = {{10.25, "7.3223%"}, {10.5, "25.0000%"}, {10.75, "42.6777%"}, {11.0, "50.0000%"}, {11.5, "50.0000%"}};
    for (const auto& s : steps) {
        renderAt(s.time);
        EXPECT_EQ(attrText(v, "opacity"), s.text) << s.time;
    }
    // The attribute keeps its percent text while the field holds the fraction: "50%" is 0.5.
    EXPECT_DOUBLE_EQ(v->opacity, 0.5);
    // The tick at 11.5 comes after the end and must not run "state-ready" a second time.
    EXPECT_EQ(window->pings, 1);
    // The view no longer listens: a later tick changes nothing.
    ASSERT_EQ(v->setAttr("opacity", "0.3", true), nullptr);
    renderAt(12.0);
    EXPECT_EQ(attrText(v, "opacity"), "0.3");
    EXPECT_EQ(window->pings, 1);
}

TEST_F(ViewStateTest, AChangeOfUnitJumpsAndUnsettingFadesBackOverTheViewsDuration)
{
    makeRoot({{"ui:view",
               "v",
               {{"width", "22"}, {"opacity", "0.0"}, {"duration", "0.5"}},
               {state("wide", {{"state-attrs", "width"}, {"width", "50%"}, {"duration", "1"}}),
                state("show", {{"state-attrs", "opacity"}, {"opacity", "1.0"}})}}});
    CView* v = view("main.v");
    windowData->setUITime(0.0);
    EXPECT_EQ(takeErrorLines(v->setState("wide", false)), std::vector<std::string>{});
    // "22" and "50%" have different units, so there is nothing to interpolate between. The target
    // is written straight away despite the duration of 1.
    EXPECT_EQ(attrText(v, "width"), "50.0000%");

    EXPECT_EQ(takeErrorLines(v->unsetState("wide", false)), std::vector<std::string>{});
    EXPECT_EQ(takeErrorLines(v->setState("show", false)), std::vector<std::string>{});
    renderAt(0.1);
    // "show" has no duration of its own, and the 0.5 on the view is not used for setting a state.
    // Otherwise the opacity would still be on its way at 0.1.
    EXPECT_DOUBLE_EQ(v->opacity, 1.0);

    // Unsetting does use the view's duration: the fade runs from 1.0 at time 1.0 to 0.0 at time
    // 1.5, so 1.25 is the midpoint and 1.6 is past the end.
    windowData->setUITime(1.0);
    EXPECT_EQ(takeErrorLines(v->unsetState("show", false)), std::vector<std::string>{});
    renderAt(1.25);
    EXPECT_NEAR(v->opacity, 0.5, 1e-12);
    renderAt(1.6);
    EXPECT_DOUBLE_EQ(v->opacity, 0.0);
}

// A "state-ready" command that starts the next morph keeps the view on the render ticks.
TEST_F(ViewStateTest, AMorphStartedFromStateReadyKeepsRunning)
{
    // When the morph to "b" ends, "state-ready" comes up again. The condition on "b" being unset
    // keeps the command from setting it a second time. Both states stay active, and "b" decides
    // the opacity because it sorts last.
    makeRoot({{"ui:view",
               "v",
               {{"opacity", "0"}},
               {state("a", {{"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "1"}}),
                state("b", {{"state-attrs", "opacity"}, {"opacity", "0.5"}, {"duration", "1"}}),
                command("chain",
                        {{"on-event", "state-ready"},
                         {"condition-state-unset", "b"},
                         {"set-state", "b"},
                         {"state-target", "."}})}}});
    CView* v = view("main.v");
    windowData->setUITime(0.0);
    EXPECT_EQ(takeErrorLines(v->setState("a", false)), std::vector<std::string>{});
    renderAt(1.5); // a ends, its "state-ready" starts b from 1.0 towards 0.5
    EXPECT_TRUE(v->isStateActive("b"));
    renderAt(2.0);
    // The second morph began at 1.5, so 2.0 is halfway between 1.0 and 0.5, and 2.6 is past its
    // end at 2.5.
    EXPECT_NEAR(v->opacity, 0.75, 1e-12);
    renderAt(2.6);
    EXPECT_DOUBLE_EQ(v->opacity, 0.5);
}

// The window is named by a path; its events come under its full name.
TEST_F(ViewStateTest, AWindowPathThatIsNotTheFullNameStillPacesMorphs)
{
    makeRoot({{"ui:view",
               "v",
               {{"opacity", "0"}},
               {state("show", {{"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "1"}})}}},
             {{"window", "/window"}});
    CView* v = view("main.v");
    windowData->setUITime(0.0);
    EXPECT_EQ(takeErrorLines(v->setState("show", false)), std::vector<std::string>{});
    renderAt(0.5);
    // A value halfway to the target shows that the tick reached the view; without ticks the
    // opacity would stay at its start.
    EXPECT_NEAR(v->opacity, 0.5, 1e-12);
}

TEST_F(ViewStateTest, VisualCrossFadeMixesThenSettlesAndRunsStateReady)
{
    makeRoot({{"ui:view",
               "v",
               {{"color-state", "Base"}},
               {state("hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}, {"morph-duration", "1"}}),
                command("ready", {{"on-event", "state-ready"}, {"run-event", "ping"}, {"run-event-target", "window"}}),
                command("guarded",
                        {{"on-event", "mouse-release"},
                         {"condition-state-set", "hover"},
                         {"run-event", "ping"},
                         {"run-event-target", "window"}})}}});
    CView* v = view("main.v");
    // The pointer is kept for the whole test, so later checks read the same state data while the
    // morph moves through it.
    CViewStateData* data = v->getStateData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(text(data->currentVisual.colorState), "Base");
    // The counter is cleared so that a ping sent while the tree was being built cannot blur the
    // counts below.
    window->pings = 0;
    windowData->setUITime(0.0);
    EXPECT_EQ(takeErrorLines(v->setState("hover", false)), std::vector<std::string>{});
    EXPECT_TRUE(data->isVisualMorphRunning);
    // The view's own colour state comes first and the state's part is appended. The current visual
    // fades into this one as mix goes from 0 towards 1.
    EXPECT_EQ(text(data->nextVisual.colorState), "BaseHover");
    renderAt(0.5);
    EXPECT_NEAR(data->mix, 0.5, 1e-12);
    // Guarded by a state that is active, but a morph runs: skipped.
    EXPECT_EQ(run(v, "mouse-release"), std::vector<std::string>{});
    EXPECT_EQ(window->pings, 0);
    renderAt(0.99);
    // Just before the end the new look has already become the current one and mix is back at 0,
    // yet "state-ready" still waits for the full duration.
    EXPECT_EQ(text(data->currentVisual.colorState), "BaseHover");
    EXPECT_EQ(data->mix, 0.0);
    EXPECT_EQ(window->pings, 0);
    renderAt(1.1);
    EXPECT_FALSE(data->isVisualMorphRunning);
    EXPECT_EQ(window->pings, 1);
    // The same event that was skipped during the morph now passes its condition. The total of 2 is
    // one ping from "ready" and one from "guarded".
    EXPECT_EQ(run(v, "mouse-release"), std::vector<std::string>{});
    EXPECT_EQ(window->pings, 2);
}

TEST_F(ViewStateTest, StateDeclarationErrors)
{
    CView* main = makeRoot({{"ui:view", "v", {}, {}}});
    CView* v = view("main.v");
    CObject* out = nullptr;
    std::vector<std::string> lines = takeErrorLines(build(v, state("empty", {}), out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "The state-attrs attribute is empty in main.v.state-empty");
    // One reserved name spoils the whole list, even though "tip" alone is accepted. A state uses
    // "duration" for its own morph time, so it cannot also be an attribute that the state sets.
    lines = takeErrorLines(build(v, state("bad", {{"state-attrs", "tip duration"}}), out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Reserved attribute name specified in state-attrs in main.v.state-bad");
    // The node is written out because state() would add a state-name.
    lines = takeErrorLines(build(v, {"ui:view-state", "nameless", {{"state-attrs", "tip"}}, {}}, out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "State name is empty.");
    (void)main;
}

// The state, command and colour slot refuse a parent that is not a view, and are taken away
// without touching it.
TEST_F(ViewStateTest, ChildrenOfANonViewFailTheirInit)
{
    // The parent is a plain object, so each child below has to fail while it is being built.
    CObject* holder = plain(root, "holder");
    const CViewNode nodes[] = {
        state("s", {{"state-attrs", "tip"}}),
        command("c", {{"on-event", "mouse-press"}}),
        {"ui:view-color-slot", "slot", {{"color", "Text"}}, {}},
    };
    for (const CViewNode& node : nodes) {
        CObject* out = nullptr;
        const std::vector<std::string> lines = takeErrorLines(build(holder, node, out));
        ASSERT_FALSE(lines.empty()) << node.tag;
        EXPECT_EQ(lines[0], "Parent object is not a view.") << node.tag;
        // After a failure the caller gets no pointer to the rejected child.
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(holder->children.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Commands and control events

TEST_F(ViewStateTest, RunEventComesBeforeSetState)
{
    // No state called "on" is declared. With has-view-states the view still tracks the bare name
    // as active, which is all this test needs.
    makeRoot({{"ui:view",
               "v",
               {{"has-view-states", "true"}},
               {command("c",
                        {{"on-event", "mouse-release"},
                         {"run-event", "hook"},
                         {"run-event-target", "window"},
                         {"set-state", "on"},
                         {"state-target", "."}})}}});
    CView* v = view("main.v");
    // Starts as true so that the test also fails if the hook is never called.
    bool activeAtEvent = true;
    window->hook = [&](CProbeObject*, CAttrMap*) { activeAtEvent = v->isStateActive("on"); };
    EXPECT_EQ(run(v, "mouse-release"), std::vector<std::string>{});
    EXPECT_FALSE(activeAtEvent);
    EXPECT_TRUE(v->isStateActive("on"));
}

TEST_F(ViewStateTest, AMissingTargetIsPrintedAndTheOthersRun)
{
    // The second target lives outside the view's tree, and the commands reach it by its path.
    CProbeObject* other = probe(root, "other");
    makeRoot({{"ui:view",
               "v",
               {},
               {command("c", {{"on-event", "mouse-press"}, {"run-event", "ping"}, {"run-event-target", "window nowhere other"}}),
                command("c", {{"on-event", "mouse-press"}, {"run-event", "ping"}, {"run-event-target", "other"}})}}});
    CView* v = view("main.v");
    // Drops whatever building the tree printed, as the whole console is compared below.
    console.clear();
    // A target that cannot be found is not an error for the caller: the event succeeds, the name
    // is printed, and the targets on either side of it are still served.
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Target not found: 'nowhere' (command mouse-press) // main.v"});
    EXPECT_EQ(window->pings, 1);
    // One ping comes from each command. Both carry the name "c", and neither hides the other.
    EXPECT_EQ(other->pings, 2);
}

TEST_F(ViewStateTest, ParameterObjectsForwardedParametersAndTheirTagError)
{
    CObject* good = plain(root, "good");
    CObject* made = nullptr;
    // A parameter object can supply values in two ways: this child turns into mode=7, and the
    // object's own popup-tag attribute is passed along as well.
    ASSERT_EQ(build(good, {"ui:param-data", "p", {{"attr", "mode"}, {"value", "7"}}, {}}, made), nullptr);
    ASSERT_EQ(good->setAttr("popup-tag", "menu", false), nullptr);
    CObject* bad = plain(root, "bad");
    // This child is not a parameter, which makes the whole object unusable for run-event-params.
    probe(bad, "stray");
    makeRoot({{"ui:view",
               "v",
               {},
               {command("first",
                        {{"on-event", "mouse-release"},
                         {"run-event", "hook"},
                         {"run-event-target", "window"},
                         {"run-event-params", "good"},
                         {"run-event-forward-params", "x y missing"}}),
                command("second",
                        {{"on-event", "mouse-release-r"},
                         {"run-event", "hook"},
                         {"run-event-target", "window"},
                         {"run-event-params", "bad"}}),
                command("third",
                        {{"on-event", "mouse-release-r"}, {"run-event", "ping"}, {"run-event-target", "window"}})}}});
    CView* v = view("main.v");
    std::vector<std::string> seen;
    window->hook = [&](CProbeObject*, CAttrMap* p) {
        for (auto& node : *p)
            seen.push_back(utf8(node.key) + "=" + utf8(node.value.asText()));
    };
    CAttrMap params;
    params.setDouble("x", 3.5);
    params.setDouble("y", 4.0);
    params.setInt("is-alt", 1);
    EXPECT_EQ(run(v, "mouse-release", &params), std::vector<std::string>{});
    // "is-alt" was in the event but is not listed for forwarding, so it stays out. "missing" is
    // listed but was not in the event, and it is skipped without an error. The doubles turn into
    // text with four decimals.
    EXPECT_EQ(seen, (std::vector<std::string>{"mode=7", "popup-tag=menu", "x=3.5000", "y=4.0000"}));

    const std::vector<std::string> lines = run(v, "mouse-release-r");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unexpected tag 'test:probe', expected <param>.");
    // Unlike a missing target, a bad parameter object ends the event with an error, so the "third"
    // command bound to the same event does not run.
    EXPECT_EQ(window->pings, 0);
}

TEST_F(ViewStateTest, AttributeCommandsAndBindingBookkeeping)
{
    makeRoot({{"ui:view",
               "v",
               {},
               {command("set",
                        {{"on-event", "mouse-press"},
                         {"set-attr", "tip"},
                         {"set-attr-value", "hello"},
                         {"set-attr-target", "nowhere"}}),
                command("toggle",
                        {{"on-event", "mouse-press"}, {"toggle-attr", "flag"}, {"toggle-attr-target", "window"}})}}});
    CView* v = view("main.v");
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    // The value lands on the view that owns the command, although set-attr-target names an object
    // that does not exist.
    EXPECT_EQ(attrText(v, "tip"), "hello");
    // The flag was not set before, which counts as off, so the first toggle gives "1" and the
    // second "0".
    EXPECT_EQ(attrText(window, "flag"), "1");
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    EXPECT_EQ(attrText(window, "flag"), "0");

    // Bound twice, run once; gone with the command.
    auto* toggle = dynamic_cast<CViewCommand*>(v->findObject(".toggle"));
    v->bindCommand("mouse-press", toggle);
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    // The flag was "0". Running the command twice would have brought it back to "0", so "1" proves
    // a single run.
    EXPECT_EQ(attrText(window, "flag"), "1");
    // From here on the toggle pointer must not be used.
    toggle->destroy();
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    EXPECT_EQ(attrText(window, "flag"), "1");

    // A command whose "on-event" changed after binding is unbound under the name it was bound
    // by: no binding is left pointing at it.
    auto* set = dynamic_cast<CViewCommand*>(v->findObject(".set"));
    ASSERT_EQ(set->setAttr("on-event", "mouse-move", true), nullptr);
    set->destroy();
    // The text differs from the command's "hello", so a binding that survived the destroy would
    // show up as a changed tip.
    ASSERT_EQ(v->setAttr("tip", "before", true), nullptr);
    EXPECT_EQ(run(v, "mouse-press"), std::vector<std::string>{});
    EXPECT_EQ(attrText(v, "tip"), "before");
    // With both commands destroyed, the bookkeeping on the view has to be empty as well.
    EXPECT_EQ(v->getStateData()->commands.getCount(), 0);
}

TEST_F(ViewStateTest, HoverRunsTheEnterCommandsThenSetsTheState)
{
    makeRoot({{"ui:view",
               "v",
               {},
               {state("hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}}),
                command("enter", {{"on-event", "mouse-enter"}, {"run-event", "hook"}, {"run-event-target", "window"}})}}});
    CView* v = view("main.v");
    // Starts as true, so a hook that is never called makes the test fail.
    bool hoverAtCommand = true;
    window->hook = [&](CProbeObject*, CAttrMap*) { hoverAtCommand = v->isStateActive("hover"); };
    EXPECT_EQ(run(v, "mouse-enter"), std::vector<std::string>{});
    EXPECT_FALSE(hoverAtCommand);
    EXPECT_TRUE(v->isStateActive("hover"));
    EXPECT_EQ(text(v->getStateData()->currentVisual.colorState), "Hover");
    // No command is bound to this event; the view clears "hover" by itself.
    EXPECT_EQ(run(v, "mouse-exit"), std::vector<std::string>{});
    EXPECT_FALSE(v->isStateActive("hover"));
}

TEST_F(ViewStateTest, AFailingEnterCommandLeavesTheHoverState)
{
    makeRoot({{"ui:view",
               "v",
               {{"has-view-states", "true"}},
               {command("enter", {{"on-event", "mouse-enter"}, {"run-event", "fail"}, {"run-event-target", "window"}})}}});
    CView* v = view("main.v");
    const std::vector<std::string> lines = run(v, "mouse-enter");
    ASSERT_FALSE(lines.empty());
    // The commands run before the state is set, so the error from the probe stops the event while
    // "hover" is still off.
    EXPECT_EQ(lines[0], "Event refused.");
    EXPECT_FALSE(v->isStateActive("hover"));
}

TEST_F(ViewStateTest, ClickThroughFollowsItsAttributeTheOtherFlagsOnlyInit)
{
    makeRoot({{"ui:view", "v", {{"is-focusable", "true"}}, {}}});
    CView* v = view("main.v");
    EXPECT_FALSE(v->isClickThrough);
    ASSERT_EQ(v->setAttr("is-click-through", "true", true), nullptr);
    EXPECT_TRUE(v->isClickThrough);
    // A text that is not a boolean reads as false, so junk switches the flag off again instead of
    // keeping the old value.
    ASSERT_EQ(v->setAttr("is-click-through", "junk", true), nullptr);
    EXPECT_FALSE(v->isClickThrough);
    // This flag was read when the view was built. The later change succeeds as an attribute, but
    // the field keeps its first value.
    ASSERT_EQ(v->setAttr("is-focusable", "false", true), nullptr);
    EXPECT_TRUE(v->isFocusable);
}

} // namespace
} // namespace zel::test
