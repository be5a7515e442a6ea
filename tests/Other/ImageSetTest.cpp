#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/CByteArray.h"
#include "Core/CByteOrder.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReaderStatic.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "support/CRecordingConsole.h"
#include "support/CRunLengthTestKit.h"
#include "support/ErrorLines.h"
#include "support/SeededMutation.h"

namespace zel {
namespace {

const char* const kFormatError = "Unsupported file or file read error.";

// Little-endian fields of a hand-made body.
struct Body {
    std::string bytes;
    Body& u16(uint32_t v)
    {
        bytes += char(v & 255);
        bytes += char(v >> 8 & 255);
        return *this;
    }
    Body& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Body& name(const std::string& text)
    {
        u32(uint32_t(text.size()));
        bytes += text;
        return *this;
    }
    Body& range(const std::string& text, uint32_t first, uint32_t last) { return name(text).u32(first).u32(last); }
};

std::string written(CWriteSeqBuffer& buffer)
{
    std::string bytes(size_t(buffer.getSize()), '\0');
    buffer.copyToBuffer(bytes.data());
    return bytes;
}

// The stream of an image set: version, then the body in a Quov container.
std::string setStream(const std::string& body, uint32_t version = 1)
{
    CWriteSeqBuffer out;
    uint8_t v[4];
    storeU32(v, version);
    EXPECT_EQ(out.write(v, 4), nullptr);
    CByteArray data;
    data.setSize(int32_t(body.size()));
    if (!body.empty())
        std::memcpy(data.getData(), body.data(), body.size());
    EXPECT_EQ(out.writeCompressedDataQuov(data, 0), nullptr);
    return written(out);
}

std::string writeSet(CImageSet& set)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(set.write(&out), nullptr);
    return written(out);
}

CError* readSet(CDataSet& set, const std::string& bytes)
{
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    return set.read(&in);
}

// The body inside a written set.
std::string bodyOf(const std::string& stream)
{
    CMemoryReader in(stream.data() + 4, int32_t(stream.size() - 4));
    CByteArray body;
    EXPECT_EQ(in.readCompressedDataQuov(body, 0, 1 << 20), nullptr);
    return std::string(reinterpret_cast<const char*>(body.getData()), size_t(body.getSize()));
}

std::string layerBytes(const CImageLayer& layer)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(layer.write(&out), nullptr);
    return written(out);
}

// An image of `layers` encoded layers of random pixels.
CImage* randomImage(std::mt19937& random, int32_t layers)
{
    CImage* image = new CImage;
    for (int32_t l = 0; l < layers; ++l) {
        const int32_t format = l % 3 == 0 ? 4 : l % 3 == 1 ? 1 : 2;
        const int32_t w = 1 + int32_t(random() % 9);
        const int32_t h = 1 + int32_t(random() % 7);
        const std::vector<uint8_t> raster = test::randomRaster(random, w, h, format);
        CImageLayer* layer = image->addLayer();
        layer->setInfo(int32_t(random() % 5) - 1, w, h, int32_t(random() % 3), 0, 0, 0, 0, format, 0, raster.data(),
                       format * 8, 2.0, 3.5);
        layer->setPixels(raster.data(), format * 8);
    }
    return image;
}

// A set with ranges and sparse images of a few layers each.
void fillSet(CImageSet& set, uint32_t seed)
{
    std::mt19937 random(seed);
    set.setRange("Active", 21, 28);
    set.setRange("LED", 127, 247);
    set.setRange("", 3, 3);
    for (const int32_t index : {0, 1, 4, 9, 30})
        set.setImage(index, randomImage(random, index % 4));
}

TEST(ImageSet, OtherVersionsLoadEmptyWithSuccess)
{
    CImageSet set;
    fillSet(set, 1);
    EXPECT_EQ(readSet(set, setStream(Body().u32(1).range("A", 1, 1).u32(0).bytes, 2)), nullptr);
    EXPECT_EQ(set.getImageCount(), 0);
    EXPECT_EQ(set.getRanges().getCount(), 0);

    test::CRecordingConsole console;
    ASSERT_EQ(readSet(set, setStream(Body().u32(0).u32(0).bytes)), nullptr);
    EXPECT_EQ(set.findRange("Pushed"), 0);
    EXPECT_EQ(set.findRange(""), 0);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Range not found <Pushed>"}) << "one line, none for \"\"";
}

