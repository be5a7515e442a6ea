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
//
// How a window object uses it:
// - Showing: createWindow with the kind (the host's parent id from the editor for the main
//   window), then show(); the first "paint" follows from the main loop. Closing: destroy the
//   CPlatformWindow (nothing comes back); a "close-window" from the platform means the window is
//   gone already, or the window manager asks, and the object closes as if the user had.
// - Geometry: setFrame with the frame in points; getScreenRect for where the content really is
//   (the actual position); getScreens for screens and their work areas; getBackingScale for the
//   pixel ratio (1 on X11, where "update-pixel-size" therefore never comes).
// - Drawing: invalidate a rectangle; the "paint" that follows names the rectangle to put into
//   getSurface().
// - Input: every pointer event carries the pointer and the held buttons and modifiers;
//   getPointerState reads them at any other time; warpPointer moves the pointer without a
//   "mouse-move"; setCursorHidden on the first hide and the last show.
// - Keys: X sends keys to one window at a time, so the window of the view that owns the keys
//   asks with setKeyFocus(true) and gives them back with setKeyFocus(false) when no view owns
//   them (the host then has them); "focus-lost" tells that the host or another program took the
//   keyboard meanwhile.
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
    // refuses it (a parent window that does not exist, a lost connection). The first window
    // made inside an instance's CMainLoop::COwnerScope ties the connection's watch to the
    // instance, so it follows the instance to its thread.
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
