// Transforms of orders 0..20 against long-double references: every bin up to order 12, a
// spot set of bins above; forward and inverse, every scaling flag, in place and out of place,
// aligned and misaligned.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "dsp/fft/FftAlloc.h"
#include "tests/dsp/fft/FftTestUtil.h"

namespace zel::fft_test {
namespace {

// Up to 4096 samples. A reference bin is a direct sum over the whole input, so checking every bin
// costs about N squared: at order 12, 2049 bins of 4096 terms each.
constexpr std::int32_t kFullCheckMaxOrder = 12;

// Indices 0 .. limit-1 to check: all of them for small orders, else the edges, the middle of
// the split and a few random ones.
std::vector<std::int64_t> checkedIndices(std::int32_t order, std::int64_t limit) {
    std::vector<std::int64_t> all;
    if (order <= kFullCheckMaxOrder) {
        for (std::int64_t i = 0; i < limit; ++i) all.push_back(i);
        return all;
    }
    const std::int64_t N = std::int64_t(1) << order;
    // The set merges picks that coincide. At order 13 with limit 4097, limit - 1 and N / 2 are
    // both 4096, so nine distinct picks remain and the loop below draws nine more.
    std::set<std::int64_t> picks = {0, 1, 2, 3, N / 4 - 1, N / 4, N / 4 + 1, N / 2 - 1, N / 2,
                                    limit - 1};
    // The seed depends on the order alone, so a failure repeats with the same indices. Only orders
    // of 13 and up get here, so limit exceeds 18 and the loop can find enough distinct values.
    std::mt19937_64 rng(1234 + order);
    while (picks.size() < 18) picks.insert(static_cast<std::int64_t>(rng() % limit));
    for (auto i : picks)
        if (i < limit) all.push_back(i);
    return all;
}

class FftAccuracy : public ::testing::TestWithParam<std::int32_t> {
protected:
    std::int32_t order() const { return GetParam(); }
    std::int64_t N() const { return std::int64_t(1) << order(); }
};

// The unscaled reference is computed once; each flag, placement and alignment is then held to it
// times the flag's forward factor.
TEST_P(FftAccuracy, ForwardMatchesReference) {
    const std::int64_t n = N();
    std::vector<double> x(static_cast<std::size_t>(n));
    fillRandom(x.data(), n, 100 + order());
    // The input is real, so bins above n/2 mirror those below and 0 .. n/2 covers the spectrum. At
    // order 0 this leaves bin 0 alone.
    const auto bins = checkedIndices(order(), n / 2 + 1);
    std::vector<CLD> ref;
    for (auto k : bins) ref.push_back(refForwardBin(x.data(), n, k));
    const LD norm = norm2(x.data(), n);

    for (std::int32_t flag : kFlags) {
        SpecHolder holder(order(), flag);
        LD fwd, inv;
        flagFactors(flag, order(), &fwd, &inv);
        for (bool inPlace : {false, true}) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message() << "flag " << flag << " inPlace " << inPlace
                                                << " misaligned " << misaligned);
                // Fresh buffers for each pass, because an in-place run overwrites src.
                Doubles src(n, misaligned), dst(n, misaligned);
                std::copy(x.begin(), x.end(), src.data());
                double* out = inPlace ? src.data() : dst.data();
                // Eight bytes move the buffer by one double, off any wider alignment. A null work
                // pointer has to stay null: adding the offset would pass a bogus non-null address.
                std::uint8_t* work = holder.work() ? holder.work() + (misaligned ? 8 : 0) : nullptr;
                ASSERT_EQ(fftStsOk, fftForward(src.data(), out, holder.spec(), work));
                LD worst = 0;
                for (std::size_t i = 0; i < bins.size(); ++i)
                    worst = worseError(worst, std::abs(CLD(packedBin(out, n, bins[i])) - ref[i] * fwd));
                // Error and norm both carry fwd, so the flag's scaling cancels and one tolerance
                // serves every flag.
                EXPECT_LE(static_cast<double>(worst / (norm * fwd)), accuracyTolerance(order()));
                if (!inPlace) {
                    EXPECT_TRUE(std::equal(x.begin(), x.end(), src.data()));
                }
            }
        }
    }
}

