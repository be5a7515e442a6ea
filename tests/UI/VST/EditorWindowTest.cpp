// The editor in a real host window under the private Xvfb, through the headless host's editor
// side: the first paint, a scale change that the host follows, opening and closing many times
// with nothing left behind, and the product bundle's editor end to end (its screenshot goes into
// the build folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CEditorViewKit.h"
#include "Platform/CMainLoop.h"
#include "Platform/CPlatformWindow.h"
#include "UI/VST/CPlainEditorRoot.h"
#include "support/CFakeRunLoop.h"
#include "support/CTestDisplay.h"
#include "support/CXTestInput.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEditor.h"
#include "vsthost/CVstEffect.h"

namespace zel {
namespace {

using namespace Steinberg;

constexpr uint32_t kBackground = uint32_t(CPlainEditorRoot::kBackground[0]) << 16 |
                                 uint32_t(CPlainEditorRoot::kBackground[1]) << 8 | CPlainEditorRoot::kBackground[2];

using test::CDisplayScope;

// How many of the window's pixels (on the screen) differ from the background; -1 when they
// cannot be read.
int offPixels(CVstEditor& editor, int32_t& width, int32_t& height)
{
    std::vector<uint32_t> pixels;
    std::string error;
    if (!editor.readPixels(pixels, width, height, error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    int off = 0;
    for (uint32_t p : pixels)
        off += p != kBackground ? 1 : 0;
    return off;
}

// An instance of this process in the headless host's window, served by a fake run loop.
class EditorWindow : public test::EditorViewTest {
protected:
    void SetUp() override
    {
        EditorViewTest::SetUp();
        display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display for the editor";
        displayScope = std::make_unique<CDisplayScope>(display);
        // Small enough for the test screen at scale 1.5.
        makeWrapper();
        setWindowSize(400, 150);
    }
    void TearDown() override
    {
        editor.close();
        displayScope.reset();
        EditorViewTest::TearDown();
    }

    void open()
    {
        std::string error;
        ASSERT_TRUE(editor.open(w, display, "editor test", error)) << error;
        ASSERT_NE(editorView(), nullptr);
    }
    CAudioWrapperVST3Editor* editorView() const { return static_cast<CAudioWrapperVST3Editor*>(editor.getView()); }
    CPlainEditorRoot* root() const
    {
        return editorView() != nullptr ? static_cast<CPlainEditorRoot*>(editorView()->getRoot()) : nullptr;
    }
    // Serves the loop as the host would until the root has put more than `paints` paints.
    bool servePaint(int32_t paints)
    {
        return test::stepUntil([&] { loop.advance(5); },
                               [&] { return root() != nullptr && root()->getPaintCount() > paints; });
    }
    // The server carries the plug-in's puts out in its own time: the window shows them.
    void expectBackground(int32_t expectedWidth, int32_t expectedHeight)
    {
        int32_t width = 0, height = 0;
        int off = -1;
        test::stepUntil([&] { loop.advance(1); }, [&] { return (off = offPixels(editor, width, height)) == 0; });
        EXPECT_EQ(off, 0);
        EXPECT_EQ(width, expectedWidth);
        EXPECT_EQ(height, expectedHeight);
    }
    void expectNothingLeft()
    {
        EXPECT_TRUE(editor.getChildWindows().empty()) << "a window of the editor is still on the server";
        EXPECT_EQ(loop.getTimerCount(), 0);
        EXPECT_EQ(loop.getWatchCount(), 0);
        EXPECT_EQ(loop.refs, 0u);
        EXPECT_EQ(CMainLoop::getMain()->getRunLoop(), nullptr);
        EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 0);
    }

    const char* display = nullptr;
    std::unique_ptr<CDisplayScope> displayScope;
    test::CFakeRunLoop loop;
    CVstEditor editor{&loop};
};

TEST_F(EditorWindow, FirstPaintFillsTheHostsWindow)
{
    open();
    ASSERT_TRUE(servePaint(0));
    expectBackground(400, 150);
    const std::vector<xcb_window_t> children = editor.getChildWindows();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], xcb_window_t(root()->getWindow()->getNativeId()));
}

TEST_F(EditorWindow, InputReachesTheEditorThroughTheHostsLoop)
{
    open();
    ASSERT_TRUE(servePaint(0));
    xcb_connection_t* user = xcb_connect(display, nullptr);
    ASSERT_EQ(xcb_connection_has_error(user), 0);
    {
        test::CXTestInput input(user);
        // The host's window sits at the top left of the screen.
        input.moveTo(200, 75);
        input.click(1);
        input.sync();
    }
    bool pressed = false;
    test::stepUntil([&] { loop.advance(5); },
                    [&] {
                        for (const std::string& name : root()->getEventNames())
                            pressed = pressed || name == "mouse-button";
                        return pressed;
                    });
    EXPECT_TRUE(pressed);
    xcb_disconnect(user);
}

TEST_F(EditorWindow, ScaleChangeResizesTheHostsWindowAndRepaints)
{
    open();
    ASSERT_TRUE(servePaint(0));
    const int32_t paints = root()->getPaintCount();
    ASSERT_TRUE(editorView()->changeScale(1.5));
    ASSERT_EQ(editor.getResizeRequests().size(), 1u);
    EXPECT_EQ(editor.getResizeRequests()[0].getWidth(), 600);
    EXPECT_EQ(editor.getResizeRequests()[0].getHeight(), 225);
    EXPECT_EQ(editor.getViewRect().getWidth(), 600);
    ASSERT_TRUE(servePaint(paints));
    expectBackground(600, 225);
}

TEST_F(EditorWindow, OpenAndClose100TimesLeavesNothing)
{
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        open();
        // Every tenth time with a paint in between, the others straight away.
        if (i % 10 == 0) {
            ASSERT_TRUE(servePaint(0));
        }
        EXPECT_EQ(editor.getChildWindows().size(), 1u);
        ASSERT_EQ(editor.getView()->removed(), kResultOk);
        editor.sync();
        expectNothingLeft();
        editor.close();
        if (HasFailure())
            break;
    }
}

