#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/CScreenRect.h"
#include "Platform/CWindowOptions.h"

namespace zel {

class CMainLoop;
class CPlatformWindow;
class CWindowEventSink;

// The platform side of the editor's windows: makes windows and answers for the screens, the
// pointer and the cursor. One per editor (or per process); it outlives its windows. Main thread
// only; events reach the windows' sinks from the main loop it was made with.
//
// Screens and the pointer are in points with the origin at the top left of the main display
// (the first screen), y downwards; there is no flipping left to do above this layer.
class CWindowSystem {
public:
    struct Screen {
        CScreenRect frame;    // the whole monitor
        CScreenRect workArea; // the part not taken by panels and docks ("visible frame")
    };

    // The pointer and what is held, as the platform sees it now.
    struct PointerState {
        double x = 0.0;
        double y = 0.0;
        bool isButtonL = false;
        bool isButtonR = false;
        bool isAlt = false;
        bool isCtrl = false;
        bool isShift = false;
    };

    virtual ~CWindowSystem() = default;

    // The X11 window system on a connection of its own to displayName (null: $DISPLAY), with
    // its connection watched by mainLoop (null: CMainLoop::getMain()) while it has windows.
    // Null when the display cannot be opened.
    static std::unique_ptr<CWindowSystem> openX11(const char* displayName = nullptr, CMainLoop* mainLoop = nullptr);

    // A new window, hidden (call show()), sending its events to sink; null when the platform
    // refuses it (a parent window that does not exist, a lost connection).
    virtual std::unique_ptr<CPlatformWindow> createWindow(const CWindowOptions& options, CWindowEventSink* sink) = 0;

    // The screens, the main display first; at least one while the display is open.
    virtual std::vector<Screen> getScreens() = 0;
    // The first screen whose frame contains the point; false when none does.
    bool getScreenAt(double x, double y, Screen& screen);

    // False when the pointer cannot be read (it is on another screen of the display).
    virtual bool getPointerState(PointerState& state) = 0;
    // Moves the pointer; the motion this makes reaches no window as "mouse-move".
    virtual void warpPointer(double x, double y) = 0;
    // Hides or shows the pointer over the whole display (not counted: the window shared data
    // counts hides and shows and calls this on the edges).
    virtual void setCursorHidden(bool hidden) = 0;
    virtual bool isCursorHidden() const = 0;

    // Windows made and not yet destroyed.
    virtual int32_t getWindowCount() const = 0;
};

} // namespace zel
