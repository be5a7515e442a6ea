// Straight-line transforms: real transforms of orders 0..5 and the 32-point complex transform
// of order 6. Everything is unrolled at compile time; twiddles are literal constants.

#include <cstdint>
#include <utility>

#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrtTwo = 1.4142135623730951;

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

// Forward real split of a complex spectrum z of M points into the packed spectrum of 2M reals.
template <int M, int... K>
ZEL_FFT_INLINE void splitForwardFixed(const Cx<double>* z, double* out,
                                      std::integer_sequence<int, K...>) {
    out[0] = z[0].re + z[0].im;
    out[1] = z[0].re - z[0].im;
    auto step = [&](auto kc) {
        constexpr int k = decltype(kc)::value;
        const double a = z[k].re, b = z[k].im, c = z[M - k].re, d = z[M - k].im;
        if constexpr (2 * k == M) {
            out[2 * k] = a;
            out[2 * k + 1] = -b;
        } else {
            constexpr int i = k * 32 / M;  // theta_k = 2 pi k / (2M) in 64ths of a turn
            constexpr double C = 0.5 * cos64(i), S = 0.5 - 0.5 * sin64(i);
            const double P = C * (b + d) + S * (a - c);
            const double Q = S * (b + d) - C * (a - c);
            out[2 * k] = c + P;
            out[2 * k + 1] = Q - d;
            out[2 * (M - k)] = a - P;
            out[2 * (M - k) + 1] = Q - b;
        }
    };
    (step(std::integral_constant<int, K + 1>{}), ...);
}

// Inverse real split: packed spectrum of 2M reals into twice the complex spectrum of M points.
template <int M, int... K>
ZEL_FFT_INLINE void splitInverseFixed(const double* x, Cx<double>* z,
                                      std::integer_sequence<int, K...>) {
    z[0] = {x[0] + x[1], x[0] - x[1]};
    auto step = [&](auto kc) {
        constexpr int k = decltype(kc)::value;
        const double a = x[2 * k], b = x[2 * k + 1];
        if constexpr (2 * k == M) {
            z[k] = {2.0 * a, -2.0 * b};
        } else {
            const double c = x[2 * (M - k)], d = x[2 * (M - k) + 1];
            constexpr int i = k * 32 / M;
            constexpr double tc = cos64(i), ts = -sin64(i);
            const double P = ts * (a - c) - tc * (b + d);
            const double Q = tc * (a - c) + ts * (b + d);
            z[k] = {a + c + P, (b - d) + Q};
            z[M - k] = {a + c - P, Q - (b - d)};
        }
    };
    (step(std::integral_constant<int, K + 1>{}), ...);
}

template <bool Scaled>
ZEL_FFT_INLINE void emit(double* dst, int i, double v, double scale) {
    dst[i] = Scaled ? v * scale : v;
}

template <bool Scaled>
void realForward0(const double* src, double* dst, double scale) {
    emit<Scaled>(dst, 0, src[0], scale);
}

template <bool Scaled>
void realForward1(const double* src, double* dst, double scale) {
    const double x0 = src[0], x1 = src[1];
    emit<Scaled>(dst, 0, x0 + x1, scale);
    emit<Scaled>(dst, 1, x0 - x1, scale);
}

template <bool Scaled>
void realForward2(const double* src, double* dst, double scale) {
    const double x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
    emit<Scaled>(dst, 0, x0 + x1 + x2 + x3, scale);
    emit<Scaled>(dst, 1, x0 - x1 + x2 - x3, scale);
    emit<Scaled>(dst, 2, x0 - x2, scale);
    emit<Scaled>(dst, 3, x3 - x1, scale);
}

template <bool Scaled>
void realForward3(const double* src, double* dst, double scale) {
    const double a0 = src[0] + src[4], a1 = src[0] - src[4];
    const double b0 = src[2] + src[6], b1 = src[2] - src[6];
    const double c0 = src[1] + src[5], c1 = src[1] - src[5];
    const double d0 = src[3] + src[7], d1 = src[3] - src[7];
    const double hm = kSqrtHalf * (c1 - d1), hp = kSqrtHalf * (c1 + d1);
    emit<Scaled>(dst, 0, (a0 + b0) + (c0 + d0), scale);
    emit<Scaled>(dst, 1, (a0 + b0) - (c0 + d0), scale);
    emit<Scaled>(dst, 2, a1 + hm, scale);
    emit<Scaled>(dst, 3, -(b1 + hp), scale);
    emit<Scaled>(dst, 4, a0 - b0, scale);
    emit<Scaled>(dst, 5, d0 - c0, scale);
    emit<Scaled>(dst, 6, a1 - hm, scale);
    emit<Scaled>(dst, 7, b1 - hp, scale);
}

