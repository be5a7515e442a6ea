#pragma once

namespace zel {

// How an editor's main window that lives inside a host's window reaches that host: an X11
// child cannot grow the host's window by itself, so a new visual scale of the main window is
// handed to whoever put the editor there, who asks the host for the matching size. The editor's
// builder sets it as the pointer attribute "WindowHostFramePtr" of the editor's root object
// (not owned); main thread only.
class CWindowHostFrame {
public:
    virtual ~CWindowHostFrame() = default;
    // The embedded main window now draws at this visual scale.
    virtual void onEmbeddedScaleChanged(double visualScale) = 0;
};

} // namespace zel
