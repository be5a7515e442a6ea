#pragma once

// The conformance matrix above the orders of the full reference (18 to 28): every code level the
// host runs, with the same inputs, at a cost that grows with N instead of with a reference
// transform. Each level transforms, per order, one dense input (forward out of place, inverse in
// place) and one sparse input (forward in place, inverse out of place). Checked where it is cheap:
// - the dense spectrum: bins 0, N/2 and two others against direct long-double sums (computed once
//   for all levels), its energy against the input's (Parseval), and two pseudo-random weighted
//   sums of all N values, which every level must give to within rounding: one wrong value
//   anywhere in the spectrum moves them by far more than rounding can;
// - the dense round trip, every sample;
// - the sparse spectrum: a few hundred bins against the direct sum over its nonzero samples, and
//   its round trip, every sample with the zeros;
// - levels that promise the same bits give the same bits (a hash of the spectrum and of the
//   inverse); the second of such a pair leaves out the sparse input, whose path the first ran.
// The scaling flag turns with the order, so every level runs each flag at several depths. The
// host's own level is entered through the public functions, so the dispatch runs every order too.
// Holds two arrays of N doubles besides a level's set-up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"
#include "tests/dsp/fft/FftConformance.h"

namespace zel::fft_test {

// Levels 2 and 3 also build the same tables from order 22 to 27 (above 27 level 2 splits its
// inner level differently).
inline bool largeLevelsShareBits(std::int32_t a, std::int32_t b, std::int32_t order) {
    if (std::min(a, b) == 2 && std::max(a, b) == 3 && order >= 22 && order <= 27) return true;
    return levelsShareBits(a, b, order);
}

// A fast generator for inputs of a billion samples: xorshift64*, uniform in [-1, 1).
class LargeInputRng {
public:
    explicit LargeInputRng(std::uint64_t seed) : mState(seed * 0x9e3779b97f4a7c15ull + 1) {}
    std::uint64_t next() {
        mState ^= mState >> 12;
        mState ^= mState << 25;
        mState ^= mState >> 27;
        return mState * 0x2545f4914f6cdd1dull;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }

    // Moves on by count values without making them. A step is linear in the state's bits, so
    // count steps are a power of its 64 x 64 bit matrix (a matrix held as its columns).
    void skip(std::uint64_t count) {
        std::uint64_t power[64], result[64];
        for (int j = 0; j < 64; ++j) {
            power[j] = step(std::uint64_t(1) << j);
            result[j] = std::uint64_t(1) << j;
        }
        for (; count != 0; count >>= 1) {
            if (count & 1) compose(power, result);
            compose(power, power);
        }
        mState = apply(result, mState);
    }

private:
    static std::uint64_t step(std::uint64_t s) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s;
    }
    static std::uint64_t apply(const std::uint64_t* m, std::uint64_t v) {
        std::uint64_t out = 0;
        for (int j = 0; j < 64; ++j)
            if ((v >> j) & 1) out ^= m[j];
        return out;
    }
    // target = m times target.
    static void compose(const std::uint64_t* m, std::uint64_t* target) {
        std::uint64_t out[64];
        for (int j = 0; j < 64; ++j) out[j] = apply(m, target[j]);
        std::memcpy(target, out, sizeof out);
    }

    std::uint64_t mState;
};

// The sequence of the seed's generator, made in four stretches side by side: each value waits
// for the one before it in its stretch only.
inline void fillLargeInput(double* p, std::int64_t n, std::uint64_t seed) {
    const std::int64_t quarter = n / 4;
    LargeInputRng rng[4] = {LargeInputRng(seed), LargeInputRng(seed), LargeInputRng(seed), LargeInputRng(seed)};
    for (int r = 1; r < 4; ++r) rng[r].skip(static_cast<std::uint64_t>(r * quarter));
    double* q[4] = {p, p + quarter, p + 2 * quarter, p + 3 * quarter};
    for (std::int64_t i = 0; i < quarter; ++i) {
        q[0][i] = rng[0].uniform();
        q[1][i] = rng[1].uniform();
        q[2][i] = rng[2].uniform();
        q[3][i] = rng[3].uniform();
    }
    for (std::int64_t i = 4 * quarter; i < n; ++i) p[i] = rng[3].uniform();
}

// The largest magnitude of n values, in four interleaved runs (the largest of all the same).
inline double largestMagnitude(const double* p, std::int64_t n) {
    double worst[4] = {0, 0, 0, 0};
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int r = 0; r < 4; ++r) worst[r] = worseError(worst[r], std::fabs(p[i + r]));
    for (; i < n; ++i) worst[0] = worseError(worst[0], std::fabs(p[i]));
    return worseError(worseError(worst[0], worst[1]), worseError(worst[2], worst[3]));
}

// A hash of the values' bits, taken a value at a time inside the loops that read them anyway:
// a sweep of N values from memory costs more than the hash itself.
inline constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;
inline std::uint64_t hashStep(std::uint64_t h, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (h ^ bits) * 0x100000001b3ull;
}

