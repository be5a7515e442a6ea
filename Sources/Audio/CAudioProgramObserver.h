#pragma once

namespace zel {

// What the master registry tells the plug-in wrapper about its current program, on the thread
// that works on it (the main thread), with the registry's mutex held.
class CAudioProgramObserver {
public:
    virtual ~CAudioProgramObserver() = default;
    // Before the current program's values are captured (a switch, a program or bank written
    // out, the A/B copy): whatever the host automated and the main thread has not written yet
    // belongs to them.
    virtual void beforeProgramCapture() = 0;
    // Around a switch of the current program; after is called once the incoming program was
    // applied and its changes were told.
    virtual void beforeProgramSwitch(const void* sender) = 0;
    virtual void afterProgramSwitch(const void* sender) = 0;
};

} // namespace zel
