// The editor built from its document, as the host opens it: the main window inside the host's
// window on the editor's window system (a fake one here, X11 under the private Xvfb), painted
// from the document's views, taking input through the host's loop, asking the host for the new
// size on a scale change, and leaving nothing behind when removed. The document is a small one
// of the tests' own (tests/UI/VST/data), of the product's default size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "CEditorViewKit.h"
#include "Core/CResourceMap.h"
#include "Core/CResourceRow.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CWindowEvent.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSector.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "Other/CColor.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"
#include "support/CTestDisplay.h"
#include "support/CXTestInput.h"
#include "vsthost/CVstEditor.h"

namespace zel {

// A const object at namespace scope has internal linkage by default, so extern is what ties this
// to the table defined elsewhere. It has to stay outside the unnamed namespace below, or it would
// name a different table that nothing defines.
extern const CResourceRow documentEditorTable[];

namespace {

using namespace Steinberg;

// What the document's views heard, oldest first: "<event> <view>" and the key's code.
std::vector<std::string> heard;

// A view of the document that fills its rectangle with its colour and notes presses and keys.
class CSolidView : public CView {
public:
    // The colour slot follows the sector's own state index, so a view in another state may paint
    // another tone; the pixel tests compare against the palette's tone.
    void draw(CSector* sector) override
    {
        drawColorSlotRect(sector, 1, getColorByIndex(colorTable, 0, sector->colorStateIndex), 255);
    }
    double getOpaqueness() override { return 1.0; }
    // Noted before the base class handles it, so the line is there whatever the base returns; the
    // base's error is passed on unchanged.
    CError* onMousePress(CAttrMap* params) override
    {
        heard.push_back("mouse-press " + test::utf8(getShortName()));
        return CView::onMousePress(params);
    }
    // The code is written in decimal, so 0xE014 reads as 57364 and 'b' as 98. A call without
    // parameters is noted as -1 instead of being dropped.
    CError* onKeyPress(CAttrMap* params) override
    {
        heard.push_back("key-press " + test::utf8(getShortName()) + " " +
                        std::to_string(params != nullptr ? params->getInt(CString("keycode")) : -1));
        return CView::onKeyPress(params);
    }
    // The delta is read as an integer, and a missing map counts as 0.
    CError* onMouseWheel(CAttrMap* params) override
    {
        heard.push_back("mouse-wheel " + test::utf8(getShortName()) + " " +
                        std::to_string(params != nullptr ? params->getInt(CString("delta")) : 0));
        return CView::onMouseWheel(params);
    }
};

// The editor's fake window system while it lives.
class CTrackedFakeSystem;
// Does not own the system. The maker sets it and the system's destructor clears it, so null after
// a removal proves that the editor destroyed its window system. This holds for one living system
// at a time.
CTrackedFakeSystem* fakeSystem = nullptr;

class CTrackedFakeSystem : public test::CFakeWindowSystem {
public:
    ~CTrackedFakeSystem() override { fakeSystem = nullptr; }
};

// A plain function, so its address can be given to setWindowSystemMaker. The raw pointer is taken
// before ownership passes to the caller; after the return only the editor side decides how long
// the system lives.
std::unique_ptr<CWindowSystem> makeFakeSystem()
{
    auto made = std::make_unique<CTrackedFakeSystem>();
    fakeSystem = made.get();
    return made;
}

using test::CDisplayScope;

// Opens the editor without a display. A test calls createEditor, then attach, then paintHeadless,
// and reads the result from the fake window; TearDown closes whatever view is still held, so a
// test may stop at any failed assertion.
class DocumentEditor : public test::EditorViewTest {
protected:
    void SetUp() override
    {
        EditorViewTest::SetUp();
        // The static's initialiser runs once per process, while SetUp runs for each test, so the
        // view class is registered a single time. The table is static too, so its rows stay valid
        // after the lambda returns.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"test:solid-view", &createObjectOf<CSolidView>, &CView::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CResourceMap::loadTable(documentEditorTable);
        // Both are globals that outlive a fixture, so what an earlier test left must be wiped
        // before the editor can write to them.
        heard.clear();
        fakeSystem = nullptr;
        CDocumentEditorRoot::setDocumentName("DocumentEditor.xml");
        CDocumentEditorRoot::setWindowSystemMaker(&makeFakeSystem);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
        // Counted after the instance is made and before an editor exists: the instance's own
        // timers belong to the baseline, and expectNothingLeft blames only the surplus on the
        // editor.
        instanceTimers = CMainLoop::getMain()->getTimerCount();
    }
    void TearDown() override
    {
        // The view goes first, while the instance and the frame it was given still exist;
        // removed() comes before the release that gives up the fixture's reference.
        if (view != nullptr) {
            view->removed();
            view->release();
            view = nullptr;
        }
        // These settings are static and would carry over into the next test of the process.
        CDocumentEditorRoot::setDocumentName(nullptr);
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        EditorViewTest::TearDown();
    }

