// Cost of oversampling: an upsampler and a downsampler in series, as the effect's graph has
// them, with the recursive half-band filters, per input sample at 2X, 4X and 8X; and the time
// of the block in which the chains grow from 1X to 8X (children made, wired and run once).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "BenchProduct.h"

namespace {

using namespace zel;

constexpr int32_t kFrames = 512;
constexpr int32_t kChannels = 2;

// One instance's upsampler and downsampler of the effect's graph in series, fed two channels at
// 44100 Hz. "oversampling" is live; linear-phase oversampling stays off, so the filter switches
// make the recursive half-band filters (the steep design next to the base rate, the soft one
// above).
class Chain : public bench::CBenchInstance {
public:
    Chain()
    {
        mode = setParam("plugin.modMain.oversampling", 1.0);
        up = make(bench::productDef("shared::audio.modMain.modUpsampler"), "plugin.modMain.modUpsampler");
        down = make(bench::productDef("shared::audio.modMain.modDownsampler"), "plugin.modMain.modDownsampler");
        up->addOutputLink(down, 0, 0);
        sink.blockPool = set.getPool(0);
        down->addOutputLink(&sink, 0, 0);
        input = up->addInputLink(0, 0);
        const CAudioChannelDesc descs[kChannels] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(input, descs, kChannels, 44100.0);
    }
    ~Chain()
    {
        up->unlinkAll();
        down->unlinkAll();
        delete up;
        delete down;
    }

    void setMode(double v)
    {
        mode->setValue(0, nullptr, nullptr, v);
        deliver();
    }

    void block()
    {
        CAudioBlockPool* pool = set.getPool(0);
        for (int32_t k = 0; k < kChannels; ++k) {
            double* data = pool->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                data[i] = (phase++ & 63) < 32 ? 0.25 : -0.25;
            input->format.slots[k].data = data;
        }
        input->frameCount = kFrames;
        up->process();
        down->process();
        sink.acquireInputs();
        benchmark::DoNotOptimize(sink.mainPort->inputs[0]->data);
        sink.releaseInputs();
    }

    CAudioParam* mode = nullptr;
    CAudioProcessBase* up = nullptr;
    CAudioProcessBase* down = nullptr;
    CAudioProcessBase sink;
    CAudioLink* input = nullptr;
    uint32_t phase = 0;
};

// Cost per input sample (both channels) of upsampler and downsampler together.
void BM_ResamplerChain(benchmark::State& state)
{
    Chain chain;
    chain.setMode(double(state.range(0))); // mode 2, 3, 4: 2X, 4X, 8X
    for (int i = 0; i < 20; ++i)
        chain.block();
    // Each filter pair must have made its recursive filter, or the figures measure nothing.
    auto* up = static_cast<CModResampler*>(chain.up);
    const int32_t expected = 2 * int32_t(state.range(0) - 1);
    auto* filter = static_cast<CModProcessSwitch*>(up->getChild(1));
    if (up->getChildCount() != expected || filter->children.getCount() != 1 ||
        dynamic_cast<CModFilterIIR*>(filter->children[0]) == nullptr) {
        state.SkipWithError("the chain was not built");
        return;
    }
    for (auto _ : state)
        chain.block();
    state.counters["ns_per_input_sample"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 2 ? "2X" : state.range(0) == 3 ? "4X" : "8X");
}
BENCHMARK(BM_ResamplerChain)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// The block in which both chains grow from 1X to 8X: twelve children made, wired, designed
// and run once; the way back to 1X is not timed.
void BM_SwitchOneToEight(benchmark::State& state)
{
    Chain chain;
    for (int i = 0; i < 4; ++i)
        chain.block();
    for (auto _ : state) {
        state.PauseTiming();
        chain.setMode(1.0);
        chain.block();
        chain.setMode(4.0);
        state.ResumeTiming();
        chain.block();
    }
}
BENCHMARK(BM_SwitchOneToEight)->Unit(benchmark::kMicrosecond);

} // namespace
