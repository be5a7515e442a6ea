#pragma once

#include "Audio/CAudioModule.h"
#include "Audio/CModuleParamRef.h"
#include "Audio/Processes/CThetaCompChannel.h"

namespace zel {

// The transient gain computer of one channel: turns the band's level signal into the gain
// that the applier blends into the band.
class CModThetaCompModule : public CAudioModule {
public:
    enum EParam : int32_t { paramSnapTime, paramBodyTime, paramFreq, paramTrim, paramMode, paramCount };

    // Used while a parameter has no values.
    static constexpr double kDefaultSnapTime = 0.04; // s
    static constexpr double kDefaultBodyTime = 0.08; // s
    static constexpr double kDefaultFreq = 1000.0;   // Hz
    static constexpr double kDefaultTrim = 1.0;      // linear

    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;
    // A mode change fades between two modules: the fresh one goes on from the levels and gains
    // of the old one, so the fade only moves from one output law to the other.
    void continueFrom(const CAudioModule& previous) override;
    // Takes the output block of this block; false when there is no input to compute from.
    bool prepareOutput();
    // After a block: a state that is no longer a number is reset, and one not yet at rest is
    // told to the environment.
    void finishChannel() noexcept;
    // How near the rest the chain must be to count as there: levels below -120 dBFS, and a
    // gain within 1e-5 of a settled chain's.
    static constexpr double kRestLevel = 1e-6;
    static constexpr double kRestTolerance = 1e-5;

    CModuleParamRef params[paramCount];
    CThetaCompChannel channel; // parameters, coefficients and the per-sample state
};

} // namespace zel
