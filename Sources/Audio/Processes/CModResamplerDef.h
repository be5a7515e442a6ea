#pragma once

#include "Audio/CAudioProcessDefBase.h"

namespace zel {

// "audio:modResampler": the common attributes and "is-upsampler".
class CModResamplerDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;
};

} // namespace zel
