/*
 * Checks the state that all windows share: the hover chain, the key focus, modal blocking, the
 * cursor's hide count and the search for the view under the pointer. The tests open small windows
 * of recording views, call the shared data directly and compare the logged events in their exact
 * order. Pointer positions are written into the shared input state first, because the hit tests
 * read them from there. Opening and destroying windows changes the same state, so the order of
 * opening decides which modal window is the last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowTestKit.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

class WindowSharedDataTest : public test::WindowTest {
protected:
    // A 200 x 100 window at (100, 300): "outer" at (20, 10) 100 x 60 holds "inner" at (10, 10) 40 x 20.
    CWindowRenderer* openPanel()
    {
        return open(windowNode("w", 200, 100, {{"window-x", "100"}, {"window-y", "300"}},
                               {box("outer", 20, 10, 100, 60, {}, {box("inner", 10, 10, 40, 20)})}));
    }

    // Takes screen points, not window points. The hit tests below pass 0, 0 in their calls, so the
    // position set here is what tells them apart.
    void pointerAt(double x, double y)
    {
        windowData->hidInfo.x = x;
        windowData->hidInfo.y = y;
    }
};

TEST_F(WindowSharedDataTest, MovingFromAParentToItsChildEntersOnlyTheChild)
{
    ASSERT_NE(openPanel(), nullptr);
    CView* outer = viewAt("w.outer");
    CView* inner = viewAt("w.outer.inner");
    ASSERT_EQ(test::takeErrorLines(windowData->updateTopHover(outer)), Log{});
    // The views are entered from the top one up to the root. Those that are not on top then get
    // mouse-top-exit, and last the top view gets its own event.
    EXPECT_EQ(takeLog(), (Log{"mouse-enter w.outer", "mouse-enter w", "mouse-top-exit w", "mouse-enter-top w.outer"}));

    ASSERT_EQ(test::takeErrorLines(windowData->updateTopHover(inner)), Log{});
    // The outer view and the root stay in the chain, so they are not entered again, but both get
    // mouse-top-exit because neither is on top.
    EXPECT_EQ(takeLog(), (Log{"mouse-enter w.outer.inner", "mouse-top-exit w.outer", "mouse-top-exit w",
                              "mouse-exit-top w.outer", "mouse-enter-top w.outer.inner"}));
    // The same top again: nothing.
    ASSERT_EQ(test::takeErrorLines(windowData->updateTopHover(inner)), Log{});
    EXPECT_EQ(takeLog(), Log{});
    // Nothing hovered: every view exits, the top first.
    ASSERT_EQ(test::takeErrorLines(windowData->updateTopHover(nullptr)), Log{});
    EXPECT_EQ(takeLog(), (Log{"mouse-exit w.outer.inner", "mouse-exit w.outer", "mouse-exit w",
                              "mouse-exit-top w.outer.inner"}));
    EXPECT_TRUE(windowData->hoverChain.isEmpty());
}

TEST_F(WindowSharedDataTest, AHoverUpdateFromAHoverHandlerRunsAfterTheRunningOne)
{
    ASSERT_NE(openPanel(), nullptr);
    auto* outer = dynamic_cast<test::CRecordingView*>(viewAt("w.outer"));
    CView* inner = viewAt("w.outer.inner");
    // Limits the nested request to the first mouse-enter, so that the hook asks just once.
    bool asked = false;
    outer->hook = [&](test::CRecordingView*, const std::string& event, CAttrMap*) -> CError* {
        if (event == "mouse-enter" && !asked) {
            asked = true;
            test::viewLog().push_back("asked for inner");
            // This call comes in the middle of an update. It must return without sending events,
            // or the inner view would be entered before the root has heard of the first move.
            return windowData->updateTopHover(inner);
        }
        return nullptr;
    };
    ASSERT_EQ(test::takeErrorLines(windowData->updateTopHover(outer)), Log{});
    // The first five entries are the outer view's complete pass with the request inside it; the
    // inner view's pass follows whole, as if it had been asked for afterwards.
    EXPECT_EQ(takeLog(), (Log{"mouse-enter w.outer", "asked for inner", "mouse-enter w", "mouse-top-exit w",
                              "mouse-enter-top w.outer", "mouse-enter w.outer.inner", "mouse-top-exit w.outer",
                              "mouse-top-exit w", "mouse-exit-top w.outer", "mouse-enter-top w.outer.inner"}));
    EXPECT_EQ(test::utf8(*windowData->hoverChain[0]), "ui.w.outer.inner");
    // Both flags must be down again once the outer call returns, since the deferred pass runs
    // within it.
    EXPECT_EQ(windowData->isHoverUpdating, 0);
    EXPECT_EQ(windowData->isHoverUpdatePending, 0);
}

TEST_F(WindowSharedDataTest, OnlyTheLastModalWindowAndTheWindowsInsideItStayUnblocked)
{
    CWindowRenderer* main = open(windowNode("main", 400, 300, {{"window-x", "10"}, {"window-y", "50"}}));
    // The first modal window blocks the main one until the second opens, which then blocks both.
    CWindowRenderer* first = open(windowNode("first", 100, 100, {{"is-modal-window", "true"}}));
    CWindowRenderer* second = open(windowNode("second", 100, 100, {{"is-modal-window", "true"}}));
    ASSERT_NE(second, nullptr);
    // A helper inside the second modal window.
    CWindowRenderer* inside = open(windowNode("helper", 50, 50), viewAt("second"));
    ASSERT_NE(inside, nullptr);
    auto blocked = [](CWindowRenderer* w) { return w->rootView->getAttrInt("is-blocked"); };
    EXPECT_EQ(blocked(main), 1);
    EXPECT_EQ(blocked(first), 1);
    EXPECT_EQ(blocked(second), 0);
    EXPECT_EQ(blocked(inside), 0);

    // A blocked window's hit test finds nothing, even right on a view.
    pointerAt(10 + 200, 50 + 150);
    EXPECT_EQ(windowData->findViewAtCursor(main, 0, 0), nullptr);
    // The modal windows are opened without a position, and this point lies in both of them. The
    // same point therefore finds the first one once the second is gone.
    pointerAt(50, 60);
    EXPECT_EQ(windowData->findViewAtCursor(second, 0, 0), viewAt("second"));

    // The second modal window closes: the first is the last modal one now.
    viewAt("second")->destroy();
    EXPECT_EQ(blocked(main), 1);
    EXPECT_EQ(blocked(first), 0);
    // Four windows were open; the helper goes with the modal window that holds it, which leaves
    // two.
    EXPECT_EQ(windowData->windows.getCount(), 2);
    EXPECT_EQ(windowData->findViewAtCursor(first, 0, 0), viewAt("first"));
}

TEST_F(WindowSharedDataTest, FocusToAViewThatIsNotFocusableBlursTheOldOneAndClearsTheFocus)
{
    ASSERT_NE(open(windowNode("w", 200, 100, {},
                              {box("edit", 0, 0, 50, 20, {{"is-focusable", "true"}}), box("plain", 60, 0, 50, 20)})),
              nullptr);
    CView* edit = viewAt("w.edit");
    CView* plain = viewAt("w.plain");
    ASSERT_EQ(test::takeErrorLines(windowData->setKeyFocus(edit, true)), Log{});
    EXPECT_EQ(takeLog(), Log{"focus w.edit is-tab=1"});
    EXPECT_EQ(test::utf8(windowData->keyFocusViewPath), "ui.w.edit");
    EXPECT_TRUE(platform.last()->keyFocus) << "the window asks for the keyboard";

    ASSERT_EQ(test::takeErrorLines(windowData->setKeyFocus(plain, false)), Log{});
    // There is no focus event for the plain view, because it never receives the focus.
    EXPECT_EQ(takeLog(), Log{"blur w.edit"});
    EXPECT_TRUE(windowData->keyFocusViewPath.isEmpty());
    // The window keeps its place as the focused one while the view path is emptied, so the two
    // paths have to be read separately.
    EXPECT_EQ(test::utf8(windowData->keyFocusWindowPath), "ui.w.window-renderer");
    EXPECT_FALSE(platform.last()->keyFocus) << "no view owns the keys: the host has them";
}

TEST_F(WindowSharedDataTest, CursorHidesAndShowsAreCountedAndAnUnpairedShowIsLogged)
{
    // The count runs 1, 2, 1, 0. The platform is told only when it leaves 0 and when it returns
    // there, hence one change after three calls and two after four.
    windowData->showCursor(false);
    windowData->showCursor(false);
    windowData->showCursor(true);
    EXPECT_TRUE(platform.cursorHidden);
    EXPECT_EQ(platform.cursorChanges, 1);
    windowData->showCursor(true);
    EXPECT_FALSE(platform.cursorHidden);
    EXPECT_EQ(platform.cursorChanges, 2);

    windowData->showCursor(true);
    EXPECT_EQ(console.lines(), Log{"ERROR: Number of cursor hide/show calls mismatch // ui.window-shared-data"});
    // The extra show leaves the count at 0 and not at -1, so that the next hide would again take
    // effect.
    EXPECT_EQ(windowData->hidInfo.cursorHideCount, 0);
    EXPECT_FALSE(platform.cursorHidden);
}

TEST_F(WindowSharedDataTest, ThePopupIsHitOnItsLeftAndTopEdgesAndNotOnItsRightAndBottomOnes)
{
    CWindowRenderer* main =
        open(windowNode("main", 400, 300, {{"window-x", "10"}, {"window-y", "50"}}, {box("back", 0, 0, 400, 300)}));
    // The popup covers x from 200 to 300 and y from 100 to 180, inside the main window's area.
    CWindowRenderer* popup = open(windowNode("list", 100, 80,
                                             {{"is-popup-window", "true"}, {"window-x", "200"}, {"window-y", "100"}},
                                             {box("row", 0, 0, 100, 80)}, windowObject({}, {{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}, {}}})));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(windowData->getPopupWindow(), popup);
    // On the popup's left and top edges the popup is the target (and its inner edge is not
    // inside it, so nothing is hit); on its right and bottom edges the window below is.
    CView* row = viewAt("list.row");
    CView* back = viewAt("main.back");
    const struct {
        // At x 200 the popup is chosen, but a distance of 0 does not count as inside its row, so
        // the result is null and not the view behind. At x 300 the distance equals the width of
        // 100, so the popup is passed over and the view behind is found.
        double x, y;
        CView* found;
    } cases[] = {{200, 100, nullptr}, {200, 140, nullptr}, {250, 100, nullptr}, {250, 140, row},
                 {299.9, 179.9, row}, {300, 120, back}, {250, 180, back}, {199.9, 120, back}};
    for (const auto& c : cases) {
        pointerAt(c.x, c.y);
        // The search is started on the main window each time, yet it can return the popup's row:
        // the popup is tried before the window that was asked.
        EXPECT_EQ(windowData->findViewAtCursor(main, 0, 0), c.found) << c.x << ", " << c.y;
    }
}

TEST_F(WindowSharedDataTest, APointInTheRootsInnerBorderHitsNothing)
{
    // The box is 190 x 90 because the border takes 5 points on each side. The pointer at x 103 is
    // 3 points in and still on the border, while 106 is 6 points in and reaches the box.
    CWindowRenderer* w = open(windowNode("w", 200, 100, {{"window-x", "100"}, {"window-y", "300"}, {"inner-border", "5"}},
                                         {box("all", 0, 0, 190, 90)}));
    ASSERT_NE(w, nullptr);
    pointerAt(103, 350);
    EXPECT_EQ(windowData->findViewAtCursor(w, 0, 0), nullptr);
    pointerAt(106, 350);
    EXPECT_EQ(windowData->findViewAtCursor(w, 0, 0), viewAt("w.all"));
}

} // namespace
} // namespace zel
