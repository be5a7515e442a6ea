// Real transforms of orders 0 to 5 of the SSSE3 levels: straight-line scalar code following
// the split-radix formulas step by step, so every level that follows them (the AVX level for
// orders 0 to 4) gives the same bits. The scaled members multiply the first layer's values.
// Orders 0 to 4 are the AVX level's routines; order 5 applies the same scheme one order up.

#include <cstdint>

#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

#include "dsp/fft/FftSmallRealFormulas.inc"

constexpr double kC1 = 0.9807852804032304;   // cos(pi/16)
constexpr double kS1 = 0.19509032201612825;  // sin(pi/16), one unit in the last place low
constexpr double kC3 = 0.8314696123025452;   // cos(3 pi/16)
constexpr double kS3 = 0.5555702330196022;   // sin(3 pi/16)

// cos(n pi/16) and sin(n pi/16), n = 1..7, from the stored constants.
constexpr double kCos16[8] = {1.0, kC1, kC2, kC3, kR, kS3, kS2, kS1};
constexpr double kSin16[8] = {0.0, kS1, kS2, kS3, kR, kC3, kC2, kC1};

struct Cx {
    double re, im;
};

// 8-point complex transform, radix-2 decimation in frequency, on values already through the
// first layer: a = z_n + z_(n+4), b = z_n - z_(n+4). Inv selects the sign (omega = i).
template <bool Inv>
inline __attribute__((always_inline)) void dft8Core(const Cx (&a)[4], const Cx (&b)[4], Cx (&Z)[8]) {
    // omega times z: -i z forward, i z inverse.
    auto omega = [](Cx z) -> Cx { return Inv ? Cx{-z.im, z.re} : Cx{z.im, -z.re}; };
    const Cx a02 = {a[0].re + a[2].re, a[0].im + a[2].im}, b02 = {a[0].re - a[2].re, a[0].im - a[2].im};
    const Cx c13 = {a[1].re + a[3].re, a[1].im + a[3].im};
    const Cx d13 = omega({a[1].re - a[3].re, a[1].im - a[3].im});
    Z[0] = {a02.re + c13.re, a02.im + c13.im};
    Z[2] = {b02.re + d13.re, b02.im + d13.im};
    Z[4] = {a02.re - c13.re, a02.im - c13.im};
    Z[6] = {b02.re - d13.re, b02.im - d13.im};
    const Cx m = {kR * (b[1].re - b[3].re), kR * (b[1].im - b[3].im)};
    const Cx p = {kR * (b[1].re + b[3].re), kR * (b[1].im + b[3].im)};
    const Cx P = {b[0].re + m.re, b[0].im + m.im}, Q = {b[0].re - m.re, b[0].im - m.im};
    const Cx S = omega({b[2].re + p.re, b[2].im + p.im}), T = omega({b[2].re - p.re, b[2].im - p.im});
    Z[1] = {P.re + S.re, P.im + S.im};
    Z[7] = {P.re - S.re, P.im - S.im};
    Z[3] = {Q.re - T.re, Q.im - T.im};
    Z[5] = {Q.re + T.re, Q.im + T.im};
}

// Split-radix one order up from order 4: even bins from the order-4 transform of the sums,
// odd bins from the 8-point transform of the rotated differences.
template <bool Scaled>
void forward5(const double* src, double* dst, double f) {
    double x[32];
    for (int i = 0; i < 32; ++i) x[i] = src[i];
    double s[16], d[16];
    for (int n = 0; n < 16; ++n) {
        s[n] = sc<Scaled>(x[n] + x[n + 16], f);
        d[n] = sc<Scaled>(x[n] - x[n + 16], f);
    }
    double even[16];
    forward4<false>(s, even, 1.0);
    // z_n = (d_n - i d_(n+8)) W^n, W = e^(-2 pi i / 32).
    Cx z[8];
    z[0] = {d[0], 0.0 - d[8]};
    for (int n = 1; n < 8; ++n) {
        if (n == 4) {
            z[n] = {kR * (d[4] - d[12]), 0.0 - kR * (d[4] + d[12])};
        } else {
            z[n] = {d[n] * kCos16[n] - d[n + 8] * kSin16[n], 0.0 - (d[n] * kSin16[n] + d[n + 8] * kCos16[n])};
        }
    }
    Cx a[4], b[4], Z[8];
    for (int n = 0; n < 4; ++n) {
        a[n] = {z[n].re + z[n + 4].re, z[n].im + z[n + 4].im};
        b[n] = {z[n].re - z[n + 4].re, z[n].im - z[n + 4].im};
    }
    dft8Core<false>(a, b, Z);
    dst[0] = even[0];
    dst[1] = even[1];
    for (int k = 1; k < 8; ++k) {
        dst[4 * k] = even[2 * k];
        dst[4 * k + 1] = even[2 * k + 1];
    }
    // X_(4k+1) = Z_k, X_(4k+3) = conj(Z_(7-k)).
    for (int k = 0; k < 4; ++k) {
        dst[2 * (4 * k + 1)] = Z[k].re;
        dst[2 * (4 * k + 1) + 1] = Z[k].im;
        dst[2 * (4 * k + 3)] = Z[7 - k].re;
        dst[2 * (4 * k + 3) + 1] = 0.0 - Z[7 - k].im;
    }
}

