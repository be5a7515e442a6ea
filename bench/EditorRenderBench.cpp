// The sectors of a generated 800 x 500 editor window: about 300 views (panels in palette colours,
// image-set frames, glyph-sized layers and one 20 x 150 meter-like dynamic view), rendered at
// scales 1 and 2 on one thread and on four: every sector from nothing, and again after the meter
// changed (its rectangle only, the static views from the sectors' caches).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Other/CImageSet.h"
#include "Platform/CMainLoop.h"
#include "Platform/CX11WindowSystem.h"
#include "UI/SectorTestKit.h"
#include "support/CFakeWindow.h"
#include "support/CTestDisplay.h"

namespace {

using namespace zel;
using test::CViewNode;

// Render threads that take sectors from one queue, the calling thread working too.
class RenderPool {
public:
    RenderPool(int32_t threads, const CWindowRenderer* renderer) : renderer(renderer)
    {
        // Counting starts at 1 because the thread that calls run takes sectors as well: 4 threads
        // means 3 workers, and 1 means none.
        for (int32_t i = 1; i < threads; ++i)
            workers.emplace_back([this] { loop(); });
    }
    ~RenderPool()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Set under the mutex so that a worker cannot test the wait condition, miss the change
            // and then sleep through the notification, which would leave join waiting forever.
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
    }

    // Renders the given sectors and returns once they are done. Workers hold a pointer to the
    // vector, so it must stay alive and unchanged until then; runs must not overlap, since they
    // share one queue and one pair of counters.
    void run(const std::vector<CSector*>& sectors)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue = &sectors;
            // The counters are reset before the lock is released, so a worker that sees the new
            // generation starts from index 0. No worker can still be counting for the last run,
            // because that run waited for active to reach 0.
            next.store(0);
            done.store(0);
            ++generation;
        }
        wake.notify_all();
        work(sectors);
        std::unique_lock<std::mutex> lock(mutex);
        // Both conditions are needed. done shows that the sectors are rendered, but a worker may
        // still be about to ask for one more index; were it to do so after the next run's reset,
        // it would take an index of the new queue with the old vector.
        finished.wait(lock, [&] { return done.load() == sectors.size() && active == 0; });
        // A worker that slept through the whole run now finds no queue and goes on waiting,
        // instead of picking up a vector that may be gone.
        queue = nullptr;
    }

private:
    void loop()
    {
        uint64_t seen = 0;
        for (;;) {
            const std::vector<CSector*>* sectors = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The generation test keeps a worker that has finished its share from entering the
                // same run again while queue is still set.
                wake.wait(lock, [&] { return stopping || (generation != seen && queue != nullptr); });
                if (stopping)
                    return;
                seen = generation;
                sectors = queue;
                // Raised under the same lock that read queue, so run cannot see active at 0
                // between the two and return while this worker is about to use the vector.
                ++active;
            }
            work(*sectors);
            {
                std::lock_guard<std::mutex> guard(mutex);
                --active;
            }
            // Sent after active has dropped, because the waiting run tests active too; a
            // notification tied to the last sector alone could come too early.
            finished.notify_all();
        }
    }

    void work(const std::vector<CSector*>& sectors)
    {
        // fetch_add hands an index to one thread only, so sectors are shared out without a lock
        // and faster threads take more of them. A thread stops at its first index past the end, so
        // next finishes above the sector count.
        for (size_t i = next.fetch_add(1); i < sectors.size(); i = next.fetch_add(1)) {
            renderer->renderSector(sectors[i]);
            done.fetch_add(1);
        }
    }

    const CWindowRenderer* renderer;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    const std::vector<CSector*>* queue = nullptr;
    // Tells a new run from one already served; the pointer could not, as successive runs may pass
    // the same vector.
    uint64_t generation = 0;
    // Workers between taking the queue and leaving work, guarded by the mutex. The thread in run
    // is not counted.
    int32_t active = 0;
    bool stopping = false;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
};