    // The reference that createView hands out is kept in view and released in TearDown. A null
    // view stays null through the cast, so callers can test the result.
    CAudioWrapperVST3Editor* createEditor()
    {
        view = w->createView(Vst::ViewType::kEditor);
        return static_cast<CAudioWrapperVST3Editor*>(view);
    }
    // The console's lines are kept: a refused attach prints its reason there.
    tresult attach(void* parent = reinterpret_cast<void*>(uintptr_t(0x2a00001)))
    {
        // The frame must be set before attaching, because the editor gets the host's run loop
        // through it; the tests later drive that loop with frame.loop.advance.
        view->setFrame(&frame);
        test::CRecordingConsole console;
        const tresult result = view->attached(parent, kPlatformTypeX11EmbedWindowID);
        // Copied while the recorder is alive, since it ends with this function and the tests print
        // the lines afterwards.
        printed = console.lines();
        return result;
    }
    CAudioWrapperVST3Editor* editor() const { return static_cast<CAudioWrapperVST3Editor*>(view); }
    // Null when the view, its root or the main window is absent, so it is usable only between a
    // successful attach and the removal.
    CObject* uiObject() const
    {
        CDocumentEditorRoot* root = documentRoot();
        CWindowRenderer* main = root != nullptr ? root->getMainWindow() : nullptr;
        return main != nullptr ? main->root : nullptr;
    }
    // The dynamic cast gives null when the editor has no root or one of another type, and
    // mainWindow, mainFake and uiObject pass that null on.
    CDocumentEditorRoot* documentRoot() const
    {
        return view != nullptr ? dynamic_cast<CDocumentEditorRoot*>(editor()->getRoot()) : nullptr;
    }
    CWindowRenderer* mainWindow() const
    {
        return documentRoot() != nullptr ? documentRoot()->getMainWindow() : nullptr;
    }
    // Also null when the main window is a real platform window, as it is when the fake maker is
    // not installed.
    test::CFakeWindow* mainFake() const
    {
        return mainWindow() != nullptr ? dynamic_cast<test::CFakeWindow*>(mainWindow()->getPlatformWindow()) : nullptr;
    }
    // The colour's shade 255 as the surfaces show it: red | green << 8 | blue << 16.
    uint32_t rgbOf(const char* color) const
    {
        // Needs an open editor, as uiObject() is used unchecked here. The mask drops the top byte:
        // the tone with red 0xE0, green 0x10 and blue 0x10 gives 0x1010E0. Without a palette the
        // result is 0, which equals black.
        auto* palette = dynamic_cast<CDynamicPalette*>(uiObject()->findObject(CString("ui.palette")));
        return palette != nullptr ? palette->findColor(CString(color), 0.0)->getShadePixel(255) & 0xFFFFFF : 0;
    }
    // A render tick, then the platform's paint of the whole window, as the fake window's
    // platform would send it.
    void paintHeadless()
    {
        // The tick has to precede the paint, so that work the editor left to its timers, such as
        // following a new size, is done first.
        frame.loop.advance(30);
        test::CFakeWindow* fake = mainFake();
        // A failed assertion leaves only this helper and not the test that called it, which is why
        // callers check the fake window again before using it.
        ASSERT_NE(fake, nullptr);
        ASSERT_TRUE(test::paintWhole(fake));
    }
    void expectNothingLeft() { test::expectLoopsLeftNothing(frame.loop, instanceTimers); }

