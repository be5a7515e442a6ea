// The plug-in's preparation thread while instances play: the module loaded by the headless host,
// one instance at 10 bands 1X, drums in 512-frame blocks at 48 kHz on an audio thread paced at
// real time, as a host plays them. Measured for each case: the thread's wake-ups a second (the
// voluntary context switches the kernel counts for it) and its CPU time, beside the audio
// thread's CPU time for the same blocks (the effect's cost).
//
// Nothing automated, at the pace of a thread that looks every 2 ms whenever sound plays (the
// earliest one, set through the test build's calls) and at its own. Then automation lanes, one
// point in every block that moves the value (Output gain, Trim, Mode, FX Lo, Bands, and 8
// instances each with an Output gain lane), each under the earlier pace rule, where any point
// that changed a value held the fast pace as work made does, and under the thread's own, one
// after the other in the same run. Then the instance fed silence, and switched off. Prints each
// figure with the ratio of the own pace to the earlier one, and for the Bands lane the thread's
// looks at its fast pace and the share of them that came while a layout was being made (within
// two blocks after a pass made something: the layout, its settings, the old layout let go).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
    // The thread's waits at its busy pace a second, and the share of them that came within two
    // blocks after something made (a layout, its settings, the old layout let go).
    double busyLooks = 0;
    double busyShareAfterMaking = 0;
};

// The thread's waits at its busy pace so far: all, and those after something made.
std::pair<uint64_t, uint64_t> busyWaits()
{
    uint64_t all = 0, afterMaking = 0;
    if (editorHooks != nullptr && editorHooks->getPreparationBusyWaits != nullptr)
        editorHooks->getPreparationBusyWaits(&all, &afterMaking);
    return {all, afterMaking};
}

// A host's automation lane: one point in every block on the parameter of that title, a raised
// cosine between two normalised values over kLanePeriodSeconds, so that every point moves the value.
struct CLane {
    const char* title;
    double low;
    double high;
};
constexpr double kLanePeriodSeconds = 10.0;

double laneValue(const CLane& lane, int64_t block)
{
    const double t = double(block) * kBlock / kRate;
    return lane.low + (lane.high - lane.low) * (0.5 - 0.5 * std::cos(2.0 * M_PI * t / kLanePeriodSeconds));
}

// Plays `seconds` of the signal (or silence) through the effects at real-time pace on a thread of
// its own, the lane's points with every block where one is given, and measures the preparation
// thread over them (after a second to settle).
CPhase play(const std::vector<zel::CVstEffect*>& effects, const zel::CWavFile::CChannels& drums, double seconds,
            bool silent, const CLane* lane = nullptr)
{
    std::vector<float> zeros(kBlock, 0.0f);
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* op[2] = {out[0].data(), out[1].data()};
    const size_t frames = drums[0].size() / kBlock * kBlock;
    const auto blocks = int64_t((seconds + 1.0) * kRate / kBlock);
    const int64_t settleBlocks = int64_t(kRate / kBlock);
    Steinberg::Vst::ParamID laneId = 0;
    if (lane != nullptr)
        for (const auto& p : effects.front()->getParameters())
            if (p.title == lane->title)
                laneId = p.id;
    CPhase phase;
    CThreadUse before;
    std::string tid;
    double audioBefore = 0;
    std::pair<uint64_t, uint64_t> busyBefore;
    std::thread audio([&] {
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(b) * kBlock / kRate));
            if (b == settleBlocks) {
                tid = threadNamed("zel preparation");
                before = useOf(tid);
                audioBefore = threadSeconds();
                busyBefore = busyWaits();
            }
            const float* ip[2] = {silent ? zeros.data() : drums[0].data() + at,
                                  silent ? zeros.data() : drums[1].data() + at};
            for (zel::CVstEffect* effect : effects) {
                if (lane != nullptr)
                    effect->queueChange(laneId, 0, laneValue(*lane, b));
                effect->process(ip, 2, op, 2, kBlock);
            }
            at = (at + kBlock) % frames;
        }
        const CThreadUse after = useOf(tid);
        const double measured = double(blocks - settleBlocks) * kBlock / kRate;
        phase.wakeups = (after.switches - before.switches) / measured;
        phase.threadCpu = (after.cpu - before.cpu) / measured;
        phase.effectCpu = (threadSeconds() - audioBefore) / measured;
        const auto busyAfter = busyWaits();
        const double busy = double(busyAfter.first - busyBefore.first);
        phase.busyLooks = busy / measured;
        phase.busyShareAfterMaking = busy > 0 ? double(busyAfter.second - busyBefore.second) / busy : 0.0;
    });
    audio.join();
    return phase;
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

