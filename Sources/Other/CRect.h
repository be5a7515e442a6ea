#pragma once

#include <algorithm>
#include <cstdint>

namespace zel {

// A pixel rectangle; the right and bottom edges are exclusive.
struct CRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool isEmpty() const noexcept { return width < 1 || height < 1; }

    // The part of this rectangle inside `bounds` (empty when they do not meet). Worked out in
    // 64 bits, so edges near the i32 limits cannot wrap.
    CRect intersect(const CRect& bounds) const noexcept
    {
        const int64_t left = std::max<int64_t>(x, bounds.x);
        const int64_t top = std::max<int64_t>(y, bounds.y);
        const int64_t right = std::min<int64_t>(int64_t(x) + width, int64_t(bounds.x) + bounds.width);
        const int64_t bottom = std::min<int64_t>(int64_t(y) + height, int64_t(bounds.y) + bounds.height);
        if (right <= left || bottom <= top)
            return CRect{int32_t(left), int32_t(top), 0, 0};
        return CRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    }
};

} // namespace zel
