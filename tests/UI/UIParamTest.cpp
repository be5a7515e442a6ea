/*
 * Exercises a UI parameter between the handler that hears from it and the bridge that holds its
 * values. Writes travel through the bridge to the instance's audio side, where audioValue reads
 * them, and come back to the handler's log as notifications. The messages sent on the way are
 * collected until taken, and undo steps are read after a pump. Undo entries follow begin, write,
 * end on one parameter; later tests put several parameters under one CUIParamMultiChange, which
 * submits a shared entry on commit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamMultiChange.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

using test::CTestUIParamHandler;
using test::UIBindingTest;
using test::utf8;

class UIParam : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        load("BindingParams.xml");
        handler = find<CTestUIParamHandler>("ui.h");
        handler->take();
    }

    CUIParam* param(const char* name)
    {
        return find<CUIParam>((std::string("ui.h.") + name).c_str());
    }

    CTestUIParamHandler* handler = nullptr;
};

TEST_F(UIParam, InitRegistersReportsActivityAndAFirstUpdate)
{
    CObject* h = instance->ui->findChild(CString("h"));
    ASSERT_NE(h, nullptr);
    CUIParam* gain = param("gain");
    EXPECT_TRUE(gain->isActive()) << "the bridge had its information";
    EXPECT_EQ(gain->getGroup(), 0);
    EXPECT_EQ(param("mode")->getGroup(), 3) << "a number fixes the group";
    EXPECT_EQ(param("unbound")->getBridge(), nullptr);
    EXPECT_FALSE(param("unbound")->checkActive());
    EXPECT_EQ(param("unbound")->getElementCount(0), 0);
    EXPECT_TRUE(param("shared")->isActive());
    EXPECT_TRUE(param("simple")->checkActive());
    // checkActive evaluates the state and reports a flip, so only "simple", not checked before,
    // adds an entry; "unbound" was inactive and stays so.
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"activated simple"}))
        << "a simple value turns active at its first check";

    CObject* made = nullptr;
    CAttrMap attrs;
    attrs.setText(CString("bridge"), CString("ui.gain-bridge"));
    // The bridge is among the attributes passed in, so the init can bind at once and all three
    // notifications come out of this one call.
    ASSERT_EQ(h->createChild(made, CString("ui:ui-param"), CString("late"), false, nullptr, &attrs), nullptr);
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"register late", "activated late", "handle late 0 0"}));
}

TEST_F(UIParam, AParentWithoutTheHandlerMixInFailsTheInit)
{
    CObject* made = nullptr;
    CError* e = instance->ui->createChild(made, CString("ui:ui-param"), CString("orphan"), false);
    const std::vector<std::string> lines = test::takeErrorLines(e);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Parent object does not support ui-param.");
}

TEST_F(UIParam, SharedAndSimpleValuesReadFromTheirText)
{
    EXPECT_EQ(param("shared")->getNormValues(0, -1)[0], 1.0) << "\"true\" reads as 1";
    ASSERT_EQ(param("shared")->setAttr(CString("shared-attribute-value"), CString("false"), true), nullptr);
    EXPECT_EQ(param("shared")->getNormValues(0, -1)[0], 0.0);
    ASSERT_EQ(param("shared")->setAttr(CString("shared-attribute-value"), CString("loud"), true), nullptr);
    EXPECT_EQ(param("shared")->getNormValues(0, -1)[0], 0.0);
    ASSERT_EQ(param("shared")->setAttr(CString("shared-attribute-value"), CString("0,75"), true), nullptr);
    EXPECT_EQ(param("shared")->getPlainValues(0, -1)[0], 0.75) << "a comma reads as the decimal separator";
    // Where minimum and maximum coincide, scaling to 0..1 would divide by zero, so the result is
    // fixed at 0.
    EXPECT_EQ(param("flat")->getNormValues(0, -1)[0], 0.0) << "an empty simple range reads 0";

    CUIParam* simple = param("simple");
    handler->take();
    // A simple value is kept as text: the write is formatted with four decimals into
    // "shared-attribute-value". It is also the first use of the parameter in this test, hence the
    // activation ahead of the update.
    simple->setNormValues(0, -1, values(0.5));
    EXPECT_EQ(utf8(simple->getValueText()), "0.5000");
    EXPECT_EQ(utf8(simple->getAttrString("shared-attribute-value")), "0.5000");
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"activated simple", "handle simple 0 0"}));

    CUIParam* scaled = param("scaled");
    scaled->setNormValues(0, -1, values(1.5));
    EXPECT_EQ(utf8(scaled->getValueText()), "1.0000") << "clamped, then into 0.4 .. 1";
    // 0.5 maps to 0.4 + 0.5 x 0.6 = 0.7, and reading back gives (0.7 - 0.4) / 0.6 = 0.5.
    scaled->setNormValues(0, -1, values(0.5));
    EXPECT_EQ(utf8(scaled->getValueText()), "0.7000");
    EXPECT_DOUBLE_EQ(scaled->getNormValues(0, -1)[0], 0.5);
    // 0.123456 lies below the range minimum of 0.4 and is still stored, because plain writes are
    // not clamped here; only the rounding to four decimals applies.
    scaled->setPlainValues(0, -1, values(0.123456));
    EXPECT_EQ(utf8(scaled->getValueText()), "0.1235") << "plain values are written unscaled";

    simple->setNormValues(0, -1, values(0.9));
    simple->resetToDefault(0, true, false, -1, -1);
    EXPECT_EQ(utf8(simple->getValueText()), "0.2500");
}

// A "param-change" of another group reaches the handler only with "is-update-on-any-group" or
// for a single-group parameter; group 9999 always does.
TEST_F(UIParam, ParameterChangesAreFilteredByGroup)
{
    // gain shows group 0, gain-e1 group 2. mode is fixed to group 3 and still takes group 0,
    // because its parameter has a single group.
    const struct {
        const char* name;
        int32_t group;
        bool passes;
    } cases[] = {
        {"gain", 0, true},      {"gain", 1, false},    {"gain", 9999, true},    {"gain-any", 1, true},
        {"gain-e1", 2, true},   {"gain-e1", 0, false}, {"mode", 0, true},       {"mode", 9999, true},
    };
    for (const auto& c : cases) {
        CAttrMap params;
        params.setInt(CString("group"), c.group);
        params.setInt(CString("element-offset"), 3);
        params.setInt(CString("element-count"), 2);
        // Offset and count arrive unchanged, even for gain-e1, whose own element is 1: the event's
        // offset is not shifted by it.
        ASSERT_EQ(param(c.name)->runEvent(CString("param-change"), &params), nullptr);
        const std::vector<std::string> log = handler->take();
        if (c.passes)
            EXPECT_EQ(log, (std::vector<std::string>{"handle " + std::string(c.name) + " 3 2"})) << c.name << " " << c.group;
        else
            EXPECT_TRUE(log.empty()) << c.name << " " << c.group;
    }
    CAttrMap replacing;
    replacing.setInt(CString("group"), 0);
    replacing.setInt(CString("element-offset"), 1);
    replacing.setInt(CString("element-count"), 2);
    replacing.findOrInsert(CString("is-replacing")).setBool(true);
    ASSERT_EQ(param("gain")->runEvent(CString("param-change"), &replacing), nullptr);
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"handle gain 1 0"}));

    // A real write of group 1 through the bridge: only the parameters that take it hear of it,
    // once from the bridge's own copy and once more when the audio side's answer is drained.
    auto* bridge = find<CParamBridge>("ui.gain-bridge");
    const double v[1] = {3.0};
    // The bridge takes group first and element second, the reverse of the UI parameter's setters.
    // gain shows group 0 and gain-e1 group 2, so both stay silent.
    bridge->setPlainValues(1, 0, v);
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"handle gain-any 0 1", "handle gain-any 0 1"}));
}

TEST_F(UIParam, ElementsAndGroupsAddressTheBridge)
{
    CUIParam* e1 = param("gain-e1");
    EXPECT_EQ(e1->getPlainValues(0, -1)[0], -2.0) << "element 1 of group 2";
    // Elements count from the parameter's own one: element 0 here is the bridge's element 1, and
    // group -1 is the parameter's group 2.
    e1->setPlainValues(0, -1, values(4.0));
    EXPECT_EQ(instance->audioValue("plugin.gain", 2, 1), 4.0);
    EXPECT_EQ(e1->getElementCount(-1), 2);
    EXPECT_EQ(e1->getParamCount(), 1);
    EXPECT_EQ(e1->getMinValue(0), -24.0);
    EXPECT_EQ(e1->getMaxValue(0), 24.0);
    EXPECT_EQ(e1->getDefaultValue(0, 0), -2.0);
    // The range is 48 wide: -24 + 0.75 x 48 = 12. The 100 below exceeds the maximum of 24 and is
    // clamped to 1.
    EXPECT_EQ(e1->normToPlain(0, 0.75), 12.0);
    EXPECT_EQ(e1->plainToNormClamped(0, 100.0), 1.0);
    CString text;
    // The write of 4 went to group 2 alone, so group 0 still shows the default -2.
    e1->getValueText(0, text, 0, 0, 0);
    EXPECT_EQ(utf8(text), "-2.00") << "group 0 asked for explicitly";

    handler->take();
    CAttrMap group;
    group.setText(CString("index"), CString("1"));
    ASSERT_EQ(e1->runEvent(CString("group-change"), &group), nullptr);
    EXPECT_EQ(e1->getGroup(), 1);
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"handle gain-e1 0 0"}));
    ASSERT_EQ(e1->runEvent(CString("group-change"), &group), nullptr);
    EXPECT_TRUE(handler->take().empty()) << "the same group again";

    ASSERT_EQ(e1->setAttrInt(CString("element"), 0, true), nullptr);
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"handle gain-e1 0 0"}));
    EXPECT_EQ(e1->getPlainValues(0, -1)[0], 1.5);
}

TEST_F(UIParam, ANewBridgeRebindsTheParameter)
{
    CUIParam* p = param("gain-any");
    // gain-any takes changes of any group, so the group 1 writes below tell which bridge it
    // listens to. The rebinding reports a new activation with no deactivation before it.
    ASSERT_EQ(p->setAttr(CString("bridge"), CString("ui.mix-bridge"), true), nullptr);
    EXPECT_EQ(p->getBridge(), find<CParamBridge>("ui.mix-bridge"));
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"activated gain-any", "handle gain-any 0 0"}));
    const double v[1] = {0.25};
    find<CParamBridge>("ui.gain-bridge")->setPlainValues(1, 0, v);
    EXPECT_TRUE(handler->take().empty()) << "the old bridge is no longer heard";
    find<CParamBridge>("ui.mix-bridge")->setPlainValues(1, 0, v);
    EXPECT_EQ(handler->take().size(), 2u);
    EXPECT_DOUBLE_EQ(p->getNormValues(0, 1)[0], 0.25);
}

TEST_F(UIParam, ANegativeElementBaseIsInactive)
{
    CUIParam* negative = param("negative");
    EXPECT_FALSE(negative->checkActive());
    EXPECT_EQ(negative->getElementCount(0), 0);
    EXPECT_EQ(negative->getNormValues(1, 0)[0], 0.0);
    // Reads give 0 and writes are dropped before any message is sent, even with an offset added to
    // the negative base.
    negative->setPlainValues(1, 0, values(5.0));
    EXPECT_TRUE(instance->takeSent().empty());
    ASSERT_EQ(negative->setAttrInt(CString("element"), 0, true), nullptr);
    EXPECT_TRUE(negative->checkActive());
    // The attribute change sends the update while the parameter still counts as inactive; the
    // activation follows only from the checkActive after it.
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"deactivated negative", "handle negative 0 0",
                                                         "activated negative"}))
        << "inactive since the first check, active at the first check after the element is valid";
}

// One gesture is one undo step: nested pairs give one, a gesture that wrote nothing gives none,
// and a change kept open for a combined change is submitted by nobody else.
TEST_F(UIParam, ChangesNestAndOnlyWritesOpenAnEntry)
{
    CUIParam* gain = param("gain");
    gain->beginChange(false, -1, nullptr, false);
    gain->beginChange(false, -1, nullptr, false);
    // Beginning sends nothing. The first write creates the undo entry, both writes send their
    // change, and the outer end submits, which gives the four messages listed below; the empty
    // pair after it adds none.
    gain->setPlainValues(0, -1, values(1.0));
    gain->setPlainValues(0, -1, values(2.0));
    gain->endChange(false);
    EXPECT_TRUE(gain->isChangeOpen()) << "only the outermost end submits";
    gain->endChange(false);
    EXPECT_FALSE(gain->isChangeOpen());

    gain->beginChange(false, -1, nullptr, false);
    gain->endChange(false);
    instance->pump();
    // Undo names count groups from 1, so group 0 appears as (1).
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Gain change (1)"}));
    std::vector<std::string> names = instance->takeSentNames();
    EXPECT_EQ(names, (std::vector<std::string>{"create-undo-data", "change-param", "change-param", "submit-undo-data"}));

    CUIParam* negative = param("negative");
    negative->beginChange(false, -1, nullptr, false);
    negative->setPlainValues(0, -1, values(3.0));
    negative->endChange(false);
    EXPECT_TRUE(instance->takeSentNames().empty()) << "writes while inactive open nothing";

    gain->beginChange(false, -1, nullptr, false);
    gain->setPlainValues(0, -1, values(3.0));
    // With true the end leaves the entry unsubmitted: the step count stays at 1 and the bridge
    // keeps an undo id other than -1, which stands for no entry.
    gain->endChange(true);
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), 1u) << "left open with the bridge";
    EXPECT_NE(gain->getBridge()->getUndoId(), -1);
}

// Agreed change: a negative group resets the UI parameter's own group (a double-click on a knob
// resets what it shows); the bridge's "reset" event still resets every group.
TEST_F(UIParam, AResetOfGroupMinusOneKeepsTheOtherGroups)
{
    auto* bridge = find<CParamBridge>("ui.gain-bridge");
    const double nine[1] = {9.0};
    // Both groups are moved off the default 1.5 so that the reach of each reset shows. These
    // writes have no begin and end around them and leave no undo step, unlike the parameter's
    // reset, which makes its own.
    bridge->setPlainValues(0, 0, nine);
    bridge->setPlainValues(1, 0, nine);
    param("gain")->resetToDefault(0, true, false, -1, -1);
    EXPECT_EQ(instance->audioValue("plugin.gain", 0, 0), 1.5);
    EXPECT_EQ(instance->audioValue("plugin.gain", 1, 0), 9.0) << "another group";
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Gain reset (1)"}));

    CAttrMap all;
    all.setInt(CString("group"), -1);
    all.setInt(CString("element"), 0);
    ASSERT_EQ(bridge->runEvent(CString("reset"), &all), nullptr);
    EXPECT_EQ(instance->audioValue("plugin.gain", 1, 0), 1.5);
}

TEST_F(UIParam, TextAndRawSettersGoThroughTheBridge)
{
    CUIParam* title = param("title");
    title->beginChange(false, -1, nullptr, false);
    title->setDataString(0, CString("Bus"), 0);
    title->endChange(false);
    CString text;
    title->getValueText(0, text, 0, -1, 0);
    EXPECT_EQ(utf8(text), "Bus");
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Title change"}));
    EXPECT_EQ(param("unbound")->getDataItem(0, 0), nullptr);
}

// Writes of one gesture to several parameters become one undo entry named after what changed.
TEST_F(UIParam, ACombinedChangeIsOneEntryNamedAfterWhatChanged)
{
    CUIParam* gain = param("gain");
    CUIParam* e1 = param("gain-e1");
    CUIParam* mode = param("mode");
    CUIParamMultiChange multi;
    multi.setClient(instance->client);
    // An entry is open as soon as the client is set, before any member joins; its id is kept to
    // show that commit replaces it.
    const int32_t entry = multi.getUndoId();
    ASSERT_NE(entry, -1);

    // Groups 0 and 1 (no group names configured): "Gain change (1) (2)".
    CAttrMap group;
    group.setText(CString("index"), CString("1"));
    ASSERT_EQ(e1->runEvent(CString("group-change"), &group), nullptr);
    // mode joins but is not written in this gesture, which is why its name is missing from the
    // step below.
    for (CUIParam* p : {gain, e1, gain, mode}) {
        multi.addParam(p);
        p->beginChange(false, -1, nullptr, true);
    }
    EXPECT_EQ(multi.getMemberCount(), 3) << "a member added twice counts once";
    gain->setPlainValues(0, -1, values(5.0));
    e1->setPlainValues(0, -1, values(6.0));
    // Ending with true hands submission to commit, so none of the members submits the shared entry
    // itself.
    for (CUIParam* p : {gain, e1, mode})
        p->endChange(true);
    multi.commit(CString());
    EXPECT_EQ(gain->getBridge()->getUndoId(), -1) << "every member's bridge forgets the entry";
    EXPECT_NE(multi.getUndoId(), entry) << "the next entry is open";
    instance->pump();
    EXPECT_EQ(instance->undoSteps(), (std::vector<std::string>{"Gain change (1) (2)"}));

    // A gesture that wrote nothing leaves no step and removes its entry.
    instance->takeSent();
    multi.addParam(mode);
    mode->beginChange(false, -1, nullptr, true);
    mode->endChange(true);
    // The given name goes unused here: as nothing was written, commit removes the entry and opens
    // the next one at once.
    multi.commit(CString("Nothing"));
    EXPECT_EQ(instance->takeSentNames(), (std::vector<std::string>{"remove-undo-data", "create-undo-data"}));

    // A single-group parameter alone: no group suffix.
    multi.addParam(mode);
    mode->beginChange(false, -1, nullptr, true);
    mode->setPlainValues(0, -1, values(2.0));
    mode->endChange(true);
    multi.commit(CString());
    instance->pump();
    EXPECT_EQ(instance->undoSteps().back(), "Mode change");
}

TEST(UIParamMultiChangeName, GivenNamesGroupsAndParameterNames)
{
    CTreeMap<CString, CPtrArray<CString>> names;
    // The keys are group numbers as shown, already counted from 1. They go in as 2, then 1, yet
    // the name lists (1) (2).
    names.findOrInsert(CString("2"))->value.addCStr("Gain");
    CPtrArray<CString>& first = names.findOrInsert(CString("1"))->value;
    first.addCStr("Gain");
    first.addCStr("Mix");
    // A given name replaces the "Gain change" part and keeps the suffix; true as the last argument
    // drops the suffix. "Mix" appears in none of the results.
    EXPECT_EQ(utf8(CUIParamMultiChange::composeName(CString("Link"), names, false)), "Link (1) (2)");
    EXPECT_EQ(utf8(CUIParamMultiChange::composeName(CString(), names, false)), "Gain change (1) (2)");
    EXPECT_EQ(utf8(CUIParamMultiChange::composeName(CString("Link"), names, true)), "Link");
}

} // namespace
} // namespace zel
