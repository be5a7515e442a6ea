#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModMeterModule.h"

namespace zel {

// The terminal of the meter modules.
class CModMeter : public CAudioProcessTerminal<CModMeterModule> {
};

} // namespace zel
