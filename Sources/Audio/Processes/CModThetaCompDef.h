#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// The definition ("audio:modThetaComp") of the transient gain computer; it has only the common process attributes.
class CModThetaCompDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