    test::CRecordingFrame frame;
    IPlugView* view = nullptr;
    std::vector<std::string> printed;
    int32_t instanceTimers = 0;
};

TEST_F(DocumentEditor, TheMainWindowIsTheHostsChildOnTheEditorsWindowSystemAndPaintsTheDocument)
{
    ASSERT_NE(createEditor(), nullptr);
    ASSERT_EQ(attach(), kResultOk) << ::testing::PrintToString(printed);
    ASSERT_NE(documentRoot(), nullptr);
    ASSERT_NE(fakeSystem, nullptr);
    // Both sides are cast to the base class so that the same pointer type is compared: the
    // document's root, and below the shared data its views look up, must hold the very system the
    // maker made.
    EXPECT_EQ(documentRoot()->getWindowSystem(), static_cast<CWindowSystem*>(fakeSystem));
    auto* shared = dynamic_cast<CWindowSharedData*>(uiObject()->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->windowSystem, static_cast<CWindowSystem*>(fakeSystem));
    EXPECT_EQ(shared->getMainWindow(), mainWindow());

    // One window: the child of the host's window at its origin, of the view's size, shown.
    ASSERT_EQ(fakeSystem->windows.size(), 1u);
    test::CFakeWindow* fake = mainFake();
    ASSERT_EQ(fake, fakeSystem->windows[0]);
    EXPECT_EQ(fake->options.kind, CWindowOptions::Kind::child);
    EXPECT_EQ(fake->options.parentWindow, uintptr_t(0x2a00001));
    EXPECT_TRUE(fake->visible);

    paintHeadless();
    ASSERT_EQ(fake->getFrame(), (CWindowFrame{0, 0, 858, 192}));
    CMemorySurface* surface = fake->getMemorySurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->getWidth(), 858);
    ASSERT_EQ(surface->getHeight(), 192);
    // The palette builds each tone at shade 255 unchanged (contrast 0.5, brightness 0).
    EXPECT_EQ(rgbOf("Red"), 0x1010e0u);
    // The spots sit on both sides of the views' edges. "Red" covers x 10 to 109 and y 10 to 59, so
    // 9, 9 and 110, 59 already show the panel. The last spot, 857, 191, is the final pixel of the
    // 858 by 192 surface, so the panel must reach the far corner.
    struct Spot {
        int32_t x, y;
        const char* color;
    };
    for (const Spot& s : {Spot{0, 0, "Panel"}, Spot{9, 9, "Panel"}, Spot{10, 10, "Red"}, Spot{109, 59, "Red"},
                          Spot{110, 59, "Panel"}, Spot{200, 20, "Blue"}, Spot{319, 59, "Blue"}, Spot{320, 60, "Panel"},
                          Spot{700, 100, "Green"}, Spot{799, 159, "Green"}, Spot{857, 191, "Panel"}}) {
        SCOPED_TRACE(std::to_string(s.x) + ", " + std::to_string(s.y));
        EXPECT_EQ(surface->getPixel(s.x, s.y), rgbOf(s.color)) << s.color;
    }
}

TEST_F(DocumentEditor, AScaleChangeAsksTheHostForTheScaledSizeAndRepaintsAtIt)
{
    ASSERT_NE(createEditor(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    paintHeadless();
    // The attribute alone is not taken as the resize; the event run below is what applies it. A
    // null result means that no error was returned.
    ASSERT_EQ(uiObject()->setAttrDouble(CString("VisualScale"), 1.5, true), nullptr);
    CAttrMap mode;
    mode.setInt(CString("mode"), 2);
    ASSERT_EQ(test::takeErrorLines(mainWindow()->runEvent(CString("update-window-scale"), &mode)),
              std::vector<std::string>{});
    // One change must give one request, not a series. The size is 858 * 1.5 = 1287 by 192 * 1.5 =
    // 288.
    ASSERT_EQ(frame.asked.size(), 1u);
    EXPECT_EQ(frame.asked[0].getWidth(), 1287);
    EXPECT_EQ(frame.asked[0].getHeight(), 288);
    EXPECT_EQ(sizeOf(view), std::make_pair(1287, 288));
    EXPECT_EQ(getUIScaleText(), "1.5");

    // The window's frame and surface are checked only after another tick and paint, since the new
    // size reaches the window there.
    paintHeadless();
    test::CFakeWindow* fake = mainFake();
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->getFrame(), (CWindowFrame{0, 0, 1287, 288}));
    CMemorySurface* surface = fake->getMemorySurface();
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->getWidth(), 1287);
    // "red" from 10 to 110 at scale 1 lies from 15 to 165 now.
    EXPECT_EQ(surface->getPixel(14, 14), rgbOf("Panel"));
    // The bottom edge scales like the sides, from 60 to 90, so 164, 89 is the last red pixel and
    // 165, 90 the first of the panel beyond the corner.
    EXPECT_EQ(surface->getPixel(15, 15), rgbOf("Red"));
    EXPECT_EQ(surface->getPixel(164, 89), rgbOf("Red"));
    EXPECT_EQ(surface->getPixel(165, 90), rgbOf("Panel"));
    EXPECT_EQ(surface->getPixel(1286, 287), rgbOf("Panel"));
}

TEST_F(DocumentEditor, TheHostsWheelTurnsTheViewUnderThePointer)
{
    ASSERT_NE(createEditor(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    paintHeadless();
    // The pointer comes over "red"; the host's window lies at the screen's origin.
    CWindowEvent move("mouse-move");
    move.setNumber("x", 50);
    move.setNumber("y", 30);
    ASSERT_TRUE(mainFake()->send(move));
    // Drops anything the move itself caused, so that the comparison below can demand exactly the
    // two wheel lines.
    heard.clear();
    // onWheel carries no position, so the view is found from the last pointer move. A distance of
    // -1 arrives as -1 and one of 2 as 1: the document's views get the direction, not the
    // distance.
    EXPECT_EQ(view->onWheel(-1.0f), kResultOk);
    EXPECT_EQ(view->onWheel(2.0f), kResultOk);
    EXPECT_EQ(heard, (std::vector<std::string>{"mouse-wheel red -1", "mouse-wheel red 1"}));
}

TEST_F(DocumentEditor, RemovalAndRefusalsLeaveNothing)
{
    ASSERT_NE(createEditor(), nullptr);
    // The same view object is attached again each round, so a removal must leave it fit for
    // another attach, not just free its resources.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(attach(), kResultOk);
        paintHeadless();
        ASSERT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(fakeSystem, nullptr) << "the window system outlived the editor";
        expectNothingLeft();
    }
    // A document without a main window, and no window system at all: refused, nothing left.
    CDocumentEditorRoot::setDocumentName("DocumentNoWindow.xml");
    // The view was created under the other document name, so this refusal also shows that the name
    // is read at attach time.
    EXPECT_EQ(attach(), kResultFalse);
    expectNothingLeft();
    CDocumentEditorRoot::setDocumentName("DocumentEditor.xml");
    // The return type is spelled out because nullptr alone would deduce std::nullptr_t, and the
    // lambda captures nothing so that it converts to a function pointer.
    CDocumentEditorRoot::setWindowSystemMaker([]() -> std::unique_ptr<CWindowSystem> { return nullptr; });
    EXPECT_EQ(attach(), kResultFalse);
    expectNothingLeft();
    CDocumentEditorRoot::setWindowSystemMaker(&makeFakeSystem);
    // After two refusals the same view must still open. It is left attached, and TearDown removes
    // it.
    EXPECT_EQ(attach(), kResultOk);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

// The same editor in a real host window under the private Xvfb, served by a fake run loop.
class DocumentEditorOnDisplay : public DocumentEditor {
protected:
    void SetUp() override
    {
        DocumentEditor::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        display = test::CTestDisplay::name();
        // Skipping leaves SetUp at once, but TearDown still runs, with no display scope made and
        // no window opened.
        if (display == nullptr)
            GTEST_SKIP() << "no X display for the editor";
        displayScope = std::make_unique<CDisplayScope>(display);
        // The base SetUp installed the fake maker; with none set, the editor makes its real window
        // system.
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
    }
    void TearDown() override
    {
        // The host window closes first, while the display scope it was opened under still holds
        // and the instance behind the editor is alive.
        shown.close();
        displayScope.reset();
        DocumentEditor::TearDown();
    }

    // The headless framebuffer of the document at the scale, as 0xRRGGBB rows.
    std::vector<uint32_t> headlessFrame(int32_t& width, int32_t& height)
    {
        std::vector<uint32_t> out;
        // Borrows the fixture's own view and frame for a fake editor, so it must run before
        // open(). The view is released and nulled and the maker reset at the end; otherwise
        // TearDown would release it twice, or open() would get a fake window. Width and height are
        // set only when there is a surface, so a caller starting from 0 notices a failure.
        CDocumentEditorRoot::setWindowSystemMaker(&makeFakeSystem);
        if (createEditor() == nullptr || attach() != kResultOk) {
            ADD_FAILURE() << "the headless editor did not open";
            return out;
        }
        paintHeadless();
        CMemorySurface* surface = mainFake() != nullptr ? mainFake()->getMemorySurface() : nullptr;
        if (surface != nullptr)
            out = test::rgbRows(surface, width, height);
        view->removed();
        view->release();
        view = nullptr;
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        return out;
    }

    void open()
    {
        std::string error;
        // The assertions return from open() only; a test that goes on regardless sees
        // shownPaints() stay at 0.
        ASSERT_TRUE(shown.open(w, display, "document editor test", error)) << error;
        ASSERT_NE(shownRoot(), nullptr);
    }
    CDocumentEditorRoot* shownRoot() const
    {
        auto* editorView = static_cast<CAudioWrapperVST3Editor*>(shown.getView());
        return editorView != nullptr ? dynamic_cast<CDocumentEditorRoot*>(editorView->getRoot()) : nullptr;
    }
    // Reads 0 when no editor is open, so "more than 0" means both that the editor is there and
    // that it has painted.
    int32_t shownPaints() const
    {
        CWindowRenderer* main = shownRoot() != nullptr ? shownRoot()->getMainWindow() : nullptr;
        return main != nullptr ? main->paintCount : 0;
    }
    // Serves the loop as the host would until done() holds.
    bool serveUntil(const std::function<bool()>& done)
    {
        // Nothing else serves the editor's loop, so every wait has to go through here, with done()
        // tested between steps. The result tells whether it held, and a test that depends on it
        // must assert it.
        return test::stepUntil([&] { hostLoop.advance(5); }, done);
    }
    // The host window's pixels once they equal expected (the server carries the puts out in its
    // own time); the last ones read otherwise.
    std::vector<uint32_t> settledPixels(const std::vector<uint32_t>& expected, int32_t& width, int32_t& height)
    {
        std::vector<uint32_t> pixels;
        std::string error;
        // A failed read returns true to end the wait, as trying again would only repeat the
        // failure. The result is ignored on purpose: if the pixels never match, the caller gets
        // the last ones and reports the difference itself.
        serveUntil([&] {
            if (!shown.readPixels(pixels, width, height, error)) {
                ADD_FAILURE() << error;
                return true;
            }
            return pixels == expected;
        });
        return pixels;
    }

    const char* display = nullptr;
    std::unique_ptr<CDisplayScope> displayScope;
    // Must be declared before shown, which keeps its address: members are destroyed in reverse
    // order, so the editor goes before its loop.
    test::CFakeRunLoop hostLoop;
    CVstEditor shown{&hostLoop};
};

TEST_F(DocumentEditorOnDisplay, TheChildsPixelsEqualTheHeadlessFramebuffer)
{
    int32_t frameWidth = 0, frameHeight = 0;
    // Taken before the real window opens, as both use the fixture's maker. This local hides the
    // fixture's frame member for the rest of the test.
    const std::vector<uint32_t> frame = headlessFrame(frameWidth, frameHeight);
    ASSERT_EQ(frameWidth, 858);
    ASSERT_EQ(frameHeight, 192);
    open();
    ASSERT_TRUE(serveUntil([&] { return shownPaints() > 0; }));
    const std::vector<xcb_window_t> children = shown.getChildWindows();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], xcb_window_t(shownRoot()->getMainWindow()->getPlatformWindow()->getNativeId()));

    std::vector<uint32_t> expected;
    for (int32_t y = 0; y < frameHeight; ++y)
        for (int32_t x = 0; x < frameWidth; ++x)
            expected.push_back(frame[size_t(y) * size_t(frameWidth) + size_t(x)]);
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = settledPixels(expected, width, height);
    ASSERT_EQ(width, frameWidth);
    ASSERT_EQ(height, frameHeight);
    // Counting the differences keeps a failure to one number; comparing the vectors directly would
    // print pixel values. The loop stops at the shorter vector so that a short read cannot run
    // past its end.
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size() && i < expected.size(); ++i)
        differing += pixels[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    std::string error;
    EXPECT_TRUE(shown.screenshot(std::string(ZEL_BUILD_DIR) + "/editor-document-screenshot.png", error)) << error;
}

TEST_F(DocumentEditorOnDisplay, UserInputReachesTheDocumentsViewsThroughTheHostsLoop)
{
    open();
    ASSERT_TRUE(serveUntil([&] { return shownPaints() > 0; }));
    // A connection of its own plays the user, so the input reaches the editor through the server
    // and the host's loop, not by a direct call.
    xcb_connection_t* user = xcb_connect(display, nullptr);
    ASSERT_EQ(xcb_connection_has_error(user), 0);
    test::CXTestInput input(user);
    // Searches all that was heard, not just the last line, because other events may come in
    // between; the loop is served while it waits.
    auto hasHeard = [&](const std::string& line) {
        return serveUntil([&] { return std::find(heard.begin(), heard.end(), line) != heard.end(); });
    };
    // A click on "red", then one on "field", which takes the keyboard; Control+A reaches it as
    // the select-all code, a plain key as its character.
    input.moveTo(50, 30);
    input.click(1);
    input.sync();
    EXPECT_TRUE(hasHeard("mouse-press red"));
    input.moveTo(250, 40);
    input.click(1);
    input.sync();
    ASSERT_TRUE(hasHeard("mouse-press field"));
    // The click asks for the focus, but the server grants it in its own time. Keys sent earlier
    // would go to whichever window had it before.
    ASSERT_TRUE(serveUntil([&] {
        CPlatformWindow* window = shownRoot()->getMainWindow()->getPlatformWindow();
        return window != nullptr && window->hasKeyFocus();
    }));
    // 0xffe3 is the keysym of the left Control key, and 0x61 and 0x62 are those of "a" and "b".
    // The keycode is looked up because it depends on the server's keyboard map.
    const xcb_keycode_t control = input.keycodeOf(0xffe3);
    input.keyDown(control);
    ASSERT_TRUE(input.tap(0x61));
    // Released before "b" is tapped, so that "b" arrives as a plain character and not as a Control
    // combination.
    input.keyUp(control);
    ASSERT_TRUE(input.tap(0x62));
    input.sync();
    EXPECT_TRUE(hasHeard("key-press field " + std::to_string(0xE014)));
    EXPECT_TRUE(hasHeard("key-press field " + std::to_string('b')));
    xcb_disconnect(user);
}

TEST_F(DocumentEditorOnDisplay, AScaleChangeGrowsTheHostsWindowAndTheChild)
{
    open();
    ASSERT_TRUE(serveUntil([&] { return shownPaints() > 0; }));
    CWindowRenderer* main = shownRoot()->getMainWindow();
    ASSERT_EQ(main->root->setAttrDouble(CString("VisualScale"), 1.5, true), nullptr);
    CAttrMap mode;
    mode.setInt(CString("mode"), 2);
    ASSERT_EQ(test::takeErrorLines(main->runEvent(CString("update-window-scale"), &mode)), std::vector<std::string>{});
    ASSERT_EQ(shown.getResizeRequests().size(), 1u);
    EXPECT_EQ(shown.getResizeRequests()[0].getWidth(), 1287);
    EXPECT_EQ(shown.getResizeRequests()[0].getHeight(), 288);
    EXPECT_EQ(shown.getViewRect().getWidth(), 1287);
    // The child follows at the next paint, and repaints at its new size.
    const int32_t paints = shownPaints();
    // Both conditions are needed: the count alone could rise from a paint at the old size, and the
    // frame alone would not show that the content was drawn again.
    ASSERT_TRUE(serveUntil([&] {
        return shownPaints() > paints &&
               main->getPlatformWindow()->getFrame() == (CWindowFrame{0, 0, 1287, 288});
    }));
    // Asks the X server for the size, independently of what the window object reports about
    // itself.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
        shown.getConnection(), xcb_get_geometry(shown.getConnection(), xcb_window_t(main->getPlatformWindow()->getNativeId())),
        nullptr);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->width, 1287);
    EXPECT_EQ(geometry->height, 288);
    // xcb allocates replies with malloc and leaves them to the caller, hence free and not delete.
    std::free(geometry);
}

TEST_F(DocumentEditorOnDisplay, OpenAndClose100TimesLeavesNothingOnTheServerOrTheLoop)
{
    // The timers counted before any editor are the baseline for the loop. Each round waits for a
    // first paint before closing, so what is torn down is an editor that has really drawn. The
    // second lambda takes auto because the helper passes its own predicate.
    test::expectOpensAndClosesLeaveNothing(
        100, shown, hostLoop, instanceTimers, [&] { open(); },
        [&](auto painted) { return serveUntil(painted); }, [&] { return shownPaints() > 0; });
}

} // namespace
} // namespace zel
