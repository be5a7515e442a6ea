/*
 * Tests how a drag turns pointer movement into values, and what it does to the cursor meanwhile.
 * Each test places the pointer through the input record, begins a drag on the knob, moves the
 * pointer and calls updateDrag, then reads the value and delta from the drag's first record.
 * Moving the pointer alone changes no value; the update call picks the movement up. Cursor hiding
 * and warping are read back from the fake platform's counters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "WindowTestKit.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

// Drags of a view in a window at (100, 100) on the fake window system; the pointer is the
// editor's input record, moved as the platform would report it.
class DragInfoTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window = open(windowNode("main", 400, 300, {{"window-x", "100"}, {"window-y", "100"}}, {box("knob", 10, 10, 50, 50)}));
        ASSERT_NE(window, nullptr);
        knob = viewAt("main.knob");
        settings = dynamic_cast<CGlobalSettings*>(ui->findObject(CString(".global-settings")));
        ASSERT_NE(settings, nullptr);
    }

    // A drag still running at the end holds the knob, which goes with the tree.
    void TearDown() override
    {
        drag.endDrag();
        WindowTest::TearDown();
    }

    // The user moves the pointer to the screen point.
    void pointer(double x, double y)
    {
        CAttrMap p;
        p.setDouble(CString("x"), x);
        p.setDouble(CString("y"), y);
        windowData->hidInfo.updateFromParams(&p, true);
    }

    // These three point into the tree that SetUp builds and are not deleted here, so they must not
    // be used after the base TearDown.
    CWindowRenderer* window = nullptr;
    CView* knob = nullptr;
    CGlobalSettings* settings = nullptr;
    CDragInfo drag;
};

TEST_F(DragInfoTest, AFineDragTakesTheShiftKeyPrecision)
{
    ASSERT_EQ(settings->setAttr(CString("shift-key-precision"), CString("0.5"), true), nullptr);
    pointer(150, 150);
    ASSERT_EQ(drag.beginDrag(knob, nullptr, true, false, false), nullptr);
    // The pointer is at screen y 150 and the window starts at 100, which leaves 50.
    EXPECT_EQ(drag.originY, 50.0) << "window pixels";
    pointer(150, 250);
    drag.updateDrag(true, true);
    // 100 pixels of movement times 0.2582 gives 25.82.
    EXPECT_NEAR(drag.first()->valueY, 25.82, 0.005) << "about 25.82: the factor of precision 0.5 is 0.2582";
    EXPECT_EQ(drag.first()->deltaY, drag.first()->valueY);
    pointer(150, 260);
    drag.updateDrag(false, false);
    // Without the fine flags the next 10 pixels count in full and add to what is there: 25.82 + 10
    // = 35.82. Leaving fine mode does not rescale the earlier part.
    EXPECT_NEAR(drag.first()->valueY, 35.82, 0.005);
    drag.endDrag();
    EXPECT_EQ(drag.first()->valueY, 0.0) << "a fresh record";
    EXPECT_FALSE(windowData->hidInfo.isRegistered(&drag));
}

TEST_F(DragInfoTest, BoundedValuesLeaveTheLimitOnlyOnceTheRunningSumIsBack)
{
    ASSERT_EQ(drag.beginDrag(knob, nullptr, false, false, false), nullptr);
    drag.setLimits(0.0, 100.0);
    CDragValue* v = drag.first();
    v->valueX = v->rawX = 90.0;
    // The raw sum runs 90, 120, 110, 95 while the value is held at 100. At 110 the sum is still
    // outside, so nothing moves. At 95 it is back inside and the whole step applies to the held
    // value: 100 - 15 = 85, not 95.
    const struct {
        double move;
        double wantValue, wantDelta;
    } steps[] = {{30, 100, 10}, {-10, 100, 0}, {-15, 85, -15}};
    double x = 150;
    pointer(x, 150);
    // Takes in the starting position before the steps, so that the jump to x 150 does not enter
    // the raw sum.
    drag.onHIDInfoUpdate();
    for (const auto& s : steps) {
        x += s.move;
        pointer(x, 150);
        drag.updateDrag(false, false);
        EXPECT_EQ(v->valueX, s.wantValue) << s.move;
        EXPECT_EQ(v->deltaX, s.wantDelta) << s.move;
    }

    // Not bounded: the value is clamped, the delta stays whole.
    ASSERT_EQ(drag.beginDrag(knob, nullptr, false, false, false), nullptr);
    drag.hasMinX = drag.hasMaxX = 1;
    drag.minX = 0.0;
    drag.maxX = 1.0;
    drag.first()->valueX = 0.9;
    // 30 pixels at 0.01 each make 0.3, so 0.9 would reach 1.2 and is held at 1.0.
    drag.first()->scaleX = 0.01;
    pointer(x + 30, 150);
    drag.updateDrag(false, false);
    EXPECT_EQ(drag.first()->valueX, 1.0);
    EXPECT_NEAR(drag.first()->deltaX, 0.3, 1e-12);
}

TEST_F(DragInfoTest, AHidingDragShowsTheCursorOnceAndPutsItBackAtTheOrigin)
{
    pointer(150, 150);
    ASSERT_EQ(drag.beginDrag(knob, nullptr, true, true, true), nullptr);
    pointer(150, 180);
    drag.updateDrag(false, false);
    // The second update without movement must not hide the cursor again, since hides are counted
    // and need matching shows.
    drag.updateDrag(false, false);
    EXPECT_TRUE(platform.cursorHidden);
    EXPECT_EQ(windowData->hidInfo.cursorHideCount, 1);

    // Back to the origin: the jump is not counted.
    drag.resetCursor();
    ASSERT_EQ(platform.warps.size(), 1u);
    EXPECT_EQ(platform.warps.back().y, 150.0);
    drag.updateDrag(false, false);
    EXPECT_EQ(drag.first()->deltaY, 0.0);

    drag.endDrag();
    EXPECT_FALSE(platform.cursorHidden);
    EXPECT_EQ(platform.cursorChanges, 2) << "hidden once, shown once";
    EXPECT_EQ(windowData->hidInfo.cursorHideCount, 0);
    // Ending the drag warps once more, even though resetCursor has already put the cursor back.
    EXPECT_EQ(platform.warps.size(), 2u) << "restored to the origin";
    for (const std::string& line : console.lines())
        EXPECT_EQ(line.find("mismatch"), std::string::npos) << line;
}

TEST_F(DragInfoTest, TabletModeNeverHidesOrMovesTheCursor)
{
    ASSERT_EQ(settings->setAttr(CString("tablet-mode"), CString("true"), true), nullptr);
    pointer(150, 150);
    // The same flags hide and warp the cursor in the test above; here tablet mode, set before the
    // drag begins, suppresses both.
    ASSERT_EQ(drag.beginDrag(knob, nullptr, true, true, true), nullptr);
    pointer(150, 180);
    drag.updateDrag(false, false);
    drag.resetCursor();
    drag.wrapCursor();
    const double rect[4] = {0, 0, 10, 10};
    drag.centerCursor(rect);
    drag.endDrag();
    EXPECT_EQ(platform.cursorChanges, 0);
    EXPECT_TRUE(platform.warps.empty());
}

TEST_F(DragInfoTest, AFollowerReportsItsMastersMovement)
{
    CDragInfo follower;
    pointer(150, 150);
    ASSERT_EQ(drag.beginDrag(knob, nullptr, true, false, false), nullptr);
    ASSERT_EQ(follower.beginDrag(knob, &drag, true, false, false), nullptr);
    pointer(150, 170);
    drag.updateDrag(false, false);
    // Only the follower updates after this move, so it must report the master's last 20 pixels
    // (150 to 170) and not the 250 the pointer has travelled.
    pointer(150, 400);
    follower.updateDrag(false, false);
    EXPECT_EQ(follower.first()->deltaY, 20.0);
    EXPECT_EQ(follower.currentY, drag.currentY);
}

} // namespace
} // namespace zel
