/*
 * Tests the text readouts bound to parameters in BindingReadouts.xml: what they show, how an edit
 * is written back and counted as undo steps, and how a label is edited through a temporary box. A
 * second fixture gives the editable readout the key focus and drives it by key events, covering
 * word moves, its own undo, cancelling and committing. An edit reaches the parameter and returns
 * to the field through the instance, so tests pump it before they check the value shown or the
 * undo steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UIBindingTestKit.h"
#include "support/CFocusTestWindow.h"

namespace zel {
namespace {

// Readouts of the string parameter "plugin.title": the shown text follows the parameter, and an
// edit is written back as one undo step.
class ReadOut : public test::UIBindingTest {
protected:
    void SetUp() override
    {
        test::UIBindingTest::SetUp();
        // The window class has to be known before the layout is loaded, as "ui.window" is made
        // from it. The static keeps the registration to once per process although SetUp runs for
        // each test.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"test:focus-window", &createObjectOf<test::CFocusTestWindow>, &test::CFocusTestWindow::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        load("BindingReadouts.xml");
        instance->pump();
    }

    CReadOut* readout(const char* name) { return find<CReadOut>((std::string("ui.main.") + name).c_str()); }

    // The user's edit: the paragraph's text replaced, then the field gives up the focus.
    static void edit(CReadOut* r, const char* text)
    {
        r->getEditor()->setParagraphText(0, CString(text));
        ASSERT_EQ(test::takeErrorMessage(r->notifyTextChanged()), "");
    }

    // Brings the layout up to date, then reads the first paragraph; a readout's text is compared
    // by that paragraph alone.
    static std::string shown(CReadOut* r)
    {
        r->getEditor()->updateLayout();
        return test::utf8(r->getEditor()->getParagraph(0).text);
    }
};

TEST_F(ReadOut, ShowsTheValueTextOrTheDefault)
{
    CReadOut* title = readout("title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(title->getUIParam(), nullptr);
    EXPECT_EQ(shown(title), "Main") << "the parameter's string item";
    EXPECT_EQ(title->isDisabled, 0);

    CReadOut* negative = readout("negative");
    EXPECT_EQ(negative->isDisabled, 1) << "a negative element is shown disabled";
    EXPECT_EQ(shown(negative), "none");
}

TEST_F(ReadOut, AnEditIsWrittenBackAsOneStepAndAnUnchangedOneWritesNothing)
{
    CReadOut* title = readout("title");
    ASSERT_NE(title, nullptr);
    const size_t before = instance->undoSteps().size();
    edit(title, "Drums");
    instance->pump();
    EXPECT_EQ(shown(title), "Drums") << "the written value came back";
    ASSERT_EQ(instance->undoSteps().size(), before + 1);

    // The field already shows "Drums", so this edit ends without a change and the count must stay
    // at before + 1.
    edit(title, "Drums");
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), before + 1) << "no change, no undo step";

    // An edit that empties the text writes the default value.
    edit(title, "");
    instance->pump();
    CString value;
    title->getUIParam()->getValueText(0, value, -1, -1, 0);
    EXPECT_EQ(test::utf8(value), "Untitled");
    EXPECT_EQ(shown(title), "Untitled");
    // Going from "Drums" to the default is a change like any other and adds the second step.
    EXPECT_EQ(instance->undoSteps().size(), before + 2);
}

// A readout shows the unit its parameter's converter names, as a host shows the parameter: the
// mix's default, 50 of its range 0 to 100, as the percentage converter writes half of a range
// (one decimal), then "%". An edit that keeps the unit writes what the bare number writes.
TEST_F(ReadOut, ShowsTheConvertersUnitAndAnEditMayKeepIt)
{
    CReadOut* mix = readout("mix");
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(shown(mix), "50.0 %");
    edit(mix, "25");
    instance->pump();
    const std::string bare = shown(mix);
    EXPECT_NE(bare, "50.0 %") << "the edit was written";
    // Guards the substr below, which would throw on a text shorter than the unit, and asks for at
    // least one character before it.
    ASSERT_GT(bare.size(), 2u);
    EXPECT_EQ(bare.substr(bare.size() - 2), " %");
    // Moves the value away first. Without this, the last check would pass even if the edit "25 %"
    // were ignored, because the field would still show the 25 from before.
    edit(mix, "30");
    instance->pump();
    edit(mix, "25 %");
    instance->pump();
    EXPECT_EQ(shown(mix), bare);
}

TEST_F(ReadOut, WithoutAParameterTheEditedTextIsTheTitle)
{
    CReadOut* nothing = readout("nothing");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->getUIParam(), nullptr);
    edit(nothing, "mine");
    EXPECT_EQ(test::utf8(nothing->getAttrString("title")), "mine");
}

TEST_F(ReadOut, ALabelIsEditedInPlaceAndAnEmptyResultWritesTheEmptyValue)
{
    auto* label = find<CTextView>("ui.main.list");
    auto* window = find<test::CFocusTestWindow>("ui.window");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(test::takeErrorMessage(label->beginParagraphEdit(0, true)), "");
    EXPECT_EQ(test::utf8(label->getEditBoxName()), "") << "made at the next area update";
    // Runs the deferred step directly with the label's own last rectangles, so the box exists
    // without waiting for a real update.
    ASSERT_EQ(test::takeErrorMessage(label->handleViewAreaUpdate(label->lastTotalRect, label->lastClipRect)), "");
    ASSERT_EQ(test::utf8(label->getEditBoxName()), "ui.main.list.temp-editbox");
    EXPECT_EQ(label->getEditedParagraph(), 0);
    auto* field = find<CTextView>("ui.main.list.temp-editbox.readout");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(window->focused, field) << "the box's field has the key focus";
    EXPECT_EQ(test::utf8(field->getEditor()->getParagraph(0).text), "Hello");
    EXPECT_EQ(test::utf8(field->getAttrString("temp-editbox-owner")), "ui.main.list");

    // The user empties the field and leaves it: the owner writes its empty value.
    field->getEditor()->selectAll(true);
    CAttrMap key;
    key.setInt(CString("keycode"), int32_t(CTextEditor::KeyBackspace));
    ASSERT_EQ(test::takeErrorMessage(field->runEvent(CString("key-press"), &key)), "");
    // Giving up the focus is what commits: the label takes the result, closes the box and resets
    // its edited paragraph to -1.
    ASSERT_EQ(test::takeErrorMessage(field->requestKeyFocus(CString(), false)), "");
    EXPECT_EQ(test::utf8(label->getEditor()->getParagraph(0).text), "0");
    EXPECT_EQ(test::utf8(label->getEditBoxName()), "") << "the box is let go";
    EXPECT_EQ(label->getEditedParagraph(), -1);
}

// The editable readout on "plugin.title": its own edit box, words split at blanks.
class ReadOutAlt : public ReadOut {
protected:
    // The focus is given through the window, as a click would not be simulated here, so every test
    // starts with the field focused and its text at focus time remembered for Escape.
    void SetUp() override
    {
        ReadOut::SetUp();
        alt = find<CReadOutAlt>("ui.main.alt");
        ASSERT_NE(alt, nullptr);
        window = find<test::CFocusTestWindow>("ui.window");
        CAttrMap focus;
        focus.setText(CString("key-focus-view"), alt->getFullName());
        ASSERT_EQ(test::takeErrorMessage(window->runEvent(CString("change-key-focus"), &focus)), "");
    }

    // Sends one key event straight to the field. Plain characters use their character code as the
    // key code, and both modifiers are always written, as 0 or 1.
    void press(uint32_t code, bool ctrl = false, bool shift = false)
    {
        CAttrMap params;
        params.setInt(CString("keycode"), int32_t(code));
        params.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
        params.setInt(CString("is-shift"), shift ? 1 : 0);
        ASSERT_EQ(test::takeErrorMessage(alt->runEvent(CString("key-press"), &params)), "");
    }

    // Puts the cursor at the end. It is counted in bytes, which equals characters only for ASCII
    // text, so tests should pass nothing else.
    void setText(const char* text)
    {
        ASSERT_EQ(test::takeErrorMessage(alt->setEditText(CString(text))), "");
        alt->setCursor(int32_t(std::string(text).size()), -1, -1);
    }

    CReadOutAlt* alt = nullptr;
    test::CFocusTestWindow* window = nullptr;
};

TEST_F(ReadOutAlt, WordMovesAndWordDeletionFollowTheBreakCharacters)
{
    setText("hello world");
    // A word move stops at the start of a word or the end of the text. In "hello world" the blank
    // is at 5, so going left from 11 gives 6 and then 0, and going right gives 6 and then 11.
    press(CTextEditor::KeyLeft, true);
    EXPECT_EQ(alt->getCursor(), 6);
    press(CTextEditor::KeyLeft, true);
    EXPECT_EQ(alt->getCursor(), 0);
    press(CTextEditor::KeyRight, true);
    EXPECT_EQ(alt->getCursor(), 6);
    press(CTextEditor::KeyRight, true);
    EXPECT_EQ(alt->getCursor(), 11);
    press(CTextEditor::KeyBackspace, true);
    EXPECT_EQ(test::utf8(alt->getEditText()), "hello ");
    setText("hello world");
    alt->setCursor(0, -1, -1);
    // Deletes as far as a word move would go, from 0 to 6, so the blank after "hello" goes with
    // it.
    press(CTextEditor::KeyDelete, true);
    EXPECT_EQ(test::utf8(alt->getEditText()), "world");
}

TEST_F(ReadOutAlt, UndoStepsEndAtWordBreaksAndRedoRestores)
{
    setText("");
    for (char c : std::string("ab cd"))
        press(uint32_t(c));
    EXPECT_EQ(test::utf8(alt->getEditText()), "ab cd");
    // The blank closes the first step, so typing "ab cd" makes the steps "ab " and "cd", and one
    // undo takes away "cd" only.
    press(CTextEditor::KeyUndo, true);
    EXPECT_EQ(test::utf8(alt->getEditText()), "ab ");
    press(CTextEditor::KeyRedo, true);
    EXPECT_EQ(test::utf8(alt->getEditText()), "ab cd");
}

TEST_F(ReadOutAlt, EscapeRestoresTheTextAndSendsNoResultWhileLeavingCommitsOnce)
{
    test::CProbeObject* ears = listener("ui.main.alt", "editbox-text-changed");
    // SetUp has just focused the field, so this is the text Escape has to bring back.
    const std::string atFocus = test::utf8(alt->getEditText());
    press('x');
    press(CTextEditor::KeyEscape);
    EXPECT_FALSE(alt->isFocused());
    EXPECT_EQ(test::utf8(alt->getEditText()), atFocus);
    EXPECT_EQ(ears->pings, 0);

    // A changed text is written back once, as one undo step.
    CAttrMap focus;
    // Escape gave up the focus, so the field needs it again before the second edit. The undo steps
    // are counted after that, leaving the cancelled edit out.
    focus.setText(CString("key-focus-view"), alt->getFullName());
    ASSERT_EQ(test::takeErrorMessage(window->runEvent(CString("change-key-focus"), &focus)), "");
    const size_t steps = instance->undoSteps().size();
    // With everything selected, the first typed character replaces the old text.
    press(CTextEditor::KeySelectAll, true);
    for (char c : std::string("Bass"))
        press(uint32_t(c));
    press(CTextEditor::KeyReturn);
    EXPECT_FALSE(alt->isFocused());
    // Return both commits and drops the focus, yet the listener hears one result. The count covers
    // the whole test, so it also shows that Escape added none.
    EXPECT_EQ(ears->pings, 1);
    instance->pump();
    EXPECT_EQ(instance->undoSteps().size(), steps + 1);
    EXPECT_EQ(test::utf8(alt->getEditText()), "Bass");
}

TEST_F(ReadOutAlt, TabMovesToTheNextMemberOfTheGroup)
{
    press(CTextEditor::KeyTab);
    ASSERT_NE(window->focused, nullptr);
    EXPECT_EQ(test::utf8(window->focused->getFullName()), "ui.main.alt2");
}

} // namespace
} // namespace zel
