/*
 * Checks how a bitmap with a scale, a pixel grid and a placement is copied to a surface, and how
 * its image memory is resized. Most drawing tests fill the bitmap with its own coordinates, draw a
 * dirty area onto a CMemorySurface and compare the recorded source and destination rectangles or
 * the pixels that arrived. Dirty areas and placements are in bitmap pixels, and only the
 * destination is divided by the scale. The bitmap needs pixels from resize() before draw() puts
 * anything on the surface.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Core/CError.h"
#include "Platform/CMemorySurface.h"
#include "UI/CLinearBitmapDC.h"

namespace zel {
namespace {

// Pixel (x, y) holds red x, green y, blue 7 and a fourth byte that must never be shown.
void fillCoordinates(CLinearBitmap& bitmap)
{
    // The coordinates fit a byte for the small bitmaps used here, so each pixel names its own
    // origin.
    for (int32_t y = 0; y < bitmap.getHeight(); ++y) {
        for (int32_t x = 0; x < bitmap.getWidth(); ++x) {
            uint8_t* p = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 7;
            p[3] = 0xEE;
        }
    }
}

// What the surface holds for source pixel (x, y): the three colour bytes with a zero on top. Blue
// is 7 throughout, so even pixel (0, 0) differs from an untouched surface pixel.
uint32_t shown(int32_t x, int32_t y)
{
    return uint32_t(x) | uint32_t(y) << 8 | 7u << 16;
}

// The source is relative to the bitmap's own corner, the destination to the surface.
struct DrawCase {
    const char* what;
    double scale;
    int32_t grid;
    CRect placement;
    CRect dirty;
    CSurfaceRect source;
    CSurfaceRect destination;
};

// The dirty area is cut to the placement, widened outwards to multiples of the grid and then
// divided by the scale. With grid 3 and scale 1.5, x 31 to 36 widens to 30 to 36 and y 4 to 5
// widens to 3 to 6. The source is {0, 3, 6, 3} after subtracting the placement, and the
// destination is {20, 2, 4, 2}.
TEST(LinearBitmapDC, DrawWidensToTheGridAndDividesByTheScale)
{
    // The fifth case has a scale just above 1.0: 2 / 1.0000001 is slightly below 2, and the
    // destination must still be 2, which plain truncation would miss.
    const DrawCase cases[] = {
        {"grid 2, scale 2.0", 2.0, 2, {0, 0, 16, 16}, {3, 5, 1, 1}, {2, 4, 2, 2}, {1, 2, 1, 1}},
        {"scale 1.0 keeps the pixel size", 1.0, 1, {0, 0, 16, 16}, {3, 5, 4, 2}, {3, 5, 4, 2}, {3, 5, 4, 2}},
        {"a placed sector", 1.0, 1, {32, 16, 16, 16}, {30, 20, 4, 4}, {0, 4, 2, 4}, {32, 20, 2, 4}},
        {"grid 3 at scale 1.5", 1.5, 3, {30, 0, 30, 30}, {31, 4, 5, 1}, {0, 3, 6, 3}, {20, 2, 4, 2}},
        {"any scale but 1.0 divides", 1.0000001, 1, {0, 0, 16, 16}, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}},
        {"the dirty area cut to the placement", 1.0, 1, {8, 8, 8, 8}, {0, 0, 10, 12}, {0, 0, 2, 4}, {8, 8, 2, 4}},
    };
    for (const DrawCase& c : cases) {
        CLinearBitmapDC bitmap;
        ASSERT_EQ(bitmap.resize(c.placement.width, c.placement.height, false), nullptr);
        fillCoordinates(bitmap);
        bitmap.scale = c.scale;
        bitmap.pixelGrid = c.grid;
        bitmap.placement = c.placement;
        CMemorySurface surface(128, 64);
        bitmap.draw(&surface, c.dirty);
        // One put for each draw; the assertion also guards the index below.
        ASSERT_EQ(surface.getPuts().size(), 1u) << c.what;
        EXPECT_EQ(surface.getPuts()[0].source, c.source) << c.what;
        EXPECT_EQ(surface.getPuts()[0].destination, c.destination) << c.what;
    }
}

TEST(LinearBitmapDC, ShowsTheColourBytesByNearestPixel)
{
    CLinearBitmapDC bitmap;
    ASSERT_EQ(bitmap.resize(8, 8, false), nullptr);
    fillCoordinates(bitmap);
    bitmap.placement = CRect{4, 2, 8, 8};
    CMemorySurface surface(16, 16);
    // The dirty area is far larger than the surface, so the placement alone limits what is drawn.
    bitmap.draw(&surface, CRect{0, 0, 100, 100});
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(surface.getPixel(x, y), x >= 4 && x < 12 && y >= 2 && y < 10 ? shown(x - 4, y - 2) : 0u)
                << x << ", " << y;

    // Twice the pixels of the view: every other source pixel lands on the screen.
    bitmap.scale = 2.0;
    bitmap.pixelGrid = 2;
    bitmap.placement = CRect{0, 0, 8, 8};
    CMemorySurface half(8, 8);
    bitmap.draw(&half, CRect{0, 0, 8, 8});
    ASSERT_EQ(half.getPuts().size(), 1u);
    // 8 bitmap pixels at scale 2.0 cover 4 surface pixels.
    EXPECT_EQ(half.getPuts()[0].destination, (CSurfaceRect{0, 0, 4, 4}));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(half.getPixel(x, y), shown(2 * x + 1, 2 * y + 1)) << x << ", " << y;
    // The first pixel right of the destination stays untouched.
    EXPECT_EQ(half.getPixel(4, 0), 0u);
}

TEST(LinearBitmapDC, DrawsNothingOutsideOrWithoutPixels)
{
    CLinearBitmapDC bitmap;
    CMemorySurface surface(64, 64);
    bitmap.placement = CRect{0, 0, 8, 8};
    bitmap.draw(&surface, CRect{0, 0, 8, 8});
    EXPECT_TRUE(surface.getPuts().empty()) << "no pixels yet";

    ASSERT_EQ(bitmap.resize(8, 8, false), nullptr);
    fillCoordinates(bitmap);
    // These areas only touch the placement or are empty: one starts at its right edge, x 8, one
    // ends at its left edge, x 0, and one has no width.
    bitmap.draw(&surface, CRect{8, 0, 4, 4});
    bitmap.draw(&surface, CRect{-5, -5, 5, 20});
    bitmap.draw(&surface, CRect{2, 2, 0, 3});
    EXPECT_TRUE(surface.getPuts().empty()) << "dirty areas that miss the placement";
    // A missing surface must be accepted without a crash, even when there is something to draw.
    bitmap.draw(nullptr, CRect{0, 0, 8, 8});

    // A placement off the grid widens past the bitmap; only its own pixels are read.
    bitmap.pixelGrid = 4;
    bitmap.placement = CRect{2, 2, 8, 8};
    bitmap.draw(&surface, CRect{8, 8, 2, 2});
    ASSERT_EQ(surface.getPuts().size(), 1u);
    // The area 8 to 10 widens to 8 to 12 on a grid of 4, but the bitmap ends at 2 + 8 = 10. What
    // remains starts at 8 - 2 = 6 and is 2 wide.
    EXPECT_EQ(surface.getPuts()[0].source, (CSurfaceRect{6, 6, 2, 2}));
    EXPECT_EQ(surface.getPixel(9, 9), shown(7, 7));
}

TEST(LinearBitmapDC, ResizeKeepsDropsAndRefuses)
{
    CLinearBitmapDC bitmap;
    ASSERT_EQ(bitmap.resize(6, 4, true), nullptr);
    fillCoordinates(bitmap);
    const uint8_t* pixels = bitmap.getPixels();
    // The clear flag is set, yet the same size must leave both buffer and contents alone.
    ASSERT_EQ(bitmap.resize(6, 4, true), nullptr);
    EXPECT_EQ(bitmap.getPixels(), pixels);
    // Read from the low byte up: red 5, green 3, blue 7 and the fourth byte 0xEE.
    EXPECT_EQ(bitmap.getPixel(5, 3), 0xEE070305u) << "the same size keeps the image";

    ASSERT_EQ(bitmap.resize(0, 0, false), nullptr);
    EXPECT_EQ(bitmap.getPixels(), nullptr);
    EXPECT_EQ(bitmap.getWidth(), 0);
    EXPECT_EQ(bitmap.getHeight(), 0);

    // The first size needs 16384 * 32768 * 4 = 2^31 bytes, one more than a signed 32-bit count can
    // hold. The others overflow far more or have a negative side.
    const int32_t refused[][2] = {{16384, 32768}, {INT32_MAX, INT32_MAX}, {-1, 4}, {4, -1}};
    for (const auto& size : refused) {
        // Gives the bitmap an image first, so the checks below show that a refusal also drops what
        // was there.
        ASSERT_EQ(bitmap.resize(6, 4, false), nullptr);
        CError* error = bitmap.resize(size[0], size[1], false);
        ASSERT_NE(error, nullptr) << size[0] << " x " << size[1];
        releaseError(error);
        EXPECT_EQ(bitmap.getPixels(), nullptr);
        EXPECT_EQ(bitmap.getWidth(), 0);
    }

    ASSERT_EQ(bitmap.resize(3, 3, false), nullptr);
    bitmap.releaseImage();
    EXPECT_EQ(bitmap.getPixels(), nullptr);
    EXPECT_EQ(bitmap.getHeight(), 0);
}

// Parts of a sector that no view paints are shown as they are: a new image must not show what
// the memory held before, whatever clear flag the caller passes.
TEST(LinearBitmapDC, ANewImageStartsBlack)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        CLinearBitmapDC bitmap;
        ASSERT_EQ(bitmap.resize(64, 64, clear), nullptr);
        // Dirties the memory and frees it, so the next allocation of the same size may well get
        // the same block back with its old contents.
        std::memset(bitmap.getPixels(), 0xA5, size_t(bitmap.getStride()) * 64);
        ASSERT_EQ(bitmap.resize(0, 0, clear), nullptr);
        ASSERT_EQ(bitmap.resize(64, 64, clear), nullptr);
        size_t lit = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                lit += bitmap.getPixel(x, y) != 0;
        EXPECT_EQ(lit, 0u);
    }
}

} // namespace
} // namespace zel
