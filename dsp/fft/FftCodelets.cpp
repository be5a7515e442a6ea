// Straight-line transforms: the real transforms of orders 0..5 (the formulas every level shares)
// and the 32-point complex transform of order 6, unrolled at compile time with literal twiddles.

#include <cstdint>
#include <utility>

#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// sin(2 pi j / 64), j = 0..16, correctly rounded.
constexpr double kSin64[17] = {
    0.0, 0.0980171403295606, 0.19509032201612828, 0.2902846772544624, 0.3826834323650898,
    0.47139673682599764, 0.5555702330196022, 0.6343932841636455, 0.7071067811865476,
    0.773010453362737, 0.8314696123025452, 0.881921264348355, 0.9238795325112867,
    0.9569403357322088, 0.9807852804032304, 0.9951847266721969, 1.0,
};

constexpr double sin64(int i) {
    i &= 63;
    const int r = i & 15;
    switch (i >> 4) {
        case 0: return kSin64[r];
        case 1: return kSin64[16 - r];
        case 2: return -kSin64[r];
        default: return -kSin64[16 - r];
    }
}
constexpr double cos64(int i) { return sin64(i + 16); }

template <class T>
struct Cx {
    T re, im;
};
template <class T>
ZEL_FFT_INLINE Cx<T> operator+(Cx<T> a, Cx<T> b) { return {a.re + b.re, a.im + b.im}; }
template <class T>
ZEL_FFT_INLINE Cx<T> operator-(Cx<T> a, Cx<T> b) { return {a.re - b.re, a.im - b.im}; }

template <class T>
ZEL_FFT_INLINE T bc(double c);
template <>
ZEL_FFT_INLINE double bc<double>(double c) { return c; }
template <>
ZEL_FFT_INLINE V bc<V>(double c) { return vset1(c); }

// z * e^(-2 pi i I / 64) forward, z * e^(+2 pi i I / 64) inverse.
template <int I, bool Inv, class T>
ZEL_FFT_INLINE Cx<T> rot64(Cx<T> z) {
    constexpr int i = I & 63;
    // Quarter turns: forward i = 16 and inverse i = 48 multiply by -i, the other two by i.
    constexpr bool minusI = (i == 16 && !Inv) || (i == 48 && Inv);
    constexpr bool plusI = (i == 16 && Inv) || (i == 48 && !Inv);
    if constexpr (i == 0) {
        return z;
    } else if constexpr (i == 32) {
        return {-z.re, -z.im};
    } else if constexpr (minusI) {
        return {z.im, -z.re};
    } else if constexpr (plusI) {
        return {-z.im, z.re};
    } else {
        const T c = bc<T>(cos64(i)), s = bc<T>(sin64(i));
        if constexpr (Inv)
            return {z.re * c - z.im * s, z.im * c + z.re * s};
        else
            return {z.re * c + z.im * s, z.im * c - z.re * s};
    }
}

template <bool Inv, class T>
ZEL_FFT_INLINE void cdft4(Cx<T>* a) {
    const Cx<T> t0 = a[0] + a[2], t1 = a[0] - a[2], t2 = a[1] + a[3];
    const Cx<T> t3 = rot64<16, Inv>(a[1] - a[3]);
    a[0] = t0 + t2;
    a[2] = t0 - t2;
    a[1] = t1 + t3;
    a[3] = t1 - t3;
}

template <bool Inv, class T>
ZEL_FFT_INLINE void cdft8(Cx<T>* a) {
    Cx<T> e[4] = {a[0] + a[4], a[1] + a[5], a[2] + a[6], a[3] + a[7]};
    Cx<T> o[4] = {a[0] - a[4], rot64<8, Inv>(a[1] - a[5]), rot64<16, Inv>(a[2] - a[6]),
                  rot64<24, Inv>(a[3] - a[7])};
    cdft4<Inv>(e);
    cdft4<Inv>(o);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        a[2 * q] = e[q];
        a[2 * q + 1] = o[q];
    }
}

template <int N, bool Inv, class T>
ZEL_FFT_INLINE void cdft(Cx<T>* a);

template <int N, bool Inv, class T, int... K>
ZEL_FFT_INLINE void twiddleRows(Cx<T>* b, std::integer_sequence<int, K...>) {
    constexpr int Q = N / 4;
    ((b[K] = rot64<(K / Q) * (K % Q) * (64 / N), Inv>(b[K])), ...);
}