// Random doubles serve directly as a packed spectrum: the real bins 0 and n/2 share the first two
// elements, so no element is forced to zero.
TEST_P(FftAccuracy, InverseMatchesReference) {
    const std::int64_t n = N();
    std::vector<double> X(static_cast<std::size_t>(n));
    fillRandom(X.data(), n, 200 + order());
    // The output is n independent time samples, so the limit is n here, not n/2 + 1.
    const auto samples = checkedIndices(order(), n);
    std::vector<LD> ref;
    for (auto i : samples) ref.push_back(refInverseSample(X.data(), n, i));
    const LD norm = packedNorm(X.data(), n);

    for (std::int32_t flag : kFlags) {
        SpecHolder holder(order(), flag);
        LD fwd, inv;
        flagFactors(flag, order(), &fwd, &inv);
        for (bool inPlace : {false, true}) {
            for (bool misaligned : {false, true}) {
                SCOPED_TRACE(testing::Message() << "flag " << flag << " inPlace " << inPlace
                                                << " misaligned " << misaligned);
                Doubles src(n, misaligned), dst(n, misaligned);
                std::copy(X.begin(), X.end(), src.data());
                double* out = inPlace ? src.data() : dst.data();
                ASSERT_EQ(fftStsOk, fftInverse(src.data(), out, holder.spec(), holder.work()));
                LD worst = 0;
                for (std::size_t i = 0; i < samples.size(); ++i)
                    worst = worseError(worst, std::fabs(out[samples[i]] - ref[i] * inv));
                EXPECT_LE(static_cast<double>(worst / (norm * inv)), accuracyTolerance(order()));
                if (!inPlace) {
                    EXPECT_TRUE(std::equal(X.begin(), X.end(), src.data()));
                }
            }
        }
    }
}

// The forward runs out of place to keep x for the comparison; the inverse then overwrites y.
TEST_P(FftAccuracy, RoundTripRestoresInputTimesFlagFactors) {
    const std::int64_t n = N();
    Doubles x(n), y(n);
    fillRandom(x.data(), n, 300 + order());
    for (std::int32_t flag : kFlags) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        SpecHolder holder(order(), flag);
        LD fwd, inv;
        flagFactors(flag, order(), &fwd, &inv);
        // At order 3 without scaling this is 1 * 1 * 8 = 8; with a forward factor of 1/8 it is 1.
        const LD gain = fwd * inv * static_cast<LD>(n);  // N for fftScaleNone, else 1
        ASSERT_EQ(fftStsOk, fftForward(x.data(), y.data(), holder.spec(), holder.work()));
        ASSERT_EQ(fftStsOk, fftInverse(y.data(), y.data(), holder.spec(), holder.work()));
        LD worst = 0;
        for (std::int64_t i = 0; i < n; ++i) worst = worseError(worst, std::fabs(y[i] - gain * x[i]));
        // Two transforms add their errors, hence twice the tolerance. The error is per sample and
        // is not divided by the input's norm, unlike in the tests above.
        EXPECT_LE(static_cast<double>(worst / gain), 2 * accuracyTolerance(order()));
    }
}

// An impulse at 0 transforms to X_k = 1 and a constant to X_0 = N with no rounding at all,
// and the inverses give back N times the impulse and the constant.
TEST_P(FftAccuracy, ImpulseAndConstantAreExact) {
    const std::int64_t n = N();
    Doubles in(n), out(n);
    for (std::int32_t flag : kFlags) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        SpecHolder holder(order(), flag);
        const FftSpec* spec = holder.spec();
        // The factors come from the spec as doubles, since exact comparison needs the very value
        // the transform multiplies by, not a long-double one that may round differently.
        const double fwd = spec->scaleForward ? spec->scale : 1.0;
        const double inv = spec->scaleInverse ? spec->scale : 1.0;

        std::fill(in.data(), in.data() + n, 0.0);
        in[0] = 1.0;
        ASSERT_EQ(fftStsOk, fftForward(in.data(), out.data(), spec, holder.work()));
        for (std::int64_t i = 0; i < n; ++i) {
            // The packed form holds bins 0 and n/2 first, then real and imaginary pairs. For n = 8
            // an all-ones spectrum is 1, 1, 1, 0, 1, 0, 1, 0.
            const double expected = (i < 2 || i % 2 == 0) ? fwd : 0.0;
            // Equality accepts -0.0 for 0.0, so the sign of a zero is left open.
            ASSERT_EQ(expected, out[i]) << "forward impulse, element " << i;
        }
        // All-ones spectrum (the packed form of the impulse's transform) back to N delta.
        for (std::int64_t i = 0; i < n; ++i) in[i] = (i < 2 || i % 2 == 0) ? 1.0 : 0.0;
        ASSERT_EQ(fftStsOk, fftInverse(in.data(), out.data(), spec, holder.work()));
        for (std::int64_t i = 0; i < n; ++i)
            ASSERT_EQ(i == 0 ? static_cast<double>(n) * inv : 0.0, out[i]) << "inverse impulse " << i;

        std::fill(in.data(), in.data() + n, 1.0);
        ASSERT_EQ(fftStsOk, fftForward(in.data(), out.data(), spec, holder.work()));
        for (std::int64_t i = 0; i < n; ++i)
            ASSERT_EQ(i == 0 ? static_cast<double>(n) * fwd : 0.0, out[i]) << "forward constant " << i;
        std::fill(in.data(), in.data() + n, 0.0);
        // As a packed spectrum this is bin 0 alone, so every output sample equals the inverse
        // factor.
        in[0] = 1.0;
        ASSERT_EQ(fftStsOk, fftInverse(in.data(), out.data(), spec, holder.work()));
        for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(inv, out[i]) << "inverse constant " << i;
    }
}

