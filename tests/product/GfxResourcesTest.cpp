// The product's image sets and fonts, as the shared tree loads them from the embedded resources
// the build made from product/Gfx: every one loads, holds together and fits its header.
#include <algorithm>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "Core/CByteOrder.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/CProductSharedTree.h"

namespace zel {
namespace {

using GfxResources = test::ProductSharedTreeTest;

std::string utf8(const CString& text)
{
    const CByteArray bytes = text.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()));
}

std::string resourceBytes(const std::string& name)
{
    CResourceReader reader;
    EXPECT_EQ(test::takeErrorMessage(reader.open(CString(name.c_str()))), "") << name;
    int64_t size = 0;
    EXPECT_EQ(reader.getSize(&size), nullptr);
    std::string bytes(size_t(size), '\0');
    if (size > 0) {
        EXPECT_EQ(reader.read(bytes.data(), int32_t(size)), nullptr);
    }
    return bytes;
}

std::string written(CDataSet& set)
{
    CWriteSeqBuffer out;
    EXPECT_EQ(set.write(&out), nullptr);
    std::string bytes(size_t(out.getSize()), '\0');
    out.copyToBuffer(bytes.data());
    return bytes;
}

// The range and stored-image counts at the head of a set's body, checked against the set.
// stored: the images the stream holds, when not all of the set's (a font's glyph ranges are apart).
void expectHeaderCounts(const std::string& setStream, const CImageSet& set, const std::string& what,
                        int32_t stored = -1)
{
    ASSERT_GE(setStream.size(), 4u) << what;
    EXPECT_EQ(loadU32(reinterpret_cast<const uint8_t*>(setStream.data())), 1u) << what;
    CMemoryReader in(setStream.data() + 4, int32_t(setStream.size() - 4));
    CByteArray body;
    ASSERT_EQ(in.readCompressedDataQuov(body, 0, CImageSet::maxBodyBytes), nullptr) << what;
    ASSERT_GE(body.getSize(), 4) << what;
    EXPECT_EQ(int32_t(loadU32(body.getData())), set.getRanges().getCount()) << what;
    // Past the ranges (u32 name size, name, first, last) to the stored image count.
    size_t at = 4;
    for (uint32_t r = 0; r < loadU32(body.getData()); ++r) {
        ASSERT_LE(at + 4, size_t(body.getSize())) << what;
        at += 4 + loadU32(body.getData() + at) + 8;
    }
    ASSERT_LE(at + 4, size_t(body.getSize())) << what;
    if (stored < 0) {
        stored = 0;
        for (int32_t i = 0; i < set.getImageCount(); ++i)
            stored += set.getImage(i) != nullptr;
    }
    EXPECT_EQ(int32_t(loadU32(body.getData() + at)), stored) << what;
    EXPECT_GT(stored, 0) << what;
}

