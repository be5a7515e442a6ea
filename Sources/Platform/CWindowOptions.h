#pragma once

#include <cstdint>
#include <string>

#include "Platform/CWindowFrame.h"

namespace zel {

class CPlatformWindow;

// What kind of platform window to make, and where.
struct CWindowOptions {
    enum class Kind : uint8_t {
        child,    // inside parentWindow (the host's window): the plug-in's main window
        topLevel, // a window of its own with a frame by the window manager (stand-alone main window)
        popup,    // borderless, placed exactly, above everything, never managed (menus, lists)
        helper,   // borderless, kept above its owner (on-screen keyboards and other helpers)
        modal,    // borderless, above its owner and modal for it (message windows)
    };

    Kind kind = Kind::child;
    // child: the native id of the parent window (the host's "X11EmbedWindowID"); must not be 0.
    uintptr_t parentWindow = 0;
    // helper and modal: the window they belong to, if any; popup: ignored.
    CPlatformWindow* owner = nullptr;
    // Initial frame (see CWindowFrame); width and height at least 1.
    CWindowFrame frame;
    // Title for the window manager (UTF-8); top-level, helper and modal windows.
    std::string title;
    // Offers the window as a target for dropped files ("drop-files").
    bool acceptsDrops = false;
};

} // namespace zel
