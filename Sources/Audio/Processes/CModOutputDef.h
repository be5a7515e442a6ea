#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// Definition of the instance's output ("audio:modOutput"); no attributes of its own.
class CModOutputDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