// A raw (unscaled) layer of coverage, which each scale gets its own prepared copy of.
void addRawLayer(CImage* image, int32_t w, int32_t h, uint32_t seed, bool disc)
{
    std::vector<uint8_t> raw(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& p = raw[size_t(y) * size_t(w) + size_t(x)];
            if (disc) {
                // The added half measures from pixel centres and keeps the disc symmetric: for a
                // width of 48, x 0 gives -23.5 and x 47 gives 23.5.
                const double dx = x - w * 0.5 + 0.5;
                const double dy = y - h * 0.5 + 0.5;
                const double d = std::sqrt(dx * dx + dy * dy);
                // Full coverage up to 0.45 of the width, then a linear fall to 0 at half the
                // width. With 48 pixels the edge runs from 21.6 to 24, and a distance of 22.8
                // gives about half coverage.
                p = d < w * 0.45 ? 255 : (d < w * 0.5 ? uint8_t(255 * (w * 0.5 - d) / (w * 0.05)) : 0);
            } else {
                // A fixed generator, so the same seed gives the same picture in every run and
                // timings stay comparable. Its unsigned overflow wraps by definition. About a
                // third of the pixels come out full, a sixth half covered and the rest empty.
                seed = seed * 1103515245u + 12345u;
                p = (seed >> 16) % 3 == 0 ? 255 : ((seed >> 20) % 4 == 0 ? 128 : 0);
            }
        }
    CImageLayer* layer = image->addLayer();
    // The first argument uses the seed as the loop left it. A noise step flips the seed's lowest
    // bit, and the layers here have an even number of pixels, so the result follows the seed
    // passed in: 1 for odd glyph numbers, 0 for even ones.
    layer->setInfo(int32_t(seed % 2), w, h, 0, 0, 0, 0, 0, 1, 255, raw.data(), 8, 1.0, 0.0);
    layer->data.assign(raw.data(), int32_t(raw.size()));
}

// Uses the sector tests' fixture outside a test runner: the constructor and destructor make the
// SetUp and TearDown calls themselves, and the empty TestBody is there so that the class can be
// instantiated. Check built before using anything else, since a failed set-up leaves meter null.
class EditorWindow : public test::SectorTest {
public:
    explicit EditorWindow(double scale)
    {
        SetUp();
        // Frame 0 a knob of two layers, 1 to 26 glyphs.
        auto* knob = new CImage;
        addRawLayer(knob, 48, 48, 1, true);
        addRawLayer(knob, 48, 48, 2, false);
        images.setImage(0, knob);
        for (int32_t g = 1; g <= 26; ++g) {
            auto* glyph = new CImage;
            addRawLayer(glyph, 8, 12, uint32_t(g * 7919), false);
            images.setImage(g, glyph);
        }
        built = makeWindow(int32_t(800 * scale), int32_t(500 * scale), document(scale), scale) != nullptr;
        if (!built)
            return;
        main->area->getScaleRecord()->set(scale, scale);
        // Has to follow makeWindow, because placeImages reads the clip rectangles of the views
        // that were built.
        for (CObject* card : main->children)
            placeImages(card);
        meter = view("meter");
        // The meter benchmarks rely on a dynamic view, so a window whose meter is missing or
        // static counts as not built.
        built = meter != nullptr && meter->isDynamic;
    }
    ~EditorWindow() override { TearDown(); }
    void TestBody() override {}

    using SectorTest::forgetPixels;
    using SectorTest::map;
    using SectorTest::renderer;

    void renderAll(RenderPool& pool)
    {
        // run returns only when no worker holds the queue any more, so even a temporary from
        // buildQueue lives long enough, and finishPaint never overlaps with rendering.
        pool.run(buildQueue());
        finishPaint();
    }

