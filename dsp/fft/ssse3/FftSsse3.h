#pragma once

// The routines of the SSSE3 code levels (2 and 3). Both levels are the same sources compiled
// twice, each into its own namespace with its own instruction set (fft_ssse3 with -mssse3,
// fft_sse41 with -msse4.1), so no inline body is ever shared between them or with the
// baseline. They differ only in the data chosen by ZEL_FFT_SSSE3_LEVEL.

#include <cstdint>

#include "dsp/fft/FftHalfCplx.h"
#include "dsp/fft/FftLevel.h"

#ifndef ZEL_FFT_SSSE3_LEVEL
#error "compile the SSSE3 level sources with ZEL_FFT_SSSE3_LEVEL set to 2 or 3"
#endif

namespace zel::ZEL_FFT_BUILD {

inline constexpr std::int32_t kCodeLevel = ZEL_FFT_SSSE3_LEVEL;
// From this order on the split and merge tables take their two-level form.
inline constexpr std::int32_t kTwoLevelSplitOrder = ZEL_FFT_SSSE3_LEVEL == 2 ? 17 : 19;
// First order of the large-order path.
inline constexpr std::int32_t kLargeOrder = 18;
inline constexpr std::int32_t kHeaderBytes = 136;

// Decomposition of the large orders by complex order m (17..27): a level splits off
// largeSplitOrder outer bits, run as radix stages on panels of 2^largeBlockOrder points.
inline constexpr std::int32_t kLargeFirstM = 17;
inline constexpr std::int32_t kLargeLastM = 27;
#if ZEL_FFT_SSSE3_LEVEL == 2
inline constexpr std::int8_t kLargeSplitOrder[11] = {6, 6, 6, 7, 8, 8, 8, 8, 8, 8, 8};
inline constexpr std::int8_t kLargeBlockOrder[11] = {10, 10, 10, 11, 13, 13, 13, 13, 13, 13, 13};
#else
inline constexpr std::int8_t kLargeSplitOrder[11] = {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr std::int8_t kLargeBlockOrder[11] = {10, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13};
#endif
inline std::int32_t largeSplitOrder(std::int32_t m) { return kLargeSplitOrder[m - kLargeFirstM]; }
inline std::int32_t largeBlockOrder(std::int32_t m) { return kLargeBlockOrder[m - kLargeFirstM]; }

// Vector utilities.
std::int32_t vecScaleInPlace(double* buffer, std::int32_t count, double factor);
void vecMulScalar(double* buffer, std::int32_t count, double factor);
std::int32_t fastMemset(std::uint8_t* p, std::int32_t count);
std::int32_t vecZero(double* buffer, std::int32_t count);
// Zero fill with streaming stores once the block is at least the largest cache.
void fftZeroStream(std::uint8_t* p, std::int64_t count);
// Largest cache from the leaf-2 descriptors of an Intel processor, 0 when unknown. Asked anew
// on every call.
std::int64_t fftDescriptorCacheBytes();
std::uint8_t* fftWorkAlloc(std::int32_t bytes);

// Radices of the passes of the mid-order kernel for 2^m points, first pass first; returns
// the number of passes.
std::int32_t fftMidPlan(std::int32_t m, std::int32_t (&radix)[12]);

// Tables of fftInit; each returns where the next table may begin.
double* fftBuildQuarterSine(std::int32_t order, double* dst);
std::uint32_t* fftBuildBitrevTable(std::int32_t m, std::uint32_t* dst);
double* fftBuildMidTwiddles(std::int32_t m, const double* sine, std::int32_t so, double* dst);
double* fftBuildSplitTable(std::int32_t order, const double* sine, std::int32_t so, double* dst);
double* fftBuildMergeTable(std::int32_t order, const double* sine, std::int32_t so, double* dst);
// The constant sine table of order 10 (257 values).
const double* fftQuarterSine();

// Real split and merge between the half-size complex spectrum and the packed spectrum.
void fftRealSplitFwd(double* data, std::int32_t M, const double* table);
void fftRealMergeInv(const double* src, double* dst, std::int32_t M, const double* table);

// Complex transforms of n = 64 .. 65536 points, interleaved, natural order, unscaled.
void fftFwdCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work);
void fftInvCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work);

// The same transforms on a block of n = 64 .. 65536 points that already holds its input in
// bit-reversed order, in place; the result is left interleaved when toInterleaved is 1, in
// the pair-split layout otherwise. A block that is not 16-byte aligned needs 16 n bytes of
// work buffer.
void fftFwdCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,
                     std::int32_t toInterleaved);
void fftInvCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,
                     std::int32_t toInterleaved);