// The hooks are plain function pointers without a context argument, so the counts have to live
// outside the test.
std::int64_t gAllocations = 0, gFrees = 0;
void* countingAlloc(std::size_t bytes) {
    ++gAllocations;
    return std::malloc(bytes);
}
void countingFree(void* p) {
    ++gFrees;
    std::free(p);
}
void* failingAlloc(std::size_t) { return nullptr; }

// Without a caller work buffer the transforms allocate one through the hooks, free it again
// and compute the same bits; when the allocation fails they report it and write nothing.
TEST_P(FftAccuracy, MissingWorkBufferIsAllocatedAndReleased) {
    const std::int64_t n = N();
    SpecHolder holder(order(), fftScaleNone);
    Doubles x(n), withWork(n), without(n);
    fillRandom(x.data(), n, 400 + order());
    const bool needsWork = holder.spec()->workBytes > 0;
    // Pins the threshold: order 6 works without a buffer, order 7 is the first to need one.
    EXPECT_EQ(needsWork, order() >= 7);

    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        auto run = inverse ? &fftInverse : &fftForward;
        ASSERT_EQ(fftStsOk, run(x.data(), withWork.data(), holder.spec(), holder.work()));
        gAllocations = gFrees = 0;
        fftSetAllocHooks(&countingAlloc, &countingFree);
        const std::int32_t status = run(x.data(), without.data(), holder.spec(), nullptr);
        // Hooks are cleared before the assertion, which returns from the test on failure and would
        // otherwise leave them set for later tests.
        fftSetAllocHooks(nullptr, nullptr);
        ASSERT_EQ(fftStsOk, status);
        EXPECT_EQ(needsWork ? 1 : 0, gAllocations);
        EXPECT_EQ(gAllocations, gFrees);
        // A byte comparison is stricter than ==: it also tells -0.0 from 0.0.
        EXPECT_EQ(0, std::memcmp(withWork.data(), without.data(), sizeof(double) * n));

        // The fill value marks the output, so any element written before the failure is reported
        // shows up.
        std::fill(without.data(), without.data() + n, 7.0);
        fftSetAllocHooks(&failingAlloc, &countingFree);
        const std::int32_t failed = run(x.data(), without.data(), holder.spec(), nullptr);
        fftSetAllocHooks(nullptr, nullptr);
        if (needsWork) {
            EXPECT_EQ(fftStsNoMemory, failed);
            EXPECT_TRUE(std::all_of(without.data(), without.data() + n, [](double v) { return v == 7.0; }));
        } else {
            // Small orders ask for no memory, so the failing allocator makes no difference to
            // them.
            EXPECT_EQ(fftStsOk, failed);
        }
    }
}

// The range excludes its end, so the last order is 20, with 1048576 samples.
INSTANTIATE_TEST_SUITE_P(Orders, FftAccuracy, ::testing::Range(0, 21),
                         [](const auto& info) { return "order" + std::to_string(info.param); });

}  // namespace
}  // namespace zel::fft_test
