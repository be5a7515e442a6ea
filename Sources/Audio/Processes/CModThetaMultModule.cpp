#include "Audio/Processes/CModThetaMultModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioProcessTerminalBase.h"

namespace zel {

void CModThetaMultModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        if (i < paramGain || i < paramChanged.getCount())
            bindParam(i, params[i]);
}

void CModThetaMultModule::update()
{
    amount.update(paramValue(params[paramFreq], kDefaultFreq), paramValue(params[paramFxLo], kDefaultFx),
                  paramValue(params[paramFxHi], kDefaultFx), paramValue(params[paramGain], kDefaultGain));
    // The channels of port 1 change only with a rebuild, which always comes as a full update.
    if (isFullUpdate)
        terminal->findInputChannels(&gainChannel, &inputs[0], 1, kGainPort);
}

void CModThetaMultModule::process()
{
    if (inputCount < 1)
        return; // a whole-terminal module of an input without channels has nothing to write
    double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    outputs[0].data = out;
    const double* x = inputData(0);
    const double* g = x;
    if (gainChannel != nullptr && *gainChannel != nullptr && (*gainChannel)->data != nullptr)
        g = (*gainChannel)->data;
    amount.apply(x, g, out, int32_t(frameCount));
}

} // namespace zel
