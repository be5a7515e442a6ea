#pragma once

// Buffers, spec holders and long-double reference transforms for the FFT tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/Fft.h"

namespace zel::fft_test {

using LD = long double;
using CLD = std::complex<LD>;

inline constexpr LD kTwoPi = 6.283185307179586476925286766559005768L;

// The larger of the largest error so far and a new one, a NaN counting as the largest of all and
// staying so: std::max passes a NaN over, and an output of NaNs would pass every bound.
template <typename T>
inline T worseError(T worst, T error) {
    return (error > worst || std::isnan(error)) ? error : worst;
}

// n doubles that end exactly at the end of their allocation, so an overrun is caught by the
// address sanitizer; misaligned places the first element 8 bytes past a 16-byte boundary.
class Doubles {
public:
    Doubles(std::int64_t n, bool misaligned = false) : mCount(n) {
        const std::size_t bytes = static_cast<std::size_t>(n + (misaligned ? 1 : 0)) * sizeof(double);
        void* p = nullptr;
        if (posix_memalign(&p, 64, bytes == 0 ? 64 : bytes) != 0) std::abort();
        mBase = static_cast<double*>(p);
        mData = mBase + (misaligned ? 1 : 0);
    }
    ~Doubles() { std::free(mBase); }
    Doubles(const Doubles&) = delete;
    Doubles& operator=(const Doubles&) = delete;

    double* data() const { return mData; }
    double& operator[](std::int64_t i) const { return mData[i]; }
    std::int64_t size() const { return mCount; }

private:
    double* mBase;
    double* mData;
    std::int64_t mCount;
};

// A spec built in a buffer of exactly the reported size, with a work buffer of that size.
class SpecHolder {
public:
    SpecHolder(std::int32_t order, std::int32_t flag, std::int32_t hint = 1) {
        EXPECT_EQ(fftStsOk, fftGetSize(order, flag, hint, &mSpecBytes, &mInitBytes, &mWorkBytes));
        mSpecBuf.reset(new std::uint8_t[static_cast<std::size_t>(mSpecBytes)]);
        std::unique_ptr<std::uint8_t[]> init;
        if (mInitBytes > 0) init.reset(new std::uint8_t[static_cast<std::size_t>(mInitBytes)]);
        if (mWorkBytes > 0) mWork.reset(new std::uint8_t[static_cast<std::size_t>(mWorkBytes)]);
        EXPECT_EQ(fftStsOk, fftInit(&mSpec, order, flag, hint, mSpecBuf.get(), init.get()));
    }

    const FftSpec* spec() const { return mSpec; }
    std::uint8_t* work() const { return mWork.get(); }
    const std::uint8_t* specBuffer() const { return mSpecBuf.get(); }
    std::int32_t specBytes() const { return mSpecBytes; }

private:
    std::int32_t mSpecBytes = 0, mInitBytes = 0, mWorkBytes = 0;
    std::unique_ptr<std::uint8_t[]> mSpecBuf, mWork;
    FftSpec* mSpec = nullptr;
};

inline void fillRandom(double* p, std::int64_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::int64_t i = 0; i < n; ++i) p[i] = dist(rng);
}

// e^(sign 2 pi i j / N) for an exact index j reduced modulo N.
inline CLD unitRoot(std::int64_t j, std::int64_t N, int sign) {
    j %= N;
    const LD angle = kTwoPi * static_cast<LD>(j) / static_cast<LD>(N);
    return {std::cos(angle), sign * std::sin(angle)};
}