TEST(ImageSet, SparseIndexesRepeatedNamesAndIndexesKeepTheLast)
{
    const std::string body = Body()
                                 .u32(3)
                                 .range("Pushed", 5, 6)
                                 .range("Active", 1, 2)
                                 .range("Pushed", 0, 9)
                                 .u32(3)
                                 .u32(5).u16(0)
                                 .u32(0).u16(0)
                                 .u32(5).u16(0)
                                 .bytes;
    CImageSet set;
    ASSERT_EQ(readSet(set, setStream(body + "trailing bytes")), nullptr);
    EXPECT_EQ(set.getImageCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(set.getImage(i) != nullptr, i == 0 || i == 5) << i;
    EXPECT_EQ(set.getImage(6), nullptr);
    EXPECT_EQ(set.getImage(-1), nullptr);
    EXPECT_EQ(set.getImage(5)->getLayerCount(), 0);
    EXPECT_EQ(set.findRange("Pushed"), 0);
    EXPECT_EQ(set.findRange("Active"), 1);
    EXPECT_EQ(set.getRanges().getCount(), 2);

    // Written back: one entry per name in name order, N = 2 with indexes 0 and 5.
    EXPECT_EQ(bodyOf(writeSet(set)),
              Body().u32(2).range("Active", 1, 2).range("Pushed", 0, 9).u32(2).u32(0).u16(0).u32(5).u16(0).bytes);
}

TEST(ImageSet, WriteThenReadGivesTheSameSet)
{
    CImageSet set;
    fillSet(set, 7);
    const std::string stream = writeSet(set);
    CImageSet copy;
    ASSERT_EQ(readSet(copy, stream), nullptr);
    ASSERT_EQ(copy.getImageCount(), set.getImageCount());
    for (int32_t i = 0; i < set.getImageCount(); ++i) {
        const CImage* a = set.getImage(i);
        const CImage* b = copy.getImage(i);
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (a == nullptr)
            continue;
        ASSERT_EQ(a->getLayerCount(), b->getLayerCount()) << i;
        for (int32_t l = 0; l < a->getLayerCount(); ++l)
            EXPECT_EQ(layerBytes(*a->getLayer(l)), layerBytes(*b->getLayer(l))) << i << " layer " << l;
    }
    EXPECT_EQ(copy.findRange("LED"), 127);
    EXPECT_EQ(copy.getRanges().find("LED")->value.last, 247u);
    EXPECT_EQ(copy.findRange(""), 3);
    EXPECT_EQ(writeSet(copy), stream);
}

TEST(ImageSet, BodiesThatDoNotHoldTogetherAreFormatErrors)
{
    const std::string layer = layerBytes(*std::unique_ptr<CImage>([] {
                                               std::mt19937 random(3);
                                               return randomImage(random, 1);
                                           }())->getLayer(0));
    struct Case {
        const char* what;
        std::string body;
        int32_t imagesKept;
    };
    const Case cases[] = {
        {"an index above 65535", Body().u32(0).u32(2).u32(1).u16(0).u32(65536).u16(0).bytes, 2},
        {"a negative index", Body().u32(0).u32(1).u32(0xFFFFFFFFu).u16(0).bytes, 0},
        {"more ranges than bytes", Body().u32(0x10000000u).range("A", 1, 1).u32(0).bytes, 0},
        {"more images than bytes", Body().u32(0).u32(0xFFFFFFF0u).u32(0).u16(0).bytes, 0},
        {"layers past the body", Body().u32(0).u32(2).u32(0).u16(0).u32(1).u16(40000).bytes + layer, 1},
    };
    for (const Case& c : cases) {
        CImageSet set;
        const std::vector<std::string> lines = test::takeErrorLines(readSet(set, setStream(c.body)));
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.front(), kFormatError) << c.what;
        EXPECT_EQ(set.getImageCount(), c.imagesKept) << c.what << ": what was read stays";
    }

    // A layer that fails leaves its image out; the images before it stay.
    std::string cut = Body().u32(1).range("A", 4, 4).u32(2).u32(2).u16(0).u32(3).u16(2).bytes + layer + layer;
    cut.resize(cut.size() - 3);
    CImageSet set;
    EXPECT_FALSE(test::takeErrorLines(readSet(set, setStream(cut))).empty());
    EXPECT_EQ(set.getImageCount(), 3);
    EXPECT_NE(set.getImage(2), nullptr);
    EXPECT_EQ(set.findRange("A"), 4);
}

