#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CReadOut.h"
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
    EXPECT_EQ(instance->undoSteps().size(), before + 2);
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
    ASSERT_EQ(test::takeErrorMessage(field->requestKeyFocus(CString(), false)), "");
    EXPECT_EQ(test::utf8(label->getEditor()->getParagraph(0).text), "0");
    EXPECT_EQ(test::utf8(label->getEditBoxName()), "") << "the box is let go";
    EXPECT_EQ(label->getEditedParagraph(), -1);
}

} // namespace
} // namespace zel
