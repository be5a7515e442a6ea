#pragma once

// The straight-line complex transforms of the baseline and SSSE3 builds (the AVX build has its
// own, one order longer).

#include "dsp/fft/FftLevel.h"

namespace zel::ZEL_FFT_BUILD {

// Complex transforms of 2^c points, c = 0..5, interleaved and unnormalised; src may equal dst.
extern const FftCodeletFn fftFwdHalfCplx[6];
extern const FftScaledCodeletFn fftFwdHalfCplxScaled[6];
extern const FftCodeletFn fftInvHalfCplx[6];
extern const FftScaledCodeletFn fftInvHalfCplxScaled[6];

}  // namespace zel::ZEL_FFT_BUILD
