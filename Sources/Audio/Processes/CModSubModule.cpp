/*
 * Subtracts a paired channel from input 0. update looks up the pairing on full updates only, while
 * process follows the stored pointer anew in each block to reach the current data.
 */
#include "Audio/Processes/CModSubModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Processes/CSampleOps.h"

namespace zel {

void CModSubModule::update()
{
    if (isFullUpdate)
        terminal->findInputChannels(&subtrahendChannel, &inputs[0], 1, kSubtrahendPort);
}

void CModSubModule::process()
{
    if (inputCount < 1)
        return; // a whole-terminal module of an input without channels has nothing to write
    double* x = inputData(0);
    const double* y = nullptr;
    if (subtrahendChannel != nullptr && *subtrahendChannel != nullptr)
        y = (*subtrahendChannel)->data;
    // With nothing to subtract, the output shares the input's block under an added reference,
    // which saves a copy.
    if (y == nullptr) {
        addSharedBlockRef(x);
        outputs[0].data = x;
        return;
    }
    double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    outputs[0].data = out;
    CSampleOps::subtract(x, y, out, int32_t(frameCount));
}

} // namespace zel
