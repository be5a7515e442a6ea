// The shared test harness checks itself: the references agree, the guards notice what they
// are meant to notice, and a replaced processor reaches the queries.

#include <gtest/gtest.h>

#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {
namespace {

TEST(FftHarness, ReferenceFftAgreesWithExactIndexDft) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::int64_t n : {1, 2, 4, 8, 64, 512}) {
        std::vector<CLD> x(static_cast<std::size_t>(n));
        for (auto& v : x) v = CLD(dist(rng), dist(rng));
        for (int sign : {-1, +1}) {
            const std::vector<CLD> a = refDft(x, sign), b = refFft(x, sign);
            LD worst = 0;
            for (std::int64_t k = 0; k < n; ++k) worst = worseError(worst, std::abs(a[k] - b[k]));
            EXPECT_LT(worst, 1e-15L) << n;
        }
    }
    // The DFT of an impulse is flat, of a constant an impulse: exact in long double.
    std::vector<CLD> impulse(16), ones(16, CLD(1, 0));
    impulse[0] = 1;
    for (const CLD& v : refFft(impulse, -1)) EXPECT_EQ(CLD(1, 0), v);
    const std::vector<CLD> k0 = refDft(ones, -1);
    EXPECT_EQ(CLD(16, 0), k0[0]);
}

TEST(FftHarness, RealReferencesInvertEachOther) {
    for (std::int64_t N : {1, 2, 8, 128}) {
        std::vector<double> x(static_cast<std::size_t>(N)), packed(static_cast<std::size_t>(N));
        fillRandom(x.data(), N, 3);
        const std::vector<CLD> X = refRealForward(x.data(), N);
        packed[0] = static_cast<double>(X[0].real());
        if (N > 1) packed[1] = static_cast<double>(X[N / 2].real());
        for (std::int64_t k = 1; k < N / 2; ++k) {
            packed[2 * k] = static_cast<double>(X[k].real());
            packed[2 * k + 1] = static_cast<double>(X[k].imag());
        }
        const std::vector<LD> back = refRealInverse(packed.data(), N);
        for (std::int64_t i = 0; i < N; ++i) EXPECT_NEAR(N * x[i], static_cast<double>(back[i]), 1e-12 * N);
    }
}

// A level whose output holds a NaN fails every bound on its error, wherever the NaN stands
// among the errors and however large the others.
TEST(FftHarness, ErrorMeasuresTakeANaNOutputForTheWorstError) {
    const std::int64_t N = 8;
    const std::vector<CLD> spectrum = refRealForward(std::vector<double>(N, 0.0).data(), N);
    const std::vector<LD> samples(N, 0.0L);
    for (std::int64_t at : {std::int64_t(0), std::int64_t(3), N - 1}) {
        std::vector<double> out(N, 0.0);
        out[at] = std::nan("");
        out[(at + 1) % N] = 1e300;  // a finite error larger than any bound, after or before
        EXPECT_TRUE(std::isnan(samplesError(out.data(), samples, N, 1, 1))) << at;
        EXPECT_TRUE(std::isnan(packedError(out.data(), spectrum, N, 1, 1))) << at;
    }
    EXPECT_EQ(2.0, worseError(worseError(0.0, 2.0), 1.0));
}

TEST(FftHarness, GuardedBufferPlacesDataAndSeesStrayWrites) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
        GuardedBuffer buffer(100, offset);
        EXPECT_EQ(offset, reinterpret_cast<std::uintptr_t>(buffer.bytes()) % 64);
        std::memset(buffer.bytes(), 0, buffer.size());
        EXPECT_TRUE(buffer.intact());
        buffer.bytes()[-1] = 0;
        EXPECT_FALSE(buffer.intact());
    }
    GuardedBuffer tail(64, 0);
    // With the end on a 64-byte boundary the data runs right up to the guard page.
    EXPECT_DEATH(tail.bytes()[64] = 1, "");
    GuardedBuffer gap(60, 0);
    gap.bytes()[60] = 0;
    EXPECT_FALSE(gap.intact());
}

TEST(FftHarness, NanCanariesAreDistinctFromComputedNans) {
    double v[4];
    fillNanCanaries(v, 4);
    EXPECT_EQ(4, countNanCanaries(v, 4));
    v[1] = std::nan("");
    v[2] = -0.0;
    EXPECT_EQ(2, countNanCanaries(v, 4));
}

TEST(FftHarness, FailingAllocationHookRefusesAndCounts) {
    {
        ScopedAllocationHooks hooks(true);
        EXPECT_EQ(nullptr, fftAlignedAlloc(64));
        EXPECT_EQ(1, hooks.allocations());
    }
    std::uint8_t* p = fftAlignedAlloc(64);
    EXPECT_NE(nullptr, p);
    fftAlignedFree(p);
}

TEST(FftHarness, ReplacedProcessorAnswersQueries) {
    FakeCpu cpu("AuthenticAMD", 2);
    {
        ScopedCpu scoped(cpu);
        EXPECT_EQ(&cpu, &CCpuId::host());
        EXPECT_FALSE(cpuIsGenuineIntel());
        EXPECT_GT(cpu.queries, 0);
    }
    EXPECT_NE(&cpu, &CCpuId::host());
    const CpuIdRegs real = CCpuId::host().query(0, 0);
    EXPECT_GE(real.eax, 1u);
}

}  // namespace
}  // namespace zel::fft_test
