// Half-size complex transform (decimation in time, radix 8 and 4) and the block kernel of the
// blocked transform. Between stages the data is kept in the pair-split arrangement so that
// the butterflies of two neighbouring positions k, k+1 run in the two lanes without shuffles;
// only the first stage (reading interleaved input) and the final output convert.

#include <cassert>
#include <cstdint>

#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// The radix-8 butterflies use one unit in the last place below the double nearest sqrt(1/2).
constexpr double kSqrtHalfRadix8 = 0.7071067811865475;

constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kRev2[4] = {0, 2, 1, 3};

// Radices of the stages of a transform of 2^m points, first stage first.
int stagePlan(int m, int (&radix)[12]) {
    int count = 0;
    int first = (m == 4 || m == 6) ? 4 : 8;
    radix[count++] = first;
    int rem = m - (first == 8 ? 3 : 2);
    while (rem > 0) {
        int r = (rem == 2 || rem == 4) ? 4 : 8;
        radix[count++] = r;
        rem -= (r == 8 ? 3 : 2);
    }
    assert(rem == 0);
    return count;
}

int log2of(std::int64_t n) { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }

// Writes the outputs of two butterflies held in the lanes to 2R consecutive positions at pos
// (first butterfly) and pos + R (second), pair-split.
template <int R>
ZEL_FFT_INLINE void storeTwoGroupsP(double* out, std::int64_t pos, const CV (&a)[R]) {
    #pragma GCC unroll 8
    for (int q = 0; q < R; q += 2) {
        storeP(out, pos + q, {vlo(a[q].re, a[q + 1].re), vlo(a[q].im, a[q + 1].im)});
        storeP(out, pos + R + q, {vhi(a[q].re, a[q + 1].re), vhi(a[q].im, a[q + 1].im)});
    }
}

// First stage reading the input in bit-reversed order through the table.
template <bool Inv>
void firstStageBitrev8(const double* src, double* out, std::int64_t M, const std::uint32_t* br) {
    const std::int64_t q = M / 8;
    const V c = vset1(kSqrtHalfRadix8);
    for (std::int64_t j = 0; j < M / 8; j += 2) {
        const std::int64_t b1 = br[2 * j] / 2, b2 = br[2 * j + 2] / 2;
        CV a[8];
        #pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) a[t] = load2(src, b1 + t * q, b2 + t * q);
        dft8<Inv>(a, c);
        storeTwoGroupsP<8>(out, 8 * j, a);
    }
}

template <bool Inv>
void firstStageBitrev4(const double* src, double* out, std::int64_t M, const std::uint32_t* br) {
    const std::int64_t q = M / 4;
    for (std::int64_t k = 0; k < M / 4; k += 2) {
        const std::int64_t b1 = br[k] / 2, b2 = br[k + 1] / 2;
        CV a[4];
        #pragma GCC unroll 8
        for (int t = 0; t < 4; ++t) a[t] = load2(src, b1 + t * q, b2 + t * q);
        dft4<Inv>(a[0], a[1], a[2], a[3]);
        storeTwoGroupsP<4>(out, 4 * k, a);
    }
}

// First stage on data already in bit-reversed order, interleaved in, pair-split out, in place.
template <bool Inv>
void firstStageContig8(double* d, std::int64_t C) {
    const V c = vset1(kSqrtHalfRadix8);
    for (std::int64_t j = 0; j < C; j += 16) {
        CV a[8];
        #pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) a[t] = load2(d, j + kRev3[t], j + 8 + kRev3[t]);
        dft8<Inv>(a, c);
        storeTwoGroupsP<8>(d, j, a);
    }
}

template <bool Inv>
void firstStageContig4(double* d, std::int64_t C) {
    for (std::int64_t j = 0; j < C; j += 8) {
        CV a[4];
        #pragma GCC unroll 8
        for (int t = 0; t < 4; ++t) a[t] = load2(d, j + kRev2[t], j + 4 + kRev2[t]);
        dft4<Inv>(a[0], a[1], a[2], a[3]);
        storeTwoGroupsP<4>(d, j, a);
    }
}

// One later stage combining R sub-transforms of length L/R into ones of length L, pair-split in
// place; when Final, the results go to out interleaved (out may be d).
template <bool Inv, int R, bool Final>
void laterStage(double* d, double* out, std::int64_t M, std::int64_t L, const double* tw) {
    const std::int64_t s = L / R;
    [[maybe_unused]] const V c = vset1(kSqrtHalfRadix8);
    for (std::int64_t base = 0; base < M; base += L) {
        const double* w = tw;
        for (std::int64_t k = base; k < base + s; k += 2, w += 4 * (R - 1)) {
            CV a[R];
            // Bit reversal leaves the sub-transform of offset p in block rev(p).
            a[0] = loadP(d, k);
            #pragma GCC unroll 8
            for (int p = 1; p < R; ++p) {
                const int block = R == 8 ? kRev3[p] : kRev2[p];
                a[p] = cmulP<Inv>(loadP(d, k + block * s), w + 4 * (p - 1));
            }
            if constexpr (R == 8)
                dft8<Inv>(a, c);
            else
                dft4<Inv>(a[0], a[1], a[2], a[3]);
            #pragma GCC unroll 8
            for (int q = 0; q < R; ++q) {
                if constexpr (Final)
                    storeI(out, k + q * s, a[q]);
                else
                    storeP(d, k + q * s, a[q]);
            }
        }
    }
}

