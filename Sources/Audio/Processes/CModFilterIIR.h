#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModFilterIIRModule.h"

namespace zel {

class CBiquadBank;

// The terminal of the IIR filter module: one module per input channel.
class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {
public:
    // A block in two halves, for a caller that runs several terminals' filters in one call: the
    // first takes the inputs, hands every channel that is a single common-form biquad outside a
    // crossfade to the bank and runs the others; after the bank was flushed, the second
    // finishes the block as process() would.
    void startBanked(CBiquadBank& bank);
    void finishBanked() { finishBlock(); }
};

} // namespace zel
