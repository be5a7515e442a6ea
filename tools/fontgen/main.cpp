// Renders a font resource from a free TrueType font: codes 32 to 126 and 161 to 255 (no DEL, no
// C1 controls), which the font must have, and the further blocks below wherever the font has a
// glyph (DejaVu Sans has nearly all of them: the letters of Central and Eastern European languages,
// Greek, Cyrillic, typographic punctuation, the euro and other currency signs, arrows, common
// mathematical signs and geometric shapes, such as users type in names or the editor's texts
// use). Each glyph is an image of one coverage layer made for display scale 2.0 with its advance,
// plus the font's four metrics in units of one pixel at scale 1. Latin-1 is the font's set; each
// further block is stored as a glyph range of its own, which the editor reads on first use.
// Ascent and descent are the font's own, widened where a glyph's ink reaches beyond them, so
// every glyph fits the line.
//
//   zel_fontgen <font file> <pixel size at scale 1> <output file>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Other/CFont.h"

namespace {

using namespace zel;

constexpr double kScale = 2.0;

std::string utf8(const CString& s)
{
    CByteArray bytes = s.toUtf8();
    return std::string(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize() - 1));
}

// Up to the next eighth of a unit, so the metrics are exact in binary.
double upToEighth(double v)
{
    return std::ceil(v * 8.0 - 1e-9) / 8.0;
}

struct Glyph {
    int code = 0;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0; // rows above the baseline
    double advance = 0.0;
    bool isLatin1 = true;
    std::vector<uint8_t> coverage;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zel_fontgen <font file> <pixel size at scale 1> <output file>\n");
        return 2;
    }
    const double size = std::atof(argv[2]);
    if (!(size >= 4.0 && size <= 200.0)) {
        std::fprintf(stderr, "pixel size must be 4 to 200\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "%s: cannot be opened as a font\n", argv[1]);
        return 1;
    }
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * kScale * 64.0)), 72, 72);

    // First and last code of each block; the Latin-1 ones are required.
    struct Block {
        int first, last;
        bool required;
    };
    const Block blocks[] = {
        {32, 126, true},        {161, 255, true},
        {0x0100, 0x017F, false}, // Latin Extended-A
        {0x0370, 0x03FF, false}, // Greek
        {0x0400, 0x052F, false}, // Cyrillic and its supplement
        {0x2010, 0x205E, false}, // General Punctuation
        {0x20A0, 0x20BF, false}, // Currency Symbols
        {0x2100, 0x214F, false}, // Letterlike Symbols
        {0x2190, 0x21FF, false}, // Arrows
        {0x2200, 0x22FF, false}, // Mathematical Operators
        {0x25A0, 0x25FF, false}, // Geometric Shapes
    };
    std::vector<Glyph> glyphs;
    for (const Block& block : blocks)
    for (int code = block.first; code <= block.last; ++code) {
        if (!block.required && FT_Get_Char_Index(face, FT_ULong(code)) == 0)
            continue;
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
            std::fprintf(stderr, "%s: no glyph for code %d\n", argv[1], code);
            return 1;
        }
        const FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.code = code;
        g.width = int(slot->bitmap.width);
        g.height = int(slot->bitmap.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = double(slot->advance.x) / 64.0;
        g.coverage.resize(size_t(g.width) * size_t(g.height));
        for (int y = 0; y < g.height; ++y)
            std::copy_n(slot->bitmap.buffer + y * slot->bitmap.pitch, g.width, g.coverage.begin() + y * g.width);
        g.isLatin1 = block.required;
        // Combining marks (no advance) are left out: text is drawn a character at a time.
        if (!g.isLatin1 && g.advance <= 0.0)
            continue;
        glyphs.push_back(std::move(g));
    }

    // Metrics in pixels at scale 2 first, from the Latin-1 glyphs: the further ones keep the
    // line the editor's layout was made for (a tall sign may reach a little beyond it).
    double ascent = double(face->size->metrics.ascender) / 64.0;
    double descent = -double(face->size->metrics.descender) / 64.0;
    for (const Glyph& g : glyphs) {
        if (g.height == 0 || !g.isLatin1)
            continue;
        ascent = std::max(ascent, double(g.top));
        descent = std::max(descent, double(g.height - g.top));
    }
    CFont font;
    font.ascent = upToEighth(ascent / kScale);
    font.descent = upToEighth(descent / kScale);
    const double lineHeight = double(face->size->metrics.height) / 64.0 / kScale;
    font.thirdMetric = upToEighth(std::max(0.0, lineHeight - font.ascent - font.descent));
    FT_Load_Char(face, 'H', FT_LOAD_DEFAULT);
    font.capitalHeight = upToEighth(double(face->glyph->metrics.horiBearingY) / 64.0 / kScale);

    // The image origin is the pen position on the baseline: text layout places a glyph by its
    // baseline (the line's ascent below its top), so the ink starts top rows above it.
    for (const Glyph& g : glyphs) {
        CImage* image = new CImage;
        CImageLayer* layer = image->addLayer();
        const uint8_t* pixels = g.coverage.empty() ? nullptr : g.coverage.data();
        layer->setInfo(0, g.width, g.height, g.left, -g.top, 0, 0, 0, 1, -1, pixels, 8, kScale, g.advance);
        layer->isEncoded = 0;
        layer->data.setSize(int32_t(g.coverage.size()));
        std::copy(g.coverage.begin(), g.coverage.end(), layer->data.getData());
        font.setImage(g.code, image);
    }
    // Each further block is a range of its own, read by the editor only when a text needs it.
    for (const Block& block : blocks) {
        const bool used = std::any_of(glyphs.begin(), glyphs.end(),
                                      [&](const Glyph& g) { return g.code >= block.first && g.code <= block.last; });
        if (!block.required && used)
            font.addImageBlock(block.first, block.last);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    if (CError* e = font.saveFile(CString(argv[3]))) {
        std::fprintf(stderr, "%s: %s\n", argv[3], utf8(joinErrors(e)).c_str());
        releaseError(e);
        return 1;
    }
    return 0;
}
