#pragma once

#include <cstdint>

namespace zel {

// A rectangle of a surface put, in pixels, y downwards; right and bottom edges exclusive.
struct CSurfaceRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CSurfaceRect&) const = default;
};

} // namespace zel
