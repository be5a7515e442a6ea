#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "UI/CSectorMap.h"
#include "WindowTestKit.h"
#include "support/CAppStoresScope.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

// Where windows go on the fake screen, whose work area is (0, 40) 1920 x 1040.
class WindowPlacementTest : public test::WindowTest {
protected:
    // A 400 x 300 window at (100, y) with a menu at (10, 10) and one at (10, 250).
    CWindowRenderer* openMain(int32_t y)
    {
        return open(windowNode("main", 400, 300, {{"window-x", "100"}, {"window-y", std::to_string(y)}},
                               {box("top", 10, 10, 80, 20), box("low", 10, 250, 80, 20)}));
    }

    // A 100 x 80 popup list of the opener, asked for at (120, y).
    CWindowRenderer* openList(const char* opener, int32_t y)
    {
        return open(windowNode("list", 100, 80,
                               {{"is-popup-window", "true"}, {"opener", opener}, {"window-x", "120"},
                                {"window-y", std::to_string(y)}},
                               {}, windowObject({}, {{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}, {}}})));
    }
};

TEST_F(WindowPlacementTest, ACursorWindowOpensFiveRightAndThreeBelowThePointer)
{
    windowData->hidInfo.x = 300;
    windowData->hidInfo.y = 400;
    CWindowRenderer* w = open(windowNode("tip", 100, 40, {{"window-alignment", "cursor"}}));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{305, 403, 100, 40}));
}

TEST_F(WindowPlacementTest, APopupNearTheBottomFlipsAboveItsOpenerOnlyWithRoomAtTheTop)
{
    const struct {
        const char* what;
        int32_t mainY;
        const char* opener;
        int32_t askedY;
        int32_t wantY;
    } cases[] = {
        {"within 50 points of the bottom, room above: flipped onto the opener's top", 700, "ui.main.top", 960, 700 + 10 - 80},
        {"within 50 points of the bottom, no 50 points above: stays", 100, "ui.main.top", 960, 960},
        {"49 points short of the limit: stays", 700, "ui.main.top", 1030 - 80, 1030 - 80},
        {"an opener in the lower half of its window: flipped", 100, "ui.main.low", 380, 100 + 250 - 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(openMain(c.mainY), nullptr);
        CWindowRenderer* list = openList(c.opener, c.askedY);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(fakeOf(list)->frame.y, c.wantY);
        viewAt("list")->destroy();
        viewAt("main")->destroy();
    }
}

TEST_F(WindowPlacementTest, ARestoredPositionIsKeptInsideTheWorkArea)
{
    test::CAppStoresScope stores;
    saveAppDataString(CAppGlobals::getAppDataLocal(), CString("winpos-prefs"), CString("1900 1000"), 0);
    CWindowRenderer* w = open(windowNode("prefs", 200, 100,
                                         {{"is-window-position-stored", "true"},
                                          {"is-window-position-storing-enabled", "true"},
                                          {"window-position-id", "prefs"}}));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{1720, 980, 200, 100}));

    // Without an id of its own, storing windows cannot be shown.
    CObject* made = nullptr;
    const std::vector<std::string> lines = test::takeErrorLines(
        build(ui, windowNode("nameless", 200, 100, {{"is-window-position-stored", "true"}, {"is-window-position-storing-enabled", "true"}}),
              made));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Window position ID is empty.");
}

TEST_F(WindowPlacementTest, MovingTheOwnerByAFractionOfAPointClosesItsPopup)
{
    CWindowRenderer* main = openMain(100);
    CWindowRenderer* list = openList("ui.main.top", 200);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(test::takeErrorLines(list->runEvent(CString("popup-position-timer"))), Log{});
    EXPECT_EQ(list->isClosing, 0) << "the owner has not moved";
    fakeOf(main)->pinScreenRect(CScreenRect{100.25, 100, 400, 300});
    ASSERT_EQ(test::takeErrorLines(list->runEvent(CString("popup-position-timer"))), Log{});
    EXPECT_EQ(list->isClosing, 1);
    EXPECT_EQ(windowData->getPopupWindow(), nullptr);
    pump();
    EXPECT_EQ(viewAt("list"), nullptr);
}

