#pragma once

#include <cstdint>
#include <vector>

#include "Platform/CSurfaceTarget.h"

namespace zel {

// A surface in memory for headless tests: a screen of red, green and blue bytes (black when
// made) that keeps every put it was given.
class CMemorySurface : public CSurfaceTarget {
public:
    struct Put {
        CSurfaceRect source;
        CSurfaceRect destination;
    };

    CMemorySurface(int32_t width, int32_t height);

    // Destination pixels outside the screen are left out.
    bool put(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
             const CSurfaceRect& source, const CSurfaceRect& destination) override;

    // Red | green << 8 | blue << 16 of a screen pixel; 0 outside.
    uint32_t getPixel(int32_t x, int32_t y) const noexcept;
    int32_t getWidth() const noexcept { return width; }
    int32_t getHeight() const noexcept { return height; }
    const std::vector<Put>& getPuts() const noexcept { return puts; }

private:
    int32_t width;
    int32_t height;
    std::vector<uint8_t> screen;
    std::vector<Put> puts;
};

} // namespace zel
