#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterFIRModule.h"

namespace zel {

// The terminal of the FIR filter module.
class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {};

} // namespace zel
