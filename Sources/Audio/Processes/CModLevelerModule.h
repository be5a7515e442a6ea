#pragma once

#include "Audio/CAudioModule.h"
#include "Audio/CChannelCombiner.h"
#include "Audio/CModuleParamRef.h"

namespace zel {

// Turns the channels of a signal into level signals and links them: each output follows a
// blend of its own channel and a level taken across all channels, itself a blend of their
// extreme and their average. Serves every channel of its terminal at once.
class CModLevelerModule : public CAudioModule {
public:
    enum EParam : int32_t { paramMode, paramMix, paramLinking, paramAvgMode, paramOutMode, paramCount };
    enum EAvgMode : int32_t { avgPlain = 0, avgRms = 1 };
    enum EOutMode : int32_t { outLin = 0, outSqr = 1 };

    void init() override;
    void update() override;
    void process() override;
    void registerParams() override;

    CModuleParamRef params[paramCount];
    bool linkingNonZero = false;
    bool linkingNotOne = false;
    bool mixNonZero = false;
    bool mixNotOne = false;
    bool isMinimum = false;
    double mix = 0.0;     // weight of the average against the extreme
    double linking = 0.0; // weight of the linked level against the channel's own
    int32_t avgMode = avgPlain;
    int32_t outMode = outLin;
    CChannelCombiner minCombiner;
    CChannelCombiner maxCombiner;
    CChannelCombiner sumCombiner;
    CChannelCombiner sumSqCombiner;
    double invInputCount = 0.0;

private:
    bool isChanged(int32_t index) const noexcept { return isFullUpdate || params[index].changed; }
    void layOutOutputs();
    // The level across every channel, in a block of the module's own.
    double* linkedLevel(int32_t n);
    // Squares (outSqr over plain values) or takes square roots (outLin over squares) in place.
    void finishDomain(double* block, int32_t frames) const noexcept;
};

} // namespace zel
