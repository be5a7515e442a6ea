/*
 * Checks how a text view in a view tree gets its text, passes attributes on to its editor, and
 * derives its size and scroll state from the layout. The fixture adds a value list under the root;
 * textView() builds a root view with one text view, and paragraphs() reads the text back from the
 * editor. Most tests set attributes or list values and compare the editor or the view's own
 * attributes afterwards. Those that depend on positions or sizes update the area tree first, since
 * the solved areas feed the layout. Fonts that have metrics but no glyphs give line heights that
 * can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "TextTestKit.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

// Text views in a view tree, their fonts from the shared tree's test fonts, their items from a
// value list "list" under the root.
class TextView : public test::TextTestOn<test::ViewTreeTest> {
protected:
    // The base SetUp() has to run first: it makes the root and the shared fonts. If an ASSERT
    // fails here, gtest skips the test body, so the tests can use list without a check.
    void SetUp() override
    {
        test::TextTestOn<test::ViewTreeTest>::SetUp();
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(made, "ui:value-list-manual", "list", false), nullptr);
        list = dynamic_cast<CValueList*>(made);
        ASSERT_NE(list, nullptr);
    }

    // Replaces all values of the list. A view that is bound to it takes up the change; one with a
    // title does not.
    void setValues(std::initializer_list<const char*> values)
    {
        CPtrArray<CString> items;
        for (const char* v : values)
            items.add(CString(v));
        EXPECT_EQ(test::takeErrorMessage(list->setValues(items)), "");
    }

    // A text view in a root view, with the test font and the given attributes.
    CTextView* textView(std::vector<std::pair<std::string, std::string>> attrs)
    {
        // The font goes in front so that the view has it before the attributes of the test are
        // applied.
        attrs.insert(attrs.begin(), {"font-name", "shared::font.text"});
        makeRoot({{"ui:textview", "text", std::move(attrs), {}}});
        // Null when the view was not created or has another class; the tests assert it before use.
        return dynamic_cast<CTextView*>(root->findObject(CString("main.text")));
    }

    // Brings the layout up to date and returns the source text of the paragraphs, with markup
    // still in it: a disabled item reads "[N/A]Gone".
    std::vector<std::string> paragraphs(CTextView* view)
    {
        std::vector<std::string> out;
        view->getEditor()->updateLayout();
        for (int32_t i = 0; i < view->getEditor()->getParagraphCount(); ++i)
            out.push_back(test::utf8(view->getEditor()->getParagraph(i).sourceText));
        return out;
    }

    CValueList* list = nullptr;
};

// Covers the three things a value list decides: the text of the items, which of them are disabled,
// and whether the view as a whole is.
TEST_F(TextView, ItemsComeFromTheValueList)
{
    setValues({"Bank A|12|x", "Plain", "[N/A]Gone|3"});
    CTextView* view = textView({{"text-source", "list"}, {"separator-char", "|"}});
    ASSERT_NE(view, nullptr);
    // Only the part after the last separator goes: "Bank A|12|x" keeps its first bar, and "Plain"
    // has none and stays whole.
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Bank A|12", "Plain", "[N/A]Gone"}))
        << "cut before the last separator";
    // The "[N/A]" mark disables its own paragraph; the view stays enabled.
    EXPECT_TRUE(view->getEditor()->getParagraph(2).isDisabled);
    EXPECT_FALSE(view->getAttrBool("is-disabled"));

    // An empty list disables the view and shows the no-items title.
    view->setAttr(CString("no-items-title"), CString("Nothing"), true);
    setValues({});
    // The title fills one paragraph, so the paragraph count cannot tell an empty list from a list
    // with one item; hasNoItems() can.
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Nothing"}));
    EXPECT_TRUE(view->hasNoItems());
    EXPECT_TRUE(view->getAttrBool("is-disabled"));
    setValues({"Back"});
    // Checked before paragraphs() updates the layout: the view is enabled again as soon as the
    // list has values.
    EXPECT_FALSE(view->getAttrBool("is-disabled"));
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Back"}));
}

// Index 5 lies past the three values. The view then shows one empty paragraph, which is not the
// same as having no items.
TEST_F(TextView, OneValueOfTheListPastItsEndIsOneEmptyParagraph)
{
    setValues({"a", "b", "c"});
    CTextView* view = textView({{"text-source", "list"}, {"text-source-single-value", "5"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{""}));
    EXPECT_FALSE(view->getAttrBool("is-disabled")) << "one item, even an empty one, keeps the view enabled";
    view->setAttr(CString("text-source-single-value"), CString("1"), true);
    // The values are set again after the index has changed, and the text is read after that. The
    // index counts from 0, so 1 picks "b".
    setValues({"a", "b", "c"});
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"b"}));
}

// Replacing a, b, c by a, x must leave the first paragraph's lines alone, rewrite the second and
// drop the third.
TEST_F(TextView, ANewSourceChangesOnlyWhatDiffers)
{
    setValues({"a", "b", "c"});
    CTextView* view = textView({{"text-source", "list"}});
    ASSERT_NE(view, nullptr);
    CTextEditor& editor = *view->getEditor();
    // Makes sure that the paragraphs have lines before lines[0] is used below.
    editor.updateLayout();
    // A mark only the first paragraph's current line carries: a line wrapped anew lacks it.
    editor.getParagraph(0).lines[0]->justifySpace = 123.0;
    setValues({"a", "x"});
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(editor.getParagraph(0).lines[0]->justifySpace, 123.0) << "the first paragraph is not wrapped again";
}

// With both attributes given the title is shown, and later changes to the list do not reach the
// view.
TEST_F(TextView, ATitleWinsOverTheTextSourceAndIsSetOnlyWhenItDiffers)
{
    setValues({"a", "b"});
    CTextView* view = textView({{"text-source", "list"}, {"title", "Label"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Label"}));
    setValues({"c"});
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Label"})) << "the source is never bound";

    // The listener is attached after the view is built, so the first title is not among its pings.
    test::CProbeObject* listener = probe(root, "listener");
    listener->listenObject(view->getFullName(), CString("title-changed"), CString("ping"));
    ASSERT_EQ(view->setAttr(CString("title"), CString("Label"), true), nullptr);
    EXPECT_EQ(listener->pings, 0) << "the text it shows already";
    ASSERT_EQ(view->setAttr(CString("title"), CString("Other"), true), nullptr);
    EXPECT_EQ(listener->pings, 1);
    // Changes the editor behind the attribute's back: "title" still says "Other", but the view now
    // shows two paragraphs.
    view->getEditor()->addParagraph(CString("second"));
    ASSERT_EQ(view->setAttr(CString("title"), CString("Other"), true), nullptr);
    // The new title is compared with the text shown and not with the stored attribute, so the same
    // string counts as a change here.
    EXPECT_EQ(listener->pings, 2) << "two paragraphs become one";
    EXPECT_EQ(paragraphs(view), (std::vector<std::string>{"Other"}));
}

// Both failures, an empty name and an unknown one, return an error and leave the editor with the
// font it had.
TEST_F(TextView, FontNamesAreCheckedAndAFailureKeepsTheFont)
{
    CTextView* view = textView({{"title", "x"}});
    ASSERT_NE(view, nullptr);
    CFont* regular = view->getEditor()->getFont(CFontObject::regular);
    // Compares pointers: the editor uses the shared font object's own CFont, not a copy.
    ASSERT_EQ(regular, font(CFontObject::regular));
    EXPECT_EQ(test::takeErrorMessage(view->setAttr(CString("font-name"), CString(""), true)),
              "Attribute 'font-name' is empty");
    EXPECT_EQ(test::takeErrorMessage(view->setAttr(CString("font-name"), CString("shared::font.none"), true)),
              "Font 'shared::font.none' not found.");
    EXPECT_EQ(view->getEditor()->getFont(CFontObject::regular), regular);
    // Setting an attribute to the value it already holds does nothing, so no second lookup takes
    // place and no error comes back.
    EXPECT_EQ(view->setAttr(CString("font-name"), CString("shared::font.none"), true), nullptr)
        << "the failed name was stored: the same name again changes nothing";
}

// The limit is worked out for one line more than the item count: 3 items give 4 lines and the 3
// gaps between them.
TEST_F(TextView, MaxItemCountSetsTheMaximumTextHeight)
{
    // Lines 12 pixels high: the layout's ascent is the font's times 0.9998.
    metricsFont("twelve", 10.0 / 0.9998, 2.0, 7.0);
    // With a line height of 10 + 2 = 12 and a spacing of 10 this makes 48 + 30 = 78, divided by
    // the scale of 1.
    makeRoot({{"ui:textview",
               "text",
               {{"font-name", "shared::font.twelve"}, {"paragraph-spacing", "10"}, {"max-item-count", "3"}},
               {}}});
    auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.text")));
    ASSERT_NE(view, nullptr);
    EXPECT_NEAR(view->getAttrDouble("max-text-height"), 78.0, 1e-9) << "(4 x 12 + 3 x 10) / 1";
    // The view's own limit has to agree with the attribute that was written.
    EXPECT_NEAR(view->getMaxTextHeight(), 78.0, 1e-9);
}

// Sets a range of attributes at creation and reads them back from the editor, or from the view for
// the colour names.
TEST_F(TextView, AttributesReachTheModel)
{
    CTextView* view = textView({{"title", "x"},
                                {"text-alignment", "right"},
                                {"text-alignment-v", "middle"},
                                {"is-text-wrapped", "true"},
                                {"is-password", "true"},
                                {"is-paragraph-selectable", "true"},
                                {"line-height-modifier", "3"},
                                {"text-color", "Ink"},
                                {"paragraph-hover-color", "Glow"}});
    ASSERT_NE(view, nullptr);
    const CTextEditor& editor = *view->getEditor();
    EXPECT_EQ(editor.getAlignment(), uint32_t(CTextWrapper::AlignRight));
    // The vertical alignment is called "middle" in the attribute and VAlignCentre in the model.
    EXPECT_EQ(editor.getVerticalAlignment(), uint32_t(CTextWrapper::VAlignCentre));
    EXPECT_TRUE(editor.isTextWrapped());
    EXPECT_TRUE(editor.selectionEnabled);
    // Hovering was not asked for and stays off: a hover colour alone does not switch it on.
    EXPECT_FALSE(editor.hoverEnabled);
    EXPECT_EQ(editor.getLineHeightModifier(), 3.0);
    // Colour names are kept by index: 3 is the text colour and 0 the hover colour.
    EXPECT_EQ(test::utf8(view->getColorName(3)), "Ink");
    EXPECT_EQ(test::utf8(view->getColorName(0)), "Glow");
    ASSERT_EQ(view->setAttr(CString("text-alignment"), CString("Left"), true), nullptr);
    // "Left" with a capital is not "left". An unknown name falls back to centred and returns no
    // error.
    EXPECT_EQ(editor.getAlignment(), uint32_t(CTextWrapper::AlignCentre)) << "compared exactly";
}

// Views with the same "tab-group" value share one value list of member paths, which is made as a
// child of the main view.
TEST_F(TextView, TabGroupMembersShareOneListInInitOrder)
{
    makeRoot({{"ui:textview", "first", {{"tab-group", "knobs.main#2"}, {"title", "a"}}, {}},
              {"ui:view", "box", {}, {{"ui:textview", "second", {{"tab-group", "knobs.main#2"}, {"title", "b"}}, {}}}},
              {"ui:textview", "other", {{"tab-group", "solo"}, {"title", "c"}}, {}}});
    // The dot and the "#" of the group name become "--" in the object name: "knobs.main#2" gives
    // "knobs--main--2". This local list hides the fixture's member of the same name.
    auto* list = dynamic_cast<CValueList*>(root->findObject(CString("main.tab-group-value-list-knobs--main--2")));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> members;
    for (const CString* member : list->getValues())
        members.push_back(test::utf8(*member));
    // The nested view comes second, as it does in the tree, and is listed with its full path.
    EXPECT_EQ(members, (std::vector<std::string>{"main.first", "main.box.second"}));
    auto* second = dynamic_cast<CTextView*>(root->findObject(CString("main.box.second")));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(test::utf8(second->getTabGroupPath()), ".tab-group-value-list-knobs--main--2");
    // A group with a single member gets a list too, separate from the other one.
    ASSERT_NE(root->findObject(CString("main.tab-group-value-list-solo")), nullptr);

    // A member that goes leaves the group.
    second->destroy();
    ASSERT_EQ(list->getValues().getCount(), 1);
    EXPECT_EQ(test::utf8(*list->getValues()[0]), "main.first");
}

// Borders on four sides with different widths, so that a mix-up of two sides would show in the
// numbers.
TEST_F(TextView, TheSolvedAreaReachesTheModel)
{
    CView* main = makeRoot({{"ui:textview",
                             "text",
                             {{"font-name", "shared::font.text"},
                              {"title", "Some text"},
                              {"placement", "top"},
                              {"width", "200"},
                              {"height", "50"},
                              {"inner-border", "L3 R5 T2 B1"}},
                             {}}},
                           {{"width", "300"}, {"height", "200"}});
    ASSERT_NE(main, nullptr);
    // The editor's available size comes from the solved area, so the tree is updated before
    // anything is read.
    ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
    auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.text")));
    ASSERT_NE(view, nullptr);
    const CTextEditor& editor = *view->getEditor();
    // The left and right borders are taken off the width, 200 - 3 - 5 = 192, and the top and
    // bottom ones off the height, 50 - 2 - 1 = 47.
    EXPECT_EQ(editor.getAvailableWidth(), 200.0 - 3.0 - 5.0);
    EXPECT_EQ(editor.getAvailableHeight(), 50.0 - 2.0 - 1.0);
    EXPECT_EQ(editor.getInsetLeft(), 3.0);
    EXPECT_EQ(editor.getInsetBottom(), 1.0);
    // The inner frame starts at the view's own corner moved in by the left border, 3, and the top
    // border, 2.
    EXPECT_EQ(view->getFrame().innerX, view->lastTotalRect[0] + 3.0);
    EXPECT_EQ(view->getFrame().innerY, view->lastTotalRect[1] + 2.0);
}

// The view has no height attribute at the start, so its height comes from the text: two items stay
// below the maximum of 78, eight go past it.
TEST_F(TextView, TheHeightFollowsTheTextUpToTheMaximum)
{
    for (const bool many : {false, true}) {
        if (many)
            setValues({"1", "2", "3", "4", "5", "6", "7", "8"});
        else
            setValues({"one", "two"});
        CView* main = makeRoot({{"ui:textview",
                                 "text",
                                 {{"font-name", "shared::font.text"},
                                  {"text-source", "list"},
                                  {"placement", "top"},
                                  {"width", "200"},
                                  {"max-text-height", "78"}},
                                 {}}},
                               {{"width", "300"}, {"height", "400"}});
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.text")));
        ASSERT_NE(view, nullptr);
        double width = 0.0, height = 0.0;
        view->getEditor()->getTextSize(width, height);
        if (many) {
            // Guards the test itself: if the eight lines were not clearly taller than 78, the next
            // check would prove nothing about the limit.
            ASSERT_GT(height, 78.0 + 8.0);
            EXPECT_DOUBLE_EQ(view->getAttrDouble("height"), 78.0) << "a taller text is held at the maximum";
        } else {
            // Below the limit the view adds 0.3 to the text's height.
            EXPECT_DOUBLE_EQ(view->getAttrDouble("height"), height + 0.3) << "a text below it sets the height";
        }
        // Removes the main view, so the next round can build another under the same name.
        main->destroy();
    }
}

// The compact size is the text's size in pixels divided by the scale. The first part checks it at
// scale 2 for a read-only and an editable view, the second at scale 1 for a wrapped text.
TEST_F(TextView, CompactSizeComesFromTheText)
{
    // 39 pixels of image and its 1-pixel gap: a text 40 pixels wide at scale 2.
    for (const bool readOnly : {true, false}) {
        CView* main = makeRoot({{"ui:textview",
                                 "label",
                                 {{"font-name", "shared::font.text"},
                                  {"title", "[IMG=is.button#Wide]"},
                                  {"is-read-only", readOnly ? "true" : "false"}},
                                 {}}},
                               {{"width", "300"}, {"height", "200"}});
        ASSERT_NE(main, nullptr);
        // The window writes the scale record together with the areas' scale.
        main->area->setScale(2.0, 1.0);
        // The scale record has to match the area's scale, so both are set by hand before the tree
        // is updated.
        main->area->getScaleRecord()->set(1.0, 2.0);
        ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.label")));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->updateTextSize(), nullptr);
        double width = 0.0, height = 0.0;
        view->getEditor()->getTextSize(width, height);
        // Fixes the input of the next two checks: 39 + 1 = 40 pixels.
        ASSERT_EQ(width, 40.0);
        // Read-only: 40 / 2 = 20. Editable: (40 + 2) / 2 = 21, so the caret's pixels are added
        // before the scale is divided out.
        EXPECT_EQ(view->getAttrDouble("compact-width"), readOnly ? 20.0 : 21.0) << "two pixels for the caret";
        // The height is rounded up to whole pixels first and divided by the scale afterwards, so
        // it can end in a half.
        EXPECT_EQ(view->getAttrDouble("compact-height"), std::ceil(height) / 2.0);
        main->destroy();
    }

    // The ascent is divided by 0.9998 because the layout multiplies it by that: 20 + 10.2 gives a
    // line of 30.2 pixels.
    metricsFont("tall", 20.0 / 0.9998, 10.2, 7.0);
    makeRoot({{"ui:textview", "label", {{"font-name", "shared::font.tall"}, {"title", "x"}, {"is-text-wrapped", "true"}}, {}}});
    auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.label")));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->updateTextSize(), nullptr);
    EXPECT_EQ(view->getAttrDouble("compact-height"), 31.0) << "30.2 pixels up to 31";
    EXPECT_EQ(view->getAttrString("compact-width"), "") << "a wrapped text sets no compact width";
}

// "ratio-y" is the visible part of the text and "offset-y" the scrolled part, both as fractions of
// the text height. The largest offset is therefore 1 minus the ratio.
TEST_F(TextView, ScrollStateFollowsTheText)
{
    // Line heights (a + d) of 101 and 200 pixels in a view 100 pixels high.
    metricsFont("h101", 100.0 / 0.9998, 1.0, 7.0);
    // The two fonts give one-line texts of 100 + 1 = 101 and 100 + 100 = 200 pixels, so changing
    // the font changes the text height and nothing else.
    metricsFont("h200", 100.0 / 0.9998, 100.0, 7.0);
    CView* main = makeRoot({{"ui:textview",
                             "list",
                             {{"font-name", "shared::font.h101"},
                              {"title", "x"},
                              {"is-scrollable", "true"},
                              {"is-read-only", "true"},
                              {"placement", "top"},
                              {"width", "200"},
                              {"height", "100"}},
                             {}}},
                           {{"width", "300"}, {"height", "300"}});
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
    auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.list")));
    ASSERT_NE(view, nullptr);
    // The visible height is one half of every ratio below, so it is checked before they are.
    ASSERT_EQ(view->lastClipRect[3], 100.0);
    ASSERT_EQ(view->updateTextSize(), nullptr);
    // 100 / 101 is about 0.9901. Above 0.99 the ratio is set to 1, as if the whole text fitted.
    EXPECT_EQ(view->getAttrDouble("ratio-y"), 1.0) << "100 / 101 is above 0.99: no scrolling for one pixel";

    ASSERT_EQ(view->setAttr(CString("offset-y"), CString("0.8"), true), nullptr);
    // No call to updateTextSize() follows: setting the font measures the text again by itself.
    ASSERT_EQ(view->setAttr(CString("font-name"), CString("shared::font.h200"), true), nullptr);
    EXPECT_EQ(view->getAttrDouble("ratio-y"), 0.5);
    // The ratio is 100 / 200 = 0.5, so the offset may be at most 0.5 and the stored 0.8 is cut to
    // that.
    EXPECT_EQ(view->getAttrDouble("offset-y"), 0.5) << "the offset stays within the shorter text";

    // Back to the top, so that the 0.5 checked below comes from the centring and not from the cut
    // before it.
    ASSERT_EQ(view->setAttr(CString("offset-y"), CString("0"), true), nullptr);
    // The text has one paragraph, so 7 is past its end.
    view->setScrollTarget(7);
    ASSERT_EQ(view->centerSelectedParagraph(0.0), nullptr);
    EXPECT_EQ(view->getAttrDouble("offset-y"), 0.5) << "a target past the end scrolls to the end";
}

// The paste event replaces the text with the clipboard's, cut to the field's limits as the colour
// editor's hex box has them; a read-only view keeps its text, as it does for keys.
TEST_F(TextView, APasteTakesTheFieldsLimitsAndSparesAReadOnlyView)
{
    // Longer than the field allows and with a second line, so both the length limit and the line
    // break matter.
    setClipboardText(CString("0123456789abcdef\nffffff"));
    const std::vector<std::pair<std::string, std::string>> font{{"font-name", "shared::font.text"}};
    // Puts the font pair in front of the given attributes. The vector is taken by value, so the
    // insertion changes a copy of the argument.
    auto with = [&](std::vector<std::pair<std::string, std::string>> attrs) {
        attrs.insert(attrs.begin(), font.begin(), font.end());
        return attrs;
    };
    makeRoot({{"ui:textview", "hex", with({{"title", "454545"}, {"max-paragraph-length", "6"},
                                          {"accept-chars", "0123456789abcdefABCDEF"}}), {}},
              {"ui:textview", "shown", with({{"title", "keep"}, {"is-read-only", "true"}}), {}}});
    auto* hex = dynamic_cast<CTextView*>(root->findObject(CString("main.hex")));
    auto* shown = dynamic_cast<CTextView*>(root->findObject(CString("main.shown")));
    ASSERT_NE(hex, nullptr);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(test::takeErrorMessage(hex->runEvent(CString("paste"), nullptr)), "");
    // The old text is gone and the first six characters of the first line remain. The second line
    // adds no paragraph. All the pasted characters are accepted ones, so the cut comes from the
    // length alone.
    EXPECT_EQ(paragraphs(hex), std::vector<std::string>{"012345"});

    // Pasting into a read-only view is no error; the event simply has no effect.
    EXPECT_EQ(test::takeErrorMessage(shown->runEvent(CString("paste"), nullptr)), "");
    EXPECT_EQ(paragraphs(shown), std::vector<std::string>{"keep"});
}

TEST_F(TextView, CentringATextWithoutHeightLeavesTheOffset)
{
    // No font: every line is 0 high, so the text height is 0.
    CView* main = makeRoot({{"ui:textview",
                             "list",
                             {{"title", "x"}, {"is-scrollable", "true"}, {"placement", "top"}, {"height", "100"}},
                             {}}},
                           {{"width", "300"}, {"height", "300"}});
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
    auto* view = dynamic_cast<CTextView*>(root->findObject(CString("main.list")));
    ASSERT_NE(view, nullptr);
    // A value other than 0 or an end position, so that a reset or a clamp would be noticed.
    ASSERT_EQ(view->setAttr(CString("offset-y"), CString("0.3"), true), nullptr);
    // Paragraph 0 exists, so it is the missing height that stops the centring and not a bad
    // target.
    view->setScrollTarget(0);
    ASSERT_EQ(view->centerSelectedParagraph(0.0), nullptr);
    // Offsets are fractions of the text height, and a height of 0 gives nothing to divide by, so
    // the offset is left alone.
    EXPECT_EQ(view->getAttrDouble("offset-y"), 0.3);
}

// Looks for one font line and one line position in the dump. It checks that they are there, not
// their values.
TEST_F(TextView, TheDumpCarriesTheLayout)
{
    CTextView* view = textView({{"title", "x"}});
    ASSERT_NE(view, nullptr);
    // Drops what building the view has printed, so the search below sees the dump's lines alone.
    console.clear();
    ASSERT_EQ(view->dumpTree(nullptr, 0, nullptr), nullptr);
    bool ascent = false;
    bool paragraph = false;
    for (const std::string& line : console.lines()) {
        // The flag stays set once a line has matched, so the order and number of the other lines
        // do not matter.
        ascent = ascent || line.find("FontAscent ") != std::string::npos;
        paragraph = paragraph || line.find("Paragraph[0].Line[0].StartY ") != std::string::npos;
    }
    EXPECT_TRUE(ascent);
    EXPECT_TRUE(paragraph);
}

// Follows colour names from the attribute into the view's table, and from there to resolved
// colours, including an index outside the table.
TEST_F(TextView, ColourNamesLiveInTheViewsColourTable)
{
    CTextView* view = textView({{"title", "x"}, {"text-color", "Ink"}, {"text-color2", "Mark"}});
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->colorTable, nullptr);
    // The table has six places whether or not they are named: 3 holds "text-color", 5 holds
    // "text-color2", and the hover colour at 0 is unset here.
    ASSERT_EQ(view->colorTable->colorNames.getCount(), 6);
    EXPECT_EQ(test::utf8(*view->colorTable->colorNames[3]), "Ink");
    EXPECT_EQ(test::utf8(*view->colorTable->colorNames[5]), "Mark");
    EXPECT_EQ(test::utf8(view->getColorName(0)), "") << "no hover colour";
    // Cleared by hand, so that the mark checked below can come from the new hover colour alone.
    view->colorTable->isDirty = 0;
    ASSERT_EQ(view->setAttr(CString("paragraph-hover-color"), CString("Glow"), true), nullptr);
    EXPECT_EQ(view->colorTable->isDirty, 1) << "a new name is resolved again";

    // The test palette knows no colour: every name resolves to its default colour, which the
    // highlights take as none.
    console.clear();
    const CColor* ink = view->getColorByIndex(3);
    EXPECT_TRUE(view->isDefaultColor(ink));
    // The table's indices run from 0 to 5. Index 9 gives the default colour instead of a null
    // pointer, and that is what the unknown "Ink" resolved to as well.
    EXPECT_EQ(view->getColorByIndex(9), ink);
    bool reported = false;
    for (const std::string& line : console.lines())
        reported = reported || line == "WRONG COLOR INDEX 9";
    // The wrong index is also reported on the console, with its number.
    EXPECT_TRUE(reported);
}

} // namespace
} // namespace zel