// After the owner's size changed, its moves place the new size for a second of UI time and leave
// the popup open: the window manager's and the host's, seen apart or with the new size. A move
// later, or one without a new size, is the user's and closes the popup.
TEST_F(WindowPlacementTest, MovesOfAResizedOwnerKeepItsPopupOnlyWhileTheNewSizeIsPlaced)
{
    struct Seen {
        double time;
        CScreenRect owner;
    };
    const CScreenRect grown{100, 100, 600, 450};
    const struct {
        const char* what;
        std::vector<Seen> polls;
        bool closes;
    } cases[] = {
        {"grown, then moved twice", {{0.1, grown}, {0.2, {60, 100, 600, 450}}, {0.3, {40, 90, 600, 450}}}, false},
        {"grown and moved at once, then moved", {{0.1, {60, 100, 600, 450}}, {0.5, {40, 90, 600, 450}}}, false},
        {"moved while growing, a second late", {{0.1, {60, 100, 600, 450}}, {1.2, {40, 90, 600, 450}}}, true},
        {"grown, moved a second later", {{0.1, grown}, {1.15, {60, 100, 600, 450}}}, true},
        {"moved, the same size", {{0.1, {60, 100, 400, 300}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CWindowRenderer* main = openMain(100);
        fakeOf(main)->pinScreenRect(CScreenRect{100, 100, 400, 300});
        CWindowRenderer* list = openList("ui.main.top", 200);
        ASSERT_NE(list, nullptr);
        windowData->setUITime(50.0);
        ASSERT_EQ(test::takeErrorLines(list->runEvent(CString("popup-position-timer"))), Log{});
        for (const Seen& poll : c.polls) {
            windowData->setUITime(50.0 + poll.time);
            fakeOf(main)->pinScreenRect(poll.owner);
            ASSERT_EQ(test::takeErrorLines(list->runEvent(CString("popup-position-timer"))), Log{});
        }
        EXPECT_EQ(list->isClosing, c.closes ? 1 : 0);
        pump();
        if (CView* v = viewAt("list"))
            v->destroy();
        viewAt("main")->destroy();
        pump();
    }
}

// A window is at most 32767 pixels a side, as its surface is: a root view larger than that, by
// one pixel or by far, is refused with an error before any tile or window is made for it; at the
// limit it opens.
TEST_F(WindowPlacementTest, ARootViewLargerThanAWindowCanBeIsRefused)
{
    const struct {
        int32_t width;
        int32_t height;
        const char* error;
    } cases[] = {
        {32768, 100, "Window size 32768 x 100 exceeds the largest window side of 32767 pixels."},
        {100, 32768, "Window size 100 x 32768 exceeds the largest window side of 32767 pixels."},
        // The largest width the attribute takes.
        {999999, 600, "Window size 999999 x 600 exceeds the largest window side of 32767 pixels."},
    };
    for (const auto& c : cases) {
        const int32_t windowsBefore = platform.getWindowCount();
        CObject* made = nullptr;
        const std::vector<std::string> lines = test::takeErrorLines(build(ui, windowNode("huge", c.width, c.height), made));
        ASSERT_FALSE(lines.empty()) << c.error;
        EXPECT_EQ(lines[0], c.error);
        EXPECT_EQ(platform.getWindowCount(), windowsBefore);
        if (CView* view = viewAt("huge")) {
            if (view->sectorMap != nullptr) {
                EXPECT_EQ(int64_t(view->sectorMap->columns) * view->sectorMap->rows, 0) << c.error;
            }
            view->destroy();
            pump();
        }
    }
    CWindowRenderer* w = open(windowNode("edge", 32767, 100));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(fakeOf(w)->frame.width, 32767);

    // A shown window whose root grows past the limit: the layout of the next paint reports the
    // same error, and the tiles stay those of the window as it was.
    CView* edge = viewAt("edge");
    const int32_t columns = edge->sectorMap->columns;
    ASSERT_EQ(test::takeErrorLines(edge->setAttr(CString("width"), CString("999999"), true)), Log{});
    CAttrMap params;
    const std::vector<std::string> lines = test::takeErrorLines(w->runEvent(CString("paint"), &params));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Window size 999999 x 100 exceeds the largest window side of 32767 pixels.");
    EXPECT_EQ(edge->sectorMap->columns, columns);
    EXPECT_EQ(fakeOf(w)->frame.width, 32767);
}

} // namespace
} // namespace zel
