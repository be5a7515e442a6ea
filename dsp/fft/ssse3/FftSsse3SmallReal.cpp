// Real transforms of orders 0 to 5 of the SSSE3 levels: straight-line scalar code following
// the split-radix formulas step by step, so every level that follows them (the AVX level for
// orders 0 to 4) gives the same bits. The scaled members multiply the first layer's values.
// Orders 0 to 4 are the AVX level's routines; order 5 applies the same scheme one order up.

#include <cstdint>

#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

#include "dsp/fft/FftSmallRealFormulas.inc"

#include "dsp/fft/FftSmallRealOrder5.inc"

}  // namespace

// Orders 0 and 1 are the same transform in both directions.
const FftCodeletFn fftFwdRealSmall[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&forward2<false>>,
    &unscaled<&forward3<false>>, &unscaled<&forward4<false>>, &unscaled<&forward5<false>>,
};
const FftScaledCodeletFn fftFwdRealSmallScaled[6] = {
    &forward0<true>, &forward1<true>, &forward2<true>, &forward3<true>, &forward4<true>, &forward5<true>,
};
const FftCodeletFn fftInvRealSmall[6] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&inverse2<false>>,
    &unscaled<&inverse3<false>>, &unscaled<&inverse4<false>>, &unscaled<&inverse5<false>>,
};
const FftScaledCodeletFn fftInvRealSmallScaled[6] = {
    &forward0<true>, &forward1<true>, &inverse2<true>, &inverse3<true>, &inverse4<true>, &inverse5<true>,
};

const FftSmallTables fftFwdSmallTables = {fftFwdRealSmall, fftFwdRealSmallScaled, fftFwdHalfCplx,
                                          fftFwdHalfCplxScaled};
const FftSmallTables fftInvSmallTables = {fftInvRealSmall, fftInvRealSmallScaled, fftInvHalfCplx,
                                          fftInvHalfCplxScaled};

}  // namespace zel::ZEL_FFT_BUILD
