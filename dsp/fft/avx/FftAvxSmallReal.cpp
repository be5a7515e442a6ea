// Real transforms of orders 0 to 4 at code level 4: straight-line scalar code, the same
// formulas in the same order as the SSSE3 level's members, so both levels give the same bits.
// Negations of intermediate values are folded into the neighbouring subtraction, as the
// order-3 formulas do.

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_avx {

namespace {

constexpr double kR = 0.7071067811865476;   // sqrt(1/2)
constexpr double kQ = 1.4142135623730951;   // sqrt(2), where a doubled value meets kR
constexpr double kC2 = 0.9238795325112867;  // cos(pi/8)
constexpr double kS2 = 0.3826834323650898;  // sin(pi/8)

// The first layer's values are multiplied by the factor in the scaled members.
template <bool Scaled>
inline __attribute__((always_inline)) double sc(double v, double f) {
    return Scaled ? v * f : v;
}

template <bool Scaled>
void forward0(const double* src, double* dst, double f) {
    dst[0] = sc<Scaled>(src[0], f);
}

template <bool Scaled>
void forward1(const double* src, double* dst, double f) {
    const double x0 = src[0], x1 = src[1];
    dst[0] = sc<Scaled>(x0 + x1, f);
    dst[1] = sc<Scaled>(x0 - x1, f);
}

template <bool Scaled>
void forward2(const double* src, double* dst, double f) {
    const double x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
    const double a = sc<Scaled>(x0 + x2, f), b = sc<Scaled>(x0 - x2, f);
    const double c = sc<Scaled>(x1 + x3, f), d = sc<Scaled>(x3 - x1, f);
    dst[0] = a + c;
    dst[1] = a - c;
    dst[2] = b;
    dst[3] = d;
}

// The order-3 formulas on eight values already through the first layer, as sums s (x_n +
// x_(n+4)) and differences of x_n and x_(n+4) in the order-3 naming.
struct Order3Out {
    double v[8];
};

inline __attribute__((always_inline)) Order3Out order3Core(double a, double b, double c, double d,
                                                           double p, double t, double g, double h) {
    const double e = a + c;
    const double u = kR * (g - h);
    const double v = -kR * (g + h);
    return {{e + (p + t), e - (p + t), b + u, v - d, a - c, 0.0 - (p - t), b - u, d + v}};
}

template <bool Scaled>
void forward3(const double* src, double* dst, double f) {
    double x[8];
    for (int i = 0; i < 8; ++i) x[i] = src[i];
    const Order3Out o = order3Core(sc<Scaled>(x[0] + x[4], f), sc<Scaled>(x[0] - x[4], f),
                                   sc<Scaled>(x[2] + x[6], f), sc<Scaled>(x[2] - x[6], f),
                                   sc<Scaled>(x[1] + x[5], f), sc<Scaled>(x[3] + x[7], f),
                                   sc<Scaled>(x[1] - x[5], f), sc<Scaled>(x[3] - x[7], f));
    for (int i = 0; i < 8; ++i) dst[i] = o.v[i];
}

// Split-radix: even bins from the order-3 transform of the sums, odd bins from the 4-point
// complex transform of the rotated differences.
template <bool Scaled>
void forward4(const double* src, double* dst, double f) {
    double x[16];
    for (int i = 0; i < 16; ++i) x[i] = src[i];
    double s[8], d[8];
    for (int n = 0; n < 8; ++n) {
        s[n] = sc<Scaled>(x[n] + x[n + 8], f);
        d[n] = sc<Scaled>(x[n] - x[n + 8], f);
    }
    const Order3Out even = order3Core(s[0] + s[4], s[0] - s[4], s[2] + s[6], s[2] - s[6],
                                      s[1] + s[5], s[3] + s[7], s[1] - s[5], s[3] - s[7]);
    // z_n = (d_n - i d_(n+4)) W^n, W = e^(-2 pi i / 16); z_0 = (d0, -d4) stays folded.
    const double z1r = d[1] * kC2 - d[5] * kS2, z1i = -(d[1] * kS2 + d[5] * kC2);
    const double z2r = kR * (d[2] - d[6]), z2i = -(kR * (d[2] + d[6]));
    const double z3r = d[3] * kS2 - d[7] * kC2, z3i = -(d[3] * kC2 + d[7] * kS2);
    const double Ar = d[0] + z2r, Ai = z2i - d[4];
    const double Br = d[0] - z2r, Bi = -d[4] - z2i;
    const double Cr = z1r + z3r, Ci = z1i + z3i;
    const double Dr = z1r - z3r, Di = z1i - z3i;
    // X1 = Z0, X5 = Z1, X3 = conj(Z3), X7 = conj(Z2).
    dst[0] = even.v[0];
    dst[1] = even.v[1];
    dst[2] = Ar + Cr;
    dst[3] = Ai + Ci;
    dst[4] = even.v[2];
    dst[5] = even.v[3];
    dst[6] = Br - Di;
    dst[7] = (d[4] + z2i) - Dr;
    dst[8] = even.v[4];
    dst[9] = even.v[5];
    dst[10] = Br + Di;
    dst[11] = Bi - Dr;
    dst[12] = even.v[6];
    dst[13] = even.v[7];
    dst[14] = Ar - Cr;
    dst[15] = Ci - Ai;
}

template <bool Scaled>
void inverse2(const double* src, double* dst, double f) {
    const double y0 = src[0], y1 = src[1], y2 = src[2], y3 = src[3];
    const double a = sc<Scaled>(y0 + y1, f), b = sc<Scaled>(y0 - y1, f);
    const double r = sc<Scaled>(2.0 * y2, f), i = sc<Scaled>(2.0 * y3, f);
    dst[0] = a + r;
    dst[1] = b - i;
    dst[2] = a - r;
    dst[3] = b + i;
}

// The order-3 inverse formulas on its first layer: a = y0 + y1, b = y0 - y1, the doubled
// parts of bin 2 and the sums and differences of bins 1 and 3.
inline __attribute__((always_inline)) Order3Out inverse3Core(double a, double b, double r2,
                                                             double i2, double sp, double sq,
                                                             double sm, double sn) {
    const double e = a + r2, f = a - r2, g = b - i2, h = b + i2;
    const double P = 2.0 * sp, Q = 2.0 * sq;
    const double u = kQ * (sm - sn), w = kQ * (sm + sn);
    return {{e + P, g + u, f - Q, h - w, e - P, g - u, f + Q, h + w}};
}

template <bool Scaled>
void inverse3(const double* src, double* dst, double f) {
    double y[8];
    for (int i = 0; i < 8; ++i) y[i] = src[i];
    const Order3Out o = inverse3Core(
        sc<Scaled>(y[0] + y[1], f), sc<Scaled>(y[0] - y[1], f), sc<Scaled>(2.0 * y[4], f),
        sc<Scaled>(2.0 * y[5], f), sc<Scaled>(y[2] + y[6], f), sc<Scaled>(y[3] - y[7], f),
        sc<Scaled>(y[2] - y[6], f), sc<Scaled>(y[3] + y[7], f));
    for (int i = 0; i < 8; ++i) dst[i] = o.v[i];
}

// The forward scheme transposed: even bins through the order-3 inverse, odd bins through the
// 4-point inverse complex transform and the conjugate rotations.
template <bool Scaled>
void inverse4(const double* src, double* dst, double f) {
    double y[16];
    for (int i = 0; i < 16; ++i) y[i] = src[i];
    const Order3Out e = inverse3Core(
        sc<Scaled>(y[0] + y[1], f), sc<Scaled>(y[0] - y[1], f), sc<Scaled>(2.0 * y[8], f),
        sc<Scaled>(2.0 * y[9], f), sc<Scaled>(y[4] + y[12], f), sc<Scaled>(y[5] - y[13], f),
        sc<Scaled>(y[4] - y[12], f), sc<Scaled>(y[5] + y[13], f));
    // V0 = X1, V1 = X5, V2 = conj(X7), V3 = conj(X3).
    const double Ar = sc<Scaled>(y[2] + y[14], f), Ai = sc<Scaled>(y[3] - y[15], f);
    const double Br = sc<Scaled>(y[2] - y[14], f), Bi = sc<Scaled>(y[3] + y[15], f);
    const double Cr = sc<Scaled>(y[10] + y[6], f), Ci = sc<Scaled>(y[11] - y[7], f);
    const double Dr = sc<Scaled>(y[10] - y[6], f), Di = sc<Scaled>(y[11] + y[7], f);
    const double W0r = Ar + Cr, W0i = Ai + Ci;
    const double W2r = Ar - Cr, W2i = Ai - Ci;
    const double W1r = Br - Di, W1i = Bi + Dr;
    const double W3r = Br + Di, W3i = Bi - Dr;
    // o_n = 2 Re w_n and o_(n+4) = -2 Im w_n, w_n = e^(2 pi i n / 16) W_n; the minus is
    // folded into the last layer.
    const double o0 = 2.0 * W0r, o4 = 2.0 * W0i;
    const double o1 = 2.0 * (kC2 * W1r - kS2 * W1i), o5 = 2.0 * (kC2 * W1i + kS2 * W1r);
    const double o2 = kQ * (W2r - W2i), o6 = kQ * (W2r + W2i);
    const double o3 = 2.0 * (kS2 * W3r - kC2 * W3i), o7 = 2.0 * (kS2 * W3i + kC2 * W3r);
    const double ev[8] = {e.v[0], e.v[1], e.v[2], e.v[3], e.v[4], e.v[5], e.v[6], e.v[7]};
    dst[0] = ev[0] + o0;
    dst[8] = ev[0] - o0;
    dst[1] = ev[1] + o1;
    dst[9] = ev[1] - o1;
    dst[2] = ev[2] + o2;
    dst[10] = ev[2] - o2;
    dst[3] = ev[3] + o3;
    dst[11] = ev[3] - o3;
    dst[4] = ev[4] - o4;
    dst[12] = ev[4] + o4;
    dst[5] = ev[5] - o5;
    dst[13] = ev[5] + o5;
    dst[6] = ev[6] - o6;
    dst[14] = ev[6] + o6;
    dst[7] = ev[7] - o7;
    dst[15] = ev[7] + o7;
}

template <void (*F)(const double*, double*, double)>
void unscaled(const double* src, double* dst) {
    F(src, dst, 1.0);
}

}  // namespace

// Orders 0 and 1 are the same transform in both directions.
const FftSmallFn fftFwdRealSmall[5] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&forward2<false>>,
    &unscaled<&forward3<false>>, &unscaled<&forward4<false>>,
};
const FftSmallScaledFn fftFwdRealSmallScaled[5] = {
    &forward0<true>, &forward1<true>, &forward2<true>, &forward3<true>, &forward4<true>,
};
const FftSmallFn fftInvRealSmall[5] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&inverse2<false>>,
    &unscaled<&inverse3<false>>, &unscaled<&inverse4<false>>,
};
const FftSmallScaledFn fftInvRealSmallScaled[5] = {
    &forward0<true>, &forward1<true>, &inverse2<true>, &inverse3<true>, &inverse4<true>,
};

}  // namespace zel::fft_avx
