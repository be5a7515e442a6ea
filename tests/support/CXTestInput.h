#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

namespace zel::test {

// Input as a user makes it, injected through XTest on a connection of the test's own (link
// xcb-xtest). Events reach the server in order; sync() waits until it has taken them all.
class CXTestInput {
public:
    explicit CXTestInput(xcb_connection_t* testConnection)
        : connection(testConnection), root(xcb_setup_roots_iterator(xcb_get_setup(testConnection)).data->root)
    {
    }

    // The pointer to (x, y) on the screen.
    void moveTo(int16_t x, int16_t y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    // The pointer moved by (dx, dy) from wherever it is, as a mouse moves it: a program that
    // warps the pointer meanwhile is followed, not undone.
    void moveBy(int16_t dx, int16_t dy) { fake(XCB_MOTION_NOTIFY, 1, dx, dy); }
    void press(uint8_t button) { fake(XCB_BUTTON_PRESS, button); }
    void release(uint8_t button) { fake(XCB_BUTTON_RELEASE, button); }
    void click(uint8_t button)
    {
        press(button);
        release(button);
    }
    void keyDown(xcb_keycode_t key) { fake(XCB_KEY_PRESS, key); }
    void keyUp(xcb_keycode_t key) { fake(XCB_KEY_RELEASE, key); }
    // Presses and releases the key that gives keysym unshifted; false when no key does.
    bool tap(xcb_keysym_t keysym)
    {
        const xcb_keycode_t key = keycodeOf(keysym);
        if (key == 0)
            return false;
        keyDown(key);
        keyUp(key);
        return true;
    }

    // The key of the core keyboard map that gives keysym unshifted, 0 when none does.
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr);
        if (map == nullptr)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int i = 0; i < count && found == 0; ++i)
            if (syms[i * map->keysyms_per_keycode] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i);
        std::free(map);
        return found;
    }

    // Every request so far has been carried out by the server.
    void sync() const { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_window_t getRoot() const { return root; }

private:
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0)
    {
        xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? root : xcb_window_t(XCB_WINDOW_NONE), x, y, 0);
        xcb_flush(connection);
    }

    xcb_connection_t* connection;
    xcb_window_t root;
};

} // namespace zel::test
