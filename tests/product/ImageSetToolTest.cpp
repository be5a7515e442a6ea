// The image-set tool on descriptions of its own: PNG layers keep their pixels, shapes cover what
// they say, stepped values step across an image line, and a wrong description makes no file.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Other/CImageSet.h"
#include "support/CScratchFolder.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

int runTool(const std::string& description, const std::string& output)
{
    const std::string command = std::string(ZEL_IMAGESET_TOOL) + " '" + description + "' '" + output + "' 2>'" + output + ".log'";
    return std::system(command.c_str());
}

TEST(ImageSetTool, BuildsLayersFromPngFilesAndShapes)
{
    test::CScratchFolder folder;
    // Red, green, blue, alpha pixels of a 3 x 2 picture.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255,  0, 255, 0, 255,  0, 0, 255, 255,
                                       10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 2;
    png.format = PNG_FORMAT_RGBA;
    ASSERT_NE(png_image_write_to_file(&png, folder.file("pic.png").c_str(), 0, rgba.data(), 0, nullptr), 0);
    folder.make("set.isd", "# a test set\n"
                           "range Picture 0\n"
                           "range Steps 5 7\n"
                           "image 0 png file=pic.png slot=2 | rect w=4 h=2 format=1 alpha=128 x=-1 y=3\n"
                           "image 5-7 rect w=1..3 h=1 shade=0..200\n");
    ASSERT_EQ(runTool(folder.file("set.isd"), folder.file("set.is")), 0) << test::readFileBytes(folder.file("set.is.log"));

    CImageSet set;
    ASSERT_EQ(test::takeErrorMessage(set.loadResource(CString(folder.file("set.is").c_str()))), "");
    EXPECT_EQ(set.findRange("Steps"), 5);
    EXPECT_EQ(set.getRanges().find("Steps")->value.last, 7u);
    ASSERT_EQ(set.getImageCount(), 8);
    const CImage* picture = set.getImage(0);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->getLayerCount(), 2);
    const CImageLayer& colour = *picture->getLayer(0);
    EXPECT_EQ(colour.format, 4);
    EXPECT_EQ(colour.colorSlot, 2);
    EXPECT_EQ(colour.scale, 2.0);
    EXPECT_EQ(colour.isEncoded, 0);
    ASSERT_EQ(colour.getPixelByteCount(), 24);
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = colour.getPixelBytes() + 4 * i;
        const uint8_t* want = rgba.data() + 4 * i;
        // Stored as blue, green, red, alpha.
        EXPECT_EQ(p[0], want[2]) << i;
        EXPECT_EQ(p[1], want[1]) << i;
        EXPECT_EQ(p[2], want[0]) << i;
        EXPECT_EQ(p[3], want[3]) << i;
    }
    const CImageLayer& mask = *picture->getLayer(1);
    EXPECT_EQ(mask.format, 1);
    EXPECT_EQ(mask.originX, -1);
    EXPECT_EQ(mask.originY, 3);
    ASSERT_EQ(mask.getPixelByteCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mask.getPixelBytes()[i], 128) << i;

    for (int32_t i = 5; i <= 7; ++i) {
        ASSERT_NE(set.getImage(i), nullptr) << i;
        const CImageLayer& step = *set.getImage(i)->getLayer(0);
        EXPECT_EQ(step.width, i - 4) << "w=1..3 steps across images 5 to 7";
        EXPECT_EQ(step.format, 2);
        EXPECT_EQ(step.getPixelBytes()[0], (i - 5) * 100) << "shade=0..200";
        EXPECT_EQ(step.getPixelBytes()[1], 255);
    }
    for (int32_t i = 1; i < 5; ++i)
        EXPECT_EQ(set.getImage(i), nullptr) << i;
}

