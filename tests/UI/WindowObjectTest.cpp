/*
 * Drives window renderers against a fake platform and checks what reaches the platform window:
 * whether one is made, where it lies, at which scale, and how often it comes to the front. A test
 * describes a window as a node tree, opens it, then changes attributes or the fake's state and
 * sends events by name. Failures come back as error lines, while the fake's recorded frame and
 * options show the successes. The root's attributes and the shared window data feed the renderer,
 * so a test sets them before the open or the event that reads them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "UI/CViewArea.h"
#include "WindowTestKit.h"
#include "support/CAppStoresScope.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;
using test::CFakeWindow;

class WindowObjectTest : public test::WindowTest {
protected:
    // Matches a part of a line, so a test can name the message without the text around it. An
    // empty list gives false, which makes a missing error fail the test.
    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // A renderer without a platform window yields a frame of -1 in every field. No expected value
    // in these tests is -1, so a missing window shows up as a failed comparison and not as a null
    // access.
    CWindowFrame frameOf(CWindowRenderer* w) { return fakeOf(w) != nullptr ? fakeOf(w)->frame : CWindowFrame{-1, -1, -1, -1}; }
};

TEST_F(WindowObjectTest, InitFailsWithoutARootViewASectorMapOrAnEventBridgeOnThisThread)
{
    // Below a plain object: no root view.
    CObject* made = nullptr;
    std::vector<std::string> lines = test::takeErrorLines(build(ui, windowObject(), made));
    EXPECT_TRUE(contains(lines, "Unable to find root view.")) << ::testing::PrintToString(lines);

    // Below a view that is not a root view: no sector map.
    ASSERT_NE(open(windowNode("w", 100, 100, {}, {box("inner", 0, 0, 10, 10)})), nullptr);
    lines = test::takeErrorLines(build(viewAt("w.inner"), windowObject(), made));
    EXPECT_TRUE(contains(lines, "Unable to find sector map.")) << ::testing::PrintToString(lines);

    // The bridge's thread is another one.
    ui->ownerThread = CObjectContext::currentThread() + 1;
    // The owner thread is shifted by one so that it cannot equal the current thread. It is put
    // back straight after the build, or the next step would still meet the bridge error and not
    // the missing shared data.
    lines = test::takeErrorLines(build(ui, windowNode("other", 100, 100), made));
    ui->ownerThread = CObjectContext::currentThread();
    EXPECT_TRUE(contains(lines, "Unable to locate a suitable event bridge.")) << ::testing::PrintToString(lines);

    // No shared data: the look-up's error, not a null to go on with.
    windowData->destroy();
    // The fixture's pointer is cleared together with the object, since it would otherwise dangle.
    windowData = nullptr;
    lines = test::takeErrorLines(build(ui, windowNode("third", 100, 100), made));
    EXPECT_TRUE(contains(lines, "Unable to find object 'ui.window-shared-data'")) << ::testing::PrintToString(lines);
}

TEST_F(WindowObjectTest, ContentReadyShowsTheWindowOnceAndASecondOneOnlyPlacesIt)
{
    CWindowRenderer* w = open(windowNode("w", 300, 200, {{"window-x", "100"}, {"window-y", "120"}}));
    ASSERT_NE(w, nullptr);
    // One create call proves that opening alone already put the window on the screen; the event
    // sent by hand further down is therefore the second showing.
    ASSERT_EQ(platform.createCalls, 1);
    CFakeWindow* fake = platform.last();
    EXPECT_TRUE(fake->visible);
    EXPECT_EQ(fake->options.kind, CWindowOptions::Kind::helper);
    EXPECT_EQ(fake->frame, (CWindowFrame{100, 120, 300, 200}));
    EXPECT_EQ(w->isShown, 1);
    EXPECT_EQ(fake->orderFronts, 1);
    EXPECT_TRUE(contains(console.lines(), "Open window on: ")) << "the window's opening is logged";

    // The second event must reuse the platform window: the create count stays at 1 while the front
    // count goes from 1 to 2.
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("content-ready"))), Log{});
    EXPECT_EQ(platform.createCalls, 1);
    EXPECT_EQ(platform.getWindowCount(), 1);
    EXPECT_EQ(fake->orderFronts, 2) << "still brought to the front";

    // Without a window system nothing is put on the screen, and nothing fails.
    windowData->windowSystem = nullptr;
    CWindowRenderer* off = open(windowNode("off", 300, 200));
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->getPlatformWindow(), nullptr);
}

TEST_F(WindowObjectTest, TheMainWindowGoesIntoTheHostsWindowAtTheOrigin)
{
    // The handle is set on the root before the window opens, because it decides how the platform
    // window is made. The test only compares it as a number with the parent in the options and
    // never follows it as a pointer.
    ASSERT_EQ(root->setAttrPtr(CString("ParentWindow"), reinterpret_cast<void*>(uintptr_t(0x4a0001)), false), nullptr);
    CWindowRenderer* w = open(windowNode("main", 400, 250, {{"window-x", "300"}, {"window-y", "200"}},
                                         {}, windowObject({{"is-main-window", "true"}})));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windowData->getMainWindow(), w);
    CFakeWindow* fake = fakeOf(w);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->options.kind, CWindowOptions::Kind::child);
    EXPECT_EQ(fake->options.parentWindow, uintptr_t(0x4a0001));
    // The node asks for (300, 200), but a child window is placed relative to its host, so the
    // asked position is dropped and only the size is kept.
    EXPECT_EQ(fake->frame, (CWindowFrame{0, 0, 400, 250}));
    EXPECT_EQ(w->isEmbedded, 1);
    EXPECT_EQ(fake->orderFronts, 0);
    // "close-app" in the host does nothing.
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("close-app"))), Log{});
    EXPECT_EQ(w->isClosing, 0);
}

TEST_F(WindowObjectTest, ConstrainingKeepsAWindowOnItsScreen)
{
    // The screen's work area is (0, 40) 1920 x 1040; 80 % of its width is 1536.
    const struct {
        const char* what;
        // The window is 100 high in every case. At width 300 and x 1820, 200 points lie beyond the
        // right edge, exactly two thirds, and it stays; at 1821 it is 201 points and the window
        // moves to 1920 - 300 = 1620. Downwards, 66 of 100 points below 1080 are accepted and 67
        // are not. The top edge has no such tolerance: one point above 40 is enough.
        int32_t width, x, y;
        // Width 1556 is over the limit of 1536, so that window stays although only 389 points of
        // it show. Width 1516 is under the limit and goes to x 404.
        int32_t wantX, wantY;
    } cases[] = {
        {"81 % wide, three quarters beyond the right edge: too wide to move", 1556, 1920 - 389, 100, 1920 - 389, 100},
        {"79 % wide, three quarters beyond: moved fully inside", 1516, 1920 - 379, 100, 1920 - 1516, 100},
        {"79 % wide, half beyond: stays", 1516, 1920 - 758, 100, 1920 - 758, 100},
        {"two thirds beyond the right edge: stays", 300, 1920 - 100, 100, 1920 - 100, 100},
        {"one point more: moved inside", 300, 1920 - 99, 100, 1920 - 300, 100},
        {"two thirds beyond the left edge and one more: moved inside", 300, -201, 100, 0, 100},
        {"one point above the work area: moved down", 300, 500, 39, 500, 40},
        {"two thirds below and one more: moved up", 300, 500, 1080 - 100 + 67, 500, 1080 - 100},
        {"two thirds below: stays", 300, 500, 1080 - 100 + 66, 500, 1080 - 100 + 66},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The windows of earlier cases stay open, so each case needs a name of its own.
        CWindowRenderer* w = open(windowNode("w" + std::to_string(i++), c.width, 100,
                                             {{"window-x", std::to_string(c.x)}, {"window-y", std::to_string(c.y)}}));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(frameOf(w).x, c.wantX);
        EXPECT_EQ(frameOf(w).y, c.wantY);
        // The view's own x attribute has to follow the corrected position too, or it would
        // disagree with the screen.
        EXPECT_EQ(w->getAttrInt("x"), c.wantX);
    }
}

TEST_F(WindowObjectTest, PositionsAreRoundedHalfAwayFromZero)
{
    CWindowRenderer* w = open(windowNode("w", 100, 100, {{"window-x", "300"}, {"window-y", "300"}}));
    ASSERT_NE(w, nullptr);
    // The negative case tells the rounding rules apart: adding a half and taking the floor would
    // turn -10.5 into -10, while rounding away from zero gives -11.
    const struct {
        double x, y;
        double wantX, wantY;
    } cases[] = {{10.5, 300.5, 11, 301}, {-10.5, 299.5, -11, 300}, {10.4, 300.49, 10, 300}};
    for (const auto& c : cases) {
        // Here x goes in with a false last argument and y with a true one; both coordinates are
        // checked after the y call, so that call has to bring the pending x along.
        ASSERT_EQ(w->setAttrDouble(CString("x"), c.x, false), nullptr);
        ASSERT_EQ(test::takeErrorLines(w->setAttrDouble(CString("y"), c.y, true)), Log{});
        EXPECT_EQ(w->requestedPos[0], c.wantX) << c.x;
        EXPECT_EQ(w->requestedPos[1], c.wantY) << c.y;
        EXPECT_EQ(frameOf(w).x, int32_t(c.wantX)) << "applied at once before the first paint";
    }
}

TEST_F(WindowObjectTest, TheScaleComesFromVisualScaleElseTheSettingAndTheBackingScale)
{
    // The scope is opened before the setting is saved, so that the save and the window's later
    // read both happen inside it.
    test::CAppStoresScope stores;
    saveAppDataString(CAppGlobals::getAppDataLocal(), CString("ui-scale"), CString("1.5"), 0);
    ASSERT_EQ(root->setAttrDouble(CString("VisualScale"), 0.0, false), nullptr);
    CWindowRenderer* w = open(windowNode("w", 100, 100));
    ASSERT_NE(w, nullptr);
    // The record is fetched once and read again after every update, so the scale must be changed
    // in place and not in a new record.
    const CViewAreaScale* rec = w->rootView->area->getScaleRecord();
    EXPECT_EQ(rec->scale, 1.5) << "VisualScale 0: the UI scale setting";
    EXPECT_EQ(rec->pixelRatio, 1.0);

    // The scale is the visual scale times the pixel ratio: 2.0 with a backing scale of 2.0 gives
    // 4.0. A backing scale of 0 or 0.01 counts as 1. Visual scales of 1e300, -2 and 0.25 give 1.0,
    // not the saved 1.5, which is used for a VisualScale of 0.
    const struct {
        double visual;
        double backing;
        double wantRatio;
        double wantScale;
    } cases[] = {{2.0, 2.0, 2.0, 4.0}, {2.0, 0.0, 1.0, 2.0}, {1.25, 0.01, 1.0, 1.25}, {1e300, 1.0, 1.0, 1.0},
                 {-2.0, 1.0, 1.0, 1.0}, {0.25, 1.0, 1.0, 1.0}};
    for (const auto& c : cases) {
        ASSERT_EQ(root->setAttrDouble(CString("VisualScale"), c.visual, false), nullptr);
        fakeOf(w)->backingScale = c.backing;
        ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("update-pixel-size"))), Log{});
        EXPECT_EQ(rec->pixelRatio, c.wantRatio) << c.visual << " " << c.backing;
        EXPECT_EQ(rec->scale, c.wantScale) << c.visual << " " << c.backing;
    }
    // The frame follows the root area at the new scale, in points.
    ASSERT_EQ(root->setAttrDouble(CString("VisualScale"), 2.0, false), nullptr);
    fakeOf(w)->backingScale = 1.0;
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("update-pixel-size"))), Log{});
    // The root is 100 wide, so a visual scale of 2 at a backing scale of 1 makes 200 points.
    EXPECT_EQ(frameOf(w).width, 200);
}

TEST_F(WindowObjectTest, UpdateWindowScaleTakesModeOneOrTwoOnly)
{
    CWindowRenderer* w = open(windowNode("w", 100, 100));
    ASSERT_NE(w, nullptr);
    // The values just outside the accepted range, one on each side.
    for (int mode : {3, 0}) {
        CAttrMap params;
        params.setInt(CString("mode"), mode);
        const std::vector<std::string> lines = test::takeErrorLines(w->runEvent(CString("update-window-scale"), &params));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Invalid mode.");
    }
    CAttrMap none;
    // Leaving the mode out is an error as well; its text is not pinned down here.
    EXPECT_FALSE(test::takeErrorLines(w->runEvent(CString("update-window-scale"), &none)).empty());
    CAttrMap two;
    two.setInt(CString("mode"), 2);
    EXPECT_EQ(test::takeErrorLines(w->runEvent(CString("update-window-scale"), &two)), Log{});
}

TEST_F(WindowObjectTest, AnInnerWindowStoresItsOffsetFromItsOwnerDividedByTheOwnersVisualScale)
{
    test::CAppStoresScope stores;
    ASSERT_EQ(root->setAttrDouble(CString("VisualScale"), 2.0, false), nullptr);
    CWindowRenderer* owner = open(windowNode("main", 300, 200,
                                             {{"window-x", "100"}, {"window-y", "100"}, {"window-position-id", "main"}}));
    ASSERT_NE(owner, nullptr);
    CWindowRenderer* inner = open(windowNode("settings", 100, 80,
                                             {{"window-x", "160"}, {"window-y", "140"},
                                              {"is-window-position-stored", "true"}, {"window-position-id", "settings"}}),
                                  viewAt("main"));
    ASSERT_NE(inner, nullptr);
    // The user drags the window 20 points right and 40 down.
    fakeOf(inner)->pinScreenRect(CScreenRect{180, 180, 200, 160});
    // The pinned rectangle is 100 x 80 at scale 2. Its corner is (80, 80) from the owner's corner
    // at (100, 100), and divided by the owner's scale of 2 this is stored as "40 40".
    CAttrMap move;
    move.setDouble(CString("x"), 200);
    move.setDouble(CString("y"), 200);
    ASSERT_EQ(test::takeErrorLines(inner->runEvent(CString("mouse-move"), &move)), Log{});
    viewAt("main.settings")->destroy();
    // The key joins the owner's position id and the window's own, and the value is read after the
    // view is gone.
    EXPECT_EQ(test::utf8(loadAppDataString(CAppGlobals::getAppDataLocal(), CString("winpos-main-settings"), CString())),
              "40 40");
}

TEST_F(WindowObjectTest, TheWindowsFrameRateIsHeldToOneToTwoHundredForty)
{
    const struct {
        const char* fps;
        // The interval is 1000 divided by the held rate, in whole milliseconds: 1000 is held to
        // 240 and gives 4, while 0 and -5 are held to 1 and give 1000. Text that is no number ends
        // at 25 ms, the same as a rate of 40.
        int32_t ms;
    } cases[] = {{"0", 1000}, {"-5", 1000}, {"40", 25}, {"1000", 4}, {"fast", 25}};
    int i = 0;
    for (const auto& c : cases) {
        // The rate belongs to the window object below the view, so it is passed there and not
        // among the view's attributes.
        CWindowRenderer* w = open(windowNode("w" + std::to_string(i++), 100, 100, {}, {}, windowObject({{"fps", c.fps}})));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->renderTimer, nullptr);
        EXPECT_EQ(w->renderTimer->getIntervalMs(), c.ms) << c.fps;
    }
}

} // namespace
} // namespace zel
