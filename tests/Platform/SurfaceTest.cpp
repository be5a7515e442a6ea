/*
 * Puts pseudo-random rasters through an in-memory surface and an X11 surface and compares the
 * pixels that result with the raster's own. The X11 tests draw into a real window on a test
 * display, read it back from the server with GetImage, and reduce both sides to the same red,
 * green, blue packing before comparing. Most of them run once with shared memory and once without,
 * since both ways must show the same picture. Drawing and reading use one connection, so a
 * read-back sees the puts sent before it.
 */
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/CMemorySurface.h"
#include "Platform/CX11Surface.h"
#include "support/CTestDisplay.h"

namespace zel {
namespace {

// A raster of width x height pixels whose colour bytes follow a seeded pattern and whose fourth
// byte is noise that must never be shown.
std::vector<uint8_t> patternRaster(int32_t width, int32_t height, uint32_t seed)
{
    std::vector<uint8_t> raster(size_t(width) * size_t(height) * 4);
    uint32_t v = seed;
    for (uint8_t& b : raster) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same raster on each run.
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        v = v * 1664525u + 1013904223u;
        b = uint8_t(v >> 24);
    }
    return raster;
}

// Packs a pixel the way readBack() does and leaves out its fourth byte. Bytes 10, 20, 30 and
// anything give 0x1E140A. The width is that of a stored row, padding included, not that of the
// visible part.
uint32_t rgbAt(const std::vector<uint8_t>& raster, int32_t width, int32_t x, int32_t y)
{
    const uint8_t* p = raster.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

TEST(MemorySurface, RefusesSourcesOutsideTheRaster)
{
    const std::vector<uint8_t> raster = patternRaster(4, 4, 1);
    CMemorySurface surface(8, 8);
    // Each source breaks one rule of the 4 x 4 raster: a negative x, a right edge at 3 + 2 = 5, a
    // bottom edge at 3 + 2 = 5, no width, and a negative height.
    const CSurfaceRect refused[] = {{-1, 0, 2, 2}, {3, 0, 2, 2}, {0, 3, 1, 2}, {0, 0, 0, 4}, {0, 0, 4, -1}};
    for (const CSurfaceRect& source : refused)
        EXPECT_FALSE(surface.put(raster.data(), 4, 4, 16, source, CSurfaceRect{0, 0, 2, 2}))
            << source.x << ", " << source.y << ", " << source.width << ", " << source.height;
    // Four pixels need 16 bytes a row. The 1 x 1 source would fit in 12, so it is the stride alone
    // that is refused.
    EXPECT_FALSE(surface.put(raster.data(), 4, 4, 12, CSurfaceRect{0, 0, 1, 1}, CSurfaceRect{0, 0, 1, 1}))
        << "a stride shorter than a row";
    // A refused put leaves neither a record nor a pixel.
    EXPECT_TRUE(surface.getPuts().empty());
    EXPECT_EQ(surface.getPixel(0, 0), 0u);

    // A destination partly off the screen keeps the part on it.
    EXPECT_TRUE(surface.put(raster.data(), 4, 4, 16, CSurfaceRect{0, 0, 4, 4}, CSurfaceRect{-2, 6, 4, 4}));
    // The destination starts at x = -2, so screen column 0 shows raster column 2 and column 1
    // shows column 3. Rows 6 and 7 show raster rows 0 and 1, and the two rows below fall off the 8
    // x 8 surface.
    EXPECT_EQ(surface.getPixel(0, 6), rgbAt(raster, 4, 2, 0));
    EXPECT_EQ(surface.getPixel(1, 7), rgbAt(raster, 4, 3, 1));
}

// A window on the test display with a plain client connection of its own.
class X11Surface : public ::testing::Test {
protected:
    static constexpr int32_t windowWidth = 48;
    static constexpr int32_t windowHeight = 32;

    void SetUp() override
    {
        const char* display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display and no Xvfb";
        connection = xcb_connect(display, nullptr);
        // xcb_connect() returns an object even when it fails, so the error has to be asked for.
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        // The values follow the order of the mask's bits: the background first, then
        // override-redirect, which keeps a window manager from moving or framing the window.
        const uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, windowWidth, windowHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, window);
        sync();
        // The visual points into the connection's setup data and stays valid until
        // xcb_disconnect().
        visual = findVisual(screen->root_visual);
        ASSERT_NE(visual, nullptr);
    }

    void TearDown() override
    {
        // TearDown() also runs after a skipped SetUp(), when no connection was made.
        if (connection != nullptr) {
            xcb_destroy_window(connection, window);
            xcb_disconnect(connection);
        }
    }

    // Waits for a reply the server sends only after handling the requests made earlier on this
    // connection. The reply is allocated by xcb and has to be freed, even though its contents are
    // not used.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    const xcb_visualtype_t* findVisual(xcb_visualid_t id)
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0; xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
        return nullptr;
    }

