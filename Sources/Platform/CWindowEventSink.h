#pragma once

namespace zel {

class CPlatformWindow;
class CWindowEvent;

// Where a platform window hands its events: the window object above (one sink a window).
//
// Called on the main thread from the main loop (the connection's watch, or a posted call),
// never from inside a call the sink made into the window system. The sink may do anything in
// it, destroying this window or others included: the window system looks every window up again
// after each call.
class CWindowEventSink {
public:
    virtual ~CWindowEventSink() = default;
    virtual void onWindowEvent(CPlatformWindow& window, const CWindowEvent& event) = 0;
};

} // namespace zel
