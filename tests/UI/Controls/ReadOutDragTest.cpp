/*
 * Drives readouts with scripted pointer events and checks how far the normalized gain moves and
 * how many undo steps result. Each test passes a list of steps to run(), which updates the shared
 * input record, fires the event at the view and pumps once at the end. Values are set through the
 * gain bridge and read back through the main readout's parameter, whichever element the tested
 * view shows. SetUp has to find the window data first, since run() writes to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/UIBindingTestKit.h"

namespace zel {
namespace {

using test::kDrag;
using test::kShift;
using test::kWheel;
using Params = test::InputParams;
using Step = test::CInputStep;

// Readouts of the gain dragged and wheeled through their drag controller; the pointer is moved
// in the editor's input record as the window would before each event.
class ReadOutDrag : public test::UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        load("ControlsReadouts.xml");
        instance->pump();
        instance->takeSent();
        windowData = find<CWindowSharedData>("ui.window-shared-data");
        ASSERT_NE(windowData, nullptr);
        setNorm(0, 0.5);
        setNorm(1, 0.5);
    }

    // The ASSERT inside leaves only this helper, skipping the remaining steps and the pump; the
    // calling test goes on.
    void run(CReadOut* view, const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            CAttrMap params;
            params.setDouble(CString("x"), s.x);
            params.setDouble(CString("y"), s.y);
            for (const auto& [name, value] : s.more)
                params.setText(CString(name), CString(value.c_str()));
            // Current and last position get the same coordinates, so the record itself shows no
            // movement; the drag distance has to come from the positions of successive steps.
            windowData->hidInfo.x = windowData->hidInfo.lastX = s.x;
            windowData->hidInfo.y = windowData->hidInfo.lastY = s.y;
            ASSERT_EQ(test::takeErrorLines(view->runEvent(CString(s.event), &params)), std::vector<std::string>{})
                << s.event;
        }
        instance->pump();
    }

    void setNorm(int32_t element, double v)
    {
        double values[4] = {v, 0, 0, 0};
        find<CParamBridge>("ui.gain-bridge")->setNormValues(0, element, values);
        instance->pump();
        instance->takeSent();
    }

    double norm(int32_t element) { return find<CReadOut>("ui.main.gain")->getUIParam()->getNormValues(element, -1)[0]; }

    CWindowSharedData* windowData = nullptr;
};

TEST_F(ReadOutDrag, APressDragsTheShownElementAndShiftMakesFineSteps)
{
    CReadOut* gain = find<CReadOut>("ui.main.gain");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(gain->getController(), nullptr);
    EXPECT_EQ(test::utf8(gain->getController()->getShortName()), "ui-param-controller");
    EXPECT_EQ(gain->getController()->getAttrBool("is-vertical"), false) << "\"is-vertical-controller\" absent";
    // The expected values below are built from kDrag, so the loaded setting must match it first.
    ASSERT_NEAR(find<CGlobalSettings>("ui.global-settings")->dragPrecisionFactor, kDrag, 1e-7);

    // A horizontal controller raises the value as the pointer moves right: 100 pixels.
    const struct {
        Params modifiers;
        double expected;
    } cases[] = {{{}, 0.5 + 100 * kDrag}, {{{"is-shift", "1"}}, 0.5 + 100 * kDrag * kShift}};
    for (const auto& c : cases) {
        // The previous case moved the value, so it starts again from 0.5. This happens before the
        // undo steps are counted, which keeps the priming out of the gesture's count.
        setNorm(0, 0.5);
        const size_t steps = instance->undoSteps().size();
        // Two moves of 50 pixels make the 100 in the expected value, with the modifier sent on the
        // moves alone. The release comes in a separate run so that isDragging() can be checked
        // while the button is still down.
        run(gain, {{"mouse-press", 10, 10, {}}, {"mouse-move", 60, 10, c.modifiers}, {"mouse-move", 110, 10, c.modifiers}});
        EXPECT_NEAR(norm(0), c.expected, 2e-5);
        EXPECT_TRUE(gain->getController()->isDragging());
        run(gain, {{"mouse-release", 110, 10, {}}});
        EXPECT_FALSE(gain->getController()->isDragging());
        EXPECT_EQ(instance->undoSteps().size(), steps + 1) << "one gesture, one step";
    }
    EXPECT_NEAR(norm(1), 0.5, 1e-12) << "only the shown element moves";

    // The wheel steps the shown element.
    setNorm(0, 0.5);
    run(gain, {{"mouse-wheel", 10, 10, {{"delta", "1"}}}});
    EXPECT_NEAR(norm(0), 0.5 + kWheel, 1e-6);
}

TEST_F(ReadOutDrag, WithDraggingDisabledOnlyTheWheelChangesTheValue)
{
    CReadOut* fixed = find<CReadOut>("ui.main.fixed");
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(fixed->getController(), nullptr);
    EXPECT_EQ(fixed->getController()->getAttrBool("is-vertical"), true);
    const size_t steps = instance->undoSteps().size();
    // The pointer travels 100 pixels along this vertical controller's axis, so an enabled drag
    // would visibly change the value and add an undo step.
    run(fixed, {{"mouse-press", 10, 10, {}}, {"mouse-move", 10, -90, {}}, {"mouse-release", 10, -90, {}}});
    EXPECT_FALSE(fixed->getController()->isDragging());
    EXPECT_DOUBLE_EQ(norm(1), 0.5);
    EXPECT_EQ(instance->undoSteps().size(), steps);
    run(fixed, {{"mouse-wheel", 10, 10, {{"delta", "-1"}}}});
    EXPECT_NEAR(norm(1), 0.5 - kWheel, 1e-6);
    EXPECT_DOUBLE_EQ(norm(0), 0.5) << "element 1 is the one shown";

    // Without "needs-ui-param-controller" there is no controller and the wheel changes nothing.
    CReadOut* plain = find<CReadOut>("ui.main.plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getController(), nullptr);
    EXPECT_EQ(plain->findObject(CString(".ui-param-controller")), nullptr);
    // Element 0 is still at the 0.5 from SetUp, because the wheel above moved element 1. The event
    // must also run without an error when no controller exists.
    run(plain, {{"mouse-wheel", 10, 10, {{"delta", "1"}}}});
    EXPECT_DOUBLE_EQ(norm(0), 0.5);
}

} // namespace
} // namespace zel
