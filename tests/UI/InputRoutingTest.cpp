/*
 * Sends scripted mouse, wheel, key and timer events into windows of recording views and compares
 * the log of what each view heard. An event enters through the window's runEvent; the shared
 * windowData holds the pressed, clicked and focused view paths and the pointer record that decide
 * its target. Reading the log also empties it, so each comparison covers the events since the
 * previous read. Tests open their windows first, and discard log entries from their preparation
 * where these would get in the way.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "WindowTestKit.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

// Scripted input into windows of recording views, as the platform bridge sends it. The main
// window lies at (100, 100) and is 400 x 300: "a" at (10, 10) 100 x 50 with "a.child" at
// (10, 10) 30 x 20, "b" at (200, 10) 100 x 50, "menu" at (10, 200) 80 x 20 and "edit", a
// focusable view at (200, 200) 100 x 20. Screen points map 1:1 to window pixels.
class InputRoutingTest : public test::WindowTest {
protected:
    // The attributes passed in go to view "a" alone, which is how tests make it intercepting or
    // disabled. The window is also kept in main, which key() relies on.
    CWindowRenderer* openMain(std::vector<std::pair<std::string, std::string>> aAttrs = {})
    {
        main = open(windowNode("main", 400, 300, {{"window-x", "100"}, {"window-y", "100"}},
                               {box("a", 10, 10, 100, 50, aAttrs, {box("child", 10, 10, 30, 20)}),
                                box("b", 200, 10, 100, 50), box("menu", 10, 200, 80, 20),
                                box("edit", 200, 200, 100, 20, {{"is-focusable", "true"}})}));
        return main;
    }

    // A popup list at (600, 100), 100 x 80, with an item covering it, opened from "main.menu".
    CWindowRenderer* openPopup()
    {
        // The opener is named by its full path from "ui", so the main window must be open before
        // this is called.
        return open(windowNode("list", 100, 80,
                               {{"is-popup-window", "true"}, {"opener", "ui.main.menu"}, {"window-x", "600"},
                                {"window-y", "100"}},
                               {box("item", 0, 0, 100, 80)},
                               windowObject({}, {{"ui:update-timer", "deactivate-timer", {{"fps", "40"}}, {}}})));
    }

    // Runs one scripted line on the window: "press L x y", "release R x y", "move x y",
    // "wheel delta x y", "exit"; screen points. Modifiers: "+simulated", "+double".
    void feed(CWindowRenderer* w, const std::string& line)
    {
        // The words are read in a fixed order, with flags last. A missing number puts the stream
        // into its failed state, and the flags after it would then be ignored.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        CAttrMap p;
        std::string event;
        if (verb == "press" || verb == "release") {
            std::string button;
            double x = 0, y = 0;
            in >> button >> x >> y;
            event = "mouse-button";
            // Any button word other than L or R gives 63, the value pressedButton is expected to
            // hold when nothing is pressed.
            p.setInt(CString("button"), button == "L" ? 76 : (button == "R" ? 82 : 63));
            p.setInt(CString("is-button-down"), verb == "press" ? 1 : 0);
            p.setDouble(CString("x"), x);
            p.setDouble(CString("y"), y);
        } else if (verb == "move" || verb == "wheel") {
            int delta = 0;
            double x = 0, y = 0;
            if (verb == "wheel")
                in >> delta;
            in >> x >> y;
            event = verb == "wheel" ? "mouse-wheel" : "mouse-move";
            p.setDouble(CString("x"), x);
            p.setDouble(CString("y"), y);
            // A turn of 0 is sent without a "delta" at all, so "wheel 0 x y" tests how a wheel
            // event lacking that parameter is handled.
            if (delta != 0)
                p.setInt(CString("delta"), delta);
        } else {
            event = "mouse-" + verb;
        }
        const CString eventName(event.c_str());
        std::string flag;
        while (in >> flag) {
            if (flag == "+simulated")
                p.setInt(CString("is-right-click-simulated"), 1);
            if (flag == "+double")
                p.setInt(CString("is-double-click"), 1);
        }
        // An exit carries no position, so it is sent without a parameter map.
        CError* e = event == "mouse-exit" ? w->runEvent(eventName) : w->runEvent(eventName, &p);
        EXPECT_EQ(test::takeErrorLines(e), Log{}) << line;
    }

    void script(CWindowRenderer* w, const std::vector<std::string>& lines)
    {
        for (const std::string& l : lines)
            feed(w, l);
    }

    // The routed events only (no hover), since the last call.
    Log routed()
    {
        // Taking the log empties it, so the hover lines filtered out here are gone as well and
        // can't be checked afterwards. The search at position 0 matches a prefix, not a word
        // further along the line.
        Log out;
        for (const std::string& l : takeLog())
            if (l.rfind("mouse-enter", 0) != 0 && l.rfind("mouse-exit", 0) != 0 && l.rfind("mouse-top-exit", 0) != 0)
                out.push_back(l);
        return out;
    }

    CError* key(int32_t code, bool ctrl, bool shift)
    {
        CAttrMap p;
        p.setInt(CString("keycode"), code);
        p.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
        p.setInt(CString("is-shift"), shift ? 1 : 0);
        return main->runEvent(CString("key-press"), &p);
    }

    CWindowRenderer* main = nullptr;
};

TEST_F(InputRoutingTest, APressMovedOutAndReleasedElsewhereIsCancelled)
{
    ASSERT_NE(openMain(), nullptr);
    // Views log positions relative to themselves: screen (150, 130) less the window's (100, 100)
    // and a's (10, 10) is (40, 20), and (350, 130) less b's (200, 10) is (50, 20).
    script(main, {"press L 150 130", "move 350 130", "release L 350 130"});
    EXPECT_EQ(routed(), (Log{"mouse-press main.a x=40 y=20", "mouse-move main.b x=50 y=20",
                             "mouse-cancel main.a"}))
        << "b gets no release";
    EXPECT_EQ(windowData->pressedButton, 63);
    EXPECT_TRUE(windowData->clickedViewPath.isEmpty());

    // Released over its own child: cancelled, then released after all.
    script(main, {"press L 150 130", "release L 125 125"});
    // The point (125, 125) lies over the child, yet the release goes to a, the pressed view, in
    // a's own coordinates: 125 - 100 - 10 = 15.
    EXPECT_EQ(routed(), (Log{"mouse-press main.a x=40 y=20", "mouse-cancel main.a", "mouse-release main.a x=15 y=15"}));

    // A right press made from a left one is released as a right one.
    script(main, {"press R 150 130 +simulated", "release L 150 130"});
    // The script releases L, but the release follows the kind of press that was delivered, so the
    // view sees a matching right-button pair.
    EXPECT_EQ(routed(), (Log{"mouse-press-r main.a x=40 y=20", "mouse-release-r main.a x=40 y=20"}));

    // A press while another button is held, and a release nobody pressed, deliver nothing.
    script(main, {"press L 150 130", "press R 350 130", "release R 350 130", "release L 150 130", "release L 150 130"});
    // Five lines give two events: the held left button shuts out the right one's press and
    // release, and the last release finds nothing pressed.
    EXPECT_EQ(routed(), (Log{"mouse-press main.a x=40 y=20", "mouse-release main.a x=40 y=20"}));
}

TEST_F(InputRoutingTest, AnInterceptingViewCapturesThePointerWithItsTwoVariants)
{
    // Captured positions stay relative to a even far outside it: (50, 50) becomes -60, -60. With
    // hover-other the second view is given a's numbers too, so b logs x=240, not the 50 of its own
    // coordinates. With allow-childs the child gets its own, 125 - 120 = 5.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> attrs;
        Log want;
    } cases[] = {
        {"capture: every move and the release, even outside the window",
         {{"is-intercepting", "true"}},
         {"mouse-move main.a x=15 y=15", "mouse-move main.a x=-60 y=-60", "mouse-move main.a x=240 y=20",
          "mouse-release main.a x=240 y=20"}},
        {"allow-childs: the child under the pointer gets the moves, nothing outside the window",
         {{"is-intercepting", "true"}, {"is-intercepting-allow-childs", "true"}},
         {"mouse-move main.a.child x=5 y=5", "mouse-move main.a x=240 y=20", "mouse-release main.a x=240 y=20"}},
        {"hover-other: the view under the pointer hears the moves too",
         {{"is-intercepting", "true"}, {"is-intercepting-hover-other", "true"}},
         {"mouse-move main.a x=15 y=15", "mouse-move main.a.child x=15 y=15", "mouse-move main.a x=-60 y=-60",
          "mouse-move main.a x=240 y=20", "mouse-move main.b x=240 y=20", "mouse-release main.a x=240 y=20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(openMain(c.attrs), nullptr);
        feed(main, "press L 150 130");
        EXPECT_EQ(test::utf8(windowData->pressedViewPath), "ui.main.a");
        // The press itself is the same in each case and is dropped here, so the wanted lists start
        // with the first move.
        takeLog();
        // Over a's child, outside every window, over b, released over b.
        script(main, {"move 125 125", "move 50 50", "move 350 130", "release L 350 130"});
        EXPECT_EQ(routed(), c.want);
        EXPECT_TRUE(windowData->pressedViewPath.isEmpty());
        // The next case opens another window named "main" with other attributes, so this one has
        // to go first; the log is then emptied of whatever closing it wrote.
        viewAt("main")->destroy();
        takeLog();
    }
}

TEST_F(InputRoutingTest, ADropDownOpenerReleasedOverItsPopupsItemGivesTheItemTheRelease)
{
    ASSERT_NE(openMain(), nullptr);
    auto* menu = dynamic_cast<test::CRecordingView*>(viewAt("main.menu"));
    // The hook stays on the view for all three scripts below. It opens a list on a press only
    // while no popup is open, which is why each list is destroyed before the next script.
    menu->hook = [this](test::CRecordingView*, const std::string& event, CAttrMap*) -> CError* {
        if (event == "mouse-press" && windowData->getPopupWindow() == nullptr) {
            EXPECT_NE(openPopup(), nullptr);
        }
        return nullptr;
    };
    // The opener lies in the lower half of its window: the list flips above it, to (600, 220).
    script(main, {"press L 150 310", "release L 650 260"});
    // The opener's top edge is at screen y 100 + 200 = 300 and the list is 80 high, so the list
    // starts at 220. The release at (650, 260) is then (50, 40) within the item.
    EXPECT_EQ(routed(), (Log{"mouse-press main.menu x=40 y=10", "mouse-release list.item x=50 y=40"}))
        << "the item gets the release, the opener no cancel";
    viewAt("list")->destroy();

    // Released back over the opener: nothing, and the list stays open.
    script(main, {"press L 150 310", "release L 150 310"});
    EXPECT_EQ(routed(), (Log{"mouse-press main.menu x=40 y=10"}));
    EXPECT_NE(windowData->getPopupWindow(), nullptr);
    viewAt("list")->destroy();

    // The hook still opens a list on this press; what changes is that the opener now gets its
    // release like an ordinary view.
    ASSERT_EQ(menu->setAttr(CString("is-drop-down-behavior-disabled"), CString("true"), false), nullptr);
    script(main, {"press L 150 310", "release L 150 310"});
    EXPECT_EQ(routed(), (Log{"mouse-press main.menu x=40 y=10", "mouse-release main.menu x=40 y=10"}));
}

TEST_F(InputRoutingTest, APressOutsideAnOpenPopupClosesItAndIsStillDelivered)
{
    ASSERT_NE(openMain(), nullptr);
    ASSERT_NE(openPopup(), nullptr);
    script(main, {"press L 350 130", "release L 350 130"});
    // The order matters: the popup is closed and its opener told before b hears the press, so b's
    // handler already runs without an open popup.
    EXPECT_EQ(routed(), (Log{"close-window list", "pre-close-window list queue-id=1", "popup-closed main.menu",
                             "mouse-press main.b x=50 y=20", "mouse-release main.b x=50 y=20"}));
    EXPECT_EQ(windowData->getPopupWindow(), nullptr);
    EXPECT_EQ(fakeOf(main), platform.last()) << "the list's platform window is gone";
    // The popup is no longer registered before the pump, but its view is looked up in the tree
    // only after it.
    pump();
    EXPECT_EQ(viewAt("list"), nullptr);

    // Where no view is hit, the press only closes the popup.
    ASSERT_NE(openPopup(), nullptr);
    takeLog();
    // The point (50, 50) lies outside both windows, as main starts at (100, 100).
    script(main, {"press L 50 50", "release L 50 50"});
    EXPECT_EQ(routed(), (Log{"close-window list", "pre-close-window list queue-id=2", "popup-closed main.menu"}));
}

TEST_F(InputRoutingTest, ADisabledTargetIsStillClickedAndCapturedButHearsNothing)
{
    ASSERT_NE(openMain({{"is-disabled", "true"}, {"is-intercepting", "true"}}), nullptr);
    // The focus is put on another view first, so that its loss through the press can be seen; the
    // entries this makes are dropped before the press.
    ASSERT_EQ(test::takeErrorLines(windowData->setKeyFocus(viewAt("main.edit"), false)), Log{});
    takeLog();
    feed(main, "press L 150 130");
    EXPECT_EQ(test::utf8(windowData->clickedViewPath), "ui.main.a");
    EXPECT_EQ(test::utf8(windowData->pressedViewPath), "ui.main.a");
    EXPECT_TRUE(windowData->keyFocusViewPath.isEmpty()) << "the disabled view takes no focus, the old one loses it";
    feed(main, "release L 150 130");
    // The blur is the whole log: a was recorded as clicked and pressed above, yet hears neither
    // the press nor the release.
    EXPECT_EQ(routed(), (Log{"blur main.edit"}));
}

TEST_F(InputRoutingTest, KeysAreTranslatedWithTheirModifiersForTheFocusedView)
{
    ASSERT_NE(openMain(), nullptr);
    ASSERT_EQ(test::takeErrorLines(windowData->setKeyFocus(viewAt("main.edit"), false)), Log{});
    takeLog();
    // With ctrl, upper and lower case letters give the same code, and shift turns the result for z
    // into the one for y. For 0xE002 ctrl wins over shift: both together give 0xE016, as ctrl
    // alone does. Some codes pass through ctrl unchanged, while the last two are dropped even
    // without modifiers.
    const struct {
        int32_t code;
        bool ctrl, shift;
        int32_t want; // 0: not delivered
    } cases[] = {
        {'a', true, false, 0xE014},  {'A', true, false, 0xE014},    {'x', true, false, 0xE015},
        {'c', true, false, 0xE016},  {'V', true, false, 0xE017},    {'z', true, false, 0xE018},
        {'y', true, false, 0xE019},  {'Z', true, true, 0xE019},     {0xE002, false, true, 0xE017},
        {0xE002, true, true, 0xE016}, {0xE002, true, false, 0xE016}, {0xE018, false, true, 0xE019},
        {'5', true, false, 0},       {'q', true, false, 0},         {0xE005, true, false, 0},
        {0xE006, true, false, 0},    {0xE001, true, false, 0},      {0xE00D, true, false, 0},
        {0xE00B, true, false, 0xE00B}, {0xE004, true, false, 0xE004}, {0xE008, true, false, 0xE008},
        {'q', false, false, 'q'},    {0xE00F, false, false, 0},     {0xE010, false, false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(test::takeErrorLines(key(c.code, c.ctrl, c.shift)), Log{});
        // The view logs the code in decimal, so 0xE014 is expected as 57364, whereas the failure
        // message prints the codes in hex.
        const Log want = c.want == 0 ? Log{} : Log{"key-press main.edit keycode=" + std::to_string(c.want)};
        EXPECT_EQ(takeLog(), want) << std::hex << c.code << " ctrl " << c.ctrl << " shift " << c.shift;
    }
}

TEST_F(InputRoutingTest, WheelTurnsReachTheViewAsOneStep)
{
    ASSERT_NE(openMain(), nullptr);
    script(main, {"wheel 5 350 130", "wheel -3 350 130", "wheel 0 350 130"});
    // The size of a turn is lost and its sign kept: 5 becomes 1 and -3 becomes -1. A turn of 0
    // arrives as a plain move.
    EXPECT_EQ(routed(), (Log{"mouse-wheel main.b delta=1", "mouse-wheel main.b delta=-1", "mouse-move main.b x=50 y=20"}));
    // A turn the host took over the editor goes the same way.
    windowData->hidInfo.x = 150;
    windowData->hidInfo.y = 130;
    // The call brings no position, so the target is found from the pointer record: (150, 130) is
    // over a. The argument true arrives as a step of -1.
    EXPECT_TRUE(main->onHostMouseWheel(true));
    EXPECT_EQ(routed(), (Log{"mouse-wheel main.a delta=-1"}));
}

TEST_F(InputRoutingTest, ThePointerWrapsOnlyBeyondSeventyPointsFromTheEdge)
{
    ASSERT_NE(openMain(), nullptr);
    // The work area: (0, 40) 1920 x 1040.
    const struct {
        // The work area runs to x 1920 and from y 40 to 1080. At 1850 the pointer is exactly 70
        // from the edge and stays; at 1851 it lands at 71, just outside the opposite zone, so it
        // doesn't wrap straight back. Vertically, 1011 lands at 40 + 71 = 111 and 109 at 1080 - 71
        // = 1009.
        double x, y;
        bool wraps;
        double wantX, wantY;
    } cases[] = {{1850, 500, false, 0, 0}, {1851, 500, true, 71, 500}, {70, 500, false, 0, 0}, {69, 500, true, 1849, 500},
                 {500, 1010, false, 0, 0}, {500, 1011, true, 500, 111}, {500, 109, true, 500, 1009}};
    for (const auto& c : cases) {
        platform.warps.clear();
        windowData->hidInfo.x = c.x;
        windowData->hidInfo.y = c.y;
        ASSERT_EQ(test::takeErrorLines(main->runEvent(CString("wrap-around-mouse-cursor"))), Log{});
        // An ASSERT, because the lines below read the first warp and must not run when there is
        // none.
        ASSERT_EQ(platform.warps.size(), c.wraps ? 1u : 0u) << c.x << ", " << c.y;
        if (c.wraps) {
            EXPECT_EQ(platform.warps[0].x, c.wantX);
            EXPECT_EQ(platform.warps[0].y, c.wantY);
            EXPECT_EQ(windowData->hidInfo.lastX, c.wantX) << "the move makes no pointer delta";
        }
    }
}

TEST_F(InputRoutingTest, AutoClicksComeFirstAfterTheTimeoutThenEveryFourthTickAtFortyFramesPerSecond)
{
    CWindowRenderer* w = open(windowNode(
        "presets", 100, 100, {{"auto-click-timeout", "0.1"}, {"window-x", "100"}, {"window-y", "100"}},
        {{"test:recording-text-view", "items", {{"placement", "overlay"}, {"width", "100"}, {"height", "100"}}, {}}},
        windowObject({}, {{"ui:update-timer", "auto-click-timer", {{"fps", "40"}}, {}}})));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->autoClickTimer, nullptr);
    // No mouse event is sent in this test: the click position comes from the pointer record, (130,
    // 140) less the window's (100, 100).
    windowData->hidInfo.x = 130;
    windowData->hidInfo.y = 140;
    takeLog();
    std::vector<int> clicks;
    for (int tick = 1; tick <= 14; ++tick) {
        // Time is set by hand, 0.025 seconds per tick, so the result doesn't depend on how fast
        // the test runs.
        windowData->setUITime(100.0 + tick / 40.0);
        ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("auto-click-timer"))), Log{});
        for (const std::string& l : takeLog()) {
            EXPECT_EQ(l, "auto-click presets.items x=30 y=40");
            clicks.push_back(tick);
        }
    }
    // Tick 4 falls on the timeout of 0.1 seconds and gives no click; the first comes at tick 5, at
    // 0.125 seconds. The others follow 4 ticks, or 0.1 seconds, apart, and the loop ends at 14,
    // before another is due.
    EXPECT_EQ(clicks, (std::vector<int>{5, 9, 13}));
}

} // namespace
} // namespace zel
