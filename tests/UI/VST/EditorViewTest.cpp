// The editor's view as hosts see it, without a display: its size from "main-window-size", the
// UI scale and the minimum; the host's resizes; attaching into the host's frame, which brings
// the run loop, and removal, after which nothing of the editor stays registered. The editor's
// windows are stood in for by a recording root.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/VST/CVST3RunLoop.h"
#include "CEditorViewKit.h"
#include "Platform/CMainLoop.h"
#include "support/CFakeRunLoop.h"

namespace zel {
namespace {

using namespace Steinberg;
using test::CFakeRunLoop;
using test::CRecordingFrame;

// What the view told the editor's root.
struct CRootLog {
    // Counts calls of the builder, refused ones included, while `alive` counts the roots that
    // exist now. A refused attach thus reads made 1, alive 0.
    int made = 0;
    int alive = 0;
    // A copy taken during the build, so tests can still read it after attaching has returned.
    CEditorRoot::CFacts facts;
    // One entry per `setSize` call, so the length tells how often the root was resized and not
    // only the last size.
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::vector<bool> wheels;
    // While attaching: the loop serving the main loop, and whether the tree has its attributes.
    Linux::IRunLoop* servingAtBuild = nullptr;
    // Stays 0.0 when the tree has no such attribute, which is what a view without a scale from the
    // host is expected to give.
    double visualScaleAttr = 0.0;
    int32_t isVST3Attr = 0;
    std::string pluginTech;
    // Borrowed from the latest build and not cleared when the root dies, so use it only while the
    // view is attached.
    CEditorRoot::CFrame* frame = nullptr;
};
// Global because the builder is handed over as a plain function pointer, which cannot carry a
// fixture along. `SetUp` replaces it whole, so no counts pass from one test to the next.
CRootLog rootLog;

// Stands in for the editor's windows: it opens nothing and writes each call into `rootLog`. Its
// constructor and destructor keep `alive` balanced, which is how a leaked root shows up in
// `expectNothingLeft`.
class CRecordingRoot : public CEditorRoot {
public:
    CRecordingRoot() { ++rootLog.alive; }
    ~CRecordingRoot() override { --rootLog.alive; }
    void setSize(int32_t width, int32_t height) override { rootLog.sizes.emplace_back(width, height); }
    void onHostMouseWheel(bool down) override { rootLog.wheels.push_back(down); }

