// Cost of one band's transient chain, in ns per sample: |x|, the linked level of the leveler's
// default settings ((mean of |x_c|)^2), the transient gain computer and the gain blend applied to
// every channel. The band-pass split is not included.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CSampleOps.h"
#include "Audio/Processes/CThetaCompChannel.h"
#include "Audio/Processes/CThetaMultAmount.h"
#include "dsp/fft/FftCpu.h"
#include "dsp/kernels/DCDAWThetaKernels.h"

namespace {

constexpr int kFrames = 512;

struct Band {
    zel::CThetaCompChannel comp;
    zel::CThetaMultAmount amount;
};

void runChain(benchmark::State& state, int bands, int channels)
{
    std::vector<std::vector<double>> in(channels, std::vector<double>(kFrames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kFrames; ++i)
            in[c][i] = 0.5 * std::sin(0.01 * i * (c + 1)) * ((i / 64) % 2 ? 1.0 : 0.05);
    std::vector<std::vector<double>> mag(channels, std::vector<double>(kFrames));
    std::vector<std::vector<double>> out(channels, std::vector<double>(kFrames));
    std::vector<double> level(kFrames), gain(kFrames);
    std::vector<Band> chain(bands);
    for (int b = 0; b < bands; ++b) {
        chain[b].comp.update(0.04, 0.08, 20.0 * std::pow(1000.0, (b + 0.5) / bands), 1.0, 0, 44100.0, true);
        chain[b].amount.update(20.0 * std::pow(1000.0, (b + 0.5) / bands), 0.5, 0.5);
    }
    const double scale = 1.0 / channels;
    for (auto _ : state) {
        for (int b = 0; b < bands; ++b) {
            for (int c = 0; c < channels; ++c)
                zel::CSampleOps::absolute(in[c].data(), mag[c].data(), kFrames);
            for (int i = 0; i < kFrames; ++i) {
                double s = mag[0][i];
                for (int c = 1; c < channels; ++c)
                    s += mag[c][i];
                s *= scale;
                level[i] = s * s;
            }
            chain[b].comp.process(level.data(), gain.data(), kFrames);
            for (int c = 0; c < channels; ++c)
                chain[b].amount.apply(in[c].data(), gain.data(), out[c].data(), kFrames);
        }
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    // ns per sample per band per channel is this rate's reciprocal divided by bands * channels.
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["bands"] = bands;
    state.counters["channels"] = channels;
}

void BM_ThetaChain(benchmark::State& state)
{
    runChain(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_ThetaChain)->Args({1, 1})->Args({1, 2})->Args({30, 1})->Args({30, 2});

// The computer alone: its recurrence is one serial dependency chain per sample.
void BM_ThetaCompStep(benchmark::State& state)
{
    zel::CThetaCompChannel comp;
    comp.update(0.04, 0.08, 1000.0, 1.0, static_cast<int32_t>(state.range(0)), 44100.0, true);
    std::vector<double> in(kFrames), out(kFrames);
    for (int i = 0; i < kFrames; ++i)
        in[i] = (i / 64) % 2 ? 0.3 : 0.001;
    for (auto _ : state) {
        comp.process(in.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ThetaCompStep)->Arg(0)->Arg(1)->Arg(2)->Arg(3);


bool hasAvx()
{
    std::uint64_t features = 0;
    zel::cpuGetFeatures(&features);
    return (features & zel::cpuFeatureAvx) != 0 && (features & zel::cpuFeatureAvxOsSaved) != 0;
}

// The lane kernels on `chains` independent chains (a terminal's channels, or more), in ns per
// chain sample: arguments chain count and level (0: the scalar loop, one chain after the
// other; 2: two lanes of SSE2; 4: four lanes of AVX).
void BM_ThetaLanes(benchmark::State& state)
{
    const int chains = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    if (level == 4 && !hasAvx()) {
        state.SkipWithError("no AVX");
        return;
    }
    std::vector<zel::CThetaCompChannel> comp(chains);
    std::vector<std::vector<double>> in(chains, std::vector<double>(kFrames)), out(chains, std::vector<double>(kFrames));
    std::vector<zel::CThetaChainState*> cp;
    std::vector<const double*> ip;
    std::vector<double*> op;
    for (int c = 0; c < chains; ++c) {
        comp[c].update(0.04, 0.08, 1000.0, 1.0, 0, 44100.0, true);
        for (int i = 0; i < kFrames; ++i)
            in[c][i] = ((i + 7 * c) / 64) % 2 ? 0.3 : 0.001;
        cp.push_back(&comp[c]);
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    for (auto _ : state) {
        if (level == 0)
            for (int c = 0; c < chains; ++c)
                comp[c].process(ip[c], op[c], kFrames);
        else if (level == 2)
            zel::thetaChainsProcessSse2(cp.data(), ip.data(), op.data(), chains, kFrames);
        else
            zel::thetaChainsProcessAvx(cp.data(), ip.data(), op.data(), chains, kFrames);
        benchmark::DoNotOptimize(op[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * chains);
}
BENCHMARK(BM_ThetaLanes)->ArgsProduct({{1, 2, 4, 8}, {0, 2, 4}});

} // namespace
