/*
 * Compares what the text painter draws with rasters painted by hand from the layout rules, pixel
 * by pixel. A test fills in the frame, calls setUpModel() to load paragraphs and work out the line
 * geometry, then lets updateHighlightRects() place the bands and prepareDraw() build the lines;
 * draw() paints the part at a given offset into a bitmap. Other checks read rectangles, line
 * positions and colour requests instead of pixels. The frame's inner width has to be set before
 * setUpModel(), which passes it on as the available width.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextPainter.h"
#include "support/CRecordingConsole.h"
#include "TextTestKit.h"

namespace zel {
namespace {

using test::roundHalfAway;
using test::snap;

// The glyph of a code as FreeType renders it from the regular test face, made into a layer as
// glyphs are made: coverage at display scale 2.0, the origin the pen position on the baseline.
std::unique_ptr<CImageLayer> freeTypeGlyph(uint32_t code)
{
    // Returns null when the library, the face or the glyph cannot be had. FreeType frees the glyph
    // slot's bitmap with the face, so the coverage is first copied into a vector.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return nullptr;
    std::unique_ptr<CImageLayer> layer;
    if (FT_New_Face(library, ZEL_TEXT_REGULAR_FACE, 0, &face) == 0) {
        // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel. A face size of 10 would
        // give 10 * 2.0 * 64 = 1280, that is 20 pixels; the zero width means the same as the
        // height.
        FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(ZEL_TEXT_REGULAR_SIZE * 2.0 * 64.0)), 72, 72);
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
            const FT_GlyphSlot slot = face->glyph;
            const int32_t w = int32_t(slot->bitmap.width);
            const int32_t h = int32_t(slot->bitmap.rows);
            std::vector<uint8_t> pixels(size_t(w) * size_t(h));
            // FreeType rows may be padded, so each starts pitch bytes after the last, while the
            // target rows are packed w bytes apart.
            for (int32_t y = 0; y < h; ++y)
                std::copy_n(slot->bitmap.buffer + y * slot->bitmap.pitch, w, pixels.begin() + y * w);
            layer = std::make_unique<CImageLayer>();
            // FreeType counts bitmap_top upwards from the baseline and the layer's origin runs
            // downwards, hence the minus sign. The advance comes in 64ths of a pixel: 1344 becomes
            // 21.0.
            layer->setInfo(0, w, h, slot->bitmap_left, -slot->bitmap_top, 0, 0, 0, 1, -1, pixels.data(), 8, 2.0,
                           double(slot->advance.x) / 64.0);
            layer->isEncoded = 0;
            layer->data.assign(pixels.data(), int32_t(pixels.size()));
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return layer;
}

// Text views drawn into a raster and compared with a raster painted by hand: background, the
// highlight bands at the rectangles the rules give, and each glyph's layer at its origin.
class TextDraw : public test::TextTest {
protected:
    // Paragraphs are added to those already there, so a test that calls this again must clear them
    // first. The geometry fields set at the end hold only for the scale given last.
    void setUpModel(double s, std::initializer_list<const char*> texts)
    {
        owner.scale = s;
        model.setOwner(&owner);
        ASSERT_EQ(model.setFontObject(fonts), nullptr);
        model.setAlignment(CTextWrapper::AlignLeft);
        model.setAvailableWidth(frame.innerWidth);
        for (const char* text : texts)
            model.addParagraph(CString(text));
        // Line geometry by the rules: a + d high, up to whole pixels, centred in that band.
        a = font(CFontObject::regular)->ascent * s * 0.9998;
        d = font(CFontObject::regular)->descent * s;
        lineHeight = std::ceil(a + d);
        // Both terms are rounded up, which puts the baseline on a whole pixel. With a = 11.1 and d
        // = 3.2 the line is 15 high and the baseline 15 - 4 = 11 below its top.
        baseline = std::ceil(a + d) - std::ceil(d);
    }

    double lineY(int32_t i) const { return i * lineHeight + (lineHeight - (a + d)) * 0.5; }

    // Expected and drawn rasters start from the same opaque black, so partly covered glyph edges
    // blend alike and countLit() can take each non-black pixel as ink.
    void background(CLinearBitmap& bitmap, int32_t width, int32_t height)
    {
        ASSERT_EQ(bitmap.resize(width, height, true), nullptr);
        black.buildLinearShadeTable(0, 0, 0);
        bitmap.fillRect(bitmap.getBounds(), black, 255, 1.0);
    }

    // Paints a run of glyphs from (x, line top) by hand: each at its own pixel origin, the pen
    // moving by its advance (the last one rounded); returns the pen's pixel positions.
    std::vector<int32_t> paintRun(CLinearBitmap& bitmap, const char* text, double x, double top, const CColor& color,
                                  double opacity, double s, int32_t skipRightOf = INT32_MAX,
                                  std::pair<int32_t, int32_t> skipRows = {0, 0})
    {
        std::vector<int32_t> xs;
        const int32_t y = snap(baseline + top);
        for (const char* p = text; *p != 0; ++p) {
            // Each origin is rounded from the exact pen position, so rounding does not add up
            // along the run.
            const int32_t px = snap(x);
            xs.push_back(px);
            // A hidden glyph is not drawn, but its position is still recorded and the pen still
            // moves on. Both bounds of skipRows are exclusive, and the default INT32_MAX hides
            // nothing.
            const bool hidden = px > skipRightOf && y > skipRows.first && y < skipRows.second;
            if (!hidden) {
                CLayerPaintSource source;
                CImageLayer& layer = const_cast<CImageLayer&>(glyphLayer(uint8_t(*p)));
                CLinearBitmap::prepareLayerSource(source, *layer.getScaled(s), color, false, opacity);
                bitmap.drawLayer(source, px, y, bitmap.getBounds());
            }
            x += advance(uint8_t(*p), s, p[1] == 0);
        }
        return xs;
    }

    // The painter's drawing, tile by tile, against the hand-painted raster.
    void expectSameTiles(const CLinearBitmap& expected, int32_t tile)
    {
        // The painter draws each tile into a bitmap of its own with the tile's offset, so glyphs
        // and bands cut by a tile edge must join up without a seam. At width 100 and tile 17 there
        // are six columns, the last starting at 85 and 15 wide.
        int32_t differing = 0;
        for (int32_t ty = 0; ty < expected.getHeight(); ty += tile) {
            for (int32_t tx = 0; tx < expected.getWidth(); tx += tile) {
                CLinearBitmap sector;
                background(sector, std::min(tile, expected.getWidth() - tx), std::min(tile, expected.getHeight() - ty));
                painter.draw(sector, tx, ty);
                for (int32_t y = 0; y < sector.getHeight(); ++y)
                    for (int32_t x = 0; x < sector.getWidth(); ++x)
                        if (sector.getPixel(x, y) != expected.getPixel(tx + x, ty + y) && ++differing <= 5)
                            ADD_FAILURE() << "pixel " << tx + x << ", " << ty + y << " in tile of " << tile;
            }
        }
        // Only the first five differing pixels are reported one by one; the count takes in all of
        // them.
        EXPECT_EQ(differing, 0);
    }

    // Masks off the top byte, so opaque black counts as unlit. The rectangle is read as given,
    // without clipping.
    static int32_t countLit(const CLinearBitmap& bitmap, const CRect& r)
    {
        int32_t lit = 0;
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                lit += (bitmap.getPixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
        return lit;
    }

    // The tests use the owner's colours by index: 0 hover band, 1 selection band, 2 text of the
    // selected paragraph, 3 plain text, 4 edit selection, 5 caret.
    test::CTestTextOwner owner;
    CTextEditor model;
    CTextPainter painter;
    CTextPainter::Frame frame;
    CColor black;
    double a = 0.0;
    double d = 0.0;
    double lineHeight = 0.0;
    double baseline = 0.0;
};

TEST_F(TextDraw, HoverSelectionAndADisabledRowLandWhereTheRulesPutThem)
{
    for (double s : {1.0, 2.0}) {
        SCOPED_TRACE(s);
        model.clearParagraphs();
        // The end of the first pass leaves isDisabled set, so the frame is reset before the second
        // scale.
        frame = CTextPainter::Frame{};
        frame.innerX = 6.0;
        frame.innerY = 4.0;
        frame.innerWidth = 90.0 * s;
        frame.innerHeight = 80.0 * s;
        frame.clipX = frame.innerX;
        frame.clipY = frame.innerY;
        frame.clipWidth = frame.innerWidth;
        frame.clipHeight = frame.innerHeight;
        frame.disabledParagraphOpacity = 0.5;
        // The [N/A] mark is not drawn; it makes its row fade to disabledParagraphOpacity, so only
        // "Cd" is painted by hand below.
        setUpModel(s, {"Ab", "[N/A]Cd", "Ef"});
        model.hoveredParagraph = 0;
        model.selectedParagraph = 2;
        painter.updateHighlightRects(model, frame);
        painter.prepareDraw(model, owner, frame);

        // Bands: x 0 of the inner rectangle, its width, the paragraph's start and height.
        const int32_t H = int32_t(lineHeight);
        const CRect hover{6, 4, int32_t(90 * s), H};
        const CRect selected{6, 4 + 2 * H, int32_t(90 * s), H};
        EXPECT_EQ(painter.getSlotRect(CTextPainter::HoverSlot).y, hover.y);
        EXPECT_EQ(painter.getSlotRect(CTextPainter::HoverSlot).height, hover.height);
        EXPECT_EQ(painter.getSlotRect(CTextPainter::SelectedSlot).y, selected.y);
        // Hover and selection bands do not count here; the test with an edit selection and a caret
        // expects true.
        EXPECT_FALSE(painter.isHighlightShown());

        // The raster reaches beyond the inner rectangle on all sides, so paint that strayed
        // outside it would show up as a difference.
        const int32_t width = int32_t(100 * s);
        const int32_t height = int32_t(90 * s);
        CLinearBitmap expected;
        background(expected, width, height);
        expected.fillRect(selected, owner.colors[1], 255, 1.0);
        expected.fillRect(hover, owner.colors[0], 255, 1.0);
        // Glyphs in "text-color" (index 3), faded on the disabled row, "paragraph-select-text-
        // color" (index 2) on the selected one.
        const std::vector<int32_t> first = paintRun(expected, "Ab", 6.0, lineY(0) + 4.0, owner.colors[3], 1.0, s);
        paintRun(expected, "Cd", 6.0, lineY(1) + 4.0, owner.colors[3], 0.5, s);
        paintRun(expected, "Ef", 6.0, lineY(2) + 4.0, owner.colors[2], 1.0, s);
        EXPECT_GT(countLit(expected, CRect{0, hover.y + H, width, H}), 20) << "the disabled row shows";

        ASSERT_EQ(painter.getDrawLines().getCount(), 3);
        const CTextDrawLine& line0 = *painter.getDrawLines()[0];
        ASSERT_EQ(line0.characters.getCount(), 2);
        EXPECT_EQ(line0.characters[1]->pixelX, first[1]) << "drawing adds no gap between glyphs";
        EXPECT_EQ(line0.characters[0]->pixelY, snap(baseline + lineY(0) + 4.0));

        expectSameTiles(expected, int32_t(1000 * s));
        expectSameTiles(expected, int32_t(17 * s));

        // A disabled view shows no selection band; the hover band stays.
        frame.isDisabled = true;
        painter.prepareDraw(model, owner, frame);
        CLinearBitmap drawn;
        background(drawn, width, height);
        painter.draw(drawn, 0, 0);
        // The last column of each band lies clear of the short texts, so the pixel shows either
        // the band's own colour or the background.
        EXPECT_EQ(drawn.getPixel(selected.x + selected.width - 1, selected.y + 1) & 0xFFFFFF, 0u);
        EXPECT_EQ(drawn.getPixel(hover.x + hover.width - 1, hover.y + 1), owner.colors[0].getShadePixel(255));
    }
}

TEST_F(TextDraw, RemoveGlyphSitsOnTheHoveredParagraphAndHidesTheTextUnderIt)
{
    frame.innerWidth = 100.0;
    frame.innerHeight = 60.0;
    frame.clipWidth = 100.0;
    frame.clipHeight = 60.0;
    frame.removeGlyph = image("Remove");
    setUpModel(1.0, {"Hello wide world", "Other"});
    model.hoveredParagraph = 0;
    painter.updateHighlightRects(model, frame);
    painter.prepareDraw(model, owner, frame);

    // 24 x 32 at scale 2 is 12 x 16; 4 pixels from the band's right edge, centred on it.
    const int32_t H = int32_t(lineHeight);
    const CRect place = painter.getRemoveRect();
    EXPECT_EQ(place.x, 100 - 12 - 4);
    EXPECT_EQ(place.y, int32_t(roundHalfAway((double(H) - 16.0) * 0.5)));
    EXPECT_EQ(place.width, 12);
    EXPECT_EQ(place.height, 16);

    CLinearBitmap expected;
    background(expected, 100, 60);
    expected.fillRect(CRect{0, 0, 100, H}, owner.colors[0], 255, 1.0);
    // The glyph sits at 100 - 12 - 4 = 84, so characters of the hovered line whose origin lies
    // right of 84 - 16 = 68 are left out, while one starting exactly at 68 is still painted.
    const std::vector<int32_t> xs =
        paintRun(expected, "Hello wide world", 0.0, lineY(0), owner.colors[3], 1.0, 1.0, place.x - 16,
                 {place.y, place.y + place.height});
    ASSERT_GT(xs.back(), place.x - 16) << "some text lies under the glyph";
    paintRun(expected, "Other", 0.0, lineY(1), owner.colors[3], 1.0, 1.0);
    CLayerPaintSource source;
    CLinearBitmap::prepareLayerSource(source, *image("Remove")->getLayer(0)->getScaled(1.0), owner.colors[3], false, 1.0);
    expected.drawLayer(source, place.x, place.y, expected.getBounds());
    expectSameTiles(expected, 100);

    // Gone without a hovered paragraph.
    model.hoveredParagraph = -1;
    painter.updateHighlightRects(model, frame);
    painter.prepareDraw(model, owner, frame);
    EXPECT_EQ(painter.getRemoveRect().width, 0);
}

TEST_F(TextDraw, OnlyVisibleLinesAndCharactersArePrepared)
{
    frame.innerX = 10.0;
    frame.innerY = 20.0;
    frame.innerWidth = 200.0;
    frame.innerHeight = 300.0;
    setUpModel(1.0, {"L0", "L1", "L2", "L3", "L4", "L5"});
    frame.clipX = 10.0;
    frame.clipY = 20.0 + 2.5 * lineHeight;
    frame.clipWidth = 200.0;
    frame.clipHeight = 1.5 * lineHeight;
    painter.prepareDraw(model, owner, frame);
    const CPtrArray<CTextDrawLine>& lines = painter.getDrawLines();
    ASSERT_EQ(lines.getCount(), 2) << "from the line at or above the visible top to the last starting above its bottom";
    // A line's y is relative to the inner rectangle: the 20 of innerY is not in it.
    EXPECT_EQ(lines[0]->y, lineY(2));
    EXPECT_EQ(lines[1]->y, lineY(3));

    // Scrolled left by 15 with the visible part starting 10 pixels in: the first character drawn
    // is the first whose right edge reaches the clip's left edge.
    model.clearParagraphs();
    model.addParagraph(CString("WWWWWW"));
    frame.clipY = 20.0;
    frame.clipX = 20.0;
    frame.clipWidth = 3.0 * advance('W', 1.0);
    frame.textOffsetX = -15.0;
    painter.prepareDraw(model, owner, frame);
    const double w = advance('W', 1.0);
    // The pen starts at 10 - 15 = -5. If W advanced by 12, characters would start at -5, 7, 19 and
    // so on; the first two end at 7 and 19, short of 20, so drawing begins with the one at 19.
    double x = 10.0 - 15.0;
    int32_t first = 0;
    while (x + w < 20.0) {
        x += w;
        ++first;
    }
    ASSERT_EQ(lines.getCount(), 1);
    const CTextDrawLine& line = *lines[0];
    ASSERT_GT(line.characters.getCount(), 0);
    EXPECT_EQ(line.characters[0]->x, x);
    int32_t visible = 0;
    // Counts the origins left of the clip's right edge. In the same example that edge is 20 + 36 =
    // 56, so 19, 31, 43 and 55 give four characters.
    for (double cx = x; cx < 20.0 + frame.clipWidth; cx += w)
        ++visible;
    EXPECT_EQ(line.characters.getCount(), visible);
}

TEST_F(TextDraw, EditSelectionAndCaretAreFilledOverTheText)
{
    frame.innerX = 6.0;
    frame.innerY = 4.0;
    frame.innerWidth = 100.0;
    frame.innerHeight = 60.0;
    frame.clipX = 6.0;
    frame.clipY = 4.0;
    frame.clipWidth = 100.0;
    frame.clipHeight = 60.0;
    frame.selectionColor = &owner.colors[4];
    frame.cursorColor = &owner.colors[5];
    setUpModel(1.0, {"Text one", "Text two"});
    model.hoveredParagraph = 7;
    // Given relative to the inner rectangle. The edges land at 6 + 1.5 = 7.5 and 7.5 + 10.25 =
    // 17.75 and are rounded one by one, so the width of 10 is the difference of two pixel edges,
    // not a rounded 10.25.
    model.selectionRects[0] = {1.5, 0.0, 10.25, lineHeight};
    model.isCursorVisible = true;
    model.cursorLine = 1;
    model.cursorX = 20.4;
    painter.updateHighlightRects(model, frame);
    EXPECT_EQ(model.hoveredParagraph, -1) << "a hovered index beyond the list is reset";
    EXPECT_TRUE(painter.getSlotRect(CTextPainter::HoverSlot).isEmpty());
    EXPECT_TRUE(painter.isHighlightShown());
    const CRect band = painter.getSlotRect(CTextPainter::EditSelectionSlot);
    EXPECT_EQ(band.x, 8) << "7.5 rounds away from zero";
    EXPECT_EQ(band.width, 18 - 8) << "the right edge 17.75 rounds to 18";
    const CRect caret = painter.getSlotRect(CTextPainter::CursorSlot);
    EXPECT_EQ(caret.x, 26);
    EXPECT_EQ(caret.width, 2);
    EXPECT_EQ(caret.y, snap(4.0 + lineY(1)));
    // The bottom edge is rounded by itself, so the caret's height can differ by a pixel from a
    // rounded line height.
    EXPECT_EQ(caret.y + caret.height, snap(4.0 + lineY(1) + lineHeight));

    painter.prepareDraw(model, owner, frame);
    CLinearBitmap drawn;
    background(drawn, 120, 70);
    painter.draw(drawn, 0, 0);
    for (int32_t y = band.y; y < band.y + band.height; ++y)
        for (int32_t x = band.x; x < band.x + band.width; ++x)
            ASSERT_EQ(drawn.getPixel(x, y), owner.colors[4].getShadePixel(255)) << x << ", " << y;
    EXPECT_EQ(drawn.getPixel(caret.x + 1, caret.y + caret.height - 1), owner.colors[5].getShadePixel(255));

    // Rectangles round each edge: 0.49 wide 0.02 covers one pixel.
    const CRect r = CTextPainter::toPixelRect(0.49, -2.5, 0.02, 1.0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.width, 1);
    // -2.5 goes to -3 and the other edge, -1.5, to -2, again away from zero.
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.height, 1);
}

TEST_F(TextDraw, ImagesWithAStateTakeEachLayersPaletteColour)
{
    frame.innerWidth = frame.clipWidth = 100.0;
    frame.innerHeight = frame.clipHeight = 40.0;
    setUpModel(1.0, {"[IMG=is.button#Duo:Glow]x[IMG=is.button#Dot][IMG=is.button#Duo:Glow]"});
    model.selectedParagraph = 0;
    painter.prepareDraw(model, owner, frame);
    // One request is made for each layer in drawing order: two for the first image, one each for
    // the x and the image without a state, two for the last image.
    ASSERT_EQ(owner.requests.size(), 6u);
    EXPECT_EQ(owner.requests[0].color, nullptr) << "without a palette a state has no colour";
    EXPECT_EQ(owner.requests[1].color, nullptr);
    EXPECT_EQ(owner.requests[2].color, &owner.colors[2]) << "glyphs of the selected paragraph";
    EXPECT_EQ(owner.requests[3].color, &owner.colors[2]) << "and images without a state";

    test::CRecordingConsole console;
    owner.palette = emptyPalette();
    owner.requests.clear();
    painter.prepareDraw(model, owner, frame);
    ASSERT_EQ(owner.requests.size(), 6u);
    EXPECT_EQ(owner.requests[0].color, &owner.palette->getFallbackColor());
    std::vector<std::string> asked;
    for (const std::string& line : console.lines())
        if (line.find("Color not found") == 0)
            asked.push_back(line);
    // At least two, because the second use of the same image may or may not report again; only the
    // first pair is checked.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Color not found: 'Glow' // pal") << "layer 0 by the state's name";
    EXPECT_EQ(asked[1], "Color not found: 'Glow[1]' // pal") << "later layers with their number";
}

TEST_F(TextDraw, ItemsThatOpenASubListShowTheArrowAtTheRight)
{
    frame.innerX = 3.0;
    frame.innerY = 5.0;
    frame.innerWidth = frame.clipWidth = 100.0;
    frame.innerHeight = frame.clipHeight = 200.0;
    frame.clipX = 3.0;
    frame.clipY = 5.0;
    frame.subListArrow = image("Dot");
    frame.opensSubList = [](void*, int32_t paragraph) { return paragraph != 1; };
    setUpModel(2.0, {"Opens", "Plain", "[C1]Coloured", "Chosen"});
    model.selectedParagraph = 3;
    painter.prepareDraw(model, owner, frame);
    const CPtrArray<CTextDrawLine>& lines = painter.getDrawLines();
    ASSERT_EQ(lines.getCount(), 4);
    EXPECT_FALSE(lines[1]->showArrow);
    // 16 x 16 at scale 2 stays 16 x 16: at the inner right edge, centred on the line's text.
    for (int32_t i : {0, 2, 3}) {
        ASSERT_TRUE(lines[i]->showArrow) << i;
        EXPECT_EQ(lines[i]->arrowX, 3 + 100 - 16);
        EXPECT_EQ(lines[i]->arrowY, int32_t(roundHalfAway(lineY(i) + 5.0 + (a + d - 16.0) * 0.5)));
    }
    // Arrow colours: the text colour after plain text, the hover colour after highlighted text,
    // the selected text's colour on the selected item.
    std::vector<const CColor*> arrows;
    for (const auto& r : owner.requests)
        if (r.layer == image("Dot")->getLayer(0))
            arrows.push_back(r.color);
    ASSERT_EQ(arrows.size(), 3u);
    EXPECT_EQ(arrows[0], &owner.colors[3]);
    EXPECT_EQ(arrows[1], &owner.colors[0]);
    EXPECT_EQ(arrows[2], &owner.colors[2]);

    CLinearBitmap drawn;
    background(drawn, 120, 210);
    painter.draw(drawn, 0, 0);
    // Eight pixels in from its corner is the middle of the 16 x 16 arrow, where the image covers
    // the pixel fully.
    EXPECT_EQ(drawn.getPixel(lines[0]->arrowX + 8, lines[0]->arrowY + 8), owner.colors[3].getShadePixel(255));
}

TEST_F(TextDraw, ATallImageLowersTheTextOfItsLine)
{
    frame.innerX = 2.0;
    frame.innerY = 3.0;
    frame.innerWidth = frame.clipWidth = 100.0;
    frame.innerHeight = frame.clipHeight = 80.0;
    frame.clipX = 2.0;
    frame.clipY = 3.0;
    setUpModel(1.0, {"x[IMG=is.button#Big]y"});
    painter.prepareDraw(model, owner, frame);
    // 48 rows at scale 2 make a line 24 high; its text moves down by half the capital height
    // plus half the image, less the ascent, and the image centres on the font's line.
    const double capital = font(CFontObject::regular)->capitalHeight;
    // With a capital height of 10 and an ascent of 14 the text would move down by 5 + 12 - 14 = 3
    // pixels.
    const double lowered = capital * 0.5 + 24.0 * 0.5 - a;
    const double y = (std::ceil(24.0) - 24.0) * 0.5;
    const CTextDrawLine& line = *painter.getDrawLines()[0];
    ASSERT_EQ(line.characters.getCount(), 3);
    EXPECT_EQ(line.characters[0]->pixelY, snap(baseline + y + 3.0 + lowered));
    EXPECT_EQ(line.characters[1]->pixelY, snap((a + d) * 0.5 - 12.0 + y + 3.0 + lowered));
    EXPECT_EQ(line.characters[2]->pixelY, line.characters[0]->pixelY);
    EXPECT_EQ(line.characters[1]->pixelX, 2 + int32_t(advance('x', 1.0)));
    EXPECT_EQ(line.characters[2]->pixelX, 2 + int32_t(advance('x', 1.0)) + 10);
}

TEST_F(TextDraw, GlyphsSitOnTheBaselineInsideTheirLine)
{
    frame.innerWidth = frame.clipWidth = 200.0;
    frame.innerHeight = frame.clipHeight = 100.0;
    for (double s : {1.0, 2.0}) {
        SCOPED_TRACE(s);
        model.clearParagraphs();
        setUpModel(s, {"Agj\xC9|"});
        painter.prepareDraw(model, owner, frame);
        CLinearBitmap drawn;
        background(drawn, 200, 100);
        painter.draw(drawn, 0, 0);
        // Every glyph's ink lies within its line, and the capital stands on the baseline: its
        // lowest row is the one just above it.
        const int32_t H = int32_t(lineHeight);
        EXPECT_GT(countLit(drawn, CRect{0, 0, 200, H}), 50);
        EXPECT_EQ(countLit(drawn, CRect{0, H, 200, 100 - H}), 0) << "ink below the line";
        const int32_t base = snap(baseline + lineY(0));
        // The A comes first, at x 0, so a strip as wide as its advance keeps out the letters that
        // reach below the baseline.
        const int32_t aWidth = int32_t(advance('A', s));
        EXPECT_GT(countLit(drawn, CRect{0, base - 1, aWidth, 1}), 0) << "the A reaches the baseline";
        EXPECT_EQ(countLit(drawn, CRect{0, base + 1, aWidth, H - base - 1}), 0) << "and not below it";
    }
}

// Text with a character of a glyph range the font has not read yet: the layout reads that range
// (and no other) and the glyph is drawn where and as FreeType renders it, between two glyphs of
// the font's set.
TEST_F(TextDraw, AGlyphOfARangeNotReadYetIsReadOnFirstUseAndDrawnAsFreeTypeRendersIt)
{
    CFont* regular = font(CFontObject::regular);
    auto rangeOf = [regular](int32_t code) {
        for (int32_t i = 0; i < regular->getImageBlockCount(); ++i)
            if (code >= regular->getImageBlockFirst(i) && code <= regular->getImageBlockLast(i))
                return i;
        return -1;
    };
    const int32_t cyrillic = rangeOf(0x416);
    const int32_t greek = rangeOf(0x3A9);
    ASSERT_GE(cyrillic, 0);
    ASSERT_GE(greek, 0);
    ASSERT_FALSE(regular->isImageBlockRead(cyrillic));
    // This opens a face of its own and leaves the font under test untouched, so the range is still
    // unread when the text is added.
    const std::unique_ptr<CImageLayer> zhe = freeTypeGlyph(0x416);
    ASSERT_NE(zhe, nullptr);
    ASSERT_GT(zhe->width, 4);

    frame.innerWidth = frame.clipWidth = 200.0;
    frame.innerHeight = frame.clipHeight = 100.0;
    // The range is read in the pass at 2.0; the pass at 1.0 finds it read and checks again that
    // the other range stays unread.
    for (double s : {2.0, 1.0}) {
        SCOPED_TRACE(s);
        model.clearParagraphs();
        setUpModel(s, {});
        CString text("A");
        text.appendCodePoint(0x416);
        text.append(CString("A"));
        model.addParagraph(text);
        painter.prepareDraw(model, owner, frame);
        EXPECT_TRUE(regular->isImageBlockRead(cyrillic));
        EXPECT_FALSE(regular->isImageBlockRead(greek)) << "only the range the text needs";

        CLinearBitmap expected;
        background(expected, 200, 100);
        const int32_t y = snap(baseline + lineY(0));
        double x = 0.0;
        auto paint = [&](CImageLayer& layer, double pen) {
            CLayerPaintSource source;
            CLinearBitmap::prepareLayerSource(source, *layer.getScaled(s), owner.colors[3], false, 1.0);
            expected.drawLayer(source, snap(pen), y, expected.getBounds());
        };
        paint(const_cast<CImageLayer&>(glyphLayer('A')), x);
        x += advance('A', s);
        const int32_t zheX = snap(x);
        paint(*zhe, x);
        // The advance, measured at scale 2.0, is brought to scale s and cut to whole pixels. With
        // 21 and an invScale of 0.5, s = 1.0 gives 10.5 and so 10.
        x += std::floor(zhe->advance * s * zhe->invScale);
        paint(const_cast<CImageLayer&>(glyphLayer('A')), x);
        // The strip starts at the glyph's pen position and is as wide as its bitmap at this scale:
        // a width of 20 gives 10 columns at 1.0.
        EXPECT_GT(countLit(expected, CRect{zheX, 0, int32_t(zhe->width * s / 2.0), 100}), 20) << "the glyph has ink";

        expectSameTiles(expected, 1000);
        expectSameTiles(expected, 17);
    }
}

} // namespace
} // namespace zel
