#pragma once

#include <cstdint>

namespace zel {

// A named run of images in an image set: its first image index and its last, inclusive (kept
// and written back as read; lookups use the first).
struct CImageRange {
    uint32_t first = 0;
    uint32_t last = 0;
};

} // namespace zel
