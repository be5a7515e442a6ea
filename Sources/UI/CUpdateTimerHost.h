#pragma once

namespace zel {

class CUpdateTimerGroup;

// What the update timers need of the object that holds their groups (the editor's window shared
// data implements it): the news that a listener has work, and the end of each group's pass, by
// which an idle editor slows its timers down.
//
// Main thread only.
class CUpdateTimerHost {
public:
    virtual ~CUpdateTimerHost() = default;

    // A listener has work: the timers take up their own rates again.
    virtual void keepPace() = 0;
    // A group's firing pass ended.
    virtual void onTimerPass(const CUpdateTimerGroup* group) = 0;
};

} // namespace zel
