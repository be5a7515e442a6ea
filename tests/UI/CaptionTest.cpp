/*
 * Shows captions inside a test window and checks where their text lands, what they measure, which
 * event and draw records they produce, and how they answer bad fonts. Each test first calls
 * showWindow with nodes from caption(), then fetches the live controls through captionView().
 * Expected pixels are worked out by hand, expected text widths from the test font's advances.
 */
#include <algorithm>

#include "UI/CTextWrapper.h"
#include "UI/ControlsTestKit.h"
#include "UI/TextTestKit.h"

namespace zel::test {
namespace {

// Captions in the test font "shared::font.text" and with the test image "is.button#Dot" (16 x 16
// pixels at scale 2, fully covered) as their text, so that what they draw can be worked out.
class CaptionTest : public TextTestOn<ControlsTest> {
protected:
    static CViewNode caption(const std::string& name, int32_t y, const std::string& width,
                             std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{
            {"placement", "overlay"}, {"width", width}, {"height", "20"}, {"outer-border", "L10 T" + std::to_string(y)},
            {"font-name", "shared::font.text"}, {"text-color", "/Yellow"}, {"title", "[IMG=is.button#Dot]"}};
        // Extras go after the defaults, so a key such as title may occur twice; the tests rely on
        // the later value winning, as with "min" replacing the image tag.
        attrs.insert(attrs.end(), more.begin(), more.end());
        return CViewNode{"ui:caption", name, std::move(attrs), {}};
    }

