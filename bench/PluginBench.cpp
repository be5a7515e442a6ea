// The plug-in as a host runs it: the module loaded by the headless host, one instance at 48 kHz
// on stereo buses, 10 s of drums in 512-frame blocks through the VST3 process call, for 3, 10
// and 30 bands at 1X to 8X, linear phase off and on. The band count is set through its host
// parameter; oversampling and linear phase, which only the editor sets, through the editor's
// calls of the test build of the module (the product's module plus those calls). Reports the
// real-time factor (audio seconds per processing second), the share of one core (the thread's
// CPU time per audio second; wall_pct by the clock), the latency the host is told, the cost
// of the first block after activation beside that of a steady one, the worst block of a
// band-count change beside a steady one, and every block of band-count, factor, program, state
// and host-lane transitions beside the two steady settings side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "PluginHostKit.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr double kSeconds = 10.0;

using zel::bench::editorHooks;
using zel::bench::threadSeconds;
using zel::bench::valueOfText;

zel::CVstBundle* openBundle()
{
    return zel::bench::openEditorHooksBundle("plugin_bench");
}

using zel::bench::queueBandCount;


// Arguments: band count, oversampling mode (1 = 1X .. 4 = 8X), linear phase (0/1).
void BM_Plugin(benchmark::State& state)
{
    zel::CVstBundle* bundle = openBundle();
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, kSeconds);
    const size_t frames = drums[0].size() / kBlock * kBlock;

    zel::CHostApplication host;
    zel::CVstEffect effect;
    std::string error;
    if (!effect.create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
        effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk) {
        state.SkipWithError(("the effect does not start: " + error).c_str());
        return;
    }
    if (!editorHooks->setSetting(effect.getComponent(), "plugin.modMain.oversampling", double(state.range(1))) ||
        !editorHooks->setSetting(effect.getComponent(), "plugin.modMain.lp-oversampling-enable",
                                 double(state.range(2))) ||
        !effect.start(kRate, kBlock, false, false, error)) {
        state.SkipWithError(("the settings do not apply: " + error).c_str());
        return;
    }

    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* op[2] = {out[0].data(), out[1].data()};
    auto block = [&](size_t at) {
        const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
        effect.process(ip, 2, op, 2, kBlock);
    };
    // The band parameters take their defaults with the first block; the count follows it.
    const double firstStart = threadSeconds();
    block(0);
    const double first = threadSeconds() - firstStart;
    if (!queueBandCount(effect, int(state.range(0)))) {
        state.SkipWithError("no band count");
        return;
    }
    for (size_t at = kBlock; at < 16 * size_t(kBlock); at += kBlock)
        block(at);

    double seconds = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        for (size_t at = 0; at < frames; at += kBlock)
            block(at);
        cpu += threadSeconds() - cpuStart;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out[0].data());
    }
    const double audio = double(frames) / kRate * double(state.iterations());
    state.counters["rt_factor"] = audio / seconds;
    state.counters["core_pct"] = 100.0 * cpu / audio;
    state.counters["wall_pct"] = 100.0 * seconds / audio;
    // The first block runs the default band count, so it compares with a steady block at 10 bands.
    state.counters["first_block_ms"] = 1000.0 * first;
    state.counters["block_ms"] = 1000.0 * cpu / (double(frames / kBlock) * double(state.iterations()));
    state.counters["latency"] = double(effect.getLatencySamples());
}