// Orders 4 and 5: complex transform of the sample pairs, then the real split.
template <int Order, bool Scaled>
void realForwardSplit(const double* src, double* dst, double scale) {
    constexpr int M = 1 << (Order - 1);
    Cx<double> z[M];
#pragma GCC unroll 64
    for (int j = 0; j < M; ++j) z[j] = {src[2 * j], src[2 * j + 1]};
    cdft<M, false>(z);
    double out[2 * M];
    splitForwardFixed<M>(z, out, std::make_integer_sequence<int, M / 2>{});
#pragma GCC unroll 64
    for (int i = 0; i < 2 * M; ++i) emit<Scaled>(dst, i, out[i], scale);
}

template <bool Scaled>
void realInverse0(const double* src, double* dst, double scale) {
    emit<Scaled>(dst, 0, src[0], scale);
}

template <bool Scaled>
void realInverse1(const double* src, double* dst, double scale) {
    const double a = src[0], b = src[1];
    emit<Scaled>(dst, 0, a + b, scale);
    emit<Scaled>(dst, 1, a - b, scale);
}

template <bool Scaled>
void realInverse2(const double* src, double* dst, double scale) {
    const double s = src[0] + src[1], d = src[0] - src[1];
    const double r = 2.0 * src[2], i = 2.0 * src[3];
    emit<Scaled>(dst, 0, s + r, scale);
    emit<Scaled>(dst, 1, d - i, scale);
    emit<Scaled>(dst, 2, s - r, scale);
    emit<Scaled>(dst, 3, d + i, scale);
}

template <bool Scaled>
void realInverse3(const double* src, double* dst, double scale) {
    const double A = src[0] + src[1], B = src[0] - src[1];
    const double r1 = src[2], i1 = src[3], r2 = src[4], i2 = src[5], r3 = src[6], i3 = src[7];
    const double e0 = A + 2.0 * r2, e1 = A - 2.0 * r2;
    const double p = 2.0 * (r1 + r3), q = 2.0 * (i3 - i1);
    const double u = kSqrtTwo * ((r1 - i1) - (r3 + i3));
    const double v = kSqrtTwo * ((r1 + i1) - (r3 - i3));
    const double o0 = B - 2.0 * i2, o1 = B + 2.0 * i2;
    emit<Scaled>(dst, 0, e0 + p, scale);
    emit<Scaled>(dst, 1, o0 + u, scale);
    emit<Scaled>(dst, 2, e1 + q, scale);
    emit<Scaled>(dst, 3, o1 - v, scale);
    emit<Scaled>(dst, 4, e0 - p, scale);
    emit<Scaled>(dst, 5, o0 - u, scale);
    emit<Scaled>(dst, 6, e1 - q, scale);
    emit<Scaled>(dst, 7, o1 + v, scale);
}

template <int Order, bool Scaled>
void realInverseSplit(const double* src, double* dst, double scale) {
    constexpr int M = 1 << (Order - 1);
    double x[2 * M];
#pragma GCC unroll 64
    for (int i = 0; i < 2 * M; ++i) x[i] = src[i];
    Cx<double> z[M];
    splitInverseFixed<M>(x, z, std::make_integer_sequence<int, M / 2>{});
    cdft<M, true>(z);
#pragma GCC unroll 64
    for (int j = 0; j < M; ++j) {
        emit<Scaled>(dst, 2 * j, z[j].re, scale);
        emit<Scaled>(dst, 2 * j + 1, z[j].im, scale);
    }
}

template <void (*F)(const double*, double*, double)>
void plain(const double* src, double* dst) {
    F(src, dst, 1.0);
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

const FftCodeletFn fftRealForwardCodelets[6] = {
    &plain<&realForward0<false>>,          &plain<&realForward1<false>>,
    &plain<&realForward2<false>>,          &plain<&realForward3<false>>,
    &plain<&realForwardSplit<4, false>>,   &plain<&realForwardSplit<5, false>>,
};
const FftScaledCodeletFn fftRealForwardScaledCodelets[6] = {
    &realForward0<true>, &realForward1<true>,         &realForward2<true>,
    &realForward3<true>, &realForwardSplit<4, true>,  &realForwardSplit<5, true>,
};
const FftCodeletFn fftRealInverseCodelets[6] = {
    &plain<&realInverse0<false>>,          &plain<&realInverse1<false>>,
    &plain<&realInverse2<false>>,          &plain<&realInverse3<false>>,
    &plain<&realInverseSplit<4, false>>,   &plain<&realInverseSplit<5, false>>,
};
const FftScaledCodeletFn fftRealInverseScaledCodelets[6] = {
    &realInverse0<true>, &realInverse1<true>,         &realInverse2<true>,
    &realInverse3<true>, &realInverseSplit<4, true>,  &realInverseSplit<5, true>,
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
