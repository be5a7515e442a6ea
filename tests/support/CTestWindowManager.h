#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "support/CTestDisplay.h"

extern char** environ;

namespace zel::test {

// A reparenting window manager (openbox) on the test display, as a user's desktop has one: it
// frames the host's window, moves it when asked, keeps the work area (_NET_WORKAREA) and hands
// out the input focus. Started on first use, once per process; it stops before the display does
// (it is made after the display's own static object). Without openbox or a display, running()
// is false and the tests that need it are skipped. On a display shared by a parent process
// (CTestDisplay::isShared) the parent's window manager serves, and none is started.
class CTestWindowManager {
public:
    static bool running()
    {
        if (CTestDisplay::isShared())
            return CTestDisplay::name() != nullptr;
        static CTestWindowManager manager;
        return manager.pid > 0;
    }

    // Panels: a window on the test's connection that reserves a strip at one edge of the screen
    // (_NET_WM_STRUT_PARTIAL), so that the work area is smaller than the screen; destroyed with
    // the connection or by removePanel. The window manager's new work area is waited for.
    enum class Edge { left, right, top, bottom };
    static xcb_window_t addPanel(xcb_connection_t* c, Edge edge, uint32_t thickness)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t w = screen->width_in_pixels, h = screen->height_in_pixels;
        int16_t x = 0, y = 0;
        uint16_t width = uint16_t(w), height = uint16_t(h);
        uint32_t strut[12] = {};
        switch (edge) {
        case Edge::left:
            width = uint16_t(thickness);
            strut[0] = thickness;
            strut[5] = h - 1;
            break;
        case Edge::right:
            x = int16_t(w - thickness);
            width = uint16_t(thickness);
            strut[1] = thickness;
            strut[7] = h - 1;
            break;
        case Edge::top:
            height = uint16_t(thickness);
            strut[2] = thickness;
            strut[9] = w - 1;
            break;
        case Edge::bottom:
            y = int16_t(h - thickness);
            height = uint16_t(thickness);
            strut[3] = thickness;
            strut[11] = w - 1;
            break;
        }
        const xcb_window_t panel = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                            strut);
        const uint32_t legacy[4] = {strut[0], strut[1], strut[2], strut[3]};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, legacy);
        xcb_map_window(c, panel);
        xcb_flush(c);
        return panel;
    }

    // The work area the window manager announces now (x, y, width, height); the whole screen
    // when it announces none.
    static void workArea(xcb_connection_t* c, int32_t area[4])
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        area[0] = 0;
        area[1] = 0;
        area[2] = screen->width_in_pixels;
        area[3] = screen->height_in_pixels;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (reply == nullptr)
            return;
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < 4; ++i)
                area[i] = int32_t(v[i]);
        }
        std::free(reply);
    }

    static xcb_atom_t atom(xcb_connection_t* c, const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

private:
    CTestWindowManager()
    {
        const char* display = CTestDisplay::name();
        const char* program = "/usr/bin/openbox";
        if (display == nullptr || access(program, X_OK) != 0)
            return;
        // Its own environment: the test display, and no session manager to talk to.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "SESSION_MANAGER=", 16) != 0)
                env.emplace_back(*e);
        env.push_back(std::string("DISPLAY=") + display);
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        const char* args[] = {program, "--sm-disable", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, program, &actions, nullptr, const_cast<char**>(args), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid = 0;
            return;
        }
        // Ready once it names its check window on the root (EWMH), up to 10 s.
        xcb_connection_t* c = xcb_connect(display, nullptr);
        bool ready = false;
        if (xcb_connection_has_error(c) == 0) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
            const xcb_atom_t area = atom(c, "_NET_WORKAREA");
            for (int i = 0; i < 1000 && !ready; ++i) {
                bool has[2] = {false, false};
                const xcb_atom_t names[2] = {check, area};
                for (int k = 0; k < 2; ++k) {
                    xcb_get_property_reply_t* reply =
                        xcb_get_property_reply(c, xcb_get_property(c, 0, root, names[k], XCB_ATOM_ANY, 0, 1), nullptr);
                    has[k] = reply != nullptr && xcb_get_property_value_length(reply) > 0;
                    std::free(reply);
                }
                ready = has[0] && has[1];
                if (!ready)
                    usleep(10000);
            }
            // It names those before its start-up is over, and a map request that comes meanwhile
            // can stay unanswered: ready only once it has mapped a window of ours.
            if (ready)
                ready = mapsAWindow(c, root);
        }
        // The connection stays open while the window manager runs: closed, its range of window
        // ids would go to the next client, and the next window made (the host's) could carry the
        // probe's id. A window manager slow to take the probe's destruction would then take the
        // host's window for the probe and frame it at the probe's 16 x 16.
        probeConnection = c;
        if (!ready)
            stop();
    }

    ~CTestWindowManager() { stop(); }

    static bool mapsAWindow(xcb_connection_t* c, xcb_window_t root)
    {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, probe);
        xcb_flush(c);
        bool mapped = false;
        for (int i = 0; i < 1000 && !mapped; ++i) {
            // A request that came before it took over the root is never answered: ask again.
            if (i % 20 == 19) {
                xcb_map_window(c, probe);
                xcb_flush(c);
            }
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, probe), nullptr);
            mapped = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!mapped)
                usleep(10000);
        }
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        return mapped && forgets(c, root, probe);
    }

    // Whether the window manager takes a destroyed window off its client list (EWMH), up to 10 s.
    static bool forgets(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
    {
        const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
        for (int i = 0; i < 1000; ++i) {
            xcb_get_property_reply_t* reply =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 1024), nullptr);
            bool listed = false;
            if (reply != nullptr && reply->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                const int count = xcb_get_property_value_length(reply) / 4;
                for (int k = 0; k < count && !listed; ++k)
                    listed = ids[k] == window;
            }
            std::free(reply);
            if (!listed)
                return true;
            usleep(10000);
        }
        return false;
    }

    void stop()
    {
        if (pid > 0) {
            endStartedServer(pid);
            pid = 0;
        }
        if (probeConnection != nullptr) {
            xcb_disconnect(probeConnection);
            probeConnection = nullptr;
        }
    }

    pid_t pid = 0;
    xcb_connection_t* probeConnection = nullptr;
};

} // namespace zel::test
