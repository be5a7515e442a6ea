// A state loaded while the plug-in plays, as a host loads a user's preset: the module loaded by
// the headless host, one fresh instance in each of several processes, at 48 kHz on stereo buses,
// 10 bands, drums in 512-frame blocks on an audio thread paced at real time. Half a second in, the
// main thread loads the state of another oversampling factor (1X to 8X, and half a second later
// back; linear phase off and on), each time holding the lock the audio thread takes around each
// block, as a host that runs no block of the plug-in while the state call lasts does: what the
// call costs is that long a gap in the plug-in's blocks. Reports the call's CPU time on the calling
// thread and its time by the clock, the median and the worst of each direction over the processes.
// With a run loop (the second argument), the host offers one, as a desktop host offers its UI loop,
// and its main thread serves it between the loads: also the longest turn of that loop in the half
// second after each load, which holds the host's main thread as the call does.
//
// Before and after in one run: with ZEL_BASELINE_MODULE naming an older build of the test module
// (tests/Audio/VST/DravenholtEditorHooks.vst3 of that build), the same loads are measured on it
// too, each process loading one module, and the ratios printed.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PluginHostKit.h"
#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr const char* kOversampling = "plugin.modMain.oversampling";
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable";
// Processes, each with one instance that loads the other factor's state once and its own again,
// and the time between two loads: the first load of a factor in a process takes the memory of its
// transition, which the process keeps for later ones, as a host's first preset of a session does.
constexpr int kProcesses = 7;
constexpr double kLoadInterval = 0.5;

using zel::bench::editorHooks;
using zel::bench::threadSeconds;

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calls of one process: per direction (0: to 8X, 1: back to 1X), in ms of CPU time and by the
// clock; with a run loop, its longest turn after the call too.
struct CLoadFigures {
    double cpu[2] = {};
    double wall[2] = {};
    double turnCpu[2] = {};
    double turnWall[2] = {};
    bool made = false;
};

// Of the processes of one module: per direction, the median and the worst.
struct CModuleFigures {
    double cpuMedian[2] = {};
    double cpuWorst[2] = {};
    double wallMedian[2] = {};
    double wallWorst[2] = {};
    double turnCpuMedian[2] = {};
    double turnCpuWorst[2] = {};
    double turnWallWorst[2] = {};
    bool made = false;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

bool startInstance(zel::CVstBundle& bundle, zel::CHostApplication& host, zel::CVstEffect& effect, int mode,
                   bool linear, std::string& error)
{
    if (!effect.create(bundle, bundle.findAudioEffect()->cid, host, error) ||
        effect.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) != kResultOk)
        return false;
    if (!editorHooks->setSetting(effect.getComponent(), kOversampling, double(mode)) ||
        !editorHooks->setSetting(effect.getComponent(), kLinearPhase, linear ? 1.0 : 0.0)) {
        error = "the settings do not apply";
        return false;
    }
    if (!effect.start(kRate, kBlock, false, false, error))
        return false;
    return zel::bench::queueBandCount(effect, 10);
}