    CCaption* captionView(const char* name) { return view<CCaption>(name); }
};

// At scale 2 the image is 16 pixels square, in the middle of a 40-pixel line; left, right (the
// right side gap of 2 units kept free) and centred in 60 pixels.
TEST_F(CaptionTest, ImagesAreAlignedAndDrawnInTheTextColour)
{
    showWindow(100, 80,
               {caption("left", 10, "compact"), caption("right", 30, "30", {{"text-alignment", "right"}, {"right-side-gap", "2"}}),
                caption("middle", 50, "30", {{"text-alignment", "center"}})},
               2.0);
    EXPECT_EQ(captionView("left")->getAttrDouble("compact-width"), 8.0);
    EXPECT_EQ(captionView("left")->getRecordedScale(), 2.0);
    Expected e(200, 160, pixelOf("Panel"));
    // Left: x is 10 * 2 = 20 and y is 20 + (40 - 16) / 2 = 32. Right: the box ends at 20 + 60 =
    // 80, and less 4 pixels of gap and 16 of image that gives 60. Centred: 20 + (60 - 16) / 2 =
    // 42.
    e.fill(20, 32, 16, 16, pixelOf("Yellow"));
    e.fill(60, 72, 16, 16, pixelOf("Yellow"));
    e.fill(42, 112, 16, 16, pixelOf("Yellow"));
    EXPECT_EQ(differences(windowPixels(), e), "");

    // Any other alignment text is left; only a change is stored.
    CCaption* right = captionView("right");
    // The control starts right-aligned, so the first pass proves the value is replaced; the empty
    // and the unknown text must then give the same value as left.
    for (const char* text : {"left", "", "middle"}) {
        ASSERT_EQ(takeErrorLines(right->setAttr("text-alignment", text, true)), std::vector<std::string>{});
        EXPECT_EQ(right->getLine().alignmentH, uint32_t(-1)) << text;
    }
}

TEST_F(CaptionTest, CompactWidthIsTheTextsPixelsOverTheScale)
{
    showWindow(100, 80,
               {caption("c", 10, "compact", {{"title", "min"}, {"height", "compact"}}), caption("half", 40, "50%", {{"title", "min"}})}, 2.0);
    const double pixels = advance('m', 2.0) + advance('i', 2.0) + advance('n', 2.0, true);
    EXPECT_EQ(captionView("c")->getMeasuredWidth(), pixels);
    EXPECT_EQ(captionView("c")->getAttrDouble("compact-width"), pixels / 2.0);
    // The height rounds up to whole pixels before going back to units: 24.6 pixels at scale 2
    // become 25, hence 12.5 units.
    EXPECT_EQ(captionView("c")->getAttrDouble("compact-height"),
              std::ceil((font(CFontObject::regular)->ascent + font(CFontObject::regular)->descent) * 2.0) / 2.0);
    EXPECT_EQ(attrText(captionView("half"), "compact-width"), "50%");
    double w = 0.0;
    double h = 0.0;
    // With true the last glyph keeps thousandths of a pixel, so 7.4567 counts as 7.457; the glyphs
    // before it are rounded as usual.
    captionView("c")->measureText(w, h, true);
    const double last = 2.0 * glyphLayer('n').advance * glyphLayer('n').invScale;
    EXPECT_DOUBLE_EQ(w, advance('m', 2.0) + advance('i', 2.0) + std::round(last * 1000.0) / 1000.0);
}

TEST_F(CaptionTest, AnUnchangedTitleSendsNothing)
{
    showWindow(100, 80, {caption("c", 10, "compact", {{"title", "min"}})});
    CProbeObject* ears = probe(root, "ears");
    // The listener is attached after the window is up, so the initial title is not counted. Two
    // settings of "max" then give one ping: the first replaces "min", the second changes nothing.
    ears->listenObject(CString("main.c"), CString("title-changed"), CString("ping"));
    CCaption* c = captionView("c");
    ASSERT_EQ(takeErrorLines(c->setAttr("title", "max", true)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(c->setAttr("title", "max", true)), std::vector<std::string>{});
    EXPECT_EQ(ears->pings, 1);
    EXPECT_EQ(text(c->getLine().text), "max");
}

// Four unit passes and, at scale 2, two diagonal ones (0.75 and 1.5 pixels) in the shadow
// colour before the text itself.
TEST_F(CaptionTest, TheShadowPassesComeFirst)
{
    showWindow(100, 80,
               {caption("plain", 10, "compact", {{"title", "ab"}}),
                caption("shadowed", 40, "compact", {{"title", "ab"}, {"shadow-color", "/Blue"}})},
               2.0);
    EXPECT_EQ(captionView("plain")->getLine().getDrawRecords().getCount(), 2);
    const CArray<CCaptionText::DrawRecord>& records = captionView("shadowed")->getLine().getDrawRecords();
    // Seven passes of two letters give 14 records. Record 2 * pass is the first letter of a pass,
    // and record 12 is that of the text itself, from which the unit offsets are taken.
    ASSERT_EQ(records.getCount(), 14);
    const int32_t x = records[12].pixelX;
    const int32_t y = records[12].pixelY;
    EXPECT_EQ(x, 20);
    const double baseline = 80.0 + font(CFontObject::regular)->ascent * 2.0;
    EXPECT_EQ(y, CTextWrapper::snapToPixel(baseline));
    // The diagonal offsets are added before snapping: 20.75 becomes 21 and 21.5 becomes 22. Adding
    // them to the already snapped y could be a pixel off.
    const std::vector<std::pair<int32_t, int32_t>> expected{
        {x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1},
        {21, CTextWrapper::snapToPixel(baseline + 0.75)}, {22, CTextWrapper::snapToPixel(baseline + 1.5)}};
    for (int32_t pass = 0; pass < 6; ++pass) {
        EXPECT_EQ(records[2 * pass].pixelX, expected[size_t(pass)].first) << pass;
        EXPECT_EQ(records[2 * pass].pixelY, expected[size_t(pass)].second) << pass;
        EXPECT_EQ(records[2 * pass].layer.shadeTable, palette->findColor(CString("Blue"), 0.0)->getShadeTable()) << pass;
    }
    EXPECT_EQ(records[12].layer.shadeTable, palette->findColor(CString("Yellow"), 0.0)->getShadeTable());
}

TEST_F(CaptionTest, FontErrorsKeepTheFontAndNoFontDrawsNothing)
{
    // Extras can only add attributes, so the default font has to be taken out of the finished
    // node.
    CViewNode fontless = caption("none", 40, "compact");
    std::erase_if(fontless.attrs, [](const auto& a) { return a.first == "font-name"; });
    showWindow(100, 80, {caption("c", 10, "compact"), fontless});
    CCaption* c = captionView("c");
    const std::vector<std::string> wrong = takeErrorLines(c->setAttr("font-name", "shared::is.button", true));
    ASSERT_GE(wrong.size(), 3u);
    EXPECT_EQ(wrong[0], "Font 'shared::is.button' not found.");
    // The handler's own location line, then exactly one from the wrapper of its header.
    EXPECT_EQ(wrong[1].rfind("Sources/UI/Controls/CCaption( ", 0), 0u) << wrong[1];
    EXPECT_NE(wrong[1].find(" // main.c"), std::string::npos) << wrong[1];
    EXPECT_EQ(wrong[2].rfind("Sources/UI/Controls/CCaption( ", 0), 0u) << wrong[2];
    EXPECT_EQ(wrong[2].find("//"), std::string::npos) << wrong[2];
    EXPECT_EQ(std::count_if(wrong.begin(), wrong.end(),
                            [](const std::string& l) { return l.rfind("Sources/UI/Controls/CCaption", 0) == 0; }),
              2);
    const std::vector<std::string> empty = takeErrorLines(c->setAttr("font-name", "", true));
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty[0], "Attribute 'font-name' is empty");
    EXPECT_EQ(c->getLine().fontObject, fonts);

    CCaption* none = captionView("none");
    EXPECT_EQ(none->getLine().fontObject, nullptr);
    EXPECT_FALSE(none->prepareDraw());
    // Starting at -1 shows that measureText writes the zeros itself instead of leaving its outputs
    // alone when there is no font.
    double w = -1.0;
    double h = -1.0;
    none->measureText(w, h, false);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(h, 0.0);
}

} // namespace
} // namespace zel::test
