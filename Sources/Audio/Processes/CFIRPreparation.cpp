/*
 * Gives back the FFT plans and loose blocks still in the record when it is destroyed.
 */
#include "Audio/Processes/CFIRPreparation.h"

#include "Audio/CAudioBlockPool.h"
#include "dsp/convolution/CFFTPlan.h"

namespace zel {

CFIRPreparation::~CFIRPreparation()
{
    for (CFFTPlan* plan : plans)
        CFFTPlan::release(plan);
    for (double* block : blocks)
        CAudioBlockPool::freeLoose(block);
}

} // namespace zel
