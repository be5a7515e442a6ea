#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CTextEditor.h"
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
