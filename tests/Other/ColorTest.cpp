/*
 * Checks the 256-entry shade table made from a base colour, the Lab and hue conversions, the
 * stored form and the pixel returned when no entry exists. A build fills four bytes per entry, and
 * the helpers entry and expectEntry read them back, checking alpha on the way. The stored form
 * keeps opacity and three colour planes without alpha, so a read has to put the 255s back. Builds
 * advance the change counter; a read does not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"

namespace zel {
namespace {

struct Rgb {
    int r, g, b;
};

// Needs a table that is already built and an index from 0 to 255; entry i starts at byte 4 * i.
Rgb entry(const CColor& color, int i)
{
    const uint8_t* e = color.getShadeTable() + 4 * i;
    EXPECT_EQ(e[3], 255) << "entry " << i;
    return Rgb{e[0], e[1], e[2]};
}

void expectEntry(const CColor& color, int i, Rgb want)
{
    const Rgb got = entry(color, i);
    EXPECT_EQ(got.r, want.r) << "entry " << i;
    EXPECT_EQ(got.g, want.g) << "entry " << i;
    EXPECT_EQ(got.b, want.b) << "entry " << i;
}

TEST(Color, ShadeTableOfABaseColourFallsLinearlyAtContrastHalfWithTheDarkestNineEqual)
{
    CColor color;
    // After the base colour come contrast, opacity and lightness offset.
    color.buildShadeTable(200, 100, 50, 0.5, 1.0, 0.0);
    expectEntry(color, 255, {200, 100, 50});
    for (int i = 0; i <= 8; ++i)
        expectEntry(color, i, {61, 0, 0});
    // Entry 9 is the first to differ from the darkest, which fixes the end of the equal stretch at
    // 8.
    expectEntry(color, 9, {62, 0, 0});
}

TEST(Color, WhiteShadesWithAndWithoutLightnessOffset)
{
    CColor color;
    color.buildShadeTable(255, 255, 255, 0.5, 1.0, 0.0);
    expectEntry(color, 0, {11, 11, 11});
    expectEntry(color, 128, {119, 119, 119});
    expectEntry(color, 255, {255, 255, 255});

    const uint8_t* table = color.getShadeTable();
    // Same colour and contrast as before, so the changes come from the offset of 10: entry 128
    // goes from 119 to 132, entry 0 only from 11 to 12.
    color.buildShadeTable(255, 255, 255, 0.5, 0.25, 10.0);
    EXPECT_EQ(color.getShadeTable(), table) << "a rebuild reuses the table block";
    EXPECT_EQ(color.getChangeCounter(), 2u);
    EXPECT_EQ(color.getOpacity(), 0.25);
    expectEntry(color, 0, {12, 12, 12});
    expectEntry(color, 128, {132, 132, 132});
    expectEntry(color, 255, {255, 255, 255}); // held at 255 by the clamp
}

TEST(Color, ContrastOneIsFlatAndBlackStaysBlack)
{
    CColor flat;
    flat.buildShadeTable(30, 140, 220, 1.0, 1.0, 0.0);
    // Entry 255 serves as the reference, so the loop asks only that the table is flat, not which
    // colour it holds.
    const Rgb top = entry(flat, 255);
    for (int i = 0; i < 256; ++i)
        expectEntry(flat, i, top);

    for (double contrast : {0.0, 0.5, 1.0}) {
        CColor black;
        black.buildShadeTable(0, 0, 0, contrast, 1.0, 0.0);
        for (int i = 0; i < 256; ++i)
            expectEntry(black, i, {0, 0, 0});
    }
}

TEST(Color, LinearTableScalesTheBaseColour)
{
    CColor color;
    color.buildLinearShadeTable(255, 100, 3);
    expectEntry(color, 0, {0, 0, 0});
    expectEntry(color, 128, {128, 50, 2}); // 100 x 128/255 = 50.196, 3 x 128/255 = 1.506
    expectEntry(color, 255, {255, 100, 3});
    // The linear build takes no opacity argument and leaves the colour fully opaque.
    EXPECT_EQ(color.getOpacity(), 1.0);
}

TEST(Color, LabRoundTripOfPrimaries)
{
    double l = 0, a = 0, b = 0;
    CColor::srgbToLab(255, 255, 255, l, a, b);
    EXPECT_NEAR(l, 100.0, 1e-3);
    EXPECT_NEAR(a, 0.0, 0.01);
    EXPECT_NEAR(b, 0.0, 0.02); // the four-digit matrix misses the white point by a hundredth
    double r = 0, g = 0, bl = 0;
    CColor::srgbToLab(200, 100, 50, l, a, b);
    CColor::labToSrgb(l, a, b, r, g, bl);
    // Half a step is the tolerance, because the result is a double that has not been rounded to 8
    // bits yet.
    EXPECT_NEAR(r, 200, 0.5);
    EXPECT_NEAR(g, 100, 0.5);
    EXPECT_NEAR(bl, 50, 0.5);
}

TEST(Color, HueSectors)
{
    struct Case {
        double hue;
        double r, g, b;
    };
    // Whole turns are dropped, so -3 and 7 give red just as 0 does. A sector is 1/6 of a turn: hue
    // 1/12 lies halfway from red to yellow, hence green 0.5, and 11/12 lies halfway from magenta
    // back to red, hence blue 0.5.
    const Case cases[] = {
        {0.0, 1, 0, 0}, {1.0, 1, 0, 0}, {0.5, 0, 1, 1}, {-3.0, 1, 0, 0}, {7.0, 1, 0, 0},
        {1.0 / 12, 1, 0.5, 0}, {0.25, 0.5, 1, 0}, {0.75, 0.5, 0, 1}, {11.0 / 12, 1, 0, 0.5},
    };
    for (const Case& c : cases) {
        // Starting at -1, outside the range of results, exposes a channel that setHue fails to
        // write.
        double rgb[3] = {-1, -1, -1};
        CColor::setHue(rgb, c.hue);
        EXPECT_NEAR(rgb[0], c.r, 1e-12) << "hue " << c.hue;
        EXPECT_NEAR(rgb[1], c.g, 1e-12) << "hue " << c.hue;
        EXPECT_NEAR(rgb[2], c.b, 1e-12) << "hue " << c.hue;
    }
}

TEST(Color, StreamFormRoundTripsWithAlphaReadAs255)
{
    CColor color;
    color.buildShadeTable(200, 100, 50, 0.3, 0.75, 0.0);
    CWriteSeqBuffer out;
    ASSERT_EQ(color.write(&out), nullptr);
    // 8 bytes of opacity plus three planes of 256 bytes make 776; the planes start at 8, 264 and
    // 520.
    ASSERT_EQ(out.getSize(), 776);
    CByteArray bytes;
    out.copyTo(bytes);
    double opacity = 0;
    std::memcpy(&opacity, bytes.getData(), 8);
    EXPECT_EQ(opacity, 0.75);
    EXPECT_EQ(bytes[8 + 255], 200);
    EXPECT_EQ(bytes[264 + 255], 100);
    EXPECT_EQ(bytes[520 + 255], 50);

    CColor back;
    EXPECT_EQ(back.getShadeTable(), nullptr);
    CMemoryReader in(bytes.getData(), bytes.getSize());
    ASSERT_EQ(back.read(&in), nullptr);
    EXPECT_EQ(back.getOpacity(), 0.75);
    EXPECT_EQ(back.getChangeCounter(), 0u) << "a read is not a build";
    // All 256 x 4 bytes are compared, so this also covers the alpha bytes that the stream does not
    // carry.
    EXPECT_EQ(std::memcmp(back.getShadeTable(), color.getShadeTable(), 1024), 0);
}

TEST(Color, ShortOrDamagedStreamChangesNothing)
{
    CColor color;
    color.buildShadeTable(10, 20, 30, 0.5, 0.5, 0.0);
    uint8_t before[1024];
    std::memcpy(before, color.getShadeTable(), 1024);

    // The filler and the opacity of 1.0 differ from what the colour holds, so a partly applied
    // read would show in the last two checks.
    std::vector<uint8_t> bytes(776, 0x40);
    const double opacity = 1.0;
    std::memcpy(bytes.data(), &opacity, 8);
    // Only the last byte of the third plane is missing. A read that stored planes as they arrived
    // would have changed the table before it failed.
    CMemoryReader shortStream(bytes.data(), 775);
    CError* error = color.read(&shortStream);
    ASSERT_NE(error, nullptr);
    // The text has to be taken from the error before it is released.
    EXPECT_NE(joinErrors(error).find("Sources/Other/CColor"), std::string::npos);
    releaseError(error);

    // The length is right this time and only the opacity is bad. NaN fails all ordered
    // comparisons, so a plain check for "too small" or "too large" would let it through.
    const double nan = std::nan("");
    std::memcpy(bytes.data(), &nan, 8);
    CMemoryReader badOpacity(bytes.data(), 776);
    error = color.read(&badOpacity);
    ASSERT_NE(error, nullptr);
    releaseError(error);

    EXPECT_EQ(color.getOpacity(), 0.5);
    EXPECT_EQ(std::memcmp(before, color.getShadeTable(), 1024), 0);
}

TEST(Color, ShadePixelFallsBackToWhite)
{
    CColor none;
    EXPECT_EQ(none.getShadePixel(3), 0xFFFFFFFFu);
    CColor color;
    color.buildLinearShadeTable(255, 0, 0);
    // The pixel has alpha in its top byte and red in its lowest, which is the table's R, G, B, A
    // byte order read as a little-endian word. Index 256 is one past the end and gives white.
    EXPECT_EQ(color.getShadePixel(255), 0xFF0000FFu);
    EXPECT_EQ(color.getShadePixel(256), 0xFFFFFFFFu);
}

// Worked by hand from the HSV rule: dark entries are more saturated, bright ones (from entry 193
// up) brighter, each channel clamped before it is rounded.
TEST(Color, BuildFromRGBSaturatesDarkShadesAndBrightensLightOnes)
{
    CColor color;
    const uint32_t before = color.getChangeCounter();
    // Channels run from 0 to 1 here, not to 255. At shade 100 green would be 1 - 0.75 x 1.65,
    // which is below 0 and is clamped.
    color.buildFromRGB(1.0, 0.25, 0.0);
    EXPECT_EQ(color.getChangeCounter(), before + 1);
    EXPECT_EQ(color.getOpacity(), 1.0);
    const uint8_t* table = color.getShadeTable();
    ASSERT_NE(table, nullptr);
    const struct {
        int shade;
        uint8_t rgb[3];
    } cases[] = {
        {0, {0, 0, 0}},
        // value 1.35 clamps red; green = 1.35 x (1 - 0.75) = 0.3375 of 255.
        {255, {255, 86, 0}},
        // saturation 1.65 pushes green and blue below 0.
        {100, {100, 0, 0}},
        // t = 1/7: value 200/255 x 1.05.
        {200, {210, 0, 0}},
    };
    for (const auto& c : cases) {
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(table[4 * c.shade + ch], c.rgb[ch]) << "shade " << c.shade << " channel " << ch;
        EXPECT_EQ(table[4 * c.shade + 3], 255);
    }
    CColor grey;
    grey.buildFromRGB(0.5, 0.5, 0.5);
    // 0.5 x 1.35 x 255 is 172.1. Grey has no saturation to raise, so shade 100 below is simply
    // half of 100.
    EXPECT_EQ(grey.getShadeTable()[4 * 255], 172) << "0.5 x 1.35";
    EXPECT_EQ(grey.getShadeTable()[4 * 100 + 2], 50);
}

} // namespace
} // namespace zel
