#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "dsp/kernels/CDCDAWKernelSet.h"

namespace zel {

// One designed filter stage: a biquad, a half-band section pair or a block of FIR taps. A new
// stage is empty: no kernel set, no coefficients, no FIR block.
class CAudioFilterStage : public CCheckedObject {
public:
    CAudioFilterStage() noexcept = default;
    CAudioFilterStage(const CAudioFilterStage&) = delete;
    CAudioFilterStage& operator=(const CAudioFilterStage&) = delete;

    // Kernels that run the stage, owned by the kernel context's filter workspace; null for FIR
    // stages and when no kernel context was given.
    CDCDAWKernelSet* kernelSet = nullptr;
    CArray<double> coeffA; // biquad b0/a0, b1/a0, b2/a0; half-band "a" list; FIR taps
    CArray<double> coeffB; // biquad a1/a0, a2/a0; half-band "b" list; FIR: empty
    double* firBlock = nullptr; // work block copy of the taps made by the FIR module (one reference)
    int32_t firLen = 0;
};

} // namespace zel
