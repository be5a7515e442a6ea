#pragma once

// The operations of one code level. Every level is the same set of sources compiled for its
// instruction set into its own namespace, chosen by ZEL_FFT_BUILD (fft_base for levels 0 and
// 1, the baseline x86-64 build).

#include <cstdint>

#include "dsp/fft/FftTypes.h"

// Declares the six entry points of the build in namespace zel::ns, for the dispatch table.
#define ZEL_FFT_DECLARE_BUILD(ns)                                                              \
    namespace zel::ns {                                                                        \
    std::int32_t fftGetSize(std::int32_t order, std::int32_t flag, std::int32_t hint,          \
                            std::int32_t* specBytes, std::int32_t* initBytes,                  \
                            std::int32_t* workBytes);                                          \
    std::int32_t fftInit(FftSpec** spec, std::int32_t order, std::int32_t flag,                \
                         std::int32_t hint, std::uint8_t* specBuffer, std::uint8_t* initBuffer); \
    std::int32_t fftForward(const double* src, double* dst, const FftSpec* spec,               \
                            std::uint8_t* work);                                               \
    std::int32_t fftInverse(const double* src, double* dst, const FftSpec* spec,               \
                            std::uint8_t* work);                                               \
    std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t len); \
    std::int32_t fftAddProduct(const double* a, const double* b, double* dst, std::int32_t len); \
    }

#ifndef ZEL_FFT_BUILD
#define ZEL_FFT_BUILD fft_base
#endif

ZEL_FFT_DECLARE_BUILD(ZEL_FFT_BUILD)

namespace zel::ZEL_FFT_BUILD {

// Vector helpers shared by the transforms.
std::int32_t fftScaleVector(double* v, std::int32_t n, double factor);
std::int32_t fftZero(std::uint8_t* p, std::int32_t bytes);
std::int32_t fftCopy(const std::uint8_t* src, std::uint8_t* dst, std::int32_t bytes);
// The same with the cache size that picks the streaming path given explicitly.
std::int32_t fftZeroWithCache(std::uint8_t* p, std::int32_t bytes, std::int64_t cacheBytes);
std::int32_t fftCopyWithCache(const std::uint8_t* src, std::uint8_t* dst, std::int32_t bytes,
                              std::int64_t cacheBytes);

// Table builders used by fftInit; each writes at dst and returns the next 64-byte boundary
// after what it wrote. T is the order of the sine table.
double* fftBuildSineTable(std::int32_t order, double* dst);
const double* fftBuiltinSineTable();  // order 10: sin(2 pi j / 1024), j = 0..256
std::uint8_t* fftBuildBitReverse(std::int32_t m, std::uint8_t* dst);
std::uint8_t* fftBuildTwiddles(std::int32_t m, const double* sine, std::int32_t T,
                               std::uint8_t* dst);
std::uint8_t* fftBuildSplitForward(std::int32_t order, const double* sine, std::int32_t T,
                                   std::uint8_t* dst);
std::uint8_t* fftBuildSplitInverse(std::int32_t order, const double* sine, std::int32_t T,
                                   std::uint8_t* dst);
std::uint8_t* fftBuildTileBitReverse(std::int32_t m, std::uint8_t* dst);
void fftBuildSwapList(std::uint32_t* dst);
// cos and sin of 2 pi idx / 2^T from a quarter-period sine table, idx in [0, 2^T).
void fftSineTableCosSin(const double* sine, std::int32_t T, std::int64_t idx, double* c,
                        double* s);

// Straight-line transforms of orders 0..5 (real) and the 32-point complex transform of order 6.
using FftCodeletFn = void (*)(const double* src, double* dst);
using FftScaledCodeletFn = void (*)(const double* src, double* dst, double scale);
extern const FftCodeletFn fftRealForwardCodelets[6];
extern const FftScaledCodeletFn fftRealForwardScaledCodelets[6];
extern const FftCodeletFn fftRealInverseCodelets[6];
extern const FftScaledCodeletFn fftRealInverseScaledCodelets[6];
void fftComplex32Forward(const double* src, double* dst);
void fftComplex32ForwardScaled(const double* src, double* dst, double scale);
void fftComplex32Inverse(const double* src, double* dst);
void fftComplex32InverseScaled(const double* src, double* dst, double scale);

// Half-size complex transform of M = 64 .. 16384 points, interleaved, unnormalised.
void fftComplexForward(const double* src, double* dst, std::int64_t M, const double* twiddles,
                       const std::uint32_t* bitReverse, double* work);
void fftComplexInverse(const double* src, double* dst, std::int64_t M, const double* twiddles,
                       const std::uint32_t* bitReverse, double* work);
// The stages of the complex transform on C points already in bit-reversed order, in place.
// Input interleaved; output in the pair-split arrangement of the blocked transform
// (re k, re k+1, im k, im k+1 for every even k).
void fftBlockForward(double* data, std::int64_t C, const double* twiddles, double* work,
                     std::int32_t layout);
void fftBlockInverse(double* data, std::int64_t C, const double* twiddles, double* work,
                     std::int32_t layout);

// Real split between the half-size complex spectrum and the packed real spectrum.
void fftSplitForward(double* data, std::int32_t M, const double* table);
void fftSplitInverse(const double* src, double* dst, std::int32_t M, const double* table);
// Orders 18 and above: coarse and fine factor tables.
void fftSplitForwardLarge(double* data, std::int32_t M, const double* table);
void fftSplitInverseLarge(const double* src, double* dst, std::int32_t M, const double* table);

// Blocked complex transform of M = 2^m points, m = 15..27.
std::int64_t fftGetSizeLarge(std::int32_t m, std::int64_t* workBytes);
std::uint8_t* fftInitLarge(FftSpec* spec, std::int32_t m, const double* sine, std::int32_t T,
                           std::uint8_t* at);
void fftLargeForward(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
void fftLargeInverse(const FftSpec* spec, const double* src, double* dst, std::int32_t m,
                     std::uint8_t* work);
void fftBitReverseInPlace(double* data, std::int64_t M, const std::uint32_t* table);
void fftBitReverseCopy(const double* src, double* dst, std::int64_t M,
                       const std::uint32_t* table);
void fftBitReverseTile(double* tile, std::int32_t n, const std::uint32_t* swapList);

}  // namespace zel::ZEL_FFT_BUILD
