// The real split between the half-size complex spectrum Z and the packed real spectrum X.
// Each step handles k, k + 1 from the front with M - k, M - k - 1 from the back; the last
// step meets itself at k = M/2, where both writes give the same value.

#include <cstdint>

#include "dsp/fft/FftLevel.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// Complex values M - k and M - k - 1 into the lanes.
ZEL_FFT_INLINE CV loadBack(const double* d, std::int64_t M, std::int64_t k) {
    const V p0 = vload(d + 2 * (M - k - 1)), p1 = vload(d + 2 * (M - k));
    return {vlo(p1, p0), vhi(p1, p0)};
}

ZEL_FFT_INLINE void storeBack(double* d, std::int64_t M, std::int64_t k, CV v) {
    vstore(d + 2 * (M - k - 1), vhi(v.re, v.im));
    vstore(d + 2 * (M - k), vlo(v.re, v.im));
}

// C = cos/2, S = 1/2 - sin/2.
ZEL_FFT_INLINE void forwardStep(double* d, std::int64_t M, std::int64_t k, V C, V S) {
    const CV z = loadI(d, k), zb = loadBack(d, M, k);
    const V bd = z.im + zb.im, ac = z.re - zb.re;
    const V P = C * bd + S * ac;
    const V Q = S * bd - C * ac;
    storeI(d, k, {zb.re + P, Q - zb.im});
    storeBack(d, M, k, {z.re - P, Q - z.im});
}

// tc = cos, ts = -sin.
ZEL_FFT_INLINE void inverseStep(const double* src, double* dst, std::int64_t M, std::int64_t k,
                                V tc, V ts) {
    const CV x = loadI(src, k), xb = loadBack(src, M, k);
    const V amc = x.re - xb.re, bpd = x.im + xb.im;
    const V apc = x.re + xb.re, bmd = x.im - xb.im;
    const V P = ts * amc - tc * bpd;
    const V Q = tc * amc + ts * bpd;
    storeI(dst, k, {apc + P, bmd + Q});
    storeBack(dst, M, k, {apc - P, Q - bmd});
}

// Factor e^(-i theta_k) for the lanes k, k + 1 = 512 c + f, f + 1 from the coarse and fine parts.
ZEL_FFT_INLINE void largeFactor(const double* fine, V cr, V ci, V* wr, V* wi) {
    const V fr = vload(fine), fi = vload(fine + 2);
    *wr = cr * fr - ci * fi;
    *wi = cr * fi + ci * fr;
}

}  // namespace

void fftSplitForward(double* data, std::int32_t M, const double* table) {
    for (std::int64_t k = 1; k < M / 2; k += 2, table += 4)
        forwardStep(data, M, k, vload(table), vload(table + 2));
}

void fftSplitInverse(const double* src, double* dst, std::int32_t M, const double* table) {
    for (std::int64_t k = 1; k < M / 2; k += 2, table += 4)
        inverseStep(src, dst, M, k, vload(table), vload(table + 2));
}

void fftSplitForwardLarge(double* data, std::int32_t M, const double* table) {
    const double* coarse = table + 1024;
    const V half = vset1(0.5);
    for (std::int64_t c = 0; c < M / 1024; ++c) {
        const V cr = vset1(coarse[2 * c]), ci = vset1(coarse[2 * c + 1]);
        const double* fine = table;
        for (std::int64_t k = 512 * c + 1; k < 512 * c + 512; k += 2, fine += 4) {
            V wr, wi;
            largeFactor(fine, cr, ci, &wr, &wi);
            forwardStep(data, M, k, half * wr, half + half * wi);
        }
    }
}

void fftSplitInverseLarge(const double* src, double* dst, std::int32_t M, const double* table) {
    const double* coarse = table + 1024;
    for (std::int64_t c = 0; c < M / 1024; ++c) {
        const V cr = vset1(coarse[2 * c]), ci = vset1(coarse[2 * c + 1]);
        const double* fine = table;
        for (std::int64_t k = 512 * c + 1; k < 512 * c + 512; k += 2, fine += 4) {
            V wr, wi;
            largeFactor(fine, cr, ci, &wr, &wi);
            inverseStep(src, dst, M, k, wr, wi);
        }
    }
}

}  // namespace zel::ZEL_FFT_BUILD
