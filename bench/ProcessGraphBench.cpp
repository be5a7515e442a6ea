// Cost per frame of the input side of the process graph: latency delay lines (plain and while
// crossfading) and the combination of several sources on one channel, through acquireInputs
// and releaseInputs as every process runs them. Each run also counts the system allocations
// made after warm-up, which must stay at zero.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioBlockPoolSet.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CDSPModDelay.h"
#include "support/CSystemCallCounter.h"

namespace {

using namespace zel;

constexpr int32_t kFrames = 512;

// A small graph's input side: `sources` links on port 0, two channels each, the links at
// staggered latencies so that all but one are delayed, and every source meeting on each key.
struct InputGraph {
    CAudioBlockPoolSet set;
    CAudioProcessBase process;
    std::vector<CAudioLink*> links;

    InputGraph(int32_t sources, EChannelComboMode mode)
    {
        process.blockPool = set.getPool(0);
        process.inputComboMode = mode;
        for (int32_t s = 0; s < sources; ++s) {
            CAudioLink* link = process.addInputLink(0, 0);
            const CAudioChannelDesc descs[2] = {{0, 0, s * 16}, {1, 0, s * 16}};
            CAudioPortFormat::assign(link, descs, 2, 48000.0);
            links.push_back(link);
        }
    }

    void block()
    {
        CAudioBlockPool* pool = process.blockPool;
        for (CAudioLink* link : links) {
            for (int32_t k = 0; k < link->format.channelCount; ++k) {
                double* data = pool->alloc(kFrames * 8);
                for (int32_t i = 0; i < kFrames; ++i)
                    data[i] = 0.25;
                link->format.slots[k].data = data;
            }
            link->frameCount = kFrames;
        }
        process.acquireInputs();
        benchmark::DoNotOptimize(process.mainPort);
        process.releaseInputs();
    }
};

void reportAllocations(benchmark::State& state, int64_t allocations)
{
    state.counters["sys_allocs_after_warmup"] = double(allocations);
    if (allocations != 0)
        state.SkipWithError("system allocations in steady state");
}

void BM_InputGraph(benchmark::State& state)
{
    const int32_t sources = int32_t(state.range(0));
    const auto mode = EChannelComboMode(state.range(1));
    InputGraph graph(sources, mode);
    for (int i = 0; i < 8; ++i)
        graph.block();
    const bool counting = test::systemCallCounterAvailable();
    if (counting)
        test::armSystemCallCounter();
    for (auto _ : state)
        graph.block();
    const int64_t allocations = counting ? test::disarmSystemCallCounter().allocations : 0;
    reportAllocations(state, allocations);
    // Per frame of one channel of the combined output (two channels each block).
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames * 2,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InputGraph)->ArgsProduct({{1, 2, 5, 8}, {0, 1, 2}})->ArgNames({"sources", "mode"});

// One delay line on its own, steady or crossfading all the time.
void BM_DelayLine(benchmark::State& state)
{
    const bool fading = state.range(0) != 0;
    CAudioBlockPoolSet set;
    std::vector<double> buffer(kFrames, 0.5);
    int64_t allocations = 0;
    {
        CDSPModDelay line;
        line.init(set.getPool(0), 1024, 720, false, 720);
        line.outTap.set(3000, 0.5);
        for (int i = 0; i < 16; ++i)
            line.processBlock(buffer.data(), buffer.data(), kFrames);
        const bool counting = test::systemCallCounterAvailable();
        if (counting)
            test::armSystemCallCounter();
        int32_t toggle = 0;
        for (auto _ : state) {
            if (fading && !line.outTap.fading)
                line.outTap.set((++toggle & 1) != 0 ? 2000 : 3000, 0.5);
            line.processBlock(buffer.data(), buffer.data(), kFrames);
            benchmark::DoNotOptimize(buffer.data());
        }
        allocations = counting ? test::disarmSystemCallCounter().allocations : 0;
    }
    reportAllocations(state, allocations);
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * kFrames,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelayLine)->Arg(0)->Arg(1)->ArgName("fading");

} // namespace
