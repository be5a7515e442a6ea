// The product's editor as a user meets it: embedded in the headless host's window under a
// reparenting window manager on the private Xvfb, driven through XTest.
#include <atomic>
#include <cmath>
#include <thread>

#include "CProductEditorRealUseKit.h"
#include "UI/CUIEventBridge.h"

namespace zel::test {

namespace {

// The pointer on the screen, as the server has it.
bool pointerAt(xcb_connection_t* c, int16_t& x, int16_t& y)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (r == nullptr)
        return false;
    x = r->root_x;
    y = r->root_y;
    std::free(r);
    return true;
}

size_t countKind(const std::vector<CHostApplication::CCall>& calls, Kind kind)
{
    size_t n = 0;
    for (const CHostApplication::CCall& c : calls)
        n += c.kind == kind;
    return n;
}

} // namespace

// The window manager frames the host's window, and the editor inside it knows where it is.
TEST_F(ProductEditorRealUse, TheWindowManagerFramesTheHostsWindowAndTheEditorFollowsItsMoves)
{
    const CScreenRect work = workArea();
    ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + 100, int32_t(work.y) + 150));
    const CScreenRect host = serverRect(shown.getWindow());
    const CScreenRect main = screenRectOf(mainWindow());
    EXPECT_EQ(main.x, host.x);
    EXPECT_EQ(main.y, host.y);
    EXPECT_EQ(main.width, 858);
    EXPECT_EQ(main.height, 192);
    // A click reaches the editor where the window manager put it.
    const double before = audioValue("plugin.modMain.bypass-enable");
    ASSERT_TRUE(click("panel-modes.bypass"));
    EXPECT_TRUE(serveUntil([&] { return audioValue("plugin.modMain.bypass-enable") != before; }));
}

// A knob drag that starts near an edge of the screen ends at the release: the pointer is put
// back where the drag began, and the next move without a button held changes nothing, for the
// editor or the host.
TEST_F(ProductEditorRealUse, AKnobDragNearTheScreensEdgeEndsAtTheRelease)
{
    const char* param = "plugin.modMain.modDravenholt.fx-lo";
    const CScreenRect work = workArea();
    for (const bool nearBottom : {true, false}) {
        SCOPED_TRACE(nearBottom ? "near the bottom edge" : "near the top edge");
        // The knob about 40 px from the edge.
        int16_t x = 0, y = 0;
        ASSERT_TRUE(centreOf("panel-knobs.fx-lo.knob", x, y));
        const CScreenRect frame = serverRect(hostFrame());
        const int32_t knobInFrame = y - int32_t(frame.y);
        const int32_t frameY = nearBottom ? int32_t(CTestDisplay::kHeight) - 40 - knobInFrame : 40 - knobInFrame;
        ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + 200, frameY));
        ASSERT_TRUE(centreOf("panel-knobs.fx-lo.knob", x, y));
        // Towards the edge, further than it: the pointer meets the edge during the drag.
        const int dy = nearBottom ? 90 : -90;
        const double before = audioValue(param);
        host.takeCalls();
        dragBy(x, y, dy);
        serveFor(20);
        const std::vector<CHostApplication::CCall> calls = host.takeCalls();
        const double released = audioValue(param);
        EXPECT_NE(released, before) << "the drag moved nothing";
        EXPECT_EQ(countKind(calls, Kind::BeginEdit), countKind(calls, Kind::EndEdit));
        int16_t px = 0, py = 0;
        ASSERT_TRUE(pointerAt(user, px, py));
        EXPECT_EQ(px, x);
        EXPECT_EQ(py, y) << "the pointer is not back where the drag began";
        // Moves with no button held: hover only.
        for (int i = 1; i <= 5; ++i) {
            input->moveTo(int16_t(x + 3 * i), int16_t(y - 4 * i));
            input->sync();
            serveFor(4);
        }
        serveFor(20);
        EXPECT_EQ(audioValue(param), released) << "the value moved after the release";
        EXPECT_EQ(countKind(host.takeCalls(), Kind::PerformEdit), 0u);
    }
}

} // namespace zel::test