// sum_n v(n) e^(sign 2 pi i n k / N) for n = 0 .. count-1, in long double, O(count): the factor
// of n = 256 a + b is the product of two exactly reduced roots.
template <class Value>
CLD rootSum(std::int64_t count, std::int64_t k, std::int64_t N, int sign, Value v) {
    CLD inner[256];
    for (std::int64_t b = 0; b < 256; ++b) inner[b] = unitRoot((b * k) % N, N, sign);
    CLD sum = 0;
    for (std::int64_t a = 0; a * 256 < count; ++a) {
        const CLD outer = unitRoot(((a * 256) % N) * (k % N) % N, N, sign);
        CLD part = 0;
        const std::int64_t end = std::min<std::int64_t>(256, count - a * 256);
        if constexpr (std::is_same_v<decltype(v(0)), LD>) {
            // A real value times a root as two real products: the complex product with a zero
            // imaginary part gives the same sums, at half the long-double work and without the
            // complex product's checks for infinities.
            LD re = 0, im = 0;
            for (std::int64_t b = 0; b < end; ++b) {
                const LD x = v(a * 256 + b);
                re += x * inner[b].real();
                im += x * inner[b].imag();
            }
            part = CLD(re, im);
        } else {
            for (std::int64_t b = 0; b < end; ++b) part += v(a * 256 + b) * inner[b];
        }
        sum += outer * part;
    }
    return sum;
}

// Unscaled forward bin X_k of N real samples.
inline CLD refForwardBin(const double* x, std::int64_t N, std::int64_t k) {
    return rootSum(N, k, N, -1, [x](std::int64_t n) { return static_cast<LD>(x[n]); });
}

// Bin k (0 .. N/2) of a packed spectrum.
inline CLD packedBin(const double* X, std::int64_t N, std::int64_t k) {
    if (N == 1) return X[0];
    if (k == 0) return X[0];
    if (2 * k == N) return X[1];
    return {X[2 * k], X[2 * k + 1]};
}

// Unscaled inverse sample x_n of a packed spectrum, summing all N bins by symmetry.
inline LD refInverseSample(const double* X, std::int64_t N, std::int64_t n) {
    if (N == 1) return X[0];
    LD sum = static_cast<LD>(X[0]) + ((n & 1) ? -1.0L : 1.0L) * static_cast<LD>(X[1]);
    if (N == 2) return sum;
    // Bins 1 .. N/2 - 1, each with its mirror: 2 Re(X_k e^(2 pi i n k / N)).
    const CLD s = rootSum(N / 2 - 1, n, N, +1, [X](std::int64_t j) {
        return CLD(X[2 * (j + 1)], X[2 * (j + 1) + 1]);
    });
    return sum + 2 * (s * unitRoot(n, N, +1)).real();
}

// Euclidean norm of the real samples; the typical size of a bin of random input.
inline LD norm2(const double* x, std::int64_t n) {
    LD s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<LD>(x[i]) * x[i];
    return std::sqrt(s);
}

// Root of the energy of all N bins of a packed spectrum; the typical size of an inverse sample.
inline LD packedNorm(const double* X, std::int64_t N) {
    if (N == 1) return std::fabs(static_cast<LD>(X[0]));
    LD s = static_cast<LD>(X[0]) * X[0] + static_cast<LD>(X[1]) * X[1];
    for (std::int64_t i = 2; i < N; ++i) s += 2 * static_cast<LD>(X[i]) * X[i];
    return std::sqrt(s);
}

// Forward and inverse factors of a scaling flag.
inline void flagFactors(std::int32_t flag, std::int32_t order, LD* forward, LD* inverse) {
    const LD N = std::ldexp(1.0L, order);
    *forward = *inverse = 1;
    if (flag == fftScaleForward) *forward = 1 / N;
    if (flag == fftScaleInverse) *inverse = 1 / N;
    if (flag == fftScaleSqrt) *forward = *inverse = 1 / std::sqrt(N);
}

// Tolerance on errors measured relative to the norms above.
inline double accuracyTolerance(std::int32_t order) { return 2e-16 * (order + 2); }

// Every scaling flag of the interface.
inline constexpr std::int32_t kFlags[] = {fftScaleNone, fftScaleForward, fftScaleInverse, fftScaleSqrt};

// Test names of the tests run once per code level.
inline std::string levelName(const ::testing::TestParamInfo<std::int32_t>& info) {
    return "Level" + std::to_string(info.param);
}

}  // namespace zel::fft_test