TEST_F(GfxResources, EveryImageSetLoadsAndFitsItsHeader)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    const char* const names[] = {"button", "buttonab", "checkbox", "colorpicker", "csurface", "editbox",
                                 "framedecor", "framex1", "framex2", "framesimple2", "groupcaption",
                                 "instancename", "knob2", "knoblabels", "levelmetersimple", "multichange",
                                 "popup", "popup2", "scroller", "shadow", "shadowhard", "statusbar",
                                 "texture", "texturealt", "kelvorn"};
    CObject* is = shared->findObject(CString("shared::is"));
    ASSERT_NE(is, nullptr);
    EXPECT_EQ(is->children.getCount(), int32_t(std::size(names)));
    for (const char* name : names) {
        auto* object = dynamic_cast<CImageSetObject*>(is->findChild(CString(name)));
        ASSERT_NE(object, nullptr) << name;
        CImageSet* set = object->getImageSet();
        ASSERT_NE(set, nullptr) << name;
        const std::string file = utf8(object->getAttrString("file"));
        EXPECT_EQ(file, "../../../Gfx/Imagesets/" + std::string(std::string(name) == "knob2" ? "knob3" : name) + ".is");
        const std::string bytes = resourceBytes(file);
        // The knob's positions and the colour editor's field and strip are blocks of their own,
        // read when first drawn; the body's image count is of the others.
        const int32_t blocks = std::string(name) == "knob2" ? 242 : std::string(name) == "colorpicker" ? 2 : 0;
        EXPECT_EQ(set->getImageBlockCount(), blocks) << name;
        int32_t inBody = 0;
        for (int32_t i = 0; i < set->getImageCount(); ++i) {
            bool inBlock = false;
            for (int32_t b = 0; b < set->getImageBlockCount(); ++b)
                inBlock = inBlock || (i >= set->getImageBlockFirst(b) && i <= set->getImageBlockLast(b));
            inBody += !inBlock && set->getImage(i) != nullptr;
        }
        expectHeaderCounts(bytes, *set, name, inBody);
        EXPECT_EQ(written(*set), bytes) << name << ": parsed to the last byte and written back the same";
        EXPECT_GT(set->getRanges().getCount(), 0) << name;
        for (const auto& range : set->getRanges()) {
            EXPECT_NE(set->getImage(int32_t(range.value.first)), nullptr) << name << " " << utf8(range.key);
            EXPECT_NE(set->getImage(int32_t(range.value.last)), nullptr) << name << " " << utf8(range.key);
        }
    }
    EXPECT_NE(CImageSetObject::findImage("is.button", "Active", false), nullptr);
    EXPECT_EQ(CImageSetObject::findImage("is.knob2", "LED", false),
              dynamic_cast<CImageSetObject*>(is->findChild(CString("knob2")))->getImageSet()->getImage(127));
}

// Every shape of the product's sets is drawn for display scale 1 as well as 2, so a line of one
// unit is one whole pixel at scale 1 instead of a resampled blur; the colour picker's field and
// strip alone are enlarged from scale 1.
TEST_F(GfxResources, ShapesAreDrawnForScaleOneAndScaleTwo)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    CObject* is = shared->findObject(CString("shared::is"));
    ASSERT_NE(is, nullptr);
    for (CObject* child : is->children) {
        auto* object = dynamic_cast<CImageSetObject*>(child);
        ASSERT_NE(object, nullptr);
        const std::string name = utf8(object->getShortName());
        const CImageSet* set = object->getImageSet();
        ASSERT_NE(set, nullptr) << name;
        for (int32_t i = 0; i < set->getImageCount(); ++i) {
            const CImage* image = set->getImage(i);
            for (int32_t k = 0; image != nullptr && k < image->getLayerCount(); ++k) {
                const CImageLayer& layer = *image->getLayer(k);
                const bool enlarged = name == "colorpicker" && i < 2;
                if (enlarged) {
                    EXPECT_TRUE(layer.drawnScales.isEmpty()) << name << " " << i;
                    continue;
                }
                const double other = name == "colorpicker" ? 2.0 : 1.0;
                ASSERT_EQ(layer.drawnScales.getCount(), 1) << name << " " << i << "/" << k;
                EXPECT_EQ(layer.drawnScales[0]->scale, other) << name << " " << i;
                EXPECT_EQ(&layer.sourceFor(1.0), other == 1.0 ? layer.drawnScales[0] : static_cast<const CImageLayerData*>(&layer));
                EXPECT_EQ(&layer.sourceFor(2.0), other == 2.0 ? layer.drawnScales[0] : static_cast<const CImageLayerData*>(&layer));
            }
        }
    }

    // The check box's rim, 3 pixels at scale 2: at scale 1 the top edge's middle column is a whole
    // pixel, then half a pixel (samples at 2.25 to 3.75 pixels of scale 2, two rows of four
    // inside the rim), then nothing.
    const CImage* off = CImageSetObject::findImage("is.checkbox", "Off", false);
    ASSERT_NE(off, nullptr);
    const CImageLayerData& rim = *off->getLayer(1)->drawnScales[0];
    ASSERT_EQ(rim.width, 16);
    ASSERT_EQ(rim.format, 2);
    const uint8_t* p = rim.getPixelBytes();
    EXPECT_EQ(p[(0 * 16 + 8) * 2], 170) << "shade";
    EXPECT_EQ(p[(0 * 16 + 8) * 2 + 1], 255);
    EXPECT_EQ(p[(1 * 16 + 8) * 2 + 1], 128);
    EXPECT_EQ(p[(2 * 16 + 8) * 2 + 1], 0);
    // The knob's body rim, a ring of 96 pixels with a 2-pixel line: 2 whole pixels at scale 2 and
    // 1 whole pixel at scale 1 (a ring of 48 whose origin, 12 below the box's at scale 2, is 6 at
    // scale 1), at the top of the ring.
    const CImage* body = CImageSetObject::findImage("is.knob2", "Color", false);
    ASSERT_NE(body, nullptr);
    const CImageLayer& ring = *body->getLayer(0);
    ASSERT_EQ(ring.width, 96);
    const uint8_t* big = ring.getPixelBytes();
    EXPECT_EQ(big[(0 * 96 + 48) * 2 + 1], 255);
    EXPECT_EQ(big[(1 * 96 + 48) * 2 + 1], 255);
    EXPECT_EQ(big[(2 * 96 + 48) * 2 + 1], 0);
    const CImageLayerData& small = *ring.drawnScales[0];
    ASSERT_EQ(small.width, 48);
    ASSERT_EQ(small.originY, 6);
    EXPECT_EQ(small.getPixelBytes()[(0 * 48 + 24) * 2 + 1], 255);
    EXPECT_EQ(small.getPixelBytes()[(1 * 48 + 24) * 2 + 1], 0);
}

