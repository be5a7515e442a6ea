#pragma once

// Code level 4 of the real FFT: four-lane AVX arithmetic without fused multiply-add. Every
// routine here is compiled only into this level's objects (-mavx, namespace fft_avx); helpers
// shared between its files are ordinary functions, never inline bodies another level could
// pick up.
//
// The level reads the FftSpec fields under its own meaning: bitReverse is the index table,
// splitForward the split table, splitInverse the merge table and columnTwiddles the outer
// twiddles of each depth of the large orders.

#include <cstdint>

#include "dsp/fft/FftLevel.h"

ZEL_FFT_DECLARE_BUILD(fft_avx)

namespace zel::fft_avx {

inline constexpr std::int32_t kMidFirstOrder = 8;    // first order of the mid-order kernel
inline constexpr std::int32_t kLargeFirstOrder = 19;  // first order of the blocked driver
inline constexpr std::int32_t kTwoLevelSplitOrder = 17;
inline constexpr std::int64_t kStreamMinBytes = 2097152;

// Scaling and zero fills, with the argument checks of the interface.
std::int32_t vecScaleInPlace(double* buf, std::int32_t count, double factor);
std::int32_t vecZero(double* buf, std::int32_t count);
std::int32_t fastMemset(void* buf, std::int32_t bytes);
void* fftZeroBlock(void* buf, std::int32_t bytes);
void* fftZeroStream(void* buf, std::int32_t bytes);
// fftZeroStream with the answer of the cache-size query given; *streamed tells which path ran.
void* fftZeroStreamWithCache(void* buf, std::int32_t bytes, std::int32_t cacheStatus,
                             std::int32_t cacheBytes, bool* streamed);

// Table builders of fftInit. T is the quarter-wave sine table of order t.
double* fftBuildQuarterSine(std::int32_t order, double* dst);
std::uint8_t* fftBuildBitrevTable(std::int32_t m, std::uint8_t* dst);
std::uint8_t* fftBuildMidTwiddles(std::int32_t m, const double* T, std::int32_t t,
                                  std::uint8_t* dst);
std::uint8_t* fftBuildSplitTable(std::int32_t order, const double* T, std::int32_t t,
                                 std::uint8_t* dst);
std::uint8_t* fftBuildMergeTable(std::int32_t order, const double* T, std::int32_t t,
                                 std::uint8_t* dst);
// cos and -sin of 2 pi a / 2^t by quarter-wave symmetry, negations as 0 - x.
void fftTableCosNegSin(const double* T, std::int32_t t, std::int64_t a, double* c, double* ns);

// Pass plan of the mid-order kernel for M = 2^m, m = 7..17: the radix of the first pass, the
// radices of the further passes in order, and how many of those run inside 1024-point blocks.
struct FftMidPlan {
    std::int32_t first;
    std::int32_t count;
    std::int32_t inBlock;
    std::int32_t radix[8];
};
const FftMidPlan& fftMidPlan(std::int32_t m);

// Real split (forward) and merge (inverse) of bins 1..M-1.
void fftRealSplitFwd(double* data, std::int32_t M, const double* splitTable);
void fftRealMergeInv(const double* src, double* dst, std::int32_t M, const double* mergeTable);

// Mid-order complex transforms, M = 128..131072 points, unscaled.
void fftFwdCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work);
void fftInvCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work);

// Block kernels of the large orders: n = 2^14..2^17 bit-reversed points in place, result in
// natural order and quad-split. The conjugate form transforms conj(data), for the inverse.
void fftFwdCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work);
void fftConjCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work);

// Large orders: the decomposition of complex order j = 18..27 into 2^t1 sub-transforms and
// outer stages on panels of 32 columns.
std::int32_t fftLargeSplitOrder(std::int32_t j);  // t1
std::int32_t fftLargeBlockOrder(std::int32_t j);  // t2
std::int64_t fftLargeSpecBytes(std::int32_t m);   // L(m): index table, mid and level twiddles
std::int64_t fftLargeWorkBytes(std::int32_t m);   // max(32768, W(m))
std::uint8_t* fftBuildLargeIndexTable(std::int32_t m, std::int32_t shift, std::uint8_t* dst);
void fftBuildSwapList(std::int32_t bits, std::uint32_t* dst);
std::uint8_t* fftBuildLevelTwiddles(FftSpec* spec, std::int32_t j, const double* T, std::int32_t t,
                                    std::int32_t depth, std::uint8_t* dst);
std::uint8_t* fftBuildLargeTables(FftSpec* spec, std::int32_t m, const double* T, std::int32_t t,
                                  std::uint8_t* p);
void fftBitrevTile(double* tile, std::int64_t n, const std::uint32_t* swapList);
void fftFwdCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
void fftInvCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
// One outer stage on a panel of G groups of R S quad-split points, twiddles from the level's
// stream; the radix-4 stage with G = 1 is the compact last stage.
void fftFwdRadix4Stage(double* panel, std::int32_t S, std::int32_t G, const double* twiddles);
void fftFwdRadix8Stage(double* panel, std::int32_t S, std::int32_t G, const double* twiddles);

// Small routine tables, one set per direction: real (orders 0..4), scaled real, half-size
// complex (m = 0..6), scaled half-size complex. This level transforms order 5 through the
// half-size complex route, so its real tables stop at order 4.
using FftSmallFn = void (*)(const double* src, double* dst);
using FftSmallScaledFn = void (*)(const double* src, double* dst, double factor);
struct FftSmallTables {
    const FftSmallFn* real;
    const FftSmallScaledFn* realScaled;
    const FftSmallFn* cplx;
    const FftSmallScaledFn* cplxScaled;
};
extern const FftSmallTables fftFwdSmallTables;
extern const FftSmallTables fftInvSmallTables;

// The small real members, by order 0..4.
extern const FftSmallFn fftFwdRealSmall[5];
extern const FftSmallScaledFn fftFwdRealSmallScaled[5];
extern const FftSmallFn fftInvRealSmall[5];
extern const FftSmallScaledFn fftInvRealSmallScaled[5];

// The half-size complex members, by complex order m = 0..6.
extern const FftSmallFn fftFwdHalfCplx[7];
extern const FftSmallScaledFn fftFwdHalfCplxScaled[7];
extern const FftSmallFn fftInvHalfCplx[7];
extern const FftSmallScaledFn fftInvHalfCplxScaled[7];

// Packed-spectrum product loops.
std::int32_t fftMulPackedInPlace(const double* src, double* srcdst, std::int32_t n);
void fftCplxMul(const double* a, const double* b, double* dst, std::uint32_t count);
void fftCplxMulInPlace(const double* src, double* srcdst, std::uint32_t count);
void fftCplxMulAcc(const double* a, const double* b, double* acc, std::int32_t count);
void fftCplxMulAccPrefetch(const double* a, const double* b, double* acc, std::int32_t count,
                           std::int32_t distA, std::int32_t distB, std::int32_t distAcc);

}  // namespace zel::fft_avx
