// Complex transforms of 128 to 131072 points at code level 4: decimation in time, radices 4
// and 8, intermediate data in the quad-split layout (four real parts, then four imaginary
// parts, per run of four points), so that a butterfly on four neighbouring columns needs no
// shuffle. The inverse is the forward on conjugated data, conjugated again on the way out.

#include <immintrin.h>

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"
#include "dsp/fft/avx/FftAvxQuad.h"

namespace zel::fft_avx {

namespace {

constexpr std::int64_t kBlockPoints = 1024;  // 16 KiB of working data per block

// One unit in the last place below the double nearest sqrt(1/2), as the kernel stores it.
const __m256d kS = _mm256_set1_pd(__builtin_bit_cast(double, std::uint64_t(0x3FE6A09E667F3BCC)));

ZEL_AVX_INLINE __m256d negate(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }

template <bool Inv>
ZEL_AVX_INLINE void storeInterleaved(double* d, Q4 v) {
    const __m256d im = Inv ? negate(v.im) : v.im;
    const __m256d a = _mm256_unpacklo_pd(v.re, im), b = _mm256_unpackhi_pd(v.re, im);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(a, b, 0x20));
    _mm256_storeu_pd(d + 4, _mm256_permute2f128_pd(a, b, 0x31));
}

ZEL_AVX_INLINE void radix4(Q4* z) {
    const Q4 u1 = add(z[0], z[2]), u2 = sub(z[0], z[2]);
    const Q4 t1 = add(z[1], z[3]), t2 = sub(z[1], z[3]);
    z[0] = add(u1, t1);
    z[2] = sub(u1, t1);
    z[1] = subI(u2, t2);
    z[3] = addI(u2, t2);
}

ZEL_AVX_INLINE __m256d mulS(__m256d v) { return _mm256_mul_pd(kS, v); }

// The radix-8 butterfly of the twiddled passes.
ZEL_AVX_INLINE void radix8(Q4* x) {
    const Q4 A = add(x[0], x[4]), B = sub(x[0], x[4]), C = add(x[2], x[6]), D = sub(x[2], x[6]);
    const Q4 E = add(x[1], x[5]), F = sub(x[1], x[5]), G = add(x[3], x[7]), H = sub(x[3], x[7]);
    const Q4 AC = add(A, C), AmC = sub(A, C), EG = add(E, G), EmG = sub(E, G);
    const __m256d P = mulS(_mm256_add_pd(F.re, H.im)), Q = mulS(_mm256_sub_pd(F.im, H.re));
    const __m256d Rp = mulS(_mm256_sub_pd(F.re, H.im)), Tp = mulS(_mm256_add_pd(F.im, H.re));
    const Q4 b1 = subI(B, D), b3 = addI(B, D);
    const __m256d PpQ = _mm256_add_pd(P, Q), QmP = _mm256_sub_pd(Q, P);
    const __m256d TmR = _mm256_sub_pd(Tp, Rp), RpT = _mm256_add_pd(Rp, Tp);
    x[0] = add(AC, EG);
    x[4] = sub(AC, EG);
    x[2] = subI(AmC, EmG);
    x[6] = addI(AmC, EmG);
    x[1] = {_mm256_add_pd(b1.re, PpQ), _mm256_add_pd(b1.im, QmP)};
    x[5] = {_mm256_sub_pd(b1.re, PpQ), _mm256_sub_pd(b1.im, QmP)};
    x[3] = {_mm256_add_pd(b3.re, TmR), _mm256_sub_pd(b3.im, RpT)};
    x[7] = {_mm256_sub_pd(b3.re, TmR), _mm256_add_pd(b3.im, RpT)};
}

// (w.re x.re - x.im w.im, w.re x.im + w.im x.re), w read from a 64-byte slot.
ZEL_AVX_INLINE Q4 twiddle(Q4 x, const double* slot) {
    const __m256d wr = _mm256_load_pd(slot), wi = _mm256_load_pd(slot + 4);
    return {_mm256_sub_pd(_mm256_mul_pd(wr, x.re), _mm256_mul_pd(x.im, wi)),
            _mm256_add_pd(_mm256_mul_pd(wr, x.im), _mm256_mul_pd(wi, x.re))};
}

// The first pass works on interleaved pairs of points (re, im, re, im): the butterflies need
// no deinterleave, and one 4 x 4 shuffle per two residues leaves the quad-split layout.
ZEL_AVX_INLINE __m256d imMask() { return _mm256_setr_pd(0.0, -0.0, 0.0, -0.0); }
ZEL_AVX_INLINE __m256d swapParts(__m256d v) { return _mm256_permute_pd(v, 0x5); }
// a - i w and a + i w on interleaved pairs.
ZEL_AVX_INLINE __m256d pairSubI(__m256d a, __m256d w) {
    return _mm256_add_pd(a, _mm256_xor_pd(swapParts(w), imMask()));
}
ZEL_AVX_INLINE __m256d pairAddI(__m256d a, __m256d w) { return _mm256_addsub_pd(a, swapParts(w)); }

template <bool Inv>
ZEL_AVX_INLINE __m256d loadPair(const double* p) {
    const __m256d v = _mm256_loadu_pd(p);
    return Inv ? _mm256_xor_pd(v, imMask()) : v;
}

// Outputs X0..X3 of two residues (lanes 0, 1 and 2, 3 of each pair vector) as the quads of
// the first and of the second residue.
ZEL_AVX_INLINE void pairsToQuads(__m256d X0, __m256d X1, __m256d X2, __m256d X3, Q4* first, Q4* second) {
    const __m256d a = _mm256_unpacklo_pd(X0, X1), b = _mm256_unpackhi_pd(X0, X1);
    const __m256d c = _mm256_unpacklo_pd(X2, X3), d = _mm256_unpackhi_pd(X2, X3);
    *first = {_mm256_permute2f128_pd(a, c, 0x20), _mm256_permute2f128_pd(b, d, 0x20)};
    *second = {_mm256_permute2f128_pd(a, c, 0x31), _mm256_permute2f128_pd(b, d, 0x31)};
}

ZEL_AVX_INLINE void pairRadix4(__m256d* z) {
    const __m256d u1 = _mm256_add_pd(z[0], z[2]), u2 = _mm256_sub_pd(z[0], z[2]);
    const __m256d t1 = _mm256_add_pd(z[1], z[3]), t2 = _mm256_sub_pd(z[1], z[3]);
    z[0] = _mm256_add_pd(u1, t1);
    z[2] = _mm256_sub_pd(u1, t1);
    z[1] = pairSubI(u2, t2);
    z[3] = pairAddI(u2, t2);
}

ZEL_AVX_INLINE void pairRadix8First(__m256d* x) {
    const __m256d A = _mm256_add_pd(x[0], x[4]), B = _mm256_sub_pd(x[0], x[4]);
    const __m256d C = _mm256_add_pd(x[2], x[6]), D = _mm256_sub_pd(x[2], x[6]);
    const __m256d E = _mm256_add_pd(x[1], x[5]), F = _mm256_sub_pd(x[1], x[5]);
    const __m256d G = _mm256_add_pd(x[3], x[7]), H = _mm256_sub_pd(x[3], x[7]);
    const __m256d AC = _mm256_add_pd(A, C), AmC = _mm256_sub_pd(A, C);
    const __m256d EG = _mm256_add_pd(E, G), EmG = _mm256_sub_pd(E, G);
    const __m256d sF = mulS(F), sH = mulS(H);
    const __m256d d1 = _mm256_sub_pd(sF, sH), d2 = _mm256_add_pd(sF, sH);
    const __m256d Bp = _mm256_add_pd(B, d1), Bm = _mm256_sub_pd(B, d1);
    const __m256d W1 = _mm256_add_pd(d2, D), W3 = _mm256_sub_pd(D, d2);
    x[0] = _mm256_add_pd(AC, EG);
    x[4] = _mm256_sub_pd(AC, EG);
    x[2] = pairSubI(AmC, EmG);
    x[6] = pairAddI(AmC, EmG);
    x[1] = pairSubI(Bp, W1);
    x[7] = pairAddI(Bp, W1);
    x[3] = pairAddI(Bm, W3);
    x[5] = pairSubI(Bm, W3);
}

// First pass, radix 4: iteration j takes residues 2 t[4j] + u, u = 0..3, and writes their
// outputs at bitrev2(u) n/4 + 4j.
template <bool Inv>
void firstPass4(const double* src, double* w, std::int64_t n, const std::uint32_t* t) {
    const std::int64_t quarter = n / 4;
    for (std::int64_t j = 0; j < n / 16; ++j) {
        const std::int64_t r = 2 * std::int64_t(t[4 * j]);
        __m256d lo[4], hi[4];  // residues u = 0, 1 and u = 2, 3
        for (int q = 0; q < 4; ++q) {
            const double* p = src + 2 * (r + q * quarter);
            lo[q] = loadPair<Inv>(p);
            hi[q] = loadPair<Inv>(p + 4);
        }
        pairRadix4(lo);
        pairRadix4(hi);
        Q4 u0, u1, u2, u3;
        pairsToQuads(lo[0], lo[1], lo[2], lo[3], &u0, &u1);
        pairsToQuads(hi[0], hi[1], hi[2], hi[3], &u2, &u3);
        storeQ(w, 0 * quarter + 4 * j, u0);
        storeQ(w, 2 * quarter + 4 * j, u1);
        storeQ(w, 1 * quarter + 4 * j, u2);
        storeQ(w, 3 * quarter + 4 * j, u3);
    }
}

// First pass, radix 8: iteration j takes residues t[4j] + u, u = 0, 1, and writes at
// u n/2 + 8j.
template <bool Inv>
void firstPass8(const double* src, double* w, std::int64_t n, const std::uint32_t* t) {
    const std::int64_t eighth = n / 8, half = n / 2;
    for (std::int64_t j = 0; j < n / 16; ++j) {
        const std::int64_t r = t[4 * j];
        __m256d x[8];
        for (int q = 0; q < 8; ++q) x[q] = loadPair<Inv>(src + 2 * (r + q * eighth));
        pairRadix8First(x);
        Q4 a0, a1, b0, b1;
        pairsToQuads(x[0], x[1], x[2], x[3], &a0, &a1);
        pairsToQuads(x[4], x[5], x[6], x[7], &b0, &b1);
        storeQ(w, 8 * j, a0);
        storeQ(w, 8 * j + 4, b0);
        storeQ(w, half + 8 * j, a1);
        storeQ(w, half + 8 * j + 4, b1);
    }
}

// Inputs of one butterfly at column k of the group at base, residue r at bitrev(r) L.
template <int R>
ZEL_AVX_INLINE void loadButterfly(const double* w, std::int64_t at, std::int64_t L,
                                  const double* tw, Q4* z) {
    if constexpr (R == 4) {
        z[0] = loadQ(w, at);
        z[1] = twiddle(loadQ(w, at + 2 * L), tw);
        z[2] = twiddle(loadQ(w, at + 1 * L), tw + 8);
        z[3] = twiddle(loadQ(w, at + 3 * L), tw + 16);
    } else {
        static constexpr int rev[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        z[0] = loadQ(w, at);
#pragma GCC unroll 8
        for (int r = 1; r < 8; ++r) z[r] = twiddle(loadQ(w, at + rev[r] * L), tw + 8 * (r - 1));
    }
}

template <int R>
ZEL_AVX_INLINE void butterfly(Q4* z) {
    if constexpr (R == 4)
        radix4(z);
    else
        radix8(z);
}

// A twiddled pass of radix R on span L over the points [start, start + count).
template <int R>
void pass(double* w, std::int64_t start, std::int64_t count, std::int64_t L, const double* tw) {
    for (std::int64_t base = start; base < start + count; base += R * L) {
        const double* slot = tw;
        for (std::int64_t k = 0; k < L; k += 4, slot += 8 * (R - 1)) {
            Q4 z[R];
            loadButterfly<R>(w, base + k, L, slot, z);
            butterfly<R>(z);
#pragma GCC unroll 8
            for (int q = 0; q < R; ++q) storeQ(w, base + q * L + k, z[q]);
        }
    }
}

// The last pass: one group, outputs interleaved into dst. Every butterfly reads its inputs
// before it writes, so dst may be the working array itself.
template <int R, bool Inv>
void lastPass(const double* w, double* dst, std::int64_t L, const double* tw) {
    const double* slot = tw;
    for (std::int64_t k = 0; k < L; k += 4, slot += 8 * (R - 1)) {
        Q4 z[R];
        loadButterfly<R>(w, k, L, slot, z);
        butterfly<R>(z);
#pragma GCC unroll 8
        for (int q = 0; q < R; ++q) storeInterleaved<Inv>(dst + 2 * (q * L + k), z[q]);
    }
}

template <bool Inv>
void transform(const double* src, double* dst, std::int64_t n, const double* twiddles,
               const std::uint32_t* indexTable, double* work) {
    std::int32_t m = 0;
    while ((std::int64_t(1) << m) < n) ++m;
    const FftMidPlan& plan = fftMidPlan(m);
    double* w = (src != dst && (reinterpret_cast<std::uintptr_t>(dst) & 31) == 0) ? dst : work;

    if (plan.first == 8)
        firstPass8<Inv>(src, w, n, indexTable);
    else
        firstPass4<Inv>(src, w, n, indexTable);

    std::int64_t L = plan.first;
    const double* tw = twiddles;
    std::int32_t p = 0;
    if (plan.inBlock > 0) {
        for (std::int64_t block = 0; block < n; block += kBlockPoints) {
            std::int64_t span = plan.first;
            const double* btw = twiddles;
            for (std::int32_t i = 0; i < plan.inBlock; ++i) {
                const std::int32_t R = plan.radix[i];
                if (R == 4)
                    pass<4>(w, block, kBlockPoints, span, btw);
                else
                    pass<8>(w, block, kBlockPoints, span, btw);
                btw += 2 * (R - 1) * span;
                span *= R;
            }
            tw = btw;
            L = span;
        }
        p = plan.inBlock;
    }
    for (; p < plan.count - 1; ++p) {
        const std::int32_t R = plan.radix[p];
        if (R == 4)
            pass<4>(w, 0, n, L, tw);
        else
            pass<8>(w, 0, n, L, tw);
        tw += 2 * (R - 1) * L;
        L *= R;
    }
    if (plan.radix[p] == 4)
        lastPass<4, Inv>(w, dst, L, tw);
    else
        lastPass<8, Inv>(w, dst, L, tw);
}

// The block kernel of the large orders: the data are already bit-reversed, so each run of four
// points holds residues 0, 2, 1, 3 of one first-pass butterfly and its outputs go back to the
// same place. The result stays quad-split. Inv conjugates the input only: the large-order
// driver carries the conjugate through its panel stages and conjugates once at the end.
template <bool Inv>
void blockFirstPass(const double* data, double* w, std::int64_t start, std::int64_t count) {
    for (std::int64_t s = start; s < start + count; s += 8) {
        const __m256d p0 = loadPair<Inv>(data + 2 * s), q0 = loadPair<Inv>(data + 2 * s + 4);
        const __m256d p1 = loadPair<Inv>(data + 2 * s + 8), q1 = loadPair<Inv>(data + 2 * s + 12);
        // Lanes: the run at s, then the run at s + 4.
        __m256d z[4] = {_mm256_permute2f128_pd(p0, p1, 0x20), _mm256_permute2f128_pd(q0, q1, 0x20),
                        _mm256_permute2f128_pd(p0, p1, 0x31), _mm256_permute2f128_pd(q0, q1, 0x31)};
        pairRadix4(z);
        Q4 a, b;
        pairsToQuads(z[0], z[1], z[2], z[3], &a, &b);
        storeQ(w, s, a);
        storeQ(w, s + 4, b);
    }
}

template <bool Inv>
void blockTransform(double* data, std::int64_t n, const double* twiddles, double* work) {
    std::int32_t m = 0;
    while ((std::int64_t(1) << m) < n) ++m;
    const FftMidPlan& plan = fftMidPlan(m);
    double* w = (reinterpret_cast<std::uintptr_t>(data) & 31) == 0 ? data : work;
    const double* tw = twiddles;
    std::int64_t L = plan.first;
    for (std::int64_t block = 0; block < n; block += kBlockPoints) {
        blockFirstPass<Inv>(data, w, block, kBlockPoints);
        std::int64_t span = plan.first;
        const double* btw = twiddles;
        for (std::int32_t i = 0; i < plan.inBlock; ++i) {
            const std::int32_t R = plan.radix[i];
            if (R == 4)
                pass<4>(w, block, kBlockPoints, span, btw);
            else
                pass<8>(w, block, kBlockPoints, span, btw);
            btw += 2 * (R - 1) * span;
            span *= R;
        }
        tw = btw;
        L = span;
    }
    std::int32_t p = plan.inBlock;
    for (; p < plan.count - 1; ++p) {
        const std::int32_t R = plan.radix[p];
        if (R == 4)
            pass<4>(w, 0, n, L, tw);
        else
            pass<8>(w, 0, n, L, tw);
        tw += 2 * (R - 1) * L;
        L *= R;
    }
    // The last pass (radix 4 for every block size) writes quad-split runs to the data, which
    // need only be 8-byte aligned.
    const double* slot = tw;
    for (std::int64_t k = 0; k < L; k += 4, slot += 24) {
        Q4 z[4];
        loadButterfly<4>(w, k, L, slot, z);
        radix4(z);
        for (int q = 0; q < 4; ++q) {
            double* d = data + 2 * (q * L + k);
            _mm256_storeu_pd(d, z[q].re);
            _mm256_storeu_pd(d + 4, z[q].im);
        }
    }
}

}  // namespace

void fftFwdCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work) {
    transform<false>(src, dst, n, twiddles, indexTable, work);
}

void fftInvCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work) {
    transform<true>(src, dst, n, twiddles, indexTable, work);
}

}  // namespace zel::fft_avx

namespace zel::fft_avx {

void fftFwdCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work) {
    blockTransform<false>(data, n, twiddles, work);
}

void fftConjCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work) {
    blockTransform<true>(data, n, twiddles, work);
}

}  // namespace zel::fft_avx
