/*
 * Checks how image layers stored as run-length rows are drawn into a 32-bit bitmap. Layers are
 * either encoded from raw pixels or built by hand from run bytes, then turned into a paint source
 * with a fixed-point opacity q, where 32768 is full, and drawn through a clip. The results are
 * compared with fixed values, with another encoding of the same pixels, or with referencePixel, a
 * slow second statement of the blending rules. The last test feeds damaged layer records to the
 * reader and draws whichever ones it accepts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Core/CError.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CLinearBitmap.h"
#include "support/CRunLengthTestKit.h"
#include "support/SeededMutation.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// The format number is also the count of bytes per pixel, hence format * 8 bits. setInfo comes
// first because it gives the size by which setPixels reads and encodes the raw bytes.
void encode(CImageLayer& layer, const Bytes& raw, int32_t w, int32_t h, int32_t format, int32_t x = 0, int32_t y = 0)
{
    layer.setInfo(0, w, h, x, y, 0, 0, 0, format, 0, raw.data(), format * 8, 1.0, 0.0);
    layer.setPixels(raw.data(), format * 8);
}

// Hand-made run-length rows: the bytes after the row table, one row per entry.
void setRows(CImageLayer& layer, int32_t w, int32_t format, const std::vector<Bytes>& rows)
{
    const int32_t h = int32_t(rows.size());
    layer.setInfo(0, w, h, 0, 0, 0, 0, 0, format, 0, nullptr, format * 8, 1.0, 0.0);
    // The table takes 2 bytes for the row count and 4 per row for an offset from the start of the
    // buffer. With two rows it is 10 bytes long, so the first row's data begins at offset 10. Only
    // the low count byte is written, which limits this helper to 255 rows.
    Bytes bytes(size_t(2 + 4 * h), 0);
    bytes[0] = uint8_t(h);
    for (int32_t r = 0; r < h; ++r) {
        // The offset stays 0, which marks a row with nothing to draw.
        if (rows[size_t(r)].empty())
            continue;
        // Taken before the insert, while the size is still the position where this row will begin.
        const uint32_t offset = uint32_t(bytes.size());
        std::memcpy(&bytes[size_t(2 + 4 * r)], &offset, 4);
        bytes.insert(bytes.end(), rows[size_t(r)].begin(), rows[size_t(r)].end());
    }
    layer.data.assign(bytes.data(), int32_t(bytes.size()));
    layer.isEncoded = 1;
    // Holds the hand-made bytes to the layer's own format check, so that a drawing test does not
    // run on a malformed row unnoticed.
    ASSERT_TRUE(CImageLayerData::checkEncodedRows(bytes.data(), int32_t(bytes.size()), w, h, format));
}

// What drawLayer must do to one destination pixel, worked out from the writer table with
// plain integer arithmetic.
uint32_t referencePixel(uint32_t dst, const test::CRunPixel& px, int32_t format, int32_t q, const CColor& color)
{
    // Code 0 is a transparent pixel, 1 a translucent one with its own alpha, and 2 and 3 are
    // opaque, with 3 used for runs that share one colour.
    if (px.code == 0)
        return dst;
    uint8_t d[4];
    std::memcpy(d, &dst, 4);
    const uint8_t* shade = color.getShadeTable();
    // Moves all four bytes towards s by weight / 32768. Adding 16384, half the divisor, rounds to
    // the nearest value.
    auto q15 = [&d](const uint8_t* s, int32_t weight) {
        for (int c = 0; c < 4; ++c) {
            const int v = d[c] + (((s[c] - d[c]) * weight + 16384) >> 15);
            d[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    };
    // Unlike q15, this rounds down and leaves byte 3 alone. Down also holds for negative steps:
    // -251.02 becomes -252, so fading from 255 towards 0 can end one lower than rounding would
    // give.
    auto floorTowards = [&d](const uint8_t* k, int64_t weight, int shift) {
        for (int c = 0; c < 3; ++c)
            d[c] = uint8_t(d[c] + ((int64_t(k[c]) - d[c]) * weight >> shift));
    };
    // 32640 is 255 x 128. From there up to 32768 the layer is drawn as fully opaque, without the
    // opacity step.
    const bool blend = q < 32640;
    if (format == 1) {
        // A one-byte pixel is only an alpha, so the colour is the same for the whole layer: the
        // last of the 256 shade entries. When blending, the shift of 23 is 8 bits for the alpha
        // plus 15 for q.
        const uint8_t* k = shade + 4 * 255;
        if (px.code == 1)
            blend ? floorTowards(k, int64_t(px.bytes[0]) * q, 23) : floorTowards(k, px.bytes[0], 8);
        else if (blend)
            floorTowards(k, q, 15);
        else
            std::memcpy(d, k, 4);
    } else if (format == 2) {
        // A two-byte pixel holds a shade index and then an alpha. For blending q is cut to q >> 8,
        // at most 127, so the weight peaks at 255 x 127 = 32385. Opaque pixels round differently
        // by run kind: code 2 to the nearest, code 3 down.
        const uint8_t* s = shade + 4 * px.bytes[0];
        if (px.code == 1)
            blend ? q15(s, px.bytes[1] * (q >> 8)) : floorTowards(s, px.bytes[1], 8);
        else if (!blend)
            std::memcpy(d, s, 4);
        else if (px.code == 2)
            q15(s, q);
        else
            floorTowards(s, q, 15);
    } else {
        // A four-byte pixel brings its own colour and ignores the shade table. At full opacity the
        // alpha is scaled by 128, so alpha 128 gives the weight 16384, exactly one half.
        if (px.code == 1)
            q15(px.bytes, blend ? px.bytes[3] * (q >> 8) : px.bytes[3] * 128);
        else if (blend)
            q15(px.bytes, q);
        else
            std::memcpy(d, px.bytes, 4), d[3] = 255;
    }
    uint32_t out = 0;
    std::memcpy(&out, d, 4);
    return out;
}

TEST(LayerDrawing, PreparedOpacity)
{
    CColor color;
    color.buildLinearShadeTable(255, 255, 255);
    CImageLayer layer;
    const Bytes raw = {255, 255, 255};
    encode(layer, raw, 3, 1, 1, -2, 5);

    CLayerPaintSource source;
    // Opacities below 0.005 count as invisible and give q = 0. At the limit itself, 0.005 x 32768
    // = 163.84 is rounded to 164.
    CLinearBitmap::prepareLayerSource(source, layer, color, true, 0.0049);
    EXPECT_EQ(source.q, 0);
    CLinearBitmap::prepareLayerSource(source, layer, color, true, 0.005);
    EXPECT_EQ(source.q, 164);
    EXPECT_EQ(source.blend, 1);
    EXPECT_EQ(source.width, 3u);
    EXPECT_EQ(source.originX, -2);
    EXPECT_EQ(source.originY, 5);
    // The source points at the layer and the colour's table instead of copying them, so both have
    // to outlive it.
    EXPECT_EQ(source.layer, &layer);
    EXPECT_EQ(source.shadeTable, color.getShadeTable());

    color.setOpacity(0.5);
    CLinearBitmap::prepareLayerSource(source, layer, color, false, 0.0099);
    EXPECT_EQ(source.q, 0) << "0.0099 x 0.5 is below 0.005";
    CLinearBitmap::prepareLayerSource(source, layer, color, true, 0.0099);
    EXPECT_EQ(source.q, 324) << "as is: the colour's opacity is not applied";
    // The colour's 0.5 applies here: 2.0 x 0.5 is exactly 1.0. Cutting 2.0 down to 1.0 before the
    // product would give 16384 instead.
    CLinearBitmap::prepareLayerSource(source, layer, color, false, 2.0);
    EXPECT_EQ(source.q, 32768);
    EXPECT_EQ(source.blend, 0);

    // A raw layer is not drawable as it is; its scaled copy is.
    CImageLayer rawLayer;
    rawLayer.setInfo(0, 3, 1, 0, 0, 0, 0, 0, 1, 0, raw.data(), 8, 1.0, 0.0);
    rawLayer.data.assign(raw.data(), 3);
    CLinearBitmap::prepareLayerSource(source, rawLayer, color, true, 1.0);
    EXPECT_EQ(source.q, 0);
    CLinearBitmap::prepareLayerSource(source, *rawLayer.getScaled(1.0), color, true, 1.0);
    EXPECT_EQ(source.q, 32768);
}

TEST(LayerDrawing, TranslucentMaskAtTheHighestAlphaAndBlendedOpacity)
{
    // The step is 255 x 253 x 32639 / 2^23 = 251.02. Upwards from 0 it is floored to 251;
    // downwards from 255 it is floored to -252, which leaves 3.
    for (const auto& [shade255, before, after] : {std::tuple{255, 0, 251}, std::tuple{0, 255, 3}}) {
        CColor color;
        color.buildLinearShadeTable(shade255, shade255, shade255);
        CImageLayer layer;
        encode(layer, Bytes{253}, 1, 1, 1);
        CLayerPaintSource source;
        // Makes q exactly 32639, the highest value that is still blended.
        CLinearBitmap::prepareLayerSource(source, layer, color, true, 32639.0 / 32768);
        ASSERT_EQ(source.q, 32639);
        CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(1, 1, false), nullptr);
        std::memset(bitmap.getPixels(), before, 4);
        bitmap.drawLayer(source, 0, 0, bitmap.getBounds());
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(bitmap.getPixels()[c], after) << "shade 255 = " << shade255;
        EXPECT_EQ(bitmap.getPixels()[3], before) << "byte 3 is left alone";
    }
}

TEST(LayerDrawing, ClipsStartingInsideRuns)
{
    CColor color;
    color.buildLinearShadeTable(200, 100, 0);
    // Row 0: a uniform colour run of 5; row 1: a translucent run of 5 then 2 opaque.
    CImageLayer layer;
    // A header byte is the run length times 8 plus the code: 0x2B is 5 pixels of code 3 sharing
    // one colour, 0x10 is 2 transparent pixels, 0x29 is 5 of code 1 with four bytes each, and 0x12
    // is 2 of code 2.
    setRows(layer, 7, 4,
            {Bytes{0x2B, 10, 20, 30, 255, 0x10},
             Bytes{0x29, 1, 2, 3, 100, 4, 5, 6, 110, 7, 8, 9, 120, 11, 12, 13, 130, 14, 15, 16, 140, 0x12, 50, 51, 52,
                   255, 60, 61, 62, 255}});
    CLayerPaintSource source;
    CLinearBitmap::prepareLayerSource(source, layer, color, true, 1.0);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(10, 2, true), nullptr);
    bitmap.drawLayer(source, 1, 0, CRect{4, 0, 6, 2}); // layer columns 3 onwards

    EXPECT_EQ(bitmap.getPixel(3, 0), 0u) << "left of the clip";
    // The run's bytes 10, 20, 30, 255 read as one little-endian number.
    EXPECT_EQ(bitmap.getPixel(4, 0), 0xFF1E140Au);
    EXPECT_EQ(bitmap.getPixel(5, 0), 0xFF1E140Au);
    EXPECT_EQ(bitmap.getPixel(6, 0), 0u) << "the transparent rest";
    // Translucent pixels 3 and 4 of the run: the payload moved by 3 pixels of 4 bytes.
    const test::CRunPixel p3{1, {11, 12, 13, 130}};
    const test::CRunPixel p4{1, {14, 15, 16, 140}};
    EXPECT_EQ(bitmap.getPixel(4, 1), referencePixel(0, p3, 4, 32768, color));
    EXPECT_EQ(bitmap.getPixel(5, 1), referencePixel(0, p4, 4, 32768, color));
    EXPECT_EQ(bitmap.getPixel(6, 1), 0xFF343332u);
    EXPECT_EQ(bitmap.getPixel(7, 1), 0xFF3E3D3Cu);
    // Bitmap column 8 is layer column 7, one past the layer's width, though still inside the clip.
    EXPECT_EQ(bitmap.getPixel(8, 1), 0u);
}

TEST(LayerDrawing, TwoByteHeadersDrawLikeShortRuns)
{
    CColor color;
    color.buildLinearShadeTable(255, 128, 64);
    Bytes alphas(40);
    for (int32_t i = 0; i < 40; ++i)
        alphas[size_t(i)] = uint8_t(10 + 6 * i);
    CImageLayer longRun;
    // Bit 2 marks a two-byte header, with the length from bit 3 upwards. Here it is 320 + 5 =
    // 0x145, stored low byte first as 0x45, 0x01.
    const uint32_t header = 40 << 3 | 4 | 1;
    Bytes row = {uint8_t(header), uint8_t(header >> 8)};
    row.insert(row.end(), alphas.begin(), alphas.end());
    setRows(longRun, 40, 1, {row, Bytes{}});
    CImageLayer shortRuns;
    // A one-byte header has five bits for the length, at most 31, so the 40 pixels are split into
    // 31 and 9.
    Bytes split = {uint8_t(31 << 3 | 1)};
    split.insert(split.end(), alphas.begin(), alphas.begin() + 31);
    split.push_back(uint8_t(9 << 3 | 1));
    split.insert(split.end(), alphas.begin() + 31, alphas.end());
    setRows(shortRuns, 40, 1, {split, Bytes{}});

    for (double opacity : {1.0, 0.6}) {
        CLinearBitmap a;
        CLinearBitmap b;
        ASSERT_EQ(a.resize(40, 2, false), nullptr);
        // Both bitmaps start with the same known background, so pixels that drawing should not
        // touch can be recognised afterwards.
        std::memset(a.getPixels(), 0x55, 40 * 2 * 4);
        ASSERT_EQ(b.resize(40, 2, false), nullptr);
        std::memset(b.getPixels(), 0x55, 40 * 2 * 4);
        CLayerPaintSource source;
        CLinearBitmap::prepareLayerSource(source, longRun, color, true, opacity);
        // The clip covers columns 3 to 32: it starts inside the first run and, in the split layer,
        // ends inside the second, which begins at column 31.
        a.drawLayer(source, 0, 0, CRect{3, 0, 30, 2});
        CLinearBitmap::prepareLayerSource(source, shortRuns, color, true, opacity);
        b.drawLayer(source, 0, 0, CRect{3, 0, 30, 2});
        EXPECT_EQ(std::memcmp(a.getPixels(), b.getPixels(), 40 * 2 * 4), 0);
        EXPECT_NE(a.getPixel(10, 0), 0x55555555u);
        EXPECT_EQ(a.getPixel(10, 1), 0x55555555u) << "a row offset of 0 leaves the row alone";
        EXPECT_EQ(a.getPixel(2, 0), 0x55555555u);
        EXPECT_EQ(a.getPixel(33, 0), 0x55555555u);
    }
}

TEST(LayerDrawing, LayersOutsideTheClipDrawNothing)
{
    CColor color;
    color.buildLinearShadeTable(255, 255, 255);
    CImageLayer layer;
    encode(layer, Bytes(16, 255), 4, 4, 1);
    CLayerPaintSource source;
    CLinearBitmap::prepareLayerSource(source, layer, color, true, 1.0);
    // The 4 x 4 layer ends exactly at the clip's edge or begins just past it, so an error of one
    // pixel would show. The extreme values check that adding a size or origin to the position does
    // not wrap round into view.
    const int32_t positions[][2] = {{-4, 5}, {12, 5}, {5, -4}, {5, 12}, {INT32_MIN, 0}, {0, INT32_MAX}};
    for (const auto& at : positions) {
        CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(12, 12, true), nullptr);
        bitmap.drawLayer(source, at[0], at[1], CRect{0, 0, 12, 12});
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x)
                ASSERT_EQ(bitmap.getPixel(x, y), 0u) << at[0] << ", " << at[1];
    }
}

TEST(LayerDrawing, RandomLayersMatchThePerPixelRules)
{
    // A fixed seed makes a failing trial repeatable. Every draw shifts the sequence, so adding or
    // moving one changes all later trials.
    std::mt19937 random(1102);
    const int32_t formats[] = {1, 2, 4};
    for (int32_t trial = 0; trial < 600; ++trial) {
        const int32_t format = formats[trial % 3];
        const int32_t w = 1 + int32_t(random() % 70);
        const int32_t h = 1 + int32_t(random() % 6);
        CImageLayer layer;
        encode(layer, test::randomRaster(random, w, h, format), w, h, format, int32_t(random() % 9) - 4,
               int32_t(random() % 5) - 2);
        // The reference works from the encoded runs, not from the raster, because the rounding
        // depends on the run code.
        const std::vector<test::CRunPixel> pixels = test::decodeRunPixels(layer);

        CColor color;
        color.buildShadeTable(int32_t(random() % 256), int32_t(random() % 256), int32_t(random() % 256), 0.5, 1.0, 0.0);
        // 0.9961 gives q = 32640, the lowest value drawn as opaque, and 32639.0 / 32768 gives the
        // highest one that is blended.
        const double opacities[] = {1.0, 0.9961, 0.5, 32639.0 / 32768, 0.01, 0.3};
        CLayerPaintSource source;
        CLinearBitmap::prepareLayerSource(source, layer, color, true, opacities[random() % 6]);

        CLinearBitmap bitmap;
        ASSERT_EQ(bitmap.resize(80, 10, false), nullptr);
        for (int32_t i = 0; i < 80 * 10 * 4; ++i)
            bitmap.getPixels()[i] = uint8_t(random());
        // Drawing changes the bitmap in place, so the reference needs the earlier pixels from a
        // copy.
        CLinearBitmap before;
        before.copyFrom(bitmap);
        const int32_t x = int32_t(random() % 20) - 5;
        const int32_t y = int32_t(random() % 8) - 2;
        // The clip may be empty or reach past the bitmap: 29 + 59 = 88 is beyond its 80 columns.
        // The layer, too, may start left of or above it.
        const CRect clip{int32_t(random() % 30), int32_t(random() % 4), int32_t(random() % 60), int32_t(random() % 10)};
        bitmap.drawLayer(source, x, y, clip);

        for (int32_t by = 0; by < 10; ++by) {
            for (int32_t bx = 0; bx < 80; ++bx) {
                // The layer's origin shifts it on top of the draw position: with x = 3 and originX
                // = -2, bitmap column 1 is layer column 0.
                const int32_t lx = bx - x - layer.originX;
                const int32_t ly = by - y - layer.originY;
                const bool visible = bx >= clip.x && bx < clip.x + clip.width && by >= clip.y
                    && by < clip.y + clip.height && lx >= 0 && lx < w && ly >= 0 && ly < h;
                const uint32_t was = before.getPixel(bx, by);
                const uint32_t want = visible ? referencePixel(was, pixels[size_t(ly * w + lx)], format, source.q, color) : was;
                ASSERT_EQ(bitmap.getPixel(bx, by), want)
                    << "trial " << trial << " format " << format << " q " << source.q << " at " << bx << ", " << by;
            }
        }
    }
}

TEST(LayerDrawing, MutatedLayerRecordsAreRefusedOrDrawnSafely)
{
    // Two sound records, one raw and one in run-length rows, damaged 3,000 times: a damaged
    // record either fails to read or reads into a layer that scales and draws inside its bounds
    // (the address sanitizer build reports any stray access).
    std::mt19937 random(3000);
    std::string records[2];
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t format = k == 0 ? 2 : 4;
        const Bytes raw = test::randomRaster(random, 13, 7, format);
        CImageLayer layer;
        layer.setInfo(1, 13, 7, -2, 3, 0, 0, 0, format, -1, raw.data(), format * 8, 2.0, 0.0);
        // Stores the pixels as they are, without encoding, so the first record takes the reader's
        // raw path.
        if (k == 0)
            layer.data.assign(raw.data(), int32_t(raw.size()));
        else
            layer.setPixels(raw.data(), format * 8);
        CWriteSeqBuffer out;
        ASSERT_EQ(layer.write(&out), nullptr);
        records[k].resize(size_t(out.getSize()));
        out.copyToBuffer(records[k].data());
    }
    CColor color;
    color.buildShadeTable(90, 160, 220, 0.5, 1.0, 0.0);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(24, 16, true), nullptr);
    int32_t read = 0;
    for (int32_t trial = 0; trial < 3000; ++trial) {
        // A fresh copy each time, so damage does not pile up from one trial to the next.
        std::string bytes = records[trial % 2];
        test::mutateBytes(bytes, random, 4);
        CImageLayer layer;
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        // The caller owns a returned error and has to release it; a refused record is a valid
        // outcome here.
        if (CError* error = layer.read(&in)) {
            releaseError(error);
            continue;
        }
        ++read;
        for (double scale : {1.0, 2.0, 1.5}) {
            CLayerPaintSource source;
            // Drawn through getScaled even at 1.0, because a raw layer is drawable only as its
            // scaled copy. Opacity goes by trial % 3 and the record by trial % 2, so both records
            // meet both the opaque and the blended paths.
            CLinearBitmap::prepareLayerSource(source, *layer.getScaled(scale), color, true, trial % 3 == 0 ? 1.0 : 0.7);
            bitmap.drawLayer(source, int32_t(random() % 20) - 4, int32_t(random() % 12) - 3, CRect{0, 0, 24, 16});
        }
    }
    // Without this the test would also pass if the reader refused every record and nothing was
    // ever drawn.
    EXPECT_GT(read, 100) << "some damage leaves a readable layer";
}

} // namespace
} // namespace zel
