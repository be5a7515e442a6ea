// The whole effect at 48 kHz: 10 s of stereo noise with drum-like hits through the instance's
// main process and its output process, in blocks of 512, for 3, 10 and 30 bands at 1X to 8X,
// linear phase off and on, with the lane kernels at the AVX code level and the baseline one.
// Reports the real-time factor (audio seconds per processing second) and the share of one core
// (the thread's CPU time per audio second; wall_pct by the clock), and counts the system
// allocations after warm-up, which must stay at zero. The counters also say what ran: the bands
// the band split made, whether the resamplers were in the run order, the kernels' code level
// and lanes, and the output's RMS level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Processes/CModOutput.h"
#include "dsp/kernels/DCDAWThetaKernels.h"
#include "support/CProcessTestKit.h"
#include "support/CSystemCallCounter.h"

#include "BenchKit.h"
#include "BenchProduct.h"

namespace {

using namespace zel;

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 512;
constexpr int64_t kSeconds = 10;

class Instance : public bench::CBenchInstance {
public:
    Instance()
    {
        main = make(bench::productDef("shared::audio.modMain"), "plugin.modMain");
        output = make(bench::productDef("shared::audio.modOutput"), "plugin.modOutput");
        input = main->addInputLink(0, 0);
        main->addOutputLink(output, 0, 0);
        const CAudioChannelDesc descs[2] = {{0, 0, 0}, {1, 0, 0}};
        CAudioPortFormat::assign(input, descs, 2, kRate);
    }

    ~Instance()
    {
        main->unlinkAll();
        delete main;
        output->unlinkAll();
        delete output;
    }

    // Returns the sum of squares of the left output.
    double block(const double* left, const double* right, int32_t frames = kFrames)
    {
        deliver();
        CAudioBlockPool* pool = set.getPool(0);
        const double* sources[2] = {left, right};
        for (int32_t k = 0; k < 2; ++k) {
            double* data = pool->alloc(frames * 8);
            for (int32_t i = 0; i < frames; ++i)
                data[i] = sources[k][i];
            input->format.slots[k].data = data;
        }
        input->frameCount = uint32_t(frames);
        main->process();
        output->acquireInputs();
        double energy = 0.0;
        auto* out = static_cast<CModOutput*>(output);
        for (int32_t c = 0; c < out->mainPort->channelCount; ++c) {
            const double* data = out->mainPort->inputs[c]->data;
            if (out->mainPort->channels[c].key != 0 || data == nullptr)
                continue;
            for (int32_t i = 0; i < frames; ++i)
                energy += data[i] * data[i];
        }
        output->releaseInputs();
        return energy;
    }

    // The first transient-processor element's band split; null before the first block.
    CAudioProcessMB* split() const
    {
        auto* stack = dynamic_cast<CAudioProcessStack*>(test::childProcess(main, "modDravenholt"));
        if (stack == nullptr || stack->runList.getCount() == 0 || stack->runList[0] == nullptr)
            return nullptr;
        return dynamic_cast<CAudioProcessMB*>(test::childProcess(stack->runList[0], "modProcBands"));
    }

    int32_t bandCount() const
    {
        const CAudioProcessMB* s = split();
        return s != nullptr ? s->bands.getCount() : 0;
    }

    bool resampling() const { return test::childProcess(main, "modUpsampler") != nullptr; }

    CAudioProcessBase* main = nullptr;
    CAudioProcessBase* output = nullptr;
    CAudioLink* input = nullptr;
};

// CPU seconds of the calling thread: unlike the wall clock, not inflated by other work on a
// busy machine.
double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Arguments: band count, oversampling mode (1 = 1X .. 4 = 8X), linear phase (0/1), code level
// of the transient gain computer's lane kernels (4: AVX where the processor has it; 1: the
// baseline build's). The FFT keeps its own level.
void BM_Effect(benchmark::State& state)
{
    const int32_t level = thetaChainsForceLevel(int32_t(state.range(3)));
    const int64_t frames = kSeconds * int64_t(kRate) / kFrames * kFrames;
    static const std::vector<double> left = bench::drums(0, frames);
    static const std::vector<double> right = bench::drums(1, frames);
    Instance instance;
    instance.setParam("plugin.modMain.oversampling", double(state.range(1)));
    instance.setParam("plugin.modMain.lp-oversampling-enable", double(state.range(2)));
    // The band count belongs to the transient processor, which the first block makes; a value
    // written before its definition is known would be replaced by the definition's defaults.
    instance.block(left.data(), right.data());
    instance.setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(state.range(0)));
    for (int64_t t = kFrames; t < 16 * kFrames; t += kFrames)
        instance.block(left.data() + t, right.data() + t);
    const bool counting = test::systemCallCounterAvailable();
    if (counting)
        test::armSystemCallCounter();
    double seconds = 0.0;
    double cpu = 0.0;
    double energy = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        for (int64_t t = 0; t < frames; t += kFrames)
            energy += instance.block(left.data() + t, right.data() + t);
        cpu += threadSeconds() - cpuStart;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const int64_t allocations = counting ? test::disarmSystemCallCounter().allocations : 0;
    const double audio = double(frames) / kRate * double(state.iterations());
    state.counters["rt_factor"] = audio / seconds;
    state.counters["core_pct"] = 100.0 * cpu / audio;
    state.counters["wall_pct"] = 100.0 * seconds / audio;
    state.counters["latency"] = double(instance.env.latency.load());
    state.counters["sys_allocs_after_warmup"] = double(allocations);
    state.counters["bands_made"] = double(instance.bandCount());
    state.counters["resampling"] = instance.resampling() ? 1.0 : 0.0;
    state.counters["level"] = double(level);
    state.counters["lanes"] = double(thetaChainLanes());
    state.counters["out_rms"] = std::sqrt(energy / (double(frames) * double(state.iterations())));
    if (allocations != 0)
        state.SkipWithError("system allocations in steady state");
}