// A raw layer of random pixels at scale 2 with a raster drawn for scale 1 beside it.
CImage* imageWithDrawnScale(std::mt19937& random, int32_t format, double drawnScale = 1.0)
{
    CImage* image = new CImage;
    const std::vector<uint8_t> big = test::randomRaster(random, 6, 4, format);
    CImageLayer* layer = image->addLayer();
    layer->setInfo(1, 6, 4, 2, -2, 0, 0, 0, format, 0, big.data(), format * 8, 2.0, 0.0);
    layer->data.assign(big.data(), int32_t(big.size()));
    const std::vector<uint8_t> small = test::randomRaster(random, 3, 2, format);
    CImageLayerData* drawn = layer->drawnScales.addNew();
    drawn->scale = drawnScale;
    drawn->invScale = 1.0 / drawnScale;
    drawn->width = 3;
    drawn->height = 2;
    drawn->originX = 1;
    drawn->originY = -1;
    drawn->format = format;
    drawn->fillShade = 0;
    drawn->data.assign(small.data(), int32_t(small.size()));
    return image;
}

// Rasters drawn for other scales ride after the images: a reader that stops there sees the
// same set, a set without them is written as before, and a damaged entry is refused.
TEST(ImageSet, RastersDrawnForOtherScalesFollowTheImages)
{
    std::mt19937 random(11);
    CImageSet set;
    fillSet(set, 5);
    const std::string plain = writeSet(set);
    set.setImage(40, imageWithDrawnScale(random, 2));
    set.setImage(41, imageWithDrawnScale(random, 4));
    const std::string stream = writeSet(set);

    CImageSet copy;
    ASSERT_EQ(readSet(copy, stream), nullptr);
    for (const int32_t i : {40, 41}) {
        const CImageLayer& a = *set.getImage(i)->getLayer(0);
        const CImageLayer& b = *copy.getImage(i)->getLayer(0);
        ASSERT_EQ(b.drawnScales.getCount(), 1) << i;
        const CImageLayerData& d = *b.drawnScales[0];
        EXPECT_EQ(d.scale, 1.0);
        EXPECT_EQ(d.width, 3);
        EXPECT_EQ(d.originY, -1);
        ASSERT_EQ(d.getPixelByteCount(), a.drawnScales[0]->getPixelByteCount());
        EXPECT_EQ(std::memcmp(d.getPixelBytes(), a.drawnScales[0]->getPixelBytes(), size_t(d.getPixelByteCount())), 0);
    }
    EXPECT_EQ(writeSet(copy), stream);

    // The body up to the images is the body of the same set without the drawn rasters, plus
    // those two images: a reader that ignores what follows the images loses nothing else.
    const std::string body = bodyOf(stream);
    const size_t tag = body.rfind(std::string("lcsd", 4));
    ASSERT_NE(tag, std::string::npos);
    CImageSet before;
    ASSERT_EQ(readSet(before, setStream(body.substr(0, tag))), nullptr);
    EXPECT_EQ(before.getImageCount(), 42);
    EXPECT_TRUE(before.getImage(40)->getLayer(0)->drawnScales.isEmpty());

    // Without drawn rasters nothing is added; other bytes after the images are ignored.
    CImageSet again;
    ASSERT_EQ(readSet(again, plain), nullptr);
    EXPECT_EQ(writeSet(again), plain);
    ASSERT_EQ(readSet(again, setStream(bodyOf(plain) + "junk!")), nullptr);
    EXPECT_EQ(again.getImageCount(), 31);

    // Damaged entries: a missing image or layer, another format, the main raster's scale, a
    // scale given twice, a count the bytes cannot hold.
    CImageSet one;
    one.setImage(0, imageWithDrawnScale(random, 2));
    const std::string oneBody = bodyOf(writeSet(one));
    const size_t oneTag = oneBody.rfind(std::string("lcsd", 4));
    const std::string head = oneBody.substr(0, oneTag);
    const std::string entry = oneBody.substr(oneTag + 8); // u32 index, u16 layer, layer data
    auto withEntries = [&](uint32_t count, const std::string& entries) {
        return head + Body().u32(CImageSet::drawnScalesTag).u32(count).bytes + entries;
    };
    std::string otherFormat = entry;
    otherFormat[6 + 32] = 4; // the format's low byte
    std::string mainScale = entry;
    const double two = 2.0;
    std::memcpy(&mainScale[6], &two, 8);
    struct Case {
        const char* what;
        std::string body;
        int32_t drawnKept;
    };
    const Case cases[] = {
        {"no such image", withEntries(1, Body().u32(7).bytes + entry.substr(4)), 0},
        {"no such layer", withEntries(1, entry.substr(0, 4) + Body().u16(1).bytes + entry.substr(6)), 0},
        {"another format", withEntries(1, otherFormat), 0},
        {"the main raster's scale", withEntries(1, mainScale), 0},
        {"a scale given twice", withEntries(2, entry + entry), 1},
        {"more entries than bytes", withEntries(1000, entry), 0},
    };
    for (const Case& c : cases) {
        CImageSet damaged;
        const std::vector<std::string> lines = test::takeErrorLines(readSet(damaged, setStream(c.body)));
        EXPECT_FALSE(lines.empty()) << c.what;
        ASSERT_NE(damaged.getImage(0), nullptr) << c.what << ": the images read stay";
        EXPECT_EQ(damaged.getImage(0)->getLayer(0)->drawnScales.getCount(), c.drawnKept) << c.what;
    }
}

