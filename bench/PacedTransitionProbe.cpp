// Transitions as a desktop host drives them: the module loaded by the headless host, one instance
// at 48 kHz on stereo buses, its blocks processed by an audio thread paced at real time, while the
// main thread serves the run loop it offered and makes the changes (an edit in the editor, a
// program chosen in the host's list, a state loaded); a host lane's changes come with the blocks.
// For each transition the audio thread's calls are counted from the block that carries the first
// change on (allocations, frees, locks, mapping and protection calls, waits: the interposed
// allocator of the tests), and its worst block is set beside the two settings' steady blocks
// side by side (CPU time of the audio thread; its wall time beside it: on a loaded virtual machine
// a block's CPU time can take in time the machine was away). Run it under `strace -ff -e trace=mmap,munmap,mprotect,madvise,brk` to see the
// kernel's side: each case prints its audio thread's id.
//
//   paced_transition_probe [MODULE] [--quick] [--only TEXT] [--frames N]
//
// --only runs the cases whose name holds TEXT; --frames runs each case once at N-frame blocks;
// ZEL_PROBE_BLOCKS=1 prints the dear blocks of each change.
//
// MODULE is the test build of the module (the product's plus the editor's calls, which set the
// settings the host has no parameter for); by default the one built beside this probe.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "PluginHostKit.h"
#include "support/CSystemCallCounter.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr ParamID kBandCount = 6;
constexpr const char* kOversampling = "plugin.modMain.oversampling";
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable";
constexpr const char* kBandwidth = "plugin.modMain.modDravenholt.param-group-mb.bandwidth";

using zel::bench::editorHooks;
using zel::bench::threadSeconds;
using zel::bench::valueOfText;

enum class EKind {
    kBands,   // Bands edited in the editor: the controller's value now, the processor's with a block
    kLane,    // Bands moved by a host lane, every ten blocks, with the blocks
    // A host lane from the instance's first block: its changes every ten blocks from block 0 on,
    // counted from there
    kLaneFromStart,
    kProgram, // a program chosen in the host's list
    kFactor,  // Oversampling set in the editor
    kState,   // a state loaded while playing
};

struct CCase {
    const char* name;
    EKind kind;
    int32 block;
    int oversampling; // 1 = 1X .. 4 = 8X
    int linearPhase;
    int start;                // the value the instance starts with (bands, program, factor; state: 0)
    std::vector<int> changes; // the values changed to, in turn (state: 1 = the other state, 0 = own)
    int cycles;               // times the changes are gone through
    // The main thread serves the run loop; without it the process thread is the only one that
    // calls the instance after its start (an offline render, a host that never turns the loop).
    bool servesLoop = true;
};

