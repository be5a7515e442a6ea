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
#include "Audio/Processes/CFIRWorkshop.h"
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

// A band-count change while playing, block by block in CPU time, against the two layouts running
// side by side: one instance goes from 10 bands to 30 (the new layout settles unheard and
// crossfades in) and back, over and over, while two more play the same input steadily at 10 and
// at 30 bands (the pair runs the rest of the graph twice as well). Every block runs as in the
// plug-in core's blocks (filter designs and band layouts asked of the main thread, whose turn
// follows each block untimed), and each input block goes through the changing instance and then
// through the pair, so that each runs right after the other and both meet the caches alike. Each
// block of a transition, from the one that carries the change to the one whose update step
// removes the old layout, is a position; its figure is the median over `kRuns` transitions, and
// the pair's figure there the median of the pair's blocks played beside it. Reports the median
// pair block (pair_ms), and over the positions the worst ratio of a transition block to the pair
// beside it (worst_ratio; goal: at most 1.1) and the mean (mean_ratio), with the position of the
// worst (worst_at: 0 is the block that carries the change, negative for a change to 10 bands);
// apart, the blocks that link in bands of the layout the main thread made and run them first
// (join_ratio, the worst), the worst of the other blocks (rest_worst_ratio), and the crossfade's
// positions alone (fade_worst_ratio, fade_mean_ratio); and the worst block of the first
// transition each way from the fresh instances against the pair's block beside it
// (first_worst_ratio; goal: at most 1.1 as well).
// Arguments: oversampling mode (1 = 1X .. 4 = 8X), frames per block.
void BM_BandTransition(benchmark::State& state)
{
    constexpr int32_t kRuns = 15;
    const int32_t frames = int32_t(state.range(1));
    const int64_t total = int64_t(6.0 * kRate);
    static const std::vector<double> left = bench::drums(0, int64_t(6.0 * kRate) + 8192);
    static const std::vector<double> right = bench::drums(1, int64_t(6.0 * kRate) + 8192);
    const char* const bandCount = "plugin.modMain.modDravenholt.param-group-mb.band-count";
    Instance changing;
    Instance ten;
    Instance thirty;
    Instance* const all[3] = {&changing, &ten, &thirty};
    int64_t t = 0;
    // The main thread's turn after a block: the layouts and designs the blocks asked for.
    auto serveMainThread = [&] {
        for (Instance* instance : all)
            instance->env.serveJobs();
        CFIRWorkshop::serve();
    };
    // Processing starts as the plug-in core starts it: the first block inside the census of the
    // work blocks, which are then made for the block length.
    for (Instance* instance : all) {
        instance->setParam("plugin.modMain.oversampling", double(state.range(0)));
        instance->set.beginCensus();
        instance->block(left.data(), right.data(), 1);
        instance->set.endCensus();
        instance->set.reserveScaled(frames);
    }
    changing.setParam(bandCount, 10.0);
    ten.setParam(bandCount, 10.0);
    thirty.setParam(bandCount, 30.0);
    // One input block through the changing instance and through the pair: their CPU seconds.
    auto play = [&](double& changingSeconds, double& pairSeconds) {
        const double* l = left.data() + t;
        const double* r = right.data() + t;
        auto timed = [&](Instance& a, Instance* b) {
            CFIRWorkshop::CDeferScope deferred;
            const double start = threadSeconds();
            a.block(l, r, frames);
            if (b != nullptr)
                b->block(l, r, frames);
            return threadSeconds() - start;
        };
        changingSeconds = timed(changing, nullptr);
        serveMainThread();
        pairSeconds = timed(ten, &thirty);
        serveMainThread();
        t = (t + frames) % total;
    };
    auto settled = [&] {
        for (Instance* instance : all)
            if (instance->split() == nullptr || instance->split()->isTransitionRunning() ||
                instance->split()->askedCount != 0)
                return false;
        return true;
    };
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double ignored = 0.0;
    // Per direction (to 30, to 10), per position, the run's seconds of each.
    std::vector<std::vector<double>> changingAt[2];
    std::vector<std::vector<double>> pairAt[2];
    std::vector<uint8_t> fadingAt[2];
    std::vector<uint8_t> joiningAt[2];
    std::vector<double> pairAll;
    // The first transition of each direction from the fresh instances, block by block: the worst
    // ratio of a block to the pair's beside it (no median over runs hides it).
    double firstWorst = 0.0;
    for (auto _ : state) {
        for (int32_t run = 0; run < kRuns; ++run) {
            for (int32_t d = 0; d < 2; ++d) {
                const int32_t to = d == 0 ? 30 : 10;
                // The layout the change leaves, steady right before it.
                for (int32_t b = 0; b < 8 || !settled(); ++b)
                    play(ignored, ignored);
                changing.setParam(bandCount, double(to));
                CAudioProcessMB* split = changing.split();
                size_t position = 0;
                bool started = false;
                // Until the block whose update step removed the old layout.
                for (;;) {
                    // A block that links in bands of the layout the main thread made, and runs them
                    // for the first time.
                    const bool joining = split->joiningCount > 0 ||
                                         split->layoutRequest->state.load() == CMultibandLayoutRequest::kReady;
                    double c = 0.0;
                    double p = 0.0;
                    play(c, p);
                    pairAll.push_back(p);
                    // A block the crossfade reached, also one where it started part of the way
                    // in; not the one whose update step then removes the old layout.
                    const bool mixing = split->isTransitionRunning() && split->transitionFrames > split->settleFrames();
                    if (position == changingAt[d].size()) {
                        changingAt[d].emplace_back();
                        pairAt[d].emplace_back();
                        fadingAt[d].push_back(0);
                        joiningAt[d].push_back(0);
                    }
                    changingAt[d][position].push_back(c);
                    pairAt[d][position].push_back(p);
                    if (run == 0 && p > 0.0)
                        firstWorst = std::max(firstWorst, c / p);
                    fadingAt[d][position] = fadingAt[d][position] != 0 || mixing ? 1 : 0;
                    if (joining)
                        joiningAt[d][position] = 1;
                    ++position;
                    started = started || split->isTransitionRunning();
                    if (started && !split->isTransitionRunning())
                        break;
                }
            }
        }
    }
    double worst = 0.0;
    double worstAt = 0.0;
    double fadeWorst = 0.0;
    double join = 0.0;
    double restWorst = 0.0;
    double sum = 0.0;
    double fadeSum = 0.0;
    int64_t positions = 0;
    int64_t fadePositions = 0;
    for (int32_t d = 0; d < 2; ++d) {
        for (size_t i = 0; i < changingAt[d].size(); ++i) {
            // A position that a run did not reach (a transition one block shorter) is left out.
            if (changingAt[d][i].size() < size_t(kRuns))
                continue;
            const double ratio = median(changingAt[d][i]) / median(pairAt[d][i]);
            if (ratio > worst) {
                worst = ratio;
                worstAt = d == 0 ? double(i) : -double(i);
            }
            sum += ratio;
            ++positions;
            if (joiningAt[d][i] != 0)
                join = std::max(join, ratio);
            else
                restWorst = std::max(restWorst, ratio);
            if (fadingAt[d][i] != 0) {
                fadeWorst = std::max(fadeWorst, ratio);
                fadeSum += ratio;
                ++fadePositions;
            }
        }
    }
    state.counters["pair_ms"] = pairAll.empty() ? 0.0 : 1000.0 * median(pairAll);
    state.counters["worst_ratio"] = worst;
    state.counters["worst_at"] = worstAt;
    state.counters["mean_ratio"] = positions > 0 ? sum / double(positions) : 0.0;
    state.counters["join_ratio"] = join;
    state.counters["rest_worst_ratio"] = restWorst;
    state.counters["fade_worst_ratio"] = fadeWorst;
    state.counters["fade_mean_ratio"] = fadePositions > 0 ? fadeSum / double(fadePositions) : 0.0;
    state.counters["positions"] = double(positions);
    state.counters["first_worst_ratio"] = firstWorst;
}

BENCHMARK(BM_BandTransition)
    ->ArgNames({"os", "frames"})
    ->ArgsProduct({{1, 4}, {64, 512}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