// Radix-4 decimation in time: four sub-transforms of the samples p, p + 4, ...
template <int N, bool Inv, class T>
ZEL_FFT_INLINE void cdftRadix4(Cx<T>* a) {
    constexpr int Q = N / 4;
    Cx<T> b[N];
#pragma GCC unroll 64
    for (int p = 0; p < 4; ++p)
#pragma GCC unroll 64
        for (int j = 0; j < Q; ++j) b[p * Q + j] = a[4 * j + p];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) cdft<Q, Inv>(b + p * Q);
    twiddleRows<N, Inv>(b, std::make_integer_sequence<int, N>{});
#pragma GCC unroll 64
    for (int k = 0; k < Q; ++k) {
        Cx<T> t[4] = {b[k], b[Q + k], b[2 * Q + k], b[3 * Q + k]};
        cdft4<Inv>(t);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) a[k + Q * r] = t[r];
    }
}

template <int N, bool Inv, class T>
ZEL_FFT_INLINE void cdft(Cx<T>* a) {
    if constexpr (N == 2) {
        const Cx<T> t = a[0];
        a[0] = t + a[1];
        a[1] = t - a[1];
    } else if constexpr (N == 4) {
        cdft4<Inv>(a);
    } else if constexpr (N == 8) {
        cdft8<Inv>(a);
    } else {
        cdftRadix4<N, Inv>(a);
    }
}

// 32-point complex transform: the 16-point transforms of the even and the odd samples run in
// the two lanes, then one radix-2 step combines them.
template <bool Inv, bool Scaled>
ZEL_FFT_INLINE void complex32(const double* src, double* dst, double scale) {
    Cx<V> a[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        const V e = vload(src + 4 * j), o = vload(src + 4 * j + 2);
        a[j] = {vlo(e, o), vhi(e, o)};
    }
    cdft<16, Inv>(a);
    const V sc = vset1(scale);
    auto combine = [&](auto kc) {
        constexpr int k = decltype(kc)::value;
        // Lane 0 keeps E_k, lane 1 becomes W32^k O_k.
        constexpr double c = cos64(2 * k), s = Inv ? sin64(2 * k) : -sin64(2 * k);
        const V wr = _mm_set_pd(c, 1.0), wi = _mm_set_pd(s, 0.0);
        const Cx<V> z = a[k];
        const V tr = z.re * wr - z.im * wi, ti = z.re * wi + z.im * wr;
        const V e = vlo(tr, ti), o = vhi(tr, ti);
        V lo = e + o, hi = e - o;
        if constexpr (Scaled) {
            lo = lo * sc;
            hi = hi * sc;
        }
        vstore(dst + 2 * k, lo);
        vstore(dst + 2 * (k + 16), hi);
    };
    [&]<int... K>(std::integer_sequence<int, K...>) {
        (combine(std::integral_constant<int, K>{}), ...);
    }(std::make_integer_sequence<int, 16>{});
}

}  // namespace

// The real transforms of orders 0 to 5 are the SSSE3 levels' formulas, compiled here for this
// level, so that the baseline and the SSSE3 levels give the same bits.
namespace {
namespace formulas {
#include "dsp/fft/FftSmallRealFormulas.inc"

#include "dsp/fft/FftSmallRealOrder5.inc"
}  // namespace formulas
}  // namespace

using namespace formulas;

const FftCodeletFn fftRealForwardCodelets[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&forward2<false>>,
    &unscaled<&forward3<false>>, &unscaled<&forward4<false>>, &unscaled<&forward5<false>>,
};
const FftScaledCodeletFn fftRealForwardScaledCodelets[6] = {
    &forward0<true>, &forward1<true>, &forward2<true>, &forward3<true>, &forward4<true>, &forward5<true>,
};
// Orders 0 and 1 are the same transform in both directions.
const FftCodeletFn fftRealInverseCodelets[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&inverse2<false>>,
    &unscaled<&inverse3<false>>, &unscaled<&inverse4<false>>, &unscaled<&inverse5<false>>,
};
const FftScaledCodeletFn fftRealInverseScaledCodelets[6] = {
    &forward0<true>, &forward1<true>, &inverse2<true>, &inverse3<true>, &inverse4<true>, &inverse5<true>,
};

void fftComplex32Forward(const double* src, double* dst) { complex32<false, false>(src, dst, 1.0); }
void fftComplex32ForwardScaled(const double* src, double* dst, double scale) {
    complex32<false, true>(src, dst, scale);
}
void fftComplex32Inverse(const double* src, double* dst) { complex32<true, false>(src, dst, 1.0); }
void fftComplex32InverseScaled(const double* src, double* dst, double scale) {
    complex32<true, true>(src, dst, scale);
}

}  // namespace zel::ZEL_FFT_BUILD