    test::CSolidTestView* meter = nullptr;
    bool built = false;
    int32_t views = 0;

private:
    std::vector<CViewNode> document(double scale)
    {
        // Sizes go into the document already multiplied by the scale and cut to whole pixels; the
        // scales 1 and 2 used here lose nothing.
        auto px = [scale](int32_t v) { return std::to_string(int32_t(v * scale)); };
        auto at = [&](const std::string& tag, const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h,
                      const std::string& color, std::vector<CViewNode> children = {}) {
            // Counts the document's nodes as they are made: 8 heads, 24 cards of 13 views (the
            // card, 4 parts and 8 glyphs) and the meter give 321.
            ++views;
            return CViewNode{tag,
                             name,
                             {{"placement", "overlay"},
                              {"width", px(w)},
                              {"height", px(h)},
                              {"outer-border", "L" + px(x) + " T" + px(y)},
                              {"color", color}},
                             std::move(children)};
        };
        static const char* const colors[] = {"Red", "Green", "Blue", "Yellow"};
        std::vector<CViewNode> top;
        for (int32_t i = 0; i < 8; ++i)
            top.push_back(at("test:solid-view", "head" + std::to_string(i), i * 100, 0, 98, 40, colors[i % 4]));
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 6; ++c) {
                // Positions are relative to the card. The inset, the knob and the glyph row lie
                // within the body's rectangle (4 to 116 across, 20 to 96 down), so there are
                // stacked views to draw there.
                std::vector<CViewNode> inside{
                    at("test:solid-view", "title", 0, 0, 120, 16, colors[(r + c) % 4]),
                    at("test:solid-view", "body", 4, 20, 112, 76, "Panel"),
                    at("test:solid-view", "inset", 60, 24, 52, 52, colors[(r + c + 1) % 4]),
                    at("test:image-view", "knob", 8, 26, 48, 48, colors[(r + c + 2) % 4]),
                };
                for (int32_t g = 0; g < 8; ++g)
                    inside.push_back(at("test:image-view", "glyph" + std::to_string(g), 8 + g * 9, 82, 8, 12, "Yellow"));
                top.push_back(at("test:solid-view", "card" + std::to_string(r * 6 + c), 10 + 130 * c, 50 + 110 * r, 120,
                                 100, "Blue", std::move(inside)));
            }
        // Spans 770 to 790 across, while the last column's cards end at 780. The meter therefore
        // overlaps static cards, and its repaint has to deal with them as well.
        CViewNode meterNode = at("test:solid-view", "meter", 790 - 20, 60, 20, 150, "Red");
        meterNode.attrs.push_back({"is-dynamic", "true"});
        top.push_back(std::move(meterNode));
        return top;
    }

    void placeImages(CObject* object)
    {
        uint32_t frame = 0;
        for (CObject* child : object->children) {
            if (auto* image = dynamic_cast<test::CImageTestView*>(child)) {
                image->imageSet = &images;
                image->tileX = false;
                // The counter is local to one parent, so the cards show the same row of glyphs: 1,
                // 6, 11, 16, 21, 26, 5, 10. The remainder keeps the frame within the 26 glyphs
                // loaded; images with other names get the knob, frame 0.
                image->frame = image->getShortName().mid(0, 5) == "glyph" ? int32_t(1 + (frame++ * 5) % 26) : 0;
                image->position[0] = int32_t(image->area->getClipRect()[0]);
                image->position[1] = int32_t(image->area->getClipRect()[1]);
            }
            placeImages(child);
        }
    }

    CImageSet images;
};