    // Builder for a successful attach: the new root goes out through `root`, and a null return
    // means no error. The log is filled here and not after `attached` returns, because what
    // matters is the state the view has prepared by the time its root is built.
    static CError* build(const CFacts& facts, CFrame& frame, std::unique_ptr<CEditorRoot>& root)
    {
        ++rootLog.made;
        rootLog.facts = facts;
        rootLog.frame = &frame;
        // The cast gives null both for a missing loop and for one of another type. Either way
        // `servingAtBuild` becomes null and the comparison with the frame's loop fails.
        const auto* serving = dynamic_cast<const CVST3RunLoop*>(CMainLoop::getMain()->getRunLoop());
        rootLog.servingAtBuild = serving != nullptr ? serving->getHostLoop() : nullptr;
        rootLog.visualScaleAttr = facts.uiObject->getAttrDouble("VisualScale");
        rootLog.isVST3Attr = facts.uiObject->getAttrInt("IsVST3");
        rootLog.pluginTech = test::utf8(facts.uiObject->getAttrString("plugin-tech"));
        root = std::make_unique<CRecordingRoot>();
        return nullptr;
    }
    // Builder for a failed attach: it counts the call, leaves `root` empty and returns an error.
    // As no root is constructed, `alive` stays 0.
    static CError* refuse(const CFacts&, CFrame&, std::unique_ptr<CEditorRoot>&)
    {
        ++rootLog.made;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "no document");
    }
};

class EditorView : public test::EditorViewTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the log is emptied and the recording builder
        // installed, so both are in place before a test can make a view.
        EditorViewTest::SetUp();
        rootLog = CRootLog{};
        CAudioWrapperVST3Editor::setRootBuilder(&CRecordingRoot::build);
    }
    void TearDown() override
    {
        // Drops the test's reference even when an ASSERT ended the test early. A test that
        // releases the view itself must set `view` to null, or it would be released twice here.
        if (view != nullptr)
            view->release();
        EditorViewTest::TearDown();
    }

    // The view for "editor", which the test holds.
    CAudioWrapperVST3Editor* createEditor()
    {
        // Overwrites the pointer without releasing an earlier view, so a test making several must
        // release each first. A null result passes through the cast as null, and callers assert on
        // it.
        view = w->createView(Vst::ViewType::kEditor);
        return static_cast<CAudioWrapperVST3Editor*>(view);
    }
    // The default parent is only a number in pointer form, not a real window. It serves to be
    // recognised again in `facts.parentWindow`.
    tresult attach(void* parent = reinterpret_cast<void*>(uintptr_t(0x2a00001)))
    {
        // The frame has to be set before attaching, since the view gets its run loop from there.
        view->setFrame(&frame);
        return view->attached(parent, kPlatformTypeX11EmbedWindowID);
    }
    // Nothing of the editor is registered anywhere, and nothing waits to run.
    void expectNothingLeft()
    {
        // Also called while the view itself is still held: after removal, a living view must keep
        // neither its root nor a reference to the frame's loop.
        EXPECT_EQ(rootLog.alive, 0);
        EXPECT_EQ(frame.loop.getTimerCount(), 0);
        EXPECT_EQ(frame.loop.getWatchCount(), 0);
        EXPECT_EQ(frame.loop.refs, 0u) << "the view still holds the frame's run loop";
        EXPECT_EQ(CMainLoop::getMain()->getRunLoop(), nullptr);
        EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 0);
    }

    // A member, so it outlives the view that `TearDown` releases.
    CRecordingFrame frame;
    IPlugView* view = nullptr;
};

TEST_F(EditorView, SizeIsTheWindowSizeAtTheUIScale)
{
    struct Case {
        const char* uiScale;
        int width;
        int height;
    };
    // A text that is no number, or a scale outside 0.5 ... 4, counts as 1.0.
    for (const Case c : {Case{"1.5", 1200, 750}, Case{"two", 800, 500}, Case{"1.0", 800, 500}, Case{"0", 800, 500},
                         Case{"-1", 800, 500}, Case{"1e300", 800, 500}, Case{"nan", 800, 500}, Case{"4", 3200, 2000}}) {
        SCOPED_TRACE(c.uiScale);
        setUIScale(c.uiScale);
        // Only the first round makes the wrapper. Later rounds change the scale under the same
        // instance, and the new view must follow it.
        if (w == nullptr)
            makeWrapper();
        setWindowSize(800, 500);
        ASSERT_NE(createEditor(), nullptr);
        // For "1.5" this is 800 * 1.5 = 1200 by 500 * 1.5 = 750. "4" is the upper limit and still
        // counts, giving 3200 x 2000.
        EXPECT_EQ(sizeOf(view), std::make_pair(c.width, c.height));
        view->release();
        view = nullptr;
    }
}

TEST_F(EditorView, OnlyTheEditorIsMadeAndOnlyWithTheHook)
{
    makeWrapper();
    EXPECT_EQ(w->createView("about"), nullptr);
    EXPECT_EQ(w->createView(nullptr), nullptr);
    ASSERT_NE(createEditor(), nullptr);
    // The view holds the instance, whatever order the host releases them in.
    view->release();
    view = nullptr;
    // The same request succeeded a moment ago, so a null view now can only come from the missing
    // hook.
    CAudioWrapperVST3::setEditorViewHook(nullptr);
    EXPECT_EQ(w->createView(Vst::ViewType::kEditor), nullptr);
}

