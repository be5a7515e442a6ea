#pragma once

namespace zel {

// A rectangle on the screen in points: origin at the top left of the main display, y downwards.
struct CScreenRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool contains(double px, double py) const noexcept
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    bool operator==(const CScreenRect&) const = default;
};

} // namespace zel
