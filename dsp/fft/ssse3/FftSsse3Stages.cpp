// The outer radix stages of the large orders, run on a panel of K rows gathered into the work
// buffer, in the pair-split layout. A panel holds G groups of R S points; in group g, position
// o has its R legs S points apart, leg j carrying residue rev(j). The twiddles of a position
// are the same for every group and are read once per group, in stream order. The inverse
// stages are the forward ones on conjugated data with the same tables.

#include <algorithm>
#include <cstdint>

#include "dsp/fft/FftAlign.h"
#include "dsp/fft/FftSimd.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

using fft_align::a64;
using fft_align::alignUp;

namespace {

// The stages' own 1/sqrt 2: the double nearest to it, one unit above the block kernels' value.
constexpr double kC = 0.7071067811865476;

ZEL_FFT_INLINE CV mul(CV x, CV w) { return {x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re}; }

template <bool Conj>
ZEL_FFT_INLINE CV load(const double* p, std::int64_t k) {
    CV v = loadP(p, k);
    if constexpr (Conj) v.im = -v.im;
    return v;
}

template <bool Conj>
ZEL_FFT_INLINE void store(double* p, std::int64_t k, CV v) {
    if constexpr (Conj) v.im = -v.im;
    storeP(p, k, v);
}

ZEL_FFT_INLINE CV twiddleRow(const double* row) { return {vload(row), vload(row + 2)}; }

// 4-point DFT with the sign e^(-2 pi i r q / 4), inputs and outputs by residue.
ZEL_FFT_INLINE void dft4(CV (&x)[4]) {
    const CV u1 = x[0] + x[2], u2 = x[0] - x[2], t1 = x[1] + x[3], t2 = x[1] - x[3];
    x[0] = u1 + t1;
    x[2] = u1 - t1;
    x[1] = addMinusI(u2, t2);
    x[3] = subMinusI(u2, t2);
}

ZEL_FFT_INLINE void dft8(CV (&a)[8]) {
    const V s = vset1(kC), ms = vset1(-kC);
    const CV s04 = a[0] + a[4], d04 = a[0] - a[4], s26 = a[2] + a[6], d26 = a[2] - a[6];
    const CV s15 = a[1] + a[5], d15 = a[1] - a[5], s37 = a[3] + a[7], d37 = a[3] - a[7];
    const CV e = s04 + s26, o = s15 + s37, e2 = s04 - s26, o2 = s15 - s37;
    a[0] = e + o;
    a[4] = e - o;
    a[2] = addMinusI(e2, o2);
    a[6] = subMinusI(e2, o2);
    const CV K1 = addMinusI(d04, d26), K3 = subMinusI(d04, d26);
    // (d15 - i d37) e^(-i pi/4) and (d15 + i d37) e^(-3 i pi/4).
    const V alpha = (d15.re + d37.im) * s, beta = (d15.im - d37.re) * s;
    const V gamma = (d15.re - d37.im) * ms, delta = (d15.im + d37.re) * ms;
    const V ab = alpha + beta, ba = beta - alpha, gd = gamma - delta, dg = delta + gamma;
    a[1] = {K1.re + ab, K1.im + ba};
    a[5] = {K1.re - ab, K1.im - ba};
    a[3] = {K3.re + gd, K3.im + dg};
    a[7] = {K3.re - gd, K3.im - dg};
}

template <int R, bool Conj>
void radixStage(const double* in, double* out, std::int64_t S, std::int64_t G, const double* tw) {
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    for (std::int64_t g = 0; g < G; ++g) {
        const std::int64_t base = g * R * S;
        const double* row = tw;
        for (std::int64_t o = 0; o < S; o += 2, row += 4 * (R - 1)) {
            CV a[R];
            a[0] = load<Conj>(in, base + o);
#pragma GCC unroll 7
            for (int r = 1; r < R; ++r) a[r] = mul(load<Conj>(in, base + o + rev[r] * S), twiddleRow(row + 4 * (r - 1)));
            if constexpr (R == 4)
                dft4(a);
            else
                dft8(a);
#pragma GCC unroll 8
            for (int q = 0; q < R; ++q) store<Conj>(out, base + o + q * S, a[q]);
        }
    }
}

// The last radix-4 stage of a panel (one group): the table holds A = W^e and B = W^2e for the
// first half of the positions only; the second half lies P/8 further on, where A turns by
// e^(-i pi/4) and B by -i.
template <bool Conj>
ZEL_FFT_INLINE void compactButterfly(const double* in, double* out, std::int64_t o, std::int64_t S,
                                     CV A, CV B) {
    const CV x0 = load<Conj>(in, o), x1 = load<Conj>(in, o + S);
    const CV x2 = load<Conj>(in, o + 2 * S), x3 = load<Conj>(in, o + 3 * S);
    const CV b1 = mul(x1, B), b3 = mul(x3, B);
    const CV u = x0 + b1, v = x0 - b1;
    const CV p = mul(x2 + b3, A), q = mul(x2 - b3, A);
    store<Conj>(out, o, u + p);
    store<Conj>(out, o + 2 * S, u - p);
    store<Conj>(out, o + S, addMinusI(v, q));
    store<Conj>(out, o + 3 * S, subMinusI(v, q));
}

template <bool Conj>
void compactStage(const double* in, double* out, std::int64_t S, const double* tw) {
    const V c = vset1(kC);
    const std::int64_t half = S / 2;
    for (std::int64_t o = 0; o < half; o += 2, tw += 8) {
        const CV A = twiddleRow(tw), B = twiddleRow(tw + 4);
        compactButterfly<Conj>(in, out, o, S, A, B);
        const CV A2 = {(A.re + A.im) * c, (A.im - A.re) * c};
        const CV B2 = {B.im, -B.re};
        compactButterfly<Conj>(in, out, o + half, S, A2, B2);
    }
}

template <bool Conj>
void radix4Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw) {
    if (G == 1)
        compactStage<Conj>(in, out, S, tw);
    else
        radixStage<4, Conj>(in, out, S, G, tw);
}

}  // namespace

