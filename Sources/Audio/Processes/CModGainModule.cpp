#include "Audio/Processes/CModGainModule.h"

#include <cmath>

#include "Audio/CAudioBlockPool.h"
#include "Core/Numeric.h"

namespace zel {

bool CModGainModule::differsFromOne(double v) noexcept
{
    return std::fabs(v - 1.0) > std::fabs(v) * kEpsilon + kEpsilon;
}

void CModGainModule::registerParams()
{
    for (int32_t i = 0; i < paramCount; ++i)
        bindParam(i, params[i]);
}

void CModGainModule::init()
{
    // Seeded at each placement by what the module is, never by when it is placed: a layout
    // made by another thread, or at another block, mutes with the same noise.
    noise.setKey(placementKey());
}

void CModGainModule::update()
{
    // Off only below 0.5: a mute value that is not a number mutes.
    isMuted = !(paramValue(params[paramMute], 0.0) < 0.5);
    if (isMuted) {
        factor = 0.0;
    } else {
        const double gain = paramValue(params[paramGain], kDefaultGain);
        factor = paramValue(params[paramPhaseInvert], 0.0) >= 0.5 ? -gain : gain;
    }
    isActive = differsFromOne(factor);
}

void CModGainModule::process()
{
    if (inputCount < 1)
        return; // a whole-terminal module of an input without channels has nothing to write
    double* x = inputData(0);
    if (!isActive) {
        addSharedBlockRef(x);
        outputs[0].data = x;
        return;
    }
    const int32_t n = int32_t(frameCount);
    double* out = blockPool->allocRun(int32_t(frameCount * sizeof(double)));
    outputs[0].data = out;
    if (isMuted) {
        // Outside an instance the draws run on from the last run's.
        if (int64_t at = 0; soundFrame(at))
            noise.seek(0, at);
        noise.fill(out, n);
        return;
    }
    const double f = factor;
    for (int32_t i = 0; i < n; ++i)
        out[i] = x[i] * f;
}

} // namespace zel
