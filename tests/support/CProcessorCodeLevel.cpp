// Chooses the FFT's and the lane kernels' code level before main, as the module's start-up does
// before anything can transform: a test binary that runs the effect's signal path runs the code
// the plug-in runs on this processor, not the baseline build it would keep until someone chose.
// Tests of one level force it themselves and go back to this one.
#include "dsp/fft/FftDispatch.h"

namespace {

[[maybe_unused]] const int kChosen = (zel::cpuDispatchInit(), 0);

} // namespace
