/*
 * Drives a text view used as an item list with scripted mouse, hover and timer events, and checks
 * selection, result delivery, item removal, popup closing, sub-lists and delayed editing. The
 * fixture puts a value list, a window and a result receiver under the root; makeList() then builds
 * the view over them and attaches a listener for selection changes. Events go straight to the
 * view, so outcomes are read from the editor's selection and from counters in the receiver, the
 * listener and the overriding view. makeList() updates the area tree before it returns, because
 * clicks are aimed at laid-out items. Time is a fixture counter that moves when a test adds to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CClassDescriptor.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Platform/CMainLoop.h"
#include "UI/CDynListObject.h"
#include "UI/CIntervalTimer.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "TextTestKit.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

// A list whose window closing is counted (the window side closes it for real).
class CClosingTextView : public CTextView {
public:
    // Replaces the real closing, so the window and the view outlive the call and a test can go on
    // clicking and read the counter. The null return means no error.
    CError* onCloseWindow() override
    {
        ++closes;
        return nullptr;
    }
    // Opening popups (a "popup-tag") is counted with the sub-list item it asks for.
    CError* onPopupToggle(CAttrMap* params) override
    {
        // A toggle without parameters or without a "popup-tag" passes without being counted, so
        // popupsOpened stands for requests that name a popup.
        if (params != nullptr && !params->getText(CString("popup-tag")).isEmpty()) {
            ++popupsOpened;
            lastSubListItem = params->getInt(CString("popup-dynamic-list-parent-item"));
        }
        return nullptr;
    }
    int32_t closes = 0;
    int32_t popupsOpened = 0;
    // Starts at -1 because 0 is a real item index: a test can tell "item 0 asked" from "nothing
    // asked".
    int32_t lastSubListItem = -1;
};

// Root list 0: "Bank A" (opens list 7), "Bank B|2"; list 7: "p1", "p2".
class CSubListDynList : public CDynListObject {
public:
    // Appends to the caller's array and leaves it untouched for an unknown list id, so such a list
    // simply has no items.
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override
    {
        if (listId == 0) {
            titles.addCStr("Bank A");
            titles.addCStr("Bank B|2");
        } else if (listId == 7) {
            titles.addCStr("p1");
            titles.addCStr("p2");
        }
    }
    // Maps an item to the list it opens, with -1 for none: (0, 0) gives 7, while (0, 1) and all
    // items of list 7 give -1.
    int32_t getItemListId(int32_t listId, int32_t index) override
    {
        // List id -1 asks for the root list. This test has to come first: the line below would
        // answer -1 for it and the root would not be found.
        if (listId == -1)
            return 0;
        return listId == 0 && index == 0 ? 7 : -1;
    }
};

// Receives "popup-result" and keeps its parameters.
class CResultReceiver : public CObject {
public:
    // Reads the parameters without a null check, so the event has to be sent with a parameter map.
    // A later result overwrites the earlier one; the counter tells how many came.
    virtual CError* onPopupResult(CAttrMap* params)
    {
        ++results;
        index = params->getInt(CString("index"));
        listId = params->getInt(CString("list-id"));
        text = test::utf8(params->getText(CString("text")));
        sourcePopup = test::utf8(params->getText(CString("source-popup")));
        return nullptr;
    }
    static void declareAttributes(CClassDescriptor* d)
    {
        // The base attributes are declared first, then the event is added, so the receiver still
        // has what a plain CObject has.
        CObject::declareAttributes(d);
        static const CSchemaEntry schema[] = {ZEL_EVENT_PARAMS(CResultReceiver, "popup-result", onPopupResult)};
        d->declare(schema);
    }
    int32_t results = 0;
    // -2 marks "not received yet", since -1 is a value that a result can carry: a plain value list
    // reports list id -1.
    int32_t index = -2;
    int32_t listId = -2;
    std::string text;
    std::string sourcePopup;
};

// A list of the value list "values" in a 200 x 300 window, clicked with scripted events.
class TextList : public test::TextTestOn<test::ViewTreeTest> {
protected:
    // The base SetUp() runs first because it provides the root that the children are added to. An
    // ASSERT that fails here makes gtest skip the test body.
    void SetUp() override
    {
        test::TextTestOn<test::ViewTreeTest>::SetUp();
        // SetUp() runs for each test, but the initializer of a function-local static runs once per
        // process, so the tags are registered a single time.
        static const bool registered = [] {
            // The overriding view adds no attributes and is registered with CTextView's
            // declaration; the dynamic list uses CObject's in the same way.
            static const CCreatorTableRow table[] = {
                {"test:closing-textview", &createObjectOf<CClosingTextView>, &CTextView::declareAttributes},
                {"test:result-receiver", &createObjectOf<CResultReceiver>, &CResultReceiver::declareAttributes},
                {"test:sublist-dynlist", &createObjectOf<CSubListDynList>, &CObject::declareAttributes},
                {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(made, "ui:value-list-manual", "values", false), nullptr);
        values = dynamic_cast<CValueList*>(made);
        // This window is the one makeList() names in the root view's "window" attribute, so it has
        // to exist before a list is made.
        ASSERT_EQ(root->addChild(made, "test:focus-window", "focuswin", false), nullptr);
        ASSERT_EQ(root->addChild(made, "test:result-receiver", "receiver", false), nullptr);
        receiver = dynamic_cast<CResultReceiver*>(made);
        root->templates.findOrInsert(CString("ui:interval-timer"))->value = nullptr;
        // The main loop reads the fixture's counter instead of real time, so a delay passes
        // exactly when a test adds to nowNs. The lambda holds this, which is why TearDown() has to
        // replace it.
        CMainLoop::getMain()->setClock([this] { return nowNs; });
    }

    // The main loop is shared by the process and outlives the fixture. Without the reset its clock
    // would still read nowNs of a destroyed object in the next test.
    void TearDown() override
    {
        test::TextTestOn<test::ViewTreeTest>::TearDown();
        CMainLoop::getMain()->setClock({});
    }

    // Replaces the whole content of the value list. It can be called before the view exists or
    // while the view is bound to the list; the tests do both.
    void setValues(std::initializer_list<const char*> items)
    {
        CPtrArray<CString> list;
        for (const char* v : items)
            list.add(CString(v));
        // EXPECT instead of ASSERT: a failure is reported with its message, and the test goes on.
        EXPECT_EQ(test::takeErrorMessage(values->setValues(list)), "");
    }

    // Builds the list view in a fresh root view and returns null when that fails, so callers
    // assert the result before they use it.
    CClosingTextView* makeList(std::vector<std::pair<std::string, std::string>> more = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{{"font-name", "shared::font.text"},
                                                               {"text-source", "values"},
                                                               {"is-paragraph-selectable", "true"},
                                                               {"is-paragraph-hoverable", "true"},
                                                               {"is-read-only", "true"},
                                                               {"placement", "top"},
                                                               {"width", "200"},
                                                               {"height", "200"}};
        // The extra attributes go behind the defaults, so a later pair can replace an earlier one:
        // {"text-source", "banks"} takes the place of "values".
        attrs.insert(attrs.end(), more.begin(), more.end());
        // The "opener" attribute leads to the receiver: a list with result target "main" and
        // redirect attribute "opener" delivers its results there and not to the main view.
        CView* main = makeRoot({{"test:closing-textview", "list", std::move(attrs), {}}},
                               {{"window", "focuswin"}, {"width", "200"}, {"height", "300"}, {"opener", "receiver"}});
        if (main == nullptr)
            return nullptr;
        // Solves the areas first, since itemY() and the remove glyph's rectangle depend on a
        // laid-out view.
        EXPECT_EQ(test::takeErrorMessage(main->area->updateTree()), "");
        auto* list = dynamic_cast<CClosingTextView*>(root->findObject(CString("main.list")));
        if (list != nullptr) {
            // Listening starts after the view is built, so a selection given through the
            // "selected-paragraph" attribute is not counted as a ping.
            listener = probe(root, "listener");
            listener->listenObject(list->getFullName(), CString("selected-paragraph-changed"), CString("ping"));
        }
        return list;
    }

    // The middle of an item, in view coordinates.
    static double itemY(CTextView* list, int32_t index)
    {
        // Takes the vertical middle, well away from the borders to the neighbouring items: an item
        // that starts at 40 and is 20 high gives 50.
        const CTextParagraph& p = list->getEditor()->getParagraph(index);
        return p.startY + p.height * 0.5;
    }

    // Runs one mouse event on the view itself, with no window in between to find the view under
    // the pointer. The position is therefore relative to the view. The returned error is left for
    // the caller to check.
    static CError* mouse(CTextView* view, const char* event, double x, double y, bool doubleClick = false)
    {
        CAttrMap params;
        params.setDouble(CString("x"), x);
        params.setDouble(CString("y"), y);
        params.setInt(CString("is-double-click"), doubleClick ? 1 : 0);
        return view->runEvent(CString(event), &params);
    }

    // Sends the three events of a single click in their natural order. The move comes first so
    // that the item under the pointer is hovered before the press. The first error ends the
    // sequence and is returned, so the later events are not sent.
    CError* click(CTextView* view, double x, double y)
    {
        if (CError* e = mouse(view, "mouse-move", x, y))
            return e;
        if (CError* e = mouse(view, "mouse-press", x, y))
            return e;
        return mouse(view, "mouse-release", x, y);
    }

    CValueList* values = nullptr;
    // Nanoseconds, starting at one second; tests add milliseconds times 1000000.
    uint64_t nowNs = 1000000000ull;
    CResultReceiver* receiver = nullptr;
    test::CProbeObject* listener = nullptr;
};

// Follows one list through three clicks: a new item, the empty space below the items, and the
// selected item again. The first of them changes the selection and sends a result.
TEST_F(TextList, AClickSelectsAndDeliversAReleaseBelowTheItemsDoesNothing)
{
    setValues({"Bank A|12", "Bank B|13", "Bank C|14"});
    CClosingTextView* list =
        makeList({{"separator-char", "|"}, {"result-target", "main"}, {"result-target-redirect-attr", "opener"}});
    ASSERT_NE(list, nullptr);
    // The view shows the text in front of the separator, while the result checked below carries
    // the whole item.
    ASSERT_EQ(test::utf8(list->getEditor()->getParagraph(1).text), "Bank B");

    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 1);
    EXPECT_EQ(listener->pings, 1);
    EXPECT_EQ(receiver->results, 1);
    EXPECT_EQ(receiver->index, 1);
    // A plain value list has no list ids, so the result carries -1.
    EXPECT_EQ(receiver->listId, -1);
    EXPECT_EQ(receiver->text, "Bank B|13") << "the item before the separator cut";
    // The source is the view named as the result target, although the redirect delivered the
    // result to the receiver.
    EXPECT_EQ(receiver->sourcePopup, "main");

    // Below the last item: nothing changes and nothing is sent.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 2) + 100.0)), "");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 1);
    EXPECT_EQ(listener->pings, 1);
    EXPECT_EQ(receiver->results, 1);

    // The selected item again: no result without "do-send-same-result".
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    EXPECT_EQ(receiver->results, 1);
    EXPECT_EQ(list->closes, 0) << "a list that is no popup stays open";
}

// The same click has two meanings here: on an unselected item it selects, on the selected one it
// cancels and closes.
TEST_F(TextList, ReclickingTheSelectedItemOfAPopupListClosesIt)
{
    setValues({"a", "b", "c"});
    CClosingTextView* list = makeList({{"is-selected-paragraph-click-cancels", "true"}});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 2))), "");
    EXPECT_EQ(list->closes, 0) << "a new selection";
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 2))), "");
    EXPECT_EQ(list->closes, 1);
}

// Items are a, b, c, d with d selected. Removing b has to keep d selected under its new index, and
// removing d itself has to clear the selection.
TEST_F(TextList, RemovingAnItemAboveTheSelectionMovesItUp)
{
    setValues({"a", "b", "c", "d"});
    CClosingTextView* list = makeList({{"is-paragraph-removable", "true"},
                                       {"remove-paragraph-image-set", "shared::is.button"},
                                       {"remove-paragraph-glyph", "Remove"},
                                       {"selected-paragraph", "3"}});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getEditor()->selectedParagraph, 3);
    // Hover item 1, then find its glyph.
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-move", 10.0, itemY(list, 1))), "");
    // The remove glyph belongs to the hovered item, so the hover has to be in place before its
    // rectangle is read.
    ASSERT_EQ(list->getEditor()->hoveredParagraph, 1);
    EXPECT_FALSE(list->isRemoveGlyphHovered());
    // The position is taken from the painter and not computed here, so the test does not depend on
    // where the glyph is placed in the item.
    const CRect glyph = list->getPainter().getRemoveRect();
    ASSERT_GT(glyph.width, 0);
    // The rectangle counts from the window's origin and mouse events from the view's, so the
    // view's origin is subtracted: a glyph at x 180, 12 wide, in a view at 20 gives 180 + 6 - 20 =
    // 166.
    const double gx = double(glyph.x) + glyph.width * 0.5 - list->lastTotalRect[0];
    const double gy = double(glyph.y) + glyph.height * 0.5 - list->lastTotalRect[1];
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-move", gx, gy)), "");
    EXPECT_TRUE(list->isRemoveGlyphHovered());

    // A double click on the glyph is a single click: the press arms, the release removes.
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-press", gx, gy, true)), "");
    // Still four values: the press alone must not remove anything.
    EXPECT_EQ(values->getValueCount(), 4);
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-release", gx, gy)), "");
    ASSERT_EQ(values->getValueCount(), 3);
    // a, b, c, d without b is a, c, d, so index 1 now holds c.
    EXPECT_EQ(test::utf8(values->getValue(1)), "c");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 2) << "the selection moves up by one";
    EXPECT_EQ(test::utf8(list->getEditor()->getParagraph(2).text), "d");
    EXPECT_EQ(listener->pings, 0) << "a removal is no selection";

    // Removing the selected item leaves none selected.
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-move", 10.0, itemY(list, 2))), "");
    // The rectangle is read again because the pointer now rests on another item; the earlier one
    // belonged to item 1.
    const CRect again = list->getPainter().getRemoveRect();
    const double ax = double(again.x) + again.width * 0.5 - list->lastTotalRect[0];
    const double ay = double(again.y) + again.height * 0.5 - list->lastTotalRect[1];
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-move", ax, ay)), "");
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-press", ax, ay)), "");
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-release", ax, ay)), "");
    EXPECT_EQ(values->getValueCount(), 2);
    // -1 stands for no selection. It does not pass on to a neighbour, although a and c are still
    // there.
    EXPECT_EQ(list->getEditor()->selectedParagraph, -1);
}

// Three items with index 2 selected shrink to one item, which leaves 0 as the sole valid index.
// The correction is announced once.
TEST_F(TextList, TheSelectionIsMadeValidAfterTheItemsChanged)
{
    setValues({"a", "b", "c"});
    CClosingTextView* list = makeList({{"selected-paragraph", "2"}});
    ASSERT_NE(list, nullptr);
    setValues({"a"});
    // The call brings the selection back into range and sends the change event; with a selection
    // already in range, as in the second call, it sends nothing.
    ASSERT_EQ(test::takeErrorMessage(list->notifySelectedParagraph(true)), "");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 0);
    EXPECT_EQ(listener->pings, 1);
    ASSERT_EQ(test::takeErrorMessage(list->notifySelectedParagraph(true)), "");
    EXPECT_EQ(listener->pings, 1) << "a valid selection stays as it is";
}

TEST_F(TextList, ADynamicListShowsItsRootAndItemsWithChildListsOpenSubLists)
{
    CObject* made = nullptr;
    // The dynamic list has to be in the tree before makeList(), whose view takes its items from it
    // by name.
    ASSERT_EQ(root->addChild(made, "test:sublist-dynlist", "banks", false), nullptr);
    CClosingTextView* list = makeList({{"text-source", "banks"},
                                       {"separator-char", "|"},
                                       {"is-selected-paragraph-click-cancels", "true"},
                                       {"result-target", "main"},
                                       {"result-target-redirect-attr", "opener"}});
    ASSERT_NE(list, nullptr);
    // 0 is the root list's id, as getItemListId() answers it for list -1.
    EXPECT_EQ(list->getListId(), 0);
    ASSERT_EQ(list->getEditor()->getParagraphCount(), 2);
    EXPECT_EQ(test::utf8(list->getEditor()->getParagraph(1).text), "Bank B");
    // Item 0 leads to list 7 and therefore opens a sub-list; item 1 gets -1 and counts as a plain
    // item.
    EXPECT_TRUE(list->opensSubList(0));
    EXPECT_FALSE(list->opensSubList(1));

    // Resting on the first item selects it and opens its sub-list; nothing is delivered.
    CAttrMap rest;
    // A resting pointer is a single "auto-click" event with a position, without a press or a
    // release.
    rest.setDouble(CString("x"), 10.0);
    rest.setDouble(CString("y"), itemY(list, 0));
    ASSERT_EQ(test::takeErrorMessage(list->runEvent(CString("auto-click"), &rest)), "");
    EXPECT_EQ(list->getEditor()->selectedParagraph, 0);
    EXPECT_EQ(list->popupsOpened, 1);
    EXPECT_EQ(list->lastSubListItem, 0);
    EXPECT_EQ(receiver->results, 0);

    // Clicking it again keeps the popup open: its item opens a sub-list.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 0))), "");
    // The cancelling click is switched on for this list, yet an item with a sub-list is exempt
    // from it.
    EXPECT_EQ(list->closes, 0);

    // A plain item delivers its result with the list id; a re-click on it closes the popup.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    EXPECT_EQ(receiver->results, 1);
    // Unlike a plain value list, a dynamic list reports the id of the list that the item came
    // from, here the root list.
    EXPECT_EQ(receiver->listId, 0);
    EXPECT_EQ(receiver->text, "Bank B|2");
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    EXPECT_EQ(list->closes, 1);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The delay is 0.5 s. A request to edit shows up as a ping at the renamer, which the view asks
// before it lets an item be renamed.
TEST_F(TextList, AClickOnTheSelectedItemEditsItAfterTheDelayUnlessADoubleClickCameFirst)
{
    setValues({"a", "b", "c"});
    test::CProbeObject* renamer = probe(root, "renamer");
    CClosingTextView* list = makeList({{"is-editbox-on-click", "true"},
                                       {"paragraph-click-edit-delay", "0.5"},
                                       {"interval-timer-tag", "ui:interval-timer"},
                                       {"editbox-can-rename-event", "ping"},
                                       {"editbox-can-rename-target", "renamer"}});
    ASSERT_NE(list, nullptr);
    CObject* window = root->findObject(CString("focuswin"));
    ASSERT_NE(window, nullptr);
    // Moves the clock on, lets the window render at the new time, and then pumps the main loop
    // until it has nothing left to handle, so queued work is done before the next check.
    auto render = [&](uint64_t ms) {
        nowNs += ms * 1000000ull;
        EXPECT_EQ(test::takeErrorMessage(window->sendEvent(CString("render"), false)), "");
        while (CMainLoop::getMain()->pump() > 0) {
        }
    };

    // A new selection starts no delay.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    // The first click selects; the delay starts with a click on an item that is selected already.
    EXPECT_FALSE(list->hasEditDelayTimer());

    // A double click on it edits nothing later: its release finds the result taken.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    ASSERT_TRUE(list->hasEditDelayTimer());
    // The timer is a child of the view under a fixed name, which lets the test look at its
    // interval and later see that it is gone.
    CObject* timer = list->findObject(CString(".editbox-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->getAttrDouble("interval"), 0.5);
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-press", 10.0, itemY(list, 1), true)), "");
    ASSERT_EQ(test::takeErrorMessage(mouse(list, "mouse-release", 10.0, itemY(list, 1))), "");
    EXPECT_FALSE(list->hasEditDelayTimer());
    EXPECT_EQ(list->findObject(CString(".editbox-timer")), nullptr) << "destroyed at the release";
    // 600 ms is past the 500 ms delay, so a timer left over from the first click would have fired
    // by now.
    render(600);
    EXPECT_EQ(renamer->pings, 0);

    // Clicked once more and left alone, the item is edited once the delay has passed.
    ASSERT_EQ(test::takeErrorMessage(click(list, 10.0, itemY(list, 1))), "");
    ASSERT_TRUE(list->hasEditDelayTimer());
    // 400 ms is still short of the delay; the next 200 bring the total to 600 ms and past it.
    render(400);
    EXPECT_EQ(renamer->pings, 0);
    render(200);
    EXPECT_EQ(renamer->pings, 1) << "the edit of the selected item asks the rename check";
    EXPECT_FALSE(list->hasEditDelayTimer()) << "handed to the event bridge to go";
    // A further 600 ms would be enough for a second edit if the timer repeated.
    render(600);
    EXPECT_EQ(renamer->pings, 1) << "one edit per click";
}

} // namespace
} // namespace zel
