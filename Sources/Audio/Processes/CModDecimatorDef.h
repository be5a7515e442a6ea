#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// "audio:modDecimator": the common attributes only.
class CModDecimatorDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