TEST_F(EditorView, MinimumSizeWidensTheViewAndTheHostsSizes)
{
    setProject("min-window-width", "600");
    setProject("min-window-height", "400");
    makeWrapper();
    // Below the minimum in both directions, so the view must report 600 x 400 and not the stored
    // size.
    setWindowSize(500, 300);
    ASSERT_NE(createEditor(), nullptr);
    EXPECT_EQ(sizeOf(view), std::make_pair(600, 400));

    struct Case {
        ViewRect asked;
        ViewRect agreed;
    };
    // Left and top stay put while right and bottom move. The first rectangle is 500 x 300, so it
    // becomes 600 x 400 with right 10 + 600 = 610 and bottom 20 + 400 = 420. The second is only
    // too low, so its width of 700 is kept. In the last, the limit applies to the width and not
    // the right edge: -5 + 32767 = 32762.
    for (const Case& c : {Case{{10, 20, 510, 320}, {10, 20, 610, 420}}, Case{{0, 0, 700, 300}, {0, 0, 700, 400}},
                          Case{{0, 0, 900, 500}, {0, 0, 900, 500}},
                          // No window is larger than 32767 pixels a side.
                          Case{{0, 0, 32768, 40000}, {0, 0, 32767, 32767}},
                          Case{{-5, 0, 800000000, 500}, {-5, 0, 32762, 500}}}) {
        // The check corrects the rectangle in place, so it works on a copy.
        ViewRect rect = c.asked;
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultOk);
        EXPECT_EQ(rect.left, c.agreed.left);
        EXPECT_EQ(rect.top, c.agreed.top);
        EXPECT_EQ(rect.right, c.agreed.right);
        EXPECT_EQ(rect.bottom, c.agreed.bottom);
    }
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kResultFalse);
}

TEST_F(EditorView, WithoutMinimumSizeNoConstraint)
{
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    ViewRect rect(0, 0, 50, 40);
    // With no minimum set the answer is kResultFalse, and even a tiny rectangle comes back
    // unchanged.
    EXPECT_EQ(view->checkSizeConstraint(&rect), kResultFalse);
    EXPECT_EQ(rect.right, 50);
    EXPECT_EQ(rect.bottom, 40);
}

TEST_F(EditorView, HostResizeIsStoredUnscaledOnlyWithWindowResizing)
{
    setUIScale("2.0");
    makeWrapper();
    setWindowSize(858, 192);
    ASSERT_NE(createEditor(), nullptr);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect rect(0, 0, 1000, 700);
    EXPECT_EQ(view->onSize(&rect), kResultTrue);
    // Without "use-window-resizing" the view still takes the host's size, but the stored window
    // size remains as it was.
    EXPECT_EQ(getWindowSize(), std::make_pair(858.0, 192.0));
    EXPECT_EQ(sizeOf(view), std::make_pair(1000, 700));
}

