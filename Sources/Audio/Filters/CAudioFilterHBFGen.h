#pragma once

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

namespace zel {

// A fixed polyphase half-band design for the half-band kernels: the coefficient lists "a" and
// "b" of its two all-pass chains, of equal length (the order). Computes nothing at build time.
class CAudioFilterHBFGen : public CAudioFilterGen {
public:
    CError* init() override;
    // One stage; no parameter is read and the sample rate is ignored. Kernels exist for orders
    // 1 to 8: a longer design gets no kernel set, so the module passes its signal through.
    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override;

    CArray<double> listA;
    CArray<double> listB;
};

} // namespace zel
