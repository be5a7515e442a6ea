#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModSubModule.h"

namespace zel {

// The terminal process of the subtraction: one module per channel, or one for all.
class CModSub : public CAudioProcessTerminal<CModSubModule> {
};

} // namespace zel
