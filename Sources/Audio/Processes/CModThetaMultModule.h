#pragma once

#include "Audio/CAudioModule.h"
#include "Audio/CModuleParamRef.h"
#include "Audio/Processes/CThetaMultAmount.h"

namespace zel {

// The transient gain applier of one channel: multiplies the band signal (port 0) by the blend
// of unity and the computed gain (port 1).
class CModThetaMultModule : public CAudioModule {
public:
    // The gain (a linear factor) is the band layout's level correction: applied here rather than
    // after the bands are summed, it belongs to the layout, so a layout that is faded out keeps
    // its own while the new one brings its own. It costs nothing: it scales fx and 1 - fx.
    // Definitions that do not bind it leave it at 1.
    enum EParam : int32_t { paramFreq, paramFxLo, paramFxHi, paramGain, paramCount };

    static constexpr double kDefaultFreq = 1000.0; // Hz
    static constexpr double kDefaultFx = 0.5;
    static constexpr double kDefaultGain = 1.0; // linear
    static constexpr uint32_t kGainPort = 1;

    void update() override;
    void process() override;
    void registerParams() override;

    CModuleParamRef params[paramCount];
    CThetaMultAmount amount; // fx and 1 - fx, each times the gain
    // The entry of port 1 that carries this channel's gain; null when there is none, and the
    // signal is then its own gain.
    CAudioChannel* const* gainChannel = nullptr;
};

} // namespace zel
