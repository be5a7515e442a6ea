// Straight-line transforms: the real transforms of orders 0..5 and the complex transforms of 1 to
// 32 points, of which order 6 uses the last. Every level that compiles this file gives the same
// bits for them.

#include <cstdint>
#include <utility>

#include "dsp/fft/FftHalfCplx.h"
#include "dsp/fft/FftSimd.h"

namespace zel::ZEL_FFT_BUILD {

namespace {
#include "dsp/fft/FftHalfCplx.inc"
}  // namespace

// The half-size complex transforms of complex orders 0 to 5; orders 0 and 1 are the same
// transform in both directions.
const FftCodeletFn fftFwdHalfCplx[6] = {
    &half::halfCplxPlain<0, false>, &half::halfCplxPlain<1, false>, &half::halfCplxPlain<2, false>,
    &half::halfCplxPlain<3, false>, &half::halfCplxPlain<4, false>, &half::halfCplxPlain<5, false>,
};
const FftScaledCodeletFn fftFwdHalfCplxScaled[6] = {
    &half::halfCplx<0, false, true>, &half::halfCplx<1, false, true>, &half::halfCplx<2, false, true>,
    &half::halfCplx<3, false, true>, &half::halfCplx<4, false, true>, &half::halfCplx<5, false, true>,
};
const FftCodeletFn fftInvHalfCplx[6] = {
    &half::halfCplxPlain<0, false>, &half::halfCplxPlain<1, false>, &half::halfCplxPlain<2, true>,
    &half::halfCplxPlain<3, true>,  &half::halfCplxPlain<4, true>,  &half::halfCplxPlain<5, true>,
};
const FftScaledCodeletFn fftInvHalfCplxScaled[6] = {
    &half::halfCplx<0, false, true>, &half::halfCplx<1, false, true>, &half::halfCplx<2, true, true>,
    &half::halfCplx<3, true, true>,  &half::halfCplx<4, true, true>,  &half::halfCplx<5, true, true>,
};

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

void fftComplex32Forward(const double* src, double* dst) { fftFwdHalfCplx[5](src, dst); }
void fftComplex32ForwardScaled(const double* src, double* dst, double scale) {
    fftFwdHalfCplxScaled[5](src, dst, scale);
}
void fftComplex32Inverse(const double* src, double* dst) { fftInvHalfCplx[5](src, dst); }
void fftComplex32InverseScaled(const double* src, double* dst, double scale) {
    fftInvHalfCplxScaled[5](src, dst, scale);
}

}  // namespace zel::ZEL_FFT_BUILD
