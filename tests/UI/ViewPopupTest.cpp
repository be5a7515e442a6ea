/*
 * Checks how a view opens, places and closes popups, passes popup results on and measures the
 * cursor against its own box. Each test opens windows through the kit, sends events such as
 * popup-toggle to a view, then reads back attributes, log lines or console lines. A popup made by
 * a toggle is found by path under the view that was toggled. Events hand back a CError, which
 * takeErrorLines turns into lines, so an empty log means success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/CViewArea.h"
#include "WindowTestKit.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

// Views toggling popups, recording them and passing results on. Popup views are made by the
// window opener from the tag "test:recording-view" (a template without a body).
class ViewPopupTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ui->templates.findOrInsert(CString("test:recording-view"))->value = nullptr;
    }

    CError* toggle(CView* view, std::vector<std::pair<const char*, const char*>> params)
    {
        CAttrMap p;
        p.setText(CString("popup-tag"), CString("test:recording-view"));
        for (const auto& [name, value] : params)
            p.setText(CString(name), CString(value));
        return view->runEvent(CString("popup-toggle"), &p);
    }

    static std::string text(CObject* o, const char* name) { return test::utf8(o->getAttrString(name)); }
};

TEST_F(ViewPopupTest, APopupBelowAViewGetsItsScreenPositionWidthAndACountedName)
{
    // The window at (50, 300), at pixel ratio 2: "v" at (20, 50) 100 x 20 design units is 200 x 40
    // pixels at (40, 100).
    CWindowRenderer* w = open(windowNode("main", 300, 200, {{"window-x", "50"}, {"window-y", "300"}},
                                         {box("v", 20, 50, 100, 20), box("u", 150, 50, 100, 20)}));
    ASSERT_NE(w, nullptr);
    // The scale changes after the window has opened, so update-pixel-size is sent to make the
    // window take ratio 2 before a popup is placed.
    fakeOf(w)->backingScale = 2.0;
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("update-pixel-size"))), Log{});
    ASSERT_EQ(w->getPixelRatio(), 2.0);
    CView* v = viewAt("main.v");
    ASSERT_EQ(v->area->getTotalRect()[1], 100.0);
    ASSERT_EQ(v->area->getTotalRect()[3], 40.0);
    ASSERT_EQ(w->getAttrDouble("actual-y"), 300.0);

    ASSERT_EQ(test::takeErrorLines(toggle(v, {{"is-same-width", "true"}, {"width-modif", "10"}, {"is-local-popup", "true"},
                                              {"tag", "dropped"}, {"keep", "me"}})),
              Log{});
    CView* first = viewAt("main.v.popup-1");
    ASSERT_NE(first, nullptr);
    // The width is in design units: 200 pixels at ratio 2 give 100, plus the width-modif of 10.
    EXPECT_EQ(first->getAttrDouble("popup-width"), 110.0);
    // The popup starts at the view's lower edge: 300 + (100 + 40) / 2 = 370.
    EXPECT_EQ(first->getAttrDouble("window-y"), 370.0);
    EXPECT_EQ(first->getAttrDouble("window-x"), 40 * 0.5 + 50.0);
    EXPECT_EQ(text(first, "opener"), "ui.main.v");
    EXPECT_EQ(text(first, "window-tag"), "test:recording-view");
    EXPECT_EQ(text(first, "keep"), "me");
    // "tag" and "is-same-width" are held back from the popup, whereas "keep" went through
    // unchanged.
    EXPECT_EQ(text(first, "tag"), "");
    EXPECT_EQ(text(first, "is-same-width"), "");
    EXPECT_EQ(v->isLocalPopupOpen, 1);

    ASSERT_EQ(test::takeErrorLines(toggle(viewAt("main.u"), {{"is-manual-coords", "true"}, {"shift-y", "10"}})), Log{});
    CView* second = viewAt("main.u.popup-2");
    ASSERT_NE(second, nullptr) << "the counter runs across the editor's views";
    EXPECT_EQ(text(second, "popup-width"), "compact");
    // With manual coordinates the view's own y of 50 plays no part: the shift of 10 becomes 20
    // pixels, is halved again and lands 10 units below the window's 300.
    EXPECT_EQ(second->getAttrDouble("window-y"), 10 * 2 * 0.5 + 300.0);
    EXPECT_EQ(second->getAttrInt("is-manual-coords"), 1);
}

TEST_F(ViewPopupTest, TwoTogglesWithOneTagCloseThePopupTheFirstOpened)
{
    CWindowRenderer* main = open(windowNode("main", 300, 200, {}, {box("a", 0, 0, 50, 20), box("b", 60, 0, 50, 20)}));
    ASSERT_NE(main, nullptr);
    // The popup the first toggle opened below its view, as the opener records a global popup.
    CWindowRenderer* popup = open(windowNode("list", 100, 80, {{"is-popup-window", "true"}, {"opener", "ui.main.a"}, {"window-tag", "test:recording-view"}}, {},
                                             windowObject({}, {{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}, {}}})),
                                  viewAt("main.a"));
    ASSERT_NE(popup, nullptr);
    // The opening is reported by hand with popup-created, which files the popup in main's
    // popupWindows under its tag. The record sits on "main" rather than on "a", so a toggle from
    // "b" can find it.
    CAttrMap created;
    created.setText(CString("window"), popup->getFullName());
    created.setText(CString("window-tag"), CString("test:recording-view"));
    ASSERT_EQ(test::takeErrorLines(viewAt("main.a")->runEvent(CString("popup-created"), &created)), Log{});
    ASSERT_NE(viewAt("main")->popupWindows.find(CString("test:recording-view")), nullptr);
    takeLog();

    ASSERT_EQ(test::takeErrorLines(toggle(viewAt("main.b"), {})), Log{});
    EXPECT_EQ(takeLog(), (Log{"pre-close-window main.a.list queue-id=1", "popup-closed main.a"}));
    // Closing is only marked at this point. The window object lives until pump() runs, so popup
    // must not be used after that call.
    EXPECT_EQ(popup->isClosing, 1);
    EXPECT_EQ(windowData->popupCounter, 0) << "nothing new is opened";
    pump();
    EXPECT_EQ(viewAt("main.a.list"), nullptr);
    EXPECT_EQ(viewAt("main")->popupWindows.find(CString("test:recording-view")), nullptr)
        << "the record went with the window";
}

TEST_F(ViewPopupTest, AResultGoingRoundInACircleStopsWithOneLine)
{
    ASSERT_NE(open(windowNode("main", 300, 200, {},
                              {box("a", 0, 0, 50, 20, {{"popup-result-target", "ui.main.b"}}),
                               box("b", 60, 0, 50, 20, {{"popup-result-target", "ui.main.a"}})})),
              nullptr);
    CAttrMap result;
    result.setInt(CString("index"), 3);
    ASSERT_EQ(test::takeErrorLines(viewAt("main.a")->runEvent(CString("popup-result"), &result)), Log{});
    int loops = 0;
    // Only the prefix is compared, so the test does not depend on which of the two views cuts the
    // circle.
    for (const std::string& line : console.lines())
        loops += line.rfind("Infinite loop caused by popup-result-target // ui.main.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(loops, 1);

    // A result sent back to its own source stops at once.
    console.clear();
    // The result now names "b" as its source and is sent to "b", so the check already fires on the
    // first view.
    result.setText(CString("source"), CString("ui.main.b"));
    ASSERT_EQ(test::takeErrorLines(viewAt("main.b")->runEvent(CString("popup-result"), &result)), Log{});
    EXPECT_EQ(console.lines(), Log{"Infinite loop caused by popup-result-target // ui.main.b"});
}

TEST_F(ViewPopupTest, TheCursorPositionRelativeToAViewHasAToleranceOfOneHundredthOfAPixel)
{
    CWindowRenderer* w = open(windowNode("main", 300, 200, {{"window-x", "100"}, {"window-y", "100"}},
                                         {box("v", 20, 30, 50, 20)}));
    ASSERT_NE(w, nullptr);
    CView* v = viewAt("main.v");
    double p[2];
    // The view's left edge lies at 100 + 20 = 120, so this x is 0.005 outside and still accepted.
    // The y is 10 below the top edge at 130, well within the height of 20.
    windowData->hidInfo.x = 120 - 0.005;
    windowData->hidInfo.y = 140;
    EXPECT_TRUE(v->getCursorPos(p, false, true));
    // The offset is not clamped to the view, so it comes back slightly negative.
    EXPECT_NEAR(p[0], -0.005, 1e-9);
    windowData->hidInfo.x = 120 - 0.02;
    EXPECT_FALSE(v->getCursorPos(p, false, true));
    EXPECT_FALSE(v->showError(nullptr, CString("t"), false)) << "no error, nothing shown";
}

} // namespace
} // namespace zel
