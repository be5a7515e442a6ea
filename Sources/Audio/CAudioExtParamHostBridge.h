#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace zel {

// Where host parameters report a changed value to the host; implemented by the plug-in core.
// Called only when the collector delivers deferred notifications, with no collector lock held.
class CAudioExtParamHostBridge : public CCheckedObject {
public:
    virtual ~CAudioExtParamHostBridge() = default;
    virtual void onExtParamChanged(uint32_t index, double normValue) = 0;
};

} // namespace zel
