#pragma once

#include <cstdint>

#include "Audio/CAudioModule.h"
#include "Audio/CDSPModDelay.h"

namespace zel {

class CLatencyDef;

// Delays its channel so that the latency after it is the table's value for the sample rate,
// whatever the latency before it: the latency the plug-in reports stays constant while the
// oversampling settings change the latency of the chain in front.
class CModLatencyUniformerModule : public CAudioModule {
public:
    // Samples per ring chunk of the delay line.
    static constexpr int32_t kChunkFrames = 512;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;

    // The delay that brings inputLatency up to the table's value at sampleRate, and the latency
    // after it: no entry for the rate leaves the latency as it is; an input latency above the
    // table's passes undelayed and reports the real latency. Returns false (and writes the
    // console message) in those two cases.
    static bool chooseDelay(const CLatencyDef* table, double sampleRate, int32_t inputLatency, int32_t& delay,
                            int32_t& latency, char* message, int32_t messageBytes) noexcept;

    CDSPModDelay delay;
    const CLatencyDef* latencyDef = nullptr; // the definition's table; not owned
    // The rate the delay line was set up for (0: not yet). A new input latency at the same rate
    // moves the line's tap with a crossfade over the history it holds: set up afresh, the line
    // would put out silence for as long as the new delay.
    double delayRate = 0.0;
    CAudioBlockPool* delayPool = nullptr;
};

} // namespace zel
