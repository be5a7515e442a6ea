// Complex transforms of 2^18 to 2^27 points at code level 4: a bit reversal in 32 x 32 tiles,
// 2^t1 contiguous sub-transforms small enough for the caches (the block kernel, or one more
// level of this decomposition), then the outer stages on panels of 32 columns gathered into
// the work buffer. The inverse is the forward on conjugated data: the block kernel conjugates
// its input, and the last scatter conjugates the output.

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "dsp/fft/avx/FftAvx.h"
#include "dsp/fft/avx/FftAvxQuad.h"

namespace zel::fft_avx {

namespace {

constexpr std::int64_t kTilePoints = 1024;
constexpr std::int64_t kPanelColumns = 32;
constexpr std::int64_t kCopyChunkPoints = std::int64_t(1) << 23;

// x w = (x.re w.re - x.im w.im, x.im w.re + x.re w.im), w as 4 cosines then 4 negated sines.
ZEL_AVX_INLINE Q4 mulW(Q4 x, __m256d wr, __m256d wi) {
    return {_mm256_sub_pd(_mm256_mul_pd(x.re, wr), _mm256_mul_pd(x.im, wi)),
            _mm256_add_pd(_mm256_mul_pd(x.im, wr), _mm256_mul_pd(x.re, wi))};
}
ZEL_AVX_INLINE Q4 mulW(Q4 x, const double* w) { return mulW(x, _mm256_load_pd(w), _mm256_load_pd(w + 4)); }

const __m256d kC = _mm256_set1_pd(__builtin_bit_cast(double, std::uint64_t(0x3FE6A09E667F3BCD)));

// E0..E3 of a radix-4 butterfly on residues 0..3.
ZEL_AVX_INLINE void radix4(Q4 b0, Q4 b1, Q4 b2, Q4 b3, Q4* y) {
    const Q4 s = add(b0, b2), d = sub(b0, b2), t = add(b1, b3), u = sub(b1, b3);
    y[0] = add(s, t);
    y[2] = sub(s, t);
    y[1] = subI(d, u);
    y[3] = addI(d, u);
}

}  // namespace

void fftFwdRadix8Stage(double* panel, std::int32_t S, std::int32_t G, const double* twiddles) {
    static constexpr int kLegOfResidue[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (std::int32_t g = 0; g < G; ++g) {
        double* grp = panel + 2 * std::int64_t(g) * 8 * S;
        const double* w = twiddles;
        for (std::int32_t p = 0; p < S; p += 4, w += 56) {
            Q4 b[8];
            b[0] = loadQ(grp, p);
            for (int r = 1; r < 8; ++r) b[r] = mulW(loadQ(grp, p + kLegOfResidue[r] * S), w + 8 * (r - 1));
            Q4 E[4], O[4];
            radix4(b[0], b[2], b[4], b[6], E);
            radix4(b[1], b[3], b[5], b[7], O);
            // w^q O_q, w = (1 - i)/sqrt 2: the sum is multiplied once.
            const __m256d s1 = _mm256_add_pd(O[1].re, O[1].im), d1 = _mm256_sub_pd(O[1].im, O[1].re);
            const Q4 o1{_mm256_mul_pd(s1, kC), _mm256_mul_pd(d1, kC)};
            const __m256d s3 = _mm256_add_pd(O[3].re, O[3].im), d3 = _mm256_sub_pd(O[3].im, O[3].re);
            const __m256d o3re = _mm256_mul_pd(d3, kC), o3imNeg = _mm256_mul_pd(s3, kC);
            storeQ(grp, p, add(E[0], O[0]));
            storeQ(grp, p + 4 * S, sub(E[0], O[0]));
            storeQ(grp, p + S, add(E[1], o1));
            storeQ(grp, p + 5 * S, sub(E[1], o1));
            storeQ(grp, p + 2 * S, subI(E[2], O[2]));
            storeQ(grp, p + 6 * S, addI(E[2], O[2]));
            storeQ(grp, p + 3 * S, {_mm256_add_pd(E[3].re, o3re), _mm256_sub_pd(E[3].im, o3imNeg)});
            storeQ(grp, p + 7 * S, {_mm256_sub_pd(E[3].re, o3re), _mm256_add_pd(E[3].im, o3imNeg)});
        }
    }
}

void fftFwdRadix4Stage(double* panel, std::int32_t S, std::int32_t G, const double* twiddles) {
    if (G > 1) {
        for (std::int32_t g = 0; g < G; ++g) {
            double* grp = panel + 2 * std::int64_t(g) * 4 * S;
            const double* w = twiddles;
            for (std::int32_t p = 0; p < S; p += 4, w += 24) {
                // Legs at 0, S, 2S, 3S carry residues 0, 2, 1, 3.
                const Q4 b0 = loadQ(grp, p);
                const Q4 b1 = mulW(loadQ(grp, p + 2 * S), w);
                const Q4 b2 = mulW(loadQ(grp, p + S), w + 8);
                const Q4 b3 = mulW(loadQ(grp, p + 3 * S), w + 16);
                Q4 y[4];
                radix4(b0, b1, b2, b3, y);
                for (int q = 0; q < 4; ++q) storeQ(grp, p + q * S, y[q]);
            }
        }
        return;
    }
    // Compact last stage: (u, v) = (W^e, W^2e) stored for the first half of the positions; the
    // second half derives u (1 - i)/sqrt 2 and -i v from the same entries.
    for (int half = 0; half < 2; ++half) {
        const double* w = twiddles;
        for (std::int32_t p0 = 0; p0 < S / 2; p0 += 4, w += 16) {
            const std::int32_t p = p0 + half * (S / 2);
            __m256d ur = _mm256_load_pd(w), ui = _mm256_load_pd(w + 4);
            __m256d vr = _mm256_load_pd(w + 8), vi = _mm256_load_pd(w + 12);
            if (half) {
                const __m256d nr = _mm256_mul_pd(_mm256_add_pd(ur, ui), kC);
                const __m256d ni = _mm256_mul_pd(_mm256_sub_pd(ui, ur), kC);
                ur = nr;
                ui = ni;
                const __m256d t = vr;
                vr = vi;
                vi = _mm256_xor_pd(t, _mm256_set1_pd(-0.0));
            }
            const Q4 x0 = loadQ(panel, p), x1 = loadQ(panel, p + S);
            const Q4 x2 = loadQ(panel, p + 2 * S), x3 = loadQ(panel, p + 3 * S);
            const Q4 a = mulW(x1, vr, vi), t = mulW(x3, vr, vi);
            const Q4 s = add(x2, t), d = sub(x2, t);
            const Q4 su = mulW(s, ur, ui), du = mulW(d, ur, ui);
            const Q4 xa = add(x0, a), xd = sub(x0, a);
            storeQ(panel, p, add(xa, su));
            storeQ(panel, p + 2 * S, sub(xa, su));
            storeQ(panel, p + S, subI(xd, du));
            storeQ(panel, p + 3 * S, addI(xd, du));
        }
    }
}

namespace {

// rows x 32 points, rows stride points apart, to or from a contiguous panel.
void gatherPanel(const double* src, double* panel, std::int64_t stride, std::int64_t rows,
                 std::int64_t cols) {
    for (std::int64_t r = 0; r < rows; ++r)
        std::memcpy(panel + 2 * r * cols, src + 2 * r * stride, static_cast<std::size_t>(16 * cols));
}

template <bool Conj>
void scatterPanel(double* dst, const double* panel, std::int64_t stride, std::int64_t rows,
                  std::int64_t cols, bool toInterleaved) {
    if (!toInterleaved) {
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(dst + 2 * r * stride, panel + 2 * r * cols, static_cast<std::size_t>(16 * cols));
        return;
    }
    const __m256d sign = Conj ? _mm256_set1_pd(-0.0) : _mm256_setzero_pd();
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < cols; c += 4) {
            const double* q = panel + 2 * (r * cols + c);
            const __m256d re = _mm256_load_pd(q), im = _mm256_xor_pd(_mm256_load_pd(q + 4), sign);
            const __m256d a = _mm256_unpacklo_pd(re, im), b = _mm256_unpackhi_pd(re, im);
            double* d = dst + 2 * (r * stride + c);
            _mm256_storeu_pd(d, _mm256_permute2f128_pd(a, b, 0x20));
            _mm256_storeu_pd(d + 4, _mm256_permute2f128_pd(a, b, 0x31));
        }
    }
}

// The 32 x 32 tile at point column c: rows N/32 points apart.
void gatherTile(const double* data, std::int64_t N, std::int64_t c, double* tile) {
    gatherPanel(data + 2 * c, tile, N / 32, 32, 32);
}
void scatterTile(double* data, std::int64_t N, std::int64_t c, const double* tile) {
    scatterPanel<false>(data + 2 * c, tile, N / 32, 32, 32, false);
}

void permuteInPlace(const FftSpec* spec, double* data, std::int32_t m, double* work) {
    const std::int64_t N = std::int64_t(1) << m, B = N / kTilePoints;
    const std::uint32_t* index = spec->bitReverse;
    const std::uint32_t* swaps = index + B;
    double* first = work;
    double* second = work + 2 * kTilePoints;
    for (std::int64_t t = 0; t < B; ++t) {
        const std::int64_t c = 32 * t, p = index[t];
        if (p < c) continue;  // exchanged when the smaller column came up
        gatherTile(data, N, c, first);
        fftBitrevTile(first, kTilePoints, swaps);
        if (p == c) {
            scatterTile(data, N, c, first);
            continue;
        }
        gatherTile(data, N, p, second);
        fftBitrevTile(second, kTilePoints, swaps);
        scatterTile(data, N, p, first);
        scatterTile(data, N, c, second);
    }
}

void permute(const FftSpec* spec, const double* src, double* dst, std::int32_t m, double* work) {
    const std::int64_t N = std::int64_t(1) << m, B = N / kTilePoints;
    if (src == dst) {
        permuteInPlace(spec, dst, m, work);
    } else if (m < 23) {
        for (std::int64_t t = 0; t < B; ++t) {
            gatherTile(src, N, spec->bitReverse[t], work);
            fftBitrevTile(work, kTilePoints, spec->bitReverse + B);
            scatterTile(dst, N, 32 * t, work);
        }
    } else {
        for (std::int64_t at = 0; at < N; at += kCopyChunkPoints)
            std::memcpy(dst + 2 * at, src + 2 * at, static_cast<std::size_t>(16 * kCopyChunkPoints));
        permuteInPlace(spec, dst, m, work);
    }
}

// Sub-transforms and outer stages of one level on bit-reversed data, in place. The result is
// interleaved (and conjugated back for the inverse) at depth 0, quad-split below.
template <bool Inv>
void level(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth, double* work) {
    // The largest order a spec is made for splits into as many levels as it has twiddle columns;
    // said here, the compiler stops unrolling the recursion past them.
    if (depth >= static_cast<std::int32_t>(std::size(spec->columnTwiddles)))
        __builtin_unreachable();
    const std::int32_t k = fftLargeSplitOrder(m), sub = m - k;
    const std::int64_t K = std::int64_t(1) << k, Nsub = std::int64_t(1) << sub;
    const bool scale = Inv ? spec->scaleInverse != 0 : spec->scaleForward != 0;
    for (std::int64_t s = 0; s < K; ++s) {
        double* block = data + 2 * s * Nsub;
        if (sub > 17) {
            level<Inv>(spec, block, sub, depth + 1, work);
        } else {
            if (Inv)
                fftConjCplxBlock(block, Nsub, spec->twiddles, work);
            else
                fftFwdCplxBlock(block, Nsub, spec->twiddles, work);
            if (scale) vecScaleInPlace(block, static_cast<std::int32_t>(2 * Nsub), spec->scale);
        }
    }
    const double* tw = spec->columnTwiddles[depth];
    for (std::int64_t j0 = 0; j0 < Nsub; j0 += kPanelColumns) {
        gatherPanel(data + 2 * j0, work, Nsub, K, kPanelColumns);
        std::int32_t bits = 0, S = kPanelColumns, G = static_cast<std::int32_t>(K);
        while (bits < k) {
            const std::int32_t left = k - bits;
            if (left == 2 || left == 4 || left == 6) {
                G /= 4;
                fftFwdRadix4Stage(work, S, G, tw);
                tw += G == 1 ? 2 * S : 6 * S;
                S *= 4;
                bits += 2;
            } else {
                G /= 8;
                fftFwdRadix8Stage(work, S, G, tw);
                tw += 14 * S;
                S *= 8;
                bits += 3;
            }
        }
        scatterPanel<Inv>(data + 2 * j0, work, Nsub, K, kPanelColumns, depth == 0);
    }
}

}  // namespace