void BM_RenderEverySector(benchmark::State& state)
{
    EditorWindow window(double(state.range(0)));
    if (!window.built) {
        state.SkipWithError("window not built");
        return;
    }
    // Declared after the window so that it is destroyed first: the workers are joined while the
    // renderer they point to still exists.
    RenderPool pool(int32_t(state.range(1)), window.renderer);
    for (auto _ : state) {
        window.forgetPixels(false);
        window.renderAll(pool);
    }
    // One more for main, the view that holds the document's nodes and is not counted by them.
    state.counters["views"] = window.views + 1;
    state.counters["sectors"] = window.map->sectors.getCount();
}
// Wall-clock time is what counts here, since the calling thread's CPU time would leave out the
// sectors rendered by the workers.
BENCHMARK(BM_RenderEverySector)
    ->ArgNames({"scale", "threads"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_RenderAfterMeterChange(benchmark::State& state)
{
    EditorWindow window(double(state.range(0)));
    if (!window.built) {
        state.SkipWithError("window not built");
        return;
    }
    RenderPool pool(int32_t(state.range(1)), window.renderer);
    // Renders everything once outside the timed loop, so that the first iteration already finds
    // the static views cached.
    window.renderAll(pool);
    int32_t level = 0;
    for (auto _ : state) {
        // Alternates between two states, A on the first pass and B on the second, so the meter
        // really differs from its last picture in every iteration.
        window.meter->morphData()->currentVisual.colorState = (++level & 1) ? "A" : "B";
        window.map->invalidateRect(window.meter->area->getClipRect(), window.meter);
        window.renderAll(pool);
    }
}
BENCHMARK(BM_RenderAfterMeterChange)
    ->ArgNames({"scale", "threads"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The window object's paint of the same window on one core: the layout pass, the image
// preparation of the views, the render and the copy to a memory surface. A steady full paint
// (every sector dirty, the caches dropped), and the paint after the meter changed. Targets of
// the project: a full paint under 5 ms at scale 1 and under 15 ms at scale 2, the meter's
// repaint under 0.3 ms.
class PaintedWindow {
public:
    explicit PaintedWindow(double scale) : window(scale)
    {
        if (!window.built)
            return;
        CWindowOptions options;
        // The frame and the paint request below are in unscaled units, so they stay 800 x 500 at
        // scale 2, where the document itself is laid out at 1600 x 1000.
        options.frame = CWindowFrame{0, 0, 800, 500};
        window.renderer->platformWindow = std::make_unique<test::CFakeWindow>(options, nullptr, 1, nullptr);
        // The first paint's scale update would take the document's scale back to 1.
        window.renderer->paintCount = 1;
        window.renderer->sectorMap = window.map;
        params.setDouble(CString("x"), 0.0);
        params.setDouble(CString("y"), 0.0);
        params.setDouble(CString("width"), 800.0);
        params.setDouble(CString("height"), 500.0);
    }
    bool paint()
    {
        // An error is released here and reported as false, so callers have nothing to free. Call
        // this only when window.built is true; otherwise the renderer was never given its platform
        // window or map.
        CError* e = window.renderer->onPaint(&params);
        if (e == nullptr)
            return true;
        releaseError(e);
        return false;
    }

    EditorWindow window;
    CAttrMap params;
};

// The paint request of the meter's area alone, in unscaled units.
CAttrMap meterPaintParams(test::CSolidTestView* meter, double scale)
{
    const double* clip = meter->area->getClipRect();
    CAttrMap params;
    // Clip rectangles are in scaled pixels and paint requests are not: at scale 2 the meter's
    // 1540, 120, 40, 300 becomes 770, 60, 20, 150.
    params.setDouble(CString("x"), clip[0] / scale);
    params.setDouble(CString("y"), clip[1] / scale);
    params.setDouble(CString("width"), clip[2] / scale);
    params.setDouble(CString("height"), clip[3] / scale);
    return params;
}

void BM_WindowFullPaint(benchmark::State& state)
{
    PaintedWindow painted(double(state.range(0)));
    // The test of built comes first and guards paint. The paint itself is an untimed first one, so
    // one-time preparation stays out of the figures.
    if (!painted.window.built || !painted.paint()) {
        state.SkipWithError("window not built");
        return;
    }
    for (auto _ : state) {
        painted.window.forgetPixels(false);
        if (!painted.paint()) {
            state.SkipWithError("paint failed");
            return;
        }
    }
}
BENCHMARK(BM_WindowFullPaint)->ArgNames({"scale"})->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WindowMeterPaint(benchmark::State& state)
{
    PaintedWindow painted(double(state.range(0)));
    if (!painted.window.built || !painted.paint()) {
        state.SkipWithError("window not built");
        return;
    }
    int32_t level = 0;
    test::CSolidTestView* meter = painted.window.meter;
    // Worked out once before the loop, as only the meter's colour changes and its rectangle stays
    // put.
    CAttrMap params = meterPaintParams(meter, double(state.range(0)));
    for (auto _ : state) {
        meter->morphData()->currentVisual.colorState = (++level & 1) ? "A" : "B";
        meter->invalidate();
        // Calls onPaint directly because PaintedWindow::paint would ask for the whole window; the
        // error therefore has to be released here.
        CError* e = painted.window.renderer->onPaint(&params);
        if (e != nullptr) {
            releaseError(e);
            state.SkipWithError("paint failed");
            return;
        }
    }
}
BENCHMARK(BM_WindowMeterPaint)->ArgNames({"scale"})->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same two paints put into a window on the test display (the private Xvfb) through the X11
// window system's surface, MIT-SHM where the server offers it: the paint with the put of its
// pixels, each put waiting for the server to be done with the one before. Skipped without a
// display.
class PutWindow {
public:
    explicit PutWindow(double scale) : painted(scale)
    {
        const char* display = test::CTestDisplay::name();
        if (display == nullptr || !painted.window.built)
            return;
        system = CX11WindowSystem::open(display, &loop);
        if (system == nullptr)
            return;
        CWindowOptions options;
        options.kind = CWindowOptions::Kind::popup;
        options.frame = CWindowFrame{0, 0, 800, 500};
        std::unique_ptr<CPlatformWindow> window = system->createWindow(options, nullptr);
        if (window == nullptr)
            return;
        window->show();
        // Replaces the fake window that PaintedWindow installed, so later paints go to the X11
        // surface. On the earlier returns the fake one stays and ready remains false.
        painted.window.renderer->platformWindow = std::move(window);
        ready = painted.window.renderer->getPlatformWindow()->getSurface() != nullptr && painted.paint();
    }
    // Needed because members are destroyed in reverse order, system before painted, while the X11
    // window is held by painted's renderer and would otherwise outlive its system.
    ~PutWindow()
    {
        // The window goes before its system, the system before the loop it registered with.
        painted.window.renderer->platformWindow.reset();
        system.reset();
    }

    CMainLoop loop;
    PaintedWindow painted;
    std::unique_ptr<CX11WindowSystem> system;
    bool ready = false;
};

void BM_WindowFullPaintIntoX11(benchmark::State& state)
{
    PutWindow put(double(state.range(0)));
    if (!put.ready) {
        state.SkipWithError("no X display (or no window on it)");
        return;
    }
    for (auto _ : state) {
        put.painted.window.forgetPixels(false);
        if (!put.painted.paint()) {
            state.SkipWithError("paint failed");
            return;
        }
    }
}
BENCHMARK(BM_WindowFullPaintIntoX11)->ArgNames({"scale"})->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WindowMeterPaintIntoX11(benchmark::State& state)
{
    PutWindow put(double(state.range(0)));
    if (!put.ready) {
        state.SkipWithError("no X display (or no window on it)");
        return;
    }
    int32_t level = 0;
    test::CSolidTestView* meter = put.painted.window.meter;
    // The request covers the meter alone, so the time holds its repaint and the put that goes with
    // it, not those of a full window.
    CAttrMap params = meterPaintParams(meter, double(state.range(0)));
    for (auto _ : state) {
        meter->morphData()->currentVisual.colorState = (++level & 1) ? "A" : "B";
        meter->invalidate();
        CError* e = put.painted.window.renderer->onPaint(&params);
        if (e != nullptr) {
            releaseError(e);
            state.SkipWithError("paint failed");
            return;
        }
    }
}
BENCHMARK(BM_WindowMeterPaintIntoX11)->ArgNames({"scale"})->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
