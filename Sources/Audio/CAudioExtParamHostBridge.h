#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

// Where host parameters report a changed value to the host; implemented by the plug-in core.
class CAudioExtParamHostBridge : public CCheckedObject {
public:
    virtual ~CAudioExtParamHostBridge() = default;
    // Asked on the thread that makes a change, as the change is noted: whether it is the host's
    // own (a state or program it loaded). The answer travels with the change to
    // onExtParamChanged, on whichever thread that is called.
    virtual bool isHostChange() const noexcept { return false; }
    // Called only when the collector delivers deferred notifications, with no collector lock
    // held, on the thread whose release left no holder: hostChange is what isHostChange answered
    // where the change was made.
    virtual void onExtParamChanged(uint32_t index, double normValue, bool hostChange) = 0;
};

} // namespace zel
