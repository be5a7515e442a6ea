/*
 * Drives CCaptionText directly, without a control or window, and compares its draw records, colour
 * requests, pixels and console lines with values computed from the font's metrics. setUpCaption
 * fills the shared caption and measures it; a test then changes the fields it is about and calls
 * draw(), which refills the records. Measuring comes first because the line is aligned by the
 * stored text size, so new text must be measured again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CCaptionText.h"
#include "UI/CLinearBitmap.h"
#include "support/CRecordingConsole.h"
#include "TextTestKit.h"

namespace zel {
namespace {

using test::roundHalfAway;
using test::snap;

// Holds the caption with the owner it asks for colours, plus a and d, the regular font's ascent
// and descent in pixels at the last scale set.
class CaptionText : public test::TextTest {
protected:
    // A caption in the box (10, 20, 200 x 60), left- and top-aligned, measured as its owner does.
    void setUpCaption(const char* text, double s)
    {
        owner.scale = s;
        owner.requests.clear();
        caption.owner = &owner;
        caption.fontObject = fonts;
        caption.scale = s;
        caption.text = CString(text);
        // Index 3 is the text colour and -1 means no shadow, so a test that wants shadow passes
        // sets shadowColorIndex after this call.
        caption.textColorIndex = 3;
        caption.shadowColorIndex = -1;
        caption.alignmentH = 2;
        caption.alignmentV = 2;
        caption.x = 10.0;
        caption.y = 20.0;
        caption.availableWidth = 200.0;
        caption.availableHeight = 60.0;
        caption.measure(caption.textWidth, caption.textHeight, false);
        a = font(CFontObject::regular)->ascent * s;
        d = font(CFontObject::regular)->descent * s;
    }

    test::CTestTextOwner owner;
    CCaptionText caption;
    double a = 0.0;
    double d = 0.0;
};

TEST_F(CaptionText, ShadowPassesComeBeforeTheText)
{
    setUpCaption("Ab", 2.0);
    caption.shadowColorIndex = 1;
    ASSERT_TRUE(caption.draw());
    // Four unit passes, then round(s) = 2 passes at s x 0.75 x k / 2, then the text.
    const double passes[7][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0.75, 0.75}, {1.5, 1.5}, {0, 0}};
    const CArray<CCaptionText::DrawRecord>& records = caption.getDrawRecords();
    ASSERT_EQ(records.getCount(), 14);
    ASSERT_EQ(owner.requests.size(), 14u);
    const double textHeight = a + d;
    EXPECT_DOUBLE_EQ(caption.textHeight, textHeight);
    CLinearBitmap expected;
    ASSERT_EQ(expected.resize(120, 120, true), nullptr);
    CLinearBitmap drawn;
    ASSERT_EQ(drawn.resize(120, 120, true), nullptr);
    for (int32_t p = 0; p < 7; ++p) {
        SCOPED_TRACE(p);
        const double dx = passes[p][0];
        const double dy = passes[p][1];
        const int32_t y = snap(20.0 + dy + a + (textHeight - a - d) * 0.5);
        // The offset and the first letter's advance are summed before snapping, so the two letters
        // of a pass can move by different whole-pixel amounts.
        const int32_t xs[2] = {snap(10.0 + dx), snap(10.0 + dx + advance('A', 2.0))};
        const CColor* color = p < 6 ? &owner.colors[1] : &owner.colors[3];
        for (int32_t k = 0; k < 2; ++k) {
            const CCaptionText::DrawRecord& r = records[2 * p + k];
            EXPECT_EQ(r.pixelX, xs[k]);
            EXPECT_EQ(r.pixelY, y);
            EXPECT_EQ(owner.requests[size_t(2 * p + k)].color, color);
            CLayerPaintSource source;
            CImageLayer& layer = const_cast<CImageLayer&>(glyphLayer(k == 0 ? 'A' : 'b'));
            // Rebuilds the picture from the expected positions, in record order so that
            // overlapping passes blend alike. Both bitmaps have their origin at (5, 7), which is
            // subtracted here and handed to drawImages below.
            CLinearBitmap::prepareLayerSource(source, *layer.getScaled(2.0), *color, false, 1.0);
            expected.drawLayer(source, xs[k] - 5, y - 7, expected.getBounds());
        }
    }
    caption.drawImages(drawn, 5, 7);
    int32_t differing = 0;
    // Counts differing pixels instead of checking each one, so a mismatch gives one failure rather
    // than up to 14400.
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 120; ++x)
            differing += drawn.getPixel(x, y) != expected.getPixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

TEST_F(CaptionText, MalformedTagsAreReportedAndTheRestDraws)
{
    // The records are counted per pass. A bad tag is skipped and the rest is drawn, but an
    // unclosed bracket takes everything after it: "a[b" leaves only "a". An image tag without #
    // and a name also counts as bad.
    const struct {
        const char* text;
        int32_t records;
        int32_t errors;
    } cases[] = {
        {"a[x]b", 2, 1},
        {"a[b", 1, 1},
        {"[IMG=is.button]c", 1, 1},
        {"[ok][IMG=is.button#Dot]", 1, 1},
        {"[IMG=is.button#Dot]", 1, 0},
        {"plain", 5, 0},
    };
    for (const auto& c : cases) {
        test::CRecordingConsole console;
        setUpCaption(c.text, 1.0);
        caption.shadowColorIndex = 1;
        ASSERT_TRUE(caption.draw());
        // Four unit shadow passes and round(1) = 1 more, then the text.
        EXPECT_EQ(caption.getDrawRecords().getCount(), c.records * 6) << c.text;
        std::vector<std::string> errors;
        for (const std::string& line : console.lines())
            if (line.find("Errors in caption: ") == 0)
                errors.push_back(line);
        ASSERT_EQ(int32_t(errors.size()), c.errors) << c.text << ": once per bracket, not per pass";
        if (c.errors > 0) {
            EXPECT_EQ(errors[0], std::string("Errors in caption: ") + c.text);
        }
    }
    // The text around the bad tag keeps its place: "b" follows "a" directly.
    test::CRecordingConsole console;
    setUpCaption("a[x]b", 1.0);
    ASSERT_TRUE(caption.draw());
    ASSERT_EQ(caption.getDrawRecords().getCount(), 2);
    EXPECT_EQ(caption.getDrawRecords()[1].pixelX, snap(10.0 + advance('a', 1.0)));
}

TEST_F(CaptionText, ImagesTakeTheTextColourOrTheirStatesColourAndCentreInTheBox)
{
    setUpCaption("[IMG=is.button#Dot]A[IMG=is.button#Dot:Hover]", 1.0);
    ASSERT_TRUE(caption.draw());
    const CArray<CCaptionText::DrawRecord>& records = caption.getDrawRecords();
    ASSERT_EQ(records.getCount(), 3);
    EXPECT_EQ(owner.requests[0].color, &owner.colors[3]) << "no state reads as \"Text\"";
    EXPECT_EQ(owner.requests[1].color, &owner.colors[3]);
    EXPECT_EQ(owner.requests[2].color, nullptr) << "a state's colour comes from the palette, and there is none";
    // 16 x 16 at scale 2: 8 x 8, centred in the 60-pixel box whatever the text's alignment.
    EXPECT_EQ(records[0].pixelY, snap(20.0 + 30.0 - 4.0));
    // Each image adds its 8 pixels with no gap, so the letter starts at 10 + 8. The letter is not
    // the last item and therefore takes its ordinary advance.
    EXPECT_EQ(records[1].pixelX, 10 + 8);
    EXPECT_EQ(records[2].pixelX, snap(10.0 + 8.0 + advance('A', 1.0)));
    EXPECT_DOUBLE_EQ(caption.textWidth, 8.0 + advance('A', 1.0) + 8.0) << "the last item is an image";
}

TEST_F(CaptionText, AlignmentPlacesTheLineInItsBox)
{
    setUpCaption("Ab", 2.0);
    const double w = caption.textWidth;
    // The gap is in units and doubles to 8 pixels at scale 2, while the inset is already in
    // pixels. Both count only in the right-aligned case; the centred and left positions ignore
    // them.
    caption.rightSideGap = 4.0;
    caption.rightInset = 3.0;
    // 1 stands for right and bottom, 0 for centre, and 2 for left and top.
    const struct {
        uint32_t h;
        uint32_t v;
        double x;
        double top;
    } cases[] = {
        {1, 1, 10.0 + 200.0 - w - 8.0 - 3.0, 20.0 + 60.0 - caption.textHeight},
        {0, 0, 10.0 + (200.0 - w) * 0.5, 20.0 + (60.0 - caption.textHeight) * 0.5},
        {2, 2, 10.0, 20.0},
    };
    for (const auto& c : cases) {
        caption.alignmentH = c.h;
        caption.alignmentV = c.v;
        ASSERT_TRUE(caption.draw());
        ASSERT_EQ(caption.getDrawRecords().getCount(), 2);
        EXPECT_EQ(caption.getDrawRecords()[0].pixelX, snap(c.x)) << c.h;
        EXPECT_EQ(caption.getDrawRecords()[0].pixelY, snap(c.top + a)) << c.v;
    }
    // Centred in a box narrower than the text, the line starts at the box.
    caption.alignmentH = 0;
    // Here (5 - w) / 2 would be negative and push the start left of 10, so it is held at 0.
    caption.availableWidth = 5.0;
    ASSERT_TRUE(caption.draw());
    EXPECT_EQ(caption.getDrawRecords()[0].pixelX, 10);
}

TEST_F(CaptionText, MeasureRoundsOnlyTheLastGlyphFinely)
{
    setUpCaption("AV", 1.0);
    const CImageLayer& v = glyphLayer('V');
    const double last = v.advance * v.invScale;
    double width = 0.0, height = 0.0;
    caption.measure(width, height, true);
    // A last advance of 7.4567 adds 7.457 here but 7 in the coarse measure below; the letter
    // before it is rounded the same in both.
    EXPECT_DOUBLE_EQ(width, advance('A', 1.0) + roundHalfAway(last * 1000.0) / 1000.0);
    EXPECT_DOUBLE_EQ(height, a + d);
    caption.measure(width, height, false);
    EXPECT_DOUBLE_EQ(width, advance('A', 1.0) + roundHalfAway(last));

    caption.text = CString("a[IMG=is.button#Tall]");
    caption.measure(width, height, false);
    EXPECT_DOUBLE_EQ(width, advance('a', 1.0) + 10.0);
    EXPECT_DOUBLE_EQ(height, std::max(a + d, 15.5)) << "a taller image raises the line";

    caption.text = CString();
    caption.measure(width, height, false);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(height, 0.0);
    // Empty text still draws successfully, with no records, whereas a missing font below makes
    // draw() return false.
    EXPECT_TRUE(caption.draw());
    EXPECT_EQ(caption.getDrawRecords().getCount(), 0);

    caption.text = CString("x");
    caption.fontObject = nullptr;
    caption.measure(width, height, false);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(height, 0.0);
    EXPECT_FALSE(caption.draw());
}

TEST_F(CaptionText, StatesOtherThanTextTakeThePalettesColour)
{
    test::CRecordingConsole console;
    // setUpCaption leaves the palette alone, so it can be set first. It has no colour named Glow,
    // which forces the fallback, while the state Text takes the caption's own colour.
    owner.palette = emptyPalette();
    setUpCaption("[IMG=is.button#Dot:Text][IMG=is.button#Dot:Glow]", 1.0);
    ASSERT_TRUE(caption.draw());
    ASSERT_EQ(owner.requests.size(), 2u);
    EXPECT_EQ(owner.requests[0].color, &owner.colors[3]);
    EXPECT_EQ(owner.requests[1].color, &owner.palette->getFallbackColor());
    bool asked = false;
    for (const std::string& line : console.lines())
        asked = asked || line == "Color not found: 'Glow' // pal";
    EXPECT_TRUE(asked);
}

} // namespace
} // namespace zel