// Runs the stages after the first; the last one writes out interleaved when final is set.
template <bool Inv>
void laterStages(double* d, double* out, std::int64_t M, const int* radix, int count,
                 const double* tw, bool final) {
    std::int64_t L = radix[0];
    for (int i = 1; i < count; ++i) {
        const int R = radix[i];
        L *= R;
        const bool last = final && i == count - 1;
        if (R == 8) {
            if (last)
                laterStage<Inv, 8, true>(d, out, M, L, tw);
            else
                laterStage<Inv, 8, false>(d, d, M, L, tw);
        } else {
            if (last)
                laterStage<Inv, 4, true>(d, out, M, L, tw);
            else
                laterStage<Inv, 4, false>(d, d, M, L, tw);
        }
        tw += 2 * (R - 1) * (L / R);
    }
}

template <bool Inv>
void complexTransformAny(const double* src, double* dst, std::int64_t M, const double* twiddles,
                         const std::uint32_t* bitReverse, double* work) {
    int radix[12];
    const int count = stagePlan(log2of(M), radix);
    // The bit-reversed first stage cannot run in place; dst serves as the intermediate
    // buffer when it is separate and aligned.
    double* buf = (dst != src && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) ? dst : work;
    if (radix[0] == 8)
        firstStageBitrev8<Inv>(src, buf, M, bitReverse);
    else
        firstStageBitrev4<Inv>(src, buf, M, bitReverse);
    laterStages<Inv>(buf, dst, M, radix, count, twiddles, true);
}

// Small sizes with the size known at compile time, so that the stage loops of a transform
// that costs only a few hundred cycles resolve their counts and strides statically.
template <bool Inv, std::int64_t M>
__attribute__((flatten)) void complexTransformFixed(const double* src, double* dst,
                                                    const double* twiddles,
                                                    const std::uint32_t* bitReverse,
                                                    double* work) {
    complexTransformAny<Inv>(src, dst, M, twiddles, bitReverse, work);
}

template <bool Inv>
void complexTransform(const double* src, double* dst, std::int64_t M, const double* twiddles,
                      const std::uint32_t* bitReverse, double* work) {
    switch (M) {
        case 64: return complexTransformFixed<Inv, 64>(src, dst, twiddles, bitReverse, work);
        case 128: return complexTransformFixed<Inv, 128>(src, dst, twiddles, bitReverse, work);
        case 256: return complexTransformFixed<Inv, 256>(src, dst, twiddles, bitReverse, work);
        default: return complexTransformAny<Inv>(src, dst, M, twiddles, bitReverse, work);
    }
}

template <bool Inv>
void blockTransform(double* data, std::int64_t C, const double* twiddles) {
    int radix[12];
    const int count = stagePlan(log2of(C), radix);
    if (radix[0] == 8)
        firstStageContig8<Inv>(data, C);
    else
        firstStageContig4<Inv>(data, C);
    laterStages<Inv>(data, data, C, radix, count, twiddles, false);
}

}  // namespace

void fftComplexForward(const double* src, double* dst, std::int64_t M, const double* twiddles,
                       const std::uint32_t* bitReverse, double* work) {
    complexTransform<false>(src, dst, M, twiddles, bitReverse, work);
}

void fftComplexInverse(const double* src, double* dst, std::int64_t M, const double* twiddles,
                       const std::uint32_t* bitReverse, double* work) {
    complexTransform<true>(src, dst, M, twiddles, bitReverse, work);
}

void fftBlockForward(double* data, std::int64_t C, const double* twiddles, double*, std::int32_t) {
    blockTransform<false>(data, C, twiddles);
}

void fftBlockInverse(double* data, std::int64_t C, const double* twiddles, double*, std::int32_t) {
    blockTransform<true>(data, C, twiddles);
}

std::uint8_t* fftBuildTwiddles(std::int32_t m, const double* sine, std::int32_t T,
                               std::uint8_t* dst) {
    int radix[12];
    const int count = stagePlan(m, radix);
    auto* out = reinterpret_cast<double*>(dst);
    std::int64_t L = radix[0];
    for (int i = 1; i < count; ++i) {
        const int R = radix[i];
        L *= R;
        const std::int64_t s = L / R;
        const std::int64_t unit = (std::int64_t(1) << T) / L;  // table steps per 2 pi / L
        for (std::int64_t k = 0; k < s; k += 2) {
            for (int p = 1; p < R; ++p) {
                double c0, s0, c1, s1;
                fftSineTableCosSin(sine, T, p * k * unit, &c0, &s0);
                fftSineTableCosSin(sine, T, p * (k + 1) * unit, &c1, &s1);
                *out++ = c0;
                *out++ = c1;
                *out++ = -s0;
                *out++ = -s1;
            }
        }
    }
    auto end = (reinterpret_cast<std::uintptr_t>(out) + 63) & ~std::uintptr_t(63);
    return reinterpret_cast<std::uint8_t*>(end);
}

}  // namespace zel::ZEL_FFT_BUILD
