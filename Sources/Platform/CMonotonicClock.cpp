/*
 * Reads the raw monotonic clock and folds seconds and nanoseconds into one 64-bit count.
 */
#include "Platform/CMonotonicClock.h"

#include <time.h>

namespace zel {

uint64_t CMonotonicClock::nanoseconds() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

} // namespace zel
