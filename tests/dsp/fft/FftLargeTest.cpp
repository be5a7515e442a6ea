// Orders 21..28 (labelled large): spot bins and samples against long-double references, round
// trips, and bit-exact agreement of in-place and out-of-place runs. Inputs are regenerated
// from their seed instead of kept, so an order needs at most two data buffers (one for
// orders 27 and 28, whose data alone is 1 and 2 GiB).

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {

constexpr std::int32_t kMaxOutOfPlaceOrder = 26;

std::vector<std::int64_t> spotIndices(std::int64_t N, std::int64_t limit, std::uint64_t seed) {
    std::vector<std::int64_t> picks = {0, 1, N / 4, N / 2 - 1, limit - 1};
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 3; ++i) picks.push_back(static_cast<std::int64_t>(rng() % limit));
    return picks;
}

void checkForwardBins(const double* x, const double* X, std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    const LD norm = norm2(x, N);
    for (std::int64_t k : spotIndices(N, N / 2 + 1, order)) {
        const LD err = std::abs(CLD(packedBin(X, N, k)) - refForwardBin(x, N, k));
        EXPECT_LE(static_cast<double>(err / norm), accuracyTolerance(order)) << "bin " << k;
    }
}

// References of inverse samples of the spectrum X, taken before X is overwritten.
std::vector<std::pair<std::int64_t, LD>> inverseReferences(const double* X, std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    std::vector<std::pair<std::int64_t, LD>> refs;
    for (std::int64_t n : spotIndices(N, N, 1000 + order)) refs.push_back({n, refInverseSample(X, N, n)});
    return refs;
}

void checkInverseSamples(const std::vector<std::pair<std::int64_t, LD>>& refs, const double* x,
                         LD norm, std::int32_t order) {
    for (const auto& [n, ref] : refs)
        EXPECT_LE(static_cast<double>(std::fabs(x[n] - ref) / norm), accuracyTolerance(order)) << "sample " << n;
}

// x_n times N, compared with the input regenerated from its seed.
void checkRoundTrip(const double* y, std::int32_t order, std::uint64_t seed) {
    const std::int64_t N = std::int64_t(1) << order;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    LD worst = 0;
    for (std::int64_t i = 0; i < N; ++i) worst = std::max(worst, std::fabs(y[i] - static_cast<LD>(N) * dist(rng)));
    EXPECT_LE(static_cast<double>(worst / N), 2 * accuracyTolerance(order));
}

TEST(FftLargeOrders, MatchReferenceInAndOutOfPlace) {
    for (std::int32_t order = 21; order <= 28; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const std::int64_t N = std::int64_t(1) << order;
        const bool misaligned = order % 2 == 1;
        const std::uint64_t seed = 500 + order;
        SpecHolder holder(order, fftScaleNone);
        ASSERT_NE(nullptr, holder.spec());

        Doubles a(N, misaligned);
        fillRandom(a.data(), N, seed);
        if (order <= kMaxOutOfPlaceOrder) {
            Doubles b(N, misaligned);
            ASSERT_EQ(fftStsOk, fftForward(a.data(), b.data(), holder.spec(), holder.work()));
            checkForwardBins(a.data(), b.data(), order);
            ASSERT_EQ(fftStsOk, fftForward(a.data(), a.data(), holder.spec(), holder.work()));
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(double) * N));

            const auto refs = inverseReferences(a.data(), order);
            const LD norm = packedNorm(a.data(), N);
            ASSERT_EQ(fftStsOk, fftInverse(a.data(), b.data(), holder.spec(), holder.work()));
            checkInverseSamples(refs, b.data(), norm, order);
            checkRoundTrip(b.data(), order, seed);
            ASSERT_EQ(fftStsOk, fftInverse(a.data(), a.data(), holder.spec(), holder.work()));
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(double) * N));
        } else {
            // Bins of the input first, as the transform overwrites it.
            std::vector<std::pair<std::int64_t, CLD>> bins;
            for (std::int64_t k : spotIndices(N, N / 2 + 1, order)) bins.push_back({k, refForwardBin(a.data(), N, k)});
            const LD xnorm = norm2(a.data(), N);
            ASSERT_EQ(fftStsOk, fftForward(a.data(), a.data(), holder.spec(), holder.work()));
            for (const auto& [k, ref] : bins) {
                const LD err = std::abs(CLD(packedBin(a.data(), N, k)) - ref);
                EXPECT_LE(static_cast<double>(err / xnorm), accuracyTolerance(order)) << "bin " << k;
            }
            const auto refs = inverseReferences(a.data(), order);
            const LD norm = packedNorm(a.data(), N);
            ASSERT_EQ(fftStsOk, fftInverse(a.data(), a.data(), holder.spec(), holder.work()));
            checkInverseSamples(refs, a.data(), norm, order);
            checkRoundTrip(a.data(), order, seed);
        }
    }
}

// Scaling by 1/N is applied to each block of the blocked transform; being a power of two it
// must give exactly the unscaled result times 1/N, with two levels of blocking (order 24).
TEST(FftLargeOrders, BlockwiseScalingEqualsWholeScaling) {
    const std::int32_t order = 24;
    const std::int64_t N = std::int64_t(1) << order;
    SpecHolder plain(order, fftScaleNone), scaled(order, fftScaleForward);
    Doubles x(N), y(N), z(N);
    fillRandom(x.data(), N, 77);
    ASSERT_EQ(fftStsOk, fftForward(x.data(), y.data(), plain.spec(), plain.work()));
    ASSERT_EQ(fftStsOk, fftForward(x.data(), z.data(), scaled.spec(), scaled.work()));
    const double s = 1.0 / static_cast<double>(N);
    std::int64_t mismatches = 0;
    for (std::int64_t i = 0; i < N; ++i) mismatches += z[i] != y[i] * s;
    EXPECT_EQ(0, mismatches);
}

}  // namespace
}  // namespace zel::fft_test