BENCHMARK(BM_Plugin)
    ->ArgNames({"bands", "os", "lin"})
    ->ArgsProduct({{3, 10, 30}, {1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A host that keeps calling process() while its transport is stopped: the cost of silence beside
// that of music, on one instance. After 5 s of drums (music_pct) the input turns to zeros (not
// flagged silent, so the plug-in reads them); once 12 s have let the graph come to rest, 10 s
// more are measured (silence_pct; goal: at most 0.05 % of a core). Shares of one core in CPU
// time; silent_flagged says whether the last silent block came back flagged silent.
// Arguments: band count, oversampling mode (1 = 1X .. 4 = 8X).
void BM_PluginSilence(benchmark::State& state)
{
    zel::CVstBundle* bundle = openBundle();
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 5.0);
    const size_t musicFrames = drums[0].size() / kBlock * kBlock;
    zel::CHostApplication host;
    zel::CVstEffect effect;
    std::string error;
    if (!effect.create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
        effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk ||
        !editorHooks->setSetting(effect.getComponent(), "plugin.modMain.oversampling", double(state.range(1))) ||
        !effect.start(kRate, kBlock, false, false, error)) {
        state.SkipWithError(("the effect does not start: " + error).c_str());
        return;
    }
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> zeros(kBlock, 0.0f);
    float* op[2] = {out[0].data(), out[1].data()};
    const float* silence[2] = {zeros.data(), zeros.data()};
    auto music = [&](size_t at) {
        const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
        effect.process(ip, 2, op, 2, kBlock);
    };
    music(0);
    if (!queueBandCount(effect, int(state.range(0)))) {
        state.SkipWithError("no band count");
        return;
    }
    // The layout of the new count is made on the main thread: each block is followed by one of
    // the host's main-thread calls, and the blocks last until the new layout has settled,
    // crossed over and played alone (0.15 s settling and 15 ms crossfade, well within 1 s).
    for (size_t at = kBlock; at + kBlock <= musicFrames && at < size_t(kRate); at += kBlock) {
        music(at);
        effect.getLatencySamples();
    }

    const int64_t restBlocks = int64_t(12.0 * kRate) / kBlock;
    const int64_t silentBlocks = int64_t(10.0 * kRate) / kBlock;
    double musicCpu = 0.0;
    double silenceCpu = 0.0;
    for (auto _ : state) {
        double start = threadSeconds();
        for (size_t at = 0; at < musicFrames; at += kBlock)
            music(at);
        musicCpu += threadSeconds() - start;
        for (int64_t b = 0; b < restBlocks; ++b)
            effect.process(silence, 2, op, 2, kBlock);
        start = threadSeconds();
        for (int64_t b = 0; b < silentBlocks; ++b)
            effect.process(silence, 2, op, 2, kBlock);
        silenceCpu += threadSeconds() - start;
    }
    const double n = double(state.iterations());
    const double musicPct = 100.0 * musicCpu / (double(musicFrames) / kRate * n);
    const double silencePct = 100.0 * silenceCpu / (double(silentBlocks * kBlock) / kRate * n);
    state.counters["music_pct"] = musicPct;
    state.counters["silence_pct"] = silencePct;
    state.counters["silence_to_music"] = musicPct > 0.0 ? silencePct / musicPct : 0.0;
    state.counters["silent_flagged"] = effect.lastOutputSilenceFlags() != 0 ? 1.0 : 0.0;
}

BENCHMARK(BM_PluginSilence)
    ->ArgNames({"bands", "os"})
    ->Args({10, 1})
    ->Args({30, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A new instance's first block beside its steady ones, in CPU time: the instance is made and
// started (the host's setupProcessing, setActive and setProcessing) outside the measurement,
// as a host does before its audio thread calls. Argument: oversampling mode (1 = 1X .. 4 = 8X);
// the default band count (10).
void BM_PluginFirstBlock(benchmark::State& state)
{
    zel::CVstBundle* bundle = openBundle();
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 1.0);
    constexpr int32 kSteady = 32;
    double first = 0.0;
    double steady = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        if (!effect.create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
            effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk ||
            !editorHooks->setSetting(effect.getComponent(), "plugin.modMain.oversampling", double(state.range(0))) ||
            !effect.start(kRate, kBlock, false, false, error)) {
            state.SkipWithError(("the effect does not start: " + error).c_str());
            return;
        }
        std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        float* op[2] = {out[0].data(), out[1].data()};
        state.ResumeTiming();
        for (int32 b = 0; b <= kSteady; ++b) {
            const float* ip[2] = {drums[0].data() + b * kBlock, drums[1].data() + b * kBlock};
            const double start = threadSeconds();
            effect.process(ip, 2, op, 2, kBlock);
            (b == 0 ? first : steady) += threadSeconds() - start;
        }
        state.PauseTiming();
        effect.stop();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["first_block_ms"] = 1000.0 * first / n;
    state.counters["block_ms"] = 1000.0 * steady / (n * kSteady);
    state.counters["first_to_steady"] = steady > 0.0 ? first * kSteady / steady : 0.0;
}

BENCHMARK(BM_PluginFirstBlock)->ArgName("os")->DenseRange(1, 4)->Iterations(20)->Unit(benchmark::kMillisecond);

// A band-count change while playing beside the steady blocks before it, in CPU time: the worst
// block from the one that carries the change to the end of the crossfade and the old layout's
// removal (0.5 s), against the mean steady block. Between blocks the host's main thread reads the
// latency, one of the plug-in's main-thread entry points (outside the measurement). Arguments:
// oversampling mode (1 = 1X, 4 = 8X), block frames; the count goes 10 -> 30, then 30 -> 10.
void BM_PluginBandTransition(benchmark::State& state)
{
    zel::CVstBundle* bundle = openBundle();
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    const int32 frames = int32(state.range(1));
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 2.0);
    constexpr Steinberg::Vst::ParamID kBandCount = 6;
    double steady = 0.0;
    int64_t steadyBlocks = 0;
    double worstUp = 0.0;
    double worstDown = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        zel::CHostApplication host;
        zel::CVstEffect effect;
        std::string error;
        if (!effect.create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
            effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk ||
            !editorHooks->setSetting(effect.getComponent(), "plugin.modMain.oversampling", double(state.range(0))) ||
            !effect.start(kRate, frames, false, false, error)) {
            state.SkipWithError(("the effect does not start: " + error).c_str());
            return;
        }
        std::vector<float> out[2] = {std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
        float* op[2] = {out[0].data(), out[1].data()};
        int64_t at = 0;
        auto block = [&]() {
            if (at + frames > int64_t(drums[0].size()))
                at = 0;
            const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
            at += frames;
            const double start = threadSeconds();
            effect.process(ip, 2, op, 2, frames);
            const double spent = threadSeconds() - start;
            effect.getLatencySamples();
            return spent;
        };
        const int32 quarter = int32(kRate / 4.0) / frames;
        for (int32 b = 0; b < quarter; ++b)
            block();
        for (int32 b = 0; b < quarter; ++b) {
            steady += block();
            ++steadyBlocks;
        }
        for (const double norm : {1.0, 7.0 / 27.0}) {
            double& worst = norm > 0.5 ? worstUp : worstDown;
            effect.queueChange(kBandCount, 0, norm);
            for (int32 b = 0; b < 2 * quarter; ++b)
                worst = std::max(worst, block());
        }
        effect.stop();
        state.ResumeTiming();
    }
    // The worst blocks are the worst of all runs, the steady block their mean.
    const double mean = steadyBlocks > 0 ? steady / double(steadyBlocks) : 0.0;
    state.counters["block_ms"] = 1000.0 * mean;
    state.counters["worst_up_ms"] = 1000.0 * worstUp;
    state.counters["worst_down_ms"] = 1000.0 * worstDown;
    state.counters["up_to_steady"] = mean > 0.0 ? worstUp / mean : 0.0;
    state.counters["down_to_steady"] = mean > 0.0 ? worstDown / mean : 0.0;
    state.counters["budget_pct"] = 100.0 * std::max(worstUp, worstDown) / (double(frames) / kRate);
}

BENCHMARK(BM_PluginBandTransition)
    ->ArgNames({"os", "frames"})
    ->ArgsProduct({{1, 4}, {64, 512}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Every block of a transition against the two steady settings side by side, in CPU time. A case
// names settings (a band count, an oversampling factor, linear phase, a bandwidth, a program, or
// the state a fresh instance saves with them) and the order in which one instance goes through
// them; a steady instance plays each setting beside it, and every instance plays the same input
// block. Between blocks the host's main thread reads each instance's latency (one of the
// plug-in's main-thread entry points), outside the measurement; a state is loaded and an editor's
// setting made there too. Each step holds its setting for `holdBlocks` blocks (0: half a second,
// enough for any crossover to end). The runs are repeated on fresh instances; for each cycle, step
// and block the ratio of the changing instance's block to the two steady ones' beside it is taken
// from the fastest of the runs at that block, for each side: what a block costs only ever gains
// from another tenant of the machine (a preemption, an interrupt, a neighbour's cache), so the
// fastest run is the block's own cost, and at 64 frames a median of a few runs still wanders by a
// third from one block to the next. Reports the worst of these in the first cycle of the fresh
// instances (first_worst; goal: at most 1.1) and in the later ones (later_worst), the same from
// the medians (first_worst_median, later_worst_median), and, as the floor the statistic can
// resolve, its worst over each step's settled last quarter against the steady instance of the
// setting it settled on (settled_worst; not for a host lane, whose steps never settle). Also where the first cycle's worst came (first_step,
// first_block: 0 carries the change), the median steady pair (pair_ms) and the worst block's share
// of the block's real time (budget_pct).
// Arguments: case (kTransitionCases), block frames.
struct CTransitionAction {
    enum Kind { kBands, kSetting, kProgram };
    Kind kind;
    const char* setting; // kSetting: the full parameter name
    double value;        // band count, setting value or program index
};

struct CTransitionSetting {
    std::vector<CTransitionAction> actions;
};

struct CTransitionCase {
    std::string name;
    std::vector<CTransitionSetting> settings;
    std::vector<int32> order; // indices into settings; a cycle goes from the first through the rest
                              // and back to the first
    bool byState = false;     // each change loads the setting's state, as a host loads a project's
    int32 holdBlocks = 0;
    double cycleSeconds = 0.0; // for a host lane: cycles for this long; otherwise `cycles`
    int32 cycles = 3;
    int32 runs = 5; // fresh instances, whose figures give the medians
};

const char* const kOversampling = "plugin.modMain.oversampling";
const char* const kLinearPhase = "plugin.modMain.lp-oversampling-enable";
const char* const kBandwidth = "plugin.modMain.modDravenholt.param-group-mb.bandwidth";

CTransitionSetting factorSetting(int32 mode, bool linear, int32 bands = 10)
{
    return {{{CTransitionAction::kSetting, kOversampling, double(mode)},
             {CTransitionAction::kSetting, kLinearPhase, linear ? 1.0 : 0.0},
             {CTransitionAction::kBands, nullptr, double(bands)}}};
}

// The program first: a program keeps the factor it was left at, so a factor set before it would
// play the case at the program's own factor (1X in the factory bank), not the one named.
CTransitionSetting programSetting(int32 program, int32 mode = 1)
{
    return {{{CTransitionAction::kProgram, nullptr, double(program)},
             {CTransitionAction::kSetting, kOversampling, double(mode)}}};
}

// Every program to every other once: a circuit through all ordered pairs of n programs.
std::vector<int32> everyProgramPair(int32 n)
{
    std::vector<std::vector<bool>> used(size_t(n), std::vector<bool>(size_t(n), false));
    // Hierholzer's walk on the complete directed graph.
    std::vector<int32> stack{0};
    std::vector<int32> circuit;
    while (!stack.empty()) {
        const int32 at = stack.back();
        int32 next = -1;
        for (int32 to = 0; to < n && next < 0; ++to)
            if (to != at && !used[size_t(at)][size_t(to)])
                next = to;
        if (next < 0) {
            circuit.push_back(at);
            stack.pop_back();
        } else {
            used[size_t(at)][size_t(next)] = true;
            stack.push_back(next);
        }
    }
    std::reverse(circuit.begin(), circuit.end());
    circuit.pop_back(); // the cycle returns to the first itself
    return circuit;
}

std::vector<CTransitionCase> transitionCases()
{
    std::vector<CTransitionCase> cases;
    cases.push_back({"bands 3<->30 1X", {factorSetting(1, false, 3), factorSetting(1, false, 30)}, {0, 1}});
    cases.push_back({"bands 3<->30 8X", {factorSetting(4, false, 3), factorSetting(4, false, 30)}, {0, 1}});
    cases.push_back({"bands 10->30->10 1X", {factorSetting(1, false), factorSetting(1, false, 30)}, {0, 1}});
    cases.push_back({"bands 10->30->10 8X", {factorSetting(4, false), factorSetting(4, false, 30)}, {0, 1}});
    cases.push_back({"bands 10->30->10 8X lin", {factorSetting(4, true), factorSetting(4, true, 30)}, {0, 1}});
    for (const bool linear : {false, true})
        for (int32 a = 1; a <= 4; ++a)
            for (int32 b = a + 1; b <= 4; ++b)
                cases.push_back({"factor " + std::to_string(1 << (a - 1)) + "X<->" + std::to_string(1 << (b - 1)) +
                                     "X" + (linear ? " lin" : ""),
                                 {factorSetting(a, linear), factorSetting(b, linear)},
                                 {0, 1}});
    cases.push_back({"program Default<->Tight Drums 8X", {programSetting(0, 4), programSetting(1, 4)}, {0, 1}});
    cases.push_back({"program Default<->FX-only Brightening", {programSetting(0), programSetting(6)}, {0, 1}});
    cases.push_back({"program Default<->Gentle Mix Bus 8X", {programSetting(0, 4), programSetting(7, 4)}, {0, 1}});
    {
        CTransitionCase every{"program every pair", {}, everyProgramPair(9)};
        // 72 changes a cycle through ten instances: two cycles of three runs.
        every.cycles = 2;
        every.runs = 3;
        for (int32 p = 0; p < 9; ++p)
            every.settings.push_back(programSetting(p));
        cases.push_back(every);
    }
    cases.push_back({"state 1X<->8X", {factorSetting(1, false), factorSetting(4, false)}, {0, 1}, true});
    cases.push_back({"state bandwidth Wide<->Narrow 8X",
                     {{{{CTransitionAction::kSetting, kOversampling, 4.0},
                        {CTransitionAction::kSetting, kBandwidth, 0.0}}},
                      {{{CTransitionAction::kSetting, kOversampling, 4.0},
                        {CTransitionAction::kSetting, kBandwidth, 2.0}}}},
                     {0, 1},
                     true});
    cases.push_back({"host lane bands 3<->30 8X every 10 blocks",
                     {factorSetting(4, false, 3), factorSetting(4, false, 30)},
                     {0, 1},
                     false,
                     10,
                     10.0});
    return cases;
}

const std::vector<CTransitionCase>& kTransitionCases()
{
    static const std::vector<CTransitionCase> cases = transitionCases();
    return cases;
}

class CTransitionInstance {
public:
    bool create(zel::CVstBundle& bundle, zel::CHostApplication& host, int32 frames, const CTransitionSetting& first,
                std::string& error)
    {
        if (!effect.create(bundle, bundle.findAudioEffect()->cid, host, error) ||
            effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk)
            return false;
        // The editor's settings are known from the start, as a project's are.
        for (const CTransitionAction& a : first.actions)
            if (a.kind == CTransitionAction::kSetting)
                editorHooks->setSetting(effect.getComponent(), a.setting, a.value);
        if (!effect.start(kRate, frames, false, false, error))
            return false;
        out[0].assign(size_t(frames), 0.0f);
        out[1].assign(size_t(frames), 0.0f);
        return true;
    }

    // Main thread: the setting's values, taken in with the next block.
    void apply(const CTransitionSetting& setting)
    {
        for (const CTransitionAction& a : setting.actions) {
            if (a.kind == CTransitionAction::kSetting)
                editorHooks->setSetting(effect.getComponent(), a.setting, a.value);
            else if (a.kind == CTransitionAction::kBands)
                queueBandCount(effect, int(a.value));
            else
                effect.selectProgram(int32(a.value));
        }
    }

    // Audio thread: one block; its CPU seconds.
    double block(const zel::CWavFile::CChannels& in, int64_t at, int32 frames)
    {
        const float* ip[2] = {in[0].data() + at, in[1].data() + at};
        float* op[2] = {out[0].data(), out[1].data()};
        const double start = threadSeconds();
        effect.process(ip, 2, op, 2, frames);
        return threadSeconds() - start;
    }

    zel::CVstEffect effect;
    std::vector<float> out[2];
};

void BM_PluginTransition(benchmark::State& state)
{
    zel::CVstBundle* bundle = openBundle();
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    const CTransitionCase& c = kTransitionCases()[size_t(state.range(0))];
    state.SetLabel(c.name);
    const int32 frames = int32(state.range(1));
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 4.0);
    const int64_t inputFrames = int64_t(drums[0].size()) / frames * frames;
    const int32 hold = c.holdBlocks > 0 ? c.holdBlocks : int32(0.5 * kRate) / frames + 1;
    const int32 steps = int32(c.order.size());
    const int32 cycles =
        c.cycleSeconds > 0.0 ? std::max(int32(c.cycleSeconds * kRate / (double(hold) * frames * steps)), 2) : c.cycles;
    const size_t settingCount = c.settings.size();
    zel::CHostApplication host;
    std::string error;
    // The states a fresh instance saves with each setting.
    std::vector<std::vector<uint8_t>> states(settingCount);
    if (c.byState) {
        for (size_t s = 0; s < settingCount; ++s) {
            CTransitionInstance maker;
            if (!maker.create(*bundle, host, frames, c.settings[s], error)) {
                state.SkipWithError(("the effect does not start: " + error).c_str());
                return;
            }
            maker.apply(c.settings[s]);
            for (int32 b = 0; b < 4; ++b) {
                maker.block(drums, 0, frames);
                maker.effect.getLatencySamples();
            }
            maker.effect.getState(states[s]);
        }
    }
    // Per cycle, step and block, each run's seconds of the changing instance and of the pair.
    const size_t positions = size_t(cycles) * size_t(steps) * size_t(hold);
    std::vector<std::vector<double>> changingAt(positions);
    std::vector<std::vector<double>> pairAt(positions);
    std::vector<std::vector<double>> settledAt(positions); // the steady instance of `to` alone
    std::vector<double> pairAll;
    double worstSeconds = 0.0;
    for (auto _ : state) {
        for (int32 run = 0; run < c.runs; ++run) {
            CTransitionInstance changing;
            std::vector<std::unique_ptr<CTransitionInstance>> steady;
            const CTransitionSetting& start = c.settings[size_t(c.order[0])];
            bool made = changing.create(*bundle, host, frames, start, error);
            for (size_t s = 0; s < settingCount && made; ++s) {
                steady.push_back(std::make_unique<CTransitionInstance>());
                made = steady.back()->create(*bundle, host, frames, c.settings[s], error);
            }
            if (!made) {
                state.SkipWithError(("the effect does not start: " + error).c_str());
                return;
            }
            auto load = [&](CTransitionInstance& instance, size_t s) {
                if (c.byState)
                    instance.effect.setState(states[s]);
                else
                    instance.apply(c.settings[s]);
            };
            load(changing, size_t(c.order[0]));
            for (size_t s = 0; s < settingCount; ++s)
                load(*steady[s], s);
            int64_t at = 0;
            // One input block through every instance, the changing one first; then the main
            // thread's turn of each.
            auto play = [&](size_t from, size_t to, double& changingSeconds, double& pairSeconds,
                            double& toSeconds) {
                changingSeconds = changing.block(drums, at, frames);
                pairSeconds = 0.0;
                for (size_t s = 0; s < settingCount; ++s) {
                    const double spent = steady[s]->block(drums, at, frames);
                    if (s == from || s == to)
                        pairSeconds += spent;
                    if (s == to)
                        toSeconds = spent;
                }
                changing.effect.getLatencySamples();
                for (auto& instance : steady)
                    instance->effect.getLatencySamples();
                at = (at + frames) % inputFrames;
            };
            double ignored = 0.0;
            // Every setting made and settled, as a project plays after loading.
            for (int32 b = 0; b < int32(0.5 * kRate) / frames + 1; ++b)
                play(0, 0, ignored, ignored, ignored);
            size_t position = 0;
            for (int32 cycle = 0; cycle < cycles; ++cycle) {
                for (int32 step = 0; step < steps; ++step) {
                    const size_t from = size_t(c.order[size_t(step)]);
                    const size_t to = size_t(c.order[size_t((step + 1) % steps)]);
                    load(changing, to);
                    for (int32 b = 0; b < hold; ++b, ++position) {
                        double changingSeconds = 0.0;
                        double pairSeconds = 0.0;
                        double toSeconds = 0.0;
                        play(from, to, changingSeconds, pairSeconds, toSeconds);
                        changingAt[position].push_back(changingSeconds);
                        pairAt[position].push_back(pairSeconds);
                        settledAt[position].push_back(toSeconds);
                        pairAll.push_back(pairSeconds);
                        worstSeconds = std::max(worstSeconds, changingSeconds);
                    }
                }
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto ratioOf = [](double changing, double steady) { return steady > 0.0 ? changing / steady : 0.0; };
    double firstWorst = 0.0;
    double laterWorst = 0.0;
    double firstWorstMedian = 0.0;
    double laterWorstMedian = 0.0;
    double settledWorst = 0.0;
    size_t firstWorstAt = 0;
    const size_t cycleLength = size_t(steps) * size_t(hold);
    for (size_t p = 0; p < positions; ++p) {
        const double ratio = ratioOf(fastest(changingAt[p]), fastest(pairAt[p]));
        const double ratioMedian = ratioOf(median(changingAt[p]), median(pairAt[p]));
        if (p < cycleLength) {
            if (ratio > firstWorst) {
                firstWorst = ratio;
                firstWorstAt = p;
            }
            firstWorstMedian = std::max(firstWorstMedian, ratioMedian);
        } else {
            laterWorst = std::max(laterWorst, ratio);
            laterWorstMedian = std::max(laterWorstMedian, ratioMedian);
        }
        // A host lane's steps are shorter than a crossover and never settle.
        if (c.holdBlocks == 0 && p % size_t(hold) >= size_t(hold) - size_t(hold) / 4)
            settledWorst = std::max(settledWorst, ratioOf(fastest(changingAt[p]), fastest(settledAt[p])));
    }
    state.counters["first_worst"] = firstWorst;
    state.counters["later_worst"] = laterWorst;
    state.counters["first_worst_median"] = firstWorstMedian;
    state.counters["later_worst_median"] = laterWorstMedian;
    state.counters["settled_worst"] = settledWorst;
    state.counters["first_step"] = double(firstWorstAt / size_t(hold));
    state.counters["first_block"] = double(firstWorstAt % size_t(hold));
    state.counters["pair_ms"] = pairAll.empty() ? 0.0 : 1000.0 * median(pairAll);
    state.counters["budget_pct"] = 100.0 * worstSeconds / (double(frames) / kRate);
}

BENCHMARK(BM_PluginTransition)
    ->ArgNames({"case", "frames"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(kTransitionCases().size()) - 1, 1), {64, 512}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
