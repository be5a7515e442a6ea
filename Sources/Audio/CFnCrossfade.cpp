/*
 * Moves a tap from one delay and gain to another. set() starts a fade or queues a change behind
 * the running one; advance() counts the fade down, then starts the queued change or stops. Both
 * have the owner refit its ring when the delays in use change.
 */
#include "Audio/CFnCrossfade.h"

#include <cmath>

#include "Audio/CDSPModDelay.h"

namespace zel {

void CFnCrossfade::startRamp() noexcept
{
    rampLeft = owner->fadeFrames;
    const double x = M_PI / double(owner->fadeFrames);
    ramp = 0.5;
    // g one step before the start, 0.5 cos(x), which the recurrence needs as its second value.
    rampPrev = 0.5 * std::sin(M_PI / 2.0 - x);
    rampMul = 2.0 * std::cos(x);
}

void CFnCrossfade::set(int32_t newDelay, double newGain) noexcept
{
    if (fading) {
        // Asking for the current target again clears the queued change.
        pendingDelay = newDelay != delay ? newDelay : -1;
        pendingGain = newGain != gain ? newGain : -1.0;
        return;
    }
    if (newDelay == delay && newGain == gain)
        return;
    if (owner->firstBlock) {
        // Nothing has run since the reset: there is no old read to fade from.
        delay = newDelay;
        gain = newGain;
        owner->fitRing();
        return;
    }
    fading = 1;
    prevDelay = delay;
    delay = newDelay;
    pendingDelay = -1;
    prevGain = gain;
    gain = newGain;
    pendingGain = -1.0;
    startRamp();
    owner->selectProcess();
    owner->fitRing();
}

void CFnCrossfade::advance(int32_t n) noexcept
{
    if (rampLeft != n) {
        rampLeft -= n;
        return;
    }
    const bool delayQueued = pendingDelay != -1;
    if (delayQueued) {
        prevDelay = delay;
        delay = pendingDelay;
        pendingDelay = -1;
    } else if (pendingGain < 0.0) {
        fading = 0;
        owner->selectProcess();
        owner->fitRing();
        return;
    }
    // A change of gain alone fades between two reads at the same delay.
    if (!delayQueued)
        prevDelay = delay;
    prevGain = gain;
    if (pendingGain >= 0.0) {
        gain = pendingGain;
        pendingGain = -1.0;
    }
    startRamp();
    owner->fitRing();
}

} // namespace zel
