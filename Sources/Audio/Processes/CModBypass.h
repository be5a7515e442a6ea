#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModBypassModule.h"

namespace zel {

// The terminal process of the bypass: one module per channel, or one for all.
class CModBypass : public CAudioProcessTerminal<CModBypassModule> {
};

} // namespace zel
