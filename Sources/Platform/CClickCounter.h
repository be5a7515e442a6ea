#pragma once

#include <cstdint>
#include <cstdlib>

namespace zel {

// Counts the clicks of a multiple click: a press of the same button in the same window within
// maxIntervalMs of the previous press and within maxDistance points of it either way counts one
// more, any other press starts again at 1. Times are the window system's 32-bit millisecond
// stamps, which wrap.
class CClickCounter {
public:
    CClickCounter(uint32_t maxIntervalMs, int32_t maxDistance) : maxIntervalMs(maxIntervalMs), maxDistance(maxDistance)
    {
    }

    // The count of this press: 2 for the second press of a double click, 3 for the third.
    int32_t press(uint32_t window, uint8_t button, uint32_t time, int32_t x, int32_t y)
    {
        const bool again = count > 0 && window == lastWindow && button == lastButton &&
                           uint32_t(time - lastTime) <= maxIntervalMs && std::abs(x - lastX) <= maxDistance &&
                           std::abs(y - lastY) <= maxDistance;
        count = again ? count + 1 : 1;
        lastWindow = window;
        lastButton = button;
        lastTime = time;
        lastX = x;
        lastY = y;
        return count;
    }

    // A release carries the count of its press, or 1 after a press of another button or window.
    int32_t release(uint32_t window, uint8_t button) const
    {
        return button == lastButton && window == lastWindow ? count : 1;
    }

    // The window is gone: its presses count no further.
    void forget(uint32_t window)
    {
        if (window == lastWindow)
            count = 0;
    }

private:
    const uint32_t maxIntervalMs;
    const int32_t maxDistance;
    uint32_t lastWindow = 0;
    uint8_t lastButton = 0;
    uint32_t lastTime = 0;
    int32_t lastX = 0;
    int32_t lastY = 0;
    int32_t count = 0;
};

} // namespace zel