TEST(ImageSet, WritingRefusesMoreLayersThanARecordHolds)
{
    CImageSet set;
    CImage* image = new CImage;
    for (int32_t l = 0; l <= CImage::maxLayers; ++l)
        image->addLayer();
    set.setImage(0, image);
    CWriteSeqBuffer out;
    const std::string message = test::takeErrorMessage(set.write(&out));
    EXPECT_EQ(message, "An image of 65536 layers cannot be stored (at most 65535).");
    EXPECT_EQ(out.getSize(), 0) << "refused before the first byte";
    EXPECT_FALSE(set.setImage(65536, new CImage)) << "nor is such an index stored";
    EXPECT_EQ(set.getImageCount(), 1);
}

TEST(ImageSet, DamagedSetsAreRefusedOrRead)
{
    CImageSet good;
    fillSet(good, 11);
    const std::string stream = writeSet(good);
    std::mt19937 random(20261213);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = stream;
        test::mutateBytes(bytes, random, 4);
        CImageSet set;
        // From lasting memory, so layers borrow their pixels from the set's body.
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        if (CError* error = set.read(&in)) {
            releaseError(error);
            ++refused;
        }
        // Whatever was kept must be whole enough to write again.
        CWriteSeqBuffer out;
        releaseError(set.write(&out));
    }
    EXPECT_GT(refused, 100);
}

// Blocks inside the body (a knob's positions): packed until an index of theirs is asked for,
// each read alone with its drawn rasters, and the set written back the same.
TEST(ImageSet, BlocksAreReadWhenAnIndexOfThemIsFirstAskedForAndWrittenBackTheSame)
{
    CImageSet set;
    fillSet(set, 9);
    std::mt19937 random(9);
    for (int32_t index = 40; index < 52; ++index)
        set.setImage(index, index % 2 == 0 ? imageWithDrawnScale(random, 2) : randomImage(random, 2));
    ASSERT_TRUE(set.addImageBlock(40, 45));
    ASSERT_TRUE(set.addImageBlock(46, 51));
    const std::string bytes = writeSet(set);

    CImageSet copy;
    ASSERT_EQ(readSet(copy, bytes), nullptr);
    ASSERT_EQ(copy.getImageBlockCount(), 2);
    EXPECT_EQ(copy.getImageCount(), 52);
    EXPECT_EQ(copy.getRanges().getCount(), set.getRanges().getCount());
    EXPECT_NE(copy.getImage(30), nullptr);
    EXPECT_FALSE(copy.isImageBlockRead(0));
    EXPECT_FALSE(copy.isImageBlockRead(1));
    for (int32_t index = 46; index < 52; ++index) {
        ASSERT_NE(copy.getImage(index), nullptr) << index;
        const CImageLayer& got = *copy.getImage(index)->getLayer(0);
        const CImageLayer& want = *set.getImage(index)->getLayer(0);
        EXPECT_EQ(layerBytes(got), layerBytes(want)) << index;
        EXPECT_EQ(got.drawnScales.getCount(), want.drawnScales.getCount()) << index;
    }
    EXPECT_FALSE(copy.isImageBlockRead(0)) << "only the block asked for";
    EXPECT_TRUE(copy.isImageBlockRead(1));
    EXPECT_EQ(writeSet(copy), bytes);
    EXPECT_TRUE(copy.isImageBlockRead(0));

    // A body whose block table cannot be right is a format error.
    const std::string part = setStream(Body().u32(0).u32(0).bytes);
    const std::string overlapping = setStream(Body().u32(0).u32(1).u32(3).u16(0).u32(CImageSet::imageBlocksTag).u32(1)
                                                  .u32(2).u32(4).u32(uint32_t(part.size())).bytes
                                              + part);
    CImageSet damaged;
    EXPECT_EQ(test::takeErrorLines(readSet(damaged, overlapping)).size() > 0, true) << "a block over a stored image";
}

