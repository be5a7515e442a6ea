/*
 * Checks that successive clock readings never decrease and that their difference over a sleep
 * comes out in nanoseconds.
 */
#include "Platform/CMonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zel {
namespace {

TEST(MonotonicClock, NeverGoesBackAndFollowsRealTime)
{
    uint64_t last = CMonotonicClock::nanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = CMonotonicClock::nanoseconds();
        EXPECT_GE(now, last);
        last = now;
    }
    const uint64_t before = CMonotonicClock::nanoseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t elapsed = CMonotonicClock::nanoseconds() - before;
    // A 20 ms sleep must read as at least 19 ms; the 5 s ceiling leaves room for a loaded machine.
    EXPECT_GE(elapsed, 19000000u);
    EXPECT_LT(elapsed, 5000000000u);
}

} // namespace
} // namespace zel