// The forward scheme transposed: even samples through the order-4 inverse of the even bins,
// odd ones through the 8-point inverse of the bins 4k + 1 and the conjugate rotations.
template <bool Scaled>
void inverse5(const double* src, double* dst, double f) {
    double y[32];
    for (int i = 0; i < 32; ++i) y[i] = src[i];
    // Even bins X_0, X_16, X_2, X_4, ..., X_14 as the packed spectrum of 16 points.
    double evenIn[16], e[16];
    evenIn[0] = y[0];
    evenIn[1] = y[1];
    for (int k = 1; k < 8; ++k) {
        evenIn[2 * k] = y[4 * k];
        evenIn[2 * k + 1] = y[4 * k + 1];
    }
    inverse4<Scaled>(evenIn, e, f);
    // Z_k = X_(4k+1); above N/2 as conj(X_(31-4k)).
    Cx Z[8];
    for (int k = 0; k < 4; ++k) {
        Z[k] = {y[2 * (4 * k + 1)], y[2 * (4 * k + 1) + 1]};
        Z[k + 4] = {y[2 * (15 - 4 * k)], 0.0 - y[2 * (15 - 4 * k) + 1]};
    }
    Cx a[4], b[4], V[8];
    for (int n = 0; n < 4; ++n) {
        a[n] = {sc<Scaled>(Z[n].re + Z[n + 4].re, f), sc<Scaled>(Z[n].im + Z[n + 4].im, f)};
        b[n] = {sc<Scaled>(Z[n].re - Z[n + 4].re, f), sc<Scaled>(Z[n].im - Z[n + 4].im, f)};
    }
    dft8Core<true>(a, b, V);
    // w_n = e^(2 pi i n / 32) V_n; o_n = 2 Re w_n and o_(n+8) = -2 Im w_n, with the minus
    // folded into the last layer (p_n = 2 Im w_n).
    double o[8], p[8];
    o[0] = 2.0 * V[0].re;
    p[0] = 2.0 * V[0].im;
    for (int n = 1; n < 8; ++n) {
        if (n == 4) {
            o[n] = kQ * (V[4].re - V[4].im);
            p[n] = kQ * (V[4].im + V[4].re);
        } else {
            o[n] = 2.0 * (kCos16[n] * V[n].re - kSin16[n] * V[n].im);
            p[n] = 2.0 * (kCos16[n] * V[n].im + kSin16[n] * V[n].re);
        }
    }
    for (int n = 0; n < 8; ++n) {
        dst[n] = e[n] + o[n];
        dst[n + 16] = e[n] - o[n];
        dst[n + 8] = e[n + 8] - p[n];
        dst[n + 24] = e[n + 8] + p[n];
    }
}

template <void (*F)(const double*, double*, double)>
void unscaled(const double* src, double* dst) {
    F(src, dst, 1.0);
}

}  // namespace

// Orders 0 and 1 are the same transform in both directions.
const FftCodeletFn fftFwdRealSmall[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&forward2<false>>,
    &unscaled<&forward3<false>>, &unscaled<&forward4<false>>, &unscaled<&forward5<false>>,
};
const FftScaledCodeletFn fftFwdRealSmallScaled[6] = {
    &forward0<true>, &forward1<true>, &forward2<true>, &forward3<true>, &forward4<true>, &forward5<true>,
};
const FftCodeletFn fftInvRealSmall[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&inverse2<false>>,
    &unscaled<&inverse3<false>>, &unscaled<&inverse4<false>>, &unscaled<&inverse5<false>>,
};
const FftScaledCodeletFn fftInvRealSmallScaled[6] = {
    &forward0<true>, &forward1<true>, &inverse2<true>, &inverse3<true>, &inverse4<true>, &inverse5<true>,
};

}  // namespace zel::ZEL_FFT_BUILD
