#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CModThetaCompModule.h"

namespace zel {

// The terminal process of the transient gain computer: one module per channel, or one for all.
// Its modules' chains are independent of each other, so one kernel call advances them all,
// a chain per vector lane, instead of one serial chain after the other. A single chain (the
// effect's bands, whose leveler links the channels into one level) runs the scalar loop,
// which a lane group with nothing beside it only slows down.
class CModThetaComp : public CAudioProcessTerminal<CModThetaCompModule> {
protected:
    void runModules() override;
};

} // namespace zel
