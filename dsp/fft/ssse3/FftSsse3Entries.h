#pragma once

// The entries of the SSSE3 (level 2) and SSE4.1 (level 3) builds under their level names, for
// the dispatch table and for tests and benchmarks that compare levels on one machine. Only
// call a level's entries on a processor that has its instruction set.

#include "dsp/fft/FftLevel.h"

ZEL_FFT_DECLARE_BUILD(fft_ssse3)
ZEL_FFT_DECLARE_BUILD(fft_sse41)

namespace zel {

inline constexpr FftGetSizeFn fftGetSizeSsse3 = &fft_ssse3::fftGetSize;
inline constexpr FftInitFn fftInitSsse3 = &fft_ssse3::fftInit;
inline constexpr FftTransformFn fftForwardSsse3 = &fft_ssse3::fftForward;
inline constexpr FftTransformFn fftInverseSsse3 = &fft_ssse3::fftInverse;
inline constexpr FftProductFn fftMulPackedSsse3 = &fft_ssse3::fftMulPacked;
inline constexpr FftProductFn fftAddProductSsse3 = &fft_ssse3::fftAddProduct;

inline constexpr FftGetSizeFn fftGetSizeSse41 = &fft_sse41::fftGetSize;
inline constexpr FftInitFn fftInitSse41 = &fft_sse41::fftInit;
inline constexpr FftTransformFn fftForwardSse41 = &fft_sse41::fftForward;
inline constexpr FftTransformFn fftInverseSse41 = &fft_sse41::fftInverse;
inline constexpr FftProductFn fftMulPackedSse41 = &fft_sse41::fftMulPacked;
inline constexpr FftProductFn fftAddProductSse41 = &fft_sse41::fftAddProduct;

}  // namespace zel