namespace zel::test {

// A host that serves its run loop (timers, descriptors, the wake of posted calls) from a thread
// of its own, not the one that attached the view: after a few calls the editor follows that
// thread. A knob drag then reaches the editor and the host (from that thread), the editor
// repaints, and nothing is queued again for another thread. When the first thread serves again,
// the editor follows it back.
TEST_F(ProductEditorRealUse, TheEditorWorksFromTheThreadThatServesTheHostsLoop)
{
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_NE(loop, nullptr);
    const char* param = "plugin.modMain.modDravenholt.fx-hi";
    const int32_t movesBefore = loop->getThreadMoveCount();
    std::thread::id serverId;
    std::thread server([&] {
        serverId = std::this_thread::get_id();
        serveFor(20);
        EXPECT_EQ(loop->getThreadMoveCount(), movesBefore + 1) << "the editor did not follow the serving thread";
        const uint64_t requeuesFollowed = CUIEventBridge::getRequeueCount();
        int16_t x = 0, y = 0;
        ASSERT_TRUE(centreOf("panel-knobs.fx-hi.knob", x, y));
        const double before = audioValue(param);
        const int32_t paintsBefore = mainWindow()->paintCount;
        host.takeCalls();
        drag(x, y, -40);
        serveFor(20);
        EXPECT_NE(audioValue(param), before) << "the drag did not reach the editor";
        EXPECT_GT(mainWindow()->paintCount, paintsBefore) << "the editor did not repaint";
        const std::vector<CHostApplication::CCall> calls = host.takeCalls();
        EXPECT_EQ(countKind(calls, Kind::BeginEdit), 1u);
        EXPECT_GT(countKind(calls, Kind::PerformEdit), 0u);
        EXPECT_EQ(countKind(calls, Kind::EndEdit), 1u);
        for (const CHostApplication::CCall& c : calls)
            EXPECT_EQ(c.thread, serverId) << "a host call left from another thread";
        // A second of serving: no delivery waits for another thread.
        serveFor(200);
        EXPECT_EQ(CUIEventBridge::getRequeueCount(), requeuesFollowed);
    });
    server.join();
    // The attaching thread serves again: the editor comes back with it. The editor has idled
    // meanwhile, and its timers call at the idle pace: the calls the loop counts before it
    // follows take up to three idle periods.
    const uint64_t requeues = CUIEventBridge::getRequeueCount();
    serveFor(80);
    EXPECT_EQ(loop->getThreadMoveCount(), movesBefore + 2);
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs.fx-hi.knob", x, y));
    const double before = audioValue(param);
    drag(x, y, 40);
    serveFor(20);
    EXPECT_NE(audioValue(param), before);
    EXPECT_LT(CUIEventBridge::getRequeueCount() - requeues, 10u) << "deliveries queued again without end";
}

} // namespace zel::test

namespace zel::test {

namespace {

std::string describe(const CScreenRect& r)
{
    return std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)) + "+" + std::to_string(int(r.x)) + "+" +
           std::to_string(int(r.y));
}

} // namespace

// With panels at the bottom and the left edge (the work area smaller than the screen), and the
// host's window moved to each corner of the work area in turn, the settings window and a
// drop-down list open wholly inside the work area.
TEST_F(ProductEditorRealUse, TheSettingsWindowAndPopupsOpenInsideTheWorkAreaAtEveryCorner)
{
    addPanel(CTestWindowManager::Edge::bottom, 40);
    addPanel(CTestWindowManager::Edge::left, 30);
    const CScreenRect work = workArea();
    ASSERT_EQ(work.x, 30);
    ASSERT_EQ(work.height, CTestDisplay::kHeight - 40);
    const CScreenRect frame = serverRect(hostFrame());
    const struct {
        const char* name;
        bool right, bottom;
    } corners[] = {{"top left", false, false}, {"top right", true, false}, {"bottom left", false, true}, {"bottom right", true, true}};
    bool shot = false;
    for (const auto& corner : corners) {
        SCOPED_TRACE(corner.name);
        const int32_t x = int32_t(corner.right ? work.x + work.width - frame.width : work.x);
        const int32_t y = int32_t(corner.bottom ? work.y + work.height - frame.height : work.y);
        ASSERT_TRUE(moveHostFrameTo(x, y));

        ASSERT_TRUE(click("window-title.settings"));
        CWindowRenderer* settings = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (settings = windowOpenedBy(view("window-title.settings"))) != nullptr; }))
            << "the settings window did not open";
        serveFor(10);
        const CScreenRect placed = screenRectOf(settings);
        EXPECT_TRUE(inside(placed, work)) << describe(placed) << " outside " << describe(work);
        if (!shot)
            shot = screenshot(settings, "editor-real-settings.png");
        ASSERT_EQ(test::takeErrorMessage(settings->rootView->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }));

        CWindowRenderer* list = openPopup("panel-modes.mode.object0.button");
        ASSERT_NE(list, nullptr);
        serveFor(10);
        const CScreenRect listRect = screenRectOf(list);
        EXPECT_TRUE(inside(listRect, work)) << describe(listRect) << " outside " << describe(work);
        ASSERT_EQ(test::takeErrorMessage(list->rootView->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    }
}

