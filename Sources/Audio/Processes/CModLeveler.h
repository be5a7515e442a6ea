#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModLevelerModule.h"

namespace zel {

// The terminal process of the leveler: one module per channel, or one for all.
class CModLeveler : public CAudioProcessTerminal<CModLevelerModule> {
};

} // namespace zel
