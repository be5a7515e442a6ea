#include "Audio/Processes/CModAbsModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/Processes/CSampleOps.h"

namespace zel {

void CModAbsModule::process()
{
    if (inputCount < 1)
        return; // a whole-terminal module of an input without channels has nothing to write
    double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    outputs[0].data = out;
    CSampleOps::absolute(inputData(0), out, int32_t(frameCount));
}

} // namespace zel
