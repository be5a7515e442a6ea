#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterIIRModule.h"

namespace zel {

// The terminal of the IIR filter module: one module per input channel.
class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {};

} // namespace zel
