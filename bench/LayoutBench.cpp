// The layout of a generated tree of 2,000 areas: the first pass over the whole tree, the pass
// after one leaf's width changes, and the pass after a change of the window's scale, which
// re-evaluates every scaled value.

#include <benchmark/benchmark.h>

#include "Core/CError.h"
#include "UI/CViewArea.h"
#include "support/CLayoutTreeKit.h"

namespace {

using namespace zel;

constexpr int32_t kAreas = 2000;

void pass(benchmark::State& state, CViewArea* root)
{
    if (CError* e = root->updateTree()) {
        state.SkipWithError(joinErrors(e).narrowChars());
        releaseError(e);
    }
    // The render tick's part: it takes the repaint list after every pass.
    CViewAreaNetwork::freeList(root->getNetwork()->takeRepaintList());
}

void BM_FullPass(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto* tree = new test::CLayoutTree(kAreas);
        state.ResumeTiming();
        pass(state, tree->root());
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
    state.counters["areas"] = kAreas;
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMicrosecond);

void BM_LeafWidthChange(benchmark::State& state)
{
    test::CLayoutTree tree(kAreas);
    pass(state, tree.root());
    CViewArea* leaf = tree.fixedWidthLeaf();
    const double w = leaf->value(CViewArea::Width);
    bool wide = false;
    const int64_t before = tree.root()->getNetwork()->getEvaluationCount();
    for (auto _ : state) {
        wide = !wide;
        leaf->setWidth(wide ? w + 5 : w);
        pass(state, tree.root());
        tree.clearReports();
    }
    state.counters["evaluations"] = benchmark::Counter(
        double(tree.root()->getNetwork()->getEvaluationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LeafWidthChange)->Unit(benchmark::kMicrosecond);

void BM_ScaleChange(benchmark::State& state)
{
    test::CLayoutTree tree(kAreas);
    pass(state, tree.root());
    bool large = false;
    const int64_t before = tree.root()->getNetwork()->getEvaluationCount();
    for (auto _ : state) {
        large = !large;
        tree.root()->setScale(large ? 2.0 : 1.0, 1.0);
        pass(state, tree.root());
        tree.clearReports();
    }
    state.counters["evaluations"] = benchmark::Counter(
        double(tree.root()->getNetwork()->getEvaluationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScaleChange)->Unit(benchmark::kMicrosecond);

} // namespace
