#pragma once

#include "Audio/CAudioModule.h"
#include "Audio/CDenormNoise.h"
#include "Audio/CModuleParamRef.h"

namespace zel {

// Multiplies one channel by a factor, with polarity inversion and mute. Unity passes the input
// block on; a muted channel carries tiny noise instead of zeros, so that the filters after it
// stay out of denormal numbers.
class CModGainModule : public CAudioModule {
public:
    enum EParam : int32_t { paramGain, paramMute, paramPhaseInvert, paramCount };

    static constexpr double kDefaultGain = 1.0;

    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    // True when the factor is not 1 within the rounding of one multiply.
    static bool differsFromOne(double v) noexcept;

    CModuleParamRef params[paramCount];
    bool isMuted = false;
    bool isActive = false; // the output is computed, not passed on
    double factor = 0.0;   // signed; 0 while muted
    CDenormNoise noise;
};

} // namespace zel
