// Real FFT, orders 5..22, out of place, double precision: forward plus inverse, and each
// direction on its own, for each code level of this FFT that the processor runs, called
// through its own entries, against FFTW 3 (plans made with FFTW_MEASURE) in the same run, with
// the ratio to FFTW per level and order. From order 18 levels 2 to 4 run their cache-blocked
// large-order transforms.

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/fft/Fft.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftDispatch.h"

namespace {

constexpr int kMinOrder = 5;
constexpr int kMaxOrder = 22;
constexpr int kLevels[] = {0, 2, 3, 4};

// What one iteration runs: both transforms, or one of them.
enum Direction { kBoth, kForward, kInverse };
constexpr Direction kDirections[] = {kBoth, kForward, kInverse};
const char* const kDirectionSuffix[] = {"", "/fwd", "/inv"};
const char* const kDirectionTitle[] = {"forward + inverse", "forward", "inverse"};

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Aligned = std::unique_ptr<T[], AlignedFree>;

template <class T>
Aligned<T> alignedArray(std::size_t count) {
    void* p = std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64);
    if (!p) std::abort();
    return Aligned<T>(static_cast<T*>(p));
}

void fillRandom(double* p, std::size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) p[i] = dist(rng);
}

bool hostRunsLevel(int level) {
    std::uint64_t mask = 0;
    zel::cpuGetFeatures(&mask);
    switch (level) {
        case 0: return true;
        case 2: return (mask & zel::cpuFeatureSsse3) != 0;
        case 3: return (mask & zel::cpuFeatureSse41) != 0;
        default: return (mask & zel::cpuFeatureAvx) && (mask & zel::cpuFeatureAvxOsSaved);
    }
}

void benchZel(benchmark::State& state, int level, int order, Direction dir) {
    const zel::FftDispatchTable& t = zel::fftDispatchTable;
    const std::size_t n = std::size_t(1) << order;
    std::int32_t specBytes, initBytes, workBytes;
    t.getSize[level](order, zel::fftScaleNone, 1, &specBytes, &initBytes, &workBytes);
    auto spec = alignedArray<std::uint8_t>(specBytes);
    auto init = alignedArray<std::uint8_t>(initBytes + 1);
    auto work = alignedArray<std::uint8_t>(workBytes + 1);
    zel::FftSpec* p = nullptr;
    if (t.init[level](&p, order, zel::fftScaleNone, 1, spec.get(), init.get()) != zel::fftStsOk) {
        state.SkipWithError("fftInit failed");
        return;
    }
    auto in = alignedArray<double>(n), freq = alignedArray<double>(n), out = alignedArray<double>(n);
    fillRandom(in.get(), n);
    // One untimed pass: FFTW's measuring planner has run on its arrays before the clock starts,
    // so these start with their pages mapped and warm as well; from order 20 on the first touch
    // of fresh pages would otherwise outweigh the transform.
    t.forward[level](in.get(), freq.get(), p, work.get());
    t.inverse[level](freq.get(), out.get(), p, work.get());
    for (auto _ : state) {
        if (dir != kInverse) t.forward[level](in.get(), freq.get(), p, work.get());
        if (dir != kForward) t.inverse[level](freq.get(), out.get(), p, work.get());
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
}

void benchFftw(benchmark::State& state, int order, Direction dir) {
    const int n = 1 << order;
    auto* in = fftw_alloc_real(n);
    auto* freq = fftw_alloc_complex(n / 2 + 1);
    auto* out = fftw_alloc_real(n);
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, in, freq, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(n, freq, out, FFTW_MEASURE);
    fillRandom(in, n);
    // The inverse alone starts from a spectrum, as ours does. FFTW's c2r plan may overwrite its
    // input, so later iterations transform what it left there; its arithmetic does not depend on
    // the values (large values and NaNs cost no more than others, and no denormals arise).
    fftw_execute(forward);
    for (auto _ : state) {
        if (dir != kInverse) fftw_execute(forward);
        if (dir != kForward) fftw_execute(inverse);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(in);
    fftw_free(freq);
    fftw_free(out);
}

// Keeps each benchmark's time per iteration so the ratios can be printed after the table;
// with repetitions the fastest one counts, as the least disturbed by other load.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the aggregates arrive; the "min"
            // statistic stands for the repetitions then.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            const std::string name = run.run_name.function_name;
            const double t = run.GetAdjustedRealTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

double minOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string zelName(int level, int order, Direction dir) {
    return "level" + std::to_string(level) + "/" + std::to_string(order) + kDirectionSuffix[dir];
}

std::string fftwName(int order, Direction dir) {
    return "fftw/" + std::to_string(order) + kDirectionSuffix[dir];
}

}  // namespace

int main(int argc, char** argv) {
    for (Direction dir : kDirections) {
        for (int order = kMinOrder; order <= kMaxOrder; ++order) {
            for (int level : kLevels) {
                if (!hostRunsLevel(level)) continue;
                benchmark::RegisterBenchmark(zelName(level, order, dir).c_str(), benchZel, level, order, dir)
                    ->ComputeStatistics("min", minOf);
            }
            benchmark::RegisterBenchmark(fftwName(order, dir).c_str(), benchFftw, order, dir)
                ->ComputeStatistics("min", minOf);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (Direction dir : kDirections) {
        bool any = false;
        for (int order = kMinOrder; order <= kMaxOrder; ++order) {
            const auto f = reporter.times.find(fftwName(order, dir));
            if (f == reporter.times.end()) continue;
            if (!any) {
                std::printf("\ntime ratio to FFTW (%s, below 1 is faster than FFTW)\norder", kDirectionTitle[dir]);
                for (int level : kLevels)
                    if (hostRunsLevel(level)) std::printf("  level%d", level);
                std::printf("\n");
                any = true;
            }
            std::printf("%5d", order);
            for (int level : kLevels) {
                if (!hostRunsLevel(level)) continue;
                const auto z = reporter.times.find(zelName(level, order, dir));
                if (z != reporter.times.end())
                    std::printf("  %6.3f", z->second / f->second);
                else
                    std::printf("  %6s", "-");
            }
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
