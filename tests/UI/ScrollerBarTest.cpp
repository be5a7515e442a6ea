/*
 * Tests a scroller bar against the view it scrolls, without a real window: following the view,
 * page clicks with repeat, thumb drags, double clicks and the wheel. makeBar() builds and lays out
 * the tree, showPart() sets the visible part on the view and lets it tell the bar, and send()
 * records the pointer and runs an event. Changes made through the bar must show up in the view's
 * "offset-y" and "ratio-y", so many checks read both sides. Time passes only where a test sets the
 * UI clock, and the repeat timer's event is run by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CViewArea.h"
#include "UI/CViewStateData.h"
#include "UI/Controls/CScrollerBar.h"
#include "TextTestKit.h"
#include "ScrollerTestKit.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using test::barNode;
using test::frameNode;

// A scrollable view "content" and beside it the frame "frame" (states "shown") whose bar
// "bar" scrolls it, vertical, 400 units long, with the document's scroll settings; the
// pointer arrives as scripted events and the UI clock is set by hand.
class ScrollerBar : public test::TextTestOn<test::ViewTreeTest> {
protected:
    void SetUp() override
    {
        test::TextTestOn<test::ViewTreeTest>::SetUp();
    }

    // Builds the tree and returns its bar, or null if the tree or the bar is missing, which each
    // caller asserts. The attributes in "more" are added after the defaults of barNode().
    CScrollerBar* makeBar(Attrs more = {})
    {
        CView* main = makeRoot({{"ui:view",
                                 "content",
                                 {{"is-scrollable", "true"}, {"placement", "top"}, {"width", "200"}, {"height", "300"}},
                                 {}},
                                frameNode(barNode(std::move(more)))},
                               {{"width", "300"}, {"height", "400"}});
        if (main == nullptr)
            return nullptr;
        mainView = main;
        // The layout has to be solved before the tests use lastTotalRect, from which send() works
        // out pointer positions.
        EXPECT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        content = dynamic_cast<CView*>(root->findObject(CString("main.content")));
        frame = dynamic_cast<CView*>(root->findObject(CString("main.frame")));
        return dynamic_cast<CScrollerBar*>(root->findObject(CString("main.frame.bar")));
    }

    // The scrolled view shows the part (offset, ratio) and tells its bar.
    void showPart(double offset, double ratio)
    {
        // Part (0.3, 0.5) means that the view shows 0.3 .. 0.8 of its content. Both values are set
        // before updateScroller() so that the bar receives them as a pair.
        ASSERT_EQ(content->setAttrDouble(CString("ratio-y"), ratio, true), nullptr);
        ASSERT_EQ(content->setAttrDouble(CString("offset-y"), offset, true), nullptr);
        ASSERT_EQ(test::takeErrorMessage(content->updateScroller()), "");
    }

    // The event, after the pointer moved to its "x" and "y" (view coordinates, scale 1) in the
    // editor's input record, as the window does before it routes an event.
    CError* send(CObject* to, const char* event, Attrs values)
    {
        CAttrMap params;
        // For a target that is not a view the cast gives null: the event still gets its
        // parameters, but the pointer record stays as it was. The same holds for events without
        // "x" and "y", such as the wheel.
        auto* view = dynamic_cast<CView*>(to);
        for (const auto& [name, value] : values) {
            params.setText(CString(name.c_str()), CString(value.c_str()));
            // The current and the last position get the same value, so the record itself holds no
            // movement between them.
            if (view != nullptr && name == "x")
                windowData->hidInfo.x = windowData->hidInfo.lastX = view->lastTotalRect[0] + std::stod(value);
            if (view != nullptr && name == "y")
                windowData->hidInfo.y = windowData->hidInfo.lastY = view->lastTotalRect[1] + std::stod(value);
        }
        return to->runEvent(CString(event), &params);
    }

    CView* mainView = nullptr;
    CView* content = nullptr;
    CView* frame = nullptr;
};

TEST_F(ScrollerBar, FollowsItsViewAndKeepsASmallPartGrabbable)
{
    CScrollerBar* bar = makeBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->lastTotalRect[3], 400.0);
    showPart(0.3, 0.5);
    EXPECT_EQ(bar->getOffset(), 0.3);
    EXPECT_EQ(bar->getRatio(), 0.5);
    // Half of 400 pixels is well above the 40 pixel minimum, so thumb and true range coincide.
    EXPECT_EQ(bar->getThumbOffset(), 0.3);
    EXPECT_EQ(bar->getThumbSize(), 0.5);

    // Zoomed in to 2 % of 400 pixels, 8: the thumb stays 40 long, centred on the true range.
    showPart(0.45, 0.1);
    // The centre of 0.45 .. 0.55 is 0.5, and half the new ratio is 0.01, hence the offset 0.49.
    ASSERT_EQ(bar->setRatio(0.02, CScrollerBar::Centre, true), nullptr);
    EXPECT_DOUBLE_EQ(bar->getRatio(), 0.02);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.49) << "around the centre";
    EXPECT_DOUBLE_EQ(content->getAttrDouble("ratio-y"), 0.02);
    EXPECT_DOUBLE_EQ(bar->getThumbSize(), 0.1);
    // 40 pixels are 0.1 of the bar; centred on 0.5 the thumb starts at 0.45, before the true
    // offset 0.49.
    EXPECT_NEAR(bar->getThumbOffset(), 0.45, 1e-12);
    double start = 0.0, end = 0.0;
    bar->getZone(CScrollerBar::BodyPart, start, end);
    EXPECT_NEAR(end - start, 40.0, 1e-9);

    // Offsets stay within the content.
    ASSERT_EQ(bar->setOffset(2.0, true, true), nullptr);
    // The upper limit is 1 - ratio = 1 - 0.02, and the view receives the limited value, not the
    // 2.0 asked for.
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.98);
    EXPECT_DOUBLE_EQ(content->getAttrDouble("offset-y"), 0.98);
    ASSERT_EQ(bar->setOffset(-1.0, true, true), nullptr);
    EXPECT_EQ(bar->getOffset(), 0.0);
}

TEST_F(ScrollerBar, AFixedBarShowsItsScrollerOnlyWithSomethingToScroll)
{
    CScrollerBar* bar = makeBar();
    ASSERT_NE(bar, nullptr);
    showPart(0.0, 0.5);
    EXPECT_TRUE(frame->isStateActive(CString("shown")));
    // The state data is dereferenced in the next check, so a null has to end the test here.
    ASSERT_NE(frame->getStateData(), nullptr);
    EXPECT_EQ(test::utf8(frame->getStateData()->currentVisual.colorState), "Shown") << "instantly in the first second";
    showPart(0.0, 1.0);
    EXPECT_FALSE(frame->isStateActive(CString("shown")));

    // The clock is moved past the first second, so the same change of state now starts a morph:
    // the current visual keeps its old value while the next one holds the target.
    windowData->setUITime(5.0);
    showPart(0.0, 0.5);
    EXPECT_TRUE(frame->isStateActive(CString("shown")));
    EXPECT_EQ(test::utf8(frame->getStateData()->currentVisual.colorState), "") << "animated later on";
    EXPECT_EQ(test::utf8(frame->getStateData()->nextVisual.colorState), "Shown");
}

TEST_F(ScrollerBar, APageClickJumpsThenRepeatsAndStopsUnderThePointer)
{
    CScrollerBar* bar = makeBar();
    ASSERT_NE(bar, nullptr);
    // The visible part is a tenth, so 0.9 screens are 0.09 of the content.
    showPart(0.0, 0.1);
    windowData->setUITime(10.0);
    // A click at 80 % of the bar, below the thumb (0 .. 40 pixels).
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-press", {{"x", "5"}, {"y", "320"}})), "");
    EXPECT_TRUE(bar->isRepeating());
    EXPECT_NEAR(bar->getOffset(), 0.09, 1e-12) << "0.9 screens at once";

    // Nothing during the hold time, then 0.9 screens every 1/8 s.
    windowData->setUITime(10.2);
    ASSERT_EQ(bar->runEvent(CString("scroll-timer")), nullptr);
    EXPECT_NEAR(bar->getOffset(), 0.09, 1e-12);
    // Holds the clock times at which the offset changed, not the offsets themselves.
    std::vector<double> offsets;
    for (double t = 10.21; t < 12.0; t += 0.01) {
        windowData->setUITime(t);
        const double before = bar->getOffset();
        ASSERT_EQ(bar->runEvent(CString("scroll-timer")), nullptr);
        if (bar->getOffset() != before)
            offsets.push_back(t);
    }
    // Guards the two elements read below.
    ASSERT_GE(offsets.size(), 2u);
    // 1/8 s is 0.125 s, which a clock in steps of 0.01 s first reaches at 0.13 s.
    EXPECT_NEAR(offsets[1] - offsets[0], 0.13, 0.011) << "8 per second, on a 10 ms clock";
    // Steps of 0.09 starting from 0.09 reach 0.72, where the visible part 0.72 .. 0.82 holds the
    // pointer's 0.8; one more step would pass it.
    EXPECT_LE(bar->getOffset(), 0.8);
    EXPECT_GE(bar->getOffset() + bar->getRatio(), 0.8) << "stopped with the pointer inside the visible part";
    EXPECT_NEAR(content->getAttrDouble("offset-y"), bar->getOffset(), 1e-12);

    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-release", {{"x", "5"}, {"y", "320"}})), "");
    EXPECT_FALSE(bar->isRepeating());
}

TEST_F(ScrollerBar, DraggingTheThumbMovesTheViewWithinItsEnds)
{
    CScrollerBar* bar = makeBar();
    ASSERT_NE(bar, nullptr);
    showPart(0.0, 0.25);
    // The thumb covers 0 .. 100 pixels; 40 pixels down is a tenth of the content.
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-press", {{"x", "5"}, {"y", "50"}})), "");
    // A press on the thumb starts a drag; only a press beside it pages and repeats.
    EXPECT_FALSE(bar->isRepeating());
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::BodyPart);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-move", {{"x", "5"}, {"y", "90"}})), "");
    // From 50 to 90 are 40 pixels, and 40 / 400 = 0.1.
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.1);
    EXPECT_DOUBLE_EQ(content->getAttrDouble("offset-y"), 0.1);
    // Far past the end: held at 1 - ratio, and moving back starts from there.
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-move", {{"x", "5"}, {"y", "1000"}})), "");
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.75);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-release", {{"x", "5"}, {"y", "1000"}})), "");
    EXPECT_EQ(bar->getDragPart(), CScrollerBar::NoPart);
}

TEST_F(ScrollerBar, TwoDoubleClicksShowAllThenRestoreTheView)
{
    CScrollerBar* bar = makeBar({{"is-snapshots-enabled", "true"}});
    ASSERT_NE(bar, nullptr);
    // The thumb covers pixels 80 .. 160 of the track here, scaled for its offset, so the double
    // click at 10 lies beside it; by the second double click the thumb fills the bar and the same
    // point lies on it.
    showPart(0.3, 0.2);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-press", {{"x", "5"}, {"y", "10"}, {"is-double-click", "true"}})),
              "");
    EXPECT_EQ(content->getAttrDouble("offset-y"), 0.0);
    EXPECT_EQ(content->getAttrDouble("ratio-y"), 1.0);
    EXPECT_EQ(bar->getRatio(), 1.0);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-press", {{"x", "5"}, {"y", "10"}, {"is-double-click", "true"}})),
              "");
    // The pair from before the first double click returns, both in the view and in the bar.
    EXPECT_DOUBLE_EQ(content->getAttrDouble("offset-y"), 0.3);
    EXPECT_DOUBLE_EQ(content->getAttrDouble("ratio-y"), 0.2);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.3);
}

TEST_F(ScrollerBar, TheWheelScrollsAFixedBarZoomsAResizeableOneAndSkipsACollapsedView)
{
    CScrollerBar* bar = makeBar();
    ASSERT_NE(bar, nullptr);
    showPart(0.5, 0.25);
    // The view is given 300 units and its content solved to 1200: an eighth per wheel unit.
    ASSERT_EQ(test::takeErrorMessage(mainView->area->updateTree()), "");
    // 300 / 0.25 = 1200: the content's size follows from the given height and the ratio.
    ASSERT_EQ(content->lastTotalRect[3], 1200.0);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-wheel", {{"delta", "1"}})), "");
    // A positive delta scrolls towards the start, so the offset falls from 0.5 to 0.375.
    EXPECT_NEAR(bar->getOffset(), 0.5 - 0.125, 1e-12);

    // A view without height: the offset stays as it was.
    ASSERT_EQ(content->setAttr(CString("height"), CString("0"), true), nullptr);
    ASSERT_EQ(test::takeErrorMessage(mainView->area->updateTree()), "");
    ASSERT_EQ(content->lastTotalRect[3], 0.0);
    const double before = bar->getOffset();
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-wheel", {{"delta", "1"}})), "");
    EXPECT_EQ(bar->getOffset(), before);
    // Dividing by a height of zero would give infinity or NaN, which must not end up in the view's
    // offset.
    EXPECT_TRUE(std::isfinite(content->getAttrDouble("offset-y")));

    // The second tree uses the same names, and makeBar() finds its objects by path, so the first
    // tree has to go before it is built. The old bar, content and frame pointers must not be used
    // until makeBar() has replaced them.
    mainView->destroy();
    bar = makeBar({{"is-resizeable", "true"}});
    ASSERT_NE(bar, nullptr);
    showPart(0.4, 0.2);
    ASSERT_EQ(test::takeErrorMessage(send(bar, "mouse-wheel", {{"delta", "1"}})), "");
    // The ratio grows from 0.2 to 0.3 around the centre 0.4 + 0.1 = 0.5, so the offset becomes 0.5
    // - 0.15 = 0.35.
    EXPECT_DOUBLE_EQ(bar->getRatio(), 0.3);
    EXPECT_DOUBLE_EQ(bar->getOffset(), 0.35) << "zoomed around the centre";
}

TEST_F(ScrollerBar, ATextViewPassesTheWheelToItsBar)
{
    CObject* made = nullptr;
    // The text view's tree names this object in its "window" attribute, so it has to exist before
    // makeRoot().
    ASSERT_EQ(root->addChild(made, "test:focus-window", "focuswin", false), nullptr);
    // A 100-pixel text view of eight 20-pixel lines with its own vertical scroller.
    metricsFont("twenty", 16.0 / 0.9998, 4.0, 7.0);
    CView* main = makeRoot({{"ui:textview",
                             "list",
                             {{"font-name", "shared::font.twenty"},
                              {"is-scrollable", "true"},
                              {"paragraph-spacing", "0"},
                              {"placement", "top"},
                              {"width", "200"},
                              {"height", "100"}},
                             {{"ui:view",
                               "scroller-v",
                               {{"placement", "scroller-v"}, {"scrolled-view", "main.list"}},
                               {barNode({{"placement", "full"}, {"height", ""}})}}}}},
                           {{"width", "300"}, {"height", "300"}, {"window", "focuswin"}});
    ASSERT_NE(main, nullptr);
    auto* list = dynamic_cast<CTextView*>(root->findObject(CString("main.list")));
    ASSERT_NE(list, nullptr);
    for (const char* item : {"1", "2", "3", "4", "5", "6", "7", "8"})
        list->getEditor()->addParagraph(CString(item));
    ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
    // The text is measured after the paragraphs are in and the layout is solved; the ratio checked
    // below depends on both.
    ASSERT_EQ(test::takeErrorMessage(list->updateTextSize()), "");
    auto* bar = dynamic_cast<CScrollerBar*>(list->findScrollerBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(bar->getRatio(), list->getAttrDouble("ratio-y"));
    // Eight lines need 160 pixels and the view has 100. Without something to scroll, the wheel
    // check below would prove nothing.
    ASSERT_LT(bar->getRatio(), 1.0);
    // The step is now a line relative to the visible height, in place of the 0.1 that barNode()
    // set.
    EXPECT_NEAR(bar->getAttrDouble("scroll-step-size"), 20.0 / list->lastClipRect[3], 1e-12) << "one line";

    // The event goes to the text view, not to the bar, and a negative delta scrolls towards the
    // end.
    ASSERT_EQ(test::takeErrorMessage(send(list, "mouse-wheel", {{"delta", "-1"}})), "");
    EXPECT_GT(list->getAttrDouble("offset-y"), 0.0);
    EXPECT_DOUBLE_EQ(list->getAttrDouble("offset-y"), bar->getOffset());
}

} // namespace
} // namespace zel
