#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CAudioVizCollector.h"

namespace zel {

class CAudioEnv;
class CAudioVizData;

// The framing of a measuring module: samples are gathered in chunks of one display frame and
// each complete chunk becomes one record for the visualisation collector, stamped with the time
// of the chunk's middle. The measurement itself is the derived class's (resetStats, accumulate,
// makeRecord). Produces no audio output.
class CModStatsModule : public CAudioModule {
public:
    // Records per second when the environment or the definition gives none that is usable.
    static constexpr double kDefaultFps = 30.0;

    // Samples per record: the nearest whole number to rate / fps, made even, at least 32.
    // A frame rate that is not positive (or not a number) counts as 30.
    static int32_t chunkFramesFor(double sampleRate, double fps) noexcept;

    // Restarts framing and statistics, once an update has asked for it.
    void reset() override;
    // Cuts the block at chunk ends, accumulating each part and submitting a record per chunk.
    void process() override;

    virtual void resetStats() = 0;
    virtual void accumulate() = 0;
    // A new record carrying the measured values; the framing fills in where and when.
    virtual CAudioVizData* makeRecord() = 0;

    double fps = kDefaultFps;
    bool isFixedFps = false;
    int32_t partFrames = 0;
    int32_t partOffset = 0;
    CAudioVizCollector::CKeyEntry* vizListener = nullptr;
    double time = 0.0; // seconds at the end of the samples accumulated so far
    bool isResetPending = false;
    int32_t chunkFrames = 32;
    int32_t chunkLeft = 32;

protected:
    // Framing set-up of init: the frame rate and the collector's entry for this process.
    void initFraming();
    CAudioEnv* environment() const noexcept;
    CAudioVizCollector* collector() const noexcept;
};

} // namespace zel
