/*
 * Checks the pixel operations of CLinearBitmap and the vector kernels in raster against a plain
 * scalar blend. Opacity becomes a Q15 factor, where 32768 stands for 1.0; very small factors draw
 * nothing, nearly full ones store the colour, and those between are blended. The tests fill
 * bitmaps with fixed or seeded random bytes, run one operation and compare pixels inside and
 * outside its rectangle. The last test runs the same comparison directly on each available kernel
 * level.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/RasterKernels.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

// The per-pixel Q15 blend written out plainly, one byte at a time.
uint8_t blendReference(int d, int s, int q)
{
    // C++20 defines >> of a negative value as the arithmetic shift the rule asks for.
    const int v = d + (((s - d) * q + 16384) >> 15);
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Blends the four bytes independently, so the fourth byte follows the same rule as the colours.
uint32_t blendReference(uint32_t d, uint32_t s, int q)
{
    uint32_t out = 0;
    for (int b = 0; b < 4; ++b)
        out |= uint32_t(blendReference(int(d >> (8 * b) & 255), int(s >> (8 * b) & 255), q)) << (8 * b);
    return out;
}

// A bitmap whose every pixel is one value.
void fill(CLinearBitmap& bitmap, uint32_t value)
{
    for (int32_t y = 0; y < bitmap.getHeight(); ++y)
        for (int32_t x = 0; x < bitmap.getWidth(); ++x)
            std::memcpy(bitmap.getPixels() + y * bitmap.getStride() + x * 4, &value, 4);
}

// Covers the fourth byte of each pixel as well, so tests notice when it is handled differently
// from the others.
void fillRandom(CLinearBitmap& bitmap, std::mt19937& random)
{
    for (int32_t i = 0; i < bitmap.getStride() * bitmap.getHeight(); ++i)
        bitmap.getPixels()[i] = uint8_t(random());
}

// A copy of the whole buffer, used to compare a bitmap with its state before an operation.
std::vector<uint8_t> pixelsOf(const CLinearBitmap& bitmap)
{
    return std::vector<uint8_t>(bitmap.getPixels(), bitmap.getPixels() + bitmap.getStride() * bitmap.getHeight());
}

// Pins both ends of the blended range. 1/255 becomes 128.5 in Q15 and rounds to 129, the first
// factor that draws; 0.9961 becomes 32640, the first that stores. Opacities above 1 act as 1,
// while negative ones and NaN draw nothing.
TEST(LinearBitmap, OpacityThresholdsOfFills)
{
    CColor red;
    red.buildLinearShadeTable(255, 0, 0);
    struct Case {
        double opacity;
        uint32_t want; // over 0x00000000
    };
    const Case cases[] = {
        {128.0 / 32768, 0x00000000u},                       // q 128: nothing
        {1.0 / 255, blendReference(0u, 0xFF0000FFu, 129)}, // q 129: blended
        {0.5, blendReference(0u, 0xFF0000FFu, 16384)},
        {32639.0 / 32768, blendReference(0u, 0xFF0000FFu, 32639)},
        {0.9961, 0xFF0000FFu},                              // q 32640: stored
        {1.5, 0xFF0000FFu},
        {-1.0, 0x00000000u},
        {std::nan(""), 0x00000000u},
    };
    EXPECT_EQ(CLinearBitmap::toQ15(1.0 / 255), 129);
    EXPECT_EQ(CLinearBitmap::toQ15(0.9961), 32640);
    for (const Case& c : cases) {
        CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(7, 3, true), nullptr);
        // The rectangle covers x 1 to 5 in row 1 only, so pixel (0, 1) lies just left of it and
        // (3, 0) just above.
        bitmap.fillRect(CRect{1, 1, 5, 1}, red, 255, c.opacity);
        EXPECT_EQ(bitmap.getPixel(3, 1), c.want) << "opacity " << c.opacity;
        EXPECT_EQ(bitmap.getPixel(0, 1), 0u) << "outside the rectangle";
        EXPECT_EQ(bitmap.getPixel(3, 0), 0u);
    }
    // The weakest blend still leaves a trace: the two bytes that are 255 in the colour each become
    // 1.
    EXPECT_EQ(blendReference(0u, 0xFF0000FFu, 129), 0x01000001u);

    // The colour's opacity multiplies the drawing opacity.
    red.setOpacity(0.5);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(2, 2, true), nullptr);
    bitmap.fillRect(CRect{0, 0, 2, 2}, red, 255, 1.0);
    // 0.5 from the colour times 1.0 from the call gives q 16384.
    EXPECT_EQ(bitmap.getPixel(1, 1), blendReference(0u, 0xFF0000FFu, 16384));
}

// The strongest blend over bytes close to the limit: 250 plus (5 * 32639 + 16384) >> 15 = 5 gives
// exactly 255. One step more would wrap to 0.
TEST(LinearBitmap, BlendsStayInsideTheByteRange)
{
    CColor white;
    white.buildLinearShadeTable(255, 255, 255);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(9, 1, false), nullptr);
    fill(bitmap, 0xFAFAFAFAu);
    bitmap.fillRect(CRect{0, 0, 9, 1}, white, 255, 32639.0 / 32768);
    for (int32_t x = 0; x < 9; ++x)
        EXPECT_EQ(bitmap.getPixel(x, 0), 0xFFFFFFFFu);
}

TEST(LinearBitmap, MissingShadesFillWhite)
{
    CColor none;
    CColor blue;
    blue.buildLinearShadeTable(0, 0, 255);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(4, 4, true), nullptr);
    // Shade 256 lies just past the last entry of a table indexed from 0 to 255, and the colour
    // below has no table at all. Both must fall back to white.
    bitmap.fillRect(CRect{0, 0, 2, 4}, blue, 256, 1.0);
    bitmap.fillRect(CRect{2, 0, 2, 4}, none, 3, 1.0);
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(bitmap.getPixel(x, 2), 0xFFFFFFFFu);
    bitmap.fillRect(CRect{0, 0, 4, 4}, blue, 100, 1.0);
    // Shade 100 of pure blue puts 100, or 0x64, into byte 2.
    EXPECT_EQ(bitmap.getPixel(3, 3), 0xFF640000u) << "byte 3 of a stored fill is 255";
}

TEST(LinearBitmap, ResizeKeepsFreesAndRefuses)
{
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(5, 4, false), nullptr);
    fill(bitmap, 0x12345678u);
    // Kept to show that resizing to the same size does not even move the buffer.
    const uint8_t* buffer = bitmap.getPixels();
    ASSERT_EQ(bitmap.resize(5, 4, true), nullptr);
    EXPECT_EQ(bitmap.getPixels(), buffer);
    EXPECT_EQ(bitmap.getPixel(4, 3), 0x12345678u) << "the same size keeps the pixels even with clear";

    // One side of zero is enough to free the image, and the other side is then reported as 0 too.
    ASSERT_EQ(bitmap.resize(0, 10, true), nullptr);
    EXPECT_EQ(bitmap.getPixels(), nullptr);
    EXPECT_EQ(bitmap.getWidth(), 0);
    EXPECT_EQ(bitmap.getHeight(), 0);
    EXPECT_EQ(bitmap.getStride(), 0);

    ASSERT_EQ(bitmap.resize(3, 2, true), nullptr);
    // Rows are packed without padding: 3 pixels of 4 bytes give 12, and two rows make the 24 bytes
    // below.
    EXPECT_EQ(bitmap.getStride(), 12);
    EXPECT_EQ(pixelsOf(bitmap), std::vector<uint8_t>(24, 0));

    // 2^31 bytes and more, or a negative side: refused, and the bitmap is left empty.
    const int32_t sizes[][2] = {{16384, 32768}, {65536, 65536}, {INT32_MAX, 2}, {INT32_MAX, INT32_MAX}, {-1, 5}, {5, -1}};
    for (const auto& size : sizes) {
        // Starts from a real image each time, so that an empty bitmap afterwards is the work of
        // the refusal.
        ASSERT_EQ(bitmap.resize(3, 2, true), nullptr);
        CError* error = bitmap.resize(size[0], size[1], true);
        ASSERT_NE(error, nullptr) << size[0] << " x " << size[1];
        releaseError(error);
        EXPECT_EQ(bitmap.getWidth(), 0);
        EXPECT_EQ(bitmap.getHeight(), 0);
        EXPECT_EQ(bitmap.getPixels(), nullptr);
    }
    // 16383 * 32768 * 4 is 2^31 - 131072 bytes, so this size must still be accepted.
    ASSERT_EQ(bitmap.resize(16383, 32768, false), nullptr) << "just under 2^31 bytes";
    // Gives the nearly 2 GiB back before the test ends.
    ASSERT_EQ(bitmap.resize(0, 0, false), nullptr);
}

// A bitmap whose resize fails, as a refused size would.
class CRefusingBitmap : public CLinearBitmap {
public:
    // The copy methods call resize() virtually to match the source, so this override is what they
    // meet.
    CError* resize(int32_t, int32_t, bool) override
    {
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_test_refused Refused.");
    }
};

TEST(LinearBitmap, CopiesPrintAFailedResizeAndCopyNothing)
{
    CLinearBitmap source;
    ASSERT_EQ(source.resize(3, 3, true), nullptr);
    CRefusingBitmap target;
    // Collects what is printed while it exists, which is the only trace of a failure here, as the
    // copies return no error.
    test::CRecordingConsole console;
    target.copyFrom(source);
    target.copyRectFrom(source, CRect{0, 0, 1, 1});
    EXPECT_EQ(target.getWidth(), 0);
    int refusals = 0;
    for (const std::string& line : console.lines())
        refusals += line.find("Refused.") != std::string::npos;
    // One message from each of the two copies.
    EXPECT_EQ(refusals, 2);
}

TEST(LinearBitmap, XorTwiceRestores)
{
    std::mt19937 random(1);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(9, 7, false), nullptr);
    fillRandom(bitmap, random);
    const std::vector<uint8_t> before = pixelsOf(bitmap);
    const uint32_t corner = bitmap.getPixel(2, 1);
    bitmap.xorRect(CRect{2, 1, 5, 4}, 255, 255, 255, 64);
    // The last argument, 64, lands in byte 2 of the mask; the other three bytes are inverted
    // completely.
    EXPECT_EQ(bitmap.getPixel(2, 1), corner ^ 0xFF40FFFFu);
    // The left neighbour of the rectangle must be unchanged. In a row of 9 pixels, (1, 1) is pixel
    // 10, so its bytes start at 40.
    EXPECT_EQ(bitmap.getPixel(1, 1), uint32_t(before[4 * 10] | before[41] << 8 | before[42] << 16 | uint32_t(before[43]) << 24));
    bitmap.xorRect(CRect{2, 1, 5, 4}, 255, 255, 255, 64);
    EXPECT_EQ(pixelsOf(bitmap), before);
}

// Source pixel (x, y) lands at (x + dx, y + dy), and whatever falls outside the 6 x 5 target is
// dropped. For {2, 2, 6, 6} moved by 2 and 1, the image would cover x 4 to 9 and y 3 to 8, so only
// 2 x 2 pixels remain.
TEST(LinearBitmap, BlitClipsToTheTarget)
{
    std::mt19937 random(2);
    CLinearBitmap source;
    ASSERT_EQ(source.resize(8, 8, false), nullptr);
    fillRandom(source, random);
    struct Case {
        const char* what;
        CRect rect;
        int32_t dx, dy;
    };
    const Case cases[] = {
        {"inside", {1, 1, 3, 3}, 1, 2},
        {"negative offset", {0, 0, 6, 6}, -3, -2},
        {"past right and bottom", {2, 2, 6, 6}, 2, 1},
        {"wholly left", {0, 0, 3, 3}, -3, 0},
        {"wholly below", {0, 4, 4, 4}, 0, 4},
        {"far offsets", {0, 0, 8, 8}, INT32_MAX, INT32_MIN},
    };
    for (const Case& c : cases) {
        CLinearBitmap target;
        ASSERT_EQ(target.resize(6, 5, true), nullptr);
        target.blit(source, c.dx, c.dy, c.rect);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                // Computed in 64 bits, since subtracting INT32_MIN from a coordinate overflows 32
                // bits in the last case.
                const int64_t sx = int64_t(x) - c.dx;
                const int64_t sy = int64_t(y) - c.dy;
                const bool inside = sx >= c.rect.x && sx < c.rect.x + c.rect.width && sy >= c.rect.y
                    && sy < c.rect.y + c.rect.height;
                EXPECT_EQ(target.getPixel(x, y), inside ? source.getPixel(int32_t(sx), int32_t(sy)) : 0u)
                    << c.what << " at " << x << ", " << y;
            }
        }
    }
}

TEST(LinearBitmap, RectangleBlendsAndCopies)
{
    std::mt19937 random(3);
    CLinearBitmap a;
    CLinearBitmap b;
    ASSERT_EQ(a.resize(10, 6, false), nullptr);
    ASSERT_EQ(b.resize(10, 6, false), nullptr);
    fillRandom(a, random);
    fillRandom(b, random);
    const std::vector<uint8_t> original = pixelsOf(a);
    const CRect rect{2, 1, 7, 3};

    CLinearBitmap other;
    // One row fewer than a, which is enough for the blend to do nothing.
    ASSERT_EQ(other.resize(10, 5, false), nullptr);
    a.blendRectFrom(other, rect, 0.5);
    EXPECT_EQ(pixelsOf(a), original) << "different sizes: nothing";

    a.blendRectFrom(b, rect, 0.3);
    // 0.3 * 32768 = 9830.4, which gives the factor 9830.
    const int q = CLinearBitmap::toQ15(0.3);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            // Rebuilds the old pixel from its four bytes, low byte first; a row is 10 * 4 = 40
            // bytes long.
            const uint32_t was = uint32_t(original[size_t(y * 40 + x * 4)]) | original[size_t(y * 40 + x * 4 + 1)] << 8
                | original[size_t(y * 40 + x * 4 + 2)] << 16 | uint32_t(original[size_t(y * 40 + x * 4 + 3)]) << 24;
            const bool inside = x >= 2 && x < 9 && y >= 1 && y < 4;
            EXPECT_EQ(a.getPixel(x, y), inside ? blendReference(was, b.getPixel(x, y), q) : was);
        }
    }

    a.blendRectFrom(b, rect, 1.0);
    for (int32_t x = 2; x < 9; ++x)
        EXPECT_EQ(a.getPixel(x, 2), b.getPixel(x, 2)) << "opacity 1 is an exact copy";
    // The column left of the rectangle still differs from b, so the copy did not spill over.
    EXPECT_NE(a.getPixel(1, 2), b.getPixel(1, 2));

    CLinearBitmap c;
    // c is empty here, so the copy has to give it a size first.
    c.copyRectFrom(b, CRect{0, 0, 10, 6});
    EXPECT_EQ(pixelsOf(c), pixelsOf(b)) << "sized to the source, then copied whole";
    c.copyFrom(a);
    EXPECT_EQ(pixelsOf(c), pixelsOf(a));

    const std::vector<uint8_t> before = pixelsOf(c);
    c.blendFrom(b, 0.75);
    for (int32_t i = 0; i < 60; ++i) {
        const int32_t x = i % 10, y = i / 10;
        uint32_t was = 0;
        std::memcpy(&was, &before[size_t(i) * 4], 4);
        // 0.75 is exactly 24576 in Q15, and the blend covers the whole bitmap.
        EXPECT_EQ(c.getPixel(x, y), blendReference(was, b.getPixel(x, y), CLinearBitmap::toQ15(0.75)));
    }

    CLinearBitmap d;
    ASSERT_EQ(d.resize(2, 1, false), nullptr);
    fill(d, 0xF0EF1000u);
    d.lighten();
    // Each colour byte rises by 16, here 0x00 to 0x10, 0x10 to 0x20 and 0xEF to 0xFF, while byte 3
    // keeps its value.
    EXPECT_EQ(d.getPixel(0, 0), 0xF0FF2010u);
}

TEST(LinearBitmap, VectorBlendsEqualTheScalarRule)
{
    // Ordered from the basic level to the best one, so the last entry is what kernels() must
    // return. The second level is null where it is not available.
    std::vector<const raster::CRasterKernels*> levels = {&raster::sse2Kernels()};
    if (raster::ssse3Kernels() != nullptr)
        levels.push_back(raster::ssse3Kernels());
    EXPECT_EQ(&raster::kernels(), levels.back()) << "the best level is chosen";

    for (const raster::CRasterKernels* level : levels) {
        SCOPED_TRACE(level->name);
        // 100,000 blends through each vector writer, lengths chosen so that the tails are hit too.
        std::mt19937 random(100000);
        int32_t blends = 0;
        std::vector<uint8_t> dst(4 * 40);
        std::vector<uint8_t> src(4 * 40);
        while (blends < 100000) {
            const int32_t n = 1 + int32_t(random() % 40);
            // Only factors that really blend: the lower bound is included and the store threshold
            // is not.
            const int32_t q = CLinearBitmap::minBlendQ
                + int32_t(random() % (CLinearBitmap::minStoreQ - CLinearBitmap::minBlendQ));
            for (uint8_t& b : dst)
                b = uint8_t(random());
            for (uint8_t& b : src)
                b = uint8_t(random());
            const uint32_t pixel = uint32_t(random());
            // Both outputs start from the same bytes, so dst stays available as the old value for
            // the reference.
            std::vector<uint8_t> spanOut = dst;
            std::vector<uint8_t> constOut = dst;
            level->blendSpan(spanOut.data(), src.data(), n, q);
            level->blendConst(constOut.data(), n, pixel, q);
            for (int32_t i = 0; i < 4 * 40; ++i) {
                // Bytes after the n pixels must keep their old value, which catches a vector write
                // that runs past the end.
                const bool written = i < 4 * n;
                const uint8_t wantSpan = written ? blendReference(dst[size_t(i)], src[size_t(i)], q) : dst[size_t(i)];
                // The constant pixel is spread by byte position: i % 4 picks which of its bytes
                // applies.
                const uint8_t wantConst
                    = written ? blendReference(dst[size_t(i)], int(pixel >> (8 * (i % 4)) & 255), q) : dst[size_t(i)];
                ASSERT_EQ(spanOut[size_t(i)], wantSpan) << "q " << q << " byte " << i << " of " << n << " pixels";
                ASSERT_EQ(constOut[size_t(i)], wantConst) << "q " << q << " byte " << i << " of " << n << " pixels";
            }
            // Counts pixels, not calls, so the loop runs several thousand random lengths.
            blends += n;
        }

        // Fills: every length around the 32-pixel unrolling.
        for (int32_t n = 0; n < 70; ++n) {
            // The longest fill is 69 pixels, so at least three pixels holding 7 remain behind it
            // to show an overrun. Length 0 must write nothing.
            std::vector<uint32_t> out(72, 7);
            level->fillConst(reinterpret_cast<uint8_t*>(out.data()), n, 0xA1B2C3D4u);
            for (int32_t i = 0; i < 72; ++i)
                ASSERT_EQ(out[size_t(i)], i < n ? 0xA1B2C3D4u : 7u) << n << " pixels";
        }
    }
}

} // namespace
} // namespace zel
