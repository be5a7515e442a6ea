/*
 * Drives the X11 window system through a real X server and checks which named events reach a
 * window's sink. Two connections take part: the system's own, served by the main loop, and a host
 * connection that owns the parent window, injects input through XTest and asks the server what
 * really happened. A typical test makes a child, injects input, calls settle() so that the input
 * has been delivered, and compares the recorded events as text. Further tests cover windows and
 * systems destroyed inside an event, a host's run loop, file drops and the work area. The last
 * test uses a fake system and needs no display.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CMainLoop.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CWindowEvent.h"
#include "Platform/CWindowEventSink.h"
#include "Platform/CX11WindowSystem.h"
#include "support/CFakeRunLoop.h"
#include "support/CFakeWindowSystem.h"
#include "support/CTestDisplay.h"
#include "support/CXTestInput.h"

namespace zel {
namespace {

// Events as the tests compare them: the name, then "key=value" for each parameter in order.
std::string describe(const CWindowEvent& e)
{
    std::string text = e.getName();
    for (const CWindowEvent::Param& p : e.getParams()) {
        text += " " + p.name + "=";
        if (p.kind == CWindowEvent::Kind::integer)
            text += std::to_string(p.integer);
        else if (p.kind == CWindowEvent::Kind::number)
            text += std::to_string(int64_t(p.number)) + (p.number != double(int64_t(p.number)) ? "+" : "");
        else
            text += p.text;
    }
    return text;
}

// Keeps a copy of each event and then runs an optional hook. A test that gives a sink to a window
// must keep the sink alive for as long as the window can send to it.
class CRecordingSink : public CWindowEventSink {
public:
    void onWindowEvent(CPlatformWindow&, const CWindowEvent& event) override
    {
        // Recorded before the hook runs, so an event whose hook destroys the window is still
        // counted.
        events.push_back(event);
        if (hook)
            hook(event);
    }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const CWindowEvent& e : events)
            n += e.getName() == name ? 1 : 0;
        return n;
    }
    // The events other than "paint", described.
    std::vector<std::string> input() const
    {
        std::vector<std::string> out;
        for (const CWindowEvent& e : events)
            if (e.getName() != "paint")
                out.push_back(describe(e));
        return out;
    }

    std::vector<CWindowEvent> events;
    std::function<void(const CWindowEvent&)> hook;
};

// The window system on the test display, under a "host" connection that owns the parent window
// and injects input through XTest.
class X11WindowSystem : public ::testing::Test {
public:
    // With the parent at the root's origin, and a child at its (0, 0), the root coordinates given
    // to XTest equal the child's own, so the expected events can use the same numbers.
    static constexpr int kParentX = 0;
    static constexpr int kParentY = 0;

    void SetUp() override
    {
        const char* display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display and no Xvfb";
        // The system keeps to a connection of its own, apart from the host's, as a plug-in's would
        // be from its host program.
        system = CX11WindowSystem::open(display, &loop);
        ASSERT_NE(system, nullptr);
        host = xcb_connect(display, nullptr);
        ASSERT_EQ(xcb_connection_has_error(host), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(host)).data->root;
        input = std::make_unique<test::CXTestInput>(host);
        parent = xcb_generate_id(host);
        xcb_create_window(host, XCB_COPY_FROM_PARENT, parent, root, kParentX, kParentY, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(host, parent);
        sync();
    }

    void TearDown() override
    {
        // The window goes before the system and the system before the host's parent. Destroying
        // the parent first would take the child's server window with it while its object still
        // exists.
        child.reset();
        system.reset();
        // After a skipped SetUp() there is no host connection to close.
        if (host != nullptr) {
            xcb_destroy_window(host, parent);
            xcb_flush(host);
            xcb_disconnect(host);
        }
    }

    // The host's requests have reached the server.
    void sync() { input->sync(); }

    // Pumps the loop until done() holds; false after thirty seconds, a limit only a failure
    // reaches (the server takes its own time on a loaded machine).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested after each pump and before the clock, so work finished by the
        // last pump still counts. The system must exist throughout, since its descriptor is
        // polled; a test that destroys the system has to pump the loop itself.
        for (;;) {
            loop.pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Sleeps until the server sends something, but at most 10 ms, because a condition may
            // also depend on the host connection, which this poll does not watch.
            pollfd p{system->getDescriptor(), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
    }

    // Input made so far has been handled: a marker popup's Expose came back after it.
    void settle()
    {
        // The input goes out on the host's connection and the marker on the system's. Without this
        // round trip the server could handle the marker first, and its Expose would prove nothing
        // about the input.
        sync();
        CRecordingSink markerSink;
        CWindowOptions o;
        o.kind = CWindowOptions::Kind::popup;
        // Well away from the 400 x 300 parent, so the marker does not cover a window under test or
        // take its pointer.
        o.frame = {636, 476, 2, 2};
        std::unique_ptr<CPlatformWindow> marker = system->createWindow(o, &markerSink);
        ASSERT_NE(marker, nullptr);
        marker->show();
        ASSERT_TRUE(pumpUntil([&] { return markerSink.count("paint") > 0; }));
    }

    // A child of the parent at (x, y) of the given size, shown and painted once.
    std::unique_ptr<CPlatformWindow> makeChild(CRecordingSink& s, CWindowFrame frame = {0, 0, 200, 100},
                                               bool acceptsDrops = false)
    {
        CWindowOptions o;
        o.kind = CWindowOptions::Kind::child;
        o.parentWindow = parent;
        o.frame = frame;
        o.acceptsDrops = acceptsDrops;
        std::unique_ptr<CPlatformWindow> w = system->createWindow(o, &s);
        if (w != nullptr) {
            w->show();
            // An ASSERT cannot be used in a function that returns a value, so a missing paint is
            // recorded and the window is still returned.
            EXPECT_TRUE(pumpUntil([&] { return s.count("paint") > 0; }));
        }
        return w;
    }

    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom if it does not exist yet. The length is passed
        // because the protocol's strings carry no terminator.
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(host, xcb_intern_atom(host, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    void moveTo(int16_t x, int16_t y) { input->moveTo(x, y); }
    void click(uint8_t button) { input->click(button); }
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const { return input->keycodeOf(keysym); }
    void tap(xcb_keysym_t keysym) { ASSERT_TRUE(input->tap(keysym)) << std::hex << keysym; }

    // Members are destroyed in reverse order, so the loop outlives the system that was given its
    // address, and the sink outlives the child that reports to it.
    CMainLoop loop;
    std::unique_ptr<CX11WindowSystem> system;
    xcb_connection_t* host = nullptr;
    xcb_window_t root = 0;
    xcb_window_t parent = 0;
    CRecordingSink sink;
    std::unique_ptr<CPlatformWindow> child;
    std::unique_ptr<test::CXTestInput> input;
};

TEST_F(X11WindowSystem, AChildMapsInItsParentAndPaintsWhatIsInvalidated)
{
    child = makeChild(sink, {10, 20, 200, 100});
    ASSERT_NE(child, nullptr);
    // Asked over the host's connection, so the answer is the server's view and not the window
    // object's.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(host, xcb_get_window_attributes(host, xcb_window_t(child->getNativeId())), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(host, xcb_query_tree(host, xcb_window_t(child->getNativeId())), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parent, parent);
    std::free(tree);
    // The first paint covers the whole window in its own coordinates, without the offset of (10,
    // 20) in the parent.
    EXPECT_EQ(describe(sink.events.front()), "paint x=0 y=0 width=200 height=100");

    const CScreenRect where = child->getScreenRect();
    EXPECT_EQ(where, (CScreenRect{kParentX + 10, kParentY + 20, 200, 100}));
    ASSERT_NE(child->getSurface(), nullptr);

    // Two invalidations before the loop runs become one paint of their union; one past the
    // edge is cut to the window.
    sink.events.clear();
    // The second area is cut from 150..250 by 60..160 to 150..200 by 60..100. Joined with 10..15
    // by 10..15 that gives 10..200 by 10..100, so a width of 190 and a height of 90.
    child->invalidate(CScreenRect{10, 10, 5, 5});
    child->invalidate(CScreenRect{150, 60, 100, 100});
    ASSERT_TRUE(pumpUntil([&] { return sink.count("paint") > 0; }));
    // Gives a second paint the time to arrive, so that the count of one means something.
    settle();
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(describe(sink.events[0]), "paint x=10 y=10 width=190 height=90");
    EXPECT_EQ(system->getErrorCount(), 0u);
}

TEST_F(X11WindowSystem, EventsThatCameWithAReplyInsideAPaintAreNotLeftWaiting)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    // Puts the pointer inside beforehand, so that the motion made in the hook is the only one
    // after the clear.
    moveTo(10, 10);
    settle();
    sink.events.clear();
    bool injected = false;
    // The paint's handler reads where its window is; the reply brings a motion along with it.
    sink.hook = [&](const CWindowEvent& e) {
        if (e.getName() == "paint" && !injected) {
            injected = true;
            moveTo(20, 20);
            // The motion has to be at the server before getScreenRect() asks its question; then
            // the event travels ahead of the reply and is read off the socket along with it.
            sync();
            child->getScreenRect();
        }
    };
    child->invalidate(CScreenRect{0, 0, 5, 5});
    // One pass only. The event now sits in xcb's queue while the socket is empty, so a loop that
    // waits for the descriptor would not wake for it, and pumpUntil() would hide that by pumping
    // again.
    loop.pump();
    ASSERT_TRUE(injected);
    // The descriptor has nothing more to say, so the same pass has to deliver it.
    EXPECT_EQ(sink.count("mouse-move"), 1);
}

TEST_F(X11WindowSystem, PointerInputBecomesTheNamedEvents)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    // One row of the table: the input to make at a given x, and the lines it must produce.
    struct Case {
        const char* what;
        std::function<void(X11WindowSystem&, int16_t x)> input;
        std::vector<std::string> expected; // "X" in a line stands for the case's x
    };
    const std::string at = " x=X y=50";
    // The button flags give the state after the event: a left press shows is-button-l=1 and its
    // release 0. The middle and side buttons have no flag, so their presses use the line with no
    // button held.
    const std::string up = " is-button-l=0 is-button-r=0 is-alt=0 is-ctrl=0 is-shift=0";
    const std::string withL = " is-button-l=1 is-button-r=0 is-alt=0 is-ctrl=0 is-shift=0";
    const std::string withR = " is-button-l=0 is-button-r=1 is-alt=0 is-ctrl=0 is-shift=0";
    const Case cases[] = {
        {"left click", [](X11WindowSystem& t, int16_t) { t.click(1); },
         {"mouse-button button=76 is-button-down=1 is-double-click=0" + withL + at,
          "mouse-button button=76 is-button-down=0 is-double-click=0" + up + at}},
        {"right click", [](X11WindowSystem& t, int16_t) { t.click(3); },
         {"mouse-button button=82 is-button-down=1 is-double-click=0" + withR + at,
          "mouse-button button=82 is-button-down=0 is-double-click=0" + up + at}},
        {"middle click", [](X11WindowSystem& t, int16_t) { t.click(2); },
         {"mouse-button button=2 is-button-down=1 is-double-click=0" + up + at,
          "mouse-button button=2 is-button-down=0 is-double-click=0" + up + at}},
        {"drag",
         [](X11WindowSystem& t, int16_t x) {
             // The move happens between press and release, so it carries is-button-l=1, and the
             // release reports the new place.
             t.input->press(1);
             t.moveTo(int16_t(x + 3), 52);
             t.input->release(1);
         },
         {"mouse-button button=76 is-button-down=1 is-double-click=0" + withL + at,
          "mouse-move" + withL + " x=X+3 y=52", "mouse-button button=76 is-button-down=0 is-double-click=0" + up + " x=X+3 y=52"}},
        {"wheel up, down and sideways",
         [](X11WindowSystem& t, int16_t) {
             // X reports the wheel as button clicks. Button 4 becomes delta 1 and button 5 delta
             // -1, with one event for each click and none for the release; the sideways button 6
             // gives nothing.
             t.click(4);
             t.click(5);
             t.click(6);
         },
         {"mouse-wheel delta=1" + up + at, "mouse-wheel delta=-1" + up + at}},
        {"buttons 8 and 9",
         [](X11WindowSystem& t, int16_t) {
             // The numbering crosses over: X button 8 arrives as xbutton=2 and button 9 as
             // xbutton=1.
             t.click(8);
             t.click(9);
         },
         {"mouse-xbutton xbutton=2 button=3 is-button-down=1 is-double-click=0" + up + at,
          "mouse-xbutton xbutton=2 button=3 is-button-down=0 is-double-click=0" + up + at,
          "mouse-xbutton xbutton=1 button=4 is-button-down=1 is-double-click=0" + up + at,
          "mouse-xbutton xbutton=1 button=4 is-button-down=0 is-double-click=0" + up + at}},
        {"three clicks: the second is double, the third is not",
         [](X11WindowSystem& t, int16_t) {
             // A double click uses up both of its clicks, so the third starts a new count. A
             // release repeats the flag of its press.
             t.click(1);
             t.click(1);
             t.click(1);
         },
         {"mouse-button button=76 is-button-down=1 is-double-click=0" + withL + at,
          "mouse-button button=76 is-button-down=0 is-double-click=0" + up + at,
          "mouse-button button=76 is-button-down=1 is-double-click=1" + withL + at,
          "mouse-button button=76 is-button-down=0 is-double-click=1" + up + at,
          "mouse-button button=76 is-button-down=1 is-double-click=0" + withL + at,
          "mouse-button button=76 is-button-down=0 is-double-click=0" + up + at}},
        {"a second click further away is not double",
         [](X11WindowSystem& t, int16_t x) {
             t.click(1);
             // Five pixels are enough to make the next press a first click, even though it follows
             // at once.
             t.moveTo(int16_t(x + 5), 50);
             t.click(1);
         },
         {"mouse-button button=76 is-button-down=1 is-double-click=0" + withL + at,
          "mouse-button button=76 is-button-down=0 is-double-click=0" + up + at, "mouse-move" + up + " x=X+5 y=50",
          "mouse-button button=76 is-button-down=1 is-double-click=0" + withL + " x=X+5 y=50",
          "mouse-button button=76 is-button-down=0 is-double-click=0" + up + " x=X+5 y=50"}},
        {"Control and a left press stay a left press",
         [](X11WindowSystem& t, int16_t) {
             const xcb_keycode_t control = t.keycodeOf(0xffe3); // Control_L
             t.input->keyDown(control);
             t.click(1);
             // Released again, so that the modifier does not reach into later input.
             t.input->keyUp(control);
         },
         {"mouse-button button=76 is-button-down=1 is-double-click=0 is-button-l=1 is-button-r=0 is-alt=0 is-ctrl=1 is-shift=0" + at,
          "mouse-button button=76 is-button-down=0 is-double-click=0 is-button-l=0 is-button-r=0 is-alt=0 is-ctrl=1 is-shift=0" + at}},
    };
    // The first case runs at x = 36 and the ninth at 20 + 9 * 16 = 164. The child is 200 wide, so
    // only a few more cases fit before the pointer would leave it.
    int16_t x = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case at its own place, so no click of one counts towards the next one's.
        x = int16_t(x + 16);
        moveTo(x, 50);
        // The move to the new place is delivered before the events are cleared, so it does not
        // show among the case's own.
        settle();
        sink.events.clear();
        c.input(*this, x);
        settle();
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            // The forms with an offset go first. In the drag case x is 84, so x=X+3 becomes x=87;
            // if the plain X were replaced first, the line would read x=84+3.
            for (size_t p; (p = line.find("X+")) != std::string::npos;) {
                const size_t end = line.find(' ', p);
                const int offset = std::atoi(line.substr(p + 2, end - p - 2).c_str());
                line.replace(p, end - p, std::to_string(x + offset));
            }
            for (size_t p; (p = line.find("=X")) != std::string::npos;)
                line.replace(p + 1, 1, std::to_string(x));
            expected.push_back(line);
        }
        EXPECT_EQ(sink.input(), expected);
    }
    // Leaving the window.
    sink.events.clear();
    // Outside the 200 x 100 child but still inside the parent. The move itself is not reported,
    // only the exit.
    moveTo(300, 250);
    settle();
    EXPECT_EQ(sink.input(), (std::vector<std::string>{"mouse-exit"}));
    EXPECT_EQ(system->getErrorCount(), 0u);
}

TEST_F(X11WindowSystem, KeysComeByKeysymWhileTheWindowAsksForTheKeyboard)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    moveTo(50, 50);
    settle();

    // Without the keyboard asked for, nothing comes, and the host's window around the child
    // gets the key although the pointer is over the child.
    const uint32_t hostMask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(host, parent, XCB_CW_EVENT_MASK, &hostMask);
    // With the focus on the parent, the server starts a key at the window under the pointer and
    // passes it upward until some client has selected it. The host receiving it shows that the
    // child did not take it.
    xcb_set_input_focus(host, XCB_INPUT_FOCUS_POINTER_ROOT, parent, XCB_CURRENT_TIME);
    sync();
    sink.events.clear();
    tap(0x61); // a
    settle();
    EXPECT_TRUE(sink.input().empty());
    int hostKeys = 0;
    // The mask removes the bit that marks events sent by another client, which would otherwise
    // hide the event's type.
    while (xcb_generic_event_t* e = xcb_poll_for_event(host)) {
        hostKeys += (e->response_type & 0x7F) == XCB_KEY_PRESS ? 1 : 0;
        std::free(e);
    }
    EXPECT_EQ(hostKeys, 1);

    child->setKeyFocus(true);
    EXPECT_TRUE(child->hasKeyFocus());
    settle();
    // Pairs each keysym with the code expected for it. Return and the keypad's Enter share one
    // code, printable keys give their character, and a 0 means that no event may come.
    const std::pair<xcb_keysym_t, int> keys[] = {
        {0xff1b, 0xE001}, // Escape
        {0xffff, 0xE003}, // Delete
        {0xff08, 0xE004}, // BackSpace
        {0xff09, 0xE005}, // Tab
        {0xff0d, 0xE006}, // Return
        {0xff8d, 0xE006}, // KP_Enter
        {0xff50, 0xE007}, // Home
        {0xff57, 0xE008}, // End
        {0xff55, 0xE009}, // Prior
        {0xff56, 0xE00A}, // Next
        {0xff51, 0xE00B}, // Left
        {0xff53, 0xE00C}, // Right
        {0xff52, 0xE00D}, // Up
        {0xff54, 0xE00E}, // Down
        {0xff63, 0xE002}, // Insert
        {0x61, 'a'},
        {0x31, '1'},
        {0xffe1, 0}, // Shift_L alone: no text, nothing sent
    };
    std::vector<std::string> expected;
    sink.events.clear();
    // The keys are tapped one after another and compared as one list, so a missing, an extra or a
    // swapped event shows as well as a wrong code.
    for (const auto& [keysym, code] : keys) {
        tap(keysym);
        if (code != 0)
            expected.push_back("key-press is-alt=0 is-ctrl=0 is-shift=0 keycode=" + std::to_string(code));
    }
    settle();
    EXPECT_EQ(sink.input(), expected);

    // Control+A gives the key's own character with "is-ctrl", Shift+a the capital.
    sink.events.clear();
    const xcb_keycode_t control = keycodeOf(0xffe3), shift = keycodeOf(0xffe1);
    // The modifier is held around the tap and let go before the next one, so only a single flag is
    // set in each event. Control leaves the code at 97, the letter itself, while Shift turns it
    // into 65.
    input->keyDown(control);
    tap(0x61);
    input->keyUp(control);
    input->keyDown(shift);
    tap(0x61);
    input->keyUp(shift);
    settle();
    EXPECT_EQ(sink.input(), (std::vector<std::string>{"key-press is-alt=0 is-ctrl=1 is-shift=0 keycode=97",
                                                      "key-press is-alt=0 is-ctrl=0 is-shift=1 keycode=65"}));

    // Given back, the keyboard goes where it was and the keys stop.
    child->setKeyFocus(false);
    sink.events.clear();
    tap(0x61);
    settle();
    EXPECT_TRUE(sink.input().empty());
    // The child's own flag could be wrong, so the server is asked who has the focus.
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(host, xcb_get_input_focus(host), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus->focus, xcb_window_t(child->getNativeId()));
    std::free(focus);
}

// A key whose text lies beyond the BMP (an emoji, as an input method or a remapped key gives
// it) comes as its whole code point, not as the first half of a surrogate pair.
TEST_F(X11WindowSystem, AKeyBeyondTheBmpComesAsItsWholeCharacter)
{
    // A spare key of the server's map becomes U+1F600 (a Unicode keysym) before the window
    // system reads the keymap, and goes back afterwards.
    const xcb_setup_t* setup = xcb_get_setup(host);
    // Keycodes run from 8 at the lowest to 255, so the count is at most 248 and fits the request's
    // byte.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        host, xcb_get_keyboard_mapping(host, setup->min_keycode, uint8_t(count)), nullptr);
    ASSERT_NE(map, nullptr);
    const int width = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t spare = 0;
    // Searches from the highest keycode down for one with no keysym in any of its columns. The
    // keysyms lie in rows of width entries, so column j of row i is at i * width + j.
    for (int i = count - 1; i > 0 && spare == 0; --i) {
        bool empty = true;
        for (int j = 0; j < width; ++j)
            empty = empty && syms[i * width + j] == 0;
        if (empty)
            spare = xcb_keycode_t(setup->min_keycode + i);
    }
    // The keysyms point into the reply, so it can be freed only once the search is over.
    std::free(map);
    if (spare == 0)
        GTEST_SKIP() << "no spare key in the server's keyboard map";
    // A Unicode keysym is 0x01000000 plus the code point. 0x1F600 is 128512, the keycode expected
    // below. Each column gets it, so the result does not depend on the modifiers.
    std::vector<xcb_keysym_t> emoji(size_t(width), 0x0101F600);
    std::vector<xcb_keysym_t> none(size_t(width), 0);
    xcb_change_keyboard_mapping(host, 1, spare, uint8_t(width), emoji.data());
    sync();
    // The system from SetUp() was opened before the map changed, so it is replaced by one opened
    // afterwards.
    system.reset();
    system = CX11WindowSystem::open(test::CTestDisplay::name(), &loop);
    ASSERT_NE(system, nullptr);

    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    moveTo(50, 50);
    child->setKeyFocus(true);
    settle();
    sink.events.clear();
    input->keyDown(spare);
    input->keyUp(spare);
    settle();
    // The map belongs to the whole server, so the key is emptied again, but only after settle(),
    // when the key press has been handled.
    xcb_change_keyboard_mapping(host, 1, spare, uint8_t(width), none.data());
    sync();
    EXPECT_EQ(sink.input(), (std::vector<std::string>{"key-press is-alt=0 is-ctrl=0 is-shift=0 keycode=128512"}));
}

TEST_F(X11WindowSystem, TheKeyboardTakenElsewhereIsReportedOnce)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    child->setKeyFocus(true);
    settle();
    sink.events.clear();
    // The host gives the keyboard to its own window.
    xcb_set_input_focus(host, XCB_INPUT_FOCUS_POINTER_ROOT, parent, XCB_CURRENT_TIME);
    sync();
    // Waits for the first report and then settles, so that a second one would be in the list too.
    ASSERT_TRUE(pumpUntil([&] { return sink.count("focus-lost") > 0; }));
    settle();
    // No button held: the keys went without a click.
    EXPECT_EQ(sink.input(), (std::vector<std::string>{"focus-lost is-button-down=0"}));
    EXPECT_FALSE(child->hasKeyFocus());
    // Giving back a keyboard it no longer has leaves the host's focus alone.
    child->setKeyFocus(false);
    // The round trip comes after setKeyFocus(false), so a focus change wrongly made by the child
    // would be visible here.
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(host, xcb_get_input_focus(host), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, parent);
    std::free(focus);
}

TEST_F(X11WindowSystem, AWindowManagersCloseAsksTheWindowObject)
{
    CWindowOptions o;
    o.kind = CWindowOptions::Kind::helper;
    o.frame = {300, 200, 80, 60};
    std::unique_ptr<CPlatformWindow> helper = system->createWindow(o, &sink);
    ASSERT_NE(helper, nullptr);
    helper->show();
    // The window has to be shown before the test takes over the window manager's part. From then
    // on the server would send the request to map it to the test, which does not act on it.
    ASSERT_TRUE(pumpUntil([&] { return sink.count("paint") > 0; }));
    // Minimizing asks the window manager (the test, for a moment) to iconify it.
    const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // Only one client at a time can select this on the root, so it is given up again as soon as
    // the message has been seen.
    xcb_change_window_attributes(host, root, XCB_CW_EVENT_MASK, &redirect);
    sync();
    helper->minimize();
    bool iconify = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The system's loop is not pumped here, so the request has to leave minimize() by itself. Only
    // the host's queue is read, with a deadline in case nothing comes.
    while (!iconify && std::chrono::steady_clock::now() < end) {
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(host)) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            // The type is compared by atom, and the window as well, since other messages can reach
            // the root. A value of 3 is ICCCM's iconic state.
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE && m->type == atom("WM_CHANGE_STATE"))
                iconify = m->window == xcb_window_t(helper->getNativeId()) && m->data.data32[0] == 3;
            std::free(e);
        }
    }
    const uint32_t none = 0;
    xcb_change_window_attributes(host, root, XCB_CW_EVENT_MASK, &none);
    EXPECT_TRUE(iconify);

    // An X event is 32 bytes, and xcb_send_event() reads that many from the pointer. The buffer is
    // zeroed so that unused fields do not carry stray data, and aligned for the event struct laid
    // over it.
    alignas(8) char buffer[32] = {};
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(buffer);
    m->response_type = XCB_CLIENT_MESSAGE;
    m->format = 32;
    m->window = xcb_window_t(helper->getNativeId());
    m->type = atom("WM_PROTOCOLS");
    m->data.data32[0] = atom("WM_DELETE_WINDOW");
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever that client has selected.
    xcb_send_event(host, 0, m->window, XCB_EVENT_MASK_NO_EVENT, buffer);
    sync();
    // The sink closes it from inside the event, as the window object does.
    sink.hook = [&](const CWindowEvent& e) {
        if (e.getName() == "close-window")
            helper.reset();
    };
    // The hook clears the pointer, so the condition also proves that the event arrived.
    ASSERT_TRUE(pumpUntil([&] { return helper == nullptr; }));
    settle();
    EXPECT_EQ(sink.count("close-window"), 1);
    EXPECT_EQ(system->getWindowCount(), 0);
}

TEST_F(X11WindowSystem, TheSinkMayDestroyWindowsAndTheSystemInsideAnEvent)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    moveTo(60, 60);
    settle();
    // The press destroys the window: the release and moves queued behind it go nowhere.
    sink.events.clear();
    // The reset happens on the press. Three more kinds of input are already on their way by then
    // or follow: its release, a move, and a second click.
    sink.hook = [&](const CWindowEvent& e) {
        if (e.getName() == "mouse-button")
            child.reset();
    };
    click(1);
    moveTo(61, 60);
    click(1);
    settle();
    // Only the first press was delivered; its release and the second click found no window.
    EXPECT_EQ(sink.count("mouse-button"), 1);
    EXPECT_EQ(system->getWindowCount(), 0);

    // A window that outlives its system does nothing more.
    CRecordingSink second;
    child = makeChild(second);
    ASSERT_NE(child, nullptr);
    // This time the whole system goes while it is delivering an event, with the second motion
    // queued behind the first.
    second.hook = [&](const CWindowEvent& e) {
        if (e.getName() == "mouse-move")
            system.reset();
    };
    moveTo(70, 60);
    moveTo(71, 60);
    sync();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // pumpUntil() would read the descriptor of a system that is gone, so the loop is pumped
    // directly here.
    while (system != nullptr && std::chrono::steady_clock::now() < end)
        loop.pump();
    ASSERT_EQ(system, nullptr);
    EXPECT_EQ(second.count("mouse-move"), 1);
    // The system has taken its descriptor out of the loop, which would otherwise go on polling a
    // closed one.
    EXPECT_EQ(loop.getWatchCount(), 0);
    // The calls on the orphaned window must do nothing, and it has no surface to give.
    child->invalidate(CScreenRect{0, 0, 5, 5});
    child->setFrame({0, 0, 10, 10});
    EXPECT_EQ(child->getSurface(), nullptr);
    // The sink is local to this test while the child belongs to the fixture, so the window is
    // released here and not left for TearDown().
    child.reset();
    loop.pump(); // a dispatch posted before the system went finds it gone
}

TEST_F(X11WindowSystem, AWarpMovesThePointerWithoutAMove)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    moveTo(150, 80);
    settle();
    sink.events.clear();
    // The server reports a warp as if the user had moved the pointer, so the system has to hold
    // back that one motion.
    system->warpPointer(30, 40);
    settle();
    EXPECT_TRUE(sink.input().empty());
    CWindowSystem::PointerState pointer;
    // Shows that the pointer did move, since no event says so.
    ASSERT_TRUE(system->getPointerState(pointer));
    EXPECT_EQ(pointer.x, 30);
    EXPECT_EQ(pointer.y, 40);
    EXPECT_FALSE(pointer.isButtonR);
    // What is held shows in the pointer's state too.
    const xcb_keycode_t shift = keycodeOf(0xffe1);
    input->keyDown(shift);
    input->press(3);
    // The state is asked over the system's connection, so the host's presses have to be at the
    // server first.
    sync();
    ASSERT_TRUE(system->getPointerState(pointer));
    // Let go before the state is checked, so that neither the button nor the key stays held on the
    // server.
    input->release(3);
    input->keyUp(shift);
    EXPECT_TRUE(pointer.isButtonR && pointer.isShift && !pointer.isButtonL && !pointer.isCtrl && !pointer.isAlt);
    settle();
    sink.events.clear();
    // The next real motion comes through.
    moveTo(31, 40);
    settle();
    EXPECT_EQ(sink.input(), (std::vector<std::string>{
                                "mouse-move is-button-l=0 is-button-r=0 is-alt=0 is-ctrl=0 is-shift=0 x=31 y=40"}));
}

TEST_F(X11WindowSystem, APopupMapsAtItsPointAndHelpersBelongToTheirOwner)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    CRecordingSink popupSink;
    CWindowOptions o;
    o.kind = CWindowOptions::Kind::popup;
    // A popup has no parent window, so its frame is in screen coordinates and must come back
    // unchanged from getScreenRect().
    o.frame = {123, 145, 60, 40};
    std::unique_ptr<CPlatformWindow> popup = system->createWindow(o, &popupSink);
    ASSERT_NE(popup, nullptr);
    popup->show();
    ASSERT_TRUE(pumpUntil([&] { return popupSink.count("paint") > 0; }));
    EXPECT_EQ(popup->getScreenRect(), (CScreenRect{123, 145, 60, 40}));
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(host, xcb_get_window_attributes(host, xcb_window_t(popup->getNativeId())), nullptr);
    ASSERT_NE(a, nullptr);
    // Override-redirect keeps a window manager from placing or framing the popup, so it appears
    // exactly where asked.
    EXPECT_EQ(a->override_redirect, 1);
    EXPECT_EQ(a->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(a);

    // Moved, it is where it was put.
    popup->setFrame({200, 10, 60, 40});
    EXPECT_EQ(popup->getScreenRect(), (CScreenRect{200, 10, 60, 40}));

    // A modal window is transient for its owner's top-level window: the host's parent.
    CRecordingSink modalSink;
    o.kind = CWindowOptions::Kind::modal;
    // The owner is the child, which is not a top-level window. The hint has to name the window
    // directly under the root that contains it.
    o.owner = child.get();
    o.title = "Message";
    std::unique_ptr<CPlatformWindow> modal = system->createWindow(o, &modalSink);
    ASSERT_NE(modal, nullptr);
    xcb_get_property_reply_t* transient = xcb_get_property_reply(
        host, xcb_get_property(host, 0, xcb_window_t(modal->getNativeId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    ASSERT_NE(transient, nullptr);
    // One window id is 4 bytes; an absent property would have length 0, and the read below would
    // have nothing to look at.
    ASSERT_EQ(xcb_get_property_value_length(transient), 4);
    EXPECT_EQ(*static_cast<xcb_window_t*>(xcb_get_property_value(transient)), parent);
    std::free(transient);
    EXPECT_EQ(system->getErrorCount(), 0u);
}

TEST_F(X11WindowSystem, TheHostDestroyingTheParentClosesTheChildOnce)
{
    child = makeChild(sink);
    ASSERT_NE(child, nullptr);
    // Destroying a window destroys those inside it, so the child learns of its end from the server
    // and not through a call.
    xcb_destroy_window(host, parent);
    sync();
    ASSERT_TRUE(pumpUntil([&] { return sink.count("close-window") > 0; }));
    // A second close event would have arrived by the time this returns.
    settle();
    EXPECT_EQ(sink.count("close-window"), 1);
    // The window object then lets it go; nothing of it is asked of the server any more.
    child->invalidate(CScreenRect{0, 0, 10, 10});
    child.reset();
    EXPECT_EQ(system->getWindowCount(), 0);
    // The system itself is still open here, so the connection is watched only while there are
    // windows.
    EXPECT_EQ(loop.getWatchCount(), 0);
    // Without the window checked for, the calls above would have drawn errors from the server for
    // an id that no longer exists.
    EXPECT_EQ(system->getErrorCount(), 0u);
    // A child of a window that is gone is refused.
    EXPECT_EQ(makeChild(sink), nullptr);
}

TEST_F(X11WindowSystem, AHundredWindowsOpenedAndClosedLeaveNothingBehind)
{
    test::CFakePlatformRunLoop runLoop;
    // From here on the host's run loop serves the descriptors that the main loop watches.
    ASSERT_TRUE(loop.attachRunLoop(&runLoop));
    const int watchesBefore = runLoop.getWatchCount();
    for (int i = 0; i < 100; ++i) {
        CRecordingSink s;
        CWindowOptions o;
        // Even numbers make children and odd ones popups, so both kinds pass through creation and
        // release fifty times.
        o.kind = i % 2 == 0 ? CWindowOptions::Kind::child : CWindowOptions::Kind::popup;
        o.parentWindow = parent;
        o.frame = {i, i, 50, 30};
        std::unique_ptr<CPlatformWindow> w = system->createWindow(o, &s);
        ASSERT_NE(w, nullptr);
        w->show();
        // One watch for the connection, however many windows came before; each round's window is
        // gone before the next is made, and the watch comes and goes with it.
        EXPECT_EQ(runLoop.getWatchCount(), watchesBefore + 1) << "the connection is watched by the host";
        // Waiting for a paint in ten of the rounds is enough to show that the host's loop delivers
        // events. The other windows are destroyed before they have been served at all.
        if (i % 10 == 0) {
            // Served by the host's loop now, not by pump().
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (s.count("paint") == 0 && std::chrono::steady_clock::now() < end)
                runLoop.advance(5);
            EXPECT_EQ(s.count("paint"), 1);
        }
    }
    // One more turn lets work that was posted by the last windows run, so the counts below are
    // final.
    runLoop.advance(5);
    EXPECT_EQ(system->getWindowCount(), 0);
    EXPECT_EQ(loop.getWatchCount(), 0);
    EXPECT_EQ(loop.getPendingPostCount(), 0);
    EXPECT_EQ(runLoop.getWatchCount(), watchesBefore);
    // The server's own list of the parent's children shows that no window was left behind there,
    // apart from what the system counts.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(host, xcb_query_tree(host, parent), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->children_len, 0);
    std::free(tree);
    // The fake run loop is local to the test and the main loop is not, so they have to be parted
    // before the test returns.
    loop.detachRunLoop(&runLoop);
    EXPECT_EQ(runLoop.getWatchCount(), 0);
    EXPECT_EQ(system->getErrorCount(), 0u);
}

TEST_F(X11WindowSystem, ThreeDroppedFilesArriveAsOneEvent)
{
    child = makeChild(sink, {0, 0, 200, 100}, true);
    ASSERT_NE(child, nullptr);
    const xcb_window_t target = xcb_window_t(child->getNativeId());
    const xcb_atom_t enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
                     drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                     uriList = atom("text/uri-list"), copy = atom("XdndActionCopy"), aware = atom("XdndAware");
    // A window announces that it takes drops by this property, whose value is the highest protocol
    // version it knows, here 5.
    xcb_get_property_reply_t* version =
        xcb_get_property_reply(host, xcb_get_property(host, 0, target, aware, XCB_ATOM_ATOM, 0, 1), nullptr);
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(xcb_get_property_value_length(version), 4);
    EXPECT_EQ(*static_cast<uint32_t*>(xcb_get_property_value(version)), 5u);
    std::free(version);

    // The test is the drag's source, as a file manager would be.
    const xcb_window_t source = xcb_generate_id(host);
    // An input-only window that is never shown is enough: it owns the selection and gives the
    // target somewhere to send its answers.
    xcb_create_window(host, 0, source, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(host, source, selection, XCB_CURRENT_TIME);
    // Each drag message has the same frame, with the source window first and up to four values
    // that depend on its type.
    auto send = [&](xcb_atom_t type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
        alignas(8) char buffer[32] = {};
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(buffer);
        m->response_type = XCB_CLIENT_MESSAGE;
        m->format = 32;
        m->window = target;
        m->type = type;
        m->data.data32[0] = source;
        m->data.data32[1] = d1;
        m->data.data32[2] = d2;
        m->data.data32[3] = d3;
        m->data.data32[4] = d4;
        xcb_send_event(host, 0, target, XCB_EVENT_MASK_NO_EVENT, buffer);
        xcb_flush(host);
    };
    // Six lines, of which three count: an escaped space, the local host by name, and an empty
    // host. The comment, the web address and the file on another host are to be left out.
    const std::string list = "file:///tmp/a%20b.wav\r\nfile://localhost/home/u/x.txt\r\n# a comment\r\n"
                             "http://example.com/z\r\nfile://otherhost/w\r\nfile:///y\r\n";
    bool accepted = false, done = false, doneAccepted = false;
    // Answers what the target asks of the source.
    auto serveSource = [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(host)) {
            const uint8_t type = e->response_type & 0x7F;
            if (type == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == status)
                    accepted = (m->data.data32[1] & 1) != 0 && m->data.data32[4] == copy;
                if (m->type == finished) {
                    done = true;
                    doneAccepted = (m->data.data32[1] & 1) != 0;
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                EXPECT_EQ(r->target, uriList);
                // The data has to be in the requestor's property before the notification goes out,
                // because the requestor reads the property when it is notified.
                xcb_change_property(host, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uriList, 8,
                                    uint32_t(list.size()), list.data());
                alignas(8) char buffer[32] = {};
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
                n->response_type = XCB_SELECTION_NOTIFY;
                n->time = r->time;
                n->requestor = r->requestor;
                n->selection = r->selection;
                n->target = r->target;
                // Naming the property tells the requestor that the conversion worked.
                n->property = r->property;
                xcb_send_event(host, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
                xcb_flush(host);
            }
            std::free(e);
        }
    };
    // The top byte carries the protocol version. Bit 0 is clear, so the offered types are just
    // those in the message, here a single one.
    send(enter, 5u << 24, uriList, 0, 0);
    // The point is packed as x in the upper and y in the lower 16 bits, in root coordinates: (60,
    // 40), which is the same point in the child.
    send(position, 0, (60u << 16) | 40u, XCB_CURRENT_TIME, copy);
    // Source and target live on one thread, so the source has to be served between the pumps, or
    // the two would wait for each other.
    ASSERT_TRUE(pumpUntil([&] {
        sync();
        serveSource();
        return accepted;
    }));
    // Sent only after the target has accepted, as the protocol asks. It carries no position, so
    // the event's x and y come from the position message before it.
    send(drop, 0, XCB_CURRENT_TIME, 0, 0);
    ASSERT_TRUE(pumpUntil([&] {
        sync();
        serveSource();
        // Both ends have to be finished: the source has been told the result and the sink has its
        // event.
        return done && sink.count("drop-files") > 0;
    }));
    EXPECT_TRUE(doneAccepted);
    EXPECT_EQ(sink.input(), (std::vector<std::string>{"drop-files 0=/tmp/a b.wav 1=/home/u/x.txt 2=/y count=3 x=60 y=40"}));
    xcb_destroy_window(host, source);
    EXPECT_EQ(system->getErrorCount(), 0u);
}

TEST_F(X11WindowSystem, ScreensTakeTheirPartOfTheWorkArea)
{
    const xcb_atom_t workArea = atom("_NET_WORKAREA"), desktop = atom("_NET_CURRENT_DESKTOP");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(host)).data;
    const double w = screen->width_in_pixels, h = screen->height_in_pixels;

    std::vector<CWindowSystem::Screen> screens = system->getScreens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (CScreenRect{0, 0, w, h}));
    EXPECT_EQ(screens[0].workArea, screens[0].frame) << "no window manager: all of it";

    // Two desktops, the second current, with a panel of 24 at its top and one of 30 at its left.
    const uint32_t areas[] = {0, 0, 100, 100, 30, 24, uint32_t(w) - 30, uint32_t(h) - 24};
    const uint32_t current = 1;
    xcb_change_property(host, XCB_PROP_MODE_REPLACE, root, workArea, XCB_ATOM_CARDINAL, 32, 8, areas);
    xcb_change_property(host, XCB_PROP_MODE_REPLACE, root, desktop, XCB_ATOM_CARDINAL, 32, 1, &current);
    sync();
    screens = system->getScreens();
    // Removed before the checks, so that a failing one does not leave a false work area on the
    // root for other tests.
    xcb_delete_property(host, root, workArea);
    xcb_delete_property(host, root, desktop);
    sync();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].workArea, (CScreenRect{30, 24, w - 30, h - 24}));
    CWindowSystem::Screen found;
    // The last pixel is at w - 1 and h - 1; x = w is already past the edge.
    EXPECT_TRUE(system->getScreenAt(w - 1, h - 1, found));
    EXPECT_FALSE(system->getScreenAt(w, 0, found));
}

TEST(WindowSystem, TheScreenAtAPointIsTheFirstWhoseFrameHoldsIt)
{
    test::CFakeWindowSystem system;
    // Each entry is a frame followed by its work area. The second screen stands to the right of
    // the first and reaches 200 higher, so its rows run from -200 up to 824.
    system.screens = {{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}}, {{1920, -200, 1280, 1024}, {1920, -200, 1280, 1000}}};
    CWindowSystem::Screen s;
    // Half a pixel inside the right and bottom edges, so coordinates are compared without being
    // rounded up.
    ASSERT_TRUE(system.getScreenAt(1919.5, 1079.5, s));
    EXPECT_EQ(s.workArea, (CScreenRect{0, 40, 1920, 1040}));
    // The left and top edges belong to a screen, so this corner is in the second one and not in
    // the first.
    ASSERT_TRUE(system.getScreenAt(1920, -200, s));
    EXPECT_EQ(s.frame.x, 1920);
    // x = 1920 is past the first screen, and y = 1080 is below the second, which ends at 824.
    EXPECT_FALSE(system.getScreenAt(1920, 1080, s)) << "right and bottom edges are outside";
    EXPECT_FALSE(system.getScreenAt(-0.5, 10, s));
}

} // namespace
} // namespace zel