    // The window's pixels as red | green << 8 | blue << 16, read back from the server.
    std::vector<uint32_t> readBack()
    {
        // The surface draws on this same connection, so its puts are done before the image is
        // taken.
        sync();
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, windowWidth, windowHeight, ~0u),
            nullptr);
        std::vector<uint32_t> out;
        // A failed read gives an empty vector, which callers catch by checking the size before
        // they index.
        if (reply == nullptr)
            return out;
        const uint8_t* data = xcb_get_image_data(reply);
        // The row length is taken from the reply: 48 pixels of 4 bytes make 192 a row, and 6144
        // bytes over 32 rows give 192 again.
        const size_t length = size_t(xcb_get_image_data_length(reply));
        // Test displays are 24 bits deep in 32-bit pixels, least significant byte first.
        const size_t stride = length / windowHeight;
        for (int32_t y = 0; y < windowHeight; ++y) {
            for (int32_t x = 0; x < windowWidth; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, data + size_t(y) * stride + size_t(x) * 4, 4);
                out.push_back(channel(v, visual->red_mask) | channel(v, visual->green_mask) << 8 |
                              channel(v, visual->blue_mask) << 16);
            }
        }
        std::free(reply);
        return out;
    }

    // Moves a masked channel down to bit 0: 0x123456 under the mask 0xFF0000 is shifted by 16 and
    // gives 0x12. The mask must not be zero, as the shift would then be as wide as the value.
    static uint32_t channel(uint32_t v, uint32_t mask) { return (v & mask) >> std::countr_zero(mask); }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    const xcb_visualtype_t* visual = nullptr;
};

TEST_F(X11Surface, ARasterReadsBackEqualWithAndWithoutSharedMemory)
{
    for (const bool shared : {true, false}) {
        std::unique_ptr<CX11Surface> surface = CX11Surface::create(connection, window, shared);
        ASSERT_NE(surface, nullptr);
        // Each pass has its own seed, so pixels left in the window by the first cannot satisfy the
        // second.
        const std::vector<uint8_t> raster = patternRaster(windowWidth, windowHeight, shared ? 11u : 12u);
        ASSERT_TRUE(surface->put(raster.data(), windowWidth, windowHeight, windowWidth * 4,
                                 CSurfaceRect{0, 0, windowWidth, windowHeight},
                                 CSurfaceRect{0, 0, windowWidth, windowHeight}));
        EXPECT_EQ(surface->usesSharedMemory(), shared) << "Xvfb offers MIT-SHM to a local client";
        const std::vector<uint32_t> screen = readBack();
        ASSERT_EQ(screen.size(), size_t(windowWidth * windowHeight));
        int wrong = 0;
        for (int32_t y = 0; y < windowHeight; ++y)
            for (int32_t x = 0; x < windowWidth; ++x)
                wrong += screen[size_t(y * windowWidth + x)] != rgbAt(raster, windowWidth, x, y);
        EXPECT_EQ(wrong, 0) << (shared ? "shared memory" : "plain puts");
    }
}

