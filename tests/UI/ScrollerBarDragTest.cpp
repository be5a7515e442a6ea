/*
 * Drives a scroller bar inside a window and checks what dragging its thumb does to the offset, the
 * scrolled view and the cursor. The fixture opens the window for each test, showPart() gives view
 * and bar a common offset and ratio, and at() updates the recorded pointer before it runs the
 * event on the bar. The tests send a press, then moves, then a release, and compare the bar's
 * state with the cursor changes and warps that the fake platform recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CAttrMap.h"
#include "UI/CGlobalSettings.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CScrollerBar.h"
#include "ScrollerTestKit.h"
#include "WindowTestKit.h"

namespace zel {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using test::barNode;
using test::frameNode;

// The bar in a window at (100, 100) on the fake window system, where the cursor can be hidden
// and warped; the pointer moves in screen points (pixel ratio 1) before each event.
class ScrollerBarInWindow : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        // The static initialiser runs once per process, however many tests build this fixture; the
        // row with an empty name and null functions ends the table.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:scroller-bar", &createObjectOf<CScrollerBar>, &CScrollerBar::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerMissingCreators(table);
            return true;
        }();
        (void)registered;
        window = open(windowNode("main", 300, 400, {{"window-x", "100"}, {"window-y", "100"}},
                                 {{"ui:view",
                                   "content",
                                   {{"is-scrollable", "true"}, {"placement", "top"}, {"width", "200"}, {"height", "300"}},
                                   {}},
                                  frameNode(barNode(), "ui.main.content")}));
        ASSERT_NE(window, nullptr);
        content = viewAt("main.content");
        bar = dynamic_cast<CScrollerBar*>(viewAt("main.frame.bar"));
        ASSERT_NE(bar, nullptr);
        // The tests turn pixels into offsets by dividing by 400, so their numbers hold only for
        // this length. A fatal failure in SetUp() also keeps the test body from running.
        ASSERT_EQ(bar->lastTotalRect[3], 400.0);
        auto* settings = dynamic_cast<CGlobalSettings*>(ui->findObject(CString(".global-settings")));
        ASSERT_NE(settings, nullptr);
        ASSERT_EQ(settings->setAttr(CString("shift-key-precision"), CString("0.5"), true), nullptr);
    }

    void showPart(double offset, double ratio)
    {
        // ASSERT leaves only this helper, so the calling test goes on after a failure. Ratio and
        // offset are both in place before updateScroller() passes them to the bar.
        ASSERT_EQ(content->setAttrDouble(CString("ratio-y"), ratio, true), nullptr);
        ASSERT_EQ(content->setAttrDouble(CString("offset-y"), offset, true), nullptr);
        ASSERT_EQ(test::takeErrorMessage(content->updateScroller()), "");
    }

    // x, y in the bar's coordinates.
    CError* at(const char* event, double x, double y, Attrs more = {})
    {
        CAttrMap pointer;
        // Screen point = window position 100 + the bar's origin + the local coordinate; the event
        // itself carries the local one.
        pointer.setDouble(CString("x"), 100.0 + bar->lastTotalRect[0] + x);
        pointer.setDouble(CString("y"), 100.0 + bar->lastTotalRect[1] + y);
        windowData->hidInfo.updateFromParams(&pointer, true);
        CAttrMap params;
        params.setDouble(CString("x"), x);
        params.setDouble(CString("y"), y);
        for (const auto& [name, value] : more)
            params.setText(CString(name.c_str()), CString(value.c_str()));
        return bar->runEvent(CString(event), &params);
    }

    CWindowRenderer* window = nullptr;
    CView* content = nullptr;
    CScrollerBar* bar = nullptr;
};

TEST_F(ScrollerBarInWindow, ShiftDragsFineAndAPlainThumbLeavesTheCursorAlone)
{
    // A ratio of 0.25 gives a thumb over pixels 0 .. 100, so the press at 50 takes hold of its
    // body.
    showPart(0.0, 0.25);
    // Shift-key precision 0.5: a factor of 1 / (1.5 x (20/3)^0.5) = 0.25820.
    ASSERT_EQ(test::takeErrorMessage(at("mouse-press", 5, 50)), "");
    ASSERT_EQ(bar->getDragPart(), CScrollerBar::BodyPart);
    ASSERT_EQ(test::takeErrorMessage(at("mouse-move", 5, 90, {{"is-shift", "1"}})), "");
    // 40 pixels x 0.25820 = 10.328 pixels, an offset of 0.02582.
    EXPECT_NEAR(bar->getOffset(), 40.0 * 0.25820 / 400.0, 1e-6);
    ASSERT_EQ(test::takeErrorMessage(at("mouse-move", 5, 130)), "");
    // Without shift the next 40 pixels count in full and add to the fine part: 50.328 / 400 =
    // 0.12582. The earlier movement is not rescaled.
    EXPECT_NEAR(bar->getOffset(), (40.0 * 0.25820 + 40.0) / 400.0, 1e-6);
    EXPECT_NEAR(content->getAttrDouble("offset-y"), bar->getOffset(), 1e-12);
    // Past the end: held at 1 - ratio.
    ASSERT_EQ(test::takeErrorMessage(at("mouse-move", 5, 1300)), "");
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.75);
    ASSERT_EQ(test::takeErrorMessage(at("mouse-release", 5, 1300)), "");
    EXPECT_EQ(platform.cursorChanges, 0);
    EXPECT_TRUE(platform.warps.empty());
    EXPECT_FALSE(bar->getDragInfo().isDragging);
}

TEST_F(ScrollerBarInWindow, AnEnlargedThumbHidesTheCursorAndShowsItOnTheThumbAtTheRelease)
{
    // 2 % of the content: the thumb is 40 pixels, larger than the part it stands for.
    showPart(0.45, 0.02);
    // 40 / 400 = 0.1 against a ratio of 0.02; this inequality is what sets the case apart from the
    // plain thumb above.
    ASSERT_GT(bar->getThumbSize(), bar->getRatio());
    double start = 0.0, end = 0.0;
    bar->getZone(CScrollerBar::BodyPart, start, end);
    const double press = (start + end) * 0.5;
    ASSERT_EQ(test::takeErrorMessage(at("mouse-press", 5, press)), "");
    ASSERT_EQ(test::takeErrorMessage(at("mouse-move", 5, press + 10)), "");
    EXPECT_TRUE(platform.cursorHidden);
    // The enlarged thumb still moves the content at full scale: 10 / 400 = 0.025.
    EXPECT_NEAR(bar->getOffset(), 0.45 + 10.0 / 400.0, 1e-12);
    EXPECT_TRUE(platform.warps.empty()) << "still on the bar";

    // Leaving the bar along its axis puts the hidden cursor back where the drag began.
    ASSERT_EQ(test::takeErrorMessage(at("mouse-move", 5, 420)), "");
    ASSERT_EQ(platform.warps.size(), 1u);
    EXPECT_EQ(platform.warps.back().y, 100.0 + bar->lastTotalRect[1] + press);

    // The release shows it in the middle of the thumb where it now is.
    ASSERT_EQ(test::takeErrorMessage(at("mouse-release", 5, press)), "");
    // The zone is read again because the drag has moved the thumb since the press; the release
    // event still carries the old position.
    bar->getZone(CScrollerBar::BodyPart, start, end);
    ASSERT_EQ(platform.warps.size(), 2u);
    EXPECT_NEAR(platform.warps.back().y, 100.0 + bar->lastTotalRect[1] + (start + end) * 0.5, 1e-9);
    EXPECT_NEAR(platform.warps.back().x, 100.0 + bar->lastTotalRect[0] + bar->lastTotalRect[2] * 0.5, 1e-9);
    EXPECT_FALSE(platform.cursorHidden);
    // Back at zero, the count shows that the hide was matched by a show.
    EXPECT_EQ(windowData->hidInfo.cursorHideCount, 0);
}

} // namespace
} // namespace zel