// Freeing a read set visits only the pages of its slot table that an image went into: every
// image a block read or a caller stored there, pages apart and in a gap between blocks, is
// deleted with it; the blocks never read leave nothing behind.
TEST(ImageSet, ASetFreesEveryImageOfItsBlocksPagesApart)
{
    CImageSet set;
    fillSet(set, 9);
    std::mt19937 random(11);
    const int32_t firsts[] = {40, 700, 3000, 9000};
    for (int32_t first : firsts) {
        for (int32_t index = first; index < first + 4; ++index)
            set.setImage(index, randomImage(random, 2));
        ASSERT_TRUE(set.addImageBlock(first, first + 3));
    }
    const std::string bytes = writeSet(set);

    const uint64_t before = countLivePoolBlocks();
    {
        CImageSet copy;
        ASSERT_EQ(readSet(copy, bytes), nullptr);
        EXPECT_NE(copy.getImage(702), nullptr);
        EXPECT_NE(copy.getImage(9003), nullptr);
        EXPECT_TRUE(copy.setImage(5000, randomImage(random, 2))) << "a gap between blocks";
        EXPECT_NE(copy.getImage(5000), nullptr);
        EXPECT_FALSE(copy.isImageBlockRead(0));
        EXPECT_FALSE(copy.isImageBlockRead(2));
    }
    EXPECT_EQ(countLivePoolBlocks(), before);
}

// A font of glyphs 32 .. 40 in its set and two glyph ranges: 0x100 .. 0x17F holding 0x100, 0x102
// and 0x104, and 0x400 .. 0x4FF holding 0x400 and 0x401. Without ranges, the same glyphs all in
// the set.
void fillRangedFont(CFont& font, uint32_t seed, bool withRanges = true)
{
    std::mt19937 random(seed);
    for (int32_t code = 32; code <= 40; ++code)
        font.setImage(code, randomImage(random, 1));
    for (const int32_t code : {0x100, 0x102, 0x104, 0x400, 0x401})
        font.setImage(code, randomImage(random, 1 + code % 2));
    if (withRanges) {
        EXPECT_TRUE(font.addImageBlock(0x100, 0x17F));
        EXPECT_TRUE(font.addImageBlock(0x400, 0x4FF));
    }
    font.ascent = 14.5;
    font.descent = 3.25;
    font.capitalHeight = 10.5;
}

std::string writeFont(CFont& font)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(font.write(&out), nullptr);
    return written(out);
}

// The stream of that font's set and metrics alone: glyphs 32 .. 40.
std::string latinOnlyFont()
{
    CFont font;
    fillRangedFont(font, 3, false);
    for (const int32_t code : {0x100, 0x102, 0x104, 0x400, 0x401})
        font.setImage(code, nullptr);
    return writeFont(font);
}

