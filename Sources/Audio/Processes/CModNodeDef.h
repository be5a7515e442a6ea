#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// Definition of a junction ("audio:modNode"); no attributes of its own.
class CModNodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