void printPair(const char* name, const CPhase& earlier, const CPhase& own)
{
    std::printf("%-26s earlier %6.1f wake-ups/s %.3f %% of a core | own %6.1f wake-ups/s %.3f %% of a core | "
                "ratios: wake-ups %.3f, CPU %.3f; the effect %.2f %% of a core\n",
                name, earlier.wakeups, 100.0 * earlier.threadCpu, own.wakeups, 100.0 * own.threadCpu,
                ratio(own.wakeups, earlier.wakeups), ratio(own.threadCpu, earlier.threadCpu), 100.0 * own.effectCpu);
}

constexpr int kInstances = 8;

// Argument: seconds measured in each phase.
void BM_PreparationPace(benchmark::State& state)
{
    zel::CVstBundle* bundle = zel::bench::openEditorHooksBundle("preparation_pace_bench");
    if (bundle == nullptr) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    if (editorHooks->setPreparationPlayingInterval == nullptr || editorHooks->setPreparationPointsHoldBusyPace == nullptr) {
        state.SkipWithError("the module sets no pace");
        return;
    }
    const double seconds = double(state.range(0));
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 10.0);
    zel::CHostApplication host;
    std::vector<std::unique_ptr<zel::CVstEffect>> owned;
    std::string error;
    for (int i = 0; i < kInstances; ++i) {
        auto effect = std::make_unique<zel::CVstEffect>();
        if (!effect->create(*bundle, bundle->findAudioEffect()->cid, host, error) ||
            effect->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk) {
            state.SkipWithError(("the effect does not start: " + error).c_str());
            return;
        }
        owned.push_back(std::move(effect));
    }
    // The other instances play only in their own case; until then they are not started.
    auto start = [&](zel::CVstEffect& effect) {
        return effect.start(kRate, kBlock, false, false, error) && zel::bench::queueBandCount(effect, 10);
    };
    zel::CVstEffect& effect = *owned.front();
    if (!start(effect)) {
        state.SkipWithError(("the effect does not start: " + error).c_str());
        return;
    }
    const std::vector<zel::CVstEffect*> one = {&effect};
    std::vector<zel::CVstEffect*> all;
    for (auto& e : owned)
        all.push_back(e.get());
    // Bands 10 to 14 and back: a few new layouts in a period.
    const double bandsLow = (10.0 - 3.0) / 27.0;
    const double bandsHigh = (14.0 - 3.0) / 27.0;
    struct CLaneCase {
        const char* name;
        CLane lane;
        bool everyInstance;
        CPhase earlier, own;
    };
    CLaneCase lanes[] = {
        {"Output gain lane", {"OutGain", 0.3, 0.7}, false, {}, {}},
        {"Trim lane", {"Trim", 0.3, 0.7}, false, {}, {}},
        {"Mode lane", {"Mode", 0.0, 1.0}, false, {}, {}},
        {"FX Lo lane", {"FXLo", 0.2, 0.8}, false, {}, {}},
        {"Bands lane 10-14", {"Bands", bandsLow, bandsHigh}, false, {}, {}},
        {"8 instances, Output gain", {"OutGain", 0.3, 0.7}, true, {}, {}},
    };
    for (CLaneCase& c : lanes) {
        bool found = false;
        for (const auto& p : effect.getParameters())
            found = found || p.title == c.lane.title;
        if (!found) {
            std::string titles;
            for (const auto& p : effect.getParameters())
                titles += " \"" + p.title + "\"";
            state.SkipWithError(("no parameter \"" + std::string(c.lane.title) + "\" among" + titles).c_str());
            return;
        }
    }
    CPhase earlier, own, silence, off;
    for (auto _ : state) {
        editorHooks->setPreparationPlayingInterval(kEarlierIntervalMs);
        earlier = play(one, drums, seconds, false);
        editorHooks->setPreparationPlayingInterval(zel::CPreparationThread::kPlayingIntervalMs);
        own = play(one, drums, seconds, false);
        for (CLaneCase& c : lanes) {
            if (c.everyInstance)
                for (size_t i = 1; i < all.size(); ++i)
                    if (!start(*all[i])) {
                        state.SkipWithError(("an instance does not start: " + error).c_str());
                        return;
                    }
            const std::vector<zel::CVstEffect*>& playing = c.everyInstance ? all : one;
            editorHooks->setPreparationPointsHoldBusyPace(true);
            c.earlier = play(playing, drums, seconds, false, &c.lane);
            editorHooks->setPreparationPointsHoldBusyPace(false);
            c.own = play(playing, drums, seconds, false, &c.lane);
            if (c.everyInstance)
                for (size_t i = 1; i < all.size(); ++i)
                    all[i]->stop();
        }
        silence = play(one, drums, seconds, true);
        // Switched off as a host does it: processing off, deactivated; the thread measured over
        // the same time with no block.
        effect.stop();
        const std::string tid = threadNamed("zel preparation");
        const CThreadUse before = useOf(tid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        off.wakeups = (useOf(tid).switches - before.switches) / seconds;
    }
    const double ownShare = ratio(own.threadCpu, own.effectCpu);
    const double earlierShare = ratio(earlier.threadCpu, earlier.effectCpu);
    std::printf("playing, a look every 2 ms: %6.1f wake-ups/s, thread %.3f %% of a core, %.2f %% of the effect's CPU\n",
                earlier.wakeups, 100.0 * earlier.threadCpu, 100.0 * earlierShare);
    std::printf("playing, own pace:          %6.1f wake-ups/s, thread %.3f %% of a core, %.2f %% of the effect's CPU\n",
                own.wakeups, 100.0 * own.threadCpu, 100.0 * ownShare);
    std::printf("ratios own/2 ms:            wake-ups %.3f, thread CPU %.3f\n", ratio(own.wakeups, earlier.wakeups),
                ratio(own.threadCpu, earlier.threadCpu));
    std::printf("lanes, a point every block; earlier = every point that moved a value held the fast pace:\n");
    for (const CLaneCase& c : lanes)
        printPair(c.name, c.earlier, c.own);
    // The lane that asks for layouts: how much of its fast pace went to them.
    const CLaneCase& bands = lanes[4];
    std::printf("%-26s fast-pace looks earlier %6.1f/s, %5.1f %% within two blocks of a layout's work | own %6.1f/s, "
                "%5.1f %%\n",
                bands.name, bands.earlier.busyLooks, 100.0 * bands.earlier.busyShareAfterMaking, bands.own.busyLooks,
                100.0 * bands.own.busyShareAfterMaking);
    std::printf("silence:                    %6.1f wake-ups/s; switched off: %.1f wake-ups/s\n", silence.wakeups,
                off.wakeups);
    state.counters["earlier_wakeups_per_s"] = earlier.wakeups;
    state.counters["wakeups_per_s"] = own.wakeups;
    state.counters["wakeup_ratio"] = ratio(own.wakeups, earlier.wakeups);
    state.counters["earlier_thread_pct"] = 100.0 * earlier.threadCpu;
    state.counters["thread_pct"] = 100.0 * own.threadCpu;
    state.counters["cpu_ratio"] = ratio(own.threadCpu, earlier.threadCpu);
    state.counters["effect_pct"] = 100.0 * own.effectCpu;
    state.counters["thread_of_effect_pct"] = 100.0 * ownShare;
    const char* keys[] = {"gain", "trim", "mode", "fx", "bands", "gain8"};
    for (size_t i = 0; i < std::size(lanes); ++i) {
        state.counters[std::string(keys[i]) + "_lane_earlier_wakeups_per_s"] = lanes[i].earlier.wakeups;
        state.counters[std::string(keys[i]) + "_lane_wakeups_per_s"] = lanes[i].own.wakeups;
        state.counters[std::string(keys[i]) + "_lane_thread_pct"] = 100.0 * lanes[i].own.threadCpu;
    }
    state.counters["bands_lane_fast_looks_per_s"] = bands.own.busyLooks;
    state.counters["bands_lane_fast_share_after_making_pct"] = 100.0 * bands.own.busyShareAfterMaking;
    state.counters["silence_wakeups_per_s"] = silence.wakeups;
    state.counters["off_wakeups_per_s"] = off.wakeups;
}

BENCHMARK(BM_PreparationPace)->ArgName("seconds")->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