TEST(Font, GlyphRangesAreReadWhenAGlyphOfThemIsFirstAskedForAndWrittenBackTheSame)
{
    CFont font;
    fillRangedFont(font, 3);
    const std::string bytes = writeFont(font);
    // A reader that stops after the metrics finds the set's glyphs, and only those.
    EXPECT_EQ(bytes.substr(0, latinOnlyFont().size()), latinOnlyFont());

    CFont copy;
    ASSERT_EQ(readSet(copy, bytes), nullptr);
    ASSERT_EQ(copy.getImageBlockCount(), 2);
    EXPECT_EQ(copy.getImageBlockFirst(1), 0x400);
    EXPECT_EQ(copy.getImageBlockLast(1), 0x4FF);
    EXPECT_EQ(copy.getImageCount(), 0x500) << "the table is as long as the last range from the start";
    EXPECT_EQ(copy.ascent, 14.5);
    EXPECT_FALSE(copy.isImageBlockRead(0));
    EXPECT_FALSE(copy.isImageBlockRead(1));

    // The set's glyphs and codes between ranges read nothing.
    for (const int32_t code : {32, 40, 41, 0x180, 0x3FF})
        EXPECT_EQ(copy.getImage(code) != nullptr, code <= 40) << code;
    EXPECT_FALSE(copy.isImageBlockRead(0));
    EXPECT_FALSE(copy.isImageBlockRead(1));

    // An empty slot of a range reads that range alone; its glyphs are the ones written.
    EXPECT_EQ(copy.getImage(0x101), nullptr);
    EXPECT_TRUE(copy.isImageBlockRead(0));
    EXPECT_FALSE(copy.isImageBlockRead(1));
    for (const int32_t code : {0x100, 0x102, 0x104}) {
        ASSERT_NE(copy.getImage(code), nullptr) << code;
        EXPECT_EQ(layerBytes(*copy.getImage(code)->getLayer(0)), layerBytes(*font.getImage(code)->getLayer(0)));
    }
    EXPECT_EQ(copy.getImage(0x17F), nullptr);

    // Written with a range still packed: the stream holds every glyph again.
    EXPECT_EQ(writeFont(copy), bytes);
    EXPECT_TRUE(copy.isImageBlockRead(1));
    ASSERT_NE(copy.getImage(0x401), nullptr);
    EXPECT_EQ(copy.getImage(0x401)->getLayerCount(), 2);

    // From lasting memory the packed ranges are pointed to, not copied: the same glyphs.
    CFont pointing;
    CMemoryReaderStatic lasting(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(pointing.read(&lasting), nullptr);
    EXPECT_FALSE(pointing.isImageBlockRead(1));
    ASSERT_NE(pointing.getImage(0x400), nullptr);
    EXPECT_EQ(layerBytes(*pointing.getImage(0x400)->getLayer(0)), layerBytes(*font.getImage(0x400)->getLayer(0)));
    EXPECT_EQ(writeFont(pointing), bytes);

    // Read again, a font forgets the ranges of what it held before.
    ASSERT_EQ(readSet(copy, latinOnlyFont()), nullptr);
    EXPECT_EQ(copy.getImageBlockCount(), 0);
    EXPECT_EQ(copy.getImageCount(), 41);
}

// A read font's slots of unread ranges are filled by the reads of their ranges and take new
// glyphs as the table does, inside them and beyond the last range, in a short table and in one as
// long as the product fonts' (up to U+25FF).
TEST(Font, AReadFontTakesGlyphsInAndBeyondTheSlotsOfItsRanges)
{
    for (const int32_t lastCode : {0x4FF, 0x25FF}) {
        SCOPED_TRACE(lastCode);
        std::mt19937 random(7);
        CFont font;
        fillRangedFont(font, 5);
        const int32_t farCode = lastCode - 0x5F;
        if (lastCode > 0x4FF) {
            font.setImage(farCode, randomImage(random, 2));
            ASSERT_TRUE(font.addImageBlock(0x2500, lastCode));
        }
        const std::string bytes = writeFont(font);
        CFont copy;
        ASSERT_EQ(readSet(copy, bytes), nullptr);
        ASSERT_EQ(copy.getImageCount(), lastCode + 1);

        // The farthest range read first, then the first one.
        const int32_t farGlyph = lastCode > 0x4FF ? farCode : 0x401;
        ASSERT_NE(copy.getImage(farGlyph), nullptr);
        EXPECT_EQ(layerBytes(*copy.getImage(farGlyph)->getLayer(0)), layerBytes(*font.getImage(farGlyph)->getLayer(0)));
        ASSERT_NE(copy.getImage(0x102), nullptr);

        // A new glyph in a read range's slot and one beyond the last range.
        CImage* inside = randomImage(random, 1);
        CImage* beyond = randomImage(random, 1);
        const std::string insideBytes = layerBytes(*inside->getLayer(0));
        const std::string beyondBytes = layerBytes(*beyond->getLayer(0));
        ASSERT_TRUE(copy.setImage(0x101, inside));
        EXPECT_EQ(copy.getImage(0x101), inside);
        ASSERT_TRUE(copy.setImage(lastCode + 1, beyond));
        EXPECT_EQ(copy.getImage(lastCode + 1), beyond);
        EXPECT_EQ(copy.getImageCount(), lastCode + 2);

        // Every glyph, read before or after the table took the new ones, is the one written.
        CFont again;
        ASSERT_EQ(readSet(again, writeFont(copy)), nullptr);
        EXPECT_EQ(again.getImageCount(), lastCode + 2);
        for (const int32_t code : {32, 40, 0x100, 0x102, 0x104, 0x400, 0x401, farGlyph}) {
            ASSERT_NE(again.getImage(code), nullptr) << code;
            EXPECT_EQ(layerBytes(*again.getImage(code)->getLayer(0)), layerBytes(*font.getImage(code)->getLayer(0))) << code;
        }
        ASSERT_NE(again.getImage(0x101), nullptr);
        EXPECT_EQ(layerBytes(*again.getImage(0x101)->getLayer(0)), insideBytes);
        ASSERT_NE(again.getImage(lastCode + 1), nullptr);
        EXPECT_EQ(layerBytes(*again.getImage(lastCode + 1)->getLayer(0)), beyondBytes);
        EXPECT_EQ(again.getImage(0x17F), nullptr);
    }
}

TEST(Font, GlyphRangeTablesThatCannotBeRightAreFormatErrors)
{
    const std::string latin = latinOnlyFont();
    const std::string emptyPart = setStream(Body().u32(0).u32(0).bytes);
    auto entry = [&](uint32_t first, uint32_t last) {
        return Body().u32(first).u32(last).u32(uint32_t(emptyPart.size())).bytes + emptyPart;
    };
    const uint32_t tag = CFont::glyphRangesTag;
    struct Case {
        const char* what;
        std::string tail;
    };
    const Case cases[] = {
        {"more ranges than bytes", Body().u32(tag).u32(5).bytes + entry(0x100, 0x17F)},
        {"overlapping ranges", Body().u32(tag).u32(2).bytes + entry(0x100, 0x17F) + entry(0x17F, 0x200)},
        {"ranges out of order", Body().u32(tag).u32(2).bytes + entry(0x400, 0x4FF) + entry(0x100, 0x17F)},
        {"a range over a glyph of the set", Body().u32(tag).u32(1).bytes + entry(36, 50)},
        {"first after last", Body().u32(tag).u32(1).bytes + entry(0x17F, 0x100)},
        {"beyond the largest index", Body().u32(tag).u32(1).bytes + entry(0x100, 0x10000)},
        {"a byte count past the end", Body().u32(tag).u32(1).u32(0x100).u32(0x17F).u32(1000).bytes + emptyPart},
    };
    for (const Case& c : cases) {
        CFont font;
        EXPECT_FALSE(test::takeErrorLines(readSet(font, latin + c.tail)).empty()) << c.what;
        EXPECT_EQ(font.getImage(0x100), nullptr) << c.what;
    }

    // Bytes after the metrics that are not a range table are not the font's.
    CFont font;
    EXPECT_EQ(readSet(font, latin + Body().u32(0x12345678).u32(1).bytes), nullptr);
    EXPECT_EQ(font.getImageBlockCount(), 0);
    EXPECT_EQ(font.getImageCount(), 41);

    // The font tool's ranges: rising, apart, within the table's bounds.
    EXPECT_TRUE(font.addImageBlock(0x100, 0x17F));
    EXPECT_FALSE(font.addImageBlock(0x17F, 0x180));
    EXPECT_FALSE(font.addImageBlock(0x50, 0x60));
    EXPECT_FALSE(font.addImageBlock(0x300, 0x2FF));
    EXPECT_FALSE(font.addImageBlock(0x300, 0x10000));
    EXPECT_EQ(font.getImageBlockCount(), 1);
}

// A range whose packed glyphs turn out damaged when first drawn: said once on the console, the
// glyphs read before the damage are drawn, the rest draw as missing, other ranges are unharmed.
TEST(Font, ADamagedGlyphRangeIsSaidOnceAndDrawsWhatItHolds)
{
    const std::string latin = latinOnlyFont();
    const std::string good = setStream(Body().u32(0).u32(1).u32(0x400).u16(0).bytes);
    struct Case {
        const char* what;
        std::string part;
        bool keepsFirst; // glyph 0x100 read before the damage
    };
    const Case cases[] = {
        {"another version", setStream(Body().u32(0).u32(1).u32(0x100).u16(0).bytes, 2), false},
        {"a glyph outside its range", setStream(Body().u32(0).u32(2).u32(0x100).u16(0).u32(0x400).u16(0).bytes), true},
        {"a named range", setStream(Body().u32(1).range("A", 0x100, 0x100).u32(1).u32(0x100).u16(0).bytes), false},
        {"a cut container", setStream(Body().u32(0).u32(1).u32(0x100).u16(0).bytes).substr(0, 20), false},
        {"a cut glyph", setStream(Body().u32(0).u32(2).u32(0x100).u16(0).u32(0x101).u16(1).bytes), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = latin
                                  + Body().u32(CFont::glyphRangesTag).u32(2).u32(0x100).u32(0x17F).u32(uint32_t(c.part.size())).bytes
                                  + c.part + Body().u32(0x400).u32(0x4FF).u32(uint32_t(good.size())).bytes + good;
        CFont font;
        ASSERT_EQ(readSet(font, bytes), nullptr) << "checked when first drawn";
        test::CRecordingConsole console;
        EXPECT_EQ(font.getImage(0x100) != nullptr, c.keepsFirst);
        EXPECT_EQ(font.getImage(0x101), nullptr);
        EXPECT_TRUE(font.isImageBlockRead(0));
        const std::vector<std::string> lines = console.lines();
        int32_t naming = 0;
        for (const std::string& line : lines)
            naming += line.find("Images 256 to 383 of an image set cannot be read.") != std::string::npos;
        EXPECT_EQ(naming, 1) << ::testing::PrintToString(lines);
        EXPECT_NE(font.getImage(0x400), nullptr);
        EXPECT_EQ(font.getImage(0x102), nullptr);
        EXPECT_EQ(console.lines().size(), lines.size()) << "not tried again";
    }
}

TEST(Font, MetricsRoundTripBitForBitAfterTheSet)
{
    CFont font;
    fillSet(font, 5);
    font.ascent = 14.5;
    font.descent = -0.0;
    font.thirdMetric = std::numeric_limits<double>::denorm_min();
    uint64_t nanBits = 0x7FF80000DEADBEEFull;
    std::memcpy(&font.capitalHeight, &nanBits, 8);
    CWriteSeqBuffer out;
    ASSERT_EQ(font.write(&out), nullptr);
    const std::string bytes = written(out);

    CFont copy;
    ASSERT_EQ(readSet(copy, bytes), nullptr);
    EXPECT_EQ(copy.getType(), 0x666F6E74u);
    EXPECT_EQ(copy.getImageCount(), font.getImageCount());
    const double want[] = {font.ascent, font.descent, font.thirdMetric, font.capitalHeight};
    const double got[] = {copy.ascent, copy.descent, copy.thirdMetric, copy.capitalHeight};
    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0);
    CWriteSeqBuffer again;
    ASSERT_EQ(copy.write(&again), nullptr);
    EXPECT_EQ(written(again), bytes);

    // Another font version reads as success and changes nothing.
    std::string other = bytes;
    other[0] = 2;
    ASSERT_EQ(readSet(copy, other), nullptr);
    EXPECT_EQ(copy.ascent, 14.5);
    EXPECT_EQ(copy.getImageCount(), font.getImageCount());
    // Metrics cut short: an error.
    EXPECT_FALSE(test::takeErrorLines(readSet(copy, bytes.substr(0, bytes.size() - 1))).empty());
}

} // namespace
} // namespace zel
