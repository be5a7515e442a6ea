/*
 * Lays out marked-up text through a CTextEditor and checks the lines, character positions, hover,
 * selection and repaints that come out. A test sets scale, widths, alignment or fonts first, then
 * lays text out, then reads the paragraphs' lines, since positions depend on the settings in
 * force. Many checks go through a short text form of the layout, in which a wrong break, style or
 * colour shows as a string difference; geometry is checked against numbers worked out from the
 * font's metrics. The model reports to a test owner, which supplies the scale, counts layout
 * requests and records repainted bands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CTextWrapper.h"
#include "TextTestKit.h"

namespace zel {
namespace {

// GoogleTest builds a new fixture for each test, so scale, insets, alignment and text set in one
// test do not reach the next.
class TextWrapper : public test::TextTest {
protected:
    void SetUp() override
    {
        // The base set-up runs before `fonts` is used below.
        test::TextTest::SetUp();
        model.setOwner(&owner);
        // setFontObject returns an error object, or null on success. A fatal failure here makes
        // GoogleTest skip the test body, so no test runs on a model without fonts.
        ASSERT_EQ(model.setFontObject(fonts), nullptr);
        model.setAlignment(CTextWrapper::AlignLeft);
    }

    // The lines of a paragraph, " | " between lines: each glyph as its character ("_" for a
    // space) with the style letter of its font (r regular, b bold, i italic, j bold-italic, s
    // superscript) and its colour index when not 0; an image as "{name}".
    std::string describe(int32_t paragraph)
    {
        // Brings the lines up to date, so a caller may change text or settings and call describe
        // at once.
        model.updateLayout();
        static const char* const imageNames[] = {"HR", "Dot", "Tall", "Remove"};
        // Indexed by the font style number, so the letters must stay in the order of the
        // CFontObject styles, with one letter for each.
        static const char styleLetters[] = "bjirs";
        std::string out;
        const CTextParagraph& p = model.getParagraph(paragraph);
        for (int32_t l = 0; l < p.lines.getCount(); ++l) {
            // Tokens bring their own leading space, so a line after a break starts with " | " and
            // an empty last line ends the text with " |". One empty line and no lines at all both
            // give an empty string.
            if (l > 0)
                out += " |";
            for (const CTextChar& c : p.lines[l]->characters) {
                // Stays "?" when no image matches, which makes an unexpected image visible in the
                // failure text. A real question mark still differs, because a style letter follows
                // it.
                std::string token = "?";
                if (!c.isGlyph) {
                    for (const char* name : imageNames)
                        if (image(name) == c.image)
                            token = std::string("{") + name + "}";
                } else {
                    // A laid-out character carries its image but is not asked for its code, so
                    // code and style are found by comparing image pointers with those of the
                    // fonts. The inner break leaves only the code loop; the test on `token` ends
                    // the style loop.
                    for (int32_t style = 0; style < CFontObject::styleCount && token == "?"; ++style)
                        for (int32_t code = 0; code < font(style)->getImageCount(); ++code)
                            if (font(style)->getImage(code) == c.image) {
                                // The code is written as one raw byte, so glyph 164 appears as
                                // \xA4.
                                token = std::string(1, code == ' ' ? '_' : char(code)) + styleLetters[style];
                                break;
                            }
                }
                if (c.colorIndex != 0)
                    token += std::to_string(c.colorIndex);
                out += " " + token;
            }
        }
        return out;
    }

    // Replaces the whole text with one paragraph, number 0, and lays it out with the current
    // settings. Line references taken before the call must be fetched again.
    std::string layout(const char* text)
    {
        model.clearParagraphs();
        model.addParagraph(CString(text));
        return describe(0);
    }

    // Declared before the model, so it is destroyed after it: the model holds a pointer to this
    // owner.
    test::CTestTextOwner owner;
    CTextEditor model;
};

TEST_F(TextWrapper, MarkupTurnsTagsIntoStylesBreaksAndImagesAndShowsEverythingElseAsTyped)
{
    // Styles are switches, not counters: in "[B][B]x[/B]y" one closing tag ends both openings.
    // Colours nest: after "[/C2]" the "c" is back in colour 1. Tags are case-sensitive, and an
    // unknown tag, an unclosed one or an image that is not found stays as typed text. A known
    // closing tag with nothing open vanishes, while "[/XYZ]" is shown. Character 1 is dropped; its
    // literal is split because "\x01b" would read as a single hex escape.
    const struct {
        const char* text;
        const char* lines;
    } cases[] = {
        {"[B]Bold[/B] plain", " Bb ob lb db _r pr lr ar ir nr"},
        {"[b]", " [r br ]r"},
        {"a[B", " ar [r Br"},
        {"[XYZ]", " [r Xr Yr Zr ]r"},
        {"[IMG=is.none#Dot]", " [r Ir Mr Gr =r ir sr .r nr or nr er #r Dr or tr ]r"},
        {"[B][B]x[/B]y", " xb yr"},
        {"[I]a[B]b[/I]c[SUP]2[/SUP]", " ai bj cb 2s"},
        {"[C1]a[C2]b[/C2]c[/C1]d", " ar1 br2 cr1 dr"},
        {"x[BR]y", " xr | yr"},
        {"x[BR]", " xr |"},
        {"a\x01" "b", " ar br"},
        {"[IMG=is.button#Dot]x[IMG=is.button]", " {Dot} xr {HR}"},
        {"[/B][/XYZ]", " [r /r Xr Yr Zr ]r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layout(c.text), c.lines) << c.text;

    // A code the font has no glyph for takes glyph 164.
    CString wide("a");
    wide.appendCodePoint(0x263A);
    model.clearParagraphs();
    model.addParagraph(wide);
    // The hex escape ends at "r", which is not a hex digit, so this is byte 164 followed by the
    // regular style letter.
    EXPECT_EQ(describe(0), " ar \xA4r");
}

TEST_F(TextWrapper, StylesShiftAndColourTheirCharacters)
{
    // At scale 1 a missing multiplication by the scale would go unnoticed.
    owner.scale = 2.0;
    layout("[B]1[SUP]2[/SUP][/B][IMG=is.button#Dot:Hover]");
    const CTextLine& line = *model.getParagraph(0).lines[0];
    ASSERT_EQ(line.characters.getCount(), 3);
    // The ascent carries the factor 0.9998 and the descent does not; the expected values have to
    // follow this to match as doubles.
    const double a = font(CFontObject::regular)->ascent * 2.0 * 0.9998;
    const double d = font(CFontObject::regular)->descent * 2.0;
    const double capital = font(CFontObject::regular)->capitalHeight * 2.0;
    // Sum and descent are rounded up separately. With a = 24.685 and d = 6 this is 31 - 6 = 25,
    // not 24.685.
    const double glyphTop = std::ceil(a + d) - std::ceil(d);
    EXPECT_DOUBLE_EQ(line.characters[0].shiftY, glyphTop);
    EXPECT_DOUBLE_EQ(line.characters[1].shiftY, glyphTop - 0.5 * capital) << "superscript: up by half the capital height";
    EXPECT_DOUBLE_EQ(line.characters[2].shiftY, (a + d) * 0.5 - 16.0 * 0.5) << "images centre on the line";
    // The index points into the paragraph's imageStates, where the text after ":" in the tag is
    // kept; 0 is the "Hover" entry checked below.
    EXPECT_EQ(line.characters[2].stateIndex, 0);
    EXPECT_FALSE(line.characters[2].hasNoState);
    ASSERT_EQ(model.getParagraph(0).imageStates.getCount(), 1);
    EXPECT_EQ(*model.getParagraph(0).imageStates[0], "Hover");

    // Widths at scale 2: glyphs rounded down except the last one of the line; images truncated.
    layout("AV[IMG=is.button#Dot]AV");
    const CTextLine& measured = *model.getParagraph(0).lines[0];
    // Each of the five characters adds 1 to the line's width on top of its own. The third argument
    // of advance asks for the width without rounding down, which applies to the last glyph alone.
    const double expected = advance('A', 2.0) + 1 + advance('V', 2.0) + 1 + 16 + 1 + advance('A', 2.0) + 1
                            + advance('V', 2.0, true) + 1;
    EXPECT_DOUBLE_EQ(measured.width, expected);
    // The extra 1 belongs to the line's sum and is not part of the character's own width.
    EXPECT_DOUBLE_EQ(measured.characters[4].width, advance('V', 2.0, true));
}

TEST_F(TextWrapper, PasswordsActivePrefixAndUnavailableItems)
{
    model.setPassword(true);
    // "ab[B]" has five characters, hence five stars: in password mode the tag is not read as
    // markup.
    EXPECT_EQ(layout("ab[B]"), " *r *r *r *r *r") << "markup counts as characters";
    model.setActivePrefix(CString("> "));
    // Reset so that the count below covers the call to setActiveParagraph alone.
    owner.layoutRequests = 0;
    model.setActiveParagraph(0);
    EXPECT_EQ(owner.layoutRequests, 1);
    EXPECT_EQ(describe(0), " >r _r *r *r *r *r *r") << "the prefix is never starred";
    // -1 means no active paragraph, so the prefix goes away again.
    model.setActiveParagraph(-1);
    EXPECT_EQ(describe(0), " *r *r *r *r *r");
    model.setPassword(false);

    model.clearParagraphs();
    model.addParagraph(CString("[N/A]Name"));
    // This reference is read again after setParagraphText, so the tests rely on the paragraph
    // object being updated in place.
    const CTextParagraph& p = model.getParagraph(0);
    EXPECT_TRUE(p.isDisabled);
    EXPECT_EQ(p.text, "Name");
    EXPECT_EQ(p.sourceText, "[N/A]Name");
    EXPECT_EQ(describe(0), " Nr ar mr er");
    model.setParagraphText(0, CString("Plain"));
    EXPECT_FALSE(p.isDisabled) << "a new text clears the mark";

    // The limit applies after the "[N/A]" mark is taken off: "Longer" is cut to "Lon", and the
    // five characters of the mark use up none of the three.
    model.setMaxParagraphLength(3);
    model.setParagraphText(0, CString("[N/A]Longer"));
    EXPECT_EQ(p.text, "Lon");
    // False means nothing was changed: here the text kept is already "Lon", though it was set from
    // a longer string. An index outside the list, as 5 below, also gives false.
    EXPECT_FALSE(model.setParagraphTextIfChanged(0, CString("Lon")));
    EXPECT_FALSE(model.setParagraphTextIfChanged(5, CString("x")));
    EXPECT_TRUE(model.setParagraphTextIfChanged(0, CString("abc")));
}

TEST_F(TextWrapper, SeparatorRowIsAsTallAsItsImageAndIsNotAligned)
{
    // Two scales show that the rule's height follows the scale: 2 at scale 1 and 4 at scale 2,
    // with no rounding up to a font line.
    for (double s : {1.0, 2.0}) {
        owner.scale = s;
        model.setAlignment(CTextWrapper::AlignCentre);
        model.setAvailableWidth(100.0);
        model.clearParagraphs();
        model.addParagraph(CString("Above"));
        model.addParagraph(CString(CTextWrapper::separatorRowText));
        model.addParagraph(CString("Below"));
        EXPECT_EQ(describe(1), " {HR}");
        const CTextLine& rule = *model.getParagraph(1).lines[0];
        EXPECT_EQ(rule.naturalHeight, 4.0 * s / 2.0) << s;
        EXPECT_EQ(rule.height, 2.0 * s);
        // The row starts at 0 although the model is centred, and its image has width 0; the
        // "Above" row in the same layout is centred as usual.
        EXPECT_EQ(rule.x, 0.0);
        EXPECT_EQ(rule.characters[0].width, 0.0);
        EXPECT_EQ(rule.baselineOffset, 0.0);
        const CTextLine& above = *model.getParagraph(0).lines[0];
        EXPECT_DOUBLE_EQ(above.x, (100.0 - above.width) * 0.5);

        // Line lookup passes over the separator unless asked for it.
        const double middle = rule.y + rule.height * 0.5;
        EXPECT_EQ(model.findLineAtY(false, middle), nullptr);
        EXPECT_EQ(model.findLineAtY(true, middle), &rule);
    }
    // With other text in the paragraph it is an ordinary line with a rule in it.
    EXPECT_EQ(layout("x[IMG=is.button#HR:Action]"), " xr {HR}");
    EXPECT_DOUBLE_EQ(model.getParagraph(0).lines[0]->naturalHeight, model.getAscent() + model.getDescent());
}

TEST_F(TextWrapper, WrappingBreaksAtSpacesAndJustifiesWrappedLines)
{
    model.setTextWrapped(true);
    // Three advances plus the 1 that each character adds to a line.
    const double aaa = advance('a', 1.0) * 3 + 3;
    // Room for "aaa" and a little, not for "aaa bbb".
    model.setAvailableWidth(aaa + 4.0);
    EXPECT_EQ(layout("aaa bbb"), " ar ar ar | br br br") << "the space is on neither line";
    // The index counts characters of the text: "aaa" is 0 to 2, the dropped space is 3, so the
    // second line starts at 4.
    EXPECT_EQ(model.getParagraph(0).lines[1]->startIndex, 4u);
    EXPECT_EQ(layout("aaaaaaaaaa b"), " ar ar ar | ar ar ar | ar ar ar | ar _r br")
        << "a word longer than a line breaks where it no longer fits";
    EXPECT_EQ(layout("aaa  b"), " ar ar ar | _r br") << "only the space at the break is dropped";
    // Style switches are those at the break when the line is read again: room for "aaa b", so
    // the overflow comes after "[/C1]", which must not take the colour off the re-read "b".
    model.setAvailableWidth(aaa + advance(' ', 1.0) + 1 + advance('b', 1.0));
    EXPECT_EQ(layout("[C1]aaa b[/C1]b"), " ar1 ar1 ar1 | br1 br");
    model.setAvailableWidth(aaa + 4.0);

    model.setAlignment(CTextWrapper::AlignJustify);
    model.setInsets(2.0, 3.0, 0.0, 0.0);
    // Insets of 2 and 3 are added to the width, which leaves the same inner width aaa + 4 as
    // before; `A` below is that inner width.
    model.setAvailableWidth(2.0 + aaa + 4.0 + 3.0);
    layout("a a bbb cc");
    const CTextParagraph& p = model.getParagraph(0);
    ASSERT_EQ(p.lines.getCount(), 3);
    const double A = aaa + 4.0;
    const CTextLine& first = *p.lines[0];
    EXPECT_EQ(first.x, 2.0);
    // The line is "a a": its one space takes all of the slack, hence the division by 1.
    EXPECT_DOUBLE_EQ(first.justifySpace, (A - first.width) / 1.0);
    EXPECT_DOUBLE_EQ(p.lines[1]->justifySpace, 0.0) << "no space on the line";
    EXPECT_DOUBLE_EQ(p.lines[2]->justifySpace, 0.0) << "the last line";

    // No room at all: the paragraph keeps no lines.
    model.setAvailableWidth(5.5);
    EXPECT_EQ(layout("a"), "");
}

// A path breaks after a "/" that fits, which stays at the end of its line, never inside the name
// after it; a space later on the line is taken as well, the last place that fits first.
TEST_F(TextWrapper, APathBreaksAfterASlashNotInsideAName)
{
    model.setTextWrapped(true);
    const double aaa = advance('a', 1.0) * 3 + 3;
    model.setAvailableWidth(aaa + 4.0);
    struct Case {
        const char* text;
        const char* lines;
    };
    // In "a/aaaa" the break after "/" is taken first; the name "aaaa" is then itself too long and
    // splits into three and one. In "aaaa/a" the overflow comes before any "/", so the first line
    // breaks at a character and "a/a" fits on the next. In "a/a a" the space is the later place
    // that fits, so it wins over the "/".
    const Case cases[] = {
        {"a/aaaa", " ar /r | ar ar ar | ar"},
        {"/aa/aa", " /r ar ar /r | ar ar"},
        {"a/a a", " ar /r ar | ar"},
        {"aaaa/a", " ar ar ar | ar /r ar"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout(c.text), c.lines) << c.text;
    // Laid out again because the loop leaves its last case in the model. The "/" at index 1 stays
    // on the first line, so the second starts at 2.
    EXPECT_EQ(layout("a/aaaa"), " ar /r | ar ar ar | ar");
    EXPECT_EQ(model.getParagraph(0).lines[1]->startIndex, 2u);
}

// A run that is longer than a line and has no space or "/" to break at (an address, hex text)
// breaks before the character that does not fit; a line holds one character at least.
TEST_F(TextWrapper, ARunWithoutSpacesBreaksAtACharacter)
{
    model.setTextWrapped(true);
    const double aaa = advance('a', 1.0) * 3 + 3;
    model.setAvailableWidth(aaa + 4.0);
    EXPECT_EQ(layout("aaaaaaa"), " ar ar ar | ar ar ar | ar");
    // Nothing is dropped at a character break, so the next line starts at 3, where a break at a
    // space would skip one index.
    EXPECT_EQ(model.getParagraph(0).lines[1]->startIndex, 3u);
    EXPECT_EQ(layout("b aaaaaaa"), " br | ar ar ar | ar ar ar | ar") << "a space still comes first";
    EXPECT_EQ(layout("[B]aaaa[/B]aa"), " ab ab ab | ab ar ar") << "the style goes on across the break";
    model.setAvailableWidth(2.0);
    EXPECT_EQ(layout("aaa"), " ar | ar | ar") << "one character a line where none fits";
}

// Laying out a long run costs time in proportion to its length: ten times the characters may
// take ten times as long, with a quarter of a second to spare for a loaded machine; the square
// of the length takes seconds.
TEST_F(TextWrapper, LongRunsLayOutInLinearTime)
{
    model.setTextWrapped(true);
    model.setAvailableWidth(300.0);
    // Takes the shortest of three runs, which leaves out delays from other processes. Clearing the
    // old text is outside the measured time; building the string object, adding it and laying it
    // out are inside.
    auto bestOf3 = [&](char c, int32_t count) {
        const std::string text(size_t(count), c);
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            model.clearParagraphs();
            const auto start = std::chrono::steady_clock::now();
            model.addParagraph(CString(text.c_str()));
            model.updateLayout();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    // The run of "a" has no place to break. In the run of "[" each character could open a tag, yet
    // no "]" follows, so a search to the end of the text from each one would show up as quadratic
    // time.
    for (char c : {'a', '['}) {
        const double small = bestOf3(c, 10000);
        const double large = bestOf3(c, 100000);
        std::printf("[ info ] a run of '%c': 10,000 characters %.2f ms, 100,000 %.2f ms\n", c, small * 1e3, large * 1e3);
        // The factor 35 lies between 10 for linear growth and 100 for quadratic growth. With 10 ms
        // for the small run the limit is 0.35 + 0.25 = 0.6 s, while quadratic growth would need
        // about 1 s.
        EXPECT_LT(large, 35.0 * small + 0.25) << c;
    }
}

TEST_F(TextWrapper, AlignmentPlacesLinesInTheAvailableWidth)
{
    owner.scale = 2.0;
    model.setInsets(3.0, 5.0, 0.0, 0.0);
    model.setAvailableWidth(200.0);
    // -1 and -2 are markers, not positions: centred and right-aligned places depend on the line's
    // width and are worked out in the loop. The left inset of 3 is expected unscaled at scale 2.
    const struct {
        uint32_t alignment;
        double x;
    } cases[] = {
        {CTextWrapper::AlignCentre, -1.0},
        {CTextWrapper::AlignLeft, 3.0},
        {CTextWrapper::AlignJustify, 3.0},
        {CTextWrapper::AlignRight, -2.0},
    };
    for (const auto& c : cases) {
        model.setAlignment(c.alignment);
        // The empty text still gives one line, and it must be placed by the same rule.
        for (const char* text : {"ab", ""}) {
            layout(text);
            const CTextLine& line = *model.getParagraph(0).lines[0];
            const double want = c.x == -1.0 ? (200.0 - line.width) * 0.5
                                : c.x == -2.0 ? 200.0 - line.width - 2.0 * 2.0 - 5.0
                                              : c.x;
            EXPECT_DOUBLE_EQ(line.x, want) << c.alignment << " '" << text << "'";
        }
    }
}

TEST_F(TextWrapper, LayoutPlacesLinesAndParagraphs)
{
    // A line 15.5 high: an image taller than the line of a small font.
    CFontObject* small = metricsFont("small", 10.0, 3.0, 7.0);
    ASSERT_EQ(model.setFontObject(small), nullptr);
    model.setLineHeightModifier(3.0);
    model.setParagraphSpacing(4.0);
    model.addParagraph(CString("[IMG=is.button#Tall]"));
    model.addParagraph(CString("[IMG=is.button#Tall]"));
    model.updateLayout();
    const CTextParagraph& first = model.getParagraph(0);
    const CTextParagraph& second = model.getParagraph(1);
    // Compared by address further down, after the vertical alignment has changed: moving the text
    // must keep the line objects instead of building new ones.
    const CTextLine& line = *first.lines[0];
    EXPECT_EQ(line.naturalHeight, 15.5);
    EXPECT_EQ(line.height, 20.0) << "m = round(1.5) = 2: 15.5 + 4 = 19.5, up to 20";
    // Half of what rounding up added: (20 - 19.5) / 2.
    EXPECT_EQ(line.y, 0.25);
    EXPECT_DOUBLE_EQ(line.baselineOffset, 7.0 * 0.5 + 15.5 * 0.5 - 10.0 * 0.9998);
    EXPECT_EQ(first.startY, 0.0);
    EXPECT_EQ(first.height, 20.0);
    EXPECT_EQ(second.startY, 20.0) << "a paragraph starts at the bottom of the one before";
    EXPECT_EQ(second.lines[0]->y, 24.25) << "and its first line after the spacing";
    EXPECT_EQ(line.next, second.lines[0]);
    EXPECT_EQ(second.lines[0]->previous, &line);
    EXPECT_EQ(second.lines[0]->next, nullptr);
    double width = 0.0, height = 0.0;
    model.getTextSize(width, height);
    EXPECT_EQ(width, 11.0);
    // Two lines of 20 and one spacing of 4.
    EXPECT_EQ(height, 44.0);

    // Centred vertically, text taller than the view moves up.
    model.setVerticalAlignment(CTextWrapper::VAlignCentre);
    // (30 - 44) / 2 = -7, so the second line moves from 24.25 to 17.25.
    model.setAvailableHeight(30.0);
    model.updateLayout();
    EXPECT_EQ(first.startY, -7.0);
    EXPECT_EQ(second.lines[0]->y, 17.25);

    // Line lookup: each band from its line's y; one line answers any point above its bottom.
    model.setVerticalAlignment(CTextWrapper::VAlignTop);
    EXPECT_EQ(model.findLineAtY(false, -1.0), nullptr);
    EXPECT_EQ(model.findLineAtY(false, 0.2), nullptr) << "above the first band";
    EXPECT_EQ(model.findLineAtY(false, 0.25), &line);
    EXPECT_EQ(model.findLineAtY(false, 20.24), &line);
    EXPECT_EQ(model.findLineAtY(false, 22.0), nullptr) << "the spacing belongs to no line";
    EXPECT_EQ(model.findLineAtY(false, 44.24), second.lines[0]);
    EXPECT_EQ(model.findLineAtY(false, 44.25), nullptr);
    // With two lines a point above the first finds nothing; with one line left even -50 finds it.
    model.removeParagraph(1);
    EXPECT_EQ(model.findLineAtY(false, -50.0), first.lines[0]);
    EXPECT_EQ(model.findLineAtY(false, 20.25), nullptr);
}

TEST_F(TextWrapper, DumpWritesTheLayoutAsText)
{
    owner.scale = 2.0;
    CFontObject* dumped = metricsFont("dumped", 12.345, 3.0, 9.0);
    ASSERT_EQ(model.setFontObject(dumped), nullptr);
    model.setLineHeightModifier(3.0);
    model.setParagraphSpacing(4.0);
    model.addParagraph(CString("[IMG=is.button#Dot]"));
    // An empty paragraph still has a line, but no characters, so its part of the dump has no Char
    // row.
    model.addParagraph(CString(""));
    CPtrArray<CString> lines;
    model.dumpLayout(lines);
    std::string text;
    for (const CString* line : lines)
        text += test::utf8(*line) + "\n";
    // a = 12.345 x 2 x 0.9998 = 24.685..., d = 6, m = 3: lines 30.685 + 6 high, up to 37.
    EXPECT_EQ(text,
              "FontAscent 24.69\n"
              "FontDescent 6.00\n"
              "FontHeight 18.00\n"
              "LineHeightModifier 6.00 (original 3.00, winscale 2.00)\n"
              "TextSize 17.00 x 82.00\n"
              "AvailableHeight 0.00\n"
              "AlignOffsetY 0.00\n"
              "Paragraph[0].StartY 0.00\n"
              "Paragraph[0].Line[0].StartY 0.16\n"
              "Paragraph[0].Line[0].Height 37.00\n"
              "Paragraph[0].Line[0].Char[0].ShiftY 10.34\n"
              "Paragraph[1].StartY 37.00\n"
              "Paragraph[1].Line[0].StartY 45.16\n"
              "Paragraph[1].Line[0].Height 37.00\n");

    CTextWrapper fontless;
    fontless.dumpLayout(lines);
    // The array still holds the 14 rows of the first dump: the call neither adds to it nor clears
    // it.
    EXPECT_EQ(lines.getCount(), 14) << "nothing without a regular font";
}

TEST_F(TextWrapper, OnlyChangedParagraphsAreWrappedAgain)
{
    for (const char* text : {"a", "b", "c"})
        model.addParagraph(CString(text));
    model.updateLayout();
    // A mark only the first paragraph's current line carries: a line wrapped anew lacks it.
    model.getParagraph(0).lines[0]->justifySpace = 123.0;

    // "a", "b", "c" becomes "a", "x".
    EXPECT_FALSE(model.setParagraphTextIfChanged(0, CString("a")));
    EXPECT_TRUE(model.setParagraphTextIfChanged(1, CString("x")));
    model.removeParagraph(2);
    EXPECT_EQ(model.getParagraphCount(), 2);
    EXPECT_EQ(describe(1), " xr");
    EXPECT_EQ(model.getParagraph(0).lines[0]->justifySpace, 123.0) << "the first paragraph is not wrapped again";

    // A queued paragraph stays queued when others are inserted or removed before it.
    model.setParagraphText(1, CString("y"));
    model.insertParagraph(0, CString("new"));
    EXPECT_EQ(describe(0), " nr er wr");
    EXPECT_EQ(describe(2), " yr");
    EXPECT_EQ(model.getParagraph(1).lines[0]->paragraphIndex, 1u) << "later lines are renumbered";
    EXPECT_EQ(model.getParagraph(2).lines[0]->paragraphIndex, 2u);
    // The same in the other direction: queued at index 2, the paragraph is at index 1 once the
    // first one is removed.
    model.setParagraphText(2, CString("z"));
    model.removeParagraph(0);
    EXPECT_EQ(describe(1), " zr");
    EXPECT_EQ(model.getParagraph(1).lines[0]->paragraphIndex, 1u);

    // An empty model gains one empty paragraph unless it may have none.
    model.clearParagraphs();
    model.updateLayout();
    EXPECT_EQ(model.getParagraphCount(), 1);
    EXPECT_EQ(model.getParagraph(0).lines.getCount(), 1);
    model.clearParagraphs();
    model.setAllowNoParagraphs(true);
    double width = 0.0, height = 0.0;
    // Measuring must not add the empty paragraph here, which the count of 0 below checks.
    model.getTextSize(width, height);
    EXPECT_EQ(model.getParagraphCount(), 0);
    EXPECT_DOUBLE_EQ(height, model.getAscent() + model.getDescent()) << "an empty text is one line high";
}

TEST_F(TextWrapper, FontsComeFromTheFontObject)
{
    CTextWrapper wrapper;
    EXPECT_EQ(test::takeErrorMessage(wrapper.setFontObject(nullptr)), "Font object is empty.");
    EXPECT_EQ(wrapper.getFont(CFontObject::regular), nullptr);

    ASSERT_EQ(wrapper.setFontObject(fonts), nullptr);
    CFontObject* small = metricsFont("only-regular", 10.0, 3.0, 7.0);
    // Repeated now that the wrapper has fonts, to show that the refusal leaves the earlier ones in
    // place.
    EXPECT_EQ(test::takeErrorMessage(wrapper.setFontObject(nullptr)), "Font object is empty.");
    EXPECT_EQ(wrapper.getFont(CFontObject::bold), font(CFontObject::bold)) << "a refused object changes nothing";
    ASSERT_EQ(wrapper.setFontObject(small), nullptr);
    for (int32_t style = 0; style < CFontObject::styleCount; ++style)
        EXPECT_EQ(wrapper.getFont(style), small->getFont(CFontObject::regular)) << "missing styles take the regular font";

    // Before any font, glyphs are dropped: paragraphs are empty lines.
    CTextWrapper fontless;
    fontless.addParagraph(CString("abc"));
    fontless.updateLayout();
    ASSERT_EQ(fontless.getParagraph(0).lines.getCount(), 1);
    EXPECT_EQ(fontless.getParagraph(0).lines[0]->characters.getCount(), 0);
}

TEST_F(TextWrapper, ListsHoverAndSelectEnabledParagraphsAndRepaintTheirBands)
{
    model.setAvailableWidth(100.0);
    for (const char* text : {"One", "[N/A]Two", CTextWrapper::separatorRowText, "Four"})
        model.addParagraph(CString(text));
    model.updateLayout();
    auto middleOf = [this](int32_t i) {
        const CTextParagraph& p = model.getParagraph(i);
        return p.startY + p.height * 0.5;
    };
    // A band is left, top, width and height, the form in which the owner records repaints. It
    // spans the whole available width, not just the text.
    auto band = [this](int32_t i) {
        const CTextParagraph& p = model.getParagraph(i);
        return std::vector<double>{0.0, p.startY, 100.0, p.height};
    };

    // Hover only when enabled; none over a disabled row, a separator or beside the text.
    model.trackPointer(false, 10.0, middleOf(0));
    EXPECT_EQ(model.hoveredParagraph, -1);
    model.hoverEnabled = true;
    model.trackPointer(false, 10.0, middleOf(0));
    EXPECT_EQ(model.hoveredParagraph, 0);
    // Only one band is expected: nothing was hovered before, and the call with hovering off must
    // not have asked for a repaint.
    EXPECT_EQ(owner.repaints, (std::vector<std::vector<double>>{band(0)}));
    for (double point : {middleOf(1), middleOf(2)}) {
        // Hovers the first row again so that -1 has to come from leaving it, not from a state that
        // was already there.
        model.trackPointer(false, 10.0, middleOf(0));
        model.trackPointer(false, 10.0, point);
        EXPECT_EQ(model.hoveredParagraph, -1) << point;
    }
    model.trackPointer(false, 10.0, middleOf(3));
    EXPECT_EQ(model.hoveredParagraph, 3);
    owner.repaints.clear();
    model.trackPointer(false, 100.5, middleOf(3));
    EXPECT_EQ(model.hoveredParagraph, -1) << "right of the available width";
    // Leaving a row repaints the row that was left and nothing else.
    EXPECT_EQ(owner.repaints, (std::vector<std::vector<double>>{band(3)}));

    // Selection.
    EXPECT_FALSE(model.selectParagraph(0)) << "selection is off";
    model.selectionEnabled = true;
    owner.repaints.clear();
    EXPECT_TRUE(model.selectParagraph(0));
    EXPECT_EQ(owner.repaints, (std::vector<std::vector<double>>{band(0)}));
    EXPECT_FALSE(model.selectParagraph(0)) << "no change";
    EXPECT_FALSE(model.selectParagraph(1)) << "a disabled row keeps an enabled selection";
    EXPECT_EQ(model.selectedParagraph, 0);
    // Returns true because the selection changes from 0 to none, unlike a disabled row, which is
    // refused and leaves it as it was.
    EXPECT_TRUE(model.selectParagraph(9));
    EXPECT_EQ(model.selectedParagraph, -1) << "outside the list selects none";

    model.selectParagraphAt(middleOf(2));
    EXPECT_EQ(model.selectedParagraph, -1) << "a separator row is never selected";
    model.selectParagraphAt(middleOf(1));
    EXPECT_EQ(model.selectedParagraph, -1);
    // Set by hand to check that selecting a row by position also drops a pending select-all.
    model.selectAllPending = true;
    model.selectParagraphAt(middleOf(3));
    EXPECT_EQ(model.selectedParagraph, 3);
    EXPECT_FALSE(model.selectAllPending);

    EXPECT_FALSE(model.isDisabledAt(middleOf(0)));
    EXPECT_TRUE(model.isDisabledAt(middleOf(1)));
    EXPECT_TRUE(model.isDisabledAt(middleOf(2)));
    // A point on no row counts as disabled, so a caller need not test for a missing row first.
    EXPECT_TRUE(model.isDisabledAt(-5.0));
}

TEST_F(TextWrapper, AcceptedCharacters)
{
    EXPECT_TRUE(model.acceptsChar('x')) << "an empty set accepts everything";
    CString set("0123456789.-");
    // Put in the set on purpose: the refusal below then comes from the upper limit, not from the
    // character being absent.
    set.appendCodePoint(0xE000);
    model.setAcceptChars(set);
    EXPECT_TRUE(model.acceptsChar('7'));
    EXPECT_TRUE(model.acceptsChar('-'));
    EXPECT_FALSE(model.acceptsChar('x'));
    EXPECT_FALSE(model.acceptsChar(0xE000)) << "above 0xDFFF is never in the set";
    // An empty set lifts the restriction again, so "x", refused just before, is accepted.
    model.setAcceptChars(CString());
    EXPECT_TRUE(model.acceptsChar('x'));
}

} // namespace
} // namespace zel
