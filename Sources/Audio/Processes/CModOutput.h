#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"

namespace zel {

// The final sink of an instance. The plug-in core copies the channels of its main port to the
// host buffers (the three fields describe those buffers); the process itself only tells the
// audio environment the latency of everything before it.
class CModOutput : public CAudioProcessBase {
public:
    void update() override;

    uint8_t isDoubleOutput = 0;
    uint8_t isInterleaved = 0;
    int32_t hostChannelCount = 0; // port channels with a key at or above it are not copied
};

} // namespace zel
