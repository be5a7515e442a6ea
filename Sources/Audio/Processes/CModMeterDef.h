#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// "audio:modMeter": the common attributes; the meter reads "fps", "is-diff", "is-compression"
// and "is-inverted" itself.
class CModMeterDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
