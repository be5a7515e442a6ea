#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CReadOut.h"
#include "UIBindingTestKit.h"

namespace zel {
namespace {

// Readouts of the string parameter "plugin.title": the shown text follows the parameter, and an
// edit is written back as one undo step.
class ReadOut : public test::UIBindingTest {
protected:
    void SetUp() override
    {
        test::UIBindingTest::SetUp();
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

} // namespace
} // namespace zel
