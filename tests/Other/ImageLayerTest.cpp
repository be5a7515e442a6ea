/*
 * Tests a glyph or frame layer from its stored record to its run-length pixels. LayerRecord builds
 * the record bytes independently of the layer's own writer, so reading and writing are checked
 * against a separate layout. The encode helper takes the other way in, setting the geometry first
 * and then compressing a raw raster. Pixels may be owned by the layer or borrowed from the
 * reader's memory; pixelBytes hides the difference, while several tests check which of the two
 * happened. Damaged and shortened records must be refused without changing the layer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImageLayer.h"
#include "support/CObjectTestKit.h"
#include "support/CRunLengthTestKit.h"
#include "support/CScratchFolder.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// 1, 2, ..., n (filled by a loop: an initializer list here trips a false warning of g++ 12).
Bytes countingBytes(int32_t n)
{
    Bytes out(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i)
        out[size_t(i)] = uint8_t(i + 1);
    return out;
}

// The fields of a stored layer record, written byte by byte as the format lays them out.
struct LayerRecord {
    // The defaults form a sound raw record: 2 x 1 pixels of 2 bytes need the 4 pixel bytes given
    // below. A test that changes width, height, format or pixels alone breaks that match.
    int16_t colorSlot = 2;
    double scale = 2.0;
    int16_t width = 2, height = 1, originX = -3, originY = 4, extraWidth = 5, extraHeight = 6;
    int16_t alignFlags = 10, fillShade = 77;
    double advance = 9.75;
    int16_t format = 2;
    uint8_t isEncoded = 0;
    Bytes pixels = countingBytes(4);

    Bytes bytes() const
    {
        Bytes out;
        // Fields are appended one at a time because writing the struct whole would include its
        // padding. The values are copied in the machine's own byte order. The part before the
        // pixels is 41 bytes: 2 + 8 + 16 + 8 + 2 + 1 + 4.
        auto put = [&out](const void* p, size_t n) {
            out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        put(&colorSlot, 2);
        put(&scale, 8);
        for (int16_t v : {width, height, originX, originY, extraWidth, extraHeight, alignFlags, fillShade})
            put(&v, 2);
        put(&advance, 8);
        put(&format, 2);
        put(&isEncoded, 1);
        const uint32_t n = uint32_t(pixels.size());
        put(&n, 4);
        put(pixels.data(), pixels.size());
        return out;
    }
};

Bytes pixelBytes(const CImageLayerData& layer)
{
    // The pointer may lead into the layer's own block or into borrowed memory, so the bytes are
    // copied out at once.
    const uint8_t* p = layer.getPixelBytes();
    return Bytes(p, p + layer.getPixelByteCount());
}

Bytes written(const CImageLayer& layer)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(layer.write(&out), nullptr);
    Bytes bytes(size_t(out.getSize()));
    out.copyToBuffer(bytes.data());
    return bytes;
}

// An encoded layer of one raw raster.
void encode(CImageLayer& layer, const Bytes& raw, int32_t w, int32_t h, int32_t format)
{
    // setInfo has to come first, since the encoder needs the width, height and format it stores.
    // The number after the raster is bits per pixel, 8 for each byte of the format. This call
    // leaves the layer raw; setPixels is what makes it encoded.
    layer.setInfo(0, w, h, 0, 0, 0, 0, 0, format, 0, raw.data(), format * 8, 1.0, 0.0);
    layer.setPixels(raw.data(), format * 8);
}

TEST(ImageLayer, RecordFieldsAreSignExtendedAndBorrowedFromMemory)
{
    LayerRecord record;
    // In 16 bits -1 is 0xFFFF, which would come back as 65535 if the field were widened without
    // its sign.
    record.colorSlot = -1;
    record.originX = -1;
    record.fillShade = -1;
    const Bytes bytes = record.bytes();

    CImageLayer layer;
    CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(layer.read(&in), nullptr);
    EXPECT_EQ(layer.colorSlot, -1);
    EXPECT_EQ(layer.originX, -1);
    EXPECT_EQ(layer.fillShade, -1);
    EXPECT_EQ(layer.scale, 2.0);
    // The inverse is not in the record; it is worked out from the scale on reading.
    EXPECT_EQ(layer.invScale, 0.5);
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(layer.originY, 4);
    EXPECT_EQ(layer.extraWidth, 5);
    EXPECT_EQ(layer.extraHeight, 6);
    EXPECT_EQ(layer.alignFlags, 10);
    EXPECT_EQ(layer.advance, 9.75);
    EXPECT_EQ(layer.format, 2);
    // The layer owns nothing here and points into the test's vector, which must therefore stay
    // alive and unmoved while the layer is used.
    EXPECT_TRUE(layer.data.isEmpty());
    EXPECT_EQ(layer.externalData, bytes.data() + bytes.size() - 4) << "4 bytes after the count";
    EXPECT_EQ(pixelBytes(layer), record.pixels);
    EXPECT_EQ(written(layer), bytes) << "a borrowed layer writes what it read";
}

TEST(ImageLayer, FileAndMemoryStreamsGiveTheSamePixels)
{
    const Bytes bytes = LayerRecord().bytes();
    test::CScratchFolder folder;
    test::writeFileBytes(folder.file("layer.bin"), std::string(bytes.begin(), bytes.end()));

    CFileReader file;
    ASSERT_EQ(file.open(CString(folder.file("layer.bin").c_str()), false), nullptr);
    CImageLayer owned;
    ASSERT_EQ(owned.read(&file), nullptr);
    // A file stream has no lasting memory to lend, so the pixels end up in the layer's own block.
    EXPECT_EQ(owned.externalData, nullptr);
    EXPECT_EQ(owned.data.getSize(), 4);

    CMemoryReaderStatic memory(bytes.data(), int32_t(bytes.size()));
    CImageLayer borrowed;
    ASSERT_EQ(borrowed.read(&memory), nullptr);
    EXPECT_NE(borrowed.externalData, nullptr);

    EXPECT_EQ(pixelBytes(owned), pixelBytes(borrowed));
    EXPECT_EQ(written(owned), written(borrowed));
}

TEST(ImageLayer, EmptyBlockReadsAndResetRestoresDefaults)
{
    LayerRecord record;
    // The record still says 2 x 1 pixels, so an empty block is accepted as a layer without pixels,
    // while a raw block of 3 bytes is refused further down.
    record.pixels.clear();
    const Bytes bytes = record.bytes();
    CImageLayer layer;
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(layer.read(&in), nullptr);
    EXPECT_EQ(layer.getPixelByteCount(), 0);

    layer.reset();
    EXPECT_EQ(layer.fillShade, 128);
    EXPECT_EQ(layer.format, 1);
    EXPECT_EQ(layer.scale, 1.0);
    EXPECT_EQ(layer.width, 0);
}

TEST(ImageLayer, StreamEndingInsideAdvanceLeavesTheLayerAsItWas)
{
    CImageLayer layer;
    const Bytes good = LayerRecord().bytes();
    CMemoryReader first(good.data(), int32_t(good.size()));
    ASSERT_EQ(layer.read(&first), nullptr);

    LayerRecord other;
    // These fields differ from the first record and all but the two after the cut would already
    // have been consumed when the stream ends.
    other.format = 4;
    other.isEncoded = 1;
    other.width = 7;
    const Bytes bytes = other.bytes();
    // 2 bytes of colour slot, 24 of scale and the eight short fields, then 4 of the 8 bytes of
    // advance. The new width has been passed by then, so the old one survives only if nothing is
    // stored before the whole record is in.
    CMemoryReader cut(bytes.data(), 2 + 24 + 4); // ends 4 bytes into advance
    CError* error = layer.read(&cut);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(test::utf8(joinErrors(error)).find("Sources/Other/CImageLayer"), std::string::npos);
    releaseError(error);
    EXPECT_EQ(layer.format, 2);
    EXPECT_EQ(layer.isEncoded, 0);
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(pixelBytes(layer), (Bytes{1, 2, 3, 4}));
}

TEST(ImageLayer, UnsoundRecordsAreRefusedAsFormatErrors)
{
    struct Case {
        const char* what;
        void (*damage)(LayerRecord&);
    };
    // The encoded cases describe a 2 x 1 layer of format 2. A block starts with a 2-byte row count
    // and a 4-byte offset per row, so with one row the runs begin at 6. Low bits of a run header
    // hold its kind and the bits above them its length: 0x08 is 1 pixel, too few, and 0x18 is 3,
    // too many. 0x11 asks for 2 pixels of 2 bytes but finds only 2 bytes, and 0x14 announces a
    // second header byte that is not there.
    const Case cases[] = {
        {"format 3", [](LayerRecord& r) { r.format = 3; }},
        {"format 0", [](LayerRecord& r) { r.format = 0; }},
        {"zero scale", [](LayerRecord& r) { r.scale = 0.0; }},
        {"negative scale", [](LayerRecord& r) { r.scale = -2.0; }},
        {"infinite scale", [](LayerRecord& r) { r.scale = INFINITY; }},
        {"NaN scale", [](LayerRecord& r) { r.scale = NAN; }},
        {"negative width", [](LayerRecord& r) { r.width = -2; }},
        {"negative height", [](LayerRecord& r) { r.height = -1; }},
        {"raw block short", [](LayerRecord& r) { r.pixels.pop_back(); }},
        {"raw block long", [](LayerRecord& r) { r.pixels.push_back(0); }},
        {"row table short", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 0, 0}; }},
        {"row offset past end", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 9, 0, 0, 0}; }},
        {"row offset inside table", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 2, 0, 0, 0, 0x10}; }},
        {"runs short of width", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 6, 0, 0, 0, 0x08}; }},
        {"runs past width", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 6, 0, 0, 0, 0x18}; }},
        {"payload past end", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 6, 0, 0, 0, 0x11, 7, 255}; }},
        {"two-byte header cut", [](LayerRecord& r) { r.isEncoded = 1, r.pixels = {1, 0, 6, 0, 0, 0, 0x14}; }},
    };
    for (const Case& c : cases) {
        LayerRecord record;
        c.damage(record);
        const Bytes bytes = record.bytes();
        CImageLayer layer;
        // The reader lends its memory, so a refused layer could be left pointing into it; the null
        // check below rules that out.
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        CError* error = layer.read(&in);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_NE(test::utf8(joinErrors(error)).find("Unsupported file or file read error."), std::string::npos);
        releaseError(error);
        EXPECT_EQ(layer.width, 0) << c.what << ": nothing of a refused record is kept";
        EXPECT_EQ(layer.externalData, nullptr) << c.what;
    }

    // The same shapes made sound read without error: a translucent pair of shade pixels.
    LayerRecord sound;
    sound.isEncoded = 1;
    // 0x11 is 2 pixels of kind 1, each stored as shade and alpha: 7 at 200 and 9 at 100. They fill
    // the width of 2 exactly.
    sound.pixels = {1, 0, 6, 0, 0, 0, 0x11, 7, 200, 9, 100};
    const Bytes bytes = sound.bytes();
    CImageLayer layer;
    CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(layer.read(&in), nullptr);
}

TEST(ImageLayer, FillShadeFromTheRaster)
{
    CImageLayer layer;
    Bytes raster(8 * 8 * 4, 0);
    int sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            raster[size_t(y * 8 + x) * 4] = uint8_t(x * 10 + y * 3);
            // The outermost ring is left out, leaving 6 x 6 = 36 pixels. Their sum is 1638, the
            // mean 45.5, and lround takes it up to 46, so the case also fixes how a half is
            // rounded.
            if (x >= 1 && x <= 6 && y >= 1 && y <= 6)
                sum += x * 10 + y * 3;
        }
    const int mean = int(std::lround(sum / 36.0));
    // A shade of -1 asks setInfo to work one out from the raster and return it; another value,
    // such as the 200 below, is kept as given.
    EXPECT_EQ(layer.setInfo(0, 8, 8, 0, 0, 0, 0, 0, 4, -1, raster.data(), 32, 2.0, 0.0), mean);
    // A raster one pixel wide has nothing inside its border, and the answer is 255. The single
    // pixel below gives its own shade instead.
    EXPECT_EQ(layer.setInfo(0, 1, 5, 0, 0, 0, 0, 0, 4, -1, raster.data(), 32, 2.0, 0.0), 255);
    const uint8_t shade[] = {42, 255};
    EXPECT_EQ(layer.setInfo(0, 1, 1, 0, 0, 0, 0, 0, 2, -1, shade, 16, 2.0, 0.0), 42);
    EXPECT_EQ(layer.setInfo(0, 8, 8, 0, 0, 0, 0, 0, 4, 200, raster.data(), 32, 2.0, 0.0), 200);
    EXPECT_EQ(layer.invScale, 0.5);
    EXPECT_EQ(layer.isEncoded, 0);
}

TEST(ImageLayer, NominalSizesOfFrameCornerAndGlyph)
{
    CImageLayer corner;
    // Sizes are held in raster pixels and brought to nominal units by invScale: (8 + 12) x 0.5 =
    // 10. The raster may be null here because the fill shade is given and need not be computed.
    corner.setInfo(0, 8, 8, 12, 12, 12, 12, 10, 2, 0, nullptr, 16, 2.0, 0.0);
    EXPECT_EQ((corner.width + corner.extraWidth) * corner.invScale * 1.0, 10.0);
    CImageLayer glyph;
    glyph.setInfo(0, 10, 29, 0, -26, 0, 0, 0, 1, 0, nullptr, 8, 2.0, 9.75);
    EXPECT_EQ(glyph.originY * glyph.invScale, -13.0);
    EXPECT_EQ(glyph.advance * glyph.invScale * 1.0, 4.875);
}

// ---- run-length rows

TEST(RunLength, ThreePixelExampleIsExact)
{
    // Alpha 255 and 254 both count as opaque, so the first two pixels share one run: 0x13 is
    // length 2, kind 3, followed by a single colour stored as 30, 20, 10, 255, with red and blue
    // exchanged. 0x08 is the one transparent pixel, and its colour is dropped.
    const Bytes raw = {10, 20, 30, 255, 10, 20, 30, 254, 1, 2, 3, 0};
    CImageLayer layer;
    encode(layer, raw, 3, 1, 4);
    EXPECT_EQ(layer.isEncoded, 1);
    EXPECT_EQ(pixelBytes(layer), (Bytes{0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x13, 0x1E, 0x14, 0x0A, 0xFF, 0x08}));
}

TEST(RunLength, RowShapes)
{
    struct Case {
        const char* what;
        int32_t w, h, format;
        Bytes raw;
        Bytes want;
    };
    auto rowOf = [](int32_t n, Bytes pixel) {
        Bytes out;
        for (int32_t i = 0; i < n; ++i)
            out.insert(out.end(), pixel.begin(), pixel.end());
        return out;
    };
    // A header is length x 8 plus kind: 0 transparent, 1 with alpha per pixel, 2 opaque with
    // separate values, 3 opaque with one shared value. Adding 4 makes it a two-byte header, low
    // byte first: 40 x 8 + 4 + 3 = 327, or 0x47, 0x01. Format 1 stores no value for opaque pixels.
    // Alpha up to 3 counts as transparent and from 254 as opaque. A row with nothing to draw gets
    // offset 0 and no runs, which is why the second row below starts at 10, straight after a table
    // of 2 + 2 x 4 bytes.
    const Case cases[] = {
        {"40 opaque mask pixels", 40, 1, 1, rowOf(40, {255}), {1, 0, 6, 0, 0, 0, 0x47, 0x01}},
        {"40 transparent pixels", 40, 1, 1, rowOf(40, {2}), {1, 0, 0, 0, 0, 0}},
        {"width 0, height 3", 0, 3, 2, {}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"alpha 3, 4, 253, 254", 4, 1, 1, {3, 4, 253, 254},
         {1, 0, 6, 0, 0, 0, 0x08, 0x11, 4, 253, 0x0B}},
        {"shade pixels", 3, 1, 2, {7, 100, 8, 255, 9, 255},
         {1, 0, 6, 0, 0, 0, 0x09, 7, 100, 0x12, 8, 9}},
        {"uniform shade run", 3, 1, 2, {5, 255, 5, 254, 5, 255}, {1, 0, 6, 0, 0, 0, 0x1B, 5}},
        {"second row only", 1, 2, 1, {0, 255}, {2, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0x0B}},
    };
    for (const Case& c : cases) {
        CImageLayer layer;
        encode(layer, c.raw, c.w, c.h, c.format);
        EXPECT_EQ(pixelBytes(layer), c.want) << c.what;
    }
}

TEST(RunLength, LongRowsSplitAt8191)
{
    Bytes raw(8192 * 2);
    for (int32_t i = 0; i < 8192; ++i) {
        // Neighbouring shades differ, so no pixels can share a value and the row needs kind 2
        // runs.
        raw[size_t(2 * i)] = uint8_t(i);
        raw[size_t(2 * i + 1)] = 255;
    }
    CImageLayer layer;
    encode(layer, raw, 8192, 1, 2);
    const Bytes bytes = pixelBytes(layer);
    // The length has 13 bits, so one run holds at most 8191 pixels. The sum is the 6-byte table, a
    // two-byte header, 8191 shades, then a one-byte header and the shade of the last pixel.
    ASSERT_EQ(bytes.size(), 6u + 2 + 8191 + 2);
    EXPECT_EQ(bytes[6], 0xFE);
    EXPECT_EQ(bytes[7], 0xFF);
    EXPECT_EQ(bytes[8 + 8190], uint8_t(8190));
    EXPECT_EQ(bytes[8 + 8191], 0x0B) << "a run of 1, code 3";
    EXPECT_EQ(bytes[8 + 8192], uint8_t(8191));

    // A wholly transparent row wider than one run is kept as transparent runs.
    Bytes clear(9000, 0);
    // 9000 splits into 8191 and 809: 8191 x 8 + 4 is 0xFFFC and 809 x 8 + 4 is 0x194C. The shorter
    // transparent row above needed no runs at all.
    CImageLayer wide;
    encode(wide, clear, 9000, 1, 1);
    EXPECT_EQ(pixelBytes(wide), (Bytes{1, 0, 6, 0, 0, 0, 0xFC, 0xFF, 0x4C, 0x19}));
}

TEST(RunLength, DecodingGivesTheNormalisedRaster)
{
    static const int32_t formats[] = {1, 2, 4};
    // A fixed seed makes a failing trial repeatable, and the trial number in the message leads
    // back to it.
    std::mt19937 random(39);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t format = formats[trial % 3];
        const int32_t w = 1 + int32_t(random() % 90);
        const int32_t h = 1 + int32_t(random() % 12);
        const Bytes raw = test::randomRaster(random, w, h, format);
        CImageLayer layer;
        encode(layer, raw, w, h, format);
        // The raw bytes cannot be expected back, because the encoder drops the colour of
        // transparent pixels and treats alpha 254 as 255. The raster is therefore brought to the
        // same form before the comparison.
        ASSERT_EQ(test::decodeRuns(layer), test::normaliseRaster(raw, format))
            << "trial " << trial << ", " << w << " x " << h << " format " << format;
        // What the encoder writes is what the reader accepts.
        EXPECT_TRUE(CImageLayerData::checkEncodedRows(layer.getPixelBytes(), layer.getPixelByteCount(), w, h, format));
    }
}

TEST(RunLength, EncodedLayerRoundTripsThroughItsRecord)
{
    std::mt19937 random(7);
    const Bytes raw = test::randomRaster(random, 33, 9, 4);
    CImageLayer layer;
    encode(layer, raw, 33, 9, 4);
    layer.colorSlot = 3;
    const Bytes bytes = written(layer);
    CImageLayer back;
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(back.read(&in), nullptr);
    EXPECT_EQ(back.isEncoded, 1);
    EXPECT_EQ(back.colorSlot, 3);
    // Comparing the encoded bytes, not decoded pixels, shows that the record carries the runs
    // unchanged.
    EXPECT_EQ(pixelBytes(back), pixelBytes(layer));
}

} // namespace
} // namespace zel