struct LargeSpectrumSums {
    LD energy = 0;            // sum of |X_k|^2 over all N bins
    LD weighted[2] = {0, 0};  // sums of the N packed values, each times a fixed pseudo-random weight
    std::uint64_t hash = kHashStart;  // of the N packed values' bits
};

// Blocks of 1024 values are summed in double, the blocks in long double: the sums' own rounding
// stays far below what the levels' rounding may differ by.
inline LargeSpectrumSums largeSpectrumSums(const double* X, std::int64_t N) {
    LargeSpectrumSums s;
    LargeInputRng rng(12345);
    for (std::int64_t start = 0; start < N; start += 1024) {
        const std::int64_t end = std::min<std::int64_t>(N, start + 1024);
        double e = 0, w0 = 0, w1 = 0;
        for (std::int64_t i = start; i < end; ++i) {
            const std::uint64_t bits = rng.next();
            s.hash = hashStep(s.hash, X[i]);
            e += X[i] * X[i];
            w0 += static_cast<double>(static_cast<std::int32_t>(bits)) * X[i];
            w1 += static_cast<double>(static_cast<std::int32_t>(bits >> 32)) * X[i];
        }
        s.energy += 2 * static_cast<LD>(e);
        s.weighted[0] += static_cast<LD>(w0) * 0x1p-31L;
        s.weighted[1] += static_cast<LD>(w1) * 0x1p-31L;
    }
    // Elements 0 and 1 are the real bins 0 and N/2, which have no mirror.
    s.energy -= static_cast<LD>(X[0]) * X[0] + static_cast<LD>(X[1]) * X[1];
    return s;
}

// One level's set-up in plain heap memory (a guard page per buffer would cost gigabytes of
// address space here), built through the level's own entries or the public ones.
class LargeLevelSpec {
public:
    LargeLevelSpec(const FftLevel& level, std::int32_t order, std::int32_t flag) {
        std::int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        EXPECT_EQ(fftStsOk, level.getSize(order, flag, 0, &specBytes, &initBytes, &workBytes));
        mSpecMem.reset(new std::uint8_t[static_cast<std::size_t>(specBytes)]);
        mWorkMem.reset(new std::uint8_t[static_cast<std::size_t>(workBytes) + 1]);
        std::unique_ptr<std::uint8_t[]> initMem(new std::uint8_t[static_cast<std::size_t>(initBytes) + 1]);
        EXPECT_EQ(fftStsOk, level.init(&mSpec, order, flag, 0, mSpecMem.get(), initMem.get()));
    }
    const FftSpec* spec() const { return mSpec; }
    std::uint8_t* work() const { return mWorkMem.get(); }

private:
    std::unique_ptr<std::uint8_t[]> mSpecMem, mWorkMem;
    FftSpec* mSpec = nullptr;
};

// The entries of a level; the host's own level through the public functions.
inline FftLevel largeOrderEntries(std::int32_t level) {
    if (level != fftCodeLevel.load()) return fftLevel(level);
    return {level, &fftGetSize, &fftInit, &fftForward, &fftInverse, &fftMulPacked, &fftAddProduct};
}

// A sparse input: amplitudes at distinct positions, in increasing position.
struct SparseInput {
    std::vector<std::pair<std::int64_t, double>> points;
    LD norm = 0;
};

inline SparseInput makeSparseInput(std::int64_t N, std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    SparseInput s;
    // Both ends and the middle, where a permutation's edge cases sit, then random positions.
    std::vector<std::int64_t> at = {0, N - 1, N / 2, N / 2 + 1};
    while (static_cast<int>(at.size()) < count) at.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(N)));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (std::int64_t n : at) {
        const double a = dist(rng);
        s.points.push_back({n, a});
        s.norm += static_cast<LD>(a) * a;
    }
    s.norm = std::sqrt(s.norm);
    return s;
}

// Unscaled bin k of the sparse input: a direct sum over its nonzero samples.
inline CLD sparseBin(const SparseInput& s, std::int64_t N, std::int64_t k) {
    CLD sum = 0;
    for (const auto& [n, a] : s.points) sum += static_cast<LD>(a) * unitRoot((n % N) * (k % N) % N, N, -1);
    return sum;
}

