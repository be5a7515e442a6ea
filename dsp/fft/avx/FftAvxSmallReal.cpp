// Real transforms of orders 0 to 4 at code level 4: straight-line scalar code, the same
// formulas in the same order as the SSSE3 level's members, so both levels give the same bits.
// Negations of intermediate values are folded into the neighbouring subtraction, as the
// order-3 formulas do.

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"
#include "dsp/fft/avx/FftAvxQuad.h"

namespace zel::fft_avx {

namespace {

#include "dsp/fft/FftSmallRealFormulas.inc"

}  // namespace

// Orders 0 and 1 are the same transform in both directions.
const FftSmallFn fftFwdRealSmall[5] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&forward2<false>>,
    &unscaled<&forward3<false>>, &unscaled<&forward4<false>>,
};
const FftSmallScaledFn fftFwdRealSmallScaled[5] = {
    &forward0<true>, &forward1<true>, &forward2<true>, &forward3<true>, &forward4<true>,
};
const FftSmallFn fftInvRealSmall[5] = {
    &unscaled<&forward0<false>>, &unscaled<&forward1<false>>, &unscaled<&inverse2<false>>,
    &unscaled<&inverse3<false>>, &unscaled<&inverse4<false>>,
};
const FftSmallScaledFn fftInvRealSmallScaled[5] = {
    &forward0<true>, &forward1<true>, &inverse2<true>, &inverse3<true>, &inverse4<true>,
};

}  // namespace zel::fft_avx
