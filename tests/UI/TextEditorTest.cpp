#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "TextTestKit.h"

namespace zel {
namespace {

using Key = CTextEditor::Key;

// The editing engine on a model of the test fonts, 500 pixels wide, keys typed one by one.
class TextEditor : public test::TextTest {
protected:
    void setUpModel(std::initializer_list<const char*> texts, const char* accept = "")
    {
        model.setOwner(&owner);
        ASSERT_EQ(model.setFontObject(fonts), nullptr);
        model.setAlignment(CTextWrapper::AlignLeft);
        model.setAvailableWidth(500.0);
        model.setAcceptChars(CString(accept));
        for (const char* text : texts)
            model.addParagraph(CString(text));
        model.showCursor(false, false);
    }

    bool key(uint32_t code, bool command = false, bool shift = false)
    {
        bool finish = false;
        model.onKey(code, command, shift, finish);
        return finish;
    }

    void type(const char* text)
    {
        for (const char* p = text; *p != 0; ++p)
            key(uint8_t(*p));
    }

    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        model.updateLayout();
        for (int32_t i = 0; i < model.getParagraphCount(); ++i)
            out.push_back(test::utf8(model.getParagraph(i).text));
        return out;
    }

    test::CTestTextOwner owner;
    CTextEditor model;
};

TEST_F(TextEditor, UndoReturnsTheTextBeforeTheSpaceAndRedoBringsItBack)
{
    setUpModel({""});
    type("ab c");
    EXPECT_EQ(texts(), std::vector<std::string>{"ab c"});
    key(Key::KeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    key(Key::KeyRedo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab c"}) << "the text typed last comes back";
    EXPECT_EQ(model.getCaret().index, 4);
    key(Key::KeyRedo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab c"}) << "nothing further to redo";
    key(Key::KeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    key(Key::KeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"}) << "nothing older";

    // A change after an undo drops what could be redone.
    type("x");
    key(Key::KeyRedo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"abx"});
}

TEST_F(TextEditor, BackspaceAtAParagraphStartJoinsItToThePreviousOne)
{
    setUpModel({"one", "two"});
    model.setCaret(1, 0);
    key(Key::KeyBackspace);
    EXPECT_EQ(texts(), std::vector<std::string>{"onetwo"});
    EXPECT_EQ(model.getCaret().paragraph, 0);
    EXPECT_EQ(model.getCaret().index, 3) << "at the old end of the first";
    key(Key::KeyReturn);
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"}));
    key(Key::KeyDelete);
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "wo"}));
}

TEST_F(TextEditor, AcceptedCharactersFilterTypingAndPasting)
{
    setUpModel({""}, "0123456789");
    type("a1b2");
    EXPECT_EQ(texts(), std::vector<std::string>{"12"});
    model.pasteText(CString("x3\ny4\r\n5z"));
    EXPECT_EQ(texts(), std::vector<std::string>{"12345"}) << "digits only, one paragraph";
}

TEST_F(TextEditor, CopyAcrossParagraphsWritesBreaksAsTagsAndPastingRebuildsThem)
{
    setUpModel({"a\nb", "cd"});
    model.setCaret(0, 0);
    // Three characters, the paragraph break and two more.
    for (int i = 0; i < 6; ++i)
        key(Key::KeyRight, false, true);
    const std::string copied = test::utf8(model.selectedText());
    EXPECT_EQ(copied, "a[BR]b\r\ncd");

    // Through the clipboard (the in-process one where there is no display), into a new field.
    key(Key::KeyCopy, true);
    CTextEditor other;
    other.setOwner(&owner);
    ASSERT_EQ(other.setFontObject(fonts), nullptr);
    other.setAvailableWidth(500.0);
    other.addParagraph(CString(""));
    other.showCursor(false, false);
    bool finish = false;
    other.onKey(Key::KeyPaste, true, false, finish);
    other.updateLayout();
    ASSERT_EQ(other.getParagraphCount(), 2);
    EXPECT_EQ(test::utf8(other.getParagraph(0).text), "a\nb");
    EXPECT_EQ(test::utf8(other.getParagraph(1).text), "cd");
}

TEST_F(TextEditor, ALengthLimitCutsWhatIsInserted)
{
    setUpModel({"abc"});
    model.setMaxParagraphLength(5);
    model.pasteText(CString("wxyz"));
    EXPECT_EQ(texts(), std::vector<std::string>{"abcwx"});
    type("q");
    EXPECT_EQ(texts(), std::vector<std::string>{"abcwx"}) << "a full paragraph takes no character";
}

// Pasted lines land where inserting each line and splitting after it would put them, each cut
// to the room its paragraph leaves: the first after the text before the caret, the last in front
// of the text after it.
TEST_F(TextEditor, PastedLinesLandWhereInsertingAndSplittingPutThem)
{
    struct Case {
        const char* before;
        int32_t caret;
        uint32_t limit;
        const char* accept;
        const char* pasted;
        std::vector<std::string> after;
        int32_t caretParagraph, caretIndex;
    };
    const Case cases[] = {
        {"abXY", 2, 0, "", "1\n22\n333", {"ab1", "22", "333XY"}, 2, 3},
        {"abXY", 2, 4, "", "1\n22\n333", {"ab", "22", "33XY"}, 2, 2},
        {"abXY", 4, 5, "", "12\n\n345678\r\nz[BR]w", {"abXY1", "34567", "z\nw"}, 2, 3},
        {"", 0, 0, "", "a\r\n\r\nb", {"a", "", "b"}, 2, 1},
        {"", 0, 6, "0123456789abcdef", "0123\n456789abcdef", {"012345"}, 0, 6},
        {"q", 1, 0, "", "\n\n", {"q"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        model.clearParagraphs();
        setUpModel({c.before}, c.accept);
        model.setMaxParagraphLength(c.limit);
        model.setCaret(0, c.caret);
        model.pasteText(CString(c.pasted));
        EXPECT_EQ(texts(), c.after);
        EXPECT_EQ(model.getCaret().paragraph, c.caretParagraph);
        EXPECT_EQ(model.getCaret().index, c.caretIndex);
    }
}

// A paste of many lines is laid out once: its cost follows its text, not lines times paragraphs
// (each split placing every line again took seconds for a few thousand lines).
TEST_F(TextEditor, APasteOfManyLinesIsLaidOutOnce)
{
    setUpModel({"<>"});
    model.setCaret(0, 1);
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "ab\n";
    owner.repaints.clear();
    model.pasteText(CString(lines.c_str()));
    EXPECT_LT(owner.repaints.size(), 20u) << "a repaint per line";
    model.updateLayout();
    // The last line's break has nothing after it: 20,000 paragraphs, the last one ending in the
    // text that followed the caret.
    ASSERT_EQ(model.getParagraphCount(), 20000);
    EXPECT_EQ(test::utf8(model.getParagraph(0).text), "<ab");
    EXPECT_EQ(test::utf8(model.getParagraph(19998).text), "ab");
    EXPECT_EQ(test::utf8(model.getParagraph(19999).text), "ab>");
    EXPECT_EQ(model.getCaret().paragraph, 19999);
    EXPECT_EQ(model.getCaret().index, 2);
    ASSERT_EQ(model.getLines().getCount(), 20000);
    EXPECT_EQ(model.getLines()[19999]->paragraphIndex, 19999u);
}

// A typed character beyond the BMP (an emoji) goes in whole; a lone surrogate is no character,
// and a field with an accepted set (which holds only BMP characters) takes neither.
TEST_F(TextEditor, ACharacterBeyondTheBmpIsInsertedWhole)
{
    setUpModel({"ab"});
    model.setCaret(0, 1);
    key(0x1F600);
    EXPECT_EQ(texts(), std::vector<std::string>{"a\xF0\x9F\x98\x80" "b"});
    EXPECT_EQ(model.getCaret().index, 2);
    key(0xD83D);
    key(0xDE00);
    EXPECT_EQ(texts(), std::vector<std::string>{"a\xF0\x9F\x98\x80" "b"});
    key(Key::KeyBackspace);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"}) << "one character, one backspace";

    model.clearParagraphs();
    setUpModel({""}, "0123456789");
    key(0x1F600);
    key('7');
    EXPECT_EQ(texts(), std::vector<std::string>{"7"});
}

TEST_F(TextEditor, CaretMovesSelectAndCollapse)
{
    setUpModel({"hello world"});
    model.setCaret(0, 2);
    for (int i = 0; i < 3; ++i)
        key(Key::KeyRight, false, true);
    EXPECT_EQ(model.getSelectionStart().index, 2);
    EXPECT_EQ(model.getSelectionEnd().index, 5);
    EXPECT_GT(model.selectionRects[0].width, 1.0);
    key(Key::KeyLeft);
    EXPECT_EQ(model.getCaret().index, 4);
    EXPECT_FALSE(model.hasSelection());

    // Word steps and the ends of the text.
    model.setCaret(0, 0);
    key(Key::KeyRight, true);
    EXPECT_EQ(model.getCaret().index, 6);
    key(Key::KeyRight, true);
    EXPECT_EQ(model.getCaret().index, 11);
    key(Key::KeyLeft, true);
    EXPECT_EQ(model.getCaret().index, 6);
    key(Key::KeyLeft, true);
    EXPECT_EQ(model.getCaret().index, 0);
    key(Key::KeyDown);
    EXPECT_EQ(model.getCaret().index, 11) << "down on the last line goes to its end";
    key(Key::KeyUp);
    EXPECT_EQ(model.getCaret().index, 0) << "up on the first line goes to its start";
    key(Key::KeyBackspace, true);
    model.setCaret(0, 11);
    key(Key::KeyBackspace, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"hello "});
}

TEST_F(TextEditor, EscapeFinishesWithoutChangingTheText)
{
    setUpModel({"keep"});
    EXPECT_TRUE(key(Key::KeyEscape));
    EXPECT_TRUE(model.cancelled);
    EXPECT_EQ(texts(), std::vector<std::string>{"keep"});
    model.readOnly = true;
    type("x");
    EXPECT_EQ(texts(), std::vector<std::string>{"keep"}) << "read only takes no key";
}

} // namespace
} // namespace zel
