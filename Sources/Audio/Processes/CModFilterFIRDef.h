#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// Definition of the FIR filter module ("audio:modFilterFIR"); "gen-array" and
// "is-zero-latency" are read by the module.
class CModFilterFIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
