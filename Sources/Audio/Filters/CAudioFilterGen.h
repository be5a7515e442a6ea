#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterDesc.h"
#include "Audio/Filters/CAudioFilterGenParams.h"
#include "Core/CObject.h"
#include "dsp/kernels/CDCDAWKernel.h"
#include "dsp/kernels/CDCDAWKernelContext.h"
#include "dsp/kernels/CDCDAWKernelSet.h"

namespace zel {

// An object of the shared tree that turns named parameter values and a sample rate into filter
// stages. Generators are immutable after init, so any number of modules on any number of
// instances may share one; buildStages runs on the audio thread.
class CAudioFilterGen : public CObject {
public:
    // Appends zero or more stages to desc and may add to its latency. A missing parameter name
    // stops the design (stages appended before stay); a designed stage with a coefficient that
    // is not finite is not appended, since it would poison the filter state for good.
    virtual void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params,
                             CDCDAWKernelContext* kernelContext, double sampleRate) const = 0;

protected:
    // The workspace entry of key in the context, filled from the given records on first use (an
    // existing entry is used as it is); null without a context.
    static CDCDAWKernelSet* chooseKernelSet(CDCDAWKernelContext* kernelContext, int32_t key,
                                            const CDCDAWKernel* init, const CDCDAWKernel* update,
                                            const CDCDAWKernel* process, int32_t stateBytes);
    // Appends a biquad stage [b0/a0, b1/a0, b2/a0], [a1/a0, a2/a0] running on the kernels of
    // key (from the given table: init, update, then the process kernel at processIndex).
    // Returns null, appending nothing, when a coefficient is not finite.
    static CAudioFilterStage* appendBiquadStage(CAudioFilterDesc* desc, CDCDAWKernelContext* kernelContext,
                                                int32_t key, const CDCDAWKernel* table, int32_t processIndex,
                                                double b0, double b1, double b2, double a0, double a1, double a2);
    static bool allFinite(const double* values, int32_t count) noexcept;
};

} // namespace zel
