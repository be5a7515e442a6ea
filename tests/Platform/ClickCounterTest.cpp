/*
 * These tests check a counter that turns single mouse presses into click counts. Each press is
 * compared with the one before by window, button, time and position, and either continues the
 * series or starts again at 1; a release reports the count of its press.
 */
#include "Platform/CClickCounter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zel {
namespace {

constexpr uint32_t kClickIntervalMs = 400;
constexpr int32_t kClickDistance = 4;

TEST(ClickCounter, ASecondPressCountsTwoOnlyWithTheSameButtonAndWindowCloseInTimeAndPlace)
{
    // window and button belong to the second press; the first is the same in every case, window 7
    // and button 1 at (100, 50).
    struct Case {
        const char* name;
        uint32_t firstTime;
        uint32_t window;
        uint8_t button;
        uint32_t delayMs;
        int32_t dx;
        int32_t dy;
        int32_t count;
    };
    // Both limits are inclusive, and distance is measured on each axis by itself: (4, -4) still
    // counts, though the diagonal is longer than 4. In the last row the time wraps to 0x10, and
    // unsigned subtraction still gives 0x110, or 272 ms.
    const Case cases[] = {
        {"at once, in place", 1000, 7, 1, 0, 0, 0, 2},
        {"at the last moment", 1000, 7, 1, kClickIntervalMs, 0, 0, 2},
        {"a moment too late", 1000, 7, 1, kClickIntervalMs + 1, 0, 0, 1},
        {"at the farthest point either way", 1000, 7, 1, 10, kClickDistance, -kClickDistance, 2},
        {"a point too far right", 1000, 7, 1, 10, kClickDistance + 1, 0, 1},
        {"a point too far up", 1000, 7, 1, 10, 0, -kClickDistance - 1, 1},
        {"another button", 1000, 7, 3, 10, 0, 0, 1},
        {"another window", 1000, 8, 1, 10, 0, 0, 1},
        {"across the wrap of the clock", 0xFFFFFF00u, 7, 1, 0x110, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CClickCounter counter(kClickIntervalMs, kClickDistance);
        ASSERT_EQ(counter.press(7, 1, c.firstTime, 100, 50), 1);
        EXPECT_EQ(counter.press(c.window, c.button, c.firstTime + c.delayMs, 100 + c.dx, 50 + c.dy), c.count);
    }
}

TEST(ClickCounter, CountsOnWithEachPressAndReleasesCarryTheirPressCount)
{
    CClickCounter counter(kClickIntervalMs, kClickDistance);
    EXPECT_EQ(counter.release(7, 1), 1); // no press yet
    EXPECT_EQ(counter.press(7, 1, 0, 0, 0), 1);
    EXPECT_EQ(counter.release(7, 1), 1);
    EXPECT_EQ(counter.press(7, 1, 300, 1, 1), 2);
    EXPECT_EQ(counter.release(7, 1), 2);
    EXPECT_EQ(counter.release(7, 3), 1); // another button's release
    EXPECT_EQ(counter.release(8, 1), 1); // another window's release
    // Each press is measured from the one before, not from the first.
    EXPECT_EQ(counter.press(7, 1, 600, 4, 4), 3);
    EXPECT_EQ(counter.press(7, 1, 900, 7, 7), 4);
    EXPECT_EQ(counter.release(7, 1), 4);
}

TEST(ClickCounter, AForgottenWindowsNextPressCountsOne)
{
    CClickCounter counter(kClickIntervalMs, kClickDistance);
    ASSERT_EQ(counter.press(7, 1, 0, 0, 0), 1);
    counter.forget(8); // another window: no effect
    EXPECT_EQ(counter.press(7, 1, 10, 0, 0), 2);
    counter.forget(7);
    // Only 10 ms later at the same place, this would have been 3 without the forget.
    EXPECT_EQ(counter.press(7, 1, 20, 0, 0), 1);
}

} // namespace
} // namespace zel