// The product bundle's own editor, as a desktop host opens it: created through the module's
// hook, run by the host's loop, its document's main window painted; the screenshot is kept in
// the build folder.
//
// The bare panel read lies in the knobs' panel between the third and fourth knob columns, where
// nothing but the panel is drawn under the global light. The panel is the palette's "Panel" tone
// 3b4541 (at contrast 0.5, brightness 0 its shade 255 is the tone itself). The light (colour
// 47d14e at opacity 0.15, so k = 0.15 * 32768 = 4915.2) is centred at 30% x 20% of the window,
// (257.4, 38.4), with radius 320: at (234, 60) the squared distance in table steps is
// (23.4^2 + 21.6^2) * (1.5 / 320)^2 * 100 / 7 = 0.3183, between T[0] = 4915.2 and T[1] = 4584.75,
// a weight of 4810 in Q15, so each channel gains (light - panel) * 4810 >> 15: 1, 20 and 1
// (12, 140 and 13 apart).
constexpr int32_t kPanelX = 234, kPanelY = 60;
constexpr uint32_t kLitPanel = 0x3c5942;
TEST(ProductEditor, OpensPaintsAndClosesInTheHostsWindow)
{
    const char* display = test::CTestDisplay::name();
    if (display == nullptr)
        GTEST_SKIP() << "no X display for the editor";
    CDisplayScope displayScope(display);
    CVstBundle bundle;
    std::string error;
    ASSERT_TRUE(bundle.open(ZEL_PRODUCT_BUNDLE, error)) << error;
    CHostApplication host;
    CVstEffect effect;
    ASSERT_TRUE(effect.create(bundle, bundle.findAudioEffect()->cid, host, error)) << error;
    {
        CVstEditor editor;
        ASSERT_TRUE(editor.open(effect.getController(), display, "Dravenholt", error)) << error;
        EXPECT_EQ(editor.getViewRect().getWidth(), 858);
        EXPECT_EQ(editor.getViewRect().getHeight(), 192);
        // The server shows the puts in its own time.
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        uint32_t panel = 0;
        test::stepUntil([&] { editor.run(0.02); },
                        [&] {
                            if (!editor.readPixels(pixels, width, height, error) || width != 858 || height != 192) {
                                ADD_FAILURE() << error << " " << width << " x " << height;
                                return true;
                            }
                            panel = pixels[size_t(kPanelY) * size_t(width) + size_t(kPanelX)] & 0xFFFFFF;
                            return panel == kLitPanel;
                        });
        EXPECT_EQ(panel, kLitPanel) << std::hex << panel;
        const std::string shot = std::string(ZEL_BUILD_DIR) + "/editor-screenshot.png";
        unlink(shot.c_str());
        ASSERT_TRUE(editor.screenshot(shot, error)) << error;
        struct stat info {};
        ASSERT_EQ(stat(shot.c_str(), &info), 0);
        EXPECT_GT(info.st_size, 0);

        ASSERT_EQ(editor.getView()->removed(), kResultOk);
        editor.sync();
        EXPECT_TRUE(editor.getChildWindows().empty());
        editor.close();
    }
    effect.destroy();
}

} // namespace
} // namespace zel
