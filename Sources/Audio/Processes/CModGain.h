#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModGainModule.h"

namespace zel {

// The terminal process of the gain: one module per channel, or one for all.
class CModGain : public CAudioProcessTerminal<CModGainModule> {
};

} // namespace zel
