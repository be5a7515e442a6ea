#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// The definition ("audio:modThetaMult") of the transient gain applier; it has only the common process attributes.
class CModThetaMultDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
