#pragma once

namespace zel {

// A timer whose owner may slow it down while it finds nothing to do (an idle editor's update
// timers): whoever it ticks for says here that there is work, and the full pace comes back at
// once. Reached with a cast from the timer child an object made from its "timer-tag", so that
// a timer of another kind is simply not told.
//
// Main thread only, as the timer's ticks.
class CPaceKeeper {
public:
    virtual ~CPaceKeeper() = default;
    virtual void keepPace() = 0;

    // The cast and the call, for a timer that may be of any kind (or null).
    template <class Timer>
    static void keepPaceOf(Timer* timer)
    {
        if (auto* keeper = dynamic_cast<CPaceKeeper*>(timer))
            keeper->keepPace();
    }
};

} // namespace zel