// In this process: the module at `path`, the loads made and timed.
CLoadFigures measure(const char* path, bool linear, bool runLoop)
{
    CLoadFigures figures;
    zel::CVstBundle bundle;
    std::string error;
    if (!bundle.open(path, error) || bundle.findAudioEffect() == nullptr || editorHooks == nullptr) {
        std::fprintf(stderr, "state_load_bench: %s: %s\n", path, error.c_str());
        return figures;
    }
    static const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 10.0);
    const size_t inputFrames = drums[0].size() / kBlock * kBlock;
    zel::CHostApplication host;
    zel::CHostRunLoop loop;
    if (runLoop)
        host.offerRunLoop(&loop);
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* op[2] = {out[0].data(), out[1].data()};
    // The states a fresh instance saves at 1X and at 8X, after a few blocks.
    std::vector<uint8_t> states[2];
    for (int s = 0; s < 2; ++s) {
        zel::CVstEffect maker;
        if (!startInstance(bundle, host, maker, s == 0 ? 1 : 4, linear, error)) {
            std::fprintf(stderr, "state_load_bench: %s\n", error.c_str());
            return figures;
        }
        for (int b = 0; b < 4; ++b) {
            const float* ip[2] = {drums[0].data() + b * kBlock, drums[1].data() + b * kBlock};
            maker.process(ip, 2, op, 2, kBlock);
            maker.getLatencySamples();
        }
        maker.getState(states[s]);
    }
    {
        zel::CVstEffect effect;
        if (!startInstance(bundle, host, effect, 1, linear, error)) {
            std::fprintf(stderr, "state_load_bench: %s\n", error.c_str());
            return figures;
        }
        std::mutex hostLock;
        std::atomic<bool> playing{true};
        std::thread audio([&] {
            const auto start = std::chrono::steady_clock::now();
            size_t at = 0;
            for (int64_t b = 0; playing.load(); ++b) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(b) * kBlock / kRate));
                // A block the host holds back while a state loads is not run at all.
                std::unique_lock<std::mutex> lock(hostLock, std::try_to_lock);
                if (!lock.owns_lock())
                    continue;
                const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
                effect.process(ip, 2, op, 2, kBlock);
                at = (at + kBlock) % inputFrames;
            }
        });
        // The main thread until `seconds` have passed: asleep, or serving the run loop, whose
        // longest turn is returned (CPU and clock, in ms).
        auto wait = [&](double seconds) {
            std::pair<double, double> longest{0.0, 0.0};
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            if (!runLoop) {
                std::this_thread::sleep_until(until);
                return longest;
            }
            while (std::chrono::steady_clock::now() < until) {
                loop.wait(std::chrono::milliseconds(5));
                const double cpuStart = threadSeconds();
                const double wallStart = wallSeconds();
                loop.runDue();
                longest.first = std::max(longest.first, 1000.0 * (threadSeconds() - cpuStart));
                longest.second = std::max(longest.second, 1000.0 * (wallSeconds() - wallStart));
                host.takeRestartFlags();
                host.takeCalls();
            }
            return longest;
        };
        wait(kLoadInterval);
        for (int load = 0; load < 2; ++load) {
            const int to = 1 - load;
            double cpuSpent = 0.0;
            double wallSpent = 0.0;
            {
                const std::lock_guard<std::mutex> lock(hostLock);
                const double cpuStart = threadSeconds();
                const double wallStart = wallSeconds();
                effect.setState(states[to]);
                cpuSpent = threadSeconds() - cpuStart;
                wallSpent = wallSeconds() - wallStart;
            }
            effect.getLatencySamples();
            figures.cpu[load] = 1000.0 * cpuSpent;
            figures.wall[load] = 1000.0 * wallSpent;
            const std::pair<double, double> turn = wait(kLoadInterval);
            figures.turnCpu[load] = turn.first;
            figures.turnWall[load] = turn.second;
        }
        playing.store(false);
        audio.join();
        effect.stop();
    }
    figures.made = true;
    return figures;
}