inline void checkConformanceLarge(std::int32_t order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const std::int64_t N = std::int64_t(1) << order;
    const std::int32_t flag = kConformanceFlags[order % 4];
    LD fwd, inv;
    flagFactors(flag, order, &fwd, &inv);
    const LD gain = static_cast<LD>(N) * fwd * inv;
    const double tol = accuracyTolerance(order);
    const bool misaligned = order % 2 == 1;
    const std::uint64_t seed = 4400 + static_cast<std::uint64_t>(order);

    Doubles a(N, misaligned), b(N, misaligned);
    fillLargeInput(a.data(), N, seed);
    // Reference bins of the dense input, shared by the levels; its norm (as norm2 sums it) in
    // the same sweep.
    std::mt19937_64 rng(static_cast<std::uint64_t>(order));
    const std::int64_t bins[] = {1, static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(N / 2 - 1)) + 1};
    std::vector<std::pair<std::int64_t, CLD>> refBins;
    LD sum = 0, alternating = 0, squares = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        squares += static_cast<LD>(a[i]) * a[i];
        sum += a[i];
        alternating += (i & 1) ? -static_cast<LD>(a[i]) : static_cast<LD>(a[i]);
    }
    const LD xnorm = std::sqrt(squares);
    refBins.push_back({0, sum});
    refBins.push_back({N / 2, alternating});
    for (std::int64_t k : bins) refBins.push_back({k, refForwardBin(a.data(), N, k)});
    const SparseInput sparse = makeSparseInput(N, seed + 1, 32);
    std::vector<std::int64_t> sparseBins = {0, 1, N / 2 - 1, N / 2};
    for (int i = 0; i < 256; ++i) sparseBins.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(N / 2 + 1)));

    struct Run {
        std::int32_t level;
        LargeSpectrumSums sums;
        std::uint64_t inverseHash;
    };
    std::vector<Run> runs;
    bool inputInA = true;
    for (std::int32_t level : conformanceLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const FftLevel L = largeOrderEntries(level);
        const LargeLevelSpec spec(L, order, flag);
        ASSERT_NE(nullptr, spec.spec());
        if (!inputInA) fillLargeInput(a.data(), N, seed);
        inputInA = true;

        // The dense input: forward out of place, inverse in place.
        ASSERT_EQ(fftStsOk, L.forward(a.data(), b.data(), spec.spec(), spec.work()));
        for (const auto& [k, ref] : refBins) {
            const LD err = std::abs(packedBin(b.data(), N, k) - fwd * ref);
            EXPECT_LE(static_cast<double>(err / (fwd * xnorm)), tol) << "bin " << k;
        }
        Run run{level, largeSpectrumSums(b.data(), N), kHashStart};
        const LD energy = fwd * fwd * static_cast<LD>(N) * xnorm * xnorm;
        EXPECT_LE(static_cast<double>(std::fabs(run.sums.energy - energy) / energy), 2 * tol) << "Parseval";
        ASSERT_EQ(fftStsOk, L.inverse(b.data(), b.data(), spec.spec(), spec.work()));
        const double g = static_cast<double>(gain);
        double worst = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            worst = worseError(worst, std::fabs(b[i] - g * a[i]));
            run.inverseHash = hashStep(run.inverseHash, b[i]);
        }
        EXPECT_LE(worst / static_cast<double>(gain * xnorm), 2 * tol) << "dense round trip";

        bool sharesBits = false;
        for (const Run& other : runs) {
            // Every level's spectrum gives the first level's weighted sums to within rounding.
            const LD bound = 8 * std::sqrt(static_cast<LD>(N)) * tol * fwd * xnorm;
            for (int w = 0; w < 2; ++w)
                EXPECT_LE(std::fabs(run.sums.weighted[w] - other.sums.weighted[w]), bound)
                    << "weighted sum " << w << " against level " << other.level;
            if (!largeLevelsShareBits(level, other.level, order)) continue;
            EXPECT_EQ(other.sums.hash, run.sums.hash) << "forward bits of level " << other.level;
            EXPECT_EQ(other.inverseHash, run.inverseHash) << "inverse bits of level " << other.level;
            sharesBits = true;
        }
        runs.push_back(run);
        if (sharesBits) continue;

        // The sparse input: forward in place, inverse out of place (into a, which the next level
        // fills again).
        std::fill(b.data(), b.data() + N, 0.0);
        for (const auto& [n, value] : sparse.points) b[n] = value;
        ASSERT_EQ(fftStsOk, L.forward(b.data(), b.data(), spec.spec(), spec.work()));
        LD worstBin = 0;
        for (std::int64_t k : sparseBins)
            worstBin = worseError<LD>(worstBin, std::abs(packedBin(b.data(), N, k) - fwd * sparseBin(sparse, N, k)));
        EXPECT_LE(static_cast<double>(worstBin / (fwd * sparse.norm)), tol) << "sparse bins";
        ASSERT_EQ(fftStsOk, L.inverse(b.data(), a.data(), spec.spec(), spec.work()));
        inputInA = false;
        // Every sample: the zeros in one sweep, then the nonzero ones.
        worst = 0;
        for (const auto& [n, value] : sparse.points) {
            worst = worseError(worst, std::fabs(a[n] - g * value));
            a[n] = 0;
        }
        worst = worseError(worst, largestMagnitude(a.data(), N));
        EXPECT_LE(worst / static_cast<double>(gain * sparse.norm), 2 * tol) << "sparse round trip";
    }
}

}  // namespace zel::fft_test