// A polyline covers what lies within half its thickness of its segments; a polygon its inside,
// each pixel by the share of its 4 x 4 samples.
TEST(ImageSetTool, PolylinesAndPolygonsCoverTheirSamples)
{
    test::CScratchFolder folder;
    folder.make("set.isd", "image 0 polyline w=8 h=4 t=2 points=0,2;8,2 format=1\n"
                           "image 1 polygon w=4 h=4 points=0,0;4,0;0,4 format=1\n");
    ASSERT_EQ(runTool(folder.file("set.isd"), folder.file("set.is")), 0) << test::readFileBytes(folder.file("set.is.log"));
    CImageSet set;
    ASSERT_EQ(test::takeErrorMessage(set.loadResource(CString(folder.file("set.is").c_str()))), "");
    ASSERT_EQ(set.getImageCount(), 2);
    const uint8_t* bar = set.getImage(0)->getLayer(0)->getPixelBytes();
    for (int x = 0; x < 8; ++x) {
        // Rows 1 and 2 lie within 1 of y = 2; every sample of rows 0 and 3 lies 1.125 or more away.
        EXPECT_EQ(bar[x], 0) << x;
        EXPECT_EQ(bar[8 + x], 255) << x;
        EXPECT_EQ(bar[16 + x], 255) << x;
        EXPECT_EQ(bar[24 + x], 0) << x;
    }
    const uint8_t* triangle = set.getImage(1)->getLayer(0)->getPixelBytes();
    EXPECT_EQ(triangle[0], 255) << "every sample of the corner pixel has x + y < 4";
    EXPECT_EQ(triangle[3 * 4 + 3], 0);
    // Pixel (1, 2): samples 1.125 + a/4, 2.125 + b/4 are inside for a + b <= 2, six of sixteen.
    EXPECT_EQ(triangle[2 * 4 + 1], 96);
    EXPECT_EQ(triangle[1 * 4 + 2], 96);

    folder.make("bad.isd", "image 0 polyline w=4 h=4 points=1;2\n");
    EXPECT_NE(runTool(folder.file("bad.isd"), folder.file("bad.is")), 0);
}

// A joined layer is drawn into the layer before it, so a text that shows an image by its first
// layer shows every shape; each pixel keeps the larger coverage. Its box must be the same. A shape
// may also be smaller than its layer and shifted in it (the corner pieces of a frame).
TEST(ImageSetTool, AJoinedLayerIsDrawnIntoTheLayerBeforeItAndShapesShiftInTheirLayer)
{
    test::CScratchFolder folder;
    folder.make("set.isd", "image 0 polygon w=4 h=4 points=0,0;4,0;0,4 format=1 | "
                           "polygon w=4 h=4 points=4,4;4,0;0,4 format=1 join=1\n");
    ASSERT_EQ(runTool(folder.file("set.isd"), folder.file("set.is")), 0) << test::readFileBytes(folder.file("set.is.log"));
    CImageSet set;
    ASSERT_EQ(test::takeErrorMessage(set.loadResource(CString(folder.file("set.is").c_str()))), "");
    ASSERT_EQ(set.getImage(0)->getLayerCount(), 1);
    const uint8_t* both = set.getImage(0)->getLayer(0)->getPixelBytes();
    EXPECT_EQ(both[0], 255) << "the first triangle's corner";
    EXPECT_EQ(both[3 * 4 + 3], 255) << "the second triangle's corner";
    // Pixel (1, 2): the first covers 6 of 16 samples (a + b <= 2); the second, whose ray to the
    // right crosses its right edge for samples on the shared diagonal, 10 (a + b >= 3).
    EXPECT_EQ(both[2 * 4 + 1], 159);

    // A shape smaller than its layer, shifted in it: a 2 x 2 square at (1, 1) of a 4 x 4 layer.
    folder.make("shift.isd", "image 0 rect w=4 h=4 sw=2 sh=2 sx=1 sy=1 format=1\n");
    ASSERT_EQ(runTool(folder.file("shift.isd"), folder.file("shift.is")), 0) << test::readFileBytes(folder.file("shift.is.log"));
    CImageSet shifted;
    ASSERT_EQ(test::takeErrorMessage(shifted.loadResource(CString(folder.file("shift.is").c_str()))), "");
    const uint8_t* square = shifted.getImage(0)->getLayer(0)->getPixelBytes();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(square[y * 4 + x], (x == 1 || x == 2) && (y == 1 || y == 2) ? 255 : 0) << x << "," << y;

    folder.make("bad.isd", "image 0 rect w=4 h=4 format=1 | rect w=2 h=4 format=1 join=1\n");
    EXPECT_NE(runTool(folder.file("bad.isd"), folder.file("bad.is")), 0);
    folder.make("bad.isd", "image 0 rect w=4 h=4 format=1 join=1\n");
    EXPECT_NE(runTool(folder.file("bad.isd"), folder.file("bad.is")), 0);
}