// The mouse icons of the hints show which button is meant: at scale 2, a mouse 14 x 20 pixels
// whose buttons, parted by a line at column 7, fill its top 8 rows; the meant button's middle
// (column 3 or 10, row 4) is filled, the other's is bare, a line runs under both (row 8), and the
// body below them is bare.
TEST_F(GfxResources, TheMouseIconsFillTheButtonTheyMean)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Icon {
        const char* name;
        int32_t filled, bare;
    };
    for (const Icon& icon : {Icon{"IconLMB", 3, 10}, Icon{"IconLMBD", 3, 10}, Icon{"IconRMB", 10, 3}}) {
        const CImage* image = CImageSetObject::findImage("is.button", icon.name, false);
        ASSERT_NE(image, nullptr) << icon.name;
        // Its layers' alpha at a pixel of the 14 x 20 box, the strongest of them.
        auto alphaAt = [&](int32_t x, int32_t y) {
            int32_t alpha = 0;
            for (int32_t k = 0; k < image->getLayerCount(); ++k) {
                const CImageLayer& layer = *image->getLayer(k);
                const int32_t lx = x - layer.originX, ly = y - layer.originY;
                if (layer.format != 2 || lx < 0 || ly < 0 || lx >= layer.width || ly >= layer.height)
                    continue;
                alpha = std::max<int32_t>(alpha, layer.getPixelBytes()[(ly * layer.width + lx) * 2 + 1]);
            }
            return alpha;
        };
        EXPECT_EQ(alphaAt(icon.filled, 4), 255) << icon.name;
        EXPECT_EQ(alphaAt(icon.bare, 4), 0) << icon.name;
        EXPECT_GT(alphaAt(7, 4), 100) << icon.name << ": no line between the buttons";
        EXPECT_GT(alphaAt(icon.bare, 8), 100) << icon.name << ": no line under the buttons";
        EXPECT_EQ(alphaAt(4, 16), 0) << icon.name;
        EXPECT_GT(alphaAt(0, 12), 100) << icon.name << ": no body outline";
    }
}

