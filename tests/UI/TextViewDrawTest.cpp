#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "SectorTestKit.h"
#include "TextTestKit.h"

namespace zel {
namespace {

using test::roundHalfAway;
using test::snap;

// Text views drawn by the window's paint (draw lists, sectors, the view's prepareDraw and draw),
// compared with a window painted by hand from the layout rules.
class TextViewDraw : public test::TextTestOn<test::SectorTest> {
protected:
    void SetUp() override
    {
        test::TextTestOn<test::SectorTest>::SetUp();
    }

    // A window of width x height units at scale s holding the nodes; laid out at that scale.
    bool makeScaledWindow(int32_t width, int32_t height, double s, std::vector<test::CViewNode> children)
    {
        if (makeWindow(width, height, std::move(children), s, false) == nullptr)
            return false;
        main->area->setScale(s, 1.0);
        main->area->getScaleRecord()->set(1.0, s);
        map->resize(main, width * s, height * s, s);
        EXPECT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        forgetPixels();
        return true;
    }

    CColor* paletteColor(const char* name) { return palette->findColor(CString(name), 0.0); }

    // Glyphs of a run at the pen positions the rules give, from x on the line whose top is top.
    void paintRun(CLinearBitmap& bitmap, const char* text, double x, double top, const CColor& color, double s)
    {
        const double a = font(CFontObject::regular)->ascent * s * 0.9998;
        const double d = font(CFontObject::regular)->descent * s;
        const double lineTop = top + (std::ceil(a + d) - (a + d)) * 0.5;
        const int32_t y = snap(std::ceil(a + d) - std::ceil(d) + lineTop);
        for (const char* p = text; *p != 0; ++p) {
            CLayerPaintSource source;
            CImageLayer& layer = const_cast<CImageLayer&>(glyphLayer(uint8_t(*p)));
            CLinearBitmap::prepareLayerSource(source, *layer.getScaled(s), color, false, 1.0);
            bitmap.drawLayer(source, snap(x), y, bitmap.getBounds());
            x += advance(uint8_t(*p), s, p[1] == 0);
        }
    }

    std::string compare(const CLinearBitmap& expected)
    {
        const std::vector<uint32_t> actual = windowPixels();
        Expected wanted(expected.getWidth(), expected.getHeight(), 0);
        for (int32_t y = 0; y < expected.getHeight(); ++y)
            for (int32_t x = 0; x < expected.getWidth(); ++x)
                wanted.fill(x, y, 1, 1, expected.getPixel(x, y));
        return differences(actual, wanted);
    }
};

TEST_F(TextViewDraw, GlyphsAndTheSelectionBandLandWhereTheRulesPutThem)
{
    for (const double s : {1.0, 2.0}) {
        SCOPED_TRACE(s);
        ASSERT_TRUE(makeScaledWindow(200, 120, s,
                                     {{"ui:textview",
                                       "list",
                                       {{"font-name", "shared::font.text"},
                                        {"placement", "overlay"},
                                        {"outer-border", "L10 T6"},
                                        {"width", "100"},
                                        {"height", "60"},
                                        {"text-alignment", "left"},
                                        {"paragraph-spacing", "10"},
                                        {"is-paragraph-selectable", "true"},
                                        {"selected-paragraph", "1"},
                                        {"text-color", "/Yellow"},
                                        {"paragraph-select-color", "/Blue"},
                                        {"paragraph-select-text-color", "/Red"}},
                                       {}}}));
        auto* list = view<CTextView>("list");
        ASSERT_NE(list, nullptr);
        list->getEditor()->clearParagraphs();
        list->getEditor()->addParagraph(CString("Ab"));
        list->getEditor()->addParagraph(CString("Cd"));
        list->getEditor()->selectionEnabled = true;
        list->getEditor()->selectParagraph(1);
        ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        ASSERT_EQ(test::takeErrorMessage(list->handleViewAreaUpdate(list->lastTotalRect, list->lastClipRect)), "");
        forgetPixels();
        paint();
        // Two one-line paragraphs, the second 10 x s lower than the first one's bottom.
        const double a = font(CFontObject::regular)->ascent * s * 0.9998;
        const double d = font(CFontObject::regular)->descent * s;
        const double H = std::ceil(a + d);
        const double left = 10.0 * s;
        const double top = 6.0 * s;
        CLinearBitmap expected;
        ASSERT_EQ(expected.resize(int32_t(200 * s), int32_t(120 * s), true), nullptr);
        expected.fillRect(expected.getBounds(), *paletteColor("Panel"), 255, 1.0);
        // The second paragraph's band lies under its line, as high as it: the gap above it stays
        // the panel's.
        expected.fillRect(CRect{int32_t(left), int32_t(top + H + 10.0 * s), int32_t(100 * s), int32_t(H)},
                          *paletteColor("Blue"), 255, 1.0);
        paintRun(expected, "Ab", left, top, *paletteColor("Yellow"), s);
        paintRun(expected, "Cd", left, top + H + 10.0 * s, *paletteColor("Red"), s);
        EXPECT_EQ(compare(expected), "");
        main->destroy();
        main = nullptr;
    }
}

} // namespace
} // namespace zel
