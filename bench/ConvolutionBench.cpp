// Partitioned FFT convolution of one channel: cost per input sample for the kernel lengths
// and latency budgets the resampling filters use and for longer kernels, with the stage
// scheme the cost search picked. Calls of 64 frames, as a host's small buffers would give.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/convolution/CFFTConvolverBank.h"
#include "dsp/convolution/CPoolSampleSource.h"
#include "dsp/fft/FftDispatch.h"

namespace {

std::vector<double> noise(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> out(count);
    for (double& v : out)
        v = uniform(generator);
    return out;
}

std::string describe(const zel::CFFTConvolverBank::CScheme& scheme)
{
    std::string text;
    for (std::int32_t i = 0; i < scheme.count; ++i) {
        if (i > 0)
            text += " ";
        text += std::to_string(scheme.steps[i].partitionCount) + "x" + std::to_string(16 << scheme.steps[i].orderIndex);
    }
    return text;
}

void benchBank(benchmark::State& state)
{
    zel::cpuDispatchInit();
    const auto minimumBlock = std::int32_t(state.range(0));
    const auto taps = std::int32_t(state.range(1));
    constexpr std::int32_t callFrames = 64;
    constexpr std::size_t inputFrames = 1 << 16;

    zel::CPoolSampleSource source;
    const std::vector<double> kernel = noise(std::size_t(taps), 1);
    const std::vector<double> input = noise(inputFrames, 2);
    std::vector<double> output(inputFrames);
    zel::CFFTConvolverBank bank;
    bank.setup(&source, minimumBlock, kernel.data(), taps);

    std::size_t at = 0;
    for (auto _ : state) {
        bank.process(input.data() + at, output.data() + at, callFrames);
        at = (at + callFrames) % inputFrames;
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * callFrames);
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * callFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(describe(zel::CFFTConvolverBank::searchScheme(minimumBlock, taps)));
}

// One channel's set-up, as the block that adopts a new filter runs it: with the partition
// spectra made ahead (ready 1, copied) or transforming the taps itself (ready 0).
void benchSetup(benchmark::State& state)
{
    zel::cpuDispatchInit();
    const auto minimumBlock = std::int32_t(state.range(0));
    const auto taps = std::int32_t(state.range(1));
    const bool ready = state.range(2) != 0;

    zel::CPoolSampleSource source;
    const std::vector<double> kernel = noise(std::size_t(taps), 1);
    const zel::CFFTConvolverBank::CScheme scheme = zel::CFFTConvolverBank::searchScheme(minimumBlock, taps);
    std::vector<double> spectra(std::size_t(zel::CFFTConvolverBank::spectraSizeOf(scheme)));
    zel::CFFTConvolverBank::transformKernel(scheme, kernel.data(), taps, spectra.data());
    zel::CFFTConvolverBank bank;
    for (auto _ : state) {
        bank.setup(&source, minimumBlock, kernel.data(), taps, nullptr, ready ? spectra.data() : nullptr);
        benchmark::DoNotOptimize(bank.getStage(0));
        bank.clear();
    }
    state.SetLabel(describe(scheme));
}

} // namespace

BENCHMARK(benchSetup)
    ->ArgNames({"m", "taps", "ready"})
    ->ArgsProduct({{64}, {661, 1323}, {0, 1}})
    ->ArgsProduct({{128}, {1059, 2117}, {0, 1}})
    ->ArgsProduct({{32}, {141}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// {smallest block, taps}
BENCHMARK(benchBank)
    ->ArgNames({"m", "taps"})
    ->Args({16, 661})
    ->Args({64, 661})
    ->Args({1024, 661})
    ->Args({16, 4096})
    ->Args({64, 16384})
    ->Args({16, 65536})
    ->Args({1024, 65536});
