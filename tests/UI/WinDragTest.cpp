#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CSystem.h"
#include "UI/ControlsWindowsTestKit.h"
#include "Core/CResourceMap.h"
#include "Core/CXMLData.h"
#include "support/CTestDisplay.h"

namespace zel {
extern const CResourceRow controlsWindowsXmlTable[];
}

namespace zel::test {
namespace {

using Log = std::vector<std::string>;

// A 200 x 100 window at (120, 80) whose root is a draggable frame, with commands on its press,
// move and release that a probe view notes ("take-screenshot", "auto-click", "mouse-cancel").
class WinDragTest : public ControlsWindowsTest {
protected:
    CWindowRenderer* openDragged(bool draggable, const char* tag = "ui:window-drag")
    {
        auto command = [](const char* name, const char* on, const char* run) {
            return CViewNode{"ui:view-command",
                             name,
                             {{"on-event", on}, {"run-event", run}, {"run-event-target", "ui.dragged.probe"}},
                             {}};
        };
        CViewNode node = windowNode("dragged", 200, 100,
                                    {{"window-x", "120"},
                                     {"window-y", "80"},
                                     {"is-window-draggable", draggable ? "true" : "false"},
                                     {"title-message", "..."}},
                                    {box("probe", 10, 10, 20, 20), command("on-press", "mouse-press", "take-screenshot"),
                                     command("on-move", "mouse-move", "auto-click"),
                                     command("on-release", "mouse-release", "mouse-cancel")});
        node.tag = tag;
        CWindowRenderer* w = open(node);
        pump();
        takeLog();
        return w;
    }

    // The pointer at a screen point, then the event on the root as the window delivers it: a
    // press reads the window's place on the screen first, as the window layer does.
    Log mouse(const char* event, double x, double y)
    {
        windowData->hidInfo.x = x;
        windowData->hidInfo.y = y;
        if (std::string(event) == "mouse-press") {
            CObject* window = ui->findObject(CString(".dragged.window-renderer"));
            EXPECT_NE(window, nullptr);
            EXPECT_EQ(takeErrorLines(window->runEvent(CString("update-window-origin"))), Log{});
        }
        CAttrMap params;
        params.setDouble(CString("x"), 5.0);
        params.setDouble(CString("y"), 5.0);
        const Log errors = takeErrorLines(viewAt("dragged")->runEvent(CString(event), &params));
        EXPECT_EQ(errors, Log{}) << event;
        return takeLog();
    }
};

TEST_F(WinDragTest, ADragMovesTheWindowByThePointersTravelAndConstrainsItAtTheRelease)
{
    CWindowRenderer* w = openDragged(true);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(fakeOf(w), nullptr);
    ASSERT_EQ(w->getAttrDouble("actual-x"), 120.0);
    ASSERT_EQ(w->getAttrDouble("actual-y"), 80.0);

    // Moves before any press run nothing, not even the bound commands.
    EXPECT_EQ(mouse("mouse-move", 400, 400), Log{});
    EXPECT_EQ(mouse("mouse-press", 500, 300), Log{"take-screenshot dragged.probe"});
    const int setsBefore = fakeOf(w)->frameSets;
    EXPECT_EQ(mouse("mouse-move", 530, 290), Log{"auto-click dragged.probe"});
    EXPECT_EQ(w->getAttrInt("x"), 150);
    EXPECT_EQ(w->getAttrInt("y"), 70);
    EXPECT_EQ(fakeOf(w)->frameSets, setsBefore + 1) << "one move for both coordinates";
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{150, 70, 200, 100}));
    EXPECT_EQ(mouse("mouse-release", 530, 290), Log{"mouse-cancel dragged.probe"});
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{150, 70, 200, 100})) << "inside the work area: stays";

    // Dragged above the work area (its top is at 40): the release pulls it back.
    EXPECT_EQ(mouse("mouse-press", 530, 290), Log{"take-screenshot dragged.probe"});
    EXPECT_EQ(mouse("mouse-move", 530, 240), Log{"auto-click dragged.probe"});
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{150, 20, 200, 100}));
    EXPECT_EQ(mouse("mouse-release", 530, 240), Log{"mouse-cancel dragged.probe"});
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{150, 40, 200, 100}));

    // The drag is over: moves change nothing.
    EXPECT_EQ(mouse("mouse-move", 600, 600), Log{});
    EXPECT_EQ(fakeOf(w)->frame, (CWindowFrame{150, 40, 200, 100}));
    // A release without a press constrains too.
    ASSERT_EQ(takeErrorLines(w->setAttrDouble(CString("y"), 10.0, true)), Log{});
    ASSERT_EQ(fakeOf(w)->frame.y, 10);
    EXPECT_EQ(mouse("mouse-release", 600, 600), Log{"mouse-cancel dragged.probe"});
    EXPECT_EQ(fakeOf(w)->frame.y, 40);
}

