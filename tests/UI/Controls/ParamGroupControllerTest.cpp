/*
 * Checks how group controllers copy another parameter group onto the selected one, or reset the
 * selected one, across the bridges they hold. Each test loads the same layout, primes the
 * selection and often the gain, then fires an event at a controller. Results are read from the
 * names of the messages sent, the audio-side values and the undo steps. The priming helpers pump
 * the instance and discard their own messages, so the lists compared later hold just what the
 * tested event sent. Group indices count from 0 in code, but from 1 in event texts and undo names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/UIBindingTestKit.h"

namespace zel {
namespace {

using test::UIBindingTest;
using test::takeErrorLines;

class ParamGroupController : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        load("ControlsGroups.xml");
        instance->pump();
        instance->takeSent();
    }

    void selectGroup(int32_t index)
    {
        find<CUIParam>("ui.groupsel.ui-param-group")->setPlainValues(0, -1, values(double(index)));
        instance->pump();
        instance->takeSent();
    }

    // Gives the two gain elements of a group their values on the audio side, through a bridge.
    void setGain(int32_t group, double e0, double e1)
    {
        CParamBridge* bridge = find<CParamBridge>("ui.gain-bridge");
        double v0[4] = {e0, 0, 0, 0};
        double v1[4] = {e1, 0, 0, 0};
        bridge->setPlainValues(group, 0, v0);
        bridge->setPlainValues(group, 1, v1);
        instance->pump();
        instance->takeSent();
    }

    // Fires the event and returns the names of the messages it sent. They are taken before the
    // pump, which then lets the audio values and undo steps catch up for the caller's checks. A
    // null text passes no parameters at all, as for "reset-group".
    std::vector<std::string> run(const char* controller, const char* event, const char* text = nullptr)
    {
        CAttrMap params;
        if (text != nullptr)
            params.setText(CString("text"), CString(text));
        CError* e = find(controller)->runEvent(CString(event), text != nullptr ? &params : nullptr);
        EXPECT_EQ(takeErrorLines(e), std::vector<std::string>{});
        std::vector<std::string> names = instance->takeSentNames();
        instance->pump();
        return names;
    }
};

TEST_F(ParamGroupController, CopiesTheSourceGroupIntoTheCurrentOneAsOneStep)
{
    setGain(2, -6.0, 12.0);
    selectGroup(1);
    const size_t stepsBefore = instance->undoSteps().size();
    // Text "3" means index 2, the group primed with -6 and 12, and index 1 is selected, hence
    // "Group 3 to 2 copy" below. Both gain elements travel in a single change-param.
    EXPECT_EQ(run("ui.effect", "copy-group-from", "3"),
              (std::vector<std::string>{"create-undo-data", "change-param", "submit-undo-data"}))
        << "the single-group mode sends nothing, the missing bridge is skipped";
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 0), -6.0);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 1), 12.0);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 0, 0), 1.5) << "other groups untouched";
    ASSERT_EQ(instance->undoSteps().size(), stepsBefore + 1);
    EXPECT_EQ(instance->undoSteps().back(), "Group 3 to 2 copy");
}

TEST_F(ParamGroupController, AGroupItemTextNamesItsNumberAfterTheLastSemicolon)
{
    setGain(1, 7.0, 8.0);
    selectGroup(0);
    run("ui.colors", "copy-group-from", "Drums;x;2");
    EXPECT_EQ(instance->undoSteps().back(), "Group 2 to 1 copy (UI color)");
    run("ui.both", "copy-group-from", "Bass;2");
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 0, 0), 7.0);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 0, 1), 8.0);
}

TEST_F(ParamGroupController, SendsNothingForNoSourceOrTheOwnGroup)
{
    selectGroup(1);
    const std::vector<std::string> stepsBefore = instance->undoSteps();
    // Index 1 is selected, so "2" names the group itself; the other texts yield no usable source
    // number. Not even the undo pair may be sent, or an empty step could appear.
    for (const char* text : {"0", "x", "2", "", "-3", "A;"})
        EXPECT_EQ(run("ui.effect", "copy-group-from", text), std::vector<std::string>{}) << text;
    EXPECT_EQ(instance->undoSteps(), stepsBefore);
}

TEST_F(ParamGroupController, ASourceGroupTheBridgeDoesNotHoldEmptiesNothing)
{
    // Values away from the defaults 1.5 and -2.0, so that a reset would show up as well as an
    // emptied group.
    setGain(1, 3.0, 4.0);
    selectGroup(1);
    // The instance's gain has three groups; group 8 is none of them.
    EXPECT_EQ(run("ui.effect", "copy-group-from", "8"),
              (std::vector<std::string>{"create-undo-data", "submit-undo-data"}));
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 0), 3.0);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 1), 4.0);
}

TEST_F(ParamGroupController, ResetsTheCurrentGroupUnderOneNamedEntry)
{
    setGain(1, 9.0, 9.0);
    setGain(2, 5.0, 5.0);
    selectGroup(1);
    const std::vector<CParamGroupController*> controllers{find<CParamGroupController>("ui.colors"),
                                                          find<CParamGroupController>("ui.both")};
    EXPECT_EQ(controllers[0]->getBridges().getCount(), 1);
    EXPECT_EQ(controllers[1]->getBridges().getCount(), 2) << "its own bridge and the included set";
    // One reset-param for each of the two bridges, enclosed by a single undo pair.
    EXPECT_EQ(run("ui.both", "reset-group"),
              (std::vector<std::string>{"create-undo-data", "reset-param", "reset-param", "submit-undo-data"}));
    EXPECT_EQ(instance->undoSteps().back(), "Group 2 reset");
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 0), 1.5);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 1), -2.0);
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 2, 0), 5.0) << "only the current group";

    // Every reset carries the entry's id: one entry, however many bridges.
    std::vector<test::CSentMessage> sent;
    // This controller holds one bridge, so three messages are expected and the reset sits at index
    // 1, between create and submit.
    find("ui.colors")->runEvent(CString("reset-group"));
    sent = instance->takeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].name, "reset-param");
    instance->pump();
    EXPECT_EQ(instance->undoSteps().back(), "UI color (2) reset");
}

TEST_F(ParamGroupController, DoesNothingWithoutAUsableGroup)
{
    setGain(0, 4.0, 4.0);
    setGain(1, 4.0, 4.0);
    selectGroup(1);
    // Source "1" is index 0 while index 1 is selected, so the text alone would be a valid copy;
    // the silence has to come from the controller's own group state.
    for (const char* controller : {"ui.unselected", "ui.offline-controller"}) {
        EXPECT_EQ(run(controller, "reset-group"), std::vector<std::string>{}) << controller;
        EXPECT_EQ(run(controller, "copy-group-from", "1"), std::vector<std::string>{}) << controller;
    }
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 0, 0), 4.0) << "a reset of group -1 would reach every group";
    EXPECT_DOUBLE_EQ(instance->audioValue("plugin.gain", 1, 0), 4.0);
}

} // namespace
} // namespace zel
