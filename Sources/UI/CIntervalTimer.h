#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

// What an interval timer needs of the nearest object above it that can host one (the views
// implement it): the window object whose renders pace the timer, null without one.
class CIntervalTimerHost {
public:
    virtual ~CIntervalTimerHost() = default;

    virtual CObject* getPacingWindow() const = 0;
};

// Slower periodic work inside a window ("ui:interval-timer"): rides on the window's "render"
// event and sends "tick" at the first render at least "interval" seconds after its last tick
// (after its construction, at first). It ticks only while its window renders.
//
// Main thread only.
class CIntervalTimer : public CObject {
public:
    CIntervalTimer();

    // After the children: listens to the "render" of the window of its nearest view.
    CError* initChilds() override;

    // interval := the value in seconds (0.0 when it does not convert).
    virtual CError* setInterval(CAttrValue* value);
    // The window rendered: ticks when the interval has passed.
    virtual CError* onUpdateTimer();

    static void declareAttributes(CClassDescriptor* descriptor);

    // The window object whose renders pace the timer: the one the nearest ancestor host names.
    // Null without one; hasView tells whether there was a host at all.
    CObject* findWindow(bool& hasView) const;
    // Paces the timer by window's "render" event.
    void listenToWindow(CObject* window);

    // The clock of lastTickTime: the main loop's, which tests replace.
    static uint64_t now() noexcept;

    double interval = 0.0;     // seconds
    uint64_t lastTickTime = 0; // nanoseconds
};

} // namespace zel
