/*
 * Checks what passes between a view and the popup it opens: parameters go in with a "popup-toggle"
 * event or a focus request, and a result comes back as a call to the opener or as text typed into
 * its field. The fixture loads the document and fills a value list; each test then builds the main
 * window, makes one of its views open a popup and fetches that popup's root laid out. That order
 * matters, because click positions are computed from laid-out paragraphs. Time and pointer
 * position are set by hand where a test depends on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CPtrArray.h"
#include "Core/CResourceMap.h"
#include "Core/CXMLData.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "TextTestKit.h"
#include "WindowTestKit.h"

namespace zel {
// Declared outside the unnamed namespace on purpose: inside it the name would get internal linkage
// and no longer refer to the table defined elsewhere.
extern const CResourceRow appPopupXmlTable[];

namespace {

using Log = std::vector<std::string>;

// An opener that keeps the "popup-result"s it gets: "index text list-id source-popup".
class CResultView : public test::CRecordingView {
public:
    CError* onPopupResult(CAttrMap* p) override
    {
        // Joined into one string so that a test compares a whole delivery at once, for example "2
        // Bank C|14 -1 " followed by the popup's full name.
        results.push_back(std::to_string(p->getInt(CString("index"))) + " " + test::utf8(p->getText(CString("text")))
                          + " " + std::to_string(p->getInt(CString("list-id"))) + " "
                          + test::utf8(p->getText(CString("source-popup"))));
        return nullptr;
    }
    // Grows by one entry per delivery and is not cleared here, so its size also tells whether a
    // later click delivered anything.
    std::vector<std::string> results;
};

// The popup list window and the keyboards of the document "AppPopupWindows.xml", opened for
// real by views of a main window at (100, 100) on the fake window system.
class AppPopupWindows : public test::TextTestOn<test::WindowTest> {
protected:
    void SetUp() override
    {
        // This override replaces the base fixture's set-up, which would not run without the
        // explicit call.
        test::TextTestOn<test::WindowTest>::SetUp();
        // openMain names "test:result-view" in its node tree, so the class must be registered by
        // then. It reuses the attribute declarations of CRecordingView because CResultView adds
        // none.
        static const CCreatorTableRow table[] = {
            {"core:object", &createObjectOf<CObject>, &CObject::declareAttributes},
            {"test:result-view", &createObjectOf<CResultView>, &test::CRecordingView::declareAttributes},
            {"", nullptr, nullptr},
        };
        test::registerMissingCreators(table);
        CResourceMap::loadTable(appPopupXmlTable);
        ASSERT_EQ(test::takeErrorLines(loadXMLData(ui, CString("AppPopupWindows.xml"), false)), Log{});
        CObject* made = nullptr;
        ASSERT_EQ(ui->addChild(made, "ui:value-list-manual", "values", false), nullptr);
        values = dynamic_cast<CValueList*>(made);
        ASSERT_NE(values, nullptr);
        // Each item is a caption and a value around "|". With that separator passed to the popup,
        // the list shows "Bank A" for "Bank A|12", while a result carries the whole item.
        CPtrArray<CString> items;
        for (const char* v : {"Bank A|12", "Bank B|13", "Bank C|14"})
            items.add(CString(v));
        ASSERT_EQ(test::takeErrorMessage(values->setValues(items)), "");
    }

    // y is the distance from the window's top edge: 40 gives the border "L10 T40". The keyboard
    // tag decides which keyboard window the field opens.
    static test::CViewNode field(const char* name, int32_t y, const char* keyboard)
    {
        return {"ui:textview",
                name,
                {{"placement", "overlay"},
                 {"outer-border", "L10 T" + std::to_string(y)},
                 {"width", "120"},
                 {"height", "20"},
                 {"font-name", "shared::font.text"},
                 {"is-focusable", "true"},
                 {"is-virtual-keyboard-allowed", "true"},
                 {"virtual-keyboard-tag", keyboard}},
                {}};
    }

    // The node names form the paths the tests look up, such as "main.opener" and "main.number".
    // The three views do not overlap: the fields cover y 40 to 60 and 80 to 100, the opener y 10
    // to 30.
    CWindowRenderer* openMain()
    {
        return open(windowNode("main", 300, 200, {{"window-x", "100"}, {"window-y", "100"}},
                               {{"test:result-view",
                                 "opener",
                                 {{"placement", "overlay"}, {"width", "80"}, {"height", "20"}, {"outer-border", "L200 T10"}},
                                 {}},
                                field("name", 40, "ui:virtual-keyboard"), field("number", 80, "ui:virtual-keyboard-digital")}));
    }

    // The root view of the popup window the view opened last, laid out.
    CView* popupOf(CView* view)
    {
        pump();
        // localPopupWindow points to a name, not to the window, and is null when nothing was
        // opened. A failed step leads to a null result, which the callers assert on.
        CObject* window = view->localPopupWindow != nullptr ? ui->findObject(*view->localPopupWindow) : nullptr;
        auto* renderer = dynamic_cast<CWindowRenderer*>(window);
        CView* popup = renderer != nullptr ? renderer->rootView : nullptr;
        if (popup != nullptr && popup->area != nullptr) {
            // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void.
            EXPECT_EQ(test::takeErrorMessage(popup->area->updateTree()), "");
        }
        return popup;
    }

    // x and y are relative to the view that gets the event. A null return means success.
    static CError* mouse(CView* view, const char* event, double x, double y)
    {
        CAttrMap params;
        params.setDouble(CString("x"), x);
        params.setDouble(CString("y"), y);
        return view->runEvent(CString(event), &params);
    }

    // The middle of the paragraph, divided by the list's scale to get from editor units to view
    // units: a start of 20 and a height of 16 at scale 2 give 14. The index must be that of an
    // existing paragraph.
    static double itemY(CTextView* list, int32_t index)
    {
        const CTextParagraph& p = list->getEditor()->getParagraph(index);
        return (p.startY + p.height * 0.5) / list->getScale();
    }

    // Sends a full click in the order a pointer makes it and stops at the first error, so the
    // later events are then not sent.
    CError* click(CTextView* list, int32_t index)
    {
        for (const char* event : {"mouse-move", "mouse-press", "mouse-release"})
            if (CError* e = mouse(list, event, 5.0, itemY(list, index)))
                return e;
        return nullptr;
    }

    // Reads the first paragraph only, which is enough for single-line fields. The layout is
    // brought up to date first so that keys just typed are included.
    static std::string text(CTextView* view)
    {
        view->getEditor()->updateLayout();
        return test::utf8(view->getEditor()->getParagraph(0).text);
    }

    CValueList* values = nullptr;
};

TEST_F(AppPopupWindows, APopupListShowsTheOpenersItemsAndDeliversTheChosenOneToIt)
{
    ASSERT_NE(openMain(), nullptr);
    auto* opener = dynamic_cast<CResultView*>(viewAt("main.opener"));
    ASSERT_NE(opener, nullptr);
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setText(CString("popup-text-source"), CString("ui.values"));
    params.setText(CString("popup-text-sep"), CString("|"));
    // Counted from zero, so this preselects "Bank B".
    params.setInt(CString("selected-item"), 1);
    ASSERT_EQ(test::takeErrorLines(opener->runEvent(CString("popup-toggle"), &params)), Log{});
    CView* popup = popupOf(opener);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->getAttrBool("is-popup-window"));
    EXPECT_EQ(test::utf8(popup->getAttrString("opener")), "ui.main.opener");
    auto* list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);

    // The template's references: what the opener passed, the defaults for the rest.
    EXPECT_EQ(test::utf8(list->getAttrString("result-target")), test::utf8(popup->getFullName()));
    // The list reports to the popup's root, and the attribute named here holds the next address,
    // "ui.main.opener". That is how a choice gets from the list to the view that opened it.
    EXPECT_EQ(test::utf8(list->getAttrString("result-target-redirect-attr")), "opener");
    EXPECT_EQ(test::utf8(list->getAttrString("text-alignment")), "center");
    // The opener passed no list id, so this default comes back as the third field of the result.
    EXPECT_EQ(list->getAttrInt("dynamic-list-parent-id"), -1);
    EXPECT_FALSE(list->getAttrBool("do-send-same-result"));
    EXPECT_EQ(popup->getAttrDouble("auto-click-timeout"), -1.0);
    ASSERT_EQ(list->getEditor()->getParagraphCount(), 3);
    EXPECT_EQ(test::utf8(list->getEditor()->getParagraph(0).text), "Bank A");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 1);
    ASSERT_NE(list->findScrollerBar(), nullptr);

    // A new choice reaches the opener with the item as the list gave it.
    ASSERT_EQ(test::takeErrorLines(click(list, 2)), Log{});
    EXPECT_EQ(opener->results, Log{"2 Bank C|14 -1 " + test::utf8(popup->getFullName())});
    EXPECT_FALSE(popup->getWindowRenderer()->isClosing);

    // The chosen item again closes the popup and delivers nothing.
    ASSERT_EQ(test::takeErrorLines(click(list, 2)), Log{});
    // Item 2 is already selected and "do-send-same-result" is false, so the count stays at the one
    // delivery from before.
    EXPECT_EQ(opener->results.size(), 1u);
    EXPECT_TRUE(popup->getWindowRenderer()->isClosing);
}

TEST_F(AppPopupWindows, WithAnAutoClickTimeoutTheItemUnderTheRestingPointerIsSelected)
{
    ASSERT_NE(openMain(), nullptr);
    CView* opener = viewAt("main.opener");
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setText(CString("popup-text-source"), CString("ui.values"));
    params.setDouble(CString("auto-click-timeout"), 0.1);
    ASSERT_EQ(test::takeErrorLines(opener->runEvent(CString("popup-toggle"), &params)), Log{});
    CView* popup = popupOf(opener);
    ASSERT_NE(popup, nullptr);
    CWindowRenderer* window = popup->getWindowRenderer();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->autoClickTimer, nullptr) << "the template has the timer the timeout needs";
    auto* list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);
    // No "selected-item" was passed this time, so the list starts without a selection and a later
    // 1 can only come from the timer.
    EXPECT_EQ(list->getEditor()->selectedParagraph, -1);

    // The pointer rests on item 1 (pixel ratio 1: window pixels are screen points).
    const double* at = window->getActualPos();
    // Screen position is the window's position plus the list's offset in it plus a point inside
    // the item.
    windowData->hidInfo.x = at[0] + list->lastTotalRect[0] + 5.0;
    windowData->hidInfo.y = at[1] + list->lastTotalRect[1] + itemY(list, 1);
    std::vector<int32_t> selected;
    // Ticks are 25 ms apart, from 100.025 to 100.125. The first one starts the wait; the fourth is
    // 75 ms after it, still short of the timeout, and the fifth completes the 100 ms.
    for (int tick = 1; tick <= 5; ++tick) {
        windowData->setUITime(100.0 + tick / 40.0);
        ASSERT_EQ(test::takeErrorLines(window->runEvent(CString("auto-click-timer"))), Log{});
        selected.push_back(list->getEditor()->selectedParagraph);
    }
    EXPECT_EQ(selected, (std::vector<int32_t>{-1, -1, -1, -1, 1})) << "a tenth of a second after the first tick";
    EXPECT_TRUE(dynamic_cast<CResultView*>(opener)->results.empty()) << "resting delivers nothing";
}

TEST_F(AppPopupWindows, KeyboardKeysTypeIntoTheFieldThatOpenedThem)
{
    // The setting has to be on before the field takes the focus and updates, or the test would
    // have no keyboard to find.
    ASSERT_EQ(ui->findObject(CString(".global-settings"))->setAttr(CString("show-virtual-keyboard"), CString("1"), true),
              nullptr);
    CWindowRenderer* main = openMain();
    ASSERT_NE(main, nullptr);
    auto* name = dynamic_cast<CTextView*>(viewAt("main.name"));
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(test::takeErrorLines(name->requestKeyFocus(name->getFullName(), false)), Log{});
    ASSERT_TRUE(name->isEditing());
    // The keyboard opens at the field's next area update, as the next render would make it.
    ASSERT_EQ(test::takeErrorLines(viewAt("main")->updateAreaTree()), Log{});
    CView* keyboard = popupOf(name);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(name->isEditing()) << "the keyboard's window leaves the field its focus";
    EXPECT_EQ(test::utf8(main->getAttrString("last-virtual-keyboard")), test::utf8(*name->localPopupWindow));
    // Keys act on the release alone, so no press is sent. The lambda looks keys up in the first
    // keyboard and must not be used once that one is closed. A failed ASSERT in it leaves only the
    // lambda, not the test.
    auto press = [&](const char* key) {
        CView* k = dynamic_cast<CView*>(keyboard->findObject(CString((std::string(".") + key).c_str())));
        ASSERT_NE(k, nullptr) << key;
        ASSERT_EQ(test::takeErrorLines(mouse(k, "mouse-release", 5.0, 5.0)), Log{}) << key;
    };
    CObject* caps = keyboard->findObject(CString(".letters.row3.caps"));
    ASSERT_NE(caps, nullptr);

    // Letters type small until caps is on; CAPS itself types nothing and twice is off again.
    press("letters.row1.q");
    EXPECT_EQ(text(name), "q");
    press("letters.row3.caps");
    EXPECT_TRUE(caps->getAttrBool("is-active"));
    press("letters.row1.q");
    press("letters.row4.space");
    press("numbers.row1.n7");
    EXPECT_EQ(text(name), "qQ 7");
    press("letters.row3.caps");
    EXPECT_FALSE(caps->getAttrBool("is-active"));
    // The "a" is typed only to be deleted: "qQ 7a" goes back to "qQ 7", and the minus makes it "qQ
    // 7-".
    press("letters.row2.a");
    press("actions.row1.bkspace");
    press("numbers.row4.minus");
    EXPECT_EQ(text(name), "qQ 7-");

    // The number field's keyboard closes the first one.
    const std::string keyboardName = test::utf8(keyboard->getFullName());
    auto* number = dynamic_cast<CTextView*>(viewAt("main.number"));
    ASSERT_NE(number, nullptr);
    ASSERT_EQ(test::takeErrorLines(number->requestKeyFocus(number->getFullName(), false)), Log{});
    ASSERT_EQ(test::takeErrorLines(viewAt("main")->updateAreaTree()), Log{});
    CView* digital = popupOf(number);
    ASSERT_NE(digital, nullptr);
    EXPECT_NE(digital, keyboard);
    // viewAt takes paths without the leading "ui.", hence the three characters dropped. The name
    // was copied while the keyboard was open, so the closed view is not touched here.
    EXPECT_EQ(viewAt(keyboardName.substr(3).c_str()), nullptr) << "closed";
    EXPECT_EQ(test::utf8(main->getAttrString("last-virtual-keyboard")), test::utf8(*number->localPopupWindow));
    EXPECT_EQ(digital->findObject(CString(".letters")), nullptr) << "digits only";
    CView* seven = dynamic_cast<CView*>(digital->findObject(CString(".numbers.row1.n7")));
    ASSERT_NE(seven, nullptr);
    ASSERT_EQ(test::takeErrorLines(mouse(seven, "mouse-release", 5.0, 5.0)), Log{});
    EXPECT_EQ(text(number), "7");
    // The digit went to the number field alone; the first field keeps its text after losing its
    // keyboard.
    EXPECT_EQ(text(name), "qQ 7-");
}

} // namespace
} // namespace zel
