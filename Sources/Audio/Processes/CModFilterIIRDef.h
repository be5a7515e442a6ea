#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// Definition of the IIR filter module ("audio:modFilterIIR"); its "gen-array" is read by the
// module.
class CModFilterIIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