TEST_F(X11Surface, PartsAndScalesLandWhereAsked)
{
    for (const bool shared : {true, false}) {
        std::unique_ptr<CX11Surface> surface = CX11Surface::create(connection, window, shared);
        ASSERT_NE(surface, nullptr);
        // Clears what an earlier pass drew, and gives the checks around the edges a known colour
        // to find.
        const std::vector<uint8_t> black(size_t(windowWidth) * windowHeight * 4, 0);
        ASSERT_TRUE(surface->put(black.data(), windowWidth, windowHeight, windowWidth * 4,
                                 CSurfaceRect{0, 0, windowWidth, windowHeight},
                                 CSurfaceRect{0, 0, windowWidth, windowHeight}));
        // A 10 x 8 part of a 16 x 16 raster with a padded stride, shown at half its size at
        // (3, 5), then a 4 x 4 part at twice its size at (30, 20); the first put's segment is
        // reused by the next.
        const int32_t stride = 16 * 4 + 8;
        const std::vector<uint8_t> raster = patternRaster(stride / 4, 16, 5);
        ASSERT_TRUE(surface->put(raster.data(), 16, 16, stride, CSurfaceRect{2, 4, 10, 8}, CSurfaceRect{3, 5, 5, 4}));
        ASSERT_TRUE(surface->put(raster.data(), 16, 16, stride, CSurfaceRect{12, 12, 4, 4}, CSurfaceRect{30, 20, 8, 8}));
        // The source ends at column 14 + 4 = 18, which the padded row does hold. It is still
        // refused, because the limit is the stated width of 16.
        EXPECT_FALSE(surface->put(raster.data(), 16, 16, stride, CSurfaceRect{14, 0, 4, 4}, CSurfaceRect{0, 0, 4, 4}))
            << "a source past the raster's width";
        const std::vector<uint32_t> screen = readBack();
        ASSERT_EQ(screen.size(), size_t(windowWidth * windowHeight));
        auto at = [&](int32_t x, int32_t y) { return screen[size_t(y * windowWidth + x)]; };
        auto source = [&](int32_t x, int32_t y) { return rgbAt(raster, stride / 4, x, y); };
        // At half size a screen pixel shows the source pixel under its centre: (x + 0.5) * 2 = 2x
        // + 1. Screen (3, 5) shows raster (3, 5), and the last column, x = 4, shows 2 + 8 + 1 =
        // 11.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x)
                EXPECT_EQ(at(3 + x, 5 + y), source(2 + 2 * x + 1, 4 + 2 * y + 1)) << x << ", " << y;
        // At twice the size each source pixel fills a 2 x 2 block, so x = 6 and x = 7 both show
        // raster column 15.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                EXPECT_EQ(at(30 + x, 20 + y), source(12 + x / 2, 12 + y / 2)) << x << ", " << y;
        // The neighbours stay black: the first part covers columns 3 to 7, the second columns 30
        // to 37.
        EXPECT_EQ(at(2, 5), 0u);
        EXPECT_EQ(at(8, 5), 0u);
        EXPECT_EQ(at(29, 20), 0u);
        EXPECT_EQ(at(38, 27), 0u);
    }
}

// The puts of one picture are sent with one flush: none may take the pixels of another, with
// the segment's room used up and started again many times over along the way.
TEST_F(X11Surface, PutsHeldBackTogetherEachShowTheirOwnPixels)
{
    for (const bool shared : {true, false}) {
        std::unique_ptr<CX11Surface> surface = CX11Surface::create(connection, window, shared);
        ASSERT_NE(surface, nullptr);
        // One raster a row, each put as a row of the window: rows are 192 bytes, so that a
        // few thousand of them go round a segment of a few hundred kilobytes several times.
        constexpr int32_t kPuts = 6000;
        std::vector<std::vector<uint8_t>> rasters;
        for (uint32_t seed = 0; seed < 64; ++seed)
            rasters.push_back(patternRaster(windowWidth, 1, 100 + seed));
        // Puts 32 apart land on the same row. As 32 is not a multiple of 61 they use different
        // rasters, so a row that kept an older put's pixels shows as wrong.
        auto rasterOf = [&](int32_t put) -> const std::vector<uint8_t>& { return rasters[size_t(put % 61)]; };
        // Between beginPuts() and endPuts() the raster of a put may still be waiting in the
        // segment when the next ones are made, which is where one could overwrite another.
        surface->beginPuts();
        for (int32_t i = 0; i < kPuts; ++i)
            ASSERT_TRUE(surface->put(rasterOf(i).data(), windowWidth, 1, windowWidth * 4,
                                     CSurfaceRect{0, 0, windowWidth, 1}, CSurfaceRect{0, i % windowHeight, windowWidth, 1}));
        surface->endPuts();
        const std::vector<uint32_t> screen = readBack();
        ASSERT_EQ(screen.size(), size_t(windowWidth * windowHeight));
        int wrong = 0;
        for (int32_t y = 0; y < windowHeight; ++y) {
            // The last put of the row.
            const int32_t last = kPuts - 1 - ((kPuts - 1 - y) % windowHeight);
            for (int32_t x = 0; x < windowWidth; ++x)
                wrong += screen[size_t(y * windowWidth + x)] != rgbAt(rasterOf(last), windowWidth, x, 0);
        }
        EXPECT_EQ(wrong, 0) << (shared ? "shared memory" : "plain puts");

        // Within one picture, before anything reached the server: each put keeps its pixels.
        surface->beginPuts();
        for (int32_t y = 0; y < windowHeight; ++y)
            ASSERT_TRUE(surface->put(rasters[size_t(y)].data(), windowWidth, 1, windowWidth * 4,
                                     CSurfaceRect{0, 0, windowWidth, 1}, CSurfaceRect{0, y, windowWidth, 1}));
        surface->endPuts();
        const std::vector<uint32_t> rows = readBack();
        ASSERT_EQ(rows.size(), size_t(windowWidth * windowHeight));
        wrong = 0;
        for (int32_t y = 0; y < windowHeight; ++y)
            for (int32_t x = 0; x < windowWidth; ++x)
                wrong += rows[size_t(y * windowWidth + x)] != rgbAt(rasters[size_t(y)], windowWidth, x, 0);
        EXPECT_EQ(wrong, 0) << (shared ? "shared memory" : "plain puts");
    }
}