TEST_F(EditorView, HostResizeStoresTheUnscaledSize)
{
    setProject("use-window-resizing", "true");
    setUIScale("2.0");
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    EXPECT_EQ(view->canResize(), kResultTrue);
    ViewRect rect(0, 0, 1000, 700);
    EXPECT_EQ(view->onSize(&rect), kResultTrue);
    // The stored size is the host's size divided by the scale: 1000 / 2 = 500 and 700 / 2 = 350.
    EXPECT_EQ(getWindowSize(), std::make_pair(500.0, 350.0));
    EXPECT_EQ(sizeOf(view), std::make_pair(1000, 700));
    // One empty side is enough for a refusal, and the size stored before must survive it.
    ViewRect empty(0, 0, 0, 10);
    EXPECT_EQ(view->onSize(&empty), kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    EXPECT_EQ(getWindowSize(), std::make_pair(500.0, 350.0));
}

// A size beyond the largest window (32767 pixels a side) is refused and changes nothing: the
// editor would otherwise size its drawing for it.
TEST_F(EditorView, AHostSizeBeyondTheLargestWindowIsRefused)
{
    setProject("use-window-resizing", "true");
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    ViewRect start(0, 0, 640, 480);
    ASSERT_EQ(view->onSize(&start), kResultTrue);
    const auto stored = getWindowSize();
    // The last rectangle is 2^32 - 1 wide, which does not fit 32 bits and would wrap to -1, so the
    // width has to be worked out in a wider type. Its left edge is written as a subtraction
    // because 2147483648 is no int literal.
    for (ViewRect rect : {ViewRect(0, 0, 32768, 480), ViewRect(0, 0, 640, 32768), ViewRect(0, 0, 800000000, 600),
                          ViewRect(-2147483647 - 1, 0, 2147483647, 10)}) {
        EXPECT_EQ(view->onSize(&rect), kInvalidArgument) << rect.right;
        EXPECT_EQ(sizeOf(view), std::make_pair(640, 480));
        EXPECT_EQ(getWindowSize(), stored);
    }
    // The limit itself is still allowed.
    ViewRect largest(0, 0, 32767, 20);
    EXPECT_EQ(view->onSize(&largest), kResultTrue);
    EXPECT_EQ(sizeOf(view), std::make_pair(32767, 20));
}

TEST_F(EditorView, TakesOnlyX11WindowsAndKeepsItsOwnScale)
{
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (FIDString type : {kPlatformTypeNSView, kPlatformTypeHWND, FIDString(nullptr)})
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse);
    view->setFrame(&frame);
    // First a valid parent with the wrong window type, then the right type without a parent. Both
    // must fail before the builder is called, and setting the frame alone must not hold its run
    // loop.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(7)), kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(rootLog.made, 0);
    expectNothingLeft();

    IPlugViewContentScaleSupport* scaling = nullptr;
    // A successful query adds a reference, which the release below gives back. Otherwise the view
    // would outlive `TearDown`.
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)), kResultOk);
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultFalse);
    scaling->release();
}

TEST_F(EditorView, AttachBringsTheRunLoopFirstAndRemovalLeavesNothing)
{
    setUIScale("1.5");
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    // Twice: a host opens and closes the same view again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Reset so that each round expects exactly one build.
        rootLog.made = 0;
        ASSERT_EQ(attach(), kResultOk);
        EXPECT_EQ(rootLog.made, 1);
        EXPECT_EQ(rootLog.servingAtBuild, &frame.loop) << "the root was built before the run loop came";
        EXPECT_EQ(rootLog.facts.parentWindow, uintptr_t(0x2a00001));
        EXPECT_EQ(rootLog.facts.audioRoot, w->root);
        // The default window size of 858 x 192 at scale 1.5: 858 * 1.5 = 1287 and 192 * 1.5 = 288.
        EXPECT_EQ(rootLog.facts.width, 1287);
        EXPECT_EQ(rootLog.facts.height, 288);
        EXPECT_DOUBLE_EQ(rootLog.facts.visualScale, 1.5);
        // No scale from the host: the windows read the stored UI scale themselves.
        EXPECT_DOUBLE_EQ(rootLog.visualScaleAttr, 0.0);
        EXPECT_EQ(rootLog.isVST3Attr, 1);
        EXPECT_EQ(rootLog.pluginTech, "VST3 PlugIn Technology by Steinberg");
        // The instance's own timer is served by the frame's loop while the editor is open.
        EXPECT_GE(frame.loop.getTimerCount(), 1);

        // A second attach while one is open is refused and leaves the first root in place, neither
        // rebuilt nor destroyed.
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00002)), kPlatformTypeX11EmbedWindowID),
                  kResultFalse);
        EXPECT_EQ(rootLog.made, 1);
        EXPECT_EQ(rootLog.alive, 1);

        // A negative distance reaches the root as down (true), a positive one as up (false).
        EXPECT_EQ(view->onWheel(-1.0f), kResultOk);
        EXPECT_EQ(view->onWheel(2.0f), kResultOk);
        EXPECT_EQ(rootLog.wheels, (std::vector<bool>{true, false}));
        rootLog.wheels.clear();

        EXPECT_EQ(view->removed(), kResultOk);
        expectNothingLeft();
    }
    // Nothing is attached any more, so another removal reports failure. The wheel is still
    // answered with kResultOk, but no root hears of it.
    EXPECT_EQ(view->removed(), kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), kResultOk);
    EXPECT_TRUE(rootLog.wheels.empty());
}

