/*
 * Drives edit fields through runEvent() and direct focus calls, and checks who holds the focus,
 * what text is left and which on-screen keyboard gets closed. The fixture registers the classes
 * the tests create by tag, then adds the window object that records the focused view. A test
 * builds its fields with field(), focuses one with focus() and sends keys with press(), then reads
 * the outcome through focusedName() and the field's editor. The root view's "window" attribute has
 * to name that window object, since the focus is looked up there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CClassDescriptor.h"
#include "Core/CString.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "TextTestKit.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

// A keyboard window standing in for the popup: counts its closing.
class CKeyboardStub : public CObject {
public:
    virtual CError* onCloseWindow()
    {
        ++closes;
        return nullptr;
    }
    // Declares the base attributes first, then ties the "close-window" event to onCloseWindow(),
    // so a closing sent as an event raises the count too.
    static void declareAttributes(CClassDescriptor* d)
    {
        CObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {ZEL_EVENT(CKeyboardStub, "close-window", onCloseWindow)};
        d->declare(schema);
    }
    int32_t closes = 0;
};

// A field whose popup toggle opens the keyboard stub its "virtual-keyboard-tag" names, as the
// window's popups would.
class CKeyboardField : public CTextView {
public:
    // One call serves both directions: a non-empty "popup-tag" opens, while null params or an
    // empty tag close. The field owns localPopupWindow, so the old string is deleted before it is
    // replaced or cleared. No real window is made; the stored tag alone stands for the open popup.
    CError* onPopupToggle(CAttrMap* params) override
    {
        if (params == nullptr || params->getText(CString("popup-tag")).isEmpty()) {
            ++toggleCloses;
            delete localPopupWindow;
            localPopupWindow = nullptr;
            return nullptr;
        }
        delete localPopupWindow;
        localPopupWindow = new CString(params->getText(CString("popup-tag")));
        return nullptr;
    }
    // Counts closing toggles, including one that arrives while nothing is open. Opening leaves it
    // unchanged.
    int32_t toggleCloses = 0;
};

// Edit fields of the test font in one window whose focus the test window keeps.
class TextFocus : public test::TextTestOn<test::ViewTreeTest> {
protected:
    void SetUp() override
    {
        test::TextTestOn<test::ViewTreeTest>::SetUp();
        // SetUp() runs before each test, but a function-local static is initialised once per
        // process, so the table is registered a single time however many tests run.
        static const bool registered = [] {
            // The row with the empty name ends the table. The keyboard field reuses the attribute
            // declarations of CTextView, as it adds no attributes and only overrides a virtual
            // method.
            static const CCreatorTableRow table[] = {
                {"ui:global-settings", &createObjectOf<CGlobalSettings>, &CGlobalSettings::declareAttributes},
                {"test:keyboard-stub", &createObjectOf<CKeyboardStub>, &CKeyboardStub::declareAttributes},
                {"test:keyboard-field", &createObjectOf<CKeyboardField>, &CTextView::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CObject* made = nullptr;
        // A failed assertion here ends SetUp(), and the test body is then not run, so the tests
        // need not check for a missing window.
        ASSERT_EQ(root->addChild(made, "test:focus-window", "focuswin", false), nullptr);
        focusWindow = dynamic_cast<test::CFocusTestWindow*>(made);
    }

    // Describes an editable text view in tab group "g". The extra attributes are appended after
    // the defaults and not merged with them, so repeating a default name would leave two entries
    // for it in the list.
    static test::CViewNode field(const char* name, const char* title,
                                 std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{
            {"font-name", "shared::font.text"}, {"title", title}, {"is-read-only", "false"}, {"tab-group", "g"}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return {"ui:textview", name, std::move(attrs), {}};
    }

    // Gives null both for an unknown name and for an object that is no text view.
    CTextView* text(const char* name) { return dynamic_cast<CTextView*>(root->findObject(CString(name))); }

    // An empty result means that no view holds the focus, which is how the tests recognise an
    // ended edit.
    std::string focusedName() const
    {
        return focusWindow->focused != nullptr ? test::utf8(focusWindow->focused->getFullName()) : "";
    }

    // Sends the key straight to the given view without asking who has the focus, so the caller has
    // to pass the focused field to imitate real typing.
    static CError* press(CTextView* view, uint32_t code, bool ctrl = false, bool shift = false)
    {
        CAttrMap params;
        params.setInt(CString("keycode"), int32_t(code));
        params.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
        params.setInt(CString("is-shift"), shift ? 1 : 0);
        return view->runEvent(CString("key-press"), &params);
    }

    // A view asks for the focus by giving its own full name; the same request with an empty name
    // gives the focus up.
    CError* focus(CTextView* view) { return view->requestKeyFocus(view->getFullName(), false); }

    test::CFocusTestWindow* focusWindow = nullptr;
};

TEST_F(TextFocus, TabAndShiftTabWrapThroughTheGroupAndSkipHiddenMembers)
{
    ASSERT_NE(makeRoot({field("a", "1"), field("b", "2", {{"is-hidden", "true"}}), field("c", "3")},
                       {{"window", "focuswin"}}),
              nullptr);
    CTextView* a = text("main.a");
    CTextView* c = text("main.c");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(test::takeErrorMessage(focus(a)), "");
    EXPECT_EQ(focusedName(), "main.a");
    ASSERT_EQ(test::takeErrorMessage(press(a, CTextEditor::KeyTab)), "");
    EXPECT_EQ(focusedName(), "main.c") << "the hidden member is skipped";
    EXPECT_FALSE(a->isEditing());
    EXPECT_TRUE(c->isEditing());
    EXPECT_TRUE(c->getEditor()->hasSelection()) << "focus by Tab selects the text";
    ASSERT_EQ(test::takeErrorMessage(press(c, CTextEditor::KeyTab)), "");
    EXPECT_EQ(focusedName(), "main.a") << "wraps from the last to the first";
    // Going back from the first member leads to the last one, c, and selects its text again. The
    // Ctrl-Tab below relies on that selection: the "3" is replaced, not extended.
    ASSERT_EQ(test::takeErrorMessage(press(a, CTextEditor::KeyTab, false, true)), "");
    EXPECT_EQ(focusedName(), "main.c") << "Shift-Tab wraps from the first to the last";

    // Ctrl-Tab is the editor's: four spaces replace the selected text.
    ASSERT_EQ(test::takeErrorMessage(press(c, CTextEditor::KeyTab, true)), "");
    EXPECT_EQ(focusedName(), "main.c");
    EXPECT_EQ(test::utf8(c->getEditor()->getParagraph(0).text), "    ");
}

TEST_F(TextFocus, ACancelledEditRestoresTheTextAndTheOwnerChangesNothing)
{
    ASSERT_NE(makeRoot({field("field", "old"),
                        {"ui:textview",
                         "owner",
                         {{"font-name", "shared::font.text"}, {"title", "item"}, {"editbox-empty-value", "0"}},
                         {}}},
                       {{"window", "focuswin"}}),
              nullptr);
    CTextView* box = text("main.field");
    CTextView* owner = text("main.owner");
    ASSERT_NE(owner, nullptr);
    // The owner handles the field's change event under the same name, while the probe turns the
    // same event into a ping. The ping count thus shows whether the event was sent, apart from
    // what the owner made of it.
    owner->listenObject(box->getFullName(), CString("editbox-text-changed"), CString("editbox-text-changed"));
    test::CProbeObject* listener = probe(root, "listener");
    listener->listenObject(box->getFullName(), CString("editbox-text-changed"), CString("ping"));

    ASSERT_EQ(test::takeErrorMessage(focus(box)), "");
    ASSERT_EQ(test::takeErrorMessage(press(box, 'x')), "");
    // Unlike focus by Tab, this request selects nothing: the caret stands at the end, so "old"
    // becomes "oldx" and not "x".
    EXPECT_EQ(test::utf8(box->getEditor()->getParagraph(0).text), "oldx");
    ASSERT_EQ(test::takeErrorMessage(press(box, CTextEditor::KeyEscape)), "");
    EXPECT_EQ(focusedName(), "") << "Escape ends the edit";
    EXPECT_EQ(test::utf8(box->getEditor()->getParagraph(0).text), "old");
    // The event is sent for a cancelled edit as well. With the ping counted, the owner's unchanged
    // "item" shows that it received the event and kept its text.
    EXPECT_EQ(listener->pings, 1);
    EXPECT_EQ(test::utf8(owner->getEditor()->getParagraph(0).text), "item");

    // A finished edit that empties the text writes the owner's empty value.
    ASSERT_EQ(test::takeErrorMessage(focus(box)), "");
    box->getEditor()->selectAll(true);
    ASSERT_EQ(test::takeErrorMessage(press(box, CTextEditor::KeyBackspace)), "");
    // Giving up the focus with an empty name finishes the edit without cancelling it, so the
    // emptied text stands and the owner shows its "editbox-empty-value" of "0".
    ASSERT_EQ(test::takeErrorMessage(box->requestKeyFocus(CString(), false)), "");
    EXPECT_EQ(listener->pings, 2);
    EXPECT_EQ(test::utf8(owner->getEditor()->getParagraph(0).text), "0");
}

TEST_F(TextFocus, ReturnEndsTheEditOnlyWithAcceptEnter)
{
    ASSERT_NE(makeRoot({field("plain", "ab"), field("enter", "cd", {{"is-accept-enter", "true"}})},
                       {{"window", "focuswin"}}),
              nullptr);
    CTextView* plain = text("main.plain");
    CTextView* enter = text("main.enter");
    ASSERT_EQ(test::takeErrorMessage(focus(plain)), "");
    // Without "is-accept-enter" the key reaches the editor, which splits "ab" at the caret, and
    // the field keeps the focus.
    ASSERT_EQ(test::takeErrorMessage(press(plain, CTextEditor::KeyReturn)), "");
    EXPECT_EQ(focusedName(), "main.plain");
    plain->getEditor()->updateLayout();
    EXPECT_EQ(plain->getEditor()->getParagraphCount(), 2) << "the editor split the paragraph";
    ASSERT_EQ(test::takeErrorMessage(focus(enter)), "");
    ASSERT_EQ(test::takeErrorMessage(press(enter, CTextEditor::KeyReturn)), "");
    EXPECT_EQ(focusedName(), "");
    EXPECT_EQ(test::utf8(enter->getEditor()->getParagraph(0).text), "cd");
}

TEST_F(TextFocus, TheWheelEndsAnEditAndTheHoverFollowsTheTextUnderThePointer)
{
    // The field covers 100 by 100 of a 200 by 200 root, which leaves room for a pointer that is
    // inside the root but outside the field.
    ASSERT_NE(makeRoot({field("list", "one", {{"is-paragraph-hoverable", "true"}, {"placement", "overlay"},
                                              {"width", "100"}, {"height", "100"}})},
                       {{"window", "focuswin"}, {"width", "200"}, {"height", "200"}}),
              nullptr);
    CTextView* list = text("main.list");
    ASSERT_NE(list, nullptr);
    list->getEditor()->addParagraph(CString("two"));
    // Brings the tree up to date after the added paragraph, before pointer positions are tested
    // against the field.
    ASSERT_EQ(test::takeErrorMessage(list->rootCView->area->updateTree()), "");
    ASSERT_EQ(test::takeErrorMessage(focus(list)), "");

    CAttrMap params;
    params.setDouble(CString("delta"), -1.0);
    params.setDouble(CString("x"), 5.0);
    params.setDouble(CString("y"), 2.0);
    ASSERT_EQ(test::takeErrorMessage(list->runEvent(CString("mouse-wheel"), &params)), "");
    EXPECT_EQ(focusedName(), "") << "scrolling ends the edit";
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(list->getEditor()->hoveredParagraph, 0) << "the paragraph under the still pointer";

    params.setDouble(CString("x"), 150.0);
    // The first wheel event left 0 here. Resetting it to -1 makes the check below meaningful: it
    // stays -1 only if the event at x 150, beyond the field's width of 100, sets no hover.
    list->getEditor()->hoveredParagraph = -1;
    ASSERT_EQ(test::takeErrorMessage(list->runEvent(CString("mouse-wheel"), &params)), "");
    EXPECT_EQ(list->getEditor()->hoveredParagraph, -1) << "a pointer outside the view tracks nothing";
}

TEST_F(TextFocus, OnScreenKeysTypeThroughTheKeyPathWithCaps)
{
    ASSERT_NE(makeRoot({field("field", "")}, {{"window", "focuswin"}}), nullptr);
    CTextView* f = text("main.field");
    CObject* caps = plain(root, "caps");
    // Starts the caps state at off, so the first "CAPS" turns it on and the second turns it off
    // again.
    ASSERT_EQ(caps->setAttr(CString("is-active"), CString("0"), true), nullptr);
    ASSERT_EQ(test::takeErrorMessage(focus(f)), "");
    // Sends one on-screen key by its label. "caps-button" names the object whose "is-active" holds
    // the caps state, so that state lives outside the field.
    auto key = [&](const char* utf8) {
        CAttrMap params;
        CString text;
        text.assignUtf8(utf8);
        params.setText(CString("key"), text);
        params.setText(CString("caps-button"), CString("caps"));
        return test::takeErrorMessage(f->runEvent(CString("virtual-keyboard-press"), &params));
    };
    ASSERT_EQ(key("Q"), "");
    ASSERT_EQ(key("CAPS"), "");
    EXPECT_TRUE(caps->getAttrBool("is-active"));
    EXPECT_EQ(test::utf8(f->getEditor()->getParagraph(0).text), "q") << "CAPS types nothing";
    ASSERT_EQ(key("Q"), "");
    ASSERT_EQ(key("\xc3\x84"), "");
    ASSERT_EQ(key("CAPS"), "");
    EXPECT_FALSE(caps->getAttrBool("is-active")) << "twice returns to the first state";
    ASSERT_EQ(key("\xc3\x84"), "");
    // Traced through: "Q" gives "q" with caps off and "Q" with caps on. The two bytes C3 84 are
    // the single letter Ä, which comes out unchanged in both states.
    EXPECT_EQ(test::utf8(f->getEditor()->getParagraph(0).text), "qQ\xc3\x84\xc3\x84");
    // Removes one whole character, both UTF-8 bytes of the last Ä.
    ASSERT_EQ(key("Bkspace"), "");
    EXPECT_EQ(test::utf8(f->getEditor()->getParagraph(0).text), "qQ\xc3\x84");
    ASSERT_EQ(key("Cancel"), "");
    EXPECT_EQ(focusedName(), "") << "Cancel ends the edit";
    // The field was empty when it got the focus, so that is the text restored, whatever was typed
    // since.
    EXPECT_EQ(test::utf8(f->getEditor()->getParagraph(0).text), "") << "and restores the text";
}

TEST_F(TextFocus, FocusingASecondFieldClosesTheFirstFieldsKeyboard)
{
    CObject* ui = root->findObject(CString("ui"));
    CObject* made = nullptr;
    ASSERT_EQ(ui->addChild(made, "ui:global-settings", "global-settings", false), nullptr);
    // The stubs sit directly under the root with the names that the fields give in
    // "virtual-keyboard-tag", so a keyboard can be found by its tag.
    ASSERT_EQ(root->addChild(made, "test:keyboard-stub", "kb1", false), nullptr);
    auto* kb1 = dynamic_cast<CKeyboardStub*>(made);
    ASSERT_EQ(root->addChild(made, "test:keyboard-stub", "kb2", false), nullptr);
    auto keyboardField = [](const char* name, const char* keyboard) {
        test::CViewNode node = field(name, "x", {{"is-virtual-keyboard-allowed", "true"}, {"virtual-keyboard-tag", keyboard}});
        // Only the tag is swapped, so the node keeps the attributes field() gave it but is created
        // as the counting subclass.
        node.tag = "test:keyboard-field";
        return node;
    };
    CView* main = makeRoot({keyboardField("a", "kb1"), keyboardField("b", "kb2")}, {{"window", "focuswin"}});
    ASSERT_NE(main, nullptr);
    auto* a = dynamic_cast<CKeyboardField*>(text("main.a"));
    auto* b = dynamic_cast<CKeyboardField*>(text("main.b"));
    ASSERT_NE(b, nullptr);

    ASSERT_EQ(test::takeErrorMessage(focus(a)), "");
    // Runs the view's area update by hand with its last rectangles; the window's record of the
    // open keyboard is checked after it.
    ASSERT_EQ(test::takeErrorMessage(a->handleViewAreaUpdate(a->lastTotalRect, a->lastClipRect)), "");
    EXPECT_EQ(test::utf8(focusWindow->getAttrString("last-virtual-keyboard")), "kb1");
    ASSERT_EQ(test::takeErrorMessage(focus(b)), "");
    // Two closings are counted apart: the field's own popup toggle on blur here, and the close
    // event to the stub the window recorded, checked after b's update.
    EXPECT_EQ(a->toggleCloses, 1) << "the blurred field closes its keyboard";
    ASSERT_EQ(test::takeErrorMessage(b->handleViewAreaUpdate(b->lastTotalRect, b->lastClipRect)), "");
    EXPECT_EQ(kb1->closes, 1) << "the window's last keyboard is closed before the next opens";
    EXPECT_EQ(test::utf8(focusWindow->getAttrString("last-virtual-keyboard")), "kb2");

    // Switched off by the user: focus opens none and blur closes none.
    ASSERT_EQ(ui->findObject(CString(".global-settings"))->setAttr(CString("show-virtual-keyboard"), CString("0"), true),
              nullptr);
    ASSERT_EQ(test::takeErrorMessage(focus(a)), "");
    // The keyboard of b was opened before the setting changed, so a blur that still closed it
    // would have raised this count to 1.
    EXPECT_EQ(b->toggleCloses, 0);
}

} // namespace
} // namespace zel
