#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModLatencyUniformerModule.h"

namespace zel {

// The terminal of the latency uniformer: one module per channel.
class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule> {};

} // namespace zel