BENCHMARK(BM_Effect)
    ->ArgNames({"bands", "os", "lin", "level"})
    ->ArgsProduct({{3, 10, 30}, {1, 2, 3, 4}, {0, 1}, {4, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A band-count change while playing, block by block in CPU time, beside the two layouts'
// steady blocks in the same run: 10 bands, then 30 (the new layout settles unheard and
// crossfades in), then 10 again. Every block from the one that carries the change to the one
// that removes the old layout is timed, and the steady blocks of the layout it leaves right
// before it; each transition runs `kRuns` times and a block's figure is its least over the runs
// (what the work costs, not what the loaded machine added), a layout's steady figure the median
// of its blocks' figures. Reports
// the steady blocks (steady10_ms, steady30_ms), the worst block of the transitions (worst_ms,
// the change and removal blocks included) and of their crossfades alone (fade_ms), and these
// against the two layouts side by side (worst_ratio, fade_ratio; goal: at most 1.1), with the
// block that carries the change and the one that removes the old layout apart (change_ratio,
// removal_ratio). The mean crossfade block against the pair (fade_mean_ratio) tells the cost of
// running both layouts and fading them from the spread of single blocks (the drums' hits cost
// more than the gaps between them, and the worst of many blocks meets a hit).
// Arguments: oversampling mode (1 = 1X .. 4 = 8X), frames per block.
void BM_BandTransition(benchmark::State& state)
{
    constexpr int32_t kRuns = 5;
    const int32_t frames = int32_t(state.range(1));
    const int64_t total = int64_t(6.0 * kRate);
    static const std::vector<double> left = bench::drums(0, int64_t(6.0 * kRate) + 8192);
    static const std::vector<double> right = bench::drums(1, int64_t(6.0 * kRate) + 8192);
    Instance instance;
    instance.setParam("plugin.modMain.oversampling", double(state.range(0)));
    int64_t t = 0;
    auto block = [&]() {
        const double start = threadSeconds();
        instance.block(left.data() + t, right.data() + t, frames);
        t = (t + frames) % total;
        return threadSeconds() - start;
    };
    block();
    // Per layout, each steady block's least time over the runs; per transition, each block's.
    const int32_t steadyBlocks = std::max(int32_t(0.25 * kRate) / frames, 16);
    std::vector<double> leastSteady[2] = {std::vector<double>(size_t(steadyBlocks), 1e9),
                                          std::vector<double>(size_t(steadyBlocks), 1e9)};
    auto steady = [&](int32_t bands) {
        instance.setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(bands));
        while (instance.split() != nullptr && instance.split()->isTransitionRunning())
            block();
        for (int32_t b = 0; b < steadyBlocks; ++b)
            block();
        std::vector<double>& least = leastSteady[bands == 30 ? 1 : 0];
        for (int32_t b = 0; b < steadyBlocks; ++b)
            least[size_t(b)] = std::min(least[size_t(b)], block());
    };
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double worst = 0.0;
    double fade = 0.0;
    double change = 0.0;
    double removal = 0.0;
    double fadeSum = 0.0;
    int64_t fadeBlocks = 0;
    for (auto _ : state) {
        for (int32_t to : {10, 30}) {
            std::vector<double> least;
            std::vector<uint8_t> fading;
            for (int32_t run = 0; run < kRuns; ++run) {
                // The layout the change leaves, steady right before it.
                steady(to == 30 ? 10 : 30);
                instance.setParam("plugin.modMain.modDravenholt.param-group-mb.band-count", double(to));
                CAudioProcessMB* split = instance.split();
                size_t index = 0;
                bool started = false;
                // Until the block whose update step removed the old layout.
                for (;;) {
                    const double took = block();
                    // A block the crossfade reached, also one where it started part of the way
                    // in; not the one whose update step then removes the old layout.
                    const bool mixing = split->isTransitionRunning() && split->transitionFrames > split->settleFrames();
                    if (index == least.size()) {
                        least.push_back(took);
                        fading.push_back(0);
                    }
                    least[index] = std::min(least[index], took);
                    fading[index] = fading[index] != 0 || mixing ? 1 : 0;
                    ++index;
                    started = started || split->isTransitionRunning();
                    if (started && !split->isTransitionRunning())
                        break;
                }
            }
            for (size_t i = 0; i < least.size(); ++i) {
                worst = std::max(worst, least[i]);
                if (fading[i] != 0) {
                    fade = std::max(fade, least[i]);
                    fadeSum += least[i];
                    ++fadeBlocks;
                }
            }
            change = std::max(change, least.front());
            removal = std::max(removal, least.back());
        }
    }
    const double steady10 = median(leastSteady[0]);
    const double steady30 = median(leastSteady[1]);
    const double pair = steady10 + steady30;
    state.counters["steady10_ms"] = 1000.0 * steady10;
    state.counters["steady30_ms"] = 1000.0 * steady30;
    state.counters["worst_ms"] = 1000.0 * worst;
    state.counters["fade_ms"] = 1000.0 * fade;
    state.counters["worst_ratio"] = worst / pair;
    state.counters["fade_ratio"] = fade / pair;
    state.counters["change_ratio"] = change / pair;
    state.counters["removal_ratio"] = removal / pair;
    state.counters["fade_mean_ratio"] = fadeBlocks > 0 ? fadeSum / double(fadeBlocks) / pair : 0.0;
}

BENCHMARK(BM_BandTransition)
    ->ArgNames({"os", "frames"})
    ->ArgsProduct({{1, 4}, {64, 512}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
