/*
 * Checks where the editable readout places its glyphs, by comparing its glyph records with
 * positions computed from the test font's advances. Each test builds a small view tree with one
 * field, calls prepareDraw and then reads the records. They must be prepared again after the text
 * or the focus changes, since the tests read what the last prepareDraw left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CReadOutAlt.h"
#include "TextTestKit.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

// The editable readout's line on the test font: positions, alignment, the dots of a cut text and
// the "?" of a missing glyph, checked against positions worked out from the glyphs' advances.
class ReadOutAltDraw : public test::TextTestOn<test::ViewTreeTest> {
protected:
    void SetUp() override
    {
        test::TextTestOn<test::ViewTreeTest>::SetUp();
        // SetUp runs for each test, but the static's initializer runs once per process, so the
        // table is registered a single time.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:readout-alt", &createObjectOf<CReadOutAlt>, &CReadOutAlt::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
    }

    // Builds a root with one field at left 10, with 4 pixels of inner border, so unscrolled text
    // starts at x = 10 + 4. Returns null if the tree could not be built. A test that makes a
    // second field destroys mainView first.
    CReadOutAlt* makeField(const char* title, double width)
    {
        mainView = makeRoot({{"ui:readout-alt",
                              "field",
                              {{"font-name", "shared::font.text"},
                               {"title", title},
                               {"placement", "overlay"},
                               {"outer-border", "L10 T5"},
                               {"inner-border", "L4"},
                               {"width", std::to_string(width)},
                               {"height", "30"},
                               {"text-color", "/Ink"}},
                              {}}},
                            {{"width", "400"}, {"height", "100"}});
        if (mainView == nullptr)
            return nullptr;
        EXPECT_EQ(test::takeErrorMessage(mainView->area->updateTree()), "");
        return dynamic_cast<CReadOutAlt*>(root->findObject(CString("main.field")));
    }

    // Left edges of the characters at scale 1: whole-pixel advances, the last one rounded.
    std::vector<double> edges(const char* text)
    {
        // Has one entry more than the text has characters: the last is the right end, which is the
        // whole width.
        std::vector<double> out;
        double x = 0.0;
        for (const char* p = text; *p != 0; ++p) {
            out.push_back(x);
            x += advance(uint8_t(*p), 1.0, p[1] == 0);
        }
        out.push_back(x);
        return out;
    }

    CView* mainView = nullptr;
};

TEST_F(ReadOutAltDraw, ATextOnePixelTooWideIsRightAlignedAndLedByThreeDots)
{
    const char* text = "hello world";
    const std::vector<double> pos = edges(text);
    const double width = pos.back();

    // Exactly as wide as the inner area: not cut, left-aligned at the border.
    CReadOutAlt* field = makeField(text, width + 4.0);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->getTextWidth(), width);
    EXPECT_EQ(field->getClipLeft(), 0.0);
    EXPECT_EQ(field->getTextOrigin(), 4.0);
    field->prepareDraw();
    // The blank gets a record too, so record 6 is the "w".
    ASSERT_EQ(field->getGlyphRecords().getCount(), 11);
    EXPECT_EQ(field->getGlyphRecords()[6].x, int32_t(10 + 4 + pos[6]));
    mainView->destroy();

    // One pixel wider: right-aligned (2 pixels kept for the caret), cut at the border, dots.
    field = makeField(text, width + 3.0);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getClipLeft(), 4.0);
    // The inner area's right end is 4 + (width - 1). Taking off the width and the 2 caret pixels
    // leaves 1, so the text begins 3 pixels left of the clip edge at 4.
    const double origin = 4.0 + (width - 1.0) - width - 2.0;
    EXPECT_EQ(field->getTextOrigin(), origin);
    field->prepareDraw();
    const double d = std::floor(glyphLayer('.').advance * glyphLayer('.').invScale);
    const double limit = 4.0 + 3.0 * d;
    // The dots need three whole-pixel advances from the border, so the first character kept is the
    // first whose left edge is not below that limit.
    int32_t first = 0;
    while (origin + pos[size_t(first)] < limit)
        ++first;
    const auto& records = field->getGlyphRecords();
    ASSERT_EQ(records.getCount(), (11 - first) + 3);
    const double firstX = origin + pos[size_t(first)];
    // Characters come first in the records and the dots last, stored from the one nearest the text
    // outwards. With first = 3 there would be 8 characters, then dots at records 8, 9 and 10,
    // placed 1, 2 and 3 advances left of the text.
    EXPECT_EQ(records[0].x, int32_t(10 + firstX));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(records[records.getCount() - 4 + k].x, int32_t(10 + firstX - k * d)) << "dot " << k;

    // Focused, the whole text shows and no dots.
    ASSERT_EQ(test::takeErrorMessage(field->runEvent(CString("focus"), nullptr)), "");
    field->prepareDraw();
    EXPECT_EQ(field->getGlyphRecords().getCount(), 11);
}

TEST_F(ReadOutAltDraw, AMissingGlyphIsAQuestionMarkAtHalfOpacity)
{
    CReadOutAlt* field = makeField("a", 200.0);
    ASSERT_NE(field, nullptr);
    ASSERT_GE(font(CFontObject::regular)->getImageCount(), 64);
    CString text("a");
    text.appendCodePoint(0x4E00);
    text.appendCodePoint('b');
    ASSERT_EQ(test::takeErrorMessage(field->setEditText(text)), "");
    field->prepareDraw();
    const auto& records = field->getGlyphRecords();
    ASSERT_EQ(records.getCount(), 3);
    EXPECT_EQ(records[1].opacity, 0.5);
    EXPECT_EQ(records[0].opacity, 1.0);
    // Cursor positions have to use the width of the drawn "?", or the caret would drift from the
    // glyphs after it.
    EXPECT_EQ(field->getCharPosition(2) - field->getCharPosition(1), advance('?', 1.0)) << "measured as \"?\"";
}

} // namespace
} // namespace zel
