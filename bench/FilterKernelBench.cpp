// Cost of the filter kernels as the IIR module runs them: one state per band and channel,
// 512-frame sub-blocks, every call through the kernel context's invocation records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "Audio/CAudioBlockPoolSet.h"
#include "dsp/kernels/CBiquadState.h"
#include "dsp/kernels/DCDAWKernelTables.h"

namespace {

using namespace zel;

constexpr int32_t kFrames = 512;

// Holds a state block for each channel and band pair, an input block per channel and one output
// block that all kernel calls share. States lie channel by channel, which run() relies on to find
// the input belonging to a state.
struct Bank {
    CAudioBlockPoolSet context;
    CDCDAWKernelSet set {};
    std::vector<double*> states;
    std::vector<double*> inputs;
    double* output = nullptr;

    Bank(int32_t key, int32_t channels, int32_t bands, const std::vector<double>& coefs)
    {
        // Fills the set first, because the state size and the init kernel used below are read from
        // it.
        getStandardKernelSet(key, set);
        CAudioBlockPool* pool = context.getPool(0);
        double* coefBlock = pool->alloc(int32_t(coefs.size() * 8));
        std::memcpy(coefBlock, coefs.data(), coefs.size() * 8);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (int32_t c = 0; c < channels; ++c) {
            double* in = pool->alloc(kFrames * 8);
            for (int32_t i = 0; i < kFrames; ++i)
                in[i] = d(rng);
            inputs.push_back(in);
            for (int32_t b = 0; b < bands; ++b) {
                double* s = pool->alloc(set.stateBytes);
                // The init kernel takes the state first and the coefficients second, with the
                // number of coefficients in the place where process takes a frame count.
                double* blocks[2] = {s, coefBlock};
                context.runKernel(set.init, int32_t(coefs.size()), 48000.0, blocks);
                states.push_back(s);
            }
        }
        output = pool->alloc(kFrames * 8);
        // The coefficients are released only after the last init call; run() passes the process
        // kernel just output, state and input.
        releaseSharedBlock(coefBlock);
    }

    // The body runs before the members are destroyed, so the blocks go back while the context
    // whose pool they came from still exists.
    ~Bank()
    {
        for (double* b : states)
            releaseSharedBlock(b);
        for (double* b : inputs)
            releaseSharedBlock(b);
        releaseSharedBlock(output);
    }

    // The bands are not chained: each call gets the channel's own input. With 2 channels and 30
    // bands there are 60 states, so state 31 divides to input 1. At least one channel is needed,
    // or the division for bands is by zero.
    void run()
    {
        const size_t bands = states.size() / inputs.size();
        for (size_t s = 0; s < states.size(); ++s) {
            double* blocks[3] = {output, states[s], inputs[s / bands]};
            context.runKernel(set.process, kFrames, 0.0, blocks);
        }
    }
};

// A band-pass of about one octave at 1 kHz, 48 kHz.
std::vector<double> bandPass()
{
    const double w0 = 2 * std::numbers::pi * 1000.0 / 48000.0;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * w0 / std::sin(w0));
    const double a0 = 1 + alpha;
    // Numerator first, then the two feedback terms, all divided by a0. Here w0 is about 0.1309 and
    // alpha about 0.0463, which gives roughly 0.0442, 0, -0.0442, -1.8952 and 0.9115.
    return {alpha / a0, 0.0, -alpha / a0, -2 * std::cos(w0) / a0, (1 - alpha) / a0};
}

// Time per sample as a counter: the inverted rate of (samples x 1e-9) per iteration is ns.
void report(benchmark::State& state, int32_t channels, int32_t bands)
{
    const auto nsPer = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    // For 2 channels this is 1024 samples, so an iteration of 2.048 microseconds shows as 2 ns per
    // sample, and with 30 bands as about 0.067 ns per sample and band.
    const double samples = double(kFrames) * channels;
    state.counters["ns/sample"] = benchmark::Counter(samples * 1e-9, nsPer);
    state.counters["ns/sample/band"] = benchmark::Counter(samples * bands * 1e-9, nsPer);
}

// Args: kernel-set key, channels, bands.
void BM_BiquadBank(benchmark::State& state)
{
    const int32_t key = int32_t(state.range(0)), channels = int32_t(state.range(1)), bands = int32_t(state.range(2));
    Bank bank(key, channels, bands, bandPass());
    for (auto _ : state) {
        bank.run();
        benchmark::DoNotOptimize(bank.output);
    }
    report(state, channels, bands);
}

// A bank in the middle of a coefficient crossfade the whole time.
void BM_BiquadBankCrossfading(benchmark::State& state)
{
    const int32_t channels = int32_t(state.range(0)), bands = int32_t(state.range(1));
    Bank bank(14, channels, bands, bandPass());
    // The cast holds only while the states of key 14 are laid out as CBiquadState. The length is
    // written before the update calls that hand over the new coefficients.
    for (double* s : bank.states)
        reinterpret_cast<CBiquadState*>(s)->rampLength = 1 << 30;
    std::vector<double> next = bandPass();
    // The middle numerator term is zero, so halving these two halves the gain and leaves the poles
    // alone; the target thus differs from the coefficients given at init.
    next[0] *= 0.5;
    next[2] *= 0.5;
    double* coefBlock = bank.context.getPool(0)->alloc(40);
    std::memcpy(coefBlock, next.data(), 40);
    for (double* s : bank.states) {
        double* blocks[2] = {s, coefBlock};
        bank.context.runKernel(bank.set.update, 5, 48000.0, blocks);
    }
    releaseSharedBlock(coefBlock);
    for (auto _ : state) {
        bank.run();
        benchmark::DoNotOptimize(bank.output);
    }
    report(state, channels, bands);
}

// Args: order, channels.
void BM_HalfBand(benchmark::State& state)
{
    const int32_t order = int32_t(state.range(0)), channels = int32_t(state.range(1));
    std::vector<double> coefs;
    // Makes two rising coefficients per order, from 0.05 and staying below 0.95: order 4 gives
    // eight, from 0.05 to 0.8375 in steps of 0.1125.
    for (int32_t i = 0; i < 2 * order; ++i)
        coefs.push_back(0.05 + 0.9 * i / (2.0 * order));
    // The order also serves as the kernel-set key, and a single band leaves one state per channel.
    Bank bank(order, channels, 1, coefs);
    for (auto _ : state) {
        bank.run();
        benchmark::DoNotOptimize(bank.output);
    }
    report(state, channels, 1);
}

} // namespace

BENCHMARK(BM_BiquadBank)
    ->ArgNames({"key", "channels", "bands"})
    ->Args({11, 1, 1})
    ->Args({11, 2, 1})
    ->Args({11, 1, 30})
    ->Args({11, 2, 30})
    ->Args({14, 1, 1})
    ->Args({14, 2, 1})
    ->Args({14, 1, 30})
    ->Args({14, 2, 30});
BENCHMARK(BM_BiquadBankCrossfading)->ArgNames({"channels", "bands"})->Args({1, 1})->Args({2, 30});
BENCHMARK(BM_HalfBand)->ArgNames({"order", "channels"})->Args({4, 1})->Args({5, 1})->Args({5, 2})->Args({8, 1});
