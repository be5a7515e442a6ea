#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModThetaCompModule.h"

namespace zel {

class CThetaChainBank;

// The terminal process of the transient gain computer: one module per channel, or one for all.
// Its modules' chains are independent of each other, so one kernel call advances them all,
// a chain per vector lane, instead of one serial chain after the other. A single chain (the
// effect's bands, whose leveler links the channels into one level) runs the scalar loop,
// which a lane group with nothing beside it only slows down, unless the band split runs its
// bands' computers together through a bank.
class CModThetaComp : public CAudioProcessTerminal<CModThetaCompModule> {
public:
    // A block in two halves, for a caller that runs several terminals' chains in one call:
    // the first takes the inputs and hands this block's chains to the bank; after the bank
    // was flushed, the second finishes the block as process() would.
    void startBanked(CThetaChainBank& bank);
    void finishBanked();

protected:
    void runModules() override;
};

} // namespace zel
