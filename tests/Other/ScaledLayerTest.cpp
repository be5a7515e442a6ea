/*
 * These tests check how an image layer makes copies of itself for other scales. The geometry step
 * works out the target box and sampling offsets, the pixels are resampled from a source raster and
 * run-length encoded, and the layer keeps the result so that a later request for the same scale
 * returns the same pointer. Most tests build a raw layer with makeRaw, ask for a scale and decode
 * the copy to compare pixels. The last one adds a second raster drawn for another scale and checks
 * which raster a copy is made from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Other/CImageLayer.h"
#include "support/CRunLengthTestKit.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// A raw layer owning its pixels, as the image-set tools make them.
void makeRaw(CImageLayer& layer, const Bytes& raw, int32_t w, int32_t h, int32_t x, int32_t y, int32_t format,
             double scale, int32_t alignFlags = 0)
{
    // format is the number of bytes per pixel, hence the bit depth of format * 8. The 4 comes back
    // as colorSlot in the scaled copies, while their advance is reset to 0.
    layer.setInfo(4, w, h, x, y, 3, 3, alignFlags, format, -1, raw.data(), format * 8, scale, 7.5);
    // setInfo only describes the pixels; without this assignment the layer's block stays empty.
    // raw must hold w * h * format bytes.
    layer.data.assign(raw.data(), int32_t(raw.size()));
}

TEST(ScaledLayer, GeometryFromScaleTwoToOne)
{
    CImageLayer layer;
    layer.setInfo(0, 10, 10, 3, 5, 0, 0, 0, 2, 0, nullptr, 16, 2.0, 0.0);
    CImageLayerGeometry g = layer.getScaledGeometry(1.0);
    // The box covers 3 to 13 across at scale 2, which is 1.5 to 6.5 at scale 1. Whole pixels
    // around that run from 1 to 7: origin 1, width 6. Down, 5 to 15 becomes 2.5 to 7.5, so origin
    // 2 and height 6.
    EXPECT_EQ(g.width, 6);
    EXPECT_EQ(g.height, 6);
    EXPECT_EQ(g.originX, 1);
    EXPECT_EQ(g.originY, 2);
    EXPECT_EQ(g.step, 2.0);
    // The first target pixel has its centre at 1.5, which is 3.0 at scale 2. Less the layer's
    // origin of 3 and half a source pixel, that is -0.5.
    EXPECT_EQ(g.offsetX, -0.5);
    EXPECT_EQ(g.offsetY, -0.5);

    // The low two bits align horizontally and the next two vertically. The shift binds first, so
    // this is 2 | 8 = 10.
    layer.alignFlags = 2 | 2 << 2; // right and bottom edges exact
    g = layer.getScaledGeometry(1.0);
    EXPECT_EQ(g.offsetX, 0.5);
    EXPECT_EQ(g.offsetY, 0.5);
    layer.alignFlags = 1 | 3 << 2; // centred; 3 acts as 0
    g = layer.getScaledGeometry(1.0);
    EXPECT_EQ(g.offsetX, 0.0);
    EXPECT_EQ(g.offsetY, -0.5);

    // At the layer's own scale the box is unchanged and the step is 1, so alignment has nothing
    // left to shift.
    g = layer.getScaledGeometry(2.0);
    EXPECT_EQ(g.width, 10);
    EXPECT_EQ(g.originY, 5);
    EXPECT_EQ(g.step, 1.0);
    EXPECT_EQ(g.offsetX, 0.0);
}

TEST(ScaledLayer, GeometryFromScaleOneToOneAndAHalf)
{
    CImageLayer layer;
    layer.setInfo(0, 3, 3, 0, 0, 0, 0, 0, 1, 0, nullptr, 8, 1.0, 0.0);
    const CImageLayerGeometry g = layer.getScaledGeometry(1.5);
    // 3 * 1.5 = 4.5 is rounded up to 5 so that the last part pixel is kept. The step is 2/3, and
    // the first sample falls at 0.5 * 2/3 - 0.5 = -1/6.
    EXPECT_EQ(g.width, 5);
    EXPECT_EQ(g.height, 5);
    EXPECT_NEAR(g.offsetX, -1.0 / 6, 1e-15);
    EXPECT_NEAR(g.offsetY, -1.0 / 6, 1e-15);
}

TEST(ScaledLayer, OneCopyPerScaleComparedExactly)
{
    std::mt19937 random(3);
    CImageLayer layer;
    makeRaw(layer, test::randomRaster(random, 12, 9, 2), 12, 9, 1, -2, 2, 2.0);
    CImageLayer* a = layer.getScaled(1.5);
    EXPECT_EQ(layer.getScaled(1.5), a);
    // Scales are matched exactly, with no tolerance, so even this tiny difference makes a second
    // copy.
    CImageLayer* b = layer.getScaled(1.5000001);
    EXPECT_NE(b, a);
    EXPECT_EQ(layer.scaledCopies.getCount(), 2);
    // The first copy is read after the second was added: pointers already handed out have to stay
    // valid while the list grows.
    EXPECT_EQ(a->scale, 1.5);
    EXPECT_EQ(a->isEncoded, 1);
    EXPECT_EQ(a->extraWidth, 0);
    EXPECT_EQ(a->advance, 0.0);
    EXPECT_EQ(a->colorSlot, 4);
    EXPECT_EQ(a->scaledCopies.getCount(), 0);
    const CImageLayerGeometry g = layer.getScaledGeometry(1.5);
    EXPECT_EQ(a->width, g.width);
    EXPECT_EQ(a->height, g.height);
    EXPECT_EQ(a->originX, g.originX);
    EXPECT_EQ(a->originY, g.originY);
    EXPECT_TRUE(CImageLayerData::checkEncodedRows(a->getPixelBytes(), a->getPixelByteCount(), a->width, a->height, 2));
}

TEST(ScaledLayer, OwnScaleEncodesThePixelsUnchanged)
{
    std::mt19937 random(4);
    for (int32_t format : {1, 2, 4}) {
        const Bytes raw = test::randomRaster(random, 17, 6, format);
        CImageLayer layer;
        makeRaw(layer, raw, 17, 6, -4, 9, format, 2.0);
        // Even at its own scale a raw layer returns a separate, encoded copy; the decoded pixels
        // must match the source in all three formats.
        CImageLayer* copy = layer.getScaled(2.0);
        EXPECT_EQ(copy->width, 17);
        EXPECT_EQ(copy->height, 6);
        EXPECT_EQ(copy->originX, -4);
        EXPECT_EQ(copy->originY, 9);
        EXPECT_EQ(copy->extraWidth, 0);
        EXPECT_EQ(copy->advance, 0.0);
        EXPECT_EQ(test::decodeRuns(*copy), test::normaliseRaster(raw, format)) << "format " << format;
    }
}

TEST(ScaledLayer, ResampledCopyOfAFlatLayerIsFlat)
{
    const Bytes raw(20 * 14 * 4, 0);
    Bytes flat = raw;
    for (size_t i = 0; i < flat.size(); i += 4)
        flat[i] = 40, flat[i + 1] = 80, flat[i + 2] = 120, flat[i + 3] = 255;
    CImageLayer layer;
    makeRaw(layer, flat, 20, 14, 0, 0, 4, 2.0);
    // Cleared so that the 40 expected below can't simply have been carried over from the layer.
    layer.fillShade = -1;
    CImageLayer* copy = layer.getScaled(1.0);
    ASSERT_EQ(copy->width, 10);
    ASSERT_EQ(copy->height, 7);
    const Bytes decoded = test::decodeRuns(*copy);
    EXPECT_EQ(decoded, Bytes(flat.begin(), flat.begin() + long(decoded.size())));
    EXPECT_EQ(copy->fillShade, 40) << "worked out from the resampled raster";
    // Every row is one uniform run: a header and the pixel.
    EXPECT_EQ(copy->getPixelByteCount(), 2 + 4 * 7 + 7 * 5);
}

TEST(ScaledLayer, EncodedLayerIsItsOwnCopyAndEmptyLayersScaleEmpty)
{
    CImageLayer encoded;
    const Bytes raw = {255, 255};
    encoded.setInfo(0, 2, 1, 0, 0, 0, 0, 0, 1, 0, raw.data(), 8, 2.0, 0.0);
    encoded.setPixels(raw.data(), 8);
    // An already encoded layer isn't resampled: it returns itself for whatever scale is asked, so
    // the result may have a different scale from the request.
    for (double s : {1.0, 2.0, 3.7})
        EXPECT_EQ(encoded.getScaled(s), &encoded);

    CImageLayer empty; // described, but its block is empty
    empty.setInfo(0, 10, 10, 0, 0, 0, 0, 0, 4, 0, nullptr, 32, 2.0, 0.0);
    for (double s : {1.0, 2.0}) {
        CImageLayer* copy = empty.getScaled(s);
        EXPECT_EQ(copy->isEncoded, 1);
        // The first byte of each row's four-byte entry, after the two leading bytes, is zero when
        // the row has no pixels.
        for (int32_t r = 0; r < copy->height; ++r)
            EXPECT_EQ(copy->getPixelBytes()[2 + 4 * r], 0) << "row " << r << " at scale " << s;
    }

    CImageLayer zero;
    zero.setInfo(0, 0, 0, 0, 0, 0, 0, 0, 2, 0, nullptr, 16, 2.0, 0.0);
    CImageLayer* copy = zero.getScaled(1.0);
    EXPECT_EQ(copy->width, 0);
    EXPECT_EQ(copy->height, 0);
}

TEST(ScaledLayer, ScalesThatAreNotPositiveNumbersShareOneEmptyCopy)
{
    const Bytes raw(4 * 4, 255);
    CImageLayer layer;
    makeRaw(layer, raw, 4, 4, 0, 0, 1, 2.0);
    CImageLayer* first = layer.getScaled(0.0);
    // NaN doesn't equal itself, so looking up a copy by plain comparison would add another on
    // every call. Treating all these scales as one keeps the list at a single entry.
    for (double s : {-1.0, std::nan(""), double(INFINITY), 0.0})
        EXPECT_EQ(layer.getScaled(s), first);
    EXPECT_EQ(first->width, 0);
    EXPECT_EQ(layer.scaledCopies.getCount(), 1);
    // Far too large a copy for a layer is not made either.
    CImageLayer* huge = layer.getScaled(1.0e6);
    // From scale 2 to a million, 4 pixels would become 2,000,000, far beyond 16 bits. The empty
    // result is kept too, so asking again gives the same pointer.
    EXPECT_EQ(huge->width, 0);
    EXPECT_EQ(layer.getScaled(1.0e6), huge);
    CImageLayer colour; // sides that fit 16 bits, but 2^31 bytes of pixels or more
    colour.setInfo(0, 4, 4, 0, 0, 0, 0, 0, 4, 0, nullptr, 32, 1.0, 0.0);
    // 24000 * 24000 * 4 is about 2.3e9 bytes, over 2^31, while 20000 * 20000 * 4 = 1.6e9 still
    // fits. Only geometry is asked for, so no such raster is allocated.
    EXPECT_EQ(colour.getScaledGeometry(6000.0).width, 0);
    EXPECT_EQ(colour.getScaledGeometry(5000.0).width, 20000);
}

TEST(ScaledLayer, ScalerPoolIsReusedAndCanBeEmptied)
{
    const Bytes raw(8 * 8, 200);
    CImageLayer layer;
    makeRaw(layer, raw, 8, 8, 0, 0, 1, 2.0);
    // The sides come out as 4, 5, 3 and 12, so pooled scalers are used for both shrinking and
    // enlarging. A uniform raster must stay uniform at each of them.
    for (double s : {1.0, 1.25, 0.75, 3.0}) {
        const CImageLayer* copy = layer.getScaled(s);
        EXPECT_EQ(test::decodeRuns(*copy), Bytes(size_t(copy->width * copy->height), 200)) << "scale " << s;
    }
    CImageLayer::releaseScalerPool();
    // A scale not asked for before, since a kept copy would be returned without needing a scaler.
    CImageLayer* again = layer.getScaled(0.5);
    EXPECT_EQ(again->width, 2);
    EXPECT_EQ(test::decodeRuns(*again), Bytes(4, 200));
}

// A layer with a raster drawn for another scale makes its copy for that scale from the drawn
// pixels, and for any other scale from the raster of the nearest scale at or above it.
TEST(ScaledLayer, CopiesComeFromTheRasterDrawnNearestAtOrAboveTheScale)
{
    std::mt19937 random(4);
    // The two rasters are unrelated random pixels, so the decoded bytes tell which one a copy came
    // from.
    const Bytes big = test::randomRaster(random, 10, 8, 2);
    const Bytes small = test::randomRaster(random, 5, 4, 2);
    CImageLayer layer;
    makeRaw(layer, big, 10, 8, 2, -4, 2, 2.0);
    CImageLayer plain;
    makeRaw(plain, big, 10, 8, 2, -4, 2, 2.0);
    CImageLayerData* drawn = layer.drawnScales.addNew();
    drawn->scale = 1.0;
    drawn->invScale = 1.0;
    drawn->width = 5;
    drawn->height = 4;
    drawn->originX = 1;
    drawn->originY = -2;
    drawn->format = 2;
    drawn->data.assign(small.data(), int32_t(small.size()));

    struct Case {
        double scale;
        const CImageLayerData* source;
    };
    // 1.25 goes to the layer because the scale-1 drawing lies below it. At 3.0 no raster is large
    // enough, and the largest, the layer's own, is enlarged.
    const Case cases[] = {{0.5, drawn}, {1.0, drawn}, {1.25, &layer}, {2.0, &layer}, {3.0, &layer}};
    for (const Case& c : cases)
        EXPECT_EQ(&layer.sourceFor(c.scale), c.source) << c.scale;

    // At scale 1 the copy is the drawn raster itself, in its own box.
    const CImageLayer* one = layer.getScaled(1.0);
    EXPECT_EQ(one->width, 5);
    EXPECT_EQ(one->height, 4);
    EXPECT_EQ(one->originX, 1);
    EXPECT_EQ(one->originY, -2);
    EXPECT_EQ(test::decodeRuns(*one), test::normaliseRaster(small, 2));
    // At scale 2 nothing changes: the same copy as a layer without a drawn raster.
    EXPECT_EQ(test::decodeRuns(*layer.getScaled(2.0)), test::decodeRuns(*plain.getScaled(2.0)));
    // At 0.5 the copy is resampled from the scale-1 drawing, at 3 from the scale-2 raster.
    const CImageLayerGeometry half = CImageLayer::getScaledGeometryOf(*drawn, 0.5);
    EXPECT_EQ(layer.getScaledGeometry(0.5).width, half.width);
    EXPECT_EQ(layer.getScaled(0.5)->width, half.width);
    EXPECT_EQ(layer.getScaled(0.5)->originX, half.originX);
    EXPECT_EQ(test::decodeRuns(*layer.getScaled(3.0)), test::decodeRuns(*plain.getScaled(3.0)));

    // A second raster for scale 1, one at the layer's own scale, or one of another format is
    // not taken.
    CImageLayerData twin;
    twin.scale = 1.0;
    twin.format = 2;
    EXPECT_FALSE(layer.acceptsDrawnScale(twin));
    twin.scale = 2.0;
    EXPECT_FALSE(layer.acceptsDrawnScale(twin));
    // The same raster is accepted at scale 4, which is still unoccupied, so the refusal after the
    // next change can only come from the format.
    twin.scale = 4.0;
    EXPECT_TRUE(layer.acceptsDrawnScale(twin));
    twin.format = 4;
    EXPECT_FALSE(layer.acceptsDrawnScale(twin));
}

} // namespace
} // namespace zel
