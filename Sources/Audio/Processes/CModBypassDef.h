#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// The definition ("audio:modBypass") of the bypass; it has only the common process attributes.
class CModBypassDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
