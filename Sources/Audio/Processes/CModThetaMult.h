#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModThetaMultModule.h"

namespace zel {

// The terminal process of the transient gain applier: one module per channel, or one for all.
class CModThetaMult : public CAudioProcessTerminal<CModThetaMultModule> {
};

} // namespace zel