TEST_F(WinDragTest, AWindowThatIsNotDraggableNeverMovesNorConstrains)
{
    CWindowRenderer* w = openDragged(false);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(fakeOf(w), nullptr);
    // Above the work area, where a constraint would pull it down.
    ASSERT_EQ(takeErrorLines(w->setAttrDouble(CString("y"), 10.0, true)), Log{});
    const CWindowFrame before = fakeOf(w)->frame;
    ASSERT_EQ(before.y, 10);
    const int setsBefore = fakeOf(w)->frameSets;
    EXPECT_EQ(mouse("mouse-press", 500, 300), Log{"take-screenshot dragged.probe"});
    EXPECT_EQ(mouse("mouse-move", 530, 290), Log{});
    EXPECT_EQ(mouse("mouse-release", 530, 290), Log{"mouse-cancel dragged.probe"});
    EXPECT_EQ(fakeOf(w)->frame, before);
    EXPECT_EQ(fakeOf(w)->frameSets, setsBefore);
}

// A root whose "window" names no window object: the drag never starts, and the release reports
// the missing window instead of running anything on it.
TEST_F(WinDragTest, WithoutAWindowObjectNothingMoves)
{
    CWindowRenderer* w = openDragged(true);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(takeErrorLines(viewAt("dragged")->setAttr(CString("window"), CString("ui.nowhere"), true)), Log{});
    EXPECT_EQ(mouse("mouse-press", 500, 300), Log{"take-screenshot dragged.probe"});
    EXPECT_EQ(mouse("mouse-move", 530, 290), Log{});
    EXPECT_EQ(mouse("mouse-release", 530, 290), Log{"mouse-cancel dragged.probe"});
    EXPECT_EQ(w->getAttrInt("x"), 120);
}

// The error window is a draggable window too; its copy puts the error text on the clipboard,
// the X11 one on a private display when there is one.
TEST_F(WinDragTest, TheErrorWindowCopiesItsMessageToTheClipboard)
{
    if (const char* display = CTestDisplay::name())
        setenv("DISPLAY", display, 1);
    CWindowRenderer* w = openDragged(true, "ui:win-error-message");
    ASSERT_NE(w, nullptr);
    setClipboardText(CString("before"));
    ASSERT_EQ(takeErrorLines(viewAt("dragged")->runEvent(CString("copy-to-clipboard"))), Log{});
    CString text;
    getClipboardText(text);
    EXPECT_EQ(utf8(text), "...");

    EXPECT_EQ(mouse("mouse-press", 500, 300), Log{"take-screenshot dragged.probe"});
    EXPECT_EQ(mouse("mouse-move", 490, 310), Log{"auto-click dragged.probe"});
    EXPECT_EQ(w->getAttrInt("x"), 110);
    EXPECT_EQ(w->getAttrInt("y"), 90);
}

// The error window of the test document, opened by a view as every view reports an error.
TEST_F(WinDragTest, AViewOpensTheErrorWindowWithItsTextAndTheCopyButtonWhenCopyingIsOffered)
{
    if (const char* display = CTestDisplay::name())
        setenv("DISPLAY", display, 1);
    CResourceMap::loadTable(controlsWindowsXmlTable);
    ASSERT_EQ(takeErrorLines(loadXMLData(ui, CString("ControlsErrorWindow.xml"), false)), Log{});
    CWindowRenderer* main = open(windowNode("main", 400, 300, {{"window-x", "100"}, {"window-y", "100"}},
                                            {box("v", 10, 10, 50, 20, {{"win-error-message-tag", "ui:win-error-message"}})}));
    ASSERT_NE(main, nullptr);
    CView* v = viewAt("main.v");

    v->showErrorPopup(CString("  Disk full.\n"), CString(), false);
    auto* error = dynamic_cast<CWinErrorMessage*>(viewAt("main.v.popup-1"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(utf8(error->getAttrString("title-message")), "Disk full.");
    EXPECT_EQ(utf8(viewAt("main.v.popup-1.heading")->getAttrString("title")), "Error occurred");
    EXPECT_EQ(utf8(viewAt("main.v.popup-1.message")->getAttrString("title")), "Disk full.");
    EXPECT_EQ(viewAt("main.v.popup-1.copy")->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(error->isDragPermitted, 1);
    auto* window = dynamic_cast<CWindowRenderer*>(error->findObject(CString(".window-renderer")));
    ASSERT_NE(window, nullptr);
    // Centred over the opener's window: (100 + (400 - 320) / 2, 100 + (300 - 160) / 2).
    ASSERT_NE(fakeOf(window), nullptr);
    EXPECT_EQ(fakeOf(window)->frame, (CWindowFrame{140, 170, 320, 160}));
    ASSERT_EQ(takeErrorLines(error->runEvent(CString("close-window"))), Log{});
    pump();

    v->showErrorPopup(CString("Disk full."), CString(" Saving "), true);
    CView* copy = nullptr;
    for (CObject* child : v->children)
        if (child->getShortName() != "popup-1" && dynamic_cast<CWinErrorMessage*>(child) != nullptr)
            copy = dynamic_cast<CView*>(child->findObject(CString(".copy")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getAttrInt("is-hidden"), 0);
    EXPECT_EQ(utf8(dynamic_cast<CView*>(copy->parent)->findObject(CString(".heading"))->getAttrString("title")), "Saving");
    setClipboardText(CString("before"));
    CAttrMap at;
    at.setDouble(CString("x"), 1.0);
    at.setDouble(CString("y"), 1.0);
    ASSERT_EQ(takeErrorLines(copy->runEvent(CString("mouse-release"), &at)), Log{});
    CString text;
    getClipboardText(text);
    EXPECT_EQ(utf8(text), "Disk full.");
}

} // namespace
} // namespace zel::test
