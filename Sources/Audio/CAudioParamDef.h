#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace zel {

// Declares one audio parameter ("audio:param"): its init reads the attributes into the
// parameter information, which every live parameter of the definition then shares for as long
// as the shared tree exists.
class CAudioParamDef : public CObject {
public:
    // Fills the information from the attributes; the first error ends it.
    CError* init() override;

    const CAudioParamInfo& getInfo() const noexcept { return info; }

private:
    CAudioParamInfo info;
};

} // namespace zel