// A drawn scale is worked out from the shape on its own pixel grid: a 2-pixel ring line at scale
// 2 is a whole 1-pixel line at scale 1, not a blur, while the scale-2 pixels stay as they were.
TEST(ImageSetTool, EachDrawnScaleIsDrawnOnItsOwnPixelGrid)
{
    test::CScratchFolder folder;
    const std::string images = "image 0 ring w=40 h=40 t=4 format=1 | rect w=8 h=8 t=2 x=40 format=1\n"
                               "image 1 rect w=3 h=3 x=1 y=1 format=1\n";
    folder.make("one.isd", images);
    folder.make("both.isd", "drawn-scales 1\n" + images);
    ASSERT_EQ(runTool(folder.file("one.isd"), folder.file("one.is")), 0) << test::readFileBytes(folder.file("one.is.log"));
    ASSERT_EQ(runTool(folder.file("both.isd"), folder.file("both.is")), 0) << test::readFileBytes(folder.file("both.is.log"));
    CImageSet one;
    CImageSet both;
    ASSERT_EQ(test::takeErrorMessage(one.loadResource(CString(folder.file("one.is").c_str()))), "");
    ASSERT_EQ(test::takeErrorLines(both.loadResource(CString(folder.file("both.is").c_str()))), std::vector<std::string>{});

    for (int32_t i = 0; i < 2; ++i)
        for (int32_t k = 0; k < one.getImage(i)->getLayerCount(); ++k) {
            const CImageLayer& plain = *one.getImage(i)->getLayer(k);
            const CImageLayer& layer = *both.getImage(i)->getLayer(k);
            EXPECT_TRUE(plain.drawnScales.isEmpty());
            ASSERT_EQ(layer.drawnScales.getCount(), 1) << i << "/" << k;
            EXPECT_EQ(layer.scale, 2.0);
            ASSERT_EQ(layer.getPixelByteCount(), plain.getPixelByteCount());
            EXPECT_EQ(std::memcmp(layer.getPixelBytes(), plain.getPixelBytes(), size_t(plain.getPixelByteCount())), 0)
                << "the scale-2 pixels are the same with or without a drawn scale";
            // The drawn raster takes the box a resampled copy would take.
            const CImageLayerData& drawn = *layer.drawnScales[0];
            const CImageLayerGeometry g = plain.getScaledGeometry(1.0);
            EXPECT_EQ(drawn.scale, 1.0);
            EXPECT_EQ(drawn.isEncoded, 0);
            EXPECT_EQ(drawn.width, g.width);
            EXPECT_EQ(drawn.height, g.height);
            EXPECT_EQ(drawn.originX, g.originX);
            EXPECT_EQ(drawn.originY, g.originY);
            EXPECT_EQ(&layer.sourceFor(1.0), &drawn);
            EXPECT_EQ(&layer.sourceFor(2.0), &layer);
        }

    // The ring: 20 x 20 at scale 1, outer radius 10, line 2 pixels; every sample of pixels
    // (10, 0), (10, 1) and (0, 10), (1, 10) lies between radius 8 and 10, none of (10, 2), (2, 10).
    const CImageLayerData& ring = *both.getImage(0)->getLayer(0)->drawnScales[0];
    ASSERT_EQ(ring.width, 20);
    ASSERT_EQ(ring.height, 20);
    const uint8_t* r = ring.getPixelBytes();
    EXPECT_EQ(r[0 * 20 + 10], 255);
    EXPECT_EQ(r[1 * 20 + 10], 255);
    EXPECT_EQ(r[2 * 20 + 10], 0);
    EXPECT_EQ(r[10 * 20 + 0], 255);
    EXPECT_EQ(r[10 * 20 + 1], 255);
    EXPECT_EQ(r[10 * 20 + 2], 0);
    EXPECT_EQ(r[10 * 20 + 10], 0) << "the ring's hole";
    // The outline square: 4 x 4 at (20, 0), a whole pixel of outline round an empty 2 x 2.
    const CImageLayerData& square = *both.getImage(0)->getLayer(1)->drawnScales[0];
    ASSERT_EQ(square.width, 4);
    ASSERT_EQ(square.height, 4);
    EXPECT_EQ(square.originX, 20);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(square.getPixelBytes()[y * 4 + x], (x == 0 || x == 3 || y == 0 || y == 3) ? 255 : 0) << x << "," << y;
    // A square of 3 pixels at (1, 1) at scale 2 spans 0.5 to 2 at scale 1: the first column and
    // row are half covered, their corner a quarter.
    const CImageLayerData& odd = *both.getImage(1)->getLayer(0)->drawnScales[0];
    ASSERT_EQ(odd.width, 2);
    ASSERT_EQ(odd.height, 2);
    EXPECT_EQ(odd.originX, 0);
    EXPECT_EQ(odd.originY, 0);
    const uint8_t* o = odd.getPixelBytes();
    EXPECT_EQ(o[0], 64);
    EXPECT_EQ(o[1], 128);
    EXPECT_EQ(o[2], 128);
    EXPECT_EQ(o[3], 255);

    // A joined shape is drawn into the drawn raster too.
    folder.make("join.isd", "drawn-scales 1\nimage 0 rect w=4 h=4 sw=2 format=1 | rect w=4 h=4 sw=2 sx=2 format=1 join=1\n");
    ASSERT_EQ(runTool(folder.file("join.isd"), folder.file("join.is")), 0) << test::readFileBytes(folder.file("join.is.log"));
    CImageSet joined;
    ASSERT_EQ(test::takeErrorMessage(joined.loadResource(CString(folder.file("join.is").c_str()))), "");
    const CImageLayerData& whole = *joined.getImage(0)->getLayer(0)->drawnScales[0];
    ASSERT_EQ(whole.getPixelByteCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(whole.getPixelBytes()[i], 255) << i;

    for (const char* wrong : {"drawn-scales\n", "drawn-scales 0\n", "drawn-scales 2\n", "drawn-scales 1 x\n"}) {
        folder.make("bad.isd", std::string(wrong) + images);
        EXPECT_NE(runTool(folder.file("bad.isd"), folder.file("bad.is")), 0) << wrong;
    }
}

// The colour picker's shapes: the hue strip runs from hue 1 at the top to hue 0 at the bottom on
// the six-sector wheel, and a faded rectangle's alpha runs from its value to 0 across the layer.
// Six rows, pixel centres at hues 11/12, 9/12, ..., 1/12: sector 5 at f = 0.5 is (1, 0, 0.5),
// sector 4 (0.5, 0, 1), 3 (0, 0.5, 1), 2 (0, 1, 0.5), 1 (0.5, 1, 0), 0 (1, 0.5, 0). Four columns
// fading right: centres at 1/8, 3/8, 5/8, 7/8 keep 7/8 ... 1/8 of 200.
TEST(ImageSetTool, TheHueStripAndFadedRectanglesFollowTheirPixelCentres)
{
    test::CScratchFolder folder;
    folder.make("set.isd", "scale 1\n"
                           "image 0 vhue w=1 h=6\n"
                           "image 1 rect w=4 h=1 format=4 shade=255 alpha=200 fade=right | rect w=1 h=4 format=4 shade=0 fade=up\n");
    ASSERT_EQ(runTool(folder.file("set.isd"), folder.file("set.is")), 0) << test::readFileBytes(folder.file("set.is.log"));
    CImageSet set;
    ASSERT_EQ(test::takeErrorMessage(set.loadResource(CString(folder.file("set.is").c_str()))), "");
    const CImageLayer& strip = *set.getImage(0)->getLayer(0);
    ASSERT_EQ(strip.format, 4);
    ASSERT_EQ(strip.getPixelByteCount(), 24);
    const int want[6][3] = {{255, 0, 128}, {128, 0, 255}, {0, 128, 255}, {0, 255, 128}, {128, 255, 0}, {255, 128, 0}};
    for (int row = 0; row < 6; ++row) {
        const uint8_t* p = strip.getPixelBytes() + 4 * row;
        EXPECT_EQ(p[2], want[row][0]) << row;
        EXPECT_EQ(p[1], want[row][1]) << row;
        EXPECT_EQ(p[0], want[row][2]) << row;
        EXPECT_EQ(p[3], 255) << row;
    }
    const CImageLayer& across = *set.getImage(1)->getLayer(0);
    const int alphas[4] = {175, 125, 75, 25};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(across.getPixelBytes()[4 * x], 255) << x;
        EXPECT_EQ(across.getPixelBytes()[4 * x + 3], alphas[x]) << x;
    }
    const CImageLayer& down = *set.getImage(1)->getLayer(1);
    const int rising[4] = {32, 96, 159, 223};
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(down.getPixelBytes()[4 * y], 0) << y;
        EXPECT_EQ(down.getPixelBytes()[4 * y + 3], rising[y]) << y;
    }
}

