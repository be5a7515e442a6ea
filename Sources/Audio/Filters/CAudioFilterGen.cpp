/*
 * Gives the concrete generators their common last steps: checking coefficients, choosing kernels
 * and appending a biquad stage. appendBiquadStage normalises and checks first, then appends, then
 * attaches the kernel set that the context's workspace keeps for the key. Kernel sets are shared
 * by key, so a key must stand for one combination of kernels and state size.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include <cmath>

#include "dsp/kernels/CBiquadState.h"
#include "dsp/kernels/CDCDAWFilterWorkspace.h"

namespace zel {

CDCDAWKernelSet* CAudioFilterGen::chooseKernelSet(CDCDAWKernelContext* kernelContext, int32_t key,
                                                  const CDCDAWKernel* init, const CDCDAWKernel* update,
                                                  const CDCDAWKernel* process, int32_t stateBytes)
{
    if (kernelContext == nullptr)
        return nullptr;
    CDCDAWFilterWorkspace* workspace = CDCDAWFilterWorkspace::get(kernelContext);
    if (CDCDAWKernelSet* existing = workspace->findKernelSet(key))
        return existing;
    // Reached only on the first use of a key; later calls return above and their kernel arguments
    // are ignored.
    CDCDAWKernelSet* set = workspace->findOrAddKernelSet(key);
    *set = {init, update, process, stateBytes};
    return set;
}

bool CAudioFilterGen::allFinite(const double* values, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

CAudioFilterStage* CAudioFilterGen::appendBiquadStage(CAudioFilterDesc* desc, CDCDAWKernelContext* kernelContext,
                                                      int32_t key, const CDCDAWKernel* table, int32_t processIndex,
                                                      double b0, double b1, double b2, double a0, double a1,
                                                      double a2)
{
    // Dividing comes before the check, so an a0 of 0 shows up as an infinity or NaN and is
    // refused. The signs of a1 and a2 are kept as the design gave them.
    const double coefficients[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    if (!allFinite(coefficients, 5))
        return nullptr;
    CAudioFilterStage* stage = desc->appendStage();
    stage->kernelSet = chooseKernelSet(kernelContext, key, &table[0], &table[1], &table[processIndex],
                                       kBiquadStateBytes);
    for (int32_t i = 0; i < 3; ++i)
        stage->coeffA.add(coefficients[i]);
    stage->coeffB.add(coefficients[3]);
    stage->coeffB.add(coefficients[4]);
    return stage;
}

} // namespace zel