// The module at `path` measured in a child process of its own: two modules of one name would
// share the editor's calls and the main loop in one process.
CLoadFigures measureInChild(const char* path, bool linear, bool runLoop)
{
    CLoadFigures figures;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return figures;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const CLoadFigures made = measure(path, linear, runLoop);
        const ssize_t written = write(pipeEnds[1], &made, sizeof made);
        _exit(written == ssize_t(sizeof made) ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (child > 0) {
        CLoadFigures read{};
        if (::read(pipeEnds[0], &read, sizeof read) == ssize_t(sizeof read))
            figures = read;
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(pipeEnds[0]);
    return figures;
}

CModuleFigures measureApart(const char* path, bool linear, bool runLoop)
{
    CModuleFigures figures;
    std::vector<double> cpu[2], wall[2], turnCpu[2], turnWall[2];
    for (int p = 0; p < kProcesses; ++p) {
        const CLoadFigures one = measureInChild(path, linear, runLoop);
        if (!one.made)
            return figures;
        for (int d = 0; d < 2; ++d) {
            cpu[d].push_back(one.cpu[d]);
            wall[d].push_back(one.wall[d]);
            turnCpu[d].push_back(one.turnCpu[d]);
            turnWall[d].push_back(one.turnWall[d]);
        }
    }
    for (int d = 0; d < 2; ++d) {
        figures.cpuMedian[d] = median(cpu[d]);
        figures.cpuWorst[d] = *std::max_element(cpu[d].begin(), cpu[d].end());
        figures.wallMedian[d] = median(wall[d]);
        figures.wallWorst[d] = *std::max_element(wall[d].begin(), wall[d].end());
        figures.turnCpuMedian[d] = median(turnCpu[d]);
        figures.turnCpuWorst[d] = *std::max_element(turnCpu[d].begin(), turnCpu[d].end());
        figures.turnWallWorst[d] = *std::max_element(turnWall[d].begin(), turnWall[d].end());
    }
    figures.made = true;
    return figures;
}

// Arguments: linear phase (0/1), a run loop offered and served (0/1).
void BM_StateLoadWhilePlaying(benchmark::State& state)
{
    const bool linear = state.range(0) != 0;
    const bool runLoop = state.range(1) != 0;
    const char* baseline = std::getenv("ZEL_BASELINE_MODULE");
    CModuleFigures own, before;
    for (auto _ : state) {
        own = measureApart(ZEL_EDITOR_HOOKS_LIBRARY, linear, runLoop);
        if (baseline != nullptr && *baseline != 0)
            before = measureApart(baseline, linear, runLoop);
    }
    if (!own.made) {
        state.SkipWithError("the module does not load or play");
        return;
    }
    const char* way[2] = {"1X->8X", "8X->1X"};
    for (int d = 0; d < 2; ++d) {
        std::printf("%s%s%s: state call %.2f ms CPU (worst %.2f), %.2f ms by the clock (worst %.2f)", way[d],
                    linear ? " lin" : "", runLoop ? " run loop" : "", own.cpuMedian[d], own.cpuWorst[d],
                    own.wallMedian[d], own.wallWorst[d]);
        if (runLoop)
            std::printf(", longest turn after it %.2f ms CPU (worst %.2f; %.2f ms by the clock)", own.turnCpuMedian[d],
                        own.turnCpuWorst[d], own.turnWallWorst[d]);
        if (before.made) {
            std::printf("; baseline %.2f ms CPU (worst %.2f), %.2f ms by the clock (worst %.2f)", before.cpuMedian[d],
                        before.cpuWorst[d], before.wallMedian[d], before.wallWorst[d]);
            if (runLoop)
                std::printf(", longest turn %.2f ms CPU (worst %.2f; %.2f ms by the clock)", before.turnCpuMedian[d],
                            before.turnCpuWorst[d], before.turnWallWorst[d]);
            std::printf("; ratio %.3f", before.cpuMedian[d] > 0 ? own.cpuMedian[d] / before.cpuMedian[d] : 0.0);
        }
        std::printf("\n");
        const std::string key = d == 0 ? "up_" : "down_";
        state.counters[key + "cpu_ms"] = own.cpuMedian[d];
        state.counters[key + "wall_ms"] = own.wallMedian[d];
        if (before.made) {
            state.counters[key + "baseline_cpu_ms"] = before.cpuMedian[d];
            state.counters[key + "cpu_ratio"] = before.cpuMedian[d] > 0 ? own.cpuMedian[d] / before.cpuMedian[d] : 0.0;
        }
    }
}

BENCHMARK(BM_StateLoadWhilePlaying)
    ->ArgNames({"linear", "runloop"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
