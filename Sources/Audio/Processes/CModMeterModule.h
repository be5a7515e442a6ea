#pragma once

#include <cstdint>

#include "Audio/CModuleParamRef.h"
#include "Audio/Processes/CMeterStats.h"
#include "Audio/Processes/CModStatsModule.h"

namespace zel {

// The meter: level, loudness, difference of two inputs or compression, one record per display
// frame (see CMeterStats for the measurements). Parameter changes other than the two gains
// restart framing and statistics; the gains only scale later records.
class CModMeterModule : public CModStatsModule {
public:
    // Module-parameter indexes.
    enum : int32_t {
        paramPeakTime,
        paramRmsTime,
        paramGain,
        paramBiasTime,
        paramUseBias,
        paramRelease,
        paramPeakGain,
        paramRmsTime2,
        paramRelease2,
        paramUseTime2,
        paramUseEbu128,
        paramCount
    };

    ~CModMeterModule() override;

    void init() override;
    void update() override;
    void registerParams() override;
    void resetStats() override;
    void accumulate() override;
    CAudioVizData* makeRecord() override;

    CModuleParamRef params[paramCount];
    CAudioChannel* const* secondInput = nullptr; // the reference signal of a difference meter
    CMeterStats stats;
    double* holdHistory = nullptr;    // owned work block
    double* loudnessWindow = nullptr; // owned work block

private:
    // A block of at least `samples` samples: the one held when it is large enough.
    double* fitBlock(double* held, int32_t samples);
};

} // namespace zel
