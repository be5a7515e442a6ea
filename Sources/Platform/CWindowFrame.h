#pragma once

#include <cstdint>

namespace zel {

// A window's content rectangle in whole points: for a top-level or popup window its top-left
// corner on the screen (origin at the top left of the main display), for a window inside a
// parent its offset in the parent; width and height of the content.
struct CWindowFrame {
    // The largest side of a window and of the surface it draws, in pixels: X sizes and
    // coordinates are 16-bit signed.
    static constexpr int32_t maxSide = 32767;

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CWindowFrame&) const = default;
};

} // namespace zel
