#pragma once

#include <cstdint>

#include "Audio/CDSPModDelay.h"
#include "Core/CCheckedObject.h"

namespace zel {

struct CAudioChannel;

// The latency delay line of one link slot, with the key and group of the channel it was last
// aimed at (another channel's history is not carried over).
class CAudioSlotDelay : public CCheckedObject {
public:
    uint32_t key = 0;
    uint32_t group = 0;
    CAudioChannel* slot = nullptr;
    CDSPModDelay line;
};

} // namespace zel
