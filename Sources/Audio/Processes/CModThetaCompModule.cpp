#include "Audio/Processes/CModThetaCompModule.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessTerminalBase.h"

namespace zel {

void CModThetaCompModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        bindParam(i, params[i]);
}

void CModThetaCompModule::update()
{
    // Every coefficient depends on the frequency and the rate, so all are recomputed whichever
    // parameter moved; the state is kept unless the module was just placed.
    channel.update(paramValue(params[paramSnapTime], kDefaultSnapTime),
                   paramValue(params[paramBodyTime], kDefaultBodyTime),
                   paramValue(params[paramFreq], kDefaultFreq),
                   paramValue(params[paramTrim], kDefaultTrim),
                   roundParam(paramValue(params[paramMode], 0.0)),
                   sampleRate, isFullUpdate != 0);
}

void CModThetaCompModule::continueFrom(const CAudioModule& previous)
{
    const auto* old = dynamic_cast<const CModThetaCompModule*>(&previous);
    if (old == nullptr)
        return;
    channel.continueFrom(old->channel);
}

void CModThetaCompModule::reset()
{
    channel.reset();
}

bool CModThetaCompModule::prepareOutput()
{
    if (inputCount < 1)
        return false; // a whole-terminal module of an input without channels has nothing to write
    outputs[0].data = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    return true;
}

void CModThetaCompModule::process()
{
    if (!prepareOutput())
        return;
    channel.process(inputData(0), outputs[0].data, int32_t(frameCount));
    finishChannel();
}

void CModThetaCompModule::finishChannel() noexcept
{
    // A level that overflowed would hold the gain at NaN (or at a bound) for good: the next
    // block starts from rest instead.
    if (!channel.hasFiniteState())
        channel.reset();
    if (!channel.isAtRest(kRestLevel, kRestTolerance) && terminal != nullptr)
        noteUnrestedIn(terminal->context);
}

} // namespace zel
