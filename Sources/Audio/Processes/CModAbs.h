#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModAbsModule.h"

namespace zel {

// The terminal process of the absolute value: one module per channel, or one for all.
class CModAbs : public CAudioProcessTerminal<CModAbsModule> {
};

} // namespace zel
