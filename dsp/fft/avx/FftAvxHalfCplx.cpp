// Complex transforms of 1 to 64 points at code level 4, behind real orders 5 to 7, and the
// level's small-routine tables. Each member is unrolled at compile time from one scheme; the
// twiddles are literal constants.

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "dsp/fft/avx/FftAvx.h"
#include "dsp/fft/avx/FftAvxQuad.h"

namespace zel::fft_avx {

namespace {

// sin(2 pi j / 64), j = 0..16, as stored: entries 2 and 3 lie one unit in the last place
// below the nearest doubles, and every member uses them so.
constexpr std::uint64_t kSineBits[17] = {
    0x0000000000000000, 0x3FB917A6BC29B42C, 0x3FC8F8B83C69A60A, 0x3FD294062ED59F05,
    0x3FD87DE2A6AEA963, 0x3FDE2B5D3806F63B, 0x3FE1C73B39AE68C8, 0x3FE44CF325091DD6,
    0x3FE6A09E667F3BCD, 0x3FE8BC806B151741, 0x3FEA9B66290EA1A3, 0x3FEC38B2F180BDB1,
    0x3FED906BCF328D46, 0x3FEE9F4156C62DDA, 0x3FEF6297CFF75CB0, 0x3FEFD88DA3D12526,
    0x3FF0000000000000,
};

constexpr double sineEntry(int j) { return __builtin_bit_cast(double, kSineBits[j]); }

// sin of 2 pi a / 64 for a = 0..63 by quadrant.
constexpr double sin64(int a) {
    if (a <= 16) return sineEntry(a);
    if (a <= 32) return sineEntry(32 - a);
    if (a <= 48) return -sineEntry(a - 32);
    return -sineEntry(64 - a);
}

constexpr double kH = sineEntry(8);

struct Cx {
    double re, im;
};

ZEL_AVX_INLINE Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
ZEL_AVX_INLINE Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }

// d + w v and d - w v, w = -i forward and +i inverse; a product by i is exact.
template <bool Inv>
ZEL_AVX_INLINE Cx addW(Cx d, Cx v) {
    if constexpr (Inv)
        return {d.re - v.im, d.im + v.re};
    else
        return {d.re + v.im, d.im - v.re};
}
template <bool Inv>
ZEL_AVX_INLINE Cx subW(Cx d, Cx v) {
    if constexpr (Inv)
        return {d.re + v.im, d.im - v.re};
    else
        return {d.re - v.im, d.im + v.re};
}

template <bool Inv>
ZEL_AVX_INLINE void radix2(Cx* a) {
    const Cx b0 = add(a[0], a[1]), b1 = sub(a[0], a[1]);
    a[0] = b0;
    a[1] = b1;
}

template <bool Inv>
ZEL_AVX_INLINE void radix4(Cx* a) {
    const Cx s = add(a[0], a[2]), d = sub(a[0], a[2]);
    const Cx u = add(a[1], a[3]), v = sub(a[1], a[3]);
    a[0] = add(s, u);
    a[2] = sub(s, u);
    a[1] = addW<Inv>(d, v);
    a[3] = subW<Inv>(d, v);
}

template <bool Inv>
ZEL_AVX_INLINE void radix8(Cx* a) {
    const Cx s04 = add(a[0], a[4]), d04 = sub(a[0], a[4]);
    const Cx s26 = add(a[2], a[6]), d62 = sub(a[6], a[2]);
    const Cx s15 = add(a[1], a[5]), p = sub(a[1], a[5]);
    const Cx s37 = add(a[3], a[7]), q = sub(a[7], a[3]);
    const Cx P{kH * p.re, kH * p.im}, Q{kH * q.re, kH * q.im};
    const Cx e0 = add(s04, s26), e1 = sub(s04, s26);
    const Cx f0 = add(s37, s15), f1 = sub(s37, s15);
    const Cx g = add(Q, P), t = sub(Q, P);
    const Cx B = add(d04, g), C = add(d62, t), D = sub(d04, g), E = sub(t, d62);
    a[0] = add(e0, f0);
    a[4] = sub(e0, f0);
    a[2] = subW<Inv>(e1, f1);
    a[6] = addW<Inv>(e1, f1);
    a[1] = subW<Inv>(B, C);
    a[7] = addW<Inv>(B, C);
    a[3] = subW<Inv>(D, E);
    a[5] = addW<Inv>(D, E);
}

template <int R, bool Inv>
ZEL_AVX_INLINE void butterfly(Cx* a) {
    if constexpr (R == 2)
        radix2<Inv>(a);
    else if constexpr (R == 4)
        radix4<Inv>(a);
    else
        radix8<Inv>(a);
}

// z times the factor of exponent e on M points: every product rounded on its own.
template <int M, int E, bool Inv>
ZEL_AVX_INLINE Cx twiddle(Cx z) {
    constexpr int a = (64 / M) * E % 64;
    constexpr double s = sin64(a), c = sin64((a + 16) % 64);
    constexpr double n = a == 0 ? 0.0 : -s;
    if constexpr (Inv)
        return {z.re * c - z.im * s, z.im * c - z.re * n};
    else
        return {z.re * c + z.im * s, z.im * c + z.re * n};
}

template <int M, int R1, int R2, bool Inv, int J, int K>
ZEL_AVX_INLINE void twiddleOne(Cx* T) {
    if constexpr (J >= 1 && !(J >= 2 && K == 0)) T[J * R1 + K] = twiddle<M, J * K, Inv>(T[J * R1 + K]);
}

template <int M, int R1, int R2, bool Inv, int... I>
ZEL_AVX_INLINE void twiddleAll(Cx* T, std::integer_sequence<int, I...>) {
    (twiddleOne<M, R1, R2, Inv, I / R1, I % R1>(T), ...);
}

// Two passes of radices R1 then R2 over M = R1 R2 points; src is read whole before dst is
// written, so the call works in place.
template <int R1, int R2, bool Inv, bool Scaled>
ZEL_AVX_INLINE void twoPass(const double* src, double* dst, double factor) {
    constexpr int M = R1 * R2;
    Cx z[M];
#pragma GCC unroll 64
    for (int n = 0; n < M; ++n) {
        z[n] = {src[2 * n], src[2 * n + 1]};
        if constexpr (Scaled) z[n] = {z[n].re * factor, z[n].im * factor};
    }
    Cx T[M];  // T[j R1 + k]
#pragma GCC unroll 8
    for (int j = 0; j < R2; ++j) {
        Cx a[R1];
#pragma GCC unroll 8
        for (int r = 0; r < R1; ++r) a[r] = z[j + R2 * r];
        butterfly<R1, Inv>(a);
#pragma GCC unroll 8
        for (int k = 0; k < R1; ++k) T[j * R1 + k] = a[k];
    }
    twiddleAll<M, R1, R2, Inv>(T, std::make_integer_sequence<int, M>{});
#pragma GCC unroll 8
    for (int k = 0; k < R1; ++k) {
        Cx a[R2];
#pragma GCC unroll 8
        for (int j = 0; j < R2; ++j) a[j] = T[j * R1 + k];
        butterfly<R2, Inv>(a);
#pragma GCC unroll 8
        for (int r = 0; r < R2; ++r) {
            dst[2 * (k + R1 * r)] = a[r].re;
            dst[2 * (k + R1 * r) + 1] = a[r].im;
        }
    }
}

// The members of 16 to 64 points in four lanes. Four rows of the first pass share one
// vector (lane = row j); after the twiddles a 4 x 4 transpose turns the lanes into columns
// for the second pass (lane = column k). Every lane computes exactly the scalar formulas.
ZEL_AVX_INLINE Q4 addQ(Q4 a, Q4 b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
ZEL_AVX_INLINE Q4 subQ(Q4 a, Q4 b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }

template <bool Inv>
ZEL_AVX_INLINE Q4 addWQ(Q4 d, Q4 v) {
    if constexpr (Inv)
        return {_mm256_sub_pd(d.re, v.im), _mm256_add_pd(d.im, v.re)};
    else
        return {_mm256_add_pd(d.re, v.im), _mm256_sub_pd(d.im, v.re)};
}
template <bool Inv>
ZEL_AVX_INLINE Q4 subWQ(Q4 d, Q4 v) {
    if constexpr (Inv)
        return {_mm256_add_pd(d.re, v.im), _mm256_sub_pd(d.im, v.re)};
    else
        return {_mm256_sub_pd(d.re, v.im), _mm256_add_pd(d.im, v.re)};
}

template <bool Inv>
ZEL_AVX_INLINE void radix4Q(Q4* a) {
    const Q4 s = addQ(a[0], a[2]), d = subQ(a[0], a[2]);
    const Q4 u = addQ(a[1], a[3]), v = subQ(a[1], a[3]);
    a[0] = addQ(s, u);
    a[2] = subQ(s, u);
    a[1] = addWQ<Inv>(d, v);
    a[3] = subWQ<Inv>(d, v);
}

template <bool Inv>
ZEL_AVX_INLINE void radix8Q(Q4* a) {
    const __m256d h = _mm256_set1_pd(kH);
    const Q4 s04 = addQ(a[0], a[4]), d04 = subQ(a[0], a[4]);
    const Q4 s26 = addQ(a[2], a[6]), d62 = subQ(a[6], a[2]);
    const Q4 s15 = addQ(a[1], a[5]), p = subQ(a[1], a[5]);
    const Q4 s37 = addQ(a[3], a[7]), q = subQ(a[7], a[3]);
    const Q4 P{_mm256_mul_pd(h, p.re), _mm256_mul_pd(h, p.im)};
    const Q4 Q{_mm256_mul_pd(h, q.re), _mm256_mul_pd(h, q.im)};
    const Q4 e0 = addQ(s04, s26), e1 = subQ(s04, s26);
    const Q4 f0 = addQ(s37, s15), f1 = subQ(s37, s15);
    const Q4 g = addQ(Q, P), t = subQ(Q, P);
    const Q4 B = addQ(d04, g), C = addQ(d62, t), D = subQ(d04, g), E = subQ(t, d62);
    a[0] = addQ(e0, f0);
    a[4] = subQ(e0, f0);
    a[2] = subWQ<Inv>(e1, f1);
    a[6] = addWQ<Inv>(e1, f1);
    a[1] = subWQ<Inv>(B, C);
    a[7] = addWQ<Inv>(B, C);
    a[3] = subWQ<Inv>(D, E);
    a[5] = addWQ<Inv>(D, E);
}

template <int R, bool Inv>
ZEL_AVX_INLINE void butterflyQ(Q4* a) {
    if constexpr (R == 4)
        radix4Q<Inv>(a);
    else
        radix8Q<Inv>(a);
}

// Four consecutive interleaved points into lanes, and back.
ZEL_AVX_INLINE Q4 load4(const double* p) {
    const __m256d v0 = _mm256_loadu_pd(p), v1 = _mm256_loadu_pd(p + 4);
    const __m256d lo = _mm256_permute2f128_pd(v0, v1, 0x20);
    const __m256d hi = _mm256_permute2f128_pd(v0, v1, 0x31);
    return {_mm256_unpacklo_pd(lo, hi), _mm256_unpackhi_pd(lo, hi)};
}
ZEL_AVX_INLINE void store4(double* p, Q4 v) {
    const __m256d a = _mm256_unpacklo_pd(v.re, v.im), b = _mm256_unpackhi_pd(v.re, v.im);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(a, b, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(a, b, 0x31));
}

ZEL_AVX_INLINE void transpose4(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// cos, sin and negated sine of the factor of row j, column k, by lane.
template <int M, int R1, int R2>
struct LaneTwiddles {
    alignas(32) double c[R1][R2];
    alignas(32) double s[R1][R2];
    alignas(32) double n[R1][R2];
};

template <int M, int R1, int R2>
constexpr LaneTwiddles<M, R1, R2> makeLaneTwiddles() {
    LaneTwiddles<M, R1, R2> t{};
    for (int k = 0; k < R1; ++k) {
        for (int j = 0; j < R2; ++j) {
            const int a = (64 / M) * j * k % 64;
            t.s[k][j] = sin64(a);
            t.c[k][j] = sin64((a + 16) % 64);
            t.n[k][j] = a == 0 ? 0.0 : -sin64(a);
        }
    }
    return t;
}

template <int M, int R1, int R2>
inline constexpr LaneTwiddles<M, R1, R2> kLaneTwiddles = makeLaneTwiddles<M, R1, R2>();

// The twiddles of rows 4 jh .. 4 jh + 3 in column K. Row 0 and, in column 0, rows from 2 on
// keep their values; row 1 of column 0 takes the full product by (1, 0).
template <int M, int R1, int R2, bool Inv, int K, int JH>
ZEL_AVX_INLINE Q4 laneTwiddle(Q4 x) {
    if constexpr (K == 0 && JH > 0) return x;
    const auto& t = kLaneTwiddles<M, R1, R2>;
    const __m256d c = _mm256_load_pd(&t.c[K][4 * JH]);
    const __m256d s = _mm256_load_pd(&t.s[K][4 * JH]);
    const __m256d n = _mm256_load_pd(&t.n[K][4 * JH]);
    Q4 y;
    if constexpr (Inv) {
        y = {_mm256_sub_pd(_mm256_mul_pd(x.re, c), _mm256_mul_pd(x.im, s)),
             _mm256_sub_pd(_mm256_mul_pd(x.im, c), _mm256_mul_pd(x.re, n))};
    } else {
        y = {_mm256_add_pd(_mm256_mul_pd(x.re, c), _mm256_mul_pd(x.im, s)),
             _mm256_add_pd(_mm256_mul_pd(x.im, c), _mm256_mul_pd(x.re, n))};
    }
    if constexpr (JH == 0) {
        constexpr int keep = K == 0 ? 0b1101 : 0b0001;
        y.re = _mm256_blend_pd(y.re, x.re, keep);
        y.im = _mm256_blend_pd(y.im, x.im, keep);
    }
    return y;
}

template <int M, int R1, int R2, bool Inv, int... I>
ZEL_AVX_INLINE void laneTwiddleAll(Q4 (*V)[R2 / 4], std::integer_sequence<int, I...>) {
    ((V[I / (R2 / 4)][I % (R2 / 4)] = laneTwiddle<M, R1, R2, Inv, I / (R2 / 4), I % (R2 / 4)>(
          V[I / (R2 / 4)][I % (R2 / 4)])),
     ...);
}

template <int R1, int R2, bool Inv, bool Scaled>
ZEL_AVX_INLINE void twoPassQ(const double* src, double* dst, double factor) {
    constexpr int M = R1 * R2, JH = R2 / 4, KQ = R1 / 4;
    // First pass: V[k][jh] holds T_(j,k) for j = 4 jh .. 4 jh + 3.
    Q4 V[R1][JH];
#pragma GCC unroll 8
    for (int jh = 0; jh < JH; ++jh) {
        Q4 a[R1];
#pragma GCC unroll 8
        for (int r = 0; r < R1; ++r) {
            a[r] = load4(src + 2 * (R2 * r + 4 * jh));
            if constexpr (Scaled) {
                const __m256d f = _mm256_set1_pd(factor);
                a[r] = {_mm256_mul_pd(a[r].re, f), _mm256_mul_pd(a[r].im, f)};
            }
        }
        butterflyQ<R1, Inv>(a);
#pragma GCC unroll 8
        for (int k = 0; k < R1; ++k) V[k][jh] = a[k];
    }
    laneTwiddleAll<M, R1, R2, Inv>(V, std::make_integer_sequence<int, R1 * JH>{});
    // Rows to columns: U[j][kq] holds T_(j,k) for k = 4 kq .. 4 kq + 3.
    Q4 U[R2][KQ];
#pragma GCC unroll 8
    for (int kq = 0; kq < KQ; ++kq) {
#pragma GCC unroll 8
        for (int jh = 0; jh < JH; ++jh) {
            Q4 b0 = V[4 * kq][jh], b1 = V[4 * kq + 1][jh], b2 = V[4 * kq + 2][jh], b3 = V[4 * kq + 3][jh];
            transpose4(b0.re, b1.re, b2.re, b3.re);
            transpose4(b0.im, b1.im, b2.im, b3.im);
            U[4 * jh][kq] = b0;
            U[4 * jh + 1][kq] = b1;
            U[4 * jh + 2][kq] = b2;
            U[4 * jh + 3][kq] = b3;
        }
    }
#pragma GCC unroll 8
    for (int kq = 0; kq < KQ; ++kq) {
        Q4 a[R2];
#pragma GCC unroll 8
        for (int j = 0; j < R2; ++j) a[j] = U[j][kq];
        butterflyQ<R2, Inv>(a);
#pragma GCC unroll 8
        for (int r = 0; r < R2; ++r) store4(dst + 2 * (R1 * r + 4 * kq), a[r]);
    }
}

template <bool Scaled>
void cplx0(const double* src, double* dst, double factor) {
    const double re = src[0], im = src[1];
    dst[0] = Scaled ? re * factor : re;
    dst[1] = Scaled ? im * factor : im;
}

// One butterfly on 2 or 4 points; the scaled form multiplies the outputs.
template <int R, bool Inv, bool Scaled>
void cplxSingle(const double* src, double* dst, double factor) {
    Cx a[R];
    for (int n = 0; n < R; ++n) a[n] = {src[2 * n], src[2 * n + 1]};
    butterfly<R, Inv>(a);
    for (int n = 0; n < R; ++n) {
        dst[2 * n] = Scaled ? a[n].re * factor : a[n].re;
        dst[2 * n + 1] = Scaled ? a[n].im * factor : a[n].im;
    }
}

template <int R1, int R2, bool Inv, bool Scaled>
void cplxTwoPass(const double* src, double* dst, double factor) {
    if constexpr (R2 >= 4)
        twoPassQ<R1, R2, Inv, Scaled>(src, dst, factor);
    else
        twoPass<R1, R2, Inv, Scaled>(src, dst, factor);
}

}  // namespace

// The one- and two-point members are the same in both directions.
const FftSmallFn fftFwdHalfCplx[7] = {
    &unscaled<&cplx0<false>>,
    &unscaled<&cplxSingle<2, false, false>>,
    &unscaled<&cplxSingle<4, false, false>>,
    &unscaled<&cplxTwoPass<4, 2, false, false>>,
    &unscaled<&cplxTwoPass<4, 4, false, false>>,
    &unscaled<&cplxTwoPass<4, 8, false, false>>,
    &unscaled<&cplxTwoPass<8, 8, false, false>>,
};
const FftSmallScaledFn fftFwdHalfCplxScaled[7] = {
    &cplx0<true>,
    &cplxSingle<2, false, true>,
    &cplxSingle<4, false, true>,
    &cplxTwoPass<4, 2, false, true>,
    &cplxTwoPass<4, 4, false, true>,
    &cplxTwoPass<4, 8, false, true>,
    &cplxTwoPass<8, 8, false, true>,
};
const FftSmallFn fftInvHalfCplx[7] = {
    &unscaled<&cplx0<false>>,
    &unscaled<&cplxSingle<2, false, false>>,
    &unscaled<&cplxSingle<4, true, false>>,
    &unscaled<&cplxTwoPass<4, 2, true, false>>,
    &unscaled<&cplxTwoPass<4, 4, true, false>>,
    &unscaled<&cplxTwoPass<4, 8, true, false>>,
    &unscaled<&cplxTwoPass<8, 8, true, false>>,
};
const FftSmallScaledFn fftInvHalfCplxScaled[7] = {
    &cplx0<true>,
    &cplxSingle<2, false, true>,
    &cplxSingle<4, true, true>,
    &cplxTwoPass<4, 2, true, true>,
    &cplxTwoPass<4, 4, true, true>,
    &cplxTwoPass<4, 8, true, true>,
    &cplxTwoPass<8, 8, true, true>,
};

constinit const FftSmallTables fftFwdSmallTables = {
    fftFwdRealSmall, fftFwdRealSmallScaled, fftFwdHalfCplx, fftFwdHalfCplxScaled};
constinit const FftSmallTables fftInvSmallTables = {
    fftInvRealSmall, fftInvRealSmallScaled, fftInvHalfCplx, fftInvHalfCplxScaled};

}  // namespace zel::fft_avx