// A window of the 32-bit deep visual a compositing server offers: colours land in their masks
// and the bits outside them read back set.
TEST_F(X11Surface, ADeepVisualIsFilledOpaque)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_visualtype_t* deep = nullptr;
    // The break below leaves only the inner loop, so the outer one stops on deep being set.
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0 && deep == nullptr; xcb_depth_next(&d))
        if (d.data->depth == 32)
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                    deep = v.data;
                    break;
                }
    if (deep == nullptr)
        GTEST_SKIP() << "the display has no 32-bit visual";
    const xcb_colormap_t colormap = xcb_generate_id(connection);
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, deep->visual_id);
    const xcb_window_t argb = xcb_generate_id(connection);
    // In mask order: background, border, override-redirect, colormap. A window whose visual
    // differs from its parent's needs a border pixel and a colormap of its own, or the server
    // refuses it with a match error.
    const uint32_t values[] = {0, 0, 1, colormap};
    xcb_create_window(connection, 32, argb, screen->root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, deep->visual_id,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    xcb_map_window(connection, argb);
    sync();
    const std::vector<uint8_t> raster = patternRaster(8, 8, 9);
    for (const bool shared : {true, false}) {
        std::unique_ptr<CX11Surface> surface = CX11Surface::create(connection, argb, shared);
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(surface->put(raster.data(), 8, 8, 32, CSurfaceRect{0, 0, 8, 8}, CSurfaceRect{0, 0, 8, 8}));
        sync();
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, argb, 0, 0, 8, 8, ~0u), nullptr);
        ASSERT_NE(reply, nullptr);
        // 256 bytes mean rows without padding, so pixel i can be read at 4 * i.
        ASSERT_EQ(xcb_get_image_data_length(reply), 8 * 8 * 4);
        const uint8_t* data = xcb_get_image_data(reply);
        // The bits no colour mask covers. With 8-bit masks in the low three bytes this is
        // 0xFF000000.
        const uint32_t rest = ~(deep->red_mask | deep->green_mask | deep->blue_mask);
        int wrong = 0;
        for (int32_t i = 0; i < 64; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, data + 4 * i, 4);
            const uint32_t rgb = channel(v, deep->red_mask) | channel(v, deep->green_mask) << 8 |
                                 channel(v, deep->blue_mask) << 16;
            // A pixel counts as wrong for a differing colour or for any clear bit outside the
            // masks. Pixel 13 is column 5 of row 1.
            wrong += rgb != rgbAt(raster, 8, i % 8, i / 8) || (v & rest) != rest;
        }
        std::free(reply);
        EXPECT_EQ(wrong, 0) << (shared ? "shared memory" : "plain puts");
    }
    xcb_destroy_window(connection, argb);
    xcb_free_colormap(connection, colormap);
}

TEST_F(X11Surface, AWindowThatIsGoneMakesNoSurface)
{
    // This id was not created by the test, so there is no window behind it; a null connection must
    // give no surface either.
    EXPECT_EQ(CX11Surface::create(connection, 0x7fffffffu), nullptr);
    EXPECT_EQ(CX11Surface::create(nullptr, window), nullptr);
}

} // namespace
} // namespace zel
