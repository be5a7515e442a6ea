// The views of a generated editor-sized document: building the 2,000 views of the document (init
// and first layout, as the editor's opening does), one render tick of a running opacity morph, and
// the hover state entered and left on a view whose colour state changes.

#include <benchmark/benchmark.h>

#include "support/CViewTreeKit.h"

namespace {

using namespace zel;

constexpr int32_t kViews = 2000;

// The test kit's editor tree, set up and taken down by hand.
class ViewBenchTree : public test::ViewTreeTest {
public:
    ViewBenchTree() { SetUp(); }
    ~ViewBenchTree() override { TearDown(); }
    void TestBody() override {}

    using ViewTreeTest::build;
    using ViewTreeTest::makeRoot;
    using ViewTreeTest::renderAt;
    CWindowSharedData* shared() const { return windowData; }
    CObject* treeRoot() const { return root; }
};

void BM_DocumentInit(benchmark::State& state)
{
    ViewBenchTree tree;
    const test::CViewNode document = test::generateViewDocument(kViews);
    for (auto _ : state) {
        CObject* made = nullptr;
        if (CError* e = tree.build(tree.treeRoot(), document, made)) {
            state.SkipWithError(joinErrors(e).narrowChars());
            releaseError(e);
            break;
        }
        state.PauseTiming();
        made->destroy();
        state.ResumeTiming();
    }
    state.counters["views"] = kViews;
}
BENCHMARK(BM_DocumentInit)->Unit(benchmark::kMillisecond);

void BM_MorphTick(benchmark::State& state)
{
    ViewBenchTree tree;
    tree.makeRoot({{"ui:view",
                    "v",
                    {{"opacity", "0%"}},
                    {{"ui:view-state",
                      "show",
                      {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "100%"}, {"duration", "1e9"}},
                      {}}}}});
    auto* v = dynamic_cast<CView*>(tree.treeRoot()->findObject("main.v"));
    if (v == nullptr || v->setState("show", false) != nullptr) {
        state.SkipWithError("no morphing view");
        return;
    }
    double t = 0.0;
    for (auto _ : state) {
        t += 0.001;
        tree.renderAt(t);
    }
}
BENCHMARK(BM_MorphTick)->Unit(benchmark::kMicrosecond);

void BM_HoverEnterExit(benchmark::State& state)
{
    ViewBenchTree tree;
    tree.makeRoot({{"ui:view",
                    "b",
                    {{"color", "Button"}},
                    {{"ui:view-state",
                      "hover",
                      {{"state-name", "hover"}, {"state-attrs", "color-state"}, {"color-state", "Hover"}},
                      {}}}}});
    auto* b = dynamic_cast<CView*>(tree.treeRoot()->findObject("main.b"));
    if (b == nullptr) {
        state.SkipWithError("no view");
        return;
    }
    double t = 0.0;
    for (auto _ : state) {
        CError* e = b->runEvent("mouse-enter");
        if (e == nullptr)
            e = b->runEvent("mouse-exit");
        if (e != nullptr) {
            state.SkipWithError(joinErrors(e).narrowChars());
            releaseError(e);
            break;
        }
        // Each change's cross-fade settles at the next tick.
        t += 0.001;
        tree.renderAt(t);
    }
}
BENCHMARK(BM_HoverEnterExit)->Unit(benchmark::kMicrosecond);

} // namespace
