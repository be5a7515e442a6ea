#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// The definition ("audio:modLeveler") of the leveler; it has only the common process attributes.
class CModLevelerDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