TEST_F(EditorView, RefusedBuildLeavesNothingAndTheViewCanAttachLater)
{
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    // Swapped after the view was made: the builder in force at the time of attaching is the one
    // that counts.
    CAudioWrapperVST3Editor::setRootBuilder(&CRecordingRoot::refuse);
    EXPECT_EQ(attach(), kResultFalse);
    EXPECT_EQ(rootLog.made, 1);
    // The run loop was brought in before the builder refused, so the failed attach has to hand it
    // back.
    expectNothingLeft();
    CAudioWrapperVST3Editor::setRootBuilder(&CRecordingRoot::build);
    EXPECT_EQ(attach(), kResultOk);
    EXPECT_EQ(rootLog.alive, 1);
    EXPECT_EQ(view->removed(), kResultOk);
    expectNothingLeft();
}

TEST_F(EditorView, ReleasedWithoutRemovalTearsTheEditorDown)
{
    makeWrapper();
    ASSERT_NE(createEditor(), nullptr);
    ASSERT_EQ(attach(), kResultOk);
    // Drops the last reference while still attached, so the view's destruction has to do the work
    // of `removed`.
    view->release();
    view = nullptr;
    expectNothingLeft();
}

TEST_F(EditorView, ScaleChangeAsksTheHostToResize)
{
    makeWrapper();
    CAudioWrapperVST3Editor* editor = createEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(sizeOf(view), std::make_pair(858, 192));
    ASSERT_EQ(attach(), kResultOk);

    // Goes through the frame the root was given at the build, the way the editor itself asks for a
    // new scale.
    ASSERT_TRUE(rootLog.frame->changeScale(1.5));
    ASSERT_EQ(frame.asked.size(), 1u);
    EXPECT_EQ(frame.asked[0].getWidth(), 1287);
    EXPECT_EQ(frame.asked[0].getHeight(), 288);
    EXPECT_EQ(sizeOf(view), std::make_pair(1287, 288));
    // The root is told its new size exactly once.
    EXPECT_EQ(rootLog.sizes, (std::vector<std::pair<int32_t, int32_t>>{{1287, 288}}));
    EXPECT_DOUBLE_EQ(editor->getUIScale(), 1.5);
    EXPECT_EQ(getUIScaleText(), "1.5");
    // The unscaled size is the same at every scale.
    EXPECT_EQ(getWindowSize(), std::make_pair(858.0, 192.0));

    // The same scale again asks nothing; a host that refuses keeps the size it has.
    EXPECT_TRUE(rootLog.frame->changeScale(1.5));
    EXPECT_EQ(frame.asked.size(), 1u);
    frame.refuse = true;
    // The host is asked, hence the second entry in `asked`, but its refusal leaves the view at
    // 1287 x 288 and the root without another `setSize`.
    EXPECT_FALSE(rootLog.frame->changeScale(2.0));
    EXPECT_EQ(frame.asked.size(), 2u);
    EXPECT_EQ(sizeOf(view), std::make_pair(1287, 288));
    EXPECT_EQ(rootLog.sizes.size(), 1u);
    for (double bad : {0.0, -1.0, std::nan("")})
        EXPECT_FALSE(rootLog.frame->changeScale(bad));
    EXPECT_EQ(view->removed(), kResultOk);
}

} // namespace
} // namespace zel
