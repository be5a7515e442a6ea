/*
 * Opens windows of coloured test views, sends them paint and render-tick events, and checks the
 * pixels, the copied rectangles and the frame changes that the fake platform records. A view or
 * attribute change marks sectors dirty; a paint draws the dirty sectors and copies to the memory
 * surface, while a render tick asks the platform to invalidate the changed area. Nothing is drawn
 * until a window's first paint, so the tests below paint in full once before they measure
 * anything. They then compare counters taken before and after a step, since the earlier steps have
 * already moved them. The processor count is process-wide and decides how many workers a paint may
 * use, so the fixture puts it back after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Application/CAppGlobals.h"
#include "Core/CWorkerThreadPool.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "Platform/CMemorySurface.h"
#include "SectorTestKit.h"
#include "WindowTestKit.h"
#include "support/CThreadCreateHook.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;
using test::CFakeWindow;

// Windows of solid views painted through the window object onto the fake platform's memory
// surface. Sectors are 240 x 144 pixels in a landscape window.
class RenderPipelineTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // The base has to run first: addColor below creates its colors in the palette of the tree
        // that the base builds.
        WindowTest::SetUp();
        // The creator table is entered once per process, not once per test. The static flag runs
        // the lambda on the first SetUp and skips it for every later test of this fixture.
        static const bool registered = [] {
            // Static, so the rows outlive the lambda that registers them. The row with an empty
            // name and null pointers closes the table and must stay last.
            static const CCreatorTableRow table[] = {
                {"test:solid-view", &createObjectOf<test::CSolidTestView>, &CView::declareAttributes},
                {"test:image-view", &createObjectOf<test::CImageTestView>, &CView::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        // Four clearly different tones, so a pixel check can tell which view was drawn on top.
        for (const auto& [name, tone] : std::vector<std::pair<const char*, const char*>>{
                 {"Panel", "202020"}, {"Red", "e01010"}, {"Blue", "1030e0"}, {"Green", "10c020"}})
            addColor(name, tone);
        processorsBefore = CAppGlobals::getProcessorCount();
    }
    void TearDown() override
    {
        // Undone before the base tears down, because tests here set 1, 8 or 28 processors and a
        // later test would otherwise run with the last of them.
        CAppGlobals::setProcessorCount(processorsBefore);
        WindowTest::TearDown();
    }

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function,
    // so SetUp goes on with the next color and the test is still marked as failed.
    void addColor(const char* name, const char* tone)
    {
        CAttrMap map;
        map.setText(CString("palette"), CString("ui.palette"));
        map.setText(CString("gradient-size"), CString("1"));
        map.setText(CString("tone"), CString(tone));
        map.setText(CString("contrast"), CString("0.5"));
        map.setText(CString("opacity"), CString("1"));
        CDynamicColor* made = nullptr;
        CError* e = palette->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map);
        // An empty Log stands for success throughout these tests: takeErrorLines gives no lines
        // when there is no error.
        ASSERT_EQ(test::takeErrorLines(e), Log{});
        ASSERT_EQ(test::takeErrorLines(made->update()), Log{});
    }

    // The expected value comes from the palette itself rather than from the tone text, so the
    // tests don't depend on how a tone, contrast and opacity turn into a pixel. The color has to
    // exist, as the result of findColor is used at once.
    uint32_t rgbOf(const char* color)
    {
        const uint32_t p = palette->findColor(CString(color), 0.0)->getShadePixel(255);
        // The raster's pixels are red, green, blue bytes; the surface reads them the same way.
        return p & 0xFFFFFF;
    }

    // Places a view by its left and top margin inside an overlay: solid("spot", 10, 10, 20, 20,
    // "Blue") gets the border "L10 T10" and covers pixels 10 to 29 both ways. Views later in a
    // window's list are drawn over earlier ones.
    static test::CViewNode solid(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h, const char* color)
    {
        return {"test:solid-view",
                name,
                {{"placement", "overlay"},
                 {"width", std::to_string(w)},
                 {"height", std::to_string(h)},
                 {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)},
                 {"color", color}},
                {}};
    }

    CWindowRenderer* openWindow(int32_t w, int32_t h, std::vector<test::CViewNode> views)
    {
        return open(windowNode("main", w, h, {{"window-x", "100"}, {"window-y", "100"}}, std::move(views)));
    }

    // With the default width of 0 the event carries no rectangle at all, which is a different
    // request from a paint of a given area. Only the width decides this; the height is passed on
    // as it is.
    CError* paint(CWindowRenderer* w, double x = 0, double y = 0, double width = 0, double height = 0)
    {
        CAttrMap p;
        if (width > 0) {
            p.setDouble(CString("x"), x);
            p.setDouble(CString("y"), y);
            p.setDouble(CString("width"), width);
            p.setDouble(CString("height"), height);
        }
        return w->runEvent(CString("paint"), &p);
    }

    // Gives null when the window has no fake behind it. The tests use the result directly, so they
    // call it on windows that they have opened and checked.
    static CMemorySurface* surfaceOf(CWindowRenderer* w)
    {
        return test::WindowTest::fakeOf(w) != nullptr ? test::WindowTest::fakeOf(w)->getMemorySurface() : nullptr;
    }

    // Copies the surface row by row from the top, so a frame can still be compared after its
    // window is destroyed.
    static std::vector<uint32_t> pixels(CMemorySurface* s)
    {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < s->getHeight(); ++y)
            for (int32_t x = 0; x < s->getWidth(); ++x)
                out.push_back(s->getPixel(x, y));
        return out;
    }

    int32_t processorsBefore = 1;
};

TEST_F(RenderPipelineTest, NothingRendersBeforeTheFirstPaintWhichScalesRendersSetsTheFrameAndLogs)
{
    CWindowRenderer* w = openWindow(480, 288, {solid("bg", 0, 0, 480, 288, "Red")});
    ASSERT_NE(w, nullptr);
    CFakeWindow* fake = fakeOf(w);
    // Starts at 1 so that the later change to 2 is something the first paint has to pick up by
    // itself.
    fake->backingScale = 1.0;
    std::vector<std::string> order;
    test::CProbeObject* listener = probe(ui, "listener");
    // Runs inside the render event and notes the state at that moment. This is how the order of
    // scale, render and frame change becomes visible; checking after the paint would show only the
    // end result.
    listener->hook = [&](test::CProbeObject*, CAttrMap*) {
        order.push_back("render at ratio " + std::to_string(int(w->getPixelRatio())) + ", " +
                        std::to_string(fake->frameSets) + " frame sets");
    };
    listener->listenObject(w->getFullName(), CString("render"), CString("hook"));
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("render-timer"))), Log{});
    EXPECT_TRUE(order.empty()) << "no render before the first paint";
    EXPECT_EQ(w->renderedSectorCount.load(), 0);

    fake->backingScale = 2.0;
    // The layout of the first paint widens the window: its frame is set after the render.
    ASSERT_EQ(viewAt("main")->setAttr(CString("width"), CString("500"), true), nullptr);
    // Read after the width change and just before the paint, so the one additional frame set
    // expected below belongs to the paint alone.
    const int framesBefore = fake->frameSets;
    console.clear();
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 480, 288)), Log{});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0], "render at ratio 2, " + std::to_string(framesBefore) + " frame sets")
        << "the scale first, then render, and the frame after";
    EXPECT_EQ(fake->frameSets, framesBefore + 1);
    EXPECT_EQ(fake->frame.width, 500);
    int firstRenderLines = 0;
    // Counts the lines instead of searching for one, as the time must be logged exactly once and
    // must name this window.
    for (const std::string& line : console.lines())
        if (line.rfind("First render time: ", 0) == 0) {
            ++firstRenderLines;
            EXPECT_NE(line.find(" // ui.main.window-renderer"), std::string::npos) << line;
        }
    EXPECT_EQ(firstRenderLines, 1) << ::testing::PrintToString(console.lines());
    EXPECT_GT(w->renderedSectorCount.load(), 0);
    EXPECT_EQ(surfaceOf(w)->getPixel(10, 10), rgbOf("Red"));

    // Nothing dirty: nothing rendered, and the render tick asks for no paint.
    const size_t invalidations = fake->invalidations.size();
    const int32_t rendered = w->renderedSectorCount.load();
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 480, 288)), Log{});
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("render-timer"))), Log{});
    EXPECT_EQ(w->renderedSectorCount.load(), rendered);
    EXPECT_EQ(fake->invalidations.size(), invalidations);
}

// A raw layer made for scale 2, fully covered, in two views of a window at scale 1: the paint
// makes its half-size copy once, before the sectors draw from it.
TEST_F(RenderPipelineTest, TwoViewsNeedingOneLayerAtOneScaleMakeOneCopyInThePaint)
{
    CImageSet images;
    auto* raw = new CImage;
    std::vector<uint8_t> cover(16 * 8, 255);
    CImageLayer* layer = raw->addLayer();
    layer->setInfo(0, 16, 8, 0, 0, 0, 0, 0, 1, -1, cover.data(), 8, 2.0, 0.0);
    // The layer is 16 x 8 at scale 2, so it covers 8 x 4 pixels in a window at scale 1. With all
    // cover bytes at 255, the view's color shows unmixed wherever the image lies.
    layer->data.assign(cover.data(), int32_t(cover.size()));
    images.setImage(0, raw);
    auto imageView = [](const char* name, int32_t x) {
        return test::CViewNode{"test:image-view",
                               name,
                               {{"placement", "overlay"}, {"width", "40"}, {"height", "40"},
                                {"outer-border", "L" + std::to_string(x) + " T20"}, {"color", "Red"}},
                               {}};
    };
    // The views sit at x 10 and x 300, on both sides of the sector border at 240. Different
    // sectors therefore need the same scaled copy in one paint.
    CWindowRenderer* w = openWindow(480, 288, {solid("bg", 0, 0, 480, 288, "Panel"), imageView("a", 10), imageView("b", 300)});
    ASSERT_NE(w, nullptr);
    fakeOf(w)->backingScale = 1.0;
    for (const char* name : {"main.a", "main.b"}) {
        auto* v = dynamic_cast<test::CImageTestView*>(viewAt(name));
        ASSERT_NE(v, nullptr);
        v->imageSet = &images;
        v->tileX = false;
        // Character 5 of "main.a" and "main.b" is the view's letter. The image position is given
        // in window pixels, matching the borders used in imageView.
        v->position[0] = name[5] == 'a' ? 10 : 300;
        v->position[1] = 20;
    }
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 480, 288)), Log{});
    // Two views share the layer, and one copy must serve both. A count of 2 would mean that each
    // user made its own.
    EXPECT_EQ(layer->scaledCopies.getCount(), 1);
    EXPECT_EQ(surfaceOf(w)->getPixel(13, 21), rgbOf("Red"));
    EXPECT_EQ(surfaceOf(w)->getPixel(303, 21), rgbOf("Red")) << "the second sector column";
    // The image runs from x 10 to 17, so 13 is inside it and 19 is just past its right edge, where
    // the panel shows through. At full size it would reach x 25 and this pixel would be red.
    EXPECT_EQ(surfaceOf(w)->getPixel(19, 21), rgbOf("Panel")) << "8 pixels wide";
    // The views hold a plain pointer to the local image set, so the window has to go before the
    // set leaves scope.
    viewAt("main")->destroy();
}

TEST_F(RenderPipelineTest, PaintsCopyTheDirtyRectangleAndOnlyTheRequestedSectors)
{
    CWindowRenderer* w = openWindow(480, 288, {solid("bg", 0, 0, 480, 288, "Red"), solid("spot", 10, 10, 20, 20, "Blue"),
                                               solid("far", 400, 200, 20, 20, "Green")});
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 480, 288)), Log{});
    CMemorySurface* surface = surfaceOf(w);
    // The full paint has already put pixels on the surface, so the checks count from here.
    const size_t putsBefore = surface->getPuts().size();

    // The spot changes: the render tick asks for its rectangle, a paint without one copies
    // exactly it.
    viewAt("main.spot")->invalidate();
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("render-timer"))), Log{});
    ASSERT_FALSE(fakeOf(w)->invalidations.empty());
    EXPECT_EQ(fakeOf(w)->invalidations.back(), (CScreenRect{10, 10, 20, 20}));
    ASSERT_EQ(test::takeErrorLines(paint(w)), Log{});
    ASSERT_EQ(surface->getPuts().size(), putsBefore + 1);
    EXPECT_EQ(surface->getPuts().back().destination, (CSurfaceRect{10, 10, 20, 20}));
    EXPECT_EQ(surface->getPixel(15, 15), rgbOf("Blue"));

    // A request inside the first sector copies only that sector, though "far" (in the last
    // sector) is dirty too.
    viewAt("main.spot")->invalidate();
    viewAt("main.far")->invalidate();
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("render-timer"))), Log{});
    const size_t before = surface->getPuts().size();
    ASSERT_EQ(test::takeErrorLines(paint(w, 5, 5, 30, 30)), Log{});
    ASSERT_EQ(surface->getPuts().size(), before + 1);
    const CSurfaceRect put = surface->getPuts().back().destination;
    // The copy may be larger than the 30 x 30 request but has to stay within the first sector,
    // which ends at 240 across and 144 down.
    EXPECT_LE(put.x + put.width, 240);
    EXPECT_LE(put.y + put.height, 144);
}

// A change that comes after the last render tick is drawn by the next paint, which may name a
// rectangle elsewhere and copy only the sectors under it; the paint then asks the system for the
// change, and the paint that follows shows it.
TEST_F(RenderPipelineTest, AChangeAfterTheRenderTickIsAskedForAndShownByTheNextPaint)
{
    CWindowRenderer* w = openWindow(480, 288, {solid("bg", 0, 0, 480, 288, "Red"), solid("far", 400, 200, 20, 20, "Green")});
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 480, 288)), Log{});
    CMemorySurface* surface = surfaceOf(w);
    ASSERT_EQ(surface->getPixel(405, 205), rgbOf("Green"));

    // No render tick between the change and a paint of the window's first sector.
    ASSERT_EQ(test::takeErrorMessage(viewAt("main.far")->setAttr(CString("color"), CString("Blue"), true)), "");
    // Cleared after the attribute change, so whatever is found below was asked for by the paint
    // itself.
    fakeOf(w)->invalidations.clear();
    ASSERT_EQ(test::takeErrorLines(paint(w, 5, 5, 30, 30)), Log{});
    ASSERT_FALSE(fakeOf(w)->invalidations.empty()) << "the change is drawn but nobody asked to show it";
    EXPECT_EQ(fakeOf(w)->invalidations.back(), (CScreenRect{400, 200, 20, 20}));
    // The system's answer: a paint of that rectangle shows the change.
    ASSERT_EQ(test::takeErrorLines(paint(w, 400, 200, 20, 20)), Log{});
    EXPECT_EQ(surface->getPixel(405, 205), rgbOf("Blue"));
    // Nothing more is asked for once it is shown.
    fakeOf(w)->invalidations.clear();
    ASSERT_EQ(test::takeErrorLines(paint(w, 400, 200, 20, 20)), Log{});
    EXPECT_TRUE(fakeOf(w)->invalidations.empty());
}

TEST_F(RenderPipelineTest, RenderWorkersFollowTheProcessorCountAndDrawTheSameFramebuffer)
{
    // One processor gives no workers, and the count stops at 8: 28 processors reach it and 100
    // don't exceed it.
    EXPECT_EQ(CWindowRenderer::getMaxRenderWorkers(1), 0);
    EXPECT_EQ(CWindowRenderer::getMaxRenderWorkers(8), 2);
    EXPECT_EQ(CWindowRenderer::getMaxRenderWorkers(28), 8);
    EXPECT_EQ(CWindowRenderer::getMaxRenderWorkers(100), 8);

    std::vector<std::vector<uint32_t>> frames;
    // Each row pairs a processor count with the jobs expected from a paint. The first, without
    // workers, gives the frame that the other two are measured against.
    for (const auto& [processors, workers] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {8, 2}, {28, 8}}) {
        CAppGlobals::setProcessorCount(processors);
        // The views overlap on purpose, so drawing them in the wrong order would change pixels:
        // "b" hides all of "a", "c" covers most of "b", and "d" lies across the corner of "c" at
        // 100, 100.
        CWindowRenderer* w = openWindow(1600, 1200, {solid("a", 0, 0, 1600, 1200, "Red"), solid("b", 0, 0, 1600, 1200, "Green"),
                                                     solid("c", 100, 100, 1400, 1000, "Blue"), solid("d", 7, 9, 300, 200, "Red")});
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 1600, 1200)), Log{});
        EXPECT_EQ(w->lastRenderJobs, workers) << processors << " processors";
        frames.push_back(pixels(surfaceOf(w)));
        // Each round opens a window named "main", so the last one has to go first. Its pixels have
        // already been copied.
        viewAt("main")->destroy();
    }
    ASSERT_EQ(frames.size(), 3u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both vectors on a failure,
    // and a 1600 x 1200 frame holds 1,920,000 values at scale 1.
    EXPECT_TRUE(frames[0] == frames[1]);
    EXPECT_TRUE(frames[0] == frames[2]);
}

TEST_F(RenderPipelineTest, AfterAPaintWhoseWorkersCouldNotStartTheNextOneDrawsTheLostSectors)
{
    // Enough processors for the full 8 workers, so the paint really tries to borrow threads.
    CAppGlobals::setProcessorCount(28);
    std::vector<test::CViewNode> views{solid("a", 0, 0, 1600, 1200, "Red"), solid("b", 0, 0, 1600, 1200, "Green"),
                                       solid("c", 100, 100, 1400, 1000, "Blue")};
    CWindowRenderer* w = openWindow(1600, 1200, views);
    ASSERT_NE(w, nullptr);
    {
        // No thread can be made: the workers cannot be borrowed.
        CWorkerThreadPool::deleteIdleList();
        // Refuses thread creation only inside this block; the paint after it can start its workers
        // again.
        test::CThreadCreateHook refuse(test::CThreadCreateHook::Mode::refuseAll);
        EXPECT_FALSE(test::takeErrorLines(paint(w, 0, 0, 1600, 1200)).empty());
    }
    EXPECT_FALSE(w->sectorMap->dirtySectors.isEmpty()) << "the sectors not drawn are dirty again";
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 1600, 1200)), Log{});
    const std::vector<uint32_t> drawn = pixels(surfaceOf(w));

    // The reference frame is drawn without workers from the same view list, so it can't be
    // affected by the failure being tested.
    CAppGlobals::setProcessorCount(1);
    viewAt("main")->destroy();
    CWindowRenderer* again = openWindow(1600, 1200, views);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(test::takeErrorLines(paint(again, 0, 0, 1600, 1200)), Log{});
    EXPECT_TRUE(drawn == pixels(surfaceOf(again)));
    // Guards against two equally blank frames: 50, 50 lies outside "c", which starts at 100, so
    // the green of "b" must show there.
    EXPECT_EQ(surfaceOf(again)->getPixel(50, 50), rgbOf("Green"));
}

TEST_F(RenderPipelineTest, AFrameReadBackNarrowerIsSetOnceMoreOneNarrower)
{
    CWindowRenderer* w = openWindow(300, 200, {solid("bg", 0, 0, 300, 200, "Red")});
    ASSERT_NE(w, nullptr);
    CFakeWindow* fake = fakeOf(w);
    ASSERT_EQ(test::takeErrorLines(paint(w, 0, 0, 300, 200)), Log{});
    // The window manager takes a point off whatever is asked for.
    fake->pinScreenRect(CScreenRect{100, 100, 319, 200});
    const int before = fake->frameSets;
    viewAt("main")->setAttr(CString("width"), CString("320"), true);
    ASSERT_EQ(test::takeErrorLines(w->runEvent(CString("render-timer"))), Log{});
    EXPECT_EQ(w->isPixelSizeChanged, 0);
    // Two sets: the one for 320, and one more after the narrower read-back. A third would mean
    // that the window keeps arguing with the window manager.
    EXPECT_EQ(fake->frameSets, before + 2);
    EXPECT_EQ(fake->frame.width, 319);
}

} // namespace
} // namespace zel