// Images stored apart in blocks of the size given: read when first asked for, the same pictures.
TEST(ImageSetTool, BlocksStoreTheirImagesApart)
{
    test::CScratchFolder folder;
    folder.make("set.isd", "range Steps 0 6\n"
                           "blocks 2 6 2\n"
                           "image 0-6 rect w=1..7 h=2 shade=0..240\n");
    ASSERT_EQ(runTool(folder.file("set.isd"), folder.file("set.is")), 0) << test::readFileBytes(folder.file("set.is.log"));
    CImageSet set;
    ASSERT_EQ(test::takeErrorMessage(set.loadResource(CString(folder.file("set.is").c_str()))), "");
    ASSERT_EQ(set.getImageBlockCount(), 3);
    const std::pair<int32_t, int32_t> spans[] = {{2, 3}, {4, 5}, {6, 6}};
    for (int32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(set.getImageBlockFirst(b), spans[b].first);
        EXPECT_EQ(set.getImageBlockLast(b), spans[b].second);
        EXPECT_FALSE(set.isImageBlockRead(b));
    }
    ASSERT_EQ(set.getImageCount(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        ASSERT_NE(set.getImage(i), nullptr) << i;
        EXPECT_EQ(set.getImage(i)->getLayer(0)->width, i + 1) << "each picture at its own index";
    }
}

TEST(ImageSetTool, AWrongDescriptionMakesNoFile)
{
    test::CScratchFolder folder;
    const char* const wrong[] = {
        "image 0 star w=4 h=4\n",
        "image 0 rect w=0 h=4\n",
        "image 0 rect w=4 h=4 format=3\n",
        "image 70000 rect w=4 h=4\n",
        "image 0 png file=missing.png\n",
        "image 0 rect w=4 h=x\n",
        "image 0 rect w=4 h=4 fade=sideways\n",
        "frame 0\n",
        "blocks 5 3\n",
        "blocks 0 4 0\n",
    };
    for (const char* text : wrong) {
        folder.make("bad.isd", std::string("range A 0\n") + text);
        EXPECT_NE(runTool(folder.file("bad.isd"), folder.file("bad.is")), 0) << text;
        EXPECT_NE(test::readFileBytes(folder.file("bad.is.log")).find("bad.isd:2:"), std::string::npos)
            << text << test::readFileBytes(folder.file("bad.is.log"));
        EXPECT_TRUE(test::readFileBytes(folder.file("bad.is")).empty()) << text;
    }
}

} // namespace
} // namespace zel
