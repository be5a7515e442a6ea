// Element-wise vector kernels: ns per sample over 64 and 1024 frames for a few kernels of
// each shape (one input, in place, two and four inputs, the comparison and clamping forms).

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/kernels/CDCDAWInvocation.h"
#include "dsp/kernels/DCDAWVectorKernels.h"

namespace {

using CKernel = std::int32_t (*)(zel::CDCDAWInvocation*) noexcept;

// One body serves every registration below: the kernel comes in as a function pointer and each Arg
// becomes the frame count.
void benchKernel(benchmark::State& state, CKernel kernel)
{
    const auto frames = std::int32_t(state.range(0));
    // The fixed seed gives every kernel the same data at a given length, so runs can be compared.
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(0.1, 2.0);
    std::vector<double> buffers[5];
    for (auto& b : buffers) {
        b.resize(std::size_t(frames));
        for (double& v : b)
            v = uniform(generator);
    }
    // The buffers are filled once, before timing, so a kernel that works in place meets its own
    // previous output on the next iteration.
    zel::CDCDAWInvocation inv{};
    inv.count = frames;
    inv.scalar = 0.999;
    // All five slots get a separate buffer, whichever of them a kernel uses.
    for (int slot = 0; slot < 5; ++slot)
        inv.data[slot] = buffers[slot].data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel(&inv));
        benchmark::ClobberMemory();
    }
    // An inverted rate is elapsed time divided by samples: 1000 iterations of 64 frames in 64
    // microseconds give 1e-9 seconds per sample.
    state.counters["ns/sample"] = benchmark::Counter(double(state.iterations()) * frames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(benchKernel, copy, zel::vecCopy)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, scaleInPlace, zel::vecScaleInPlace)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, multiplyAccumulate, zel::vecMultiplyAccumulate)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, add4, zel::vecAdd4)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, interpolateScale, zel::vecInterpolateScale)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, max4, zel::vecMax4)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, clamp, zel::vecClamp)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(benchKernel, squareRoot, zel::vecSqrt)->Arg(64)->Arg(1024);