// An open drop-down list does not stay behind when the user moves the host's window: it closes,
// and opened again it lies where it lay before, relative to its button.
TEST_F(ProductEditorRealUse, AnOpenListClosesWhenTheHostsWindowMoves)
{
    const CScreenRect work = workArea();
    ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + 100, int32_t(work.y) + 100));
    CWindowRenderer* list = openPopup("panel-modes.mode.object0.button");
    ASSERT_NE(list, nullptr);
    serveFor(10);
    const CScreenRect before = screenRectOf(list);
    const CScreenRect mainBefore = screenRectOf(mainWindow());
    ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + 260, int32_t(work.y) + 340));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "the list stayed where it was";
    const CScreenRect mainAfter = screenRectOf(mainWindow());
    list = openPopup("panel-modes.mode.object0.button");
    ASSERT_NE(list, nullptr);
    serveFor(10);
    const CScreenRect after = screenRectOf(list);
    EXPECT_EQ(after.x - mainAfter.x, before.x - mainBefore.x);
    EXPECT_EQ(after.y - mainAfter.y, before.y - mainBefore.y);
    ASSERT_TRUE(screenshot(list, "editor-real-drop-down-list.png"));
}

// The preset name in the title bar: a click opens its edit box, which takes the X input focus
// from the window manager's choice, so typed keys reach it; Enter renames the preset, Escape
// leaves it as it was, and the focus goes back to where it was at the end.
TEST_F(ProductEditorRealUse, ThePresetNameInTheTitleBarTakesTypedKeys)
{
    const char* path = "window-title.instance-preset-selector.preset-name.readout";
    CView* name = view(path);
    ASSERT_NE(name, nullptr);
    // The window manager gives the host's window the focus, as a user's click on it would.
    xcb_set_input_focus(user, XCB_INPUT_FOCUS_POINTER_ROOT, shown.getWindow(), XCB_CURRENT_TIME);
    input->sync();
    const xcb_window_t focusBefore = inputFocus();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "Enter" : "Escape");
        const std::string before = utf8(name->getAttrString("title"));
        // Apart from the last click by more than the double-click time.
        serveFor(100);
        ASSERT_TRUE(click(path));
        CWindowRenderer* box = nullptr;
        auto editBox = [&]() -> CWindowRenderer* {
            CObject* root = name->findObject(CString(".temp-editbox"));
            auto* w = root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer"))) : nullptr;
            return w != nullptr && w->getPlatformWindow() != nullptr ? w : nullptr;
        };
        ASSERT_TRUE(serveUntil([&] { return (box = editBox()) != nullptr && box->paintCount > 0; }))
            << "no edit box opened";
        const xcb_window_t boxId = xcb_window_t(box->getPlatformWindow()->getNativeId());
        ASSERT_TRUE(serveUntil([&] { return focusIsIn(boxId); })) << "the edit box has no input focus";
        // Everything selected: the typed text replaces the name.
        ASSERT_TRUE(typeText(commit ? "kick room" : "nothing"));
        ASSERT_TRUE(tapKey(commit ? XKB_KEY_Return : XKB_KEY_Escape));
        EXPECT_TRUE(serveUntil([&] { return editBox() == nullptr; })) << "the edit box stays open";
        EXPECT_TRUE(serveUntil([&] { return utf8(name->getAttrString("title")) == (commit ? std::string("kick room") : before); }))
            << utf8(name->getAttrString("title"));
        EXPECT_TRUE(serveUntil([&] { return inputFocus() == focusBefore; })) << "the focus was not given back";
    }
}

// Screenshots from the X server: the main window at scales 1 and 2.
TEST_F(ProductEditorRealUse, ScreenshotsOfTheMainWindowAtScales1And2)
{
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    ASSERT_TRUE(screenshot(mainWindow(), "editor-real-main-scale1.png"));
    // A new instance reads the scale stored for every instance.
    shown.close();
    w->terminate();
    w->release();
    w = nullptr;
    setUIScale("2.0");
    makeWrapper();
    ASSERT_EQ(w->setComponentHandler(&host), kResultTrue);
    std::string error;
    ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
    ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
    ASSERT_TRUE(serveUntil([&] { return isViewable(shown.getWindow()); }));
    serveFor(20);
    EXPECT_EQ(screenRectOf(mainWindow()).width, 1716);
    EXPECT_EQ(screenRectOf(mainWindow()).height, 384);
    ASSERT_TRUE(screenshot(mainWindow(), "editor-real-main-scale2.png"));
}

} // namespace zel::test
