#pragma once

#include <cstdint>

#include "Core/Application/CAppGlobals.h"
#include "Platform/CMonotonicClock.h"

namespace zel {

// Seconds on the monotonic clock since the process's start time: the time base of the editor's
// animations and colour resolutions. Any thread.
inline double uiSecondsSinceStart() noexcept
{
    const uint64_t now = CMonotonicClock::nanoseconds();
    const uint64_t start = CAppGlobals::getStartTime();
    return now > start ? double(now - start) * 1e-9 : 0.0;
}

} // namespace zel
