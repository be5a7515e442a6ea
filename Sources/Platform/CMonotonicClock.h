#pragma once

#include <cstdint>

namespace zel {

// A clock that only moves forward at the hardware rate (not slewed by time
// synchronisation), for start times and durations.
class CMonotonicClock {
public:
    // Nanoseconds since an arbitrary fixed point (usually boot).
    static uint64_t nanoseconds() noexcept;
};

} // namespace zel
