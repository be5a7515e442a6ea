#pragma once

namespace zel {

// What the master registry tells the plug-in wrapper around a switch of its current program, on
// the thread that makes the switch, with the registry's mutex held.
class CAudioProgramSwitchObserver {
public:
    virtual ~CAudioProgramSwitchObserver() = default;
    // Before the outgoing program is captured: whatever the host automated and the main thread
    // has not written yet belongs to that program.
    virtual void beforeProgramSwitch(const void* sender) = 0;
    // After the incoming program was applied and its changes were told.
    virtual void afterProgramSwitch(const void* sender) = 0;
};

} // namespace zel