// Counts and block times of one case, from the block that carried the first change.
struct CResult {
    zel::test::CSystemCallCounts counts;
    double worstMs = 0.0;
    double worstRatio = 0.0; // worst block over the two settings' steady blocks side by side
    int64_t worstAt = 0;      // the worst block, counted from the first change's
    double worstWallMs = 0.0;
    int64_t blocks = 0;
    long audioThread = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// What a value of the case stands for, as the normalised value of its parameter (bands, program).
double normalised(zel::CVstEffect& effect, const CCase& c, int value)
{
    if (c.kind == EKind::kProgram) {
        const auto* program = effect.findProgramParameter();
        return program == nullptr || program->stepCount <= 0 ? 0.0 : double(value) / double(program->stepCount);
    }
    double v = 0.0;
    valueOfText(effect, kBandCount, std::to_string(value).c_str(), v);
    return v;
}

CResult runCase(zel::CVstBundle& bundle, const CCase& c, const zel::CWavFile::CChannels& drums)
{
    CResult result;
    zel::CHostApplication host;
    zel::CHostRunLoop loop;
    host.offerRunLoop(&loop);
    zel::CVstEffect effect;
    std::string error;
    if (!effect.create(bundle, bundle.findAudioEffect()->cid, host, error) ||
        effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk) {
        std::fprintf(stderr, "%s: the effect does not start: %s\n", c.name, error.c_str());
        return result;
    }
    FUnknown* unit = effect.getComponent();
    // States: the instance's own settings, and another factor with another bandwidth.
    std::vector<uint8_t> states[2];
    if (c.kind == EKind::kState) {
        effect.getState(states[0]);
        editorHooks->setSetting(unit, kOversampling, double(c.oversampling == 4 ? 1 : 4));
        editorHooks->setSetting(unit, kBandwidth, 2.0);
        effect.getState(states[1]);
        effect.setState(states[0]);
    }
    editorHooks->setSetting(unit, kOversampling, double(c.kind == EKind::kFactor ? c.start : c.oversampling));
    editorHooks->setSetting(unit, kLinearPhase, double(c.linearPhase));
    const ParamID programId = effect.findProgramParameter() != nullptr ? effect.findProgramParameter()->id : 0;
    const ParamID changedId = c.kind == EKind::kProgram ? programId : kBandCount;
    const bool lane = c.kind == EKind::kLane || c.kind == EKind::kLaneFromStart;
    if (c.kind == EKind::kBands || lane || c.kind == EKind::kProgram) {
        const double v = normalised(effect, c, c.start);
        effect.getController()->setParamNormalized(changedId, v);
        effect.queueChange(changedId, 0, v);
    }
    if (!effect.start(kRate, c.block, false, false, error)) {
        std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
        return result;
    }

    // The changes go from the main thread to the audio thread's next block through one slot, as
    // a host hands its editor's edits to its engine.
    std::atomic<double> pending{-1.0};
    std::vector<double> laneValues;
    for (int v : c.changes)
        laneValues.push_back(normalised(effect, c, v));
    const int32 frames = c.block;
    const int64_t stepBlocks = lane ? 10 : int64_t(kRate) / frames; // a change a second
    const int64_t changeCount = int64_t(c.changes.size()) * c.cycles;
    // One second of the start setting first; a lane is preceded by a second of each count, edited,
    // for its steady figures.
    const int64_t second = int64_t(kRate) / frames;
    const int64_t firstChange = c.kind == EKind::kLane ? 3 * second : c.kind == EKind::kLaneFromStart ? 0 : stepBlocks;
    const int64_t totalBlocks = firstChange + (changeCount + 1) * stepBlocks;
    std::vector<double> blockSeconds(size_t(totalBlocks), 0.0);
    std::vector<double> wallSeconds(size_t(totalBlocks), 0.0);
    std::vector<int> blockSetting(size_t(totalBlocks), 0); // index of the setting played (0 start, 1 other)
    std::atomic<int64_t> blocksDone{0};
    std::atomic<bool> audioReady{false};
    zel::test::CSystemCallCounts counts;
    std::vector<int64_t> callBlocks; // the blocks that made a call, counted from the first change's

    // Made here: the audio thread's own first allocation would show in its kernel count.
    std::vector<float> out[2] = {std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
    std::thread audio([&] {
        result.audioThread = long(syscall(SYS_gettid));
        float* op[2] = {out[0].data(), out[1].data()};
        const size_t length = drums[0].size() - size_t(frames);
        const auto blockTime = std::chrono::duration<double>(double(frames) / kRate);
        audioReady = true;
        const auto start = std::chrono::steady_clock::now();
        int setting = 0;
        for (int64_t b = 0; b < totalBlocks; ++b) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(b * blockTime));
            const double v = pending.exchange(-1.0);
            if (v >= 0.0)
                effect.queueChange(changedId, 0, v);
            if (c.kind == EKind::kLane && (b == second || b == 2 * second))
                effect.queueChange(kBandCount, 0, laneValues[b == second ? 0 : laneValues.size() - 1]);
            if (lane && b >= firstChange && (b - firstChange) % stepBlocks == 0 &&
                (b - firstChange) / stepBlocks < changeCount) {
                const int64_t k = (b - firstChange) / stepBlocks;
                effect.queueChange(kBandCount, 0, laneValues[size_t(k) % laneValues.size()]);
            }
            const size_t at = size_t(b * frames) % length;
            const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
            const bool counted = b >= firstChange;
            if (counted)
                zel::test::armSystemCallCounter();
            const double t0 = threadSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            effect.process(ip, 2, op, 2, frames);
            blockSeconds[size_t(b)] = threadSeconds() - t0;
            wallSeconds[size_t(b)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            if (counted) {
                const zel::test::CSystemCallCounts blockCounts = zel::test::disarmSystemCallCounter();
                if (blockCounts.total() != 0)
                    callBlocks.push_back(b - firstChange);
                counts += blockCounts;
            }
            if (b >= firstChange && (b - firstChange) % stepBlocks == 0 && (b - firstChange) / stepBlocks < changeCount)
                setting = c.changes[size_t((b - firstChange) / stepBlocks) % c.changes.size()] == c.start ? 0 : 1;
            blockSetting[size_t(b)] = setting;
            blocksDone = b + 1;
        }
    });
    while (!audioReady)
        std::this_thread::yield();

    // The main thread: the run loop served as a desktop host serves its UI loop, and the
    // changes made a little before the audio thread's change block.
    int64_t nextChange = 0;
    while (blocksDone.load() < totalBlocks) {
        if (!c.servesLoop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        loop.wait(std::chrono::milliseconds(5));
        loop.runDue();
        host.takeRestartFlags();
        host.takeCalls();
        if (lane || nextChange >= changeCount)
            continue;
        if (blocksDone.load() < firstChange + nextChange * stepBlocks)
            continue;
        const int to = c.changes[size_t(nextChange) % c.changes.size()];
        switch (c.kind) {
        case EKind::kBands:
        case EKind::kProgram: {
            const double v = normalised(effect, c, to);
            effect.getController()->setParamNormalized(changedId, v);
            pending = v;
            break;
        }
        case EKind::kFactor:
            editorHooks->setSetting(unit, kOversampling, double(to));
            break;
        case EKind::kState:
            effect.setState(states[to]);
            break;
        case EKind::kLane:
        case EKind::kLaneFromStart:
            break;
        }
        ++nextChange;
    }
    audio.join();

    // Steady blocks: the last third of each second, where the change has long settled.
    std::vector<double> steady[2];
    for (int64_t b = 0; b < totalBlocks; ++b) {
        const int64_t into = (b < firstChange ? b : b - firstChange) % stepBlocks;
        if (!lane && into >= stepBlocks * 2 / 3)
            steady[blockSetting[size_t(b)]].push_back(blockSeconds[size_t(b)]);
    }
    if (c.kind == EKind::kLane) {
        // A lane never settles: its steady figures are the last thirds of the seconds before it.
        for (int64_t b = 0; b < firstChange; ++b)
            if (b % second >= second * 2 / 3)
                steady[b / second == 1 ? 1 : 0].push_back(blockSeconds[size_t(b)]);
    }
    const double pair = median(steady[0]) + median(steady[1].empty() ? steady[0] : steady[1]);
    for (int64_t b = firstChange; b < totalBlocks; ++b) {
        if (1000.0 * blockSeconds[size_t(b)] > result.worstMs) {
            result.worstMs = 1000.0 * blockSeconds[size_t(b)];
            result.worstAt = b - firstChange;
            result.worstWallMs = 1000.0 * wallSeconds[size_t(b)];
        }
    }
    if (std::getenv("ZEL_PROBE_BLOCKS") != nullptr) {
        if (!callBlocks.empty()) {
            std::printf("  blocks that made a call (from the first change's, %lld a step):", (long long)stepBlocks);
            for (int64_t b : callBlocks)
                std::printf(" %lld", (long long)b);
            std::printf("\n");
        }
        // The blocks around every change, for a look at where a transition's cost falls.
        for (int64_t k = 0; k < changeCount && !lane; ++k) {
            std::printf("  change %lld:", (long long)k);
            for (int64_t b = firstChange + k * stepBlocks; b < firstChange + k * stepBlocks + stepBlocks / 2; ++b)
                if (blockSeconds[size_t(b)] > 1.5 * pair)
                    std::printf(" +%lld:%.2f", (long long)(b - firstChange - k * stepBlocks),
                                1000.0 * blockSeconds[size_t(b)]);
            std::printf("   (pair %.2f ms)\n", 1000.0 * pair);
        }
        for (int64_t b = firstChange; b < totalBlocks && lane; ++b)
            if (blockSeconds[size_t(b)] > 3.0 * pair)
                std::printf("  block %lld: %.2f ms (pair %.2f ms)\n", (long long)(b - firstChange),
                            1000.0 * blockSeconds[size_t(b)], 1000.0 * pair);
    }
    result.worstRatio = pair > 0.0 ? result.worstMs / (1000.0 * pair) : 0.0;
    result.blocks = totalBlocks - firstChange;
    result.counts = counts;
    effect.destroy();
    return result;
}

std::vector<CCase> cases(bool quick)
{
    const int cycles = quick ? 2 : 5;
    std::vector<CCase> all = {
        {"Bands 10->30->10, 8X", EKind::kBands, 512, 4, 0, 10, {30, 10}, cycles},
        {"Bands 10->30->10, 1X", EKind::kBands, 512, 1, 0, 10, {30, 10}, cycles},
        {"Bands 10->30->10, 8X", EKind::kBands, 64, 4, 0, 10, {30, 10}, cycles},
        {"Bands 10->30->10, 8X linear phase", EKind::kBands, 512, 4, 1, 10, {30, 10}, cycles},
        {"Bands 10->30->10, 8X linear phase", EKind::kBands, 64, 4, 1, 10, {30, 10}, cycles},
        {"Bands 3<->30 host lane every 10 blocks, 8X, 30 s", EKind::kLane, 512, 4, 0, 3, {30, 3},
         quick ? 20 : int(30.0 * kRate / 512 / 10 / 2)},
        {"Bands 3<->30 host lane from block 0, 8X", EKind::kLaneFromStart, 64, 4, 0, 30, {3, 30}, quick ? 10 : 40},
        {"Bands 3<->30 host lane from block 0, 8X", EKind::kLaneFromStart, 512, 4, 0, 30, {3, 30}, quick ? 10 : 40},
        {"Bands 3<->30 lane from block 0, 8X, no run loop, 10 s", EKind::kLaneFromStart, 64, 4, 0, 30, {3, 30},
         int(10.0 * kRate / 64 / 10 / 2), false},
        {"program Default<->FX-only Brightening", EKind::kProgram, 512, 1, 0, 0, {6, 0}, cycles},
        {"program Default<->FX-only Brightening", EKind::kProgram, 64, 1, 0, 0, {6, 0}, cycles},
        {"program Default<->Tight Drums, 8X", EKind::kProgram, 512, 4, 0, 0, {1, 0}, cycles},
        {"program Default<->Tight Drums, 8X", EKind::kProgram, 64, 4, 0, 0, {1, 0}, cycles},
        {"Oversampling 1X->8X->1X in the editor", EKind::kFactor, 64, 1, 0, 1, {4, 1}, cycles},
        {"Oversampling 1X->8X->1X in the editor", EKind::kFactor, 512, 1, 0, 1, {4, 1}, cycles},
        {"Oversampling 1X->8X->1X in the editor, linear phase", EKind::kFactor, 64, 1, 1, 1, {4, 1}, cycles},
        {"Oversampling 1X->8X->1X in the editor, linear phase", EKind::kFactor, 512, 1, 1, 1, {4, 1}, cycles},
        {"a state with another factor and bandwidth", EKind::kState, 64, 1, 0, 0, {1, 0}, cycles},
        {"a state with another factor and bandwidth", EKind::kState, 512, 1, 0, 0, {1, 0}, cycles},
    };
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    std::string module = ZEL_EDITOR_HOOKS_LIBRARY;
    bool quick = false;
    std::string only;
    int32 frames = 0;
    bool framesGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = int32(std::atoi(argv[++i]));
            framesGiven = true;
        } else {
            module = argv[i];
        }
    }
    if (framesGiven && (frames < 1 || frames > 8192)) {
        std::fprintf(stderr, "paced_transition_probe: --frames takes a block of 1 to 8192 frames\n");
        return 2;
    }
    if (!zel::test::systemCallCounterAvailable()) {
        std::fprintf(stderr, "paced_transition_probe: the call counter is not available in this build\n");
        return 2;
    }
    // The editor's settings are kept for the user: here in a folder of the probe's own.
    char folder[] = "/tmp/zel-probe-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 2;
    setenv("HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    zel::CVstBundle bundle;
    std::string error;
    if (!bundle.open(module, error) || bundle.findAudioEffect() == nullptr || editorHooks == nullptr) {
        std::fprintf(stderr, "paced_transition_probe: %s does not load as a test module: %s\n", module.c_str(),
                     error.c_str());
        return 2;
    }
    const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 4.0);
    std::printf("%-52s %5s %7s %6s %6s %7s %6s %9s %8s %7s %6s %s\n", "transition", "block", "allocs", "frees",
                "locks", "syscall", "waits", "worst ms", "wall ms", "x pair", "at", "audio tid");
    std::vector<std::string> done;
    for (CCase c : cases(quick)) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos)
            continue;
        // At one block size, a case listed at two runs once.
        if (framesGiven) {
            if (std::find(done.begin(), done.end(), c.name) != done.end())
                continue;
            done.push_back(c.name);
            c.block = frames;
        }
        const CResult r = runCase(bundle, c, drums);
        std::printf("%-52s %5d %7lld %6lld %6lld %7lld %6lld %9.2f %8.2f %7.2f %6lld %ld\n", c.name, int(c.block),
                    (long long)r.counts.allocations, (long long)r.counts.frees, (long long)r.counts.mutexLocks,
                    (long long)r.counts.systemCalls, (long long)r.counts.waits, r.worstMs, r.worstWallMs, r.worstRatio,
                    (long long)r.worstAt, r.audioThread);
        std::fflush(stdout);
    }
    return 0;
}