TEST_F(GfxResources, EveryFontHasItsGlyphsInsideTheLine)
{
    ASSERT_TRUE(loadError.empty()) << loadError.front();
    struct Face {
        const char* name;
        // The file of each style, none for a style the face lacks.
        const char* files[CFontObject::styleCount];
    };
    const Face faces[] = {
        {"base", {"base_b", nullptr, nullptr, "base", "small"}},
        {"micro", {nullptr, nullptr, nullptr, "micro", nullptr}},
        {"micro-sm", {nullptr, nullptr, nullptr, "micro-sm", nullptr}},
        {"micro-sm2", {nullptr, nullptr, nullptr, "micro-sm2", nullptr}},
        {"small", {nullptr, nullptr, nullptr, "small", nullptr}},
        {"compact", {nullptr, nullptr, nullptr, "compact", "compact-small"}},
        {"title", {nullptr, nullptr, nullptr, "title", nullptr}},
        {"base_b", {nullptr, nullptr, nullptr, "base_b", nullptr}},
        {"compact-small", {nullptr, nullptr, nullptr, "compact-small", nullptr}},
    };
    CObject* fonts = shared->findObject(CString("shared::font"));
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->children.getCount(), int32_t(std::size(faces)));
    for (const Face& face : faces) {
        auto* object = dynamic_cast<CFontObject*>(fonts->findChild(CString(face.name)));
        ASSERT_NE(object, nullptr) << face.name;
        for (int32_t style = 0; style < CFontObject::styleCount; ++style) {
            const bool expected = face.files[style] != nullptr;
            CFont* font = object->getFont(style);
            ASSERT_EQ(font != nullptr, expected) << face.name << " style " << style;
            if (font == nullptr)
                continue;
            const std::string what = std::string(face.name) + " style " + std::to_string(style);
            EXPECT_EQ(font->getRanges().getCount(), 0) << what;
            EXPECT_GT(font->getImageCount(), 0x25B8) << what;
            int32_t glyphs = 0;
            // Glyph origins lie on the baseline: ink from the ascent above it to the descent below.
            const double inkTop = -font->ascent * 2.0;
            const double inkBottom = font->descent * 2.0;
            EXPECT_GT(font->ascent, font->capitalHeight) << what;
            EXPECT_GT(font->descent, 0.0) << what;
            for (int32_t code = 0; code < font->getImageCount(); ++code) {
                const CImage* glyph = font->getImage(code);
                const bool wanted = (code >= 32 && code <= 126) || (code >= 161 && code <= 255);
                if (code <= 255) {
                    ASSERT_EQ(glyph != nullptr, wanted) << what << " code " << code;
                }
                if (glyph == nullptr)
                    continue;
                glyphs += code <= 255;
                ASSERT_EQ(glyph->getLayerCount(), 1) << what << " code " << code;
                const CImageLayer& layer = *glyph->getLayer(0);
                EXPECT_EQ(layer.format, 1);
                EXPECT_EQ(layer.scale, 2.0);
                EXPECT_EQ(layer.isEncoded, 0);
                EXPECT_GT(layer.advance, 0.0) << what << " code " << code;
                // The line is made for Latin-1; a tall sign beyond it may reach out of it.
                if (layer.height > 0 && code <= 255) {
                    EXPECT_GE(layer.originY, inkTop) << what << " code " << code;
                    EXPECT_LE(layer.originY + layer.height, inkBottom) << what << " code " << code;
                }
            }
            EXPECT_EQ(glyphs, 190) << what;
            // Beyond Latin-1, what users type in names and the editor's texts use: Central
            // European and Cyrillic letters, Greek, typographic punctuation, the euro, arrows, the
            // minus sign and geometric shapes; each with ink.
            for (const int32_t code : {0x0142, 0x0151, 0x03A9, 0x0416, 0x0451, 0x2013, 0x2022, 0x2026, 0x20AC, 0x2192,
                                       0x2212, 0x25B8}) {
                const CImage* glyph = font->getImage(code);
                ASSERT_NE(glyph, nullptr) << what << " code " << code;
                EXPECT_GT(glyph->getLayer(0)->height, 0) << what << " code " << code;
            }
            // The font stream: version 1, the set of Latin-1, the metrics, then every further block
            // as a glyph range of its own; written back the same.
            const std::string file = "../../../Gfx/Fonts/" + std::string(face.files[style]) + ".fnt";
            const std::string bytes = resourceBytes(file);
            EXPECT_EQ(written(*font), bytes) << what;
            const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
            const size_t setBytes = 4 + 16 + loadU32(raw + 16);
            ASSERT_LE(4 + setBytes + 32 + 8, bytes.size()) << what;
            expectHeaderCounts(bytes.substr(4, setBytes), *font, what, 190);
            EXPECT_EQ(loadU32(raw + 4 + setBytes + 32), CFont::glyphRangesTag) << what;
            EXPECT_EQ(int32_t(loadU32(raw + 4 + setBytes + 36)), font->getImageBlockCount()) << what;
            EXPECT_EQ(font->getImageBlockCount(), 9) << what;
        }
    }
}

} // namespace
} // namespace zel
