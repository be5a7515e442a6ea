#pragma once

#include <cstdint>

#include "Platform/CScreenRect.h"
#include "Platform/CSurfaceRect.h"
#include "Platform/CWindowFrame.h"

namespace zel {

class CSurfaceTarget;
class CWindowEventSink;

// One window of the editor on the platform: the host's child that holds the main window, a
// popup, helper or modal window (CWindowOptions). Made by CWindowSystem::createWindow; the
// window object above owns it and destroys it to close it (no "close-window" comes back for
// that). Main thread only.
//
// Coordinates: points; a window's own content has its origin at its top left. The backing
// scale is the number of pixels a point; the surface is in pixels.
class CPlatformWindow {
public:
    virtual ~CPlatformWindow() = default;

    // Events go to sink from now on; null drops them (a window being torn down).
    virtual void setEventSink(CWindowEventSink* sink) = 0;

    // Moves and resizes the content (see CWindowFrame). A window inside the host's parent
    // takes x and y as its offset there, normally 0, 0. Sizes below 1 are made 1.
    virtual void setFrame(const CWindowFrame& frame) = 0;
    // The frame last set.
    virtual CWindowFrame getFrame() const = 0;
    // Where the content really is now: its top-left corner on the screen and its size, read
    // back from the platform (a window manager may have moved a top-level window, the host its
    // parent). The frame last set, when it cannot be read.
    virtual CScreenRect getScreenRect() = 0;

    // Shows the window (a popup at its frame, above everything), or hides it.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Brings the window above its siblings.
    virtual void orderFront() = 0;
    // Puts the window below its siblings (a popup that would hide another program's dialog);
    // orderFront brings it back.
    virtual void orderBack() = 0;
    // Asks the window manager to iconify a top-level window; other kinds stay as they are.
    virtual void minimize() = 0;

    // Asks for a "paint" of the rectangle (points of the content, clipped to it) from the main
    // loop soon; requests before that paint are merged into one rectangle.
    virtual void invalidate(const CScreenRect& rect) = 0;
    // Where paints put their pixels; null when the window cannot be drawn into. Owned by the
    // window, valid until it is destroyed.
    virtual CSurfaceTarget* getSurface() = 0;
    // Pixels a point; at least 1.
    virtual double getBackingScale() const = 0;

    // Asks for the keyboard (true while an edit view owns the keys) or gives it back to the
    // window that had it before. Key events arrive only while asked; "focus-lost" tells when the
    // platform gave the keyboard to another window meanwhile.
    virtual void setKeyFocus(bool wanted) = 0;
    virtual bool hasKeyFocus() const = 0;

    // The platform's id of the window (the X window), for hosts and tests.
    virtual uintptr_t getNativeId() const = 0;
    // The id of the top-level window the window manager manages that holds this window (the
    // host's window for the main window inside it): what another program's dialog is made
    // transient for, so that the window manager keeps it in front. 0 when none is known.
    virtual uintptr_t getDialogParentId() = 0;
};

} // namespace zel