void fftBitrevTile(double* tile, std::int64_t n, const std::uint32_t* swapList) {
    if (n < 4) return;
    const std::int64_t h = n / 2;
    auto* p = reinterpret_cast<__m128d*>(tile);
    auto swap = [p](std::int64_t a, std::int64_t b) {
        const __m128d t = _mm_load_pd(reinterpret_cast<const double*>(p + a));
        p[a] = p[b];
        _mm_store_pd(reinterpret_cast<double*>(p + b), t);
    };
    const std::uint32_t* s = swapList;
    for (; *s > 0; s += 2) {
        const std::int64_t i = s[0] / 2, j = s[1] / 2;
        swap(i, j);
        swap(i + 1, j + h);
        swap(i + h, j + 1);
        swap(i + h + 1, j + h + 1);
    }
    // The 0 that ends the pairs is the first single entry.
    do {
        const std::int64_t c = *s / 2;
        swap(c + 1, c + h);
        ++s;
    } while (*s != 0);
}

void fftFwdCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    auto* w = reinterpret_cast<double*>(work);
    permute(spec, src, dst, m, w);
    level<false>(spec, dst, m, 0, w);
}

void fftInvCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work) {
    auto* w = reinterpret_cast<double*>(work);
    permute(spec, src, dst, m, w);
    level<true>(spec, dst, m, 0, w);
}

}  // namespace zel::fft_avx
