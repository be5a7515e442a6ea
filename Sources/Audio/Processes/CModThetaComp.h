#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModThetaCompModule.h"

namespace zel {

// The terminal process of the transient gain computer: one module per channel, or one for all.
class CModThetaComp : public CAudioProcessTerminal<CModThetaCompModule> {
};

} // namespace zel
