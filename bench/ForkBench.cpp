// A host's fork() while the plug-in plays, as a host forks to start a helper: the product's module
// loaded by the headless host, 1 or 8 instances at 48 kHz on stereo buses playing drums in
// 512-frame blocks on an audio thread paced at real time, each with a Bands lane (a point in every
// block, the count a step further every ten, so that the plug-in's thread writes points and makes
// band layouts throughout). Every 50 ms the main thread forks a child that ends at once with
// _exit, as POSIX lets a threaded process's child end; reports the fork's time by the clock in the
// parent, the median and the worst of 40 forks.
//
// Before and after in one run: with ZEL_BASELINE_MODULE naming an older build's module
// (Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so), the same forks are timed on it too, each
// module in a process of its own, and the ratios printed. Measure on a busy machine too (busy
// loops beside it): a fork that waits for the plug-in's thread waits longest there.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vsthost/CDrumSignal.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstBundle.h"
#include "vsthost/CVstEffect.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kForks = 40;

struct CForkFigures {
    double medianMs = 0.0;
    double worstMs = 0.0;
    bool made = false;
};

struct CInstance {
    zel::CHostApplication host;
    zel::CVstEffect effect;
    Steinberg::Vst::ParamID bands = 0;
};

// In this process: the module at `path`, `count` instances playing, the forks timed.
CForkFigures measure(const char* path, int count)
{
    CForkFigures figures;
    char folder[] = "/tmp/zel-fork-bench-XXXXXX";
    if (mkdtemp(folder) != nullptr)
        setenv("XDG_CONFIG_HOME", folder, 1);
    zel::CVstBundle bundle;
    std::string error;
    if (!bundle.open(path, error) || bundle.findAudioEffect() == nullptr) {
        std::fprintf(stderr, "fork_bench: %s: %s\n", path, error.c_str());
        return figures;
    }
    std::vector<std::unique_ptr<CInstance>> instances;
    for (int i = 0; i < count; ++i) {
        auto in = std::make_unique<CInstance>();
        if (!in->effect.create(bundle, bundle.findAudioEffect()->cid, in->host, error) ||
            !in->effect.start(kRate, kBlock, false, false, error)) {
            std::fprintf(stderr, "fork_bench: %s\n", error.c_str());
            return figures;
        }
        for (const auto& p : in->effect.getParameters())
            if (p.title == "Bands")
                in->bands = p.id;
        instances.push_back(std::move(in));
    }
    const zel::CWavFile::CChannels drums = zel::CDrumSignal::make(kRate, 10.0);
    const size_t inputFrames = drums[0].size() / kBlock * kBlock;
    std::atomic<bool> playing{true};
    std::thread audio([&] {
        std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        float* op[2] = {out[0].data(), out[1].data()};
        const auto start = Clock::now();
        size_t at = 0;
        for (long b = 0; playing.load(); ++b) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(b * kBlock * 1000000 / long(kRate)));
            for (size_t i = 0; i < instances.size(); ++i) {
                // A point in every block, the count a step further every ten blocks; the
                // instances' lanes step apart from each other.
                const long step = (b + long(i)) / 10;
                instances[i]->effect.queueChange(instances[i]->bands, 0,
                                                 (double(step % 28) + 0.1 * double(b % 10)) / 27.0);
                const float* ip[2] = {drums[0].data() + at, drums[1].data() + at};
                instances[i]->effect.process(ip, 2, op, 2, kBlock);
            }
            at = (at + kBlock) % inputFrames;
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> ms;
    for (int f = 0; f < kForks; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
    }
    playing.store(false);
    audio.join();
    for (auto& in : instances)
        in->effect.destroy();
    std::sort(ms.begin(), ms.end());
    figures.medianMs = ms[ms.size() / 2];
    figures.worstMs = ms.back();
    figures.made = true;
    return figures;
}

// The module measured in a child process of its own: two modules of one name would share the
// main loop and the plug-in's thread in one process.
CForkFigures measureInChild(const char* path, int count)
{
    CForkFigures figures;
    int ends[2];
    if (pipe(ends) != 0)
        return figures;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const CForkFigures made = measure(path, count);
        const ssize_t written = write(ends[1], &made, sizeof made);
        _exit(written == ssize_t(sizeof made) ? 0 : 1);
    }
    close(ends[1]);
    if (child > 0) {
        CForkFigures read{};
        if (::read(ends[0], &read, sizeof read) == ssize_t(sizeof read))
            figures = read;
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(ends[0]);
    return figures;
}

// Argument: the instances playing.
void BM_ForkWhilePlaying(benchmark::State& state)
{
    const int count = int(state.range(0));
    const char* baseline = std::getenv("ZEL_BASELINE_MODULE");
    CForkFigures own, before;
    for (auto _ : state) {
        own = measureInChild(ZEL_PRODUCT_MODULE, count);
        if (baseline != nullptr && *baseline != 0)
            before = measureInChild(baseline, count);
    }
    if (!own.made) {
        state.SkipWithError("the module does not load or play");
        return;
    }
    std::printf("%d instance(s): fork %.2f ms (worst %.2f)", count, own.medianMs, own.worstMs);
    if (before.made)
        std::printf("; baseline %.2f ms (worst %.2f); ratio %.3f", before.medianMs, before.worstMs,
                    before.medianMs > 0 ? own.medianMs / before.medianMs : 0.0);
    std::printf("\n");
    state.counters["fork_ms"] = own.medianMs;
    state.counters["worst_ms"] = own.worstMs;
    if (before.made) {
        state.counters["baseline_ms"] = before.medianMs;
        state.counters["baseline_worst_ms"] = before.worstMs;
        state.counters["ratio"] = before.medianMs > 0 ? own.medianMs / before.medianMs : 0.0;
    }
}

BENCHMARK(BM_ForkWhilePlaying)->ArgName("instances")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
