// The plug-in's preparation thread while one instance plays and nothing is asked of it: the module
// loaded by the headless host, one instance at 10 bands 1X, drums in 512-frame blocks at 48 kHz on
// an audio thread paced at real time, as a host plays them. The thread is measured at the pace of
// a thread that looks every 2 ms whenever sound plays (the earlier one, set through the test build's
// calls) and at its own pace, one after the other in the same run: its wake-ups a second (the
// voluntary context switches the kernel counts for it) and its CPU time, beside the audio thread's
// CPU time for the same blocks (the effect's cost). Then the same instance fed silence, and switched
// off. Prints each figure with the ratio of the own pace to the earlier one.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Preparation/CPreparationThread.h"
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
// The earlier thread's look while sound played, in ms.
constexpr int32_t kEarlierIntervalMs = 2;

using zel::bench::editorHooks;
using zel::bench::threadSeconds;

// The id of this process's thread of that name (as the kernel keeps it, 15 characters), or empty.
std::string threadNamed(const char* name)
{
    std::string found;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                found = entry->d_name;
        }
        closedir(dir);
    }
    return found;
}

// A thread's voluntary context switches and CPU seconds so far; zeros for a thread that is gone.
struct CThreadUse {
    double switches = 0;
    double cpu = 0;
};
CThreadUse useOf(const std::string& tid)
{
    CThreadUse use;
    if (tid.empty())
        return use;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            use.switches = std::atof(line.c_str() + 24);
    // The first field: nanoseconds on a processor.
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    double ns = 0;
    if (schedstat >> ns)
        use.cpu = ns * 1e-9;
    return use;
}

struct CPhase {
    double wakeups = 0; // a second
    double threadCpu = 0;
    double effectCpu = 0;
};

// Plays `seconds` of the signal (or silence) through the effect at real-time pace on a thread of
// its own, and measures the preparation thread over them (after a second to settle).
CPhase play(zel::CVstEffect& effect, const zel::CWavFile::CChannels& drums, double seconds, bool silent)
{
    std::vector<float> zeros(kBlock, 0.0f);
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* op[2] = {out[0].data(), out[1].data()};
    const size_t frames = drums[0].size() / kBlock * kBlock;
    const auto blocks = int64_t((seconds + 1.0) * kRate / kBlock);
    const int64_t settleBlocks = int64_t(kRate / kBlock);
    CPhase phase;
    CThreadUse before;
    std::string tid;
    double audioBefore = 0;
    std::thread audio([&] {
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(b) * kBlock / kRate));
            if (b == settleBlocks) {
                tid = threadNamed("zel preparation");
                before = useOf(tid);
                audioBefore = threadSeconds();
            }
            const float* ip[2] = {silent ? zeros.data() : drums[0].data() + at,
                                  silent ? zeros.data() : drums[1].data() + at};
            effect.process(ip, 2, op, 2, kBlock);
            at = (at + kBlock) % frames;
        }
        const CThreadUse after = useOf(tid);
        const double measured = double(blocks - settleBlocks) * kBlock / kRate;
        phase.wakeups = (after.switches - before.switches) / measured;
        phase.threadCpu = (after.cpu - before.cpu) / measured;
        phase.effectCpu = (threadSeconds() - audioBefore) / measured;
    });
    audio.join();
    return phase;
}

// Argument: seconds measured in each phase.
void BM_PreparationPace(benchmark::State& state)
{
    zel::CVstBundle* bundle = zel::bench::openEditorHooksBundle("preparation_pace_bench");
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    if (editorHooks->setPreparationPlayingInterval == nullptr) {
        state.SkipWithError("the module sets no pace");
        return;
    }
    const double seconds = double(state.range(0));
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 10.0);
    zel::CHostApplication host;
    zel::CVstEffect effect;
    std::string error;
    if (!effect.create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
        effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk ||
        !effect.start(kRate, kBlock, false, false, error)) {
        state.SkipWithError(("the effect does not start: " + error).c_str());
        return;
    }
    if (!zel::bench::queueBandCount(effect, 10)) {
        state.SkipWithError("no band count");
        return;
    }
    CPhase earlier, own, silence, off;
    for (auto _ : state) {
        editorHooks->setPreparationPlayingInterval(kEarlierIntervalMs);
        earlier = play(effect, drums, seconds, false);
        editorHooks->setPreparationPlayingInterval(zel::CPreparationThread::kPlayingIntervalMs);
        own = play(effect, drums, seconds, false);
        silence = play(effect, drums, seconds, true);
        // Switched off as a host does it: processing off, deactivated; the thread measured over
        // the same time with no block.
        effect.stop();
        const std::string tid = threadNamed("zel preparation");
        const CThreadUse before = useOf(tid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        off.wakeups = (useOf(tid).switches - before.switches) / seconds;
    }
    const double ownShare = own.effectCpu > 0 ? own.threadCpu / own.effectCpu : 0;
    const double earlierShare = earlier.effectCpu > 0 ? earlier.threadCpu / earlier.effectCpu : 0;
    std::printf("playing, earlier pace: %6.1f wake-ups/s, thread %.3f %% of a core, %.2f %% of the effect's CPU\n",
                earlier.wakeups, 100.0 * earlier.threadCpu, 100.0 * earlierShare);
    std::printf("playing, own pace:     %6.1f wake-ups/s, thread %.3f %% of a core, %.2f %% of the effect's CPU\n",
                own.wakeups, 100.0 * own.threadCpu, 100.0 * ownShare);
    std::printf("ratios own/earlier:    wake-ups %.3f, thread CPU %.3f\n",
                earlier.wakeups > 0 ? own.wakeups / earlier.wakeups : 0.0,
                earlier.threadCpu > 0 ? own.threadCpu / earlier.threadCpu : 0.0);
    std::printf("silence:               %6.1f wake-ups/s; switched off: %.1f wake-ups/s\n", silence.wakeups,
                off.wakeups);
    state.counters["earlier_wakeups_per_s"] = earlier.wakeups;
    state.counters["wakeups_per_s"] = own.wakeups;
    state.counters["wakeup_ratio"] = earlier.wakeups > 0 ? own.wakeups / earlier.wakeups : 0.0;
    state.counters["earlier_thread_pct"] = 100.0 * earlier.threadCpu;
    state.counters["thread_pct"] = 100.0 * own.threadCpu;
    state.counters["cpu_ratio"] = earlier.threadCpu > 0 ? own.threadCpu / earlier.threadCpu : 0.0;
    state.counters["effect_pct"] = 100.0 * own.effectCpu;
    state.counters["thread_of_effect_pct"] = 100.0 * ownShare;
    state.counters["silence_wakeups_per_s"] = silence.wakeups;
    state.counters["off_wakeups_per_s"] = off.wakeups;
}

BENCHMARK(BM_PreparationPace)->ArgName("seconds")->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