// Radix stages of the large orders on a pair-split panel of G groups of R S points of the blocked
// decomposition; a radix-4 stage with G = 1 is the compact last stage.
void fftFwdRadix8Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw);
void fftInvRadix8Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw);
void fftFwdRadix4Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw);
void fftInvRadix4Stage(const double* in, double* out, std::int32_t S, std::int32_t G, const double* tw);

// Tables of the large orders. The index table for m >= 18: 2^(m-10) tile entries 32 rev(b),
// then the swap list of a 1024-point reversal. The stage twiddles of a level of order m are
// one stream, panel after panel, stage after stage; each level reserves 8 2^m bytes.
std::uint32_t* fftBuildLargeIndexTable(std::int32_t m, std::int32_t tileBits, std::uint32_t* dst);
std::uint32_t* fftBuildSwapList(std::int32_t bits, std::uint32_t* dst);
// Writes the stage twiddles of a level of order m at dst; returns the bytes of the stream.
std::int64_t fftBuildStageTwiddles(std::int32_t m, const double* sine, std::int32_t so, double* dst);

// The large-order tables of fftInit from the index table at start: the index table, the block
// kernel's twiddles and the stage twiddles of every depth; sets twiddles, columnTwiddles and
// workBytes and returns where the split tables may begin.
double* fftBuildLargeTables(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t so,
                            std::uint32_t* start);
// The tables of one level of order m at depth and below it, innermost first, from p on; returns
// the end of the 8 2^m bytes the level reserves.
double* fftBuildLevelTwiddles(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t so,
                              std::int32_t depth, double* p);

// Complex transforms of 2^m points, m = 17..27, interleaved, natural order; src may equal dst.
// They scale the blocks when the set-up asks for it.
void fftFwdCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
void fftInvCplxLarge(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
// One level of order m at depth on data already in bit-reversed order, in place.
void fftFwdCplxLargeRec(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth,
                        std::uint8_t* work);
void fftInvCplxLargeRec(const FftSpec* spec, double* data, std::int32_t m, std::int32_t depth,
                        std::uint8_t* work);
// The bit reversal of 2^17 points through the one-level index table, in place or into dst.
void fftBitrevInPlace(double* data, std::int64_t M, const std::uint32_t* table);
void fftBitrevCopy(const double* src, double* dst, std::int64_t M, const std::uint32_t* table);
// -8 for a null pointer, -6 for a count below 1, else copies count bytes.
std::int32_t fftCopyBytes(const void* src, void* dst, std::int64_t count);

// Set-up and work bytes of the large order m (17..27) before the header, split tables and
// alignment slack of the size query.
void fftLargeSizes(std::int32_t m, std::int64_t* specBytes, std::int64_t* workBytes);
// The bit reversal of a tile of n points gathered row-major, by the swap list of n points.
void fftBitrevTile(double* tile, std::int64_t n, const std::uint32_t* swapList);
// Rows of cols points, stride points apart, to and from a contiguous panel; mode 1 turns the
// pair-split panel back into interleaved points.
void fftGatherPanel(const double* src, double* panel, std::int64_t stride, std::int64_t rows,
                    std::int32_t cols);
void fftScatterPanel(double* dst, const double* panel, std::int64_t stride, std::int64_t rows,
                     std::int32_t cols, std::int32_t mode);

// Real transforms of orders 0..5, by order; orders 0 and 1 serve both directions.
extern const FftCodeletFn fftFwdRealSmall[6];
extern const FftScaledCodeletFn fftFwdRealSmallScaled[6];
extern const FftCodeletFn fftInvRealSmall[6];
extern const FftScaledCodeletFn fftInvRealSmallScaled[6];

// The small routines of one direction as the entries reach them: the real tables by order
// (0..5), the half-size complex tables by complex order (0..5; only 5, for order 6, is chosen).
struct FftSmallTables {
    const FftCodeletFn* real;
    const FftScaledCodeletFn* realScaled;
    const FftCodeletFn* cplx;
    const FftScaledCodeletFn* cplxScaled;
};
extern const FftSmallTables fftFwdSmallTables;
extern const FftSmallTables fftInvSmallTables;

// Spectrum products.
std::int32_t fftMulPackedInPlace(const double* src, double* srcdst, std::int32_t n);
void fftCplxMul(const double* a, const double* b, double* dst, std::uint32_t count);
void fftCplxMulInPlace(const double* src, double* srcdst, std::uint32_t count);
void fftCplxMulAcc(const double* a, const double* b, double* acc, std::int32_t count);

}  // namespace zel::ZEL_FFT_BUILD
