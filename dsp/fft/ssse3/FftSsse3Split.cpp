// The real split between the half-size complex spectrum Z and the packed real spectrum X, in
// both directions. A step takes k, k + 1 from the front with M - k, M - k - 1 from the back;
// bin M/2 meets itself in the last step and keeps the value stored last, the back one.

#include <cstdint>

#include "dsp/fft/FftSimd.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// Complex values M - k and M - k - 1 into the two lanes.
ZEL_FFT_INLINE CV loadBack(const double* d, std::int64_t M, std::int64_t k) {
    const V p0 = vload(d + 2 * (M - k - 1)), p1 = vload(d + 2 * (M - k));
    return {vlo(p1, p0), vhi(p1, p0)};
}

ZEL_FFT_INLINE void storeBack(double* d, std::int64_t M, std::int64_t k, CV v) {
    vstore(d + 2 * (M - k - 1), vhi(v.re, v.im));
    vstore(d + 2 * (M - k), vlo(v.re, v.im));
}

// One-level form: t0 = cos/2, t1 = 1/2 - sin/2.
ZEL_FFT_INLINE void splitStep(double* d, std::int64_t M, std::int64_t k, V t0, V t1) {
    const CV A = loadI(d, k), B = loadBack(d, M, k);
    const V S = A.im + B.im, D = A.re - B.re;
    const V P = t0 * S + t1 * D;
    const V Q = t1 * S - t0 * D;
    storeI(d, k, {B.re + P, Q - B.im});
    storeBack(d, M, k, {A.re - P, Q - A.im});
}

// Two-level form: the inputs are halved first, w = (cos, -sin).
ZEL_FFT_INLINE void splitStepHalved(double* d, std::int64_t M, std::int64_t k, V wr, V wi) {
    const V half = vset1(0.5);
    const CV A = loadI(d, k), B = loadBack(d, M, k);
    const CV a = {A.re * half, A.im * half}, b = {B.re * half, B.im * half};
    const V s = a.im + b.im, dr = a.re - b.re;
    const V P = s * wr + dr * wi;
    const V D = s * wi - dr * wr;
    const V sr = a.re + b.re, di = a.im - b.im;
    storeI(d, k, {sr + P, di + D});
    storeBack(d, M, k, {sr - P, D - di});
}

ZEL_FFT_INLINE void mergeStep(const double* src, double* dst, std::int64_t M, std::int64_t k, V wr, V wi) {
    const CV A = loadI(src, k), B = loadBack(src, M, k);
    const V Dr = A.re - B.re, Di = A.im + B.im, Sr = A.re + B.re, Si = A.im - B.im;
    const V P = wi * Dr - wr * Di;
    const V D = wr * Dr + wi * Di;
    storeI(dst, k, {Sr + P, Si + D});
    storeBack(dst, M, k, {Sr - P, D - Si});
}

// Twiddles of k, k + 1 = 512 j + f + 1, f + 2: coarse factor j times the fine pair.
ZEL_FFT_INLINE void twoLevelFactor(const double* fine, V cr, V ci, V* wr, V* wi) {
    const V fr = vload(fine), fi = vload(fine + 2);
    *wr = cr * fr - ci * fi;
    *wi = cr * fi + ci * fr;
}

}  // namespace

void fftRealSplitFwd(double* data, std::int32_t M, const double* table) {
    if (2 * std::int64_t(M) < (std::int64_t(1) << kTwoLevelSplitOrder)) {
        for (std::int64_t k = 1; k < M / 2; k += 2, table += 4) splitStep(data, M, k, vload(table), vload(table + 2));
        return;
    }
    const double* coarse = table + 1024;
    for (std::int64_t j = 0; j < M / 1024; ++j) {
        const V cr = vset1(coarse[2 * j]), ci = vset1(coarse[2 * j + 1]);
        const double* fine = table;
        for (std::int64_t k = 512 * j + 1; k < 512 * j + 512; k += 2, fine += 4) {
            V wr, wi;
            twoLevelFactor(fine, cr, ci, &wr, &wi);
            splitStepHalved(data, M, k, wr, wi);
        }
    }
}

void fftRealMergeInv(const double* src, double* dst, std::int32_t M, const double* table) {
    if (2 * std::int64_t(M) < (std::int64_t(1) << kTwoLevelSplitOrder)) {
        for (std::int64_t k = 1; k < M / 2; k += 2, table += 4) mergeStep(src, dst, M, k, vload(table), vload(table + 2));
        return;
    }
    const double* coarse = table + 1024;
    for (std::int64_t j = 0; j < M / 1024; ++j) {
        const V cr = vset1(coarse[2 * j]), ci = vset1(coarse[2 * j + 1]);
        const double* fine = table;
        for (std::int64_t k = 512 * j + 1; k < 512 * j + 512; k += 2, fine += 4) {
            V wr, wi;
            twoLevelFactor(fine, cr, ci, &wr, &wi);
            mergeStep(src, dst, M, k, wr, wi);
        }
    }
}

}  // namespace zel::ZEL_FFT_BUILD
