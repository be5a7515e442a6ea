#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Platform/CMainLoop.h"

namespace zel {

// The object-tree timer ("core:timer"): one repeating timer of the main loop that sends the
// event "tick" to the object's listeners, always through their trees' event bridges. It runs
// as soon as "fps" or "interval" gives it a positive interval and stops at deinit.
//
// Main thread only: attribute setting, ticks and destruction; the fields take no lock.
class CTimerQueued : public CObject {
public:
    CTimerQueued() = default;
    ~CTimerQueued() override;

    void deinit() override;

    // interval := 1 / fps, fps limited to 0.001 ... 1000.
    virtual CError* setFps(CAttrValue* value);
    // interval := the value in seconds, at least 0.001.
    virtual CError* setInterval(CAttrValue* value);
    // Accepted and ignored.
    virtual CError* setHighPrecision(CAttrValue* value);

    // Replaces the installed timer by one for the current interval (none for an interval <= 0).
    CError* initTimer();
    void removeTimer();
    static void onTimer(CMainLoop::TimerId timer, void* userData);

    static void declareAttributes(CClassDescriptor* descriptor);

    double getInterval() const noexcept { return interval; }
    bool isInstalled() const noexcept { return installed != 0; }

private:
    // Both setters: stores the interval and reinstalls unless it is unchanged within the
    // tolerance of a double; false when nothing changed.
    bool takeInterval(double newInterval) noexcept;

    double interval = 0.0; // seconds; 0 or less: no timer
    uint8_t installed = 0;
    CMainLoop::TimerProc timerProc = nullptr;
    CMainLoop::TimerId timerRef = 0;
};

} // namespace zel
