/*
 * Plays scripted mouse events into knobs and a slider and checks the parameter values, undo steps,
 * drawn frames and hover state that follow. The fixture loads the bridges and the controls, gives
 * the knobs a fixed pixel geometry and swaps in a fake window system that records cursor warps.
 * setNorm() sets a starting value and drains what it caused, run() sends the gesture and norm()
 * reads the result; instance->pump() must come before the undo steps are counted. A second fixture
 * builds small image sets and draws a knob into a bitmap, where the lit columns show which frames
 * were chosen. The numbers expected rest on the precision factors kDrag, kShift and kWheel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "Platform/CMainLoop.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CImageDrawJob.h"
#include "UI/CSector.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/SectorTestKit.h"
#include "UI/UIBindingTestKit.h"
#include "support/CFakeWindowSystem.h"

namespace zel {
namespace {

using test::UIBindingTest;
using test::takeErrorLines;

using test::kDrag;
using test::kShift;
using test::kWheel;
constexpr double kPi = 3.14159265358979323846;

// One scripted input event; the view sits at the window's origin, pixel ratio 1, so its view
// pixels are screen points too.
using Params = test::InputParams;
using Step = test::CInputStep;

class KnobTest : public UIBindingTest {
protected:
    void SetUp() override
    {
        UIBindingTest::SetUp();
        // The slider's window object posts through the editor's event bridge.
        instance.reset();
        // The base's instance is reset first, because make_unique would otherwise build the second
        // instance while the first one still exists.
        instance = std::make_unique<test::CUITestInstance>("ui:ui-event-bridge", nullptr);
        load("BindingBridges.xml");
        load("ControlsKnobs.xml");
        instance->pump();
        // Drops what loading sent, so a test that looks at the sent names sees just its own
        // traffic.
        instance->takeSent();
        windowData = find<CWindowSharedData>("ui.window-shared-data");
        settings = find<CGlobalSettings>("ui.global-settings");
        windowData->windowSystem = &platform;
        for (const char* name : {"ui.main.gain", "ui.main.mix-knob.knob-base", "ui.main.mode", "ui.main.still",
                                 "ui.main.paced"})
            place(find<CKnob>(name));
    }

    // A 100 x 100 knob: centre (50, 50), inner radius 20, outer radius 40.
    static void place(CKnob* knob)
    {
        // Set by hand so that the hit zones are known. A press at (50, 20) is 30 from the centre
        // and lies on the ring, (55, 50) is 5 away and lies inside it, and (95, 95) is about 64
        // away and misses the knob.
        knob->pixelCenterX = 50.0;
        knob->pixelCenterY = 50.0;
        knob->pixelInnerRadius = 20.0;
        knob->pixelOuterRadius = 40.0;
    }

    // An assertion that fails in here ends this helper and not the test that called it, so the
    // steps left are skipped while the caller's own checks still run.
    void run(CView* view, const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            CAttrMap params;
            params.setDouble(CString("x"), s.x);
            params.setDouble(CString("y"), s.y);
            for (const auto& [name, value] : s.more)
                params.setText(CString(name), CString(value.c_str()));
            // The position goes into the window's pointer state as well as into the event, because
            // handlers read both. Last and current position are set alike, so a handler finds no
            // leftover movement from an earlier step.
            windowData->hidInfo.x = windowData->hidInfo.lastX = s.x;
            windowData->hidInfo.y = windowData->hidInfo.lastY = s.y;
            CError* e = view->runEvent(CString(s.event), &params);
            ASSERT_EQ(takeErrorLines(e), std::vector<std::string>{}) << s.event;
        }
    }

    CUIParam* param(const char* knob) { return find<CKnob>(knob)->getUIParam(); }
    // Group -1 stands for the current group. Mind the order: this helper takes the group first and
    // getNormValues() the element first, whereas the bridge's setNormValues() in setNorm() takes
    // the group first.
    double norm(const char* knob, int32_t group = -1, int32_t element = 0)
    {
        return param(knob)->getNormValues(element, group)[0];
    }
    void setNorm(const char* bridge, int32_t group, int32_t element, double v)
    {
        double values[4] = {v, 0, 0, 0};
        find<CParamBridge>(bridge)->setNormValues(group, element, values);
        // Pumping and draining here keeps the starting value out of what the test checks later.
        // Tests that count undo steps take their first count after this call for the same reason.
        instance->pump();
        instance->takeSent();
    }

    void TearDown() override
    {
        UIBindingTest::TearDown();
        // The main loop is shared by the whole process, so it is pumped until it reports nothing
        // run; calls left by this test then don't fire during the next one.
        while (CMainLoop::getMain()->pump() > 0) {
        }
    }

    test::CFakeWindowSystem platform;
    CWindowSharedData* windowData = nullptr;
    CGlobalSettings* settings = nullptr;
};

TEST_F(KnobTest, DragLawsAtTheDefaultSettings)
{
    // The expected numbers below are worked out from these factors, so a changed default stops the
    // test here instead of showing up as odd drag results.
    ASSERT_NEAR(settings->dragPrecisionFactor, kDrag, 1e-7);
    ASSERT_NEAR(settings->shiftKeyPrecisionFactor, kShift, 1e-4);
    ASSERT_NEAR(settings->mouseWheelPrecisionFactor, kWheel, 1e-6);
    // Each case drags 100 pixels up from 0.5. The normal factor gives 0.5 + 100 x 0.0021867 =
    // 0.71867; the fine one adds 0.05646, about a quarter as much.
    const struct {
        Params modifiers;
        double expected;
    } cases[] = {
        {{}, 0.71867},
        {{{"is-shift", "1"}}, 0.55646},
        // The other button held makes fine steps too.
        {{{"button", "L"}, {"is-button-r", "1"}}, 0.55646},
    };
    for (const auto& c : cases) {
        setNorm("ui.gain-bridge", 0, 0, 0.5);
        const size_t steps = instance->undoSteps().size();
        CKnob* knob = find<CKnob>("ui.main.gain");
        // The way is split into two moves, so the result also shows that successive moves add up.
        // Y falls towards the top of the view, and moving up raises the value.
        run(knob, {{"mouse-press", 50, 50, {}}, {"mouse-move", 50, 0, c.modifiers}, {"mouse-move", 50, -50, c.modifiers}});
        EXPECT_NEAR(norm("ui.main.gain"), c.expected, 2e-5);
        run(knob, {{"mouse-release", 50, -50, {}}});
        instance->pump();
        EXPECT_EQ(instance->undoSteps().size(), steps + 1) << "one gesture, one step";
        EXPECT_EQ(knob->dragType, 0);
    }
}

TEST_F(KnobTest, SensitivityZeroStopsDragsButNotWheelOrReset)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    CKnob* knob = find<CKnob>("ui.main.still");
    // The same 100 pixels that would add 0.21867 on the gain knob leave this one at 0.5, since its
    // sensitivity scales drags but not the wheel.
    run(knob, {{"mouse-press", 50, 50, {}}, {"mouse-move", 50, -50, {}}, {"mouse-release", 50, -50, {}}});
    EXPECT_DOUBLE_EQ(norm("ui.main.still"), 0.5);
    run(knob, {{"mouse-wheel", 50, 50, {{"delta", "1"}}}});
    EXPECT_NEAR(norm("ui.main.still"), 0.5 + kWheel, 1e-6);
    run(knob, {{"mouse-press", 50, 50, {{"is-double-click", "1"}}}});
    EXPECT_NEAR(norm("ui.main.still"), (1.5 + 24.0) / 48.0, 1e-9) << "back to the default 1.5 dB";
}

TEST_F(KnobTest, WheelStepsAndDiscreteSteps)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    CKnob* gain = find<CKnob>("ui.main.gain");
    run(gain, {{"mouse-wheel", 50, 50, {{"delta", "1"}}}});
    EXPECT_NEAR(norm("ui.main.gain"), 0.5 + kWheel, 1e-6);
    // Shift shrinks the wheel step as it does the drag, and the second step adds to the first.
    run(gain, {{"mouse-wheel", 50, 50, {{"delta", "1"}, {"is-shift", "1"}}}});
    EXPECT_NEAR(norm("ui.main.gain"), 0.5 + kWheel + 0.008165, 1e-5);

    // The mode enum has the plain steps 0, 1 and 2: one step per event whatever the delta.
    CKnob* mode = find<CKnob>("ui.main.mode");
    // The cases build on one another, each starting at the step the last one left. Delta 9 finds
    // the value at the top and stays at 2. The small deltas show where the direction turns: 0.01
    // still steps down, from 1 to 0, and 0.02 steps up again.
    const struct {
        const char* delta;
        double plain;
    } cases[] = {{"0.3", 1}, {"5", 2}, {"9", 2}, {"-7", 1}, {"0.01", 0}, {"0.02", 1}};
    for (const auto& c : cases) {
        run(mode, {{"mouse-wheel", 50, 50, {{"delta", c.delta}}}});
        EXPECT_DOUBLE_EQ(param("ui.main.mode")->getPlainValues(0, -1)[0], c.plain) << c.delta;
    }
}

TEST_F(KnobTest, RadialLaw)
{
    // Here a is the angle as a fraction of a turn. The scale starts at 0.89, runs through 1.0 and
    // ends at 0.60, so it covers 0.11 + 0.60 = 0.71 of the turn; a = 0.25 gives (0.11 + 0.25) /
    // 0.71. In the gap between 0.60 and 0.89 the nearer end wins: 0.70 lies before the middle at
    // 0.745 and gives 1, 0.80 lies after it and gives 0.
    const struct {
        double a;
        double value;
    } laws[] = {{0.25, 0.36 / 0.71}, {0.70, 1.0}, {0.80, 0.0}, {0.60, 1.0}, {0.89, 0.0}, {0.0, 0.11 / 0.71}};
    for (const auto& l : laws)
        EXPECT_NEAR(CKnob::radialValue(l.a, 0.89, 0.60), l.value, 1e-12) << l.a;

    ASSERT_EQ(settings->setAttr(CString("radial-knob-mode"), CString("1"), true), nullptr);
    setNorm("ui.gain-bridge", 0, 0, 0.2);
    CKnob* knob = find<CKnob>("ui.main.gain");
    // a = 0.25 is straight up, on the ring (radius 30).
    run(knob, {{"mouse-press", 50, 20, {}}});
    // Type 2 is the radial drag, 1 the linear one and 0 no drag. In radial mode the press itself
    // already sets the value, here from 0.2 to 0.36 / 0.71 = 0.507.
    EXPECT_EQ(knob->dragType, 2);
    EXPECT_NEAR(norm("ui.main.gain"), 0.507, 1e-3);
    for (const auto& [a, expected] : std::vector<std::pair<double, double>>{{0.70, 1.0}, {0.80, 0.0}}) {
        // Inverts the angle law: a = 0.25 gives -90 degrees, which is straight up because y grows
        // downwards, and a = 0.5 gives 0 degrees, to the right.
        const double angle = (a - 0.5) * 2.0 * kPi;
        run(knob, {{"mouse-move", 50 + 30 * std::cos(angle), 50 + 30 * std::sin(angle), {}}});
        EXPECT_NEAR(norm("ui.main.gain"), expected, 1e-12) << a;
    }
    run(knob, {{"mouse-release", 50, 80, {}}});
    // Near the centre a press drags linearly even in radial mode.
    run(knob, {{"mouse-press", 55, 50, {}}});
    EXPECT_EQ(knob->dragType, 1);
    run(knob, {{"mouse-release", 55, 50, {}}});
}

TEST_F(KnobTest, DoubleClickResetsAndAPressOutsideStartsNothing)
{
    setNorm("ui.gain-bridge", 0, 0, 0.9);
    CKnob* knob = find<CKnob>("ui.main.gain");
    // The reset happens within the press and opens no drag, which is why a later move without a
    // release in between must find nothing to go on with.
    run(knob, {{"mouse-press", 50, 50, {{"is-double-click", "1"}}}});
    EXPECT_EQ(knob->dragType, 0);
    EXPECT_FALSE(knob->getController()->isDragging());
    EXPECT_NEAR(norm("ui.main.gain"), 25.5 / 48.0, 1e-9);
    run(knob, {{"mouse-move", 50, -50, {}}});
    EXPECT_NEAR(norm("ui.main.gain"), 25.5 / 48.0, 1e-9) << "the following move does nothing";

    setNorm("ui.gain-bridge", 0, 0, 0.9);
    // The press misses the outer radius, so the move and the release that follow belong to no
    // gesture and 0.9 stays.
    run(knob, {{"mouse-press", 95, 95, {}}, {"mouse-move", 95, 0, {}}, {"mouse-release", 95, 0, {}}});
    EXPECT_DOUBLE_EQ(norm("ui.main.gain"), 0.9);
}

TEST_F(KnobTest, GroupModeMovesEveryActiveGroupEachClampedOnItsOwn)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    setNorm("ui.gain-bridge", 1, 0, 0.95);
    setNorm("ui.gain-bridge", 2, 0, 0.3);
    CKnob* knob = find<CKnob>("ui.main.gain");
    // What the multi-change display does while it is shown.
    knob->getController()->groupMode = true;
    // The number of pixels that makes a change of 0.1, so the groups' results can be read off
    // directly.
    const double up = 0.1 / kDrag;
    run(knob, {{"mouse-press", 50, 50, {{"is-alt", "1"}}}, {"mouse-move", 50, 50 - up, {}}});
    // Group 0 goes from 0.5 to 0.6. Group 1 would reach 1.05 and is held at 1.0 without holding
    // group 0 back.
    EXPECT_NEAR(norm("ui.main.gain", 0), 0.6, 1e-4);
    EXPECT_DOUBLE_EQ(norm("ui.main.gain", 1), 1.0);
    EXPECT_DOUBLE_EQ(norm("ui.main.gain", 2), 0.3) << "not active; \"x\" and \"0\" name no group";
    EXPECT_EQ(knob->getController()->getActiveGroups().getCount(), 2);
    // Going back takes 0.1 off each active group from where it stands now. Group 0 returns to 0.5,
    // but group 1 counts from its clamped 1.0 and ends at 0.9, not at the 0.95 it began with.
    run(knob, {{"mouse-move", 50, 50, {}}, {"mouse-release", 50, 50, {}}});
    EXPECT_NEAR(norm("ui.main.gain", 0), 0.5, 1e-9);
    EXPECT_NEAR(norm("ui.main.gain", 1), 0.9, 1e-4) << "each group follows the change, not a copy of the value";
}

TEST_F(KnobTest, TimedWritesWaitForTheTickAndTheReleaseFlushes)
{
    // This knob shows element 1, so the value is set and read there; element 0 belongs to the
    // other tests' gain knob.
    setNorm("ui.gain-bridge", 0, 1, 0.5);
    CKnob* knob = find<CKnob>("ui.main.paced");
    auto* timer = dynamic_cast<CUpdateTimer*>(knob->getController()->getTimer());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->getIntervalMs(), 67);
    const size_t steps = instance->undoSteps().size();
    run(knob, {{"mouse-press", 50, 50, {}}, {"mouse-move", 50, 0, {}}});
    // The move is held back until the timer ticks: the parameter keeps 0.5 and nothing has been
    // sent.
    EXPECT_DOUBLE_EQ(norm("ui.main.paced", -1, 1), 0.5);
    EXPECT_EQ(instance->takeSentNames(), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(timer->tick()), std::vector<std::string>{});
    EXPECT_NEAR(norm("ui.main.paced", -1, 1), 0.5 + 50 * kDrag, 1e-5);
    // No tick comes between this move and the release, so the second half of the way reaches the
    // parameter through the release alone. Without that flush the value would stop at 0.5 + 50 x
    // kDrag.
    run(knob, {{"mouse-move", 50, -50, {}}, {"mouse-release", 50, -50, {}}});
    EXPECT_NEAR(norm("ui.main.paced", -1, 1), 0.5 + 100 * kDrag, 1e-5) << "flushed at the release";
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), steps + 1);
    EXPECT_NEAR(instance->audioValue("plugin.gain", 0, 1), -24.0 + 48.0 * (0.5 + 100 * kDrag), 1e-3);
}

TEST_F(KnobTest, RightButtonDragMovesLinkedKnobsTheOtherWay)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    setNorm("ui.mix-bridge", 0, 0, 0.5);
    CKnob* knob = find<CKnob>("ui.main.gain");
    const size_t steps = instance->undoSteps().size();
    run(knob, {{"mouse-press-r", 50, 50, {}}, {"mouse-move", 50, -50, {{"button", "R"}, {"is-button-r", "1"}}}});
    // The gain spans 48 dB over its range, so 100 pixels make 48 x 0.21867, about 10.5 dB. It
    // starts at 0.5, which is 0 dB, so the change is the new plain value as well.
    const double gainChange = 48.0 * 100 * kDrag;
    EXPECT_NEAR(param("ui.main.gain")->getPlainValues(0, -1)[0], gainChange, 2e-3);
    // The linked knob moves by the knob's change in display units: dB become percent.
    EXPECT_NEAR(norm("ui.main.mix-knob.knob-base"), (50.0 - gainChange) / 100.0, 2e-5)
        << "is-link-inversed without Ctrl at the press";
    run(knob, {{"mouse-release-r", 50, -50, {}}});
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), steps + 1) << "the linked knob joins the gesture's one step";

    // Ctrl at the press undoes the inversion; the wheel with Ctrl moves them the same way.
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    setNorm("ui.mix-bridge", 0, 0, 0.5);
    run(knob, {{"mouse-press-r", 50, 50, {{"is-ctrl", "1"}}},
               {"mouse-move", 50, 0, {{"button", "R"}, {"is-button-r", "1"}}},
               {"mouse-release-r", 50, 0, {}}});
    // Half the way makes about 5.25 dB, and with the inversion undone the linked knob goes up from
    // 50 to about 55.25 percent.
    EXPECT_NEAR(norm("ui.main.mix-knob.knob-base"), (50.0 + 48.0 * 50 * kDrag) / 100.0, 2e-5);
    const double mixBefore = norm("ui.main.mix-knob.knob-base");
    run(knob, {{"mouse-wheel", 50, 50, {{"delta", "1"}, {"is-ctrl", "1"}}}});
    // With the wheel the linked knob takes the same normalised step as the turned one. Converted
    // through display units, as in the drag, it would move by just 0.48 of that.
    EXPECT_NEAR(norm("ui.main.mix-knob.knob-base"), mixBefore + kWheel, 1e-6);
}

TEST_F(KnobTest, SliderGrabsTheCentreOfItsHandleAndPutsTheCursorBack)
{
    setNorm("ui.mix-bridge", 0, 0, 0.5);
    auto* slider = find<CSimpleSlider>("ui.panel.slider");
    // A 20 x 10 handle travelling 180 pixels: at 0.5 its centre is at x 100. It stands at y 500,
    // far from the screen's edges, where the drag would wrap the cursor around.
    slider->handleSize[0] = 20.0;
    slider->handleSize[1] = 10.0;
    slider->travel = 180.0;
    slider->handleCenter[1] = 500;
    run(slider, {{"mouse-move", 0, 550, {}}});
    ASSERT_FALSE(slider->hovered);
    // A press counts as a grab by its distance from the centre in handle widths: 9 / 20 = 0.45 is
    // too far, 8 / 20 = 0.4 is near enough. The press also brings handleCenter up to date, even
    // when it misses.
    run(slider, {{"mouse-press", 109, 500, {}}});
    EXPECT_EQ(slider->handleCenter[0], 100);
    EXPECT_FALSE(slider->getController()->isDragging()) << "0.45 handle widths from the centre";
    run(slider, {{"mouse-press", 108, 500, {}}});
    ASSERT_TRUE(slider->getController()->isDragging()) << "0.4 handle widths";
    run(slider, {{"mouse-move", 208, 500, {}}});
    EXPECT_NEAR(slider->value, 0.5 + 2 * kDrag * 100, 2e-5) << "the doubled factor";
    ASSERT_TRUE(platform.warps.empty());
    run(slider, {{"mouse-release", 208, 500, {}}});
    // The value is now about 0.937, so the centre stands at 10 + 0.937 x 180 = 178.7, rounded to
    // 179.
    EXPECT_EQ(slider->handleCenter[0], 179);
    // The drag gives the cursor back at its origin; then the slider puts it on the point of the
    // handle it grabbed, 8 pixels right of the centre: 179 + 8 (the window at the screen's origin).
    ASSERT_EQ(platform.warps.size(), 2u);
    EXPECT_EQ(platform.warps[0].x, 108.0);
    EXPECT_EQ(platform.warps[1].x, 187.0);
    EXPECT_EQ(platform.warps[1].y, 500.0);
    // The warp also updates the window's pointer state. That keeps the slider hovered, since the
    // cursor is over the handle again and not at x 208.
    EXPECT_EQ(windowData->hidInfo.x, 187.0);
    EXPECT_TRUE(slider->hovered);
    run(slider, {{"mouse-wheel", 0, 0, {{"delta", "-1"}}}});
    EXPECT_NEAR(slider->value, 0.5 + 2 * kDrag * 100 - kWheel, 2e-5) << "wherever the cursor is";
}

TEST_F(KnobTest, AdjustValueSubtractsPlainUnits)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    CKnob* knob = find<CKnob>("ui.main.gain");
    // A delta that yields no number, or zero, leaves the value alone and is no error.
    for (const char* delta : {"0", "abc", ""}) {
        CAttrMap params;
        params.setText(CString("delta"), CString(delta));
        ASSERT_EQ(knob->runEvent(CString("adjust-value"), &params), nullptr);
        EXPECT_DOUBLE_EQ(norm("ui.main.gain"), 0.5) << delta;
    }
    CAttrMap params;
    // A comma is taken as the decimal separator. The delta is subtracted in plain units, so 0 dB
    // becomes -1.5 dB.
    params.setText(CString("delta"), CString("1,5"));
    ASSERT_EQ(knob->runEvent(CString("adjust-value"), &params), nullptr);
    EXPECT_NEAR(param("ui.main.gain")->getPlainValues(0, -1)[0], -1.5, 1e-9);
}

TEST_F(KnobTest, ZeroMarkWhereThePlainZeroLies)
{
    const int32_t origin[2] = {100, 200};
    int32_t mark[2] = {0, 0};
    // -24 to +48: z = 1/3, theta = 135 degrees, up and to the left on the outer radius.
    ASSERT_TRUE(CKnob::zeroMarkPosition(-24.0, 48.0, origin, 40.0, mark));
    EXPECT_EQ(mark[0], 100 - 28) << "40 cos 135 = -28.28";
    EXPECT_EQ(mark[1], 200 - 28);
    // No mark is given where zero lies at the middle, at either end or close to an end: the ranges
    // put z at 0.5, 0, 1 and 0.01.
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{{-12, 12}, {0, 10}, {-10, 0}, {-1, 99}})
        EXPECT_FALSE(CKnob::zeroMarkPosition(lo, hi, origin, 40.0, mark)) << lo << " " << hi;
}

// Knob styles over image sets made here: every image a 40 x 20 layer (or several) lighting one
// column, so the columns lit in a row of the drawn sector tell which frames were drawn.
class KnobDrawing : public KnobTest {
protected:
    void SetUp() override
    {
        KnobTest::SetUp();
        CDynamicPalette* palette = find<CDynamicPalette>("ui.palette");
        CAttrMap colour;
        colour.setText(CString("palette"), CString("ui.palette"));
        colour.setText(CString("gradient-size"), CString("1"));
        colour.setText(CString("tone"), CString("e01010"));
        colour.setText(CString("contrast"), CString("0.5"));
        colour.setText(CString("opacity"), CString("1"));
        CDynamicColor* made = nullptr;
        ASSERT_EQ(takeErrorLines(palette->createChild(made, CString("ui:dynamic-color"), CString("KnobBody"), false,
                                                      nullptr, &colour)),
                  std::vector<std::string>{});
        // The colour is created and updated before the knob is told to use it by name.
        ASSERT_EQ(takeErrorLines(made->update()), std::vector<std::string>{});
        knob = find<CKnob>("ui.main.still");
        ASSERT_EQ(knob->setAttr(CString("color"), CString("KnobBody"), true), nullptr);
    }

    void TearDown() override
    {
        // The set is a member of the fixture and the knob just points at it, so the pointer is
        // taken away before the base tears the tree down.
        knob->imageSet = nullptr;
        KnobTest::TearDown();
    }

    // An image whose layers light the columns given, one column a layer.
    void addImage(int32_t index, std::vector<int32_t> columns)
    {
        // The order of the columns is the order of the layers. The plain style relies on that: it
        // treats the third layer differently from the first two.
        auto* image = new CImage;
        for (int32_t column : columns)
            test::addCoverageLayer(image, 40, 20, {column});
        images.setImage(index, image);
    }

    // Solves the knob over the set, prepares it at v and draws it; the columns lit in row 10.
    std::vector<int32_t> drawAt(double v)
    {
        // The set has to be in place before the area update, which settles the image style and the
        // frame ranges from it.
        knob->imageSet = &images;
        const double total[4] = {0, 0, 40, 20};
        // This and the checks below are EXPECT and not ASSERT, because a fatal assertion cannot be
        // used in a function that returns a value.
        EXPECT_EQ(takeErrorLines(knob->handleViewAreaUpdate(total, total)), std::vector<std::string>{});
        // Written straight into the cache, past the parameter, so a test can also try values
        // beyond 1, such as 1.5 or 7.
        knob->cachedValue = v;
        knob->imageOrigin[0] = 0;
        knob->imageOrigin[1] = 0;
        EXPECT_TRUE(knob->prepareDraw());
        // prepareDraw() queues the image work and this carries it out; draw() then finds the
        // finished images.
        windowData->runPrepareJobs(0);
        CSector sector;
        sector.windowRect = CRect{0, 0, 40, 20};
        sector.clipRect = CRect{0, 0, 40, 20};
        EXPECT_EQ(sector.bitmap.resize(40, 20, true), nullptr);
        // A sector's bitmap keeps whatever its memory held.
        std::memset(sector.bitmap.getPixels(), 0, 40 * 20 * 4);
        knob->draw(&sector);
        std::vector<int32_t> lit;
        // Scanning from left to right gives the columns in rising order, whatever the order of
        // drawing, so expected lists must be sorted too.
        for (int32_t x = 0; x < 40; ++x)
            if (sector.bitmap.getPixel(x, 10) != 0)
                lit.push_back(x);
        // The jobs go back once the pixels have been read, so a second drawAt() in the same test
        // doesn't pile up on the first.
        windowData->recycleImageDrawJobs();
        return lit;
    }

    CImageSet images;
    CKnob* knob = nullptr;
};

// "BG" makes the layered style: image 0 the body (column 30), "Base" images 1 to 10.
TEST_F(KnobDrawing, LayeredStyleChoosesTheBaseFrameFromTheAngle)
{
    addImage(0, {30});
    for (int32_t i = 1; i <= 10; ++i)
        addImage(i, {i - 1});
    images.setRange("BG", 0, 0);
    images.setRange("Base", 1, 10);
    // v = 1: 270 degrees, (270 + 45) mod 10 = 5, frame 5/9 of the range: image 6, column 5.
    EXPECT_EQ(drawAt(1.0), (std::vector<int32_t>{5, 30}));
    EXPECT_EQ(knob->imageStyle, CKnob::kStyleLayered);
    EXPECT_EQ(knob->ranges[CKnob::RangeLED][1], -1) << "a missing range is empty and draws nothing";
    // v = 0.5: 135 degrees, 180 mod 10 = 0: image 1, column 0.
    EXPECT_EQ(drawAt(0.5), (std::vector<int32_t>{0, 30}));
}

// Without "KnobTeeth" and "BG": the film strip of the current range, the frame's first two
// layers, and the third layer of the range's first image over them.
TEST_F(KnobDrawing, PlainStyleDrawsTheStripFrameAndTheOverlay)
{
    // Image i lights i, 10 + i and 20 + i. At 0.5 the strip of five is at frame 2, giving 2 and
    // 12, while the overlay comes from image 0 and stays at 20 for the other frames.
    for (int32_t i = 0; i < 5; ++i)
        addImage(i, {i, 10 + i, 20 + i});
    images.setRange("Strip", 0, 4);
    ASSERT_EQ(knob->setAttr(CString("image-set-range"), CString("Strip"), true), nullptr);
    EXPECT_EQ(drawAt(0.5), (std::vector<int32_t>{2, 12, 20}));
    EXPECT_EQ(knob->imageStyle, CKnob::kStylePlain);
    EXPECT_EQ(drawAt(7.0), (std::vector<int32_t>{4, 14, 20})) << "clamped to the last frame";
}

// "KnobTeeth": a static body, teeth that turn with the value (modulo their count), the pointer,
// a static colour layer and the light ring.
TEST_F(KnobDrawing, TeethStyleTurnsTheTeethWithThePointer)
{
    // Layout of the set: image 0 lights column 30, teeth 1 to 4 light 0 to 3, pointers 5 to 9 and
    // lights 11 to 13 light the column of their own index, and image 10 lights 31. Each part can
    // so be told apart in one row.
    addImage(0, {30});
    for (int32_t i = 1; i <= 4; ++i)
        addImage(i, {i - 1});
    for (int32_t i = 5; i <= 9; ++i)
        addImage(i, {i});
    addImage(10, {31});
    for (int32_t i = 11; i <= 13; ++i)
        addImage(i, {i});
    images.setRange("KnobStatic", 0, 0);
    images.setRange("KnobTeeth", 1, 4);
    images.setRange("KnobPointer", 5, 9);
    images.setRange("KnobStaticColor", 10, 10);
    images.setRange("KnobLight", 11, 13);
    // v = 0.6: pointer step R(2.4) = 2, teeth 1 + 2, pointer 5 + 2, light 11 + R(1.2).
    EXPECT_EQ(drawAt(0.6), (std::vector<int32_t>{2, 7, 12, 30, 31}));
    EXPECT_EQ(knob->imageStyle, CKnob::kStyleTeeth);
    // v = 1.5 is past the end: the pointer and light stop there, the teeth go on turning (R(6) mod 4).
    EXPECT_EQ(drawAt(1.5), (std::vector<int32_t>{2, 9, 13, 30, 31}));
}

TEST_F(KnobTest, AFadeReversedMidwayEndsWithinItsTime)
{
    CKnob* knob = find<CKnob>("ui.main.still");
    // The clock is set by hand. The fade takes 0.15 s, so 0.075 s later it stands at one half.
    windowData->setUITime(10.0);
    run(knob, {{"mouse-move", 50, 50, {}}});
    EXPECT_TRUE(knob->hover);
    EXPECT_TRUE(knob->animating);
    windowData->setUITime(10.075);
    // The fade advances when the window renders; moving the clock alone changes nothing.
    ASSERT_EQ(knob->runEvent(CString("window-render")), nullptr);
    EXPECT_NEAR(knob->hoverAmount, 0.5, 1e-9);
    ASSERT_EQ(knob->runEvent(CString("mouse-exit")), nullptr);
    EXPECT_NEAR(knob->hoverAmount, 0.5, 1e-9) << "the reversal goes on from the amount reached";
    windowData->setUITime(10.1125);
    ASSERT_EQ(knob->runEvent(CString("window-render")), nullptr);
    EXPECT_NEAR(knob->hoverAmount, 0.25, 1e-9);
    windowData->setUITime(10.15);
    ASSERT_EQ(knob->runEvent(CString("window-render")), nullptr);
    EXPECT_NEAR(knob->hoverAmount, 0.0, 1e-12) << "0.075 s after the reversal";
    EXPECT_FALSE(knob->animating);
    // Once the fade has ended the knob must give up its render events, or it would go on being
    // called for each frame without need.
    EXPECT_FALSE(knob->renderSubscribed);
}

TEST_F(KnobTest, TheRangeGuardLetsAnOvershootTurnBackAtOnce)
{
    setNorm("ui.gain-bridge", 0, 0, 0.9);
    CKnob* knob = find<CKnob>("ui.main.gain");
    // 50 px up overshoots 1.0 a little; 50 more change nothing; 10 back count from the pin.
    run(knob, {{"mouse-press", 50, 50, {}}, {"mouse-move", 50, 0, {}}, {"mouse-move", 50, -50, {}}});
    EXPECT_DOUBLE_EQ(norm("ui.main.gain"), 1.0);
    // The value is pinned where it first passed the end, at 0.9 + 50 x 0.0021867 = 1.0093. Ten
    // pixels back give 0.9875. Counted from the press instead, 90 pixels would still leave it at
    // 1.0 and the knob would seem stuck.
    run(knob, {{"mouse-move", 50, -40, {}}});
    EXPECT_NEAR(norm("ui.main.gain"), 0.9 + 40 * kDrag, 1e-6);
    run(knob, {{"mouse-release", 50, -40, {}}});
}

TEST_F(KnobTest, ScaleGesturesAroundTheMiddleOfTheValues)
{
    setNorm("ui.gain-bridge", 0, 0, 0.4);
    setNorm("ui.gain-bridge", 0, 1, 0.6);
    CUIParamController* controller = find<CKnob>("ui.main.gain")->getController();
    CObject* readout = find("ui.readout-panel.readout");
    const size_t steps = instance->undoSteps().size();
    auto event = [&](const char* name, Params params) {
        CAttrMap map;
        for (const auto& [key, value] : params)
            map.setText(CString(key), CString(value.c_str()));
        ASSERT_EQ(takeErrorLines(controller->runEvent(CString(name), &map)), std::vector<std::string>{}) << name;
    };
    // The scale events carry no position; the controller takes the pointer's y from the window
    // state, so the test moves it there.
    windowData->hidInfo.lastY = 50;
    event("start-scale", {});
    EXPECT_EQ(test::utf8(readout->getAttrString("title")), "100%");
    EXPECT_EQ(find("ui.readout-panel")->getAttrInt("is-hidden"), 0);
    event("advance-scale", {});
    EXPECT_DOUBLE_EQ(norm("ui.main.gain", -1, 0), 0.4) << "no movement, no change";
    windowData->hidInfo.lastY = -50;
    event("advance-scale", {});
    // f = 1 + 100 x 0.0021867 around (0.4 + 0.6) / 2.
    EXPECT_NEAR(norm("ui.main.gain", -1, 0), 0.5 - 0.1 * (1 + 100 * kDrag), 1e-6);
    EXPECT_NEAR(norm("ui.main.gain", -1, 1), 0.5 + 0.1 * (1 + 100 * kDrag), 1e-6);
    EXPECT_EQ(test::utf8(readout->getAttrString("title")), "122%");
    event("finish-scale", {});
    EXPECT_EQ(find("ui.readout-panel")->getAttrInt("is-hidden"), 1);
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), steps + 1);

    setNorm("ui.gain-bridge", 0, 0, 0.4);
    setNorm("ui.gain-bridge", 0, 1, 0.6);
    // The plain event scales in one go, without start or finish: 0.5 - 0.1 x 2 = 0.3 and 0.5 + 0.1
    // x 2 = 0.7.
    event("scale", {{"scale", "2"}});
    EXPECT_NEAR(norm("ui.main.gain", -1, 0), 0.3, 1e-9);
    EXPECT_NEAR(norm("ui.main.gain", -1, 1), 0.7, 1e-9);
    // Limited to element 1, the middle still comes from both elements: (0.3 + 0.7) / 2 = 0.5, so
    // 0.7 becomes 0.5 + 0.2 x 2 = 0.9.
    event("scale", {{"scale", "2"}, {"element", "1"}, {"element-count", "1"}});
    EXPECT_NEAR(norm("ui.main.gain", -1, 1), 0.9, 1e-9) << "one element around the middle of all";
}

TEST_F(KnobTest, ANegativeElementDisablesTheKnob)
{
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    CKnob* knob = find<CKnob>("ui.main.gain");
    EXPECT_EQ(knob->isDisabled, 0);
    ASSERT_EQ(knob->setAttr(CString("element"), CString("-1"), true), nullptr);
    EXPECT_EQ(knob->isDisabled, 1);
    // A knob without an element must ignore the wheel as well as a press and the move after it.
    run(knob, {{"mouse-wheel", 50, 50, {{"delta", "1"}}}, {"mouse-press", 50, 50, {}}, {"mouse-move", 50, 0, {}}});
    EXPECT_EQ(knob->dragType, 0);
    EXPECT_DOUBLE_EQ(norm("ui.main.gain"), 0.5);
    ASSERT_EQ(knob->setAttr(CString("element"), CString("1"), true), nullptr);
    EXPECT_EQ(knob->isDisabled, 0);
    run(knob, {{"mouse-wheel", 50, 50, {{"delta", "1"}}}});
    // Element 0 keeps its value, so the wheel now writes to element 1 alone.
    EXPECT_DOUBLE_EQ(norm("ui.main.gain", -1, 0), 0.5);
    EXPECT_NEAR(knob->cachedValue, norm("ui.main.gain", -1, 1), 1e-12) << "the new element is shown";
}

TEST_F(KnobTest, MultiChangeDisplayPlacement)
{
    // The result is relative to the owner. Case one: (100 - 60) / 2 = 20. Case two would end at
    // 260 + 20 + 60 = 340, which is 40 past the parent, so 20 becomes -20. Case three would start
    // at 10 - 20 = -10 in the parent and is moved to 0, which is -10 from the owner.
    const struct {
        double ownerWidth, ownerX, width, parentWidth, x;
    } cases[] = {
        {100, 10, 60, 300, 20},   // centred on the owner
        {100, 260, 60, 300, -20}, // held inside the parent's right edge
        {100, 10, 140, 300, -10}, // held at the parent's left edge
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CMultiChangeDisplay::placeX(c.ownerWidth, c.ownerX, c.width, c.parentWidth), c.x);
}

TEST_F(KnobTest, AltShowsTheDisplayWhichSwitchesGroupModeAndListsTheGroups)
{
    CKnob* knob = find<CKnob>("ui.main.gain");
    auto* display = find<CMultiChangeDisplay>("ui.main.gain.multichange-display");
    CUIParamController* controller = knob->getController();
    ASSERT_EQ(takeErrorLines(display->setShown(true)), std::vector<std::string>{});
    // Showing twice and hiding once must switch group mode off again, so shows are not counted.
    ASSERT_EQ(takeErrorLines(display->setShown(true)), std::vector<std::string>{});
    EXPECT_TRUE(display->isShown());
    EXPECT_TRUE(controller->groupMode);
    EXPECT_EQ(test::utf8(display->getAttrString("tip")), "on");
    ASSERT_EQ(takeErrorLines(display->setShown(false)), std::vector<std::string>{});
    EXPECT_FALSE(controller->groupMode);
    controller->groupMode = true;
    ASSERT_EQ(takeErrorLines(display->setShown(false)), std::vector<std::string>{});
    EXPECT_TRUE(controller->groupMode) << "hiding a hidden panel leaves group mode alone";
    controller->groupMode = false;

    setNorm("ui.gain-bridge", 0, 0, 0.5);
    setNorm("ui.gain-bridge", 1, 0, 0.25);
    run(knob, {{"mouse-press", 50, 50, {{"is-alt", "1"}}}});
    EXPECT_TRUE(display->isShown());
    EXPECT_TRUE(controller->groupMode);
    EXPECT_DOUBLE_EQ(display->offsetY, -62.0) << "the labels setting is on";
    run(knob, {{"mouse-move", 50, 0, {}}});
    // Group 1 follows the drag of the current group because the display has switched group mode
    // on; the Alt press is what brought it up.
    EXPECT_NEAR(norm("ui.main.gain", 1), 0.25 + 50 * kDrag, 1e-5);
    // Every entry of two parts is a row; "x" and "0" read as the current group.
    CObject* items = find("ui.main.gain.multichange-display.items");
    ASSERT_EQ(items->children.getCount(), 4);
    const char* labels[] = {"Drums", "Bass", "Broken", "Zero"};
    const int32_t groups[] = {0, 1, -1, -1};
    // The text expected is asked from the parameter itself, so the check doesn't depend on how a
    // value is formatted.
    for (int32_t i = 0; i < 4; ++i) {
        CString text;
        knob->getUIParam()->getValueText(0, text, 0, groups[i], 0);
        EXPECT_EQ(test::utf8(items->children[i]->getAttrString("group-name")), labels[i]);
        EXPECT_EQ(test::utf8(items->children[i]->getAttrString("value")), test::utf8(text)) << labels[i];
    }
    run(knob, {{"mouse-release", 50, 0, {}}});
    EXPECT_FALSE(display->isShown());
    EXPECT_FALSE(controller->groupMode);

    // Fewer groups: the rows left over are hidden at once and go later.
    CPtrArray<CString> one;
    one.add(CString("Drums;1"));
    ASSERT_EQ(takeErrorLines(find<CValueList>("ui.active-groups")->setValues(one)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(display->setShown(true)), std::vector<std::string>{});
    // With one entry left, three of the four rows are hidden right away but stay among the
    // children, so code that counts rows has to look at is-hidden.
    ASSERT_EQ(takeErrorLines(display->updateItems()), std::vector<std::string>{});
    int32_t visible = 0;
    for (CObject* row : items->children)
        visible += row->getAttrInt("is-hidden") == 0 ? 1 : 0;
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(items->children.getCount(), 4) << "destroyed later, through the event bridge";
}

TEST_F(KnobTest, LabelsComeWithTheHoverWhenTheSettingAllowsThem)
{
    CKnob* knob = find<CKnob>("ui.main.still");
    ASSERT_EQ(settings->setAttr(CString("show-knob-labels"), CString("0"), true), nullptr);
    run(knob, {{"mouse-move", 50, 50, {}}});
    EXPECT_TRUE(knob->hover);
    EXPECT_EQ(knob->findChild(CString("knob-labels")), nullptr);
    // (99, 99) lies about 69 from the centre, past the outer radius of 40, so the hover ends
    // although the cursor is still inside the 100 x 100 view.
    run(knob, {{"mouse-move", 99, 99, {}}});
    EXPECT_FALSE(knob->hover);

    ASSERT_EQ(settings->setAttr(CString("show-knob-labels"), CString("1"), true), nullptr);
    run(knob, {{"mouse-move", 50, 50, {}}});
    EXPECT_TRUE(knob->labelsShown);
    // The labels are made on the hover and not beforehand, which is why findChild() found none
    // while the setting was off.
    EXPECT_NE(dynamic_cast<CKnobLabels*>(knob->knobLabels), nullptr);
    run(knob, {{"mouse-move", 99, 99, {}}});
    EXPECT_FALSE(knob->labelsShown);
    EXPECT_EQ(knob->knobLabels, nullptr) << "released through the event bridge";
}

TEST_F(KnobTest, ATinyValueChangeDoesNotRepaint)
{
    CKnob* knob = find<CKnob>("ui.main.still");
    setNorm("ui.gain-bridge", 0, 0, 0.5);
    EXPECT_DOUBLE_EQ(knob->cachedValue, 0.5);
    // One step of the last bit is within the relative tolerance: the cache (and the picture) stay.
    const double near = std::nextafter(0.5, 1.0);
    // The cache is put off by hand and the handler called directly, with the parameter still at
    // 0.5. If the handler treats the two as equal, the cache keeps the odd value, and that shows
    // the skipped repaint.
    knob->cachedValue = near;
    ASSERT_EQ(knob->onHandleUIParam(knob->getUIParam(), 0, 0), nullptr);
    EXPECT_EQ(knob->cachedValue, near);
    // A difference of 1e-9 is beyond the tolerance, so the handler takes the parameter's exact 0.5
    // back into the cache.
    knob->cachedValue = 0.5 + 1e-9;
    ASSERT_EQ(knob->onHandleUIParam(knob->getUIParam(), 0, 0), nullptr);
    EXPECT_EQ(knob->cachedValue, 0.5);
}

} // namespace
} // namespace zel