void fftFwdRadix8Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw) {
    radixStage<8, false>(in, out, S, G, tw);
}

void fftInvRadix8Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw) {
    radixStage<8, true>(in, out, S, G, tw);
}

void fftFwdRadix4Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw) {
    radix4Stage<false>(in, out, S, G, tw);
}

void fftInvRadix4Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw) {
    radix4Stage<true>(in, out, S, G, tw);
}

namespace {

ZEL_FFT_INLINE void swapPoints(double* d, std::int64_t i, std::int64_t j) {
    const V a = vload(d + 2 * i), b = vload(d + 2 * j);
    vstore(d + 2 * i, b);
    vstore(d + 2 * j, a);
}

void levelSizes(std::int32_t m, std::int64_t* specBytes, std::int64_t* workBytes) {
    const std::int32_t s = m - largeSplitOrder(m);
    if (s <= 16) {
        *specBytes = a64(16 * ((std::int64_t(1) << s) + 1));
        *workBytes = a64(16 * (std::int64_t(1) << s));
    } else {
        levelSizes(s, specBytes, workBytes);
    }
    *specBytes += 8 * (std::int64_t(1) << m);
    *workBytes = std::max(*workBytes, 16 * (std::int64_t(1) << largeBlockOrder(m)));
}

}  // namespace

void fftLargeSizes(std::int32_t m, std::int64_t* specBytes, std::int64_t* workBytes) {
    levelSizes(m, specBytes, workBytes);
    const std::int64_t M = std::int64_t(1) << m;
    if (m < 18) {
        *specBytes += a64(4 * (M / 4 + 1));
    } else {
        // Tile entries and the 257-value swap list, with room to align both.
        *specBytes += 4 * (std::int64_t(1) << (m - 10)) + 1088;
        *workBytes = std::max<std::int64_t>(*workBytes, 32768);
    }
}

void fftBitrevTile(double* tile, std::int64_t n, const std::uint32_t* swapList) {
    if (n < 4) return;
    const std::int64_t h = n / 2;
    // A point 2 a + u of the lower half and its partner: (t, a, u) goes to (u, rev(a), t), so
    // each listed pair moves four points of each group.
    std::int32_t i = 0;
    for (; swapList[i] != 0; i += 2) {
        const std::int64_t a = swapList[i] / 2, b = swapList[i + 1] / 2;
        swapPoints(tile, a, b);
        swapPoints(tile, a + 1, b + h);
        swapPoints(tile, a + h, b + 1);
        swapPoints(tile, a + h + 1, b + h + 1);
    }
    // Self-reversed groups, from the 0 that ends the pairs up to the final 0 of the list, only
    // exchange the two points that cross halves.
    for (std::int64_t j = i; j < h / 2; ++j) swapPoints(tile, swapList[j] / 2 + 1, swapList[j] / 2 + h);
}

void fftGatherPanel(const double* src, double* panel, std::int64_t stride, std::int64_t rows,
                    std::int32_t cols) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const double* in = src + 2 * r * stride;
        double* out = panel + 2 * r * cols;
        for (std::int32_t c = 0; c < cols; ++c) vstore(out + 2 * c, vload(in + 2 * c));
    }
}

void fftScatterPanel(double* dst, const double* panel, std::int64_t stride, std::int64_t rows,
                     std::int32_t cols, std::int32_t mode) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const double* in = panel + 2 * r * cols;
        double* out = dst + 2 * r * stride;
        if (mode == 1) {
            for (std::int32_t c = 0; c < cols; c += 2) storeI(out, c, loadP(in, c));
        } else {
            for (std::int32_t c = 0; c < cols; ++c) vstore(out + 2 * c, vload(in + 2 * c));
        }
    }
}

}  // namespace zel::ZEL_FFT_BUILD
